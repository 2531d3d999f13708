#pragma once

#include <string>
#include <vector>

// One serial port: the name under which it is opened, and what it is in words.
struct port_info {
    std::string device;
    std::string description;
};

// The machine's serial ports, freshly enumerated, in natural order of their device
// names (COM2 before COM10, ttyACM2 before ttyACM10).
std::vector<port_info> list_serial_ports();

// Puts ports in the natural order of their device names: runs of digits compare
// by their value, everything else character by character.
void sort_ports_naturally(std::vector<port_info>& ports);
