#pragma once

#include "shared/failure.h"

#include <chrono>
#include <exception>
#include <string>

// What the serial link reports when the dongle's port fails it, in the same words
// on every system; `reason` is the system's own text for the error.

// No such port: the dongle is not plugged in, or not in update mode, or, while it
// restarts, not back yet.
struct port_not_there : failure {
    using failure::failure;
};
port_not_there port_missing(const std::string& port, const std::string& reason);
// A refusal that a port which has just appeared gives for a moment, and that may
// pass (serial_link_grace.h); `lasting`, the failure to report should it last, is
// thrown as what it is (a port_busy, say).
struct port_not_ready : failure {
    template <typename Failure>
    explicit port_not_ready(const Failure& lasting_failure)
        : failure(lasting_failure), lasting(std::make_exception_ptr(lasting_failure))
    {
    }
    std::exception_ptr lasting;
};
// Another program holds the port; `remedy` says what to do, naming the usual holder on the system.
struct port_busy : failure {
    using failure::failure;
};
port_busy port_in_use(const std::string& port, const std::string& reason, const std::string& remedy);
// The user may not open the port; `remedy` says how to get the right, where the system has a known way.
failure port_not_permitted(const std::string& port, const std::string& reason, const std::string& remedy);
// The device is no serial port.
failure port_not_serial(const std::string& port, const std::string& reason);
// Opening or setting up the port failed otherwise.
failure port_unusable(const std::string& port, const std::string& reason);
// The port went away while it was in use: the dongle was unplugged or reset itself.
// The text says so of a transfer; `reason`, the system's text, is kept for those
// that say it of something else.
struct port_gone : failure {
    port_gone(const std::string& text, const std::string& reason) : failure(text), reason(reason) {}
    std::string reason;
};
port_gone port_went_away(const std::string& reason);
// The port took nothing for `wait`.
failure port_stopped_taking_data(std::chrono::milliseconds wait);
