#pragma once

#include "platform/serial_ports.h"

#include <vector>

// The machine's serial ports, freshly enumerated, in natural order of their device
// names (COM2 before COM10, ttyACM2 before ttyACM10), whatever order the platform
// gives them in.
std::vector<port_info> list_serial_ports();

// `ports` in the natural order of their device names: runs of digits compare by
// their value, everything else character by character.
std::vector<port_info> in_natural_order(std::vector<port_info> ports);
