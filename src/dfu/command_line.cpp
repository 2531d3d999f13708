#include "dfu/command_line.h"

#include "dfu/device_list.h"
#include "dfu/dongle_update.h"
#include "package/dfu_package.h"
#include "package/package_display.h"
#include "shared/text.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <set>

namespace {

// What `dfu usb-serial` is told: nrfutil's options of the same names.
struct usb_serial_update {
    std::string package;
    std::string port;
    std::chrono::seconds restart_timeout = default_restart_timeout;
};

std::chrono::seconds parse_timeout(const std::string& text)
{
    const bool digits = !text.empty() && text.size() <= 6
                        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits)
        throw usage_failure("-t takes a whole number of seconds, not '" + printable_text(text) + "'");
    return std::chrono::seconds(std::stoi(text));
}

// An option's long name for either of its forms; empty for any other word.
std::string long_option(const std::string& option)
{
    if (option == "-pkg" || option == "--package")
        return "--package";
    if (option == "-p" || option == "--port")
        return "--port";
    if (option == "-t" || option == "--timeout")
        return "--timeout";
    return {};
}

// The options after "dfu usb-serial", in any order, each once: -pkg/--package ZIP,
// -p/--port PORT and -t/--timeout SECONDS.
usb_serial_update parse_usb_serial_update(const std::vector<std::string>& arguments)
{
    usb_serial_update update;
    std::set<std::string> given;
    for (std::size_t i = 3; i < arguments.size(); i += 2) {
        const std::string option = long_option(arguments[i]);
        if (option.empty())
            throw usage_failure("no such option: " + printable_text(arguments[i]));
        if (!given.insert(option).second)
            throw usage_failure("the option " + option + " is given twice");
        if (i + 1 == arguments.size() || arguments[i + 1].empty())
            throw usage_failure("the option " + option + " needs a value");
        const std::string& value = arguments[i + 1];
        if (option == "--package")
            update.package = value;
        else if (option == "--port")
            update.port = value;
        else
            update.restart_timeout = parse_timeout(value);
    }
    if (update.package.empty() || update.port.empty())
        throw usage_failure("dfu usb-serial needs -pkg ZIP and -p PORT");
    return update;
}

bool is_command(const std::vector<std::string>& arguments, const char* command, const char* subcommand)
{
    return arguments.size() >= 3 && arguments[1] == command && arguments[2] == subcommand;
}

dfu_package read_package(const std::string& zip)
{
    return read_dfu_package(std::filesystem::u8path(zip));
}

} // namespace

std::string dfu_usage(const std::string& program)
{
    return "Usage: " + program + " dfu usb-serial -pkg ZIP -p PORT [-t SECONDS]\n"
           "       " + program + " device list [-p PORT] [--json]\n"
           "       " + program + " pkg display ZIP\n"
           "       " + program + " version\n"
           "\n"
           "  dfu usb-serial: updates an nRF52 dongle in update mode (its DFU bootloader)\n"
           "  over USB serial with the DFU package ZIP, made by nrfutil: its SoftDevice,\n"
           "  bootloader and application, whichever the package holds. PORT is the\n"
           "  dongle's serial port, such as /dev/ttyACM0 or COM7. Between images the\n"
           "  dongle restarts; -t is how long to wait for it to come back in update mode\n"
           "  (default: " + std::to_string(default_restart_timeout.count()) + " seconds).\n"
           "  device list: lists every dongle in update mode with its port, its USB serial\n"
           "  number and what it holds, as its bootloader tells; -p asks that port alone;\n"
           "  --json writes one JSON array for scripts.\n"
           "  pkg display: checks the DFU package ZIP as an update does and shows its\n"
           "  images and their init packets, as nrfutil pkg display does.\n"
           "  version (or --version): shows this program's version.\n";
}

void run_dfu_command_line(const std::vector<std::string>& arguments, const console& terminal)
{
    if (is_command(arguments, "dfu", "usb-serial")) {
        const usb_serial_update update = parse_usb_serial_update(arguments);
        // Whole in memory, and every image checked, before the port is opened: nothing
        // on disk is held during the transfer, and a package the dongle would refuse,
        // or one whose application would not follow its SoftDevice, never reaches it.
        update_dongle(read_package(update.package), update.port, update.restart_timeout, terminal);
    } else if (is_command(arguments, "device", "list")) {
        list_devices({arguments.begin() + 3, arguments.end()}, terminal);
    } else if (is_command(arguments, "pkg", "display") && arguments.size() == 4 && !arguments[3].empty()) {
        terminal.out << describe_dfu_package(read_package(arguments[3]), arguments[3]) << std::flush;
    } else if (arguments.size() == 2 && (arguments[1] == "version" || arguments[1] == "--version")) {
        // In nrfutil version's words; the version is the build's (the top CMakeLists.txt).
        terminal.out << "xelt_dfu version " XELT_PROGRAM_VERSION "\n" << std::flush;
    } else {
        throw usage_failure("the command line must be: dfu usb-serial -pkg ZIP -p PORT [-t SECONDS], or: device "
                            "list [-p PORT] [--json], or: pkg display ZIP, or: version");
    }
}
