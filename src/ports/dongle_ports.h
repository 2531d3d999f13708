#pragma once

#include "platform/serial_ports.h"
#include "shared/failure.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The USB identity of the dongle's open DFU bootloader, by which Nordic's DFU tool
// itself tells a port in update mode.
constexpr usb_ids bootloader_usb_ids{0x1915, 0x521F};

// Whether `port` is the dongle in update mode: its description, lowercased, contains
// "nrf52 sdfu " (the name Nordic's Windows driver package gives the port, "nRF52 SDFU
// USB (COM7)"), or its USB device is the bootloader (bootloader_usb_ids), whatever
// the system calls it: "Open DFU Bootloader" on Linux, "USB Serial Device (COM7)" on
// Windows without that driver package.
bool is_dongle_in_update_mode(const port_info& port);

// The ports of `ports` that are the dongle in update mode, in the order in which they
// are taken: those whose description holds the marker first, then those known by
// their USB identity alone, each group in natural order of names.
std::vector<port_info> dongles_in_update_mode(const std::vector<port_info>& ports);

// Whether two USB serial numbers name the same dongle, as Nordic's DFU tool compares
// them: letter case and leading zeros do not count. An empty one (a device that
// reports none) names no dongle.
bool same_serial_number(std::string_view one, std::string_view other);

// The dongle being flashed, as it can be told from others once its port has gone
// and come back (between the images of a package the dongle resets, and its port
// may return under another name).
struct dongle_identity {
    std::string device;        // the port's name, as the system lists it where it does
    std::string serial_number; // its USB device's; empty when it has none
};

// The identity of the dongle on the port `device`: the serial number that `ports`
// (an enumeration taken while the dongle is there) gives for the port of that name,
// compared as the system compares port names. A name that `ports` does not hold (a
// link such as /dev/serial/by-id/..., a pseudo-terminal) is the identity alone.
dongle_identity identify_dongle(const std::vector<port_info>& ports, const std::string& device,
                                port_name_case names = system_port_name_case());

// The port in `ports` that is that dongle in update mode again: with a serial number,
// the port in update mode with that serial number, whatever its name
// (find_dongle_by_serial_number); without one, the port of that name in update mode
// that has no serial number either.
// Nothing while it is not back, or back but not yet in update mode; never another
// dongle with another serial number.
std::optional<port_info> find_dongle_again(const std::vector<port_info>& ports, const dongle_identity& dongle);

// The one port in `ports` in update mode with `serial_number`, or nothing when no
// port in update mode carries it. Two or more that carry it cannot be told apart:
// nothing may be sent to any of them, and this throws a failure that says the serial
// number is ambiguous and names them.
std::optional<port_info> find_dongle_by_serial_number(const std::vector<port_info>& ports,
                                                      const std::string& serial_number);

// The ports' device names as a sentence lists them: "A, B and C".
std::string port_names(const std::vector<port_info>& ports);

// The failure for `serial_number`, which the ports `carrying` (two or more, each in
// update mode) all carry: it names them, and says that none of them got a byte.
failure ambiguous_serial_number(const std::string& serial_number, const std::vector<port_info>& carrying);
