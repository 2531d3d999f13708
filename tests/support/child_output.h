#pragma once

#include <chrono>
#include <string>

// What a child writes to a descriptor that this process reads (a pipe, a
// pseudo-terminal's user side), collected as it comes. The descriptor stays its
// owner's.
class child_output {
public:
    explicit child_output(bool drop_carriage_returns = false) : drop_carriage_returns_(drop_carriage_returns) {}

    void read_from(int fd) { fd_ = fd; }
    // Reads what is there within `timeout_ms`; false when nothing came.
    bool read_some(int timeout_ms);
    // Reads until the output holds `text`; false when the time runs out or the output ends first.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit);
    const std::string& text() const { return text_; }

private:
    bool drop_carriage_returns_;
    int fd_ = -1;
    std::string text_;
};
