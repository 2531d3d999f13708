#include "dfu/command_line.h"

#include "dfu/progress_bar.h"
#include "dfu/transfer.h"
#include "package/dfu_package.h"
#include "package/package_display.h"
#include "platform/serial_link.h"
#include "shared/text.h"

#include <filesystem>
#include <ostream>

namespace {

bool is_update(const std::vector<std::string>& arguments)
{
    return arguments.size() == 7 && arguments[1] == "dfu" && arguments[2] == "usb-serial" && arguments[3] == "-pkg"
           && arguments[5] == "-p";
}

bool is_display(const std::vector<std::string>& arguments)
{
    return arguments.size() == 4 && arguments[1] == "pkg" && arguments[2] == "display";
}

void check_shape(const std::vector<std::string>& arguments)
{
    if (is_update(arguments)) {
        if (arguments[4].empty() || arguments[6].empty())
            throw usage_failure("ZIP and PORT must not be empty");
    } else if (is_display(arguments)) {
        if (arguments[3].empty())
            throw usage_failure("ZIP must not be empty");
    } else {
        throw usage_failure("the command line must be: dfu usb-serial -pkg ZIP -p PORT, or: pkg display ZIP");
    }
}

dfu_package read_package(const std::string& zip)
{
    return read_dfu_package(std::filesystem::u8path(zip));
}

// The application, the one image this program sends for now: every image would
// need the dongle to come back in update mode between them.
const package_image& application_of(const dfu_package& package, const std::string& zip)
{
    if (package.images.size() != 1 || package.images.front().kind != image_kind::application)
        throw failure("the firmware package " + quoted_name(std::filesystem::u8path(zip).filename().u8string())
                      + " updates the SoftDevice or the bootloader; this program updates the dongle's application "
                        "only");
    return package.images.front();
}

void update_dongle(const std::string& zip, const std::string& port, const console& terminal)
{
    // Whole in memory, and checked, before the port is opened: nothing on disk is
    // held during the transfer, and a package the dongle would refuse never reaches it.
    const dfu_package package = read_package(zip);
    const package_image& application = application_of(package, zip);
    const std::unique_ptr<serial_link> link = open_serial_link(port);

    progress_bar bar{terminal};
    try {
        transfer_image(*link, application, [&bar](std::size_t done, std::size_t total) {
            draw_progress(bar, done, total);
        });
    } catch (...) {
        end_progress(bar);
        throw;
    }
    end_progress(bar);
    show_outcome(terminal, "Device programmed.");
}

} // namespace

std::string dfu_usage(const std::string& program)
{
    return "Usage: " + program + " dfu usb-serial -pkg ZIP -p PORT\n"
           "       " + program + " pkg display ZIP\n"
           "\n"
           "  dfu usb-serial: updates the application of an nRF52 dongle in update mode\n"
           "  (its DFU bootloader) over USB serial with the DFU package ZIP, made by\n"
           "  nrfutil. PORT is the dongle's serial port, such as /dev/ttyACM0 or COM7.\n"
           "  pkg display: checks the DFU package ZIP as an update does and shows its\n"
           "  images and their init packets, as nrfutil pkg display does.\n";
}

void run_dfu_command_line(const std::vector<std::string>& arguments, const console& terminal)
{
    check_shape(arguments);
    if (is_display(arguments))
        terminal.out << describe_dfu_package(read_package(arguments[3]), arguments[3]) << std::flush;
    else
        update_dongle(arguments[4], arguments[6], terminal);
}
