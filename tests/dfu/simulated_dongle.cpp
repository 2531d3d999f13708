// A simulated XELT dongle in update mode: the target side of the serial DFU
// protocol, as an nRF52 bootloader of the nRF5 SDK answers it, on a pseudo-terminal.
//
//     simulated_dongle --hw-version N [--record-init-packet FILE] [--record-image FILE]
//                      [--extended-error STEP=CODE] [--wrong-crc command|data] [--silent-after BYTES]
//                      [--flash-time MS] [--check-time MS] [--record-requests FILE] [--garbage-after BYTES]
//                      [--unplug-after BYTES] [--endless-frame-after BYTES] [--stop-at POINT]
//                      [--softdevice-id FWID] [--softdevice-version N] [--bootloader-version N]
//                      [--application valid|invalid] [--record-images DIR]
//                      [--fixture-dev DIR --fixture-sys DIR] [--port-link PATH] [--port-name NAME]
//                      [--serial-number SERIAL] [--restart back|never] [--restart-delay MS]
//                      [--restart-name NAME] [--continuation-timeout MS]
//                      [--decoy SERIAL] [--decoy-name NAME] [--record-decoy FILE]
//                      [--protocol full|reduced] [--start-as update-mode|application|adapter]
//                      [--usb-gadget DIR] [--public-key PEM_FILE]
//
// It prints the path of the pseudo-terminal's slave on its first line of standard
// output and serves it until its standard input ends. Then it writes the command
// object and the image it received to the record files, and ends with status 0.
// What it did goes to standard error, a line at a time.
//
// It checks what it gets as a bootloader would: object sizes, CRCs, the init
// packet (signature where required, type, hash type, hardware version, SoftDevice
// requirement, bootloader version, image sizes, in the bootloader's order) against
// what is on the dongle (a SoftDevice of that FWID and version, 0 for none; a
// bootloader of that version; a valid application or none), and the image's size
// and SHA-256 against the init packet. It can be told to fail as real bootloaders
// do: an extended error (hex CODE) at a STEP (command-create, command-execute,
// data-create, data-execute), CRC answers that are off, or silence after BYTES
// image bytes. With a flash time it takes that long to answer each data object's
// Execute, as a bootloader writing the object to flash does (the tool waits up to
// 1 s), so that a transfer takes as long as a real one. With a check time it takes
// that long to answer the init packet's Execute, as a bootloader checking a
// signature in software does.
//
// Once it holds a whole image, it puts it in place as the bootloader does. After
// an application it goes on serving. After a SoftDevice, a bootloader or both, it
// resets: once its reply has been read, it closes its pseudo-terminal (the
// program's side hangs up), takes its port out of the fixture, and comes back after
// the restart delay on a new pseudo-terminal under the restart name with the same
// serial number: in update mode, with what is on the dongle kept and the update's
// progress gone; or, after a bootloader alone with a valid application, as that
// application (the port described as "XELT Dongle", which takes bytes and never
// answers). After a SoftDevice with a valid application it stays in update mode
// for the continuation timeout only, unless a request comes, and then comes back as
// the application. With --restart never it does not come back. Standard output
// says "away" when it goes and "back in update mode as NAME" or "back as the
// application as NAME" when it comes back; the request record has a line
// "restarted" there. With --record-images it writes every image it put in place to
// DIR as N-TYPE.dat and N-TYPE.bin (1-softdevice_bootloader.bin, 2-application.bin).
//
// The fixture: with --fixture-dev and --fixture-sys (the /dev and the sysfs tree
// that the program's private namespace sees, isolated_setup::live_dev and sysfs) it
// shows its port there under --port-name (ttyACM0) with --serial-number, as a link
// to its slave and a USB CDC ACM entry as the dongle's bootloader shows it
// (dongle_tty: USB 1915:521F, "Open DFU Bootloader"), from its start, and takes both
// away while it is away. With --port-link it points PATH at its slave (a
// Windows COM port under Wine), makes it dangle while it is away, and points it at
// the new slave when it is back. It then leads a session of its own and holds each
// slave it points PATH at as its controlling terminal: wineserver opens the port
// without O_NOCTTY, and would otherwise take a slave that is no one's controlling
// terminal as its own, and dump its object list when the port hangs up. With
// --decoy a second dongle in update mode with that serial number appears the first
// time it comes back, just before it, under --decoy-name (by default the dongle's
// first name, which is free when the dongle comes back under another): it takes
// bytes and never answers; at the end the simulator says how many bytes it got,
// and --record-decoy writes them.
//
// It answers Protocol Version, Hardware Version (an nRF52840) and Firmware Version
// (bootloader, SoftDevice, application, from what is on the dongle) as the SDK's
// request handler does; with --protocol reduced it is a bootloader built with the
// reduced protocol, which answers those (and Ping and Get MTU) "operation not
// supported". With --start-as application it is the dongle running its
// application from the start ("XELT Dongle", another product id of the same
// vendor), with --start-as adapter a USB-serial adapter of another vendor: either
// takes bytes and never answers, --record-decoy writes what it got, and it serves
// nothing else. Several simulators share one fixture, each with its own port name
// and serial number.
//
// With --usb-gadget it is a dongle on a real USB bus instead of a pseudo-terminal:
// DIR is a configfs USB gadget with one ACM function, made with the dongle's
// identity by the caller. It plugs the gadget into the machine's (first) USB device
// controller and serves the gadget's tty, /dev/ttyGSn, which it names on its first
// line; the host's cdc_acm driver makes the port. Each time it goes (a reset, an
// unplug, the end) it unplugs the gadget, and it plugs it in again when it comes
// back, so that the host sees a real disconnect and a new enumeration. This mode
// does not go with the fixture, the port link, the decoy or --start-as.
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
// write point is after the Kth write of that object; data-write-cut:N:K is that
// point with the host killed while it sent the next Write: the dongle holds the
// first part of that frame, which the next host's first request completes. It takes the request at that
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
#include "support/scoped_temp_dir.h"
#include "support/sysfs_fixture.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// Where the program sees the dongle's port, beside the slave's own path.
struct port_fixture {
    fs::path dev;        // the namespace's /dev: a link NAME -> the slave
    fs::path sys;        // the sysfs tree: a USB CDC ACM entry NAME
    fs::path port_link;  // a link of the test's own -> the slave
    std::string port_name = "ttyACM0";
    std::string serial_number = dongle_tty("").serial_number;
    fs::path usb_gadget; // a configfs gadget, plugged in while the dongle is there
};

