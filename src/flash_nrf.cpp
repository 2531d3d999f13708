// Puts the firmware package onto the XELT dongle in update mode: finds the package,
// finds the dongle's serial port, and hands both to the DFU tool.

#include "dfu_hand_off.h"
#include "dongle_port.h"
#include "firmware_package.h"
#include "platform/console.h"
#include "platform/distribution.h"

#include <exception>
#include <filesystem>
#include <ostream>
#include <string>

namespace {

// The tool shows its own progress on the same console. Throws when it cannot be
// started or the transfer fails.
void flash_firmware(const std::string& zip_path, const std::string& port, const console& terminal)
{
    hand_off_to_dfu_tool({"nrfutil", "dfu", "usb-serial", "-pkg", zip_path, "-p", port}, terminal);
}

} // namespace

int main()
{
    const console terminal = open_console();
    terminal.out << "Start Firmware-Flasher for XELT-Dongle" << std::endl;

    unpack_directory unpacked;
    std::string zip_path;
    try {
        unpacked = unpack_embedded_files();
        zip_path = find_firmware_zip(unpacked.path());
        const std::string zip_filename = std::filesystem::path(zip_path).filename().string();
        const std::string version = extract_version(zip_filename);
        terminal.out << "Flashing Firmware-Version: " << version << '\n';
    } catch (const std::exception& error) {
        terminal.out << "[Error: No firmware found] " << error.what() << std::endl;
        return 1;
    }

    const auto port = prompt_for_port(terminal, list_serial_ports);
    if (!port)
        return 1;
    terminal.out << "Use Port: " << *port << std::endl;

    try {
        flash_firmware(zip_path, *port, terminal);
    } catch (const std::exception& error) {
        terminal.out << "[Error while flashing procedure] " << error.what() << '\n';
        ask(terminal, "\nPress Enter to finish...");
        return 1;
    }
    return 0;
}
