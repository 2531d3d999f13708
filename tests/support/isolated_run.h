#pragma once

#include "support/piped_process.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A device node under /dev that is `source` (a pseudo-terminal's slave, say).
struct bound_port_node {
    std::string name;
    std::filesystem::path source;
};

// How to start a program as a user would, in a private mount namespace whose /sys
// is a fixture tree and whose /dev holds the port nodes.
struct isolated_setup {
    std::filesystem::path program;
    std::vector<std::string> arguments;          // after the program's name
    std::filesystem::path working_directory;
    std::vector<std::string> environment;        // the whole environment, NAME=value
    std::filesystem::path sysfs;                 // mounted over /sys
    std::filesystem::path scratch;               // an empty directory for the namespace's /dev
    // A directory of the test to be the namespace's /dev instead, so that the test can
    // add and remove port nodes (links to pseudo-terminal slaves under /dev/pts)
    // while the program runs: a port that comes and goes.
    std::filesystem::path live_dev;
    std::vector<std::string> port_nodes;         // device nodes to create under /dev
    std::vector<bound_port_node> bound_port_nodes; // device nodes under /dev bound from a given one
    std::optional<unsigned> user;                // run as this user (and group) id
    std::function<void()> just_before_exec;      // runs in the prepared child, last thing before execve
};

// Ends the child being prepared for the program (just_before_exec, say) with status
// 125, after saying on its standard error what failed, and errno's reason.
[[noreturn]] void fail_in_child(const std::string& what);

// Why isolated runs cannot work here (no mount namespaces allowed), or nothing.
std::optional<std::string> isolation_unavailable();

// Mounts a file system of 16 KiB at `where`, seen by this process and the programs
// it starts, not by the host: this process moves into a mount namespace of its own.
// Nothing on success, else why it failed.
std::optional<std::string> mount_tiny_file_system(const std::filesystem::path& where);

// A program started in its own process group, with pipes for its standard input
// and output; its standard error goes to a file in the scratch directory.
class isolated_program : public piped_process {
public:
    explicit isolated_program(const isolated_setup& setup);
};

// Runs the program to its end with `input` on standard input.
process_ending run_isolated(const isolated_setup& setup, const std::string& input);

// Runs the program to its end on this process's terminal, as if started from its
// shell: Ctrl+C reaches the program, and this process waits it out. No output is kept.
process_ending run_isolated_on_this_terminal(const isolated_setup& setup);
