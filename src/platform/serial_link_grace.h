#pragma once

#include "serial_link.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// The grace for a port that has just appeared. The system sets a new USB serial
// port up in steps after it is listed: for a moment an open can find it missing
// (Windows; or its device not there yet), refused (Windows before the driver is
// ready, Linux before udev and logind have given the user the right to it) or
// busy (ModemManager probing it, on Linux). Such a refusal is tried again every
// `grace_retry_interval` for up to `new_port_grace`, and only then reported. A port
// that is missing and not listed is reported at once.
constexpr std::chrono::milliseconds new_port_grace{3000};
constexpr std::chrono::milliseconds grace_retry_interval{100};

// Opens `port` with `open_once`, which throws port_not_ready for a refusal that may
// pass and port_not_there for a port that is missing, within the grace; then
// throws the lasting failure of the last refusal.
std::unique_ptr<serial_link> open_within_grace(const std::string& port,
                                               const std::function<std::unique_ptr<serial_link>()>& open_once);
