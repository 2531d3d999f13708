/*
 * Chooses which dongles an update of several at once goes to, by USB serial number or as every
 * dongle in update mode. select_dongles goes through the serial numbers asked for, or through the
 * ports in update mode for --all. For each serial number not seen yet, it lets choose turn the
 * ports in update mode that carry it into one entry. That entry holds either the port to update or
 * a sentence saying why there is none. Serial numbers are compared only through
 * same_serial_number.
 */
#include "dfu/dongle_selection.h"

#include "ports/dongle_ports.h"
#include "shared/text.h"

#include <algorithm>

namespace {

std::vector<port_info> ports_with_serial_number(const std::vector<port_info>& ports, const std::string& serial_number,
                                                bool in_update_mode)
{
    std::vector<port_info> found;
    for (const port_info& port : ports) {
        // The serial number must match and the port's update-mode state must equal
        // `in_update_mode`. With false the search finds the same dongle running its application,
        // so choose can point that out.
        if (same_serial_number(port.serial_number, serial_number)
            && is_dongle_in_update_mode(port) == in_update_mode)
            found.push_back(port);
    }
    return found;
}

// The dongle with `serial_number`, among the ports in update mode that carry it.
selected_dongle choose(const std::vector<port_info>& ports, const std::vector<port_info>& carrying,
                       const std::string& serial_number)
{
    if (carrying.size() == 1)
        return {carrying.front().serial_number, carrying.front().device, ""};
    if (carrying.size() > 1)
        return {serial_number, "", ambiguous_serial_number(serial_number, carrying).what(), carrying.size()};
    // Only when no port in update mode carries it does this look for a port that is not in update
    // mode, so the user is told to reset rather than to plug in.
    const std::vector<port_info> elsewhere = ports_with_serial_number(ports, serial_number, false);
    if (!elsewhere.empty())
        return {serial_number, "",
                "no dongle in update mode has the serial number " + printable_text(serial_number) + ": "
                    + port_names(elsewhere) + (elsewhere.size() == 1 ? " has" : " have")
                    + " it, and is not in update mode; reset the dongle into update mode and run the program again"};
    return {serial_number, "",
            "no dongle in update mode has the serial number " + printable_text(serial_number)
                + "; plug it in, reset it into update mode and run the program again"};
}

} // namespace

std::vector<selected_dongle> select_dongles(const std::vector<port_info>& ports, const dongle_selection& selection)
{
    std::vector<selected_dongle> selected;
    // Keeps one entry per serial number, so a number asked for twice, or carried by several ports
    // under --all, is chosen only once.
    const auto already = [&](const std::string& serial_number) {
        return std::any_of(selected.begin(), selected.end(), [&](const selected_dongle& dongle) {
            return same_serial_number(dongle.serial_number, serial_number);
        });
    };
    if (!selection.all) {
        for (const std::string& serial_number : selection.serial_numbers) {
            if (!already(serial_number))
                selected.push_back(choose(ports, ports_with_serial_number(ports, serial_number, true), serial_number));
        }
        return selected;
    }
    for (const port_info& port : dongles_in_update_mode(ports)) {
        // A dongle without a serial number is known by its port's name alone.
        if (port.serial_number.empty())
            selected.push_back({"", port.device, ""});
        else if (!already(port.serial_number))
            selected.push_back(choose(ports, ports_with_serial_number(ports, port.serial_number, true),
                                      port.serial_number));
    }
    return selected;
}
