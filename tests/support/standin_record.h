#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The parts of `text` between NUL characters, each ended by one: how the stand-in
// nrfutil records its argument vector, and how command_line_check writes what it parsed.
std::vector<std::string> split_at_nul(const std::string& text);

// What the stand-in nrfutil (tests/nrfutil_standin.cpp, tests/windows/nrfutil_standin.cpp)
// recorded in its STANDIN_RECORD directory.
class standin_record {
public:
    explicit standin_record(std::filesystem::path directory);

    bool tool_ran() const;
    std::vector<std::string> arguments() const { return split_at_nul(item("argv")); }
    std::string executable() const { return item("exe"); }
    std::string working_directory() const { return item("cwd"); }
    // A copy of the package the tool was pointed at.
    std::string package() const { return item("package"); }
    // The permissions of the package's directory, in octal.
    std::string package_directory_mode() const { return item("package_dir_mode"); }
    std::string process_id() const { return item("pid"); }
    // For the benchmark: when the tool started (CLOCK_MONOTONIC, ns), its parent's
    // peak resident memory so far (KiB), and the bytes of all files under $TMPDIR.
    std::string started_ns() const { return item("started_ns"); }
    std::string parent_peak_kib() const { return item("parent_peak_kib"); }
    std::string temp_bytes() const { return item("temp_bytes"); }
    // Empties the record for another run.
    void forget() const;

private:
    std::string item(const char* name) const;

    std::filesystem::path directory_;
};
