#include "serial_link.h"

#include "serial_link_failures.h"
#include "serial_link_grace.h"
#include "file_descriptor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// How long a write may wait for the port to take more: flow control holds writes
// back while the bootloader is busy writing flash, which takes well under this.
constexpr milliseconds write_timeout{10000};

std::string reason(int error)
{
    return std::strerror(error);
}

[[noreturn]] void throw_vanished(int error)
{
    throw port_went_away(reason(error));
}

// The udev rule that gives the logged-in user the dongle's port and keeps
// ModemManager away from it.
const std::string udev_rule = "packaging/linux/70-xelt-dongle.rules";

[[noreturn]] void throw_cannot_open(const std::string& port, int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        throw port_missing(port, reason(error));
    case EACCES:
    case EPERM:
        // udev and logind give the user at the machine the right to a new port
        // moments after its node appears.
        throw port_not_ready(port_not_permitted(
            port, reason(error),
            "install the udev rule " + udev_rule + ", which gives the logged-in user the dongle's port, or add your "
            "user to the group dialout (sudo usermod -aG dialout $USER) and log in again, then try again"));
    case EBUSY:
    case EWOULDBLOCK:
        // ModemManager opens every new USB serial port for a few seconds to ask it
        // whether it is a modem, and holds it exclusively while it does.
        throw port_not_ready(port_in_use(
            port, reason(EBUSY),
            "most often that is ModemManager probing a newly plugged port for a few seconds: wait a moment and try "
            "again, install the udev rule " + udev_rule + " so that ModemManager leaves the dongle alone, or close "
            "the other program"));
    default:
        throw port_unusable(port, reason(error));
    }
}

int milliseconds_left(steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Gives a held port back as it was found: no exclusive hold, and its terminal
// settings. Both fail on a port that has gone away (the dongle reset itself after
// the update): there is nothing to give back then. Safe in a signal handler.
void give_back(int port, const termios& found)
{
    ioctl(port, TIOCNXCL);
    tcsetattr(port, TCSANOW, &found);
}

// A held port as a signal that ends the program finds it: its descriptor (-1 when
// the entry is free, -2 while it is being filled) and the settings it was found
// with. Entries are taken and freed without a lock and never deleted, so that a
// handler may walk them at any moment, on any thread.
struct held_port_entry {
    std::atomic<int> descriptor{-1};
    termios found{};
    held_port_entry* next = nullptr;
};

std::atomic<held_port_entry*>& first_held_port_entry()
{
    static std::atomic<held_port_entry*> first{nullptr};
    return first;
}

// The signals that end a run from outside: Ctrl+C, Ctrl+\, the terminal closed, kill.
constexpr int ending_signals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

struct sigaction& action_before(int signal_number)
{
    static struct sigaction before[std::size(ending_signals)];
    const auto at = std::find(std::begin(ending_signals), std::end(ending_signals), signal_number);
    return before[static_cast<std::size_t>(at - std::begin(ending_signals))];
}

// Gives every held port back, as the program's normal end does, then lets the
// signal end the program as it would have: through the handler that was there
// before (the unpacked files' removal), or by its default action.
extern "C" void give_ports_back_and_end_by(int signal_number)
{
    for (held_port_entry* entry = first_held_port_entry().load(); entry; entry = entry->next) {
        const int port = entry->descriptor.load();
        if (port >= 0)
            give_back(port, entry->found);
    }
    const struct sigaction& before = action_before(signal_number);
    if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
        before.sa_handler(signal_number);
        return;
    }
    std::signal(signal_number, SIG_DFL);
    // Still blocked while the handler runs: delivered, with its default action, on return.
    std::raise(signal_number);
}

void give_ports_back_on_ending_signals()
{
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = give_ports_back_and_end_by;
        sigemptyset(&action.sa_mask);
        for (const int signal_number : ending_signals)
            sigaddset(&action.sa_mask, signal_number);
        for (const int signal_number : ending_signals) {
            sigaction(signal_number, nullptr, &action_before(signal_number));
            // A signal the program was started to ignore stays ignored.
            if (action_before(signal_number).sa_handler != SIG_IGN)
                sigaction(signal_number, &action, nullptr);
        }
        return true;
    }();
    static_cast<void>(installed);
}

