# Writes a C++ source that defines list_embedded_files() over the bytes of FILES,
# named by NAMES (two lists in step).
# Run as: cmake -DOUTPUT=<file.cpp> "-DFILES=<a;b;...>" "-DNAMES=<a;b;...>" -P write_embedded_files.cmake
# Each file becomes one string literal of \x escapes, which compilers read far
# faster than an initializer list of the same bytes.

# 32 escaped bytes to a line of the generated source.
string(REPEAT "\\\\x[0-9a-f][0-9a-f]" 32 one_line)

set(definitions "")
set(entries "")
set(index 0)
foreach(file name IN ZIP_LISTS FILES NAMES)
    file(READ "${file}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
    string(REGEX REPLACE "(${one_line})" "\\1\"\n    \"" escaped "${escaped}")
    string(REPLACE "\\" "\\\\" name "${name}")
    string(REPLACE "\"" "\\\"" name "${name}")
    string(APPEND definitions "constexpr char file_${index}[] =\n    \"${escaped}\";\n")
    string(APPEND entries "        {\"${name}\", {file_${index}, sizeof file_${index} - 1}},\n")
    math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}.new"
"// Generated at build time from the data files; do not edit.
#include \"platform/distribution.h\"

namespace {
${definitions}} // namespace

std::vector<embedded_file> list_embedded_files()
{
    return {
${entries}    };
}
")
# Leave the output untouched when nothing changed, so nothing recompiles.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
