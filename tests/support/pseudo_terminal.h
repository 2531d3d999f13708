#pragma once

#include "support/child_output.h"

#include <chrono>
#include <string>

// A pseudo-terminal that stands for the user's terminal window: a program started
// with the terminal's side (terminal_fd) as its standard input and output reads
// what the test types and shows what the test reads. Lines are edited as on a real
// terminal (a line is read once its Enter comes); typed text is not echoed and line
// breaks are not turned into CR LF, so that what is read is what the program wrote.
class pseudo_terminal {
public:
    pseudo_terminal();
    ~pseudo_terminal();
    pseudo_terminal(const pseudo_terminal&) = delete;
    pseudo_terminal& operator=(const pseudo_terminal&) = delete;

    // For the program: dup2 it onto its standard input and output.
    int terminal_fd() const { return terminal_; }

    void type(const std::string& text);
    // Reads what the program showed until it holds `text`; false when the time runs out first.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Everything the program showed so far.
    const std::string& output();

private:
    int user_side_ = -1;
    int terminal_ = -1;
    child_output output_;
};
