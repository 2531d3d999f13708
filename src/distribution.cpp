// The parts of the distribution (platform/distribution.h) that are the same on
// every system.

#include "platform/distribution.h"

#include "failure.h"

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

void check_plain_file_name(std::string_view name)
{
    // Separators of every system the files may be unpacked on, and a drive's colon.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string_view::npos)
        throw failure("the embedded file name '" + std::string(name) + "' is not a plain file name");
}
