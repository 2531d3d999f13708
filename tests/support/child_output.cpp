/*
 * Collects what a child process writes to a descriptor. read_some polls once and appends up to
 * 4096 bytes to the collected text, and wait_for calls it repeatedly until the text holds the
 * wanted string or the time limit runs out.
 */
#include "support/child_output.h"

#include <poll.h>
#include <unistd.h>

bool child_output::read_some(int timeout_ms)
{
    pollfd ready{fd_, POLLIN, 0};
    // A descriptor still at -1, because read_from was not called, or a poll that times out or
    // fails, reads nothing.
    if (fd_ < 0 || poll(&ready, 1, timeout_ms) <= 0)
        return false;
    char buffer[4096];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    // A read of zero bytes means the writer has closed its end, so the output has ended.
    if (got <= 0)
        return false;
    for (ssize_t i = 0; i < got; ++i) {
        // Carriage returns are dropped only when the object was built to drop them, so text from a
        // terminal can be matched with "\n" alone.
        if (!(drop_carriage_returns_ && buffer[i] == '\r'))
            text_ += buffer[i];
    }
    return true;
}

bool child_output::wait_for(const std::string& text, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text_.find(text) == std::string::npos) {
        // The time left is recomputed on every pass, so each poll waits at most for what remains
        // of the limit, even after several partial reads.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !read_some(static_cast<int>(left.count())))
            return false;
    }
    return true;
}
