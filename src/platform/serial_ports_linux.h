#pragma once

#include "serial_ports.h"

#include <filesystem>

// The serial ports that the sysfs mounted at `sysfs` describes, in the order of its
// listing; enumerate_serial_ports() reads /sys through it.
std::vector<port_info> enumerate_serial_ports_in(const std::filesystem::path& sysfs);
