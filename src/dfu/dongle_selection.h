#pragma once

#include "platform/serial_ports.h"

#include <string>
#include <vector>

// Which dongles `dfu usb-serial` updates at once: every dongle in update mode
// (--all), or those with the given USB serial numbers (-snr).
struct dongle_selection {
    bool all = false;
    std::vector<std::string> serial_numbers;
};

// A dongle of the selection: the port it is on, or why it cannot be updated.
struct selected_dongle {
    std::string serial_number; // as the port list gives it; as asked when no port has it
    std::string port;          // empty when it cannot be updated
    std::string problem;       // then: why not, as a sentence the user can act on
    // The dongles it stands for: each port in update mode that carries an ambiguous
    // serial number is a dongle that is not updated.
    std::size_t dongle_count = 1;
};

// The dongles `selection` names among `ports`, in the order in which they are taken
// (dongles_in_update_mode, for --all) or of the serial numbers asked for (compared
// by same_serial_number). Only ports that are the dongle in update mode are chosen.
// A serial number that two such ports carry is ambiguous: neither is chosen, and the
// entry says so. A serial number asked for that no port in update mode carries is an
// entry of its own that says why.
std::vector<selected_dongle> select_dongles(const std::vector<port_info>& ports, const dongle_selection& selection);
