/*
 * Creates the file exclusively with mode 0600, then writes until every byte is out, retrying
 * interrupted writes and resuming after partial ones; a failing close is reported too.
 */
#include "platform/new_file.h"

#include "platform/file_descriptor.h"
#include "shared/failure.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

void write_new_file(const std::filesystem::path& file, std::string_view bytes)
{
    const std::string name = file.string();
    // O_EXCL fails on any existing name, and O_NOFOLLOW fails when the last component is a
    // symbolic link.
    file_descriptor out(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.is_open())
        throw failure("cannot create '" + name + "': " + std::strerror(errno));
    while (!bytes.empty()) {
        const ssize_t written = write(out.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw failure("cannot write '" + name + "': " + std::strerror(errno));
        // A short write leaves the rest for the next round.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // A full disk may show only now.
    if (close(out.release()) != 0)
        throw failure("cannot write '" + name + "': " + std::strerror(errno));
}
