/*
 * Opens a pseudo-terminal pair: the test keeps the controlling side to type into and read from,
 * and the program gets the other side. The constructor changes the program's side before
 * child_output starts collecting from the test's side. output() drains with read_some(0) until it
 * returns false, then hands back all text gathered so far.
 */
#include "support/pseudo_terminal.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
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
    // With ECHO and ECHONL off, typed text and its line breaks never come back to the test's side;
    // canonical line editing is left as tcgetattr found it.
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    // Without OPOST, a "\n" the program writes is not turned into CR LF.
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(terminal_, TCSANOW, &settings);
    // Collection starts only once the settings are in place.
    output_.read_from(user_side_);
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

bool pseudo_terminal::wait_for_output(const std::string& text, std::chrono::milliseconds limit)
{
    return output_.wait_for(text, limit);
}

const std::string& pseudo_terminal::output()
{
    while (output_.read_some(0)) {
    }
    return output_.text();
}
