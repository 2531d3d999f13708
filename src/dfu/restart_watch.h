#pragma once

#include "package/image_kinds.h"
#include "platform/serial_link.h"
#include "ports/dongle_ports.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The dongle on its way through an update, and the port it is on now.
struct dongle_connection {
    dongle_identity dongle;
    // Ports that carry the dongle's serial number without being it in update mode
    // from the start (another device that reports the same number): no sign of the
    // dongle's application when they are there after a restart.
    std::vector<std::string> namesakes;
    // Whether the ports list the dongle, so that its going and coming back show
    // there; a port given by another name (a link, a pseudo-terminal) is found
    // again by that name alone.
    bool listed = false;
    std::string device;
    std::unique_ptr<serial_link> link; // none while the dongle is between connections
};

// The dongle in update mode on the port `device` as `ports` (an enumeration taken
// while it is there) show it, with no link open yet. Throws a failure when another
// port in update mode carries its serial number (find_dongle_by_serial_number).
dongle_connection identify_connection(const std::vector<port_info>& ports, const std::string& device);

// The port of the dongle back in update mode after an image of `kind` as `ports`
// show it, or nothing while it is not back. A dongle known by its port's name alone
// is back once its port opens. Throws a failure that says what to do when a port
// with its serial number shows that it started its application instead, or when
// two ports in update mode carry it.
std::optional<std::string> returned_port(const std::vector<port_info>& ports, const dongle_connection& connection,
                                         image_kind kind);

// Sees the dongle go after an image of `kind`, which makes it restart, and opens its
// port again once it is back in update mode: the same dongle, whatever its port's
// name now. Throws a failure that says what to do when it is not back within
// `timeout`, or comes back as its application.
void reconnect_after_restart(dongle_connection& connection, image_kind kind, std::chrono::seconds timeout);
