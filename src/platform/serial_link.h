#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

// The dongle's serial port, open for the DFU transfer. The transfer talks to this
// interface alone, so that tests can put a simulated dongle in the port's place.
class serial_link {
public:
    virtual ~serial_link() = default;

    // Sends all of `bytes`. Throws a failure when the port has gone away (the dongle
    // was unplugged) or stops taking data.
    virtual void send(std::string_view bytes) = 0;

    // What arrives within `wait`: returns as soon as some bytes have come, with as
    // many as have; empty only once `wait` has passed without any. Throws a failure
    // when the port has gone away.
    virtual std::string receive(std::chrono::milliseconds wait) = 0;
};

// Opens `port`, a device name as the serial-port enumeration gives it, as the
// dongle's bootloader expects: 115200 baud, 8N1, raw, RTS/CTS flow control; and for
// this program alone, so that no other program writes to it mid-transfer. A port
// that has just appeared gets a grace of a few seconds to become usable
// (serial_link_grace.h). Throws a failure that says what the user can do when the
// port is missing (a port_not_there), not permitted, in use, or refuses to be set up.
std::unique_ptr<serial_link> open_serial_link(const std::string& port);
