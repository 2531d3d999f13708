#pragma once

#include <string>
#include <vector>

// One serial port: the name under which it is opened, and what it is in words.
struct port_info {
    std::string device;
    std::string description;
};

// The machine's serial ports, freshly enumerated, in the platform's order.
std::vector<port_info> enumerate_serial_ports();
