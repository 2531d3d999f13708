// Puts the firmware package onto the XELT dongle in update mode: finds the package,
// finds the dongle's serial port, and hands both to the DFU tool.

#include "flasher/ask.h"
#include "flasher/dfu_hand_off.h"
#include "flasher/firmware_package.h"
#include "flasher/port_dialogue.h"
#include "platform/distribution.h"
#include "ports/port_list.h"
#include "shared/failure.h"
#include "shared/text.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

// The tool shows its own progress on the same console. Throws when it cannot be
// started or the transfer fails.
void flash_firmware(const std::string& zip_path, const std::string& port, const console& terminal)
{
    hand_off_to_dfu_tool({"nrfutil", "dfu", "usb-serial", "-pkg", zip_path, "-p", port}, terminal);
}

} // namespace

// Every ending is one that the program chose: a step that fails throws a failure,
// which its phase reports; whatever else is thrown ends the run here, after the
// unpack directory has gone with the body's locals.
int main()
try {
    const console terminal = open_console();
    terminal.out << "Start Firmware-Flasher for XELT-Dongle" << std::endl;

    unpack_directory unpacked;
    std::string zip_path;
    try {
        unpacked = unpack_embedded_files();
        zip_path = find_firmware_zip(unpacked.path());
        const std::string zip_filename = std::filesystem::u8path(zip_path).filename().u8string();
        const std::string version = extract_version(zip_filename);
        terminal.out << "Flashing Firmware-Version: " << printable_text(version) << std::endl;
    } catch (const failure& error) {
        terminal.out << "[Error: No firmware found] " << printable_text(error.what()) << std::endl;
        return 1;
    }

    const auto port = prompt_for_port(terminal, list_serial_ports);
    if (!port)
        return 1;
    terminal.out << "Use Port: " << printable_text(*port) << std::endl;

    try {
        flash_firmware(zip_path, *port, terminal);
    } catch (const failure& error) {
        terminal.out << "[Error while flashing procedure] " << printable_text(error.what()) << std::endl;
        ask(terminal, "\nPress Enter to finish...");
        return 1;
    }
    return 0;
} catch (const output_failure& error) {
    // Nobody flashes blind: the run ends before the hand-off when it cannot say what
    // it does. After the hand-off the tool's outcome has decided the status already.
    std::cerr << error.what() << std::endl;
    return 1;
} catch (const std::exception& error) {
    std::cerr << "[Error] " << printable_text(error.what()) << std::endl;
    return 1;
}