struct simulator_options {
    target_behaviour behaviour;
    dongle_firmware firmware;
    std::string init_packet_record;
    std::string image_record;
    std::string images_record;
    std::chrono::milliseconds flash_time{0};
    std::chrono::milliseconds check_time{0};
    std::string request_record;
    std::optional<std::size_t> garbage_after;
    std::optional<std::size_t> unplug_after;
    std::optional<std::size_t> endless_frame_after;
    std::optional<stop_point> stop_at;
    port_fixture fixture;
    bool comes_back = true;
    milliseconds restart_delay{1000};
    std::optional<std::string> restart_name;
    milliseconds continuation_timeout{10000};
    std::optional<std::string> decoy_serial_number;
    std::optional<std::string> decoy_name;
    std::string decoy_record;
    std::string start_as = "update-mode";
};

std::uint32_t parse_number(const std::string& text, int base)
{
    std::size_t used = 0;
    const unsigned long value = std::stoul(text, &used, base);
    if (used != text.size() || value > 0xFFFFFFFFul)
        throw std::invalid_argument("not a number: " + text);
    return static_cast<std::uint32_t>(value);
}

// Options about what is on the dongle and where its port shows; false for another option.
bool parse_firmware_or_fixture_option(const std::string& option, const std::string& value,
                                      simulator_options& options)
{
    if (option == "--softdevice-id")
        options.firmware.softdevice_id = parse_number(value, 0);
    else if (option == "--softdevice-version")
        options.firmware.softdevice_version = parse_number(value, 10);
    else if (option == "--bootloader-version")
        options.firmware.bootloader_version = parse_number(value, 0);
    else if (option == "--application" && (value == "valid" || value == "invalid"))
        options.firmware.application_valid = value == "valid";
    else if (option == "--fixture-dev")
        options.fixture.dev = value;
    else if (option == "--fixture-sys")
        options.fixture.sys = value;
    else if (option == "--port-link")
        options.fixture.port_link = value;
    else if (option == "--port-name")
        options.fixture.port_name = value;
    else if (option == "--serial-number")
        options.fixture.serial_number = value;
    else if (option == "--restart" && (value == "back" || value == "never"))
        options.comes_back = value == "back";
    else if (option == "--restart-delay")
        options.restart_delay = milliseconds(parse_number(value, 10));
    else if (option == "--restart-name")
        options.restart_name = value;
    else if (option == "--continuation-timeout")
        options.continuation_timeout = milliseconds(parse_number(value, 10));
    else if (option == "--decoy")
        options.decoy_serial_number = value;
    else if (option == "--decoy-name")
        options.decoy_name = value;
    else if (option == "--record-decoy")
        options.decoy_record = value;
    else if (option == "--record-images")
        options.images_record = value;
    else if (option == "--protocol" && (value == "full" || value == "reduced"))
        options.behaviour.reduced_protocol = value == "reduced";
    else if (option == "--start-as" && (value == "update-mode" || value == "application" || value == "adapter"))
        options.start_as = value;
    else if (option == "--usb-gadget")
        options.fixture.usb_gadget = value;
    else
        return false;
    return true;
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
        } else if (option == "--public-key") {
            options.behaviour.public_key_pem = read_file(value);
            if (options.behaviour.public_key_pem.empty())
                throw std::invalid_argument("no public key in " + value);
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
        } else if (!parse_firmware_or_fixture_option(option, value, options)) {
            throw std::invalid_argument("unknown option or value: " + option + " " + value);
        }
    }
    if (!has_hw_version)
        throw std::invalid_argument("--hw-version is required");
    if (options.fixture.dev.empty() != options.fixture.sys.empty())
        throw std::invalid_argument("--fixture-dev and --fixture-sys go together");
    if (!options.fixture.port_link.empty() && options.decoy_serial_number)
        throw std::invalid_argument("--port-link leads to one port: it does not go with --decoy");
    if (!options.fixture.usb_gadget.empty()
        && (!options.fixture.sys.empty() || !options.fixture.port_link.empty() || options.decoy_serial_number
            || options.start_as != "update-mode"))
        throw std::invalid_argument(
            "--usb-gadget is a real port: it goes with no fixture, port link, decoy or --start-as");
    if (options.decoy_serial_number && !options.decoy_name) {
        if (options.restart_name.value_or(options.fixture.port_name) == options.fixture.port_name)
            throw std::invalid_argument("--decoy needs --decoy-name when the dongle comes back under its own name");
        options.decoy_name = options.fixture.port_name;
    }
    return options;
}

