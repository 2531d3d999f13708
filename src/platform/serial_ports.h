#pragma once

#include <string>
#include <vector>

// One serial port: the name under which it is opened, what it is in words, and the
// serial number of the USB device it belongs to (empty when it is no USB device's
// port, or the device reports none).
struct port_info {
    std::string device;
    std::string description;
    std::string serial_number = {};
};

// The machine's serial ports, freshly enumerated, in the platform's order.
std::vector<port_info> enumerate_serial_ports();

// How the system compares the names of serial ports: Linux's are file names, taken
// exactly; Windows takes COM7 and com7 for the same port.
enum class port_name_case { exact, ignored };
port_name_case system_port_name_case();
