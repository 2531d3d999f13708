#include "dfu/command_line.h"

#include "dfu/progress_bar.h"
#include "dfu/transfer.h"
#include "package/dfu_package.h"
#include "platform/serial_link.h"

#include <filesystem>
#include <ostream>

namespace {

void check_shape(const std::vector<std::string>& arguments)
{
    const bool fits = arguments.size() == 7 && arguments[1] == "dfu" && arguments[2] == "usb-serial"
                      && arguments[3] == "-pkg" && arguments[5] == "-p";
    if (!fits)
        throw usage_failure("the command line must be: dfu usb-serial -pkg ZIP -p PORT");
    if (arguments[4].empty() || arguments[6].empty())
        throw usage_failure("ZIP and PORT must not be empty");
}

} // namespace

std::string dfu_usage(const std::string& program)
{
    return "Usage: " + program + " dfu usb-serial -pkg ZIP -p PORT\n"
           "\n"
           "  Updates the application of an nRF52 dongle in update mode (its DFU\n"
           "  bootloader) over USB serial with the DFU package ZIP, made by nrfutil.\n"
           "  PORT is the dongle's serial port, such as /dev/ttyACM0 or COM7.\n";
}

void run_dfu_command_line(const std::vector<std::string>& arguments, const console& terminal)
{
    check_shape(arguments);
    // Whole in memory before the port is opened: nothing on disk is held during the transfer.
    const dfu_package package = read_dfu_package(std::filesystem::u8path(arguments[4]));
    const std::unique_ptr<serial_link> link = open_serial_link(arguments[6]);

    progress_bar bar{terminal};
    try {
        transfer_package(*link, package, [&bar](std::size_t done, std::size_t total) {
            draw_progress(bar, done, total);
        });
    } catch (...) {
        end_progress(bar);
        throw;
    }
    end_progress(bar);
    show_outcome(terminal, "Device programmed.");
}
