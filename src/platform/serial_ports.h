#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The vendor and product id by which a USB device tells what it is (1915:521F).
struct usb_ids {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
};

inline bool operator==(const usb_ids& a, const usb_ids& b)
{
    return a.vendor == b.vendor && a.product == b.product;
}

// One serial port: the name under which it is opened, what it is in words, the
// serial number of the USB device it belongs to (empty when it is no USB device's
// port, or the device reports none) and that device's ids (none when it is no USB
// device's port).
struct port_info {
    std::string device;
    std::string description;
    std::string serial_number = {};
    std::optional<usb_ids> usb = std::nullopt;
};

// The machine's serial ports, freshly enumerated, in the platform's order.
std::vector<port_info> enumerate_serial_ports();

// How the system compares the names of serial ports: Linux's are file names, taken
// exactly; Windows takes COM7 and com7 for the same port.
enum class port_name_case { exact, ignored };
port_name_case system_port_name_case();
