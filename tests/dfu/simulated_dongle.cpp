// A simulated XELT dongle in update mode: the target side of the serial DFU
// protocol, as an nRF52 bootloader of the nRF5 SDK answers it, on a pseudo-terminal.
//
//     simulated_dongle --hw-version N [--record-init-packet FILE] [--record-image FILE]
//                      [--extended-error STEP=CODE] [--wrong-crc command|data] [--silent-after BYTES]
//                      [--flash-time MS] [--check-time MS] [--record-requests FILE] [--garbage-after BYTES]
//                      [--unplug-after BYTES] [--endless-frame-after BYTES] [--stop-at POINT]
//
// It prints the path of the pseudo-terminal's slave on its first line of standard
// output and serves it until its standard input ends. Then it writes the command
// object and the image it received to the record files, and ends with status 0.
// What it did goes to standard error, a line at a time.
//
// It checks what it gets as a bootloader would: object sizes, CRCs, the init
// packet's hardware version, and the image's size and SHA-256 against the init
// packet. It can be told to fail as real bootloaders do: an extended error (hex
// CODE) at a STEP (command-create, command-execute, data-create, data-execute),
// CRC answers that are off, or silence after BYTES image bytes. With a flash time
// it takes that long to answer each data object's Execute, as a bootloader writing
// the object to flash does (the tool waits up to 1 s), so that a transfer takes as
// long as a real one. With a check time it takes that long to answer the init
// packet's Execute, as a bootloader checking a signature in software does.
//
// Beyond what bootloaders do, it can answer nonsense (a frame of noise in place of
// every answer), answer with a frame that never ends (bytes without END, for as
// long as the port takes them), or vanish as an unplugged dongle does (it closes
// the pseudo-terminal), each once it holds BYTES image bytes. With --record-requests
// it writes every request it got, unframed, one line of hex digits each.
//
// With --stop-at it stands for a dongle whose host was killed at a POINT of the
// transfer: command-create, command-write:K, command-crc, command-execute for the
// init packet, and data-create:N, data-write:N:K, data-crc:N, data-execute:N for
// the Nth data object (counted from 1 in the order they are created), where a
// write point is after the Kth write of that object. It takes the request at that
// point, withholds its reply, takes nothing after it, and prints "stopped, holding
// BYTES image bytes". A line on standard input tells it that the host is gone: it
// drops whatever the host had sent after that point, ends the port's exclusive
// hold as the port's last close does, prints "serving again", and serves the next
// host, to which it delivers the withheld reply once its first request has come,
// as a USB CDC dongle delivers a reply that it could not deliver while the port
// was closed. The request record has a line "next run" there.

#include "dfu/dfu_target.h"
#include "dfu/wire_format.h"
#include "platform/file_descriptor.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct simulator_options {
    target_behaviour behaviour;
    std::string init_packet_record;
    std::string image_record;
    std::chrono::milliseconds flash_time{0};
    std::chrono::milliseconds check_time{0};
    std::string request_record;
    std::optional<std::size_t> garbage_after;
    std::optional<std::size_t> unplug_after;
    std::optional<std::size_t> endless_frame_after;
    std::optional<stop_point> stop_at;
};

std::uint32_t parse_number(const std::string& text, int base)
{
    std::size_t used = 0;
    const unsigned long value = std::stoul(text, &used, base);
    if (used != text.size() || value > 0xFFFFFFFFul)
        throw std::invalid_argument("not a number: " + text);
    return static_cast<std::uint32_t>(value);
}

simulator_options parse_options(int argc, char** argv)
{
    simulator_options options;
    bool has_hw_version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            throw std::invalid_argument("no value after " + option);
        const std::string value = argv[++i];
        if (option == "--hw-version") {
            options.behaviour.hw_version = parse_number(value, 0);
            has_hw_version = true;
        } else if (option == "--record-init-packet") {
            options.init_packet_record = value;
        } else if (option == "--record-image") {
            options.image_record = value;
        } else if (option == "--extended-error") {
            const std::size_t equals = value.find('=');
            options.behaviour.extended_error_step = dfu_step_named(value.substr(0, equals));
            if (equals == std::string::npos || !options.behaviour.extended_error_step)
                throw std::invalid_argument("not STEP=CODE: " + value);
            options.behaviour.extended_error = static_cast<std::uint8_t>(parse_number(value.substr(equals + 1), 16));
        } else if (option == "--wrong-crc") {
            if (value != "command" && value != "data")
                throw std::invalid_argument("--wrong-crc takes command or data");
            options.behaviour.wrong_crc = value == "command" ? dfu_object::command : dfu_object::data;
        } else if (option == "--silent-after") {
            options.behaviour.silent_after = parse_number(value, 10);
        } else if (option == "--record-requests") {
            options.request_record = value;
        } else if (option == "--garbage-after") {
            options.garbage_after = parse_number(value, 10);
        } else if (option == "--unplug-after") {
            options.unplug_after = parse_number(value, 10);
        } else if (option == "--endless-frame-after") {
            options.endless_frame_after = parse_number(value, 10);
        } else if (option == "--stop-at") {
            options.stop_at = stop_point_named(value);
            if (!options.stop_at)
                throw std::invalid_argument("not a stop point: " + value);
        } else if (option == "--check-time") {
            options.check_time = std::chrono::milliseconds(parse_number(value, 10));
        } else if (option == "--flash-time") {
            options.flash_time = std::chrono::milliseconds(parse_number(value, 10));
        } else {
            throw std::invalid_argument("unknown option " + option);
        }
    }
    if (!has_hw_version)
        throw std::invalid_argument("--hw-version is required");
    return options;
}

