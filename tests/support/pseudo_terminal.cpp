#include "support/pseudo_terminal.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

pseudo_terminal::pseudo_terminal()
{
    user_side_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (user_side_ < 0 || grantpt(user_side_) != 0 || unlockpt(user_side_) != 0)
        throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
    terminal_ = open(ptsname(user_side_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0)
        throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
    termios settings{};
    tcgetattr(terminal_, &settings);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(terminal_, TCSANOW, &settings);
}

pseudo_terminal::~pseudo_terminal()
{
    close(terminal_);
    close(user_side_);
}

void pseudo_terminal::type(const std::string& text)
{
    [[maybe_unused]] ssize_t ignored = write(user_side_, text.data(), text.size());
}

bool pseudo_terminal::read_some(int timeout_ms)
{
    pollfd ready{user_side_, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) <= 0)
        return false;
    char buffer[4096];
    const ssize_t got = read(user_side_, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    output_.append(buffer, static_cast<std::size_t>(got));
    return true;
}

bool pseudo_terminal::wait_for_output(const std::string& text, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !read_some(static_cast<int>(left.count())))
            return false;
    }
    return true;
}

const std::string& pseudo_terminal::output()
{
    while (read_some(0)) {
    }
    return output_;
}
