#pragma once

#include "dfu/version_requests.h"
#include "platform/console.h"
#include "platform/serial_ports.h"

#include <optional>
#include <string>
#include <vector>

// A dongle in update mode and what it holds, or why it could not be asked.
struct listed_dongle {
    std::string port;
    std::string serial_number;      // empty when the port has none
    dongle_versions versions;       // what its bootloader said
    // not_in_update_mode: another device, or the dongle running its application, which
    // gets no request.
    enum class state { asked, busy, failed, not_in_update_mode } outcome = state::asked;
    std::string problem;            // the failure's sentence when not asked
};

// The ports to ask: with `port`, that port alone (its serial number from `ports`
// where they list it), unless `ports` list it as something else than the dongle in
// update mode; else every port of `ports` that is the dongle in update mode, in the
// order in which they are taken (dongles_in_update_mode). A name `ports` do not
// hold (a link, a pseudo-terminal) is asked.
std::vector<port_info> ports_to_list(const std::vector<port_info>& ports, const std::optional<std::string>& port);

// The port `port` as `ports` list it when it is not the dongle in update mode (a
// USB-serial adapter, the dongle running its application): what it is, and that
// nothing was sent to it. Nothing where it is to be asked.
std::optional<listed_dongle> port_not_in_update_mode(const std::vector<port_info>& ports, const std::string& port);

// Asks each port what its dongle holds, all at once, each over a connection of its
// own that is closed again. Nothing fails the listing: a port that cannot be
// opened or does not answer is listed with the reason.
std::vector<listed_dongle> ask_dongles(const std::vector<port_info>& ports);

// One line per dongle, starting with its port and serial number.
std::string dongle_list_text(const std::vector<listed_dongle>& dongles);

// One JSON array, one object per dongle (docs/scripts.md).
std::string dongle_list_json(const std::vector<listed_dongle>& dongles);

// Lists on `terminal`'s output the dongles in update mode, or what is on `port`
// alone: as lines, or as one JSON array.
void list_devices(const std::optional<std::string>& port, bool as_json, const console& terminal);
