#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// The NULL-ended array of C strings that execve and posix_spawn take; it points
// into `strings`, which must outlive it.
std::vector<char*> c_strings(const std::vector<std::string>& strings);

struct process_ending {
    std::string output;   // standard output
    int exit_status = -1; // when it exited
    int signal = 0;       // when a signal ended it
};

struct process_options {
    bool new_session = false;           // a session of its own rather than only a process group
    bool drop_carriage_returns = false; // for programs that end lines with CR LF
};

// A child process with pipes on its standard input and output, leading a process
// group (or session) of its own so that a signal to the group also reaches what
// it starts. `become` runs in the child with the pipes in place and the signal
// mask cleared; it sets up standard error and must exec or _exit.
class piped_process {
public:
    piped_process(const std::function<void()>& become, process_options options = {});
    ~piped_process();
    piped_process(const piped_process&) = delete;
    piped_process& operator=(const piped_process&) = delete;

    void send(const std::string& input);
    void close_input();
    // Reads standard output until it holds `text`; false when the time runs out or the output ends first.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // True when the process is still running after `time`.
    bool still_running_after(std::chrono::milliseconds time);
    void signal_group(int signal_number);
    // Closes standard input, reads all output and waits for the process to end.
    process_ending finish();
    // Reads all output and waits for the process to end; standard input stays open.
    process_ending wait_for_end();

private:
    bool read_some(int timeout_ms);
    bool has_ended();

    process_options options_;
    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string output_text_;
};
