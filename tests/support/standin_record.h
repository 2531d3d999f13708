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

    const std::filesystem::path& directory() const { return directory_; }
    bool tool_ran() const;
    std::vector<std::string> arguments() const;
    std::string executable() const;
    std::string working_directory() const;
    // A copy of the package the tool was pointed at.
    std::string package() const;
    // The permissions of the package's directory, in octal.
    std::string package_directory_mode() const;
    std::string process_id() const;
    // For the benchmark: when the tool started (CLOCK_MONOTONIC, ns), its parent's
    // peak resident memory so far (KiB), and the bytes of all files under $TMPDIR.
    std::string started_ns() const;
    std::string parent_peak_kib() const;
    std::string temp_bytes() const;
    // Empties the record for another run.
    void forget() const;

private:
    std::string item(const char* name) const;

    std::filesystem::path directory_;
};
