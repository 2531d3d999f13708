// The serial link on Linux, against a pseudo-terminal in the dongle's place: its
// settings, its exclusive hold on the port, and the texts of its failures.

#include "shared/failure.h"
#include "platform/file_descriptor.h"
#include "platform/serial_link.h"
#include "support/piped_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

#include <algorithm>
#include <iterator>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>

using namespace std::chrono_literals;
using std::chrono::steady_clock;

namespace {

// The master side of a pseudo-terminal whose slave stands for the dongle's port.
struct pseudo_terminal {
    file_descriptor master;
    std::string port;
};

pseudo_terminal open_pseudo_terminal()
{
    file_descriptor master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.is_open() || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0)
        throw std::runtime_error("no pseudo-terminal");
    termios raw{};
    tcgetattr(master.get(), &raw);
    cfmakeraw(&raw);
    tcsetattr(master.get(), TCSANOW, &raw);
    std::string port = ptsname(master.get());
    return {std::move(master), std::move(port)};
}

// The failure's text, or nothing.
std::optional<std::string> failure_of(const std::function<void()>& step)
{
    try {
        step();
    } catch (const failure& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

// Runs `step` in a child process as the user nobody; its status, or -1.
int status_as_nobody(const std::function<int()>& step)
{
    piped_process child([&step] {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        _exit(step());
    });
    return child.finish().exit_status;
}

TEST(SerialLink, OpensThePortAsTheBootloaderExpectsAndTalksThroughIt)
{
    const pseudo_terminal dongle = open_pseudo_terminal();
    const auto link = open_serial_link(dongle.port);

    termios settings{};
    const file_descriptor port(open(dongle.port.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    ASSERT_EQ(tcgetattr(port.get(), &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), B115200);
    EXPECT_EQ(cfgetispeed(&settings), B115200);
    EXPECT_TRUE(settings.c_cflag & CRTSCTS);
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(settings.c_cflag & (PARENB | CSTOPB));
    EXPECT_FALSE(settings.c_lflag & (ICANON | ECHO | ISIG));

    const std::string request = "\x07\xC0\x00\xFF";
    link->send(std::string(request.data(), 4));
    char got[8] = {};
    ASSERT_EQ(read(dongle.master.get(), got, sizeof got), 4);
    EXPECT_EQ(std::string(got, 4), std::string(request.data(), 4));

    ASSERT_EQ(write(dongle.master.get(), "\x60\x07\x01\xC0", 4), 4);
    EXPECT_EQ(link->receive(1s), "\x60\x07\x01\xC0");
    EXPECT_EQ(link->receive(50ms), "") << "nothing more came";
}

// What the link says on Linux when another program holds the port.
std::string port_in_use_text(const std::string& port)
{
    return "the port " + port + " is in use by another program (Device or resource busy); most often that is "
           "ModemManager probing a newly plugged port for a few seconds: wait a moment and try again, install the "
           "udev rule packaging/linux/70-xelt-dongle.rules so that ModemManager leaves the dongle alone, or close "
           "the other program";
}

// What the link says on Linux when the user may not open the port.
std::string not_permitted_text(const std::string& port)
{
    return "no permission to open the port " + port + " (Permission denied); install the udev rule "
           "packaging/linux/70-xelt-dongle.rules, which gives the logged-in user the dongle's port, or add your user "
           "to the group dialout (sudo usermod -aG dialout $USER) and log in again, then try again";
}

TEST(SerialLink, NoOtherProgramOpensThePortWhileItIsOpen)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to open the port as another user";
    const pseudo_terminal dongle = open_pseudo_terminal();
    ASSERT_EQ(chmod(dongle.port.c_str(), 0666), 0);
    const auto link = open_serial_link(dongle.port);

    EXPECT_EQ(failure_of([&] { open_serial_link(dongle.port); }),
              port_in_use_text(dongle.port)) << "a second opener with root rights asks for the lock";
    const int plain_open = status_as_nobody([&] {
        return open(dongle.port.c_str(), O_RDWR | O_NOCTTY) < 0 ? errno : 0;
    });
    EXPECT_EQ(plain_open, EBUSY) << "a program without root rights cannot open it at all";
}

// The settings that a program finds when it opens the port and does not set its own.
bool same_settings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag
           && std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc))
           && cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Another program holds the port open all along (a terminal, say), so that the tty
// keeps its state between this program's opens as a real port does: after a
// transfer, after a run that found the port locked by that program, and after a run
// that Ctrl+C or kill ended with the port open, the port is as it was, open to
// others and with that program's settings.
TEST(SerialLink, GivesThePortBackAsItFoundIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to open the port as another user";
    const pseudo_terminal dongle = open_pseudo_terminal();
    ASSERT_EQ(chmod(dongle.port.c_str(), 0666), 0);
    const file_descriptor other_program(open(dongle.port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios found{};
    ASSERT_EQ(tcgetattr(other_program.get(), &found), 0);
    found.c_lflag |= ICANON | ECHO;
    cfsetispeed(&found, B9600);
    cfsetospeed(&found, B9600);
    ASSERT_EQ(tcsetattr(other_program.get(), TCSANOW, &found), 0);
    const auto opens_as_nobody = [&] {
        return status_as_nobody([&] { return open(dongle.port.c_str(), O_RDWR | O_NOCTTY) < 0 ? errno : 0; });
    };

    {
        SCOPED_TRACE("after a transfer");
        open_serial_link(dongle.port);
        EXPECT_EQ(opens_as_nobody(), 0);
        termios now{};
        ASSERT_EQ(tcgetattr(other_program.get(), &now), 0);
        EXPECT_TRUE(same_settings(now, found));
    }
    {
        SCOPED_TRACE("after the other program's lock kept this one out");
        ASSERT_EQ(flock(other_program.get(), LOCK_EX), 0);
        EXPECT_EQ(failure_of([&] { open_serial_link(dongle.port); }),
                  port_in_use_text(dongle.port));
        ASSERT_EQ(flock(other_program.get(), LOCK_UN), 0);
        EXPECT_EQ(opens_as_nobody(), 0);
        termios now{};
        ASSERT_EQ(tcgetattr(other_program.get(), &now), 0);
        EXPECT_TRUE(same_settings(now, found));
    }
    for (const int ending : {SIGINT, SIGTERM}) {
        SCOPED_TRACE("after a run ended by signal " + std::to_string(ending) + " with the port open");
        piped_process run([&] {
            const auto link = open_serial_link(dongle.port);
            kill(getpid(), ending);
            _exit(0);
        });
        EXPECT_EQ(run.finish().signal, ending);
        EXPECT_EQ(opens_as_nobody(), 0);
        termios now{};
        ASSERT_EQ(tcgetattr(other_program.get(), &now), 0);
        EXPECT_TRUE(same_settings(now, found));
    }
}

TEST(SerialLink, PortsThatCannotBeOpenedSayWhatToDo)
{
    EXPECT_EQ(failure_of([] { open_serial_link("/dev/ttyACM97"); }),
              "cannot open the port /dev/ttyACM97: it is not there (No such file or directory); plug the dongle "
              "in, reset it into update mode and try again");
    EXPECT_EQ(failure_of([] { open_serial_link("/dev/null"); }),
              "cannot use /dev/null: it is no serial port (Inappropriate ioctl for device)");
    if (geteuid() != 0)
        return;
    const pseudo_terminal dongle = open_pseudo_terminal();
    ASSERT_EQ(chmod(dongle.port.c_str(), 0600), 0);
    const int refused = status_as_nobody([&] {
        const auto text = failure_of([&] { open_serial_link(dongle.port); });
        return text == not_permitted_text(dongle.port) ? 0 : 1;
    });
    EXPECT_EQ(refused, 0) << "without the right to the port the text names the udev rule and the group dialout";
}

// What the user might see right after plugging the dongle in: ModemManager holds
// the new port for a moment, or udev and logind have not yet given the user the
// right to it. The link tries again for up to 3 s, and only then says why.
TEST(SerialLink, PortThatRefusesForAMomentAfterItAppearedIsOpenedWithinTheGrace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to open the port as another user";
    const pseudo_terminal dongle = open_pseudo_terminal();
    ASSERT_EQ(chmod(dongle.port.c_str(), 0666), 0);
    const file_descriptor other_program(open(dongle.port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    struct refusal_case {
        std::string name;
        std::function<void()> refuse, allow;
        std::chrono::milliseconds held;
        std::optional<std::string> reported; // nothing: the port opens
    };
    for (const refusal_case& c : {
             refusal_case{"busy for a second", [&] { flock(other_program.get(), LOCK_EX); },
                          [&] { flock(other_program.get(), LOCK_UN); }, 1000ms, std::nullopt},
             refusal_case{"busy past the grace", [&] { flock(other_program.get(), LOCK_EX); },
                          [&] { flock(other_program.get(), LOCK_UN); }, 4000ms, port_in_use_text(dongle.port)},
             refusal_case{"not permitted for a second", [&] { chmod(dongle.port.c_str(), 0600); },
                          [&] { chmod(dongle.port.c_str(), 0666); }, 1000ms, std::nullopt},
             refusal_case{"not permitted past the grace", [&] { chmod(dongle.port.c_str(), 0600); },
                          [&] { chmod(dongle.port.c_str(), 0666); }, 4000ms, not_permitted_text(dongle.port)},
         }) {
        SCOPED_TRACE(c.name);
        c.refuse();
        std::thread allow([&c] {
            std::this_thread::sleep_for(c.held);
            c.allow();
        });
        const auto start = steady_clock::now();
        // As the user nobody, whom the port's mode keeps out.
        const int outcome = status_as_nobody([&] {
            const auto reported = failure_of([&] { open_serial_link(dongle.port); });
            const auto took = steady_clock::now() - start;
            if (reported != c.reported)
                return 1;
            return took >= std::min<std::chrono::milliseconds>(c.held, 3000ms) && took < 3500ms ? 0 : 2;
        });
        allow.join();

        EXPECT_EQ(outcome, 0) << (outcome == 1 ? "another outcome" : "not within the grace's time");
    }
}

TEST(SerialLink, PortThatGoesAwayMidTransferIsReported)
{
    pseudo_terminal dongle = open_pseudo_terminal();
    const auto link = open_serial_link(dongle.port);
    dongle.master = file_descriptor(); // the dongle unplugged

    const std::string vanished = "the dongle's port went away during the transfer (Input/output error); plug the "
                                 "dongle in, reset it into update mode and try again";
    EXPECT_EQ(failure_of([&] { link->receive(1s); }), vanished);
    EXPECT_EQ(failure_of([&] { link->send("\x03\xC0"); }), vanished);
}

} // namespace
