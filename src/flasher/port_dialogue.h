#pragma once

#include "flasher/ask.h"
#include "platform/serial_ports.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

using port_enumeration = std::function<std::vector<port_info>()>;

// The device of the port that is the dongle in update mode, the first of them in the
// order in which they are taken (dongles_in_update_mode); empty when no port is.
std::string find_nrf_com_port(const port_enumeration& list_ports);

// Looks for the dongle, and while it is missing shows the ports there are and asks
// whether to look again. Returns the dongle's device, or nothing once the user
// declines or the console has no more input; the run must then end with status 1.
std::optional<std::string> prompt_for_port(const console& terminal, const port_enumeration& list_ports);
