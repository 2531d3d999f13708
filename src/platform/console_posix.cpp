#include "console.h"

#include "collected_output.h"

#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Standard input and output may have been left non-blocking by whatever started
// the program (they often share one open file with the terminal): "try again
// later" is neither the end of input nor a failed write, so wait until it can go on.
bool is_try_again(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

void wait_until_ready(int fd, short events)
{
    pollfd ready{fd, events, 0};
    poll(&ready, 1, -1);
}

// A write to a pipe whose reader has gone raises SIGPIPE, which would end the
// program on the spot, whatever the outcome of its work. Held back around the write,
// the write fails with EPIPE as any other failed write does, and the signal it raised
// is taken back; one that was pending already (sent by another program) stays.
ssize_t write_without_broken_pipe_signal(int fd, const char* bytes, std::size_t size)
{
    sigset_t broken_pipe;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &broken_pipe, &previous);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    const ssize_t written = write(fd, bytes, size);
    const int error = errno;
    if (written < 0 && error == EPIPE && !was_pending) {
        const timespec no_wait{0, 0};
        sigtimedwait(&broken_pipe, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}

// A descriptor that the program was started without is the lowest free one, so
// the next open() would make a port or file of the program its standard stream.
// Opened in order, each free one is taken by its own open(). Where the null device
// cannot be opened, the root directory holds the place: it takes no bytes and gives
// none, so output fails as it does into a full disk, and input ends.
void open_missing_standard_streams()
{
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(stream, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (open("/dev/null", O_RDWR | O_NOCTTY) == -1)
            open("/", O_RDONLY | O_DIRECTORY);
    }
}

class standard_input : public std::streambuf {
protected:
    int_type underflow() override
    {
        for (;;) {
            const ssize_t got = read(STDIN_FILENO, buffer_, sizeof buffer_);
            if (got > 0) {
                setg(buffer_, buffer_, buffer_ + got);
                return traits_type::to_int_type(buffer_[0]);
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && is_try_again(errno)) {
                wait_until_ready(STDIN_FILENO, POLLIN);
                continue;
            }
            return traits_type::eof();
        }
    }

    // Only a terminal: piped replies were all given on purpose.
    int sync() override
    {
        if (isatty(STDIN_FILENO)) {
            setg(buffer_, buffer_, buffer_);
            tcflush(STDIN_FILENO, TCIFLUSH);
        }
        return 0;
    }

private:
    char buffer_[4096];
};

class standard_output : public collected_output {
protected:
    int sync() override
    {
        std::string_view bytes = pending_;
        while (!bytes.empty()) {
            const ssize_t written = write_without_broken_pipe_signal(STDOUT_FILENO, bytes.data(), bytes.size());
            if (written >= 0) {
                bytes.remove_prefix(static_cast<std::size_t>(written));
                continue;
            }
            const int error = errno;
            if (error == EINTR)
                continue;
            if (is_try_again(error)) {
                wait_until_ready(STDOUT_FILENO, POLLOUT);
                continue;
            }
            pending_.clear();
            throw output_failure(std::string("cannot write to standard output: ") + std::strerror(error));
        }
        pending_.clear();
        return 0;
    }
};

} // namespace

console open_console()
{
    open_missing_standard_streams();
    // Statics: the console hands out references that must outlive it.
    static standard_input input;
    static standard_output output;
    static std::istream in(&input);
    static std::ostream out(&output);
    // Without it the stream would swallow the output_failure and only set badbit.
    out.exceptions(std::ios::badbit);
    const bool on_terminal = isatty(STDOUT_FILENO) == 1;
    std::function<int()> columns;
    if (on_terminal) {
        columns = [] {
            winsize size{};
            return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
        };
    }
    return {in, out, on_terminal, columns};
}
