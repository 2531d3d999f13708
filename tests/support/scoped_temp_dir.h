#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A fresh directory under the system's temporary directory, removed with
// everything in it when the owner goes.
class scoped_temp_dir {
public:
    scoped_temp_dir();
    ~scoped_temp_dir();
    scoped_temp_dir(const scoped_temp_dir&) = delete;
    scoped_temp_dir& operator=(const scoped_temp_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes `content` to `file`, creating the directories above it.
void write_file(const std::filesystem::path& file, const std::string& content);

// The whole content of `file`; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);

// The names of what `directory` holds: what a run left in its temporary directory.
std::vector<std::string> names_in(const std::filesystem::path& directory);
