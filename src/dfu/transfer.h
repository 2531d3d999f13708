#pragma once

#include "dfu/wire_format.h"
#include "package/dfu_package.h"
#include "platform/serial_link.h"

#include <cstddef>
#include <functional>

// How far the image has come: bytes of it the dongle holds, of `total`.
using progress_report = std::function<void(std::size_t done, std::size_t total)>;

// The dongle refused the image's init packet: none of the image was sent, and the
// dongle holds what it held before.
struct init_packet_refused : dfu_refusal {
    explicit init_packet_refused(const dfu_refusal& refusal) : dfu_refusal(refusal) {}
};

// Sends `image` to the dongle over `link`, as nrfutil 6.1.7 does over USB serial:
// the same requests in the same order, with the same sizes. The init packet goes
// first as the command object, then the firmware in data objects of the size the
// bootloader offers; every object's CRC-32 is checked before it is executed, and
// what the bootloader already holds of either is kept. Throws a failure with a
// sentence the user can act on when the dongle refuses, answers nonsense or stops
// answering: an init_packet_refused when the dongle refuses the init packet.
void transfer_image(serial_link& link, const package_image& image, const progress_report& report);

// Sends one request outside a transfer and returns the payload of its successful
// reply, of at least `payload_size` bytes; throws as a transfer's requests do.
std::string exchange_request(serial_link& link, const std::string& request, std::size_t payload_size);