held_port_entry* enter_held_port(int port, const termios& found)
{
    give_ports_back_on_ending_signals();
    for (held_port_entry* entry = first_held_port_entry().load(); entry; entry = entry->next) {
        int free = -1;
        if (entry->descriptor.compare_exchange_strong(free, -2)) {
            entry->found = found;
            entry->descriptor.store(port);
            return entry;
        }
    }
    auto* entry = new held_port_entry;
    entry->found = found;
    entry->descriptor.store(port);
    entry->next = first_held_port_entry().load();
    while (!first_held_port_entry().compare_exchange_weak(entry->next, entry)) {
    }
    return entry;
}

// The port, open for this program alone, put back as it was found when it closes,
// or when a signal ends the program: its terminal settings, and no exclusive hold.
// A tty keeps both for as long as any program has it open, so a port that another
// program holds would otherwise stay raw and closed to everyone without root rights
// after this program has gone.
class held_port {
public:
    held_port(file_descriptor port, const termios& found)
        : port_(std::move(port)), found_(found), entry_(enter_held_port(port_.get(), found))
    {
    }
    held_port(held_port&& other) noexcept
        : port_(std::move(other.port_)), found_(other.found_), entry_(std::exchange(other.entry_, nullptr))
    {
    }
    held_port& operator=(held_port&&) = delete;
    held_port(const held_port&) = delete;
    held_port& operator=(const held_port&) = delete;
    ~held_port()
    {
        if (entry_)
            entry_->descriptor.store(-1);
        if (port_.is_open())
            give_back(port_.get(), found_);
    }

    int get() const { return port_.get(); }

private:
    file_descriptor port_;
    termios found_;
    held_port_entry* entry_;
};

class posix_serial_link : public serial_link {
public:
    explicit posix_serial_link(held_port port) : port_(std::move(port)) {}

    void send(std::string_view bytes) override
    {
        const auto deadline = steady_clock::now() + write_timeout;
        while (!bytes.empty()) {
            const ssize_t written = write(port_.get(), bytes.data(), bytes.size());
            if (written > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(written));
                continue;
            }
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0 && errno != EAGAIN)
                throw_vanished(errno);
            pollfd watched{port_.get(), POLLOUT, 0};
            const int ready = poll(&watched, 1, milliseconds_left(deadline));
            if (ready == 0)
                throw port_stopped_taking_data(write_timeout);
            if (ready > 0 && (watched.revents & (POLLHUP | POLLERR | POLLNVAL)))
                throw_vanished(EIO);
        }
    }

    std::string receive(milliseconds wait) override
    {
        const auto deadline = steady_clock::now() + wait;
        for (;;) {
            pollfd watched{port_.get(), POLLIN, 0};
            const int ready = poll(&watched, 1, milliseconds_left(deadline));
            if (ready == 0)
                return {};
            if (ready < 0)
                continue; // a signal came: wait on
            if (!(watched.revents & POLLIN))
                throw_vanished(EIO);
            char buffer[4096];
            const ssize_t got = read(port_.get(), buffer, sizeof buffer);
            if (got > 0)
                return std::string(buffer, static_cast<std::size_t>(got));
            // Readable but at its end: the other side has hung up.
            if (got == 0 || (errno != EAGAIN && errno != EINTR))
                throw_vanished(got == 0 ? EIO : errno);
        }
    }

private:
    held_port port_;
};

std::unique_ptr<serial_link> open_serial_link_once(const std::string& port)
{
    file_descriptor link(open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!link.is_open())
        throw_cannot_open(port, errno);
    // Exclusive: those that ask for a lock, as pyserial's do, get none (flock), and
    // other programs without root rights cannot open the port mid-transfer (TIOCEXCL).
    // The lock comes first, so that a port another program holds is left as it is.
    termios found{};
    if (tcgetattr(link.get(), &found) != 0)
        throw port_not_serial(port, reason(errno));
    if (flock(link.get(), LOCK_EX | LOCK_NB) != 0)
        throw_cannot_open(port, errno);
    held_port held(std::move(link), found);
    if (ioctl(held.get(), TIOCEXCL) != 0)
        throw port_unusable(port, reason(errno));

    termios settings = found;
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD | CRTSCTS;
    settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, B115200);
    cfsetospeed(&settings, B115200);
    if (tcsetattr(held.get(), TCSANOW, &settings) != 0)
        throw port_unusable(port, reason(errno));
    // Whatever an earlier run left unread would be taken for the first reply.
    tcflush(held.get(), TCIFLUSH);
    return std::make_unique<posix_serial_link>(std::move(held));
}

} // namespace

std::unique_ptr<serial_link> open_serial_link(const std::string& port)
{
    return open_within_grace(port, [&port] { return open_serial_link_once(port); });
}
