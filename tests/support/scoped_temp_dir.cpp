/*
 * Makes a uniquely named directory with mkdtemp and removes it, with everything in it, on
 * destruction. Adds helpers that write, read and list the files a test puts there.
 */
#include "support/scoped_temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

scoped_temp_dir::scoped_temp_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "flasher-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern has to be a writable string;
    // afterwards it holds the name of the directory made.
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

scoped_temp_dir::~scoped_temp_dir()
{
    // The error_code overload keeps remove_all from throwing out of the destructor; a directory
    // that cannot be removed is left behind silently.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& file, const std::string& content)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << content;
    // Checked only after the write, so a failure to open and a failure to write both end in this
    // exception.
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

std::string read_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // A stream that failed to open gives an empty range, so a missing file reads as "".
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const std::filesystem::path& directory)
{
    std::vector<std::string> names;
    // The names come in the order the directory iterator gives, which the standard leaves
    // unspecified.
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    return names;
}
