#include "dfu/dongle_update.h"

#include "dfu/restart_watch.h"
#include "dfu/transfer.h"
#include "dfu/wire_format.h"
#include "ports/port_list.h"

namespace {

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

// Sends the image, telling its progress, or skips it with a line that says why;
// false when the dongle holds it already.
bool send_or_skip_image(serial_link& link, const package_image& image, update_events& events)
{
    events.image_started(image);
    try {
        transfer_image(link, image, [&events](std::size_t done, std::size_t total) { events.image_progress(done, total); });
    } catch (const init_packet_refused& refusal) {
        events.image_ended(false);
        if (!holds_part_already(image.kind, refusal))
            throw;
        events.image_skipped(image.kind, "Skipping the " + std::string(kind_facts(image.kind).part_name)
                                             + " update: the dongle has it already, or a newer one (it answered "
                                             + refusal_codes(refusal.result, refusal.extended) + ").");
        return false;
    } catch (...) {
        events.image_ended(false);
        throw;
    }
    events.image_ended(true);
    return true;
}

} // namespace

void update_dongle(const dfu_package& package, const std::string& port, std::chrono::seconds restart_timeout,
                   update_events& events)
{
    dongle_connection connection = identify_connection(list_serial_ports(), port);
    for (std::size_t i = 0; i < package.images.size(); ++i) {
        const package_image& image = package.images[i];
        if (!connection.link)
            connection.link = open_serial_link(connection.device);
        const bool sent = send_or_skip_image(*connection.link, image, events);
        if (i + 1 == package.images.size())
            break;
        if (sent && kind_facts(image.kind).restarts_dongle) {
            events.restart_awaited(image.kind, "Waiting for the dongle to restart after its "
                                                   + std::string(kind_facts(image.kind).part_name) + " update...");
            reconnect_after_restart(connection, image.kind, restart_timeout);
            events.dongle_back(connection.device);
        } else {
            // Each image over a connection of its own, as nrfutil sends them.
            connection.link.reset();
        }
    }
}