[[noreturn]] void fail(const std::string& what)
{
    std::cerr << "simulated_dongle: " << what << ": " << std::strerror(errno) << std::endl;
    std::exit(2);
}

// A USB serial port as a pseudo-terminal: the master is the device's side. The
// simulator holds a slave open too, so that the master sees no hang-up between the
// program's opens; the port hangs up when both go. On a USB gadget the master is
// the gadget's tty and there is no slave.
struct device_port {
    file_descriptor master;
    file_descriptor slave;
    std::string slave_path;
    std::string name;      // in the fixture
    std::string role;      // the dongle, the decoy, the application
    std::string received;  // by a port that never answers (the decoy, the application)
};

void write_attribute(const fs::path& file, const std::string& value)
{
    std::ofstream attribute(file);
    attribute << value << std::endl;
    if (!attribute)
        fail("writing " + value + " to " + file.string());
}

// The gadget's tty: /dev/ttyGS followed by its ACM function's port number.
std::string gadget_tty_name(const fs::path& gadget)
{
    for (const auto& function : fs::directory_iterator(gadget / "functions")) {
        if (function.path().filename().string().rfind("acm.", 0) != 0)
            continue;
        std::ifstream number_file(function.path() / "port_num");
        std::string number;
        if (std::getline(number_file, number))
            return "ttyGS" + number;
    }
    errno = ENOENT;
    fail("finding the ACM function of the USB gadget " + gadget.string());
}

