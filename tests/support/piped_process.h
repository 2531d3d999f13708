#pragma once

#include "support/child_output.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The NULL-ended array of C strings that execve takes; it points into `strings`,
// which must outlive it.
std::vector<char*> c_strings(const std::vector<std::string>& strings);

struct process_ending {
    std::string output;   // standard output
    std::string errors;   // standard error, when it went to a file (process_options::errors_file)
    int exit_status = -1; // when it exited
    int signal = 0;       // when a signal ended it
};

struct process_options {
    bool new_session = false;           // a session of its own rather than only a process group
    bool drop_carriage_returns = false; // for programs that end lines with CR LF
    // Standard error goes to this file, made afresh; the ending holds what it got.
    std::filesystem::path errors_file;
    // Standard input and output stay this process's and the child stays in its
    // process group, as a program started from this process's shell: Ctrl+C on
    // the terminal reaches it. No output is kept.
    bool on_this_terminal = false;
};

// Options that send standard error to `file`.
inline process_options errors_to(const std::filesystem::path& file)
{
    process_options options;
    options.errors_file = file;
    return options;
}

// A child process with pipes on its standard input and output, leading a process
// group (or session) of its own so that a signal to the group also reaches what
// it starts. `become` runs in the child with the pipes in place and the signal
// mask cleared, and must exec or _exit; it returns only when its exec failed,
// with errno saying why.
class piped_process {
public:
    piped_process(const std::function<void()>& become, process_options options = {});
    ~piped_process();
    piped_process(const piped_process&) = delete;
    piped_process& operator=(const piped_process&) = delete;

    // The errno of the exec that failed in `become`, or 0 once it succeeded or the child ended.
    int start_error();
    void send(const std::string& input);
    void close_input();
    // Reads standard output until it holds `text`; false when the time runs out or the output ends first.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // The first line of standard output, without its line break; empty when none came in time.
    std::string first_line(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // True when the process is still running after `time`.
    bool still_running_after(std::chrono::milliseconds time);
    void signal_group(int signal_number);
    // To the process alone, not to what it started.
    void signal_process(int signal_number);
    // Closes standard input, reads all output and waits for the process to end.
    process_ending finish();
    // Reads all output and waits for the process to end; standard input stays open.
    process_ending wait_for_end();

private:
    bool has_ended();
    int wait_status();

    process_options options_;
    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int start_errors_ = -1; // the child writes its exec's errno here
    int start_error_ = 0;
    child_output collected_;
};

// What a piped_process becomes to run `command` (a program's path and its
// arguments) with this process's environment.
std::function<void()> becoming(std::vector<std::string> command);

// Runs `command` to its end with `input`.
process_ending run_process(const std::vector<std::string>& command, const std::string& input = "",
                           process_options options = {});
