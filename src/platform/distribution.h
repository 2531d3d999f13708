#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

// A data file that the executable carries, built into it at build time: the
// firmware package.
struct embedded_file {
    std::string_view name;
    std::string_view bytes;
};

// The data files this executable carries; none for a program built without them.
std::vector<embedded_file> list_embedded_files();

// Owns the unpack directory: a fresh directory, private to the user, in which the
// embedded files are available by name. It is removed with its files when the owner
// goes, and also when the program is ended by a signal that can be caught and
// whose default ends it (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1 and the
// like; not a crash's), which then ends the program as it would have (on Windows:
// by Ctrl+C, Ctrl+Break or a closed console window, once the DFU tool has let go of
// the files).
// One exists at a time.
class unpack_directory {
public:
    unpack_directory() = default;
    unpack_directory(const unpack_directory&) = delete;
    unpack_directory& operator=(const unpack_directory&) = delete;
    unpack_directory(unpack_directory&& other) noexcept;
    unpack_directory& operator=(unpack_directory&& other) noexcept;
    ~unpack_directory();

    // Where the files are; nothing when the program carries none.
    const std::optional<std::filesystem::path>& path() const { return path_; }

private:
    friend unpack_directory unpack_embedded_files();
    explicit unpack_directory(std::filesystem::path path) : path_(std::move(path)) {}
    void remove();

    std::optional<std::filesystem::path> path_;
};

// Writes every embedded file, whole, into a new unpack directory under the system's
// temporary directory, which must not be one where others could swap the files
// (writable by others without the sticky bit). An owner without a path when the
// program carries no files.
// Throws a failure with the system's reason when the files cannot be written; what
// was written by then is removed.
unpack_directory unpack_embedded_files();