std::string first_usb_device_controller()
{
    for (const auto& controller : fs::directory_iterator("/sys/class/udc"))
        return controller.path().filename().string();
    errno = ENODEV;
    fail("finding a USB device controller in /sys/class/udc");
}

// The dongle is plugged in: the gadget binds to the controller, and its tty serves
// the host from then on. The tty's reader gets end of file at every unplug, so it
// is opened afresh each time.
device_port plug_in_gadget(const fs::path& gadget, const std::string& role)
{
    write_attribute(gadget / "UDC", first_usb_device_controller());
    device_port port;
    port.name = gadget_tty_name(gadget);
    port.role = role;
    port.slave_path = "/dev/" + port.name;
    port.master = file_descriptor(open(port.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    termios raw{};
    if (!port.master.is_open() || tcgetattr(port.master.get(), &raw) != 0)
        fail("opening the USB gadget's tty " + port.slave_path);
    // No echo and no line discipline: the tty carries the DFU frames as they are.
    cfmakeraw(&raw);
    tcsetattr(port.master.get(), TCSANOW, &raw);
    return port;
}

device_port open_device_port(const port_fixture& fixture, const std::string& name, const std::string& role)
{
    if (!fixture.usb_gadget.empty())
        return plug_in_gadget(fixture.usb_gadget, role);
    device_port port;
    port.name = name;
    port.role = role;
    port.master = file_descriptor(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!port.master.is_open() || grantpt(port.master.get()) != 0 || unlockpt(port.master.get()) != 0)
        fail("creating a pseudo-terminal");
    const char* slave_path = ptsname(port.master.get());
    if (!slave_path)
        fail("ptsname");
    port.slave_path = slave_path;
    port.slave = file_descriptor(open(slave_path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!port.slave.is_open())
        fail("opening the pseudo-terminal's slave");
    termios raw{};
    tcgetattr(port.slave.get(), &raw);
    cfmakeraw(&raw);
    tcsetattr(port.slave.get(), TCSANOW, &raw);
    return port;
}

// Points `link` at `target` in one step, as a device node appears whole.
void point_link(const fs::path& link, const fs::path& target)
{
    const fs::path fresh = link.string() + ".new";
    fs::remove(fresh);
    fs::create_symlink(target, fresh);
    fs::rename(fresh, link);
}

fixture_tty port_entry(const std::string& name, const std::string& serial_number, bool as_application)
{
    fixture_tty tty = dongle_tty(name);
    tty.serial_number = serial_number;
    if (as_application) {
        tty.product = "XELT Dongle";
        tty.product_id = "520f";
    }
    return tty;
}

fixture_tty adapter_entry(const std::string& name, const std::string& serial_number)
{
    return {name, tty_kind::usb_serial, "CP2102 USB to UART Bridge Controller", std::nullopt, "10c4", "ea60",
            serial_number};
}

// The port appears: its sysfs entry first, then its device node, as the kernel
// adds them.
void show_port(const port_fixture& fixture, const device_port& port, const fixture_tty& entry)
{
    if (!fixture.sys.empty()) {
        add_fixture_tty(fixture.sys, entry);
        point_link(fixture.dev / port.name, port.slave_path);
    }
    if (!fixture.port_link.empty()) {
        // The old port's hang-up ended the session's hold on it.
        if (ioctl(port.slave.get(), TIOCSCTTY, 0) != 0)
            fail("taking the pseudo-terminal as the controlling terminal");
        point_link(fixture.port_link, port.slave_path);
    }
}

// The port goes, in the kernel's order, and hangs up.
void take_port_away(const port_fixture& fixture, device_port& port)
{
    if (!fixture.usb_gadget.empty())
        write_attribute(fixture.usb_gadget / "UDC", "");
    if (!fixture.sys.empty()) {
        fs::remove(fixture.dev / port.name);
        remove_fixture_tty(fixture.sys, port.name);
    }
    if (!fixture.port_link.empty())
        point_link(fixture.port_link, fixture.port_link.string() + ".unplugged");
    port.master = file_descriptor();
    port.slave = file_descriptor();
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

// A real dongle resets once its reply has gone out, and the host has the reply by
// then; a pseudo-terminal that hangs up drops what its reader has not read. So the
// port stays until the reply has been read, or until it has waited 2 s.
void wait_until_reply_read(const device_port& port)
{
    if (!port.slave.is_open()) {
        // A USB gadget: the reply is on its way once the tty's buffer is empty, and
        // the host's driver takes it within a millisecond or two.
        tcdrain(port.master.get());
        std::this_thread::sleep_for(milliseconds(100));
        return;
    }
    const int slave = port.slave.get();
    int quiet_checks = 0;
    for (int check = 0; check < 400 && quiet_checks < 20; ++check) {
        std::this_thread::sleep_for(milliseconds(5));
        int waiting = 0;
        ioctl(slave, FIONREAD, &waiting);
        quiet_checks = waiting > 0 ? 0 : quiet_checks + 1;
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

// The ports that take bytes and never answer: the decoy, and the dongle once it
// runs its application.
using silent_ports = std::vector<device_port>;

void add_silent_ports(std::vector<pollfd>& watched, const silent_ports& silent)
{
    for (const device_port& port : silent)
        watched.push_back({port.master.get(), POLLIN, 0});
}

// Takes what arrived on the silent ports, whose poll results start at `first`;
// whether anything had.
bool take_silent_bytes(const std::vector<pollfd>& watched, std::size_t first, silent_ports& silent)
{
    bool taken = false;
    for (std::size_t i = 0; i < silent.size(); ++i) {
        if (!(watched[first + i].revents & POLLIN))
            continue;
        char buffer[4096];
        const ssize_t got = read(silent[i].master.get(), buffer, sizeof buffer);
        if (got > 0)
            silent[i].received.append(buffer, static_cast<std::size_t>(got));
        taken = taken || got > 0;
    }
    return taken;
}

// Takes what is on its way to the silent ports still, once the simulation ends:
// until nothing has come for 100 ms.
void drain_silent_ports(silent_ports& silent)
{
    std::vector<pollfd> watched;
    add_silent_ports(watched, silent);
    while (!watched.empty() && poll(watched.data(), watched.size(), 100) > 0
           && take_silent_bytes(watched, 0, silent)) {
    }
}

// Whether standard input has ended, which ends the simulation.
bool input_ended(const pollfd& input)
{
    if (!input.revents)
        return false;
    char ignored[64];
    return read(STDIN_FILENO, ignored, sizeof ignored) <= 0;
}

int poll_timeout(const std::optional<steady_clock::time_point>& deadline)
{
    if (!deadline)
        return -1;
    const auto left = std::chrono::duration_cast<milliseconds>(*deadline - steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) + 1 : 0;
}

// Takes what comes on the silent ports until `deadline` (or for good); false when
// standard input ends first.
bool wait_until(const std::optional<steady_clock::time_point>& deadline, silent_ports& silent)
{
    for (;;) {
        std::vector<pollfd> watched{{STDIN_FILENO, POLLIN, 0}};
        add_silent_ports(watched, silent);
        const int timeout = poll_timeout(deadline);
        if (deadline && timeout == 0)
            return true;
        if (poll(watched.data(), watched.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        if (input_ended(watched[0]))
            return false;
        take_silent_bytes(watched, 1, silent);
    }
}

enum class serving_end { input_ended, unplugged, reset, continuation_over };

// Answers what arrives on the dongle's port until standard input ends, until it is
// to vanish or reset, or until its continuation timeout is over with no request.
// Adds the requests it gets to `requests`.
serving_end serve(device_port& port, dfu_target& target, const simulator_options& options, silent_ports& silent,
                  std::optional<steady_clock::time_point> continuation_end, std::string& requests)
{
    const int master = port.master.get();
    slip_reader reader;
    std::optional<stop_point> stop_at = options.stop_at;
    std::optional<std::string> withheld_reply;
    bool endless_frame = false;
    for (;;) {
        std::vector<pollfd> watched{{master, static_cast<short>(POLLIN | (endless_frame ? POLLOUT : 0)), 0},
                                    {STDIN_FILENO, POLLIN, 0}};
        add_silent_ports(watched, silent);
        const int timeout = poll_timeout(continuation_end);
        if (continuation_end && timeout == 0)
            return serving_end::continuation_over;
        if (poll(watched.data(), watched.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        if (input_ended(watched[1]))
            return serving_end::input_ended;
        take_silent_bytes(watched, 2, silent);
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
            // A connection has started: the bootloader stays in update mode.
            continuation_end.reset();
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
                return serving_end::unplugged;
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
                    return serving_end::input_ended;
                forget_killed_host(master, port.slave.get());
                withheld_reply = reply;
                reader = slip_reader{};
                if (stop_at->frame_cut)
                    reader.frame = std::string(1, static_cast<char>(dfu_op::write)) + std::string(512, '\x5A');
                stop_at.reset();
                requests += "next run\n";
                std::cout << "serving again" << std::endl;
                break;
            }
            if (reply)
                write_all(master, encode_slip_frame(*reply));
            if (target.restart_after_reply != dongle_restart::none) {
                wait_until_reply_read(port);
                return serving_end::reset;
            }
        }
    }
}

void record_images(const std::string& directory, const std::vector<completed_image>& images)
{
    if (directory.empty())
        return;
    fs::create_directories(directory);
    for (std::size_t i = 0; i < images.size(); ++i) {
        const std::string name = std::to_string(i + 1) + "-" + fw_type_name(images[i].fw_type);
        record((fs::path(directory) / (name + ".dat")).string(), images[i].init_packet);
        record((fs::path(directory) / (name + ".bin")).string(), images[i].image);
    }
}

// The simulation from the dongle's first port to the end of standard input: it
// serves, resets, and comes back as the image it put in place has it.
std::string run_dongle(dfu_target& target, const simulator_options& options, device_port& port,
                       silent_ports& silent)
{
    std::string requests;
    std::optional<steady_clock::time_point> continuation_end;
    for (;;) {
        const serving_end ending = serve(port, target, options, silent, continuation_end, requests);
        if (ending == serving_end::input_ended)
            return requests;
        take_port_away(options.fixture, port);
        std::cout << "away" << std::endl;
        if (ending == serving_end::unplugged || !options.comes_back) {
            wait_until(std::nullopt, silent);
            return requests;
        }
        const dongle_restart restart =
            ending == serving_end::continuation_over ? dongle_restart::application : target.restart_after_reply;
        std::cerr << (ending == serving_end::continuation_over ? "no request within the continuation timeout: "
                                                                : "reset: ")
                  << "starting " << (restart == dongle_restart::application ? "the application" : "update mode")
                  << " in " << options.restart_delay.count() << " ms\n";
        if (!wait_until(steady_clock::now() + options.restart_delay, silent))
            return requests;
        restart_target(target);
        requests += "restarted\n";
        // The decoy comes first, under the name the dongle left, so that a tool that
        // looks for that name finds the wrong dongle.
        if (options.decoy_serial_number && silent.empty()) {
            silent.push_back(open_device_port(options.fixture, *options.decoy_name, "decoy"));
            show_port(options.fixture, silent.back(),
                      port_entry(*options.decoy_name, *options.decoy_serial_number, false));
        }
        const std::string name = options.restart_name.value_or(options.fixture.port_name);
        const bool as_application = restart == dongle_restart::application;
        port = open_device_port(options.fixture, name, as_application ? "application" : "dongle");
        show_port(options.fixture, port, port_entry(name, options.fixture.serial_number, as_application));
        std::cout << (as_application ? "back as the application as " : "back in update mode as ") << port.name
                  << std::endl;
        if (as_application) {
            silent.push_back(std::move(port));
            wait_until(std::nullopt, silent);
            return requests;
        }
        continuation_end.reset();
        if (restart == dongle_restart::update_mode_for_a_while)
            continuation_end = steady_clock::now() + options.continuation_timeout;
    }
}

// A port that is not the dongle in update mode from the start (--start-as): it
// takes what comes until standard input ends.
int serve_without_answering(const simulator_options& options)
{
    silent_ports silent;
    silent.push_back(open_device_port(options.fixture, options.fixture.port_name, options.start_as));
    device_port& port = silent.back();
    show_port(options.fixture, port,
              options.start_as == "adapter" ? adapter_entry(port.name, options.fixture.serial_number)
                                            : port_entry(port.name, options.fixture.serial_number, true));
    std::cout << port.slave_path << std::endl;
    wait_until(std::nullopt, silent);
    drain_silent_ports(silent);
    take_port_away(options.fixture, port);
    record(options.decoy_record, port.received);
    std::cerr << "the " << port.role << " on " << port.name << " received " << port.received.size() << " bytes\n";
    return 0;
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

    if (!options.fixture.port_link.empty()) {
        // A session leader (started as one, or made one here) that outlives its
        // terminal's hang-ups.
        if (getsid(0) != getpid() && setsid() < 0)
            fail("starting a session of its own (start it as a session leader, as setsid(1) does)");
        std::signal(SIGHUP, SIG_IGN);
    }
    if (options.start_as != "update-mode")
        return serve_without_answering(options);
    device_port port = open_device_port(options.fixture, options.fixture.port_name, "dongle");
    show_port(options.fixture, port, port_entry(port.name, options.fixture.serial_number, false));
    std::cout << port.slave_path << std::endl;

    dfu_target target;
    target.behaviour = options.behaviour;
    target.firmware = options.firmware;
    silent_ports silent;
    const std::string requests = run_dongle(target, options, port, silent);
    drain_silent_ports(silent);
    if (port.master.is_open())
        take_port_away(options.fixture, port);
    for (device_port& other : silent) {
        if (other.master.is_open())
            take_port_away(options.fixture, other);
    }

    record(options.init_packet_record, target.command_object);
    record(options.image_record, target.image);
    record(options.request_record, requests);
    record_images(options.images_record, target.completed_images);
    for (const device_port& other : silent) {
        if (other.role == "decoy")
            record(options.decoy_record, other.received);
        std::cerr << "the " << other.role << " on " << other.name << " received " << other.received.size()
                  << " bytes\n";
    }
    std::string completed;
    for (const completed_image& image : target.completed_images)
        completed += (completed.empty() ? "" : ", ") + fw_type_name(image.fw_type) + " of "
                     + std::to_string(image.image.size()) + " bytes";
    std::cerr << "put in place: " << (completed.empty() ? "nothing" : completed) << "\n"
              << "holds now: " << describe_firmware(target.firmware) << "\n";
    std::cerr << "received an init packet of " << target.command_object.size() << " bytes and "
              << target.image.size() << " image bytes; image " << (target.image_complete ? "complete" : "incomplete")
              << std::endl;
    return 0;
}