[[noreturn]] void fail(const std::string& what)
{
    std::cerr << "simulated_dongle: " << what << ": " << std::strerror(errno) << std::endl;
    std::exit(2);
}

// The master is non-blocking, so that an endless frame never blocks the simulator.
void write_all(int fd, const std::string& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t done = write(fd, bytes.data() + written, bytes.size() - written);
        if (done < 0 && errno == EAGAIN) {
            pollfd writable{fd, POLLOUT, 0};
            poll(&writable, 1, -1);
            continue;
        }
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            fail("writing to the pseudo-terminal");
        written += static_cast<std::size_t>(done);
    }
}

void record(const std::string& file, const std::string& bytes)
{
    if (!file.empty())
        std::ofstream(file, std::ios::binary) << bytes;
}

std::string hex_line(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string line;
    for (const char byte : bytes) {
        line += digits[static_cast<unsigned char>(byte) >> 4];
        line += digits[static_cast<unsigned char>(byte) & 0xF];
    }
    return line + "\n";
}

bool holds_at_least(const dfu_target& target, const std::optional<std::size_t>& bytes)
{
    return bytes && target.image.size() >= *bytes;
}

// Waits for the line that says the killed host is gone; false when standard input ends instead.
bool wait_for_host_gone()
{
    char byte = 0;
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        if (byte == '\n')
            return true;
    }
}

// The port once its killed host has gone: what that host sent after the stop point
// never arrives, and the tty's exclusive hold ends with its last close (this
// simulator keeps a slave open, so it ends the hold itself).
void forget_killed_host(int master, int slave)
{
    tcflush(master, TCIFLUSH);
    char ignored[4096];
    while (read(master, ignored, sizeof ignored) > 0) {
    }
    ioctl(slave, TIOCNXCL);
}

// Answers what arrives on `master` until standard input ends, or until it is to
// vanish. Returns the requests it got.
std::string serve(int master, int slave, dfu_target& target, const simulator_options& options)
{
    std::string requests;
    slip_reader reader;
    std::optional<stop_point> stop_at = options.stop_at;
    std::optional<std::string> withheld_reply;
    bool endless_frame = false;
    for (;;) {
        pollfd watched[2] = {{master, static_cast<short>(POLLIN | (endless_frame ? POLLOUT : 0)), 0},
                             {STDIN_FILENO, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        if (watched[1].revents) {
            char ignored[64];
            if (read(STDIN_FILENO, ignored, sizeof ignored) <= 0)
                return requests;
        }
        if (endless_frame && (watched[0].revents & POLLOUT)) {
            const std::string noise(256, '\x55');
            [[maybe_unused]] const ssize_t written = write(master, noise.data(), noise.size());
        }
        if (!(watched[0].revents & POLLIN))
            continue;
        char buffer[4096];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            fail("reading the pseudo-terminal");
        for (ssize_t i = 0; i < got; ++i) {
            const auto request = add_slip_byte(reader, buffer[i]);
            if (!request || request->empty())
                continue;
            requests += hex_line(*request);
            if (withheld_reply) {
                write_all(master, encode_slip_frame(*withheld_reply));
                withheld_reply.reset();
            }
            if (request->front() == static_cast<char>(dfu_op::execute))
                std::this_thread::sleep_for(target.current == dfu_object::data ? options.flash_time
                                                                                : options.check_time);
            auto reply = answer_request(target, *request, std::cerr);
            if (holds_at_least(target, options.unplug_after)) {
                std::cerr << "unplugged after " << target.image.size() << " image bytes\n";
                return requests;
            }
            if (reply && holds_at_least(target, options.garbage_after))
                reply = "\xFF\x13\x37";
            if (reply && holds_at_least(target, options.endless_frame_after)) {
                std::cerr << "answering with a frame that never ends\n";
                endless_frame = true;
                break;
            }
            if (stop_at && is_at(*stop_at, target, *request)) {
                std::cout << "stopped, holding " << target.image.size() << " image bytes" << std::endl;
                if (!wait_for_host_gone())
                    return requests;
                forget_killed_host(master, slave);
                stop_at.reset();
                withheld_reply = reply;
                reader = slip_reader{};
                requests += "next run\n";
                std::cout << "serving again" << std::endl;
                break;
            }
            if (reply)
                write_all(master, encode_slip_frame(*reply));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    simulator_options options;
    try {
        options = parse_options(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "simulated_dongle: " << error.what() << std::endl;
        return 2;
    }

    file_descriptor master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!master.is_open() || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0)
        fail("creating a pseudo-terminal");
    const char* slave_path = ptsname(master.get());
    if (!slave_path)
        fail("ptsname");
    // Held open all along, so that the master sees no hang-up between the tool's opens.
    file_descriptor slave(open(slave_path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave.is_open())
        fail("opening the pseudo-terminal's slave");
    termios raw{};
    tcgetattr(slave.get(), &raw);
    cfmakeraw(&raw);
    tcsetattr(slave.get(), TCSANOW, &raw);

    std::cout << slave_path << std::endl;

    dfu_target target;
    target.behaviour = options.behaviour;
    const std::string requests = serve(master.get(), slave.get(), target, options);
    if (holds_at_least(target, options.unplug_after)) {
        // Both ends go, as the device does: the program's side of the port hangs up.
        master = file_descriptor();
        slave = file_descriptor();
        char ignored[64];
        while (read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
        }
    }

    record(options.init_packet_record, target.command_object);
    record(options.image_record, target.image);
    record(options.request_record, requests);
    std::cerr << "received an init packet of " << target.command_object.size() << " bytes and "
              << target.image.size() << " image bytes; image " << (target.image_complete ? "complete" : "incomplete")
              << std::endl;
    return 0;
}
