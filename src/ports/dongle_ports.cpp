#include "ports/dongle_ports.h"

#include "shared/text.h"

#include <algorithm>
#include <string_view>

bool is_dongle_in_update_mode(const port_info& port)
{
    // The trailing blank belongs to the marker: a description that ends right after
    // "SDFU" is not the dongle's.
    constexpr std::string_view dongle_marker = "nrf52 sdfu ";
    return lowercase(port.description).find(dongle_marker) != std::string::npos;
}

dongle_identity identify_dongle(const std::vector<port_info>& ports, const std::string& device, port_name_case names)
{
    const auto listed = std::find_if(ports.begin(), ports.end(), [&](const port_info& port) {
        return names == port_name_case::exact ? port.device == device : lowercase(port.device) == lowercase(device);
    });
    if (listed == ports.end())
        return {device, ""};
    return {listed->device, listed->serial_number};
}

std::optional<port_info> find_dongle_again(const std::vector<port_info>& ports, const dongle_identity& dongle)
{
    const auto again = std::find_if(ports.begin(), ports.end(), [&](const port_info& port) {
        const bool same = dongle.serial_number.empty() ? port.device == dongle.device
                                                       : port.serial_number == dongle.serial_number;
        return same && is_dongle_in_update_mode(port);
    });
    if (again == ports.end())
        return std::nullopt;
    return *again;
}
