#include "dfu/restart_watch.h"

#include "platform/serial_link_failures.h"
#include "ports/port_list.h"
#include "shared/failure.h"
#include "shared/remedies.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// How often the ports are looked at while the dongle restarts: a reconnect follows
// its return within this, and a look at the ports costs well under a millisecond.
constexpr milliseconds restart_poll_interval{100};

// `why` says what was seen instead.
failure did_not_come_back(image_kind kind, const std::string& why)
{
    return failure("the dongle did not come back in update mode after its " + std::string(kind_facts(kind).part_name)
                   + " update (" + why + "); " + remedy::reset_and_run_again);
}

failure not_back_in_time(const dongle_connection& connection, image_kind kind, std::chrono::seconds timeout)
{
    std::string why = "not within " + std::to_string(timeout.count()) + " s";
    // It may be back under another name, where nothing tells it from another dongle.
    if (connection.listed && connection.dongle.serial_number.empty())
        why += " under the name " + connection.dongle.device
               + ", by which alone a dongle without a USB serial number is known";
    return did_not_come_back(kind, why);
}

// The ports that carry the dongle's serial number and are not in update mode.
std::vector<std::string> ports_of_serial_number_not_in_update_mode(const std::vector<port_info>& ports,
                                                                   const dongle_identity& dongle)
{
    std::vector<std::string> devices;
    for (const port_info& port : ports) {
        if (same_serial_number(port.serial_number, dongle.serial_number) && !is_dongle_in_update_mode(port))
            devices.push_back(port.device);
    }
    return devices;
}

// Whether a port has come with the dongle's serial number that is not in update
// mode: the dongle has started its application instead of staying in update mode.
bool runs_application(const std::vector<port_info>& ports, const dongle_connection& connection)
{
    for (const std::string& device : ports_of_serial_number_not_in_update_mode(ports, connection.dongle)) {
        if (std::find(connection.namesakes.begin(), connection.namesakes.end(), device) == connection.namesakes.end())
            return true;
    }
    return false;
}

// Waits until the dongle has gone: it answers the Execute that completes the image
// moments before it resets, so a reconnect at once would find the dying port. Its
// link hangs up, or its port leaves the list.
void await_departure(dongle_connection& connection, steady_clock::time_point deadline, image_kind kind,
                     std::chrono::seconds timeout)
{
    while (steady_clock::now() < deadline) {
        try {
            connection.link->receive(restart_poll_interval);
        } catch (const failure&) {
            break;
        }
        if (connection.listed && !find_dongle_again(list_serial_ports(), connection.dongle))
            break;
    }
    connection.link.reset();
    if (steady_clock::now() >= deadline)
        throw not_back_in_time(connection, kind, timeout);
}

} // namespace

dongle_connection identify_connection(const std::vector<port_info>& ports, const std::string& device)
{
    dongle_connection connection;
    connection.dongle = identify_dongle(ports, device);
    connection.listed = find_dongle_again(ports, connection.dongle).has_value();
    connection.namesakes = ports_of_serial_number_not_in_update_mode(ports, connection.dongle);
    connection.device = device;
    return connection;
}

std::optional<std::string> returned_port(const std::vector<port_info>& ports, const dongle_connection& connection,
                                         image_kind kind)
{
    if (!connection.listed)
        return connection.dongle.device;
    if (const auto port = find_dongle_again(ports, connection.dongle))
        return port->device;
    if (runs_application(ports, connection))
        throw did_not_come_back(kind, "it started its application");
    return std::nullopt;
}

void reconnect_after_restart(dongle_connection& connection, image_kind kind, std::chrono::seconds timeout)
{
    const auto deadline = steady_clock::now() + timeout;
    await_departure(connection, deadline, kind, timeout);
    // Why the dongle's port, back in the list, could not be opened (the system may
    // still be setting up its permissions, ModemManager may be probing it): that,
    // rather than its absence, is the reason at the end.
    std::exception_ptr refused;
    // A device's ports come one after another: the dongle's port, back in the list,
    // is taken once the next look finds it again, so that another port in update
    // mode with its serial number that comes with it is seen before a byte is sent.
    std::optional<std::string> seen_before;
    for (;;) {
        const auto device = returned_port(list_serial_ports(), connection, kind);
        const bool settled = device && (!connection.listed || device == seen_before);
        seen_before = device;
        if (settled) {
            try {
                connection.link = open_serial_link(*device);
                connection.device = *device;
                return;
            } catch (const port_not_there&) {
                // Listed before its device is there, or known by its name alone: not back yet.
            } catch (const failure&) {
                if (connection.listed)
                    refused = std::current_exception();
            }
        }
        if (steady_clock::now() >= deadline) {
            if (refused)
                std::rethrow_exception(refused);
            throw not_back_in_time(connection, kind, timeout);
        }
        std::this_thread::sleep_for(restart_poll_interval);
    }
}
