// The parts of the distribution (platform/distribution.h) that are the same on
// every system.

#include "platform/distribution.h"

#include "platform/unpacking.h"
#include "shared/failure.h"

#include <string>

unpack_directory::unpack_directory(unpack_directory&& other) noexcept : path_(std::move(other.path_))
{
    other.path_.reset();
}

unpack_directory& unpack_directory::operator=(unpack_directory&& other) noexcept
{
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.reset();
    }
    return *this;
}

unpack_directory::~unpack_directory()
{
    remove();
}

namespace {

// Throws unless `name` names a file right in the unpack directory.
void check_plain_file_name(std::string_view name)
{
    // Separators of every system the files may be unpacked on, and a drive's colon.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string_view::npos)
        throw failure("the embedded file name '" + std::string(name) + "' is not a plain file name");
}

} // namespace

unpack_directory unpack_embedded_files()
{
    const std::vector<embedded_file> files = list_embedded_files();
    if (files.empty())
        return {};
    unpack_directory owner(create_unpack_directory());
    for (const embedded_file& file : files) {
        check_plain_file_name(file.name);
        write_unpacked_file(*owner.path(), file);
    }
    return owner;
}
