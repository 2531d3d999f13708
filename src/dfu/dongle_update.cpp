#include "dfu/dongle_update.h"

#include "dfu/progress_bar.h"
#include "dfu/transfer.h"
#include "dfu/wire_format.h"
#include "platform/serial_link.h"
#include "platform/serial_link_failures.h"
#include "ports/dongle_ports.h"
#include "ports/port_list.h"
#include "shared/failure.h"
#include "shared/remedies.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// How often the ports are looked at while the dongle restarts: a reconnect follows
// its return within this, and a look at the ports costs well under a millisecond.
constexpr milliseconds restart_poll_interval{100};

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
    std::unique_ptr<serial_link> link;
};

// What the image updates, as a sentence names it.
std::string part_name(image_kind kind)
{
    return kind_facts(kind).part_name;
}

bool restarts_after(image_kind kind)
{
    return kind_facts(kind).restarts_dongle;
}

// Whether the dongle refused a SoftDevice or bootloader because it has it already:
// a bootloader must be newer than the one it has (extended error 0x05), and a part
// made for the SoftDevice that an earlier run replaced no longer fits the one it
// has now (0x07). The bootloader checks the application's own SoftDevice
// requirement all the same, so what follows cannot land on a SoftDevice it does not fit.
bool holds_part_already(image_kind kind, const dfu_refusal& refusal)
{
    return kind != image_kind::application && refusal.result == dfu_result::extended_error
           && (refusal.extended == dfu_extended_error::fw_version_failure
               || refusal.extended == dfu_extended_error::sd_version_failure);
}

std::size_t widest_label(const dfu_package& package)
{
    std::size_t widest = 0;
    for (const package_image& image : package.images)
        widest = std::max(widest, std::strlen(kind_facts(image.kind).label));
    return widest;
}

// Sends the image with its progress bar; false when the dongle holds it already.
bool send_image(serial_link& link, const package_image& image, std::size_t label_width, const console& terminal)
{
    std::string label = kind_facts(image.kind).label;
    label.resize(label_width, ' ');
    progress_bar bar{terminal, label};
    try {
        transfer_image(link, image, [&bar](std::size_t done, std::size_t total) { draw_progress(bar, done, total); });
    } catch (const init_packet_refused& refusal) {
        end_progress(bar);
        if (!holds_part_already(image.kind, refusal))
            throw;
        show_outcome(terminal, "Skipping the " + part_name(image.kind) + " update: the dongle has it already, or a "
                                   "newer one (it answered " + refusal_codes(refusal.result, refusal.extended) + ").");
        return false;
    } catch (...) {
        end_progress(bar);
        throw;
    }
    end_progress(bar);
    return true;
}

// `why` says what was seen instead.
failure did_not_come_back(image_kind kind, const std::string& why)
{
    return failure("the dongle did not come back in update mode after its " + part_name(kind) + " update (" + why
                   + "); " + remedy::reset_and_run_again);
}

failure not_back_in_time(image_kind kind, std::chrono::seconds timeout)
{
    return did_not_come_back(kind, "not within " + std::to_string(timeout.count()) + " s");
}

// The ports that carry the dongle's serial number and are not in update mode.
std::vector<std::string> ports_of_serial_number_not_in_update_mode(const std::vector<port_info>& ports,
                                                                   const dongle_identity& dongle)
{
    std::vector<std::string> devices;
    for (const port_info& port : ports) {
        if (!dongle.serial_number.empty() && port.serial_number == dongle.serial_number
            && !is_dongle_in_update_mode(port))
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
        throw not_back_in_time(kind, timeout);
}

// The port of the dongle back in update mode, when it is.
std::optional<std::string> returned_port(const dongle_connection& connection, image_kind kind)
{
    if (!connection.listed)
        return connection.dongle.device;
    const std::vector<port_info> ports = list_serial_ports();
    if (const auto port = find_dongle_again(ports, connection.dongle))
        return port->device;
    if (runs_application(ports, connection))
        throw did_not_come_back(kind, "it started its application");
    return std::nullopt;
}

// Sees the dongle go after an image that makes it restart, and opens its port again
// once it is back in update mode: the same dongle, whatever its port's name now.
void reconnect_after_restart(dongle_connection& connection, image_kind kind, std::chrono::seconds timeout)
{
    const auto deadline = steady_clock::now() + timeout;
    await_departure(connection, deadline, kind, timeout);
    // Why the dongle's port, back in the list, could not be opened (the system may
    // still be setting up its permissions, ModemManager may be probing it): that,
    // rather than its absence, is the reason at the end.
    std::optional<failure> refused;
    for (;;) {
        if (const auto device = returned_port(connection, kind)) {
            try {
                connection.link = open_serial_link(*device);
                connection.device = *device;
                return;
            } catch (const port_not_there&) {
                // Listed before its device is there, or known by its name alone: not back yet.
            } catch (const failure& error) {
                if (connection.listed)
                    refused = error;
            }
        }
        if (steady_clock::now() >= deadline)
            throw refused ? *refused : not_back_in_time(kind, timeout);
        std::this_thread::sleep_for(restart_poll_interval);
    }
}

} // namespace

void update_dongle(const dfu_package& package, const std::string& port, std::chrono::seconds restart_timeout,
                   const console& terminal)
{
    dongle_connection connection;
    const std::vector<port_info> ports = list_serial_ports();
    connection.dongle = identify_dongle(ports, port);
    connection.listed = find_dongle_again(ports, connection.dongle).has_value();
    connection.namesakes = ports_of_serial_number_not_in_update_mode(ports, connection.dongle);
    connection.device = port;
    const std::size_t label_width = widest_label(package);
    for (std::size_t i = 0; i < package.images.size(); ++i) {
        const package_image& image = package.images[i];
        if (!connection.link)
            connection.link = open_serial_link(connection.device);
        const bool sent = send_image(*connection.link, image, label_width, terminal);
        if (i + 1 == package.images.size())
            break;
        if (sent && restarts_after(image.kind)) {
            show_outcome(terminal, "Waiting for the dongle to restart after its " + part_name(image.kind)
                                       + " update...");
            reconnect_after_restart(connection, image.kind, restart_timeout);
        } else {
            // Each image over a connection of its own, as nrfutil sends them.
            connection.link.reset();
        }
    }
    show_outcome(terminal, "Device programmed.");
}
