#pragma once

#include "support/piped_process.h"

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Why the shipped 32-bit Windows programs cannot run here (no Wine with its 32-bit
// half, or a kernel that runs no 32-bit code), or nothing.
std::optional<std::string> wine_unavailable();

// The Windows path under which Wine's drive Z: shows a Linux path.
std::string windows_path(const std::filesystem::path& path);

// A Windows program under Wine in its own session (so that SIGINT to its group
// is Ctrl+C), with pipes for standard input and output (standard error joins
// output) and carriage returns dropped from what it writes; or, given a terminal,
// with that terminal as its console instead.
class wine_program : public piped_process {
public:
    wine_program(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                 const std::filesystem::path& working_directory, int terminal_fd = -1);

    void interrupt() { signal_group(SIGINT); } // Ctrl+C
};

// A private copy of the Wine prefix that the test run initialised once
// (WINE_PREFIX_TEMPLATE), with a wineserver kept running for it while it lives, so
// that each program starts in a fraction of a second.
class wine_session {
public:
    explicit wine_session(const std::filesystem::path& directory);
    ~wine_session();
    wine_session(const wine_session&) = delete;
    wine_session& operator=(const wine_session&) = delete;

    // The environment for a program of this session: Wine's settings plus `extra`.
    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const;
    // Imports registry entries (the text of a .reg file after its header).
    void import_registry(const std::string& entries) const;
    // Makes `port` (COM7) the serial device `device` for this session's programs,
    // through dosdevices/com7 and a link that points at `device`.
    void map_com_port(const std::string& port, const std::filesystem::path& device) const;
    // Starts a program of this session; `command` begins with the Windows program.
    // With `terminal_fd` the program's console is that terminal.
    std::unique_ptr<wine_program> start(const std::vector<std::string>& command,
                                        const std::vector<std::string>& extra_environment,
                                        const std::filesystem::path& working_directory, int terminal_fd = -1) const;
    // What wineserver said on its standard error so far: nothing, while all is well.
    std::string server_messages() const;
    // Runs a program to its end with `input`.
    process_ending run(const std::vector<std::string>& command, const std::vector<std::string>& extra_environment,
                             const std::filesystem::path& working_directory, const std::string& input = "") const;

private:
    std::filesystem::path server_messages_file() const;

    std::filesystem::path prefix_;
};

// Holds the pseudo-terminal whose slave is `slave` as the controlling terminal of a
// session of its own while it lives. Otherwise wineserver, which opens a COM port's
// device without O_NOCTTY, takes the slave as its own controlling terminal, and
// dumps its object list when the master side closes.
class terminal_holder {
public:
    explicit terminal_holder(const std::filesystem::path& slave);

private:
    piped_process holder_;
};
