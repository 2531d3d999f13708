/*
 * Picks out, among enumerated serial ports, those that are the dongle in update mode, and finds
 * the same dongle again after it resets. A port qualifies by the marker in its lowercased
 * description or by the bootloader's USB ids. dongles_in_update_mode puts marked ports before
 * those known by their ids alone, each group sorted by in_natural_order. identify_dongle records a
 * port's name and serial number while the dongle is there; find_dongle_again later matches by that
 * serial number when there is one, else by name, and throws the ambiguous_serial_number failure
 * when two or more ports carry the serial number.
 */
#include "ports/dongle_ports.h"

#include "ports/port_list.h"

#include "shared/failure.h"
#include "shared/remedies.h"
#include "shared/text.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace {

bool has_dongle_marker(const port_info& port)
{
    // The trailing blank belongs to the marker: a description that ends right after
    // "SDFU" is not the dongle's.
    constexpr std::string_view dongle_marker = "nrf52 sdfu ";
    return lowercase(port.description).find(dongle_marker) != std::string::npos;
}

// Only leading zeros go, and an all-zero serial number becomes empty: "000" and "0" both strip to
// "", so same_serial_number finds them equal, since it checks for emptiness before stripping.
std::string_view without_leading_zeros(std::string_view serial_number)
{
    const std::size_t first = serial_number.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : serial_number.substr(first);
}

} // namespace

bool is_dongle_in_update_mode(const port_info& port)
{
    return has_dongle_marker(port) || port.usb == bootloader_usb_ids;
}

std::vector<port_info> dongles_in_update_mode(const std::vector<port_info>& ports)
{
    std::vector<port_info> marked;
    std::vector<port_info> identified;
    // The else keeps a marked port out of `identified`, so a port with both the marker and the
    // bootloader's ids appears once, in the first group.
    for (const port_info& port : ports) {
        if (has_dongle_marker(port))
            marked.push_back(port);
        else if (is_dongle_in_update_mode(port))
            identified.push_back(port);
    }
    std::vector<port_info> dongles = in_natural_order(std::move(marked));
    identified = in_natural_order(std::move(identified));
    dongles.insert(dongles.end(), identified.begin(), identified.end());
    return dongles;
}

bool same_serial_number(std::string_view one, std::string_view other)
{
    // Example: "00E1d0" and "e1D0" both become "e1d0" and match; "" never matches anything, not
    // even another "".
    return !one.empty() && !other.empty()
           && lowercase(without_leading_zeros(one)) == lowercase(without_leading_zeros(other));
}

// The first port whose name matches wins. An unlisted name keeps the given spelling with an empty
// serial number, which makes find_dongle_again match by name later.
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
    // A recorded serial number decides alone: the port's current name is not compared, because the
    // port may come back under another name.
    if (!dongle.serial_number.empty())
        return find_dongle_by_serial_number(ports, dongle.serial_number);
    // A port with a serial number under the name is another dongle, come back there.
    const auto again = std::find_if(ports.begin(), ports.end(), [&](const port_info& port) {
        return port.device == dongle.device && port.serial_number.empty() && is_dongle_in_update_mode(port);
    });
    if (again == ports.end())
        return std::nullopt;
    return *again;
}

std::optional<port_info> find_dongle_by_serial_number(const std::vector<port_info>& ports,
                                                      const std::string& serial_number)
{
    std::vector<port_info> carrying;
    std::copy_if(ports.begin(), ports.end(), std::back_inserter(carrying), [&](const port_info& port) {
        return same_serial_number(port.serial_number, serial_number) && is_dongle_in_update_mode(port);
    });
    if (carrying.empty())
        return std::nullopt;
    if (carrying.size() == 1)
        return carrying.front();
    // With two or more matches no port is returned; the throw leaves the caller nothing to send
    // to.
    throw ambiguous_serial_number(serial_number, carrying);
}

std::string port_names(const std::vector<port_info>& ports)
{
    std::string names;
    // Example with A, B, C: i=0 adds "A", i=1 adds ", B", i=2 is the last and adds " and C",
    // giving "A, B and C". Two ports give "A and B", one gives "A", none gives "".
    for (std::size_t i = 0; i < ports.size(); ++i)
        names += (i == 0 ? "" : i + 1 == ports.size() ? " and " : ", ") + ports[i].device;
    return names;
}

failure ambiguous_serial_number(const std::string& serial_number, const std::vector<port_info>& carrying)
{
    // Exactly two ports take "either" and "device"; three or more take "any of them" and
    // "devices".
    const bool two = carrying.size() == 2;
    return failure("the serial number " + serial_number + " is ambiguous: the ports " + port_names(carrying)
                   + " are in update mode with it, and nothing was sent to " + (two ? "either" : "any of them")
                   + "; unplug the other " + (two ? "device" : "devices") + ", " + remedy::reset_and_try_again);
}
