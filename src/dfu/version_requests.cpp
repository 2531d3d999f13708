/*
 * Asks a dongle's bootloader for its protocol, hardware and per-image firmware versions, and
 * decodes each reply by fixed byte offsets. A request the bootloader answers with
 * op_code_not_supported leaves only that part empty, while any other refusal or failure propagates
 * to the caller. Also turns the numbers into text for display.
 */
#include "dfu/version_requests.h"

#include "dfu/transfer.h"

#include <cstdio>

namespace {

// The number of Firmware Version's image indexes a bootloader fills: bootloader,
// SoftDevice and application. It answers any later one with `none`.
constexpr std::uint8_t most_images = 3;

// Reads four bytes little-endian from `offset`; exchange_request guarantees the payload holds at
// least the reply size asked for, which covers every offset used here.
std::uint32_t word_at(std::string_view payload, std::size_t offset)
{
    return read_little_endian(payload.substr(offset, 4));
}

// The payload of the reply to `request`, or nothing when the bootloader does not
// support the request.
std::optional<std::string> ask_if_supported(serial_link& link, const std::string& request, std::size_t payload_size)
{
    try {
        return exchange_request(link, request, payload_size);
    } catch (const dfu_refusal& refusal) {
        if (refusal.result != dfu_result::op_code_not_supported)
            throw;
        return std::nullopt;
    }
}

// Asks index 0, 1, 2 in turn; a `none` reply ends the list early. One unsupported request gives no
// list at all rather than a partial one.
std::optional<std::vector<firmware_version>> ask_images(serial_link& link)
{
    std::vector<firmware_version> images;
    for (std::uint8_t index = 0; index < most_images; ++index) {
        const auto payload = ask_if_supported(link, firmware_version_request(index), firmware_version_reply_size);
        if (!payload)
            return std::nullopt;
        const firmware_version image = decode_firmware_version_reply(*payload);
        if (image.type == held_image_type::none)
            break;
        images.push_back(image);
    }
    return images;
}

} // namespace

hardware_version decode_hardware_version_reply(std::string_view payload)
{
    return {word_at(payload, 0), word_at(payload, 4), word_at(payload, 8), word_at(payload, 12),
            word_at(payload, 16)};
}

firmware_version decode_firmware_version_reply(std::string_view payload)
{
    // Byte 0 is the image type, followed by three little-endian words at offsets 1, 5 and 9,
    // thirteen bytes in all.
    return {static_cast<held_image_type>(payload[0]), word_at(payload, 1), word_at(payload, 5), word_at(payload, 9)};
}

std::optional<firmware_version> image_of_type(const std::vector<firmware_version>& images, held_image_type type)
{
    for (const firmware_version& image : images) {
        if (image.type == type)
            return image;
    }
    return std::nullopt;
}

dongle_versions ask_versions(serial_link& link)
{
    dongle_versions versions;
    if (const auto payload = ask_if_supported(link, protocol_version_request(), protocol_version_reply_size))
        versions.protocol = static_cast<std::uint8_t>((*payload)[0]);
    if (const auto payload = ask_if_supported(link, hardware_version_request(), hardware_version_reply_size))
        versions.hardware = decode_hardware_version_reply(*payload);
    versions.images = ask_images(link);
    return versions;
}

std::string softdevice_version_text(std::uint32_t version)
{
    // Splits the decimal number into groups of three digits, for example 7002001 gives "7.2.1".
    return std::to_string(version / 1000000) + "." + std::to_string(version / 1000 % 1000) + "."
           + std::to_string(version % 1000);
}

std::string chip_name(std::uint32_t part)
{
    char name[16];
    // The part number is printed in hexadecimal, so 0x52840 gives "nRF52840".
    std::snprintf(name, sizeof name, "nRF%X", static_cast<unsigned>(part));
    return name;
}

std::string chip_variant_name(std::uint32_t variant)
{
    std::string name;
    // Takes the bytes from the most significant down, so 0x41414130 gives "AAA0".
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto letter = static_cast<char>((variant >> shift) & 0xFF);
        // Factory information that is no text (an erased FICR) is shown as it is.
        if (!((letter >= '0' && letter <= '9') || (letter >= 'A' && letter <= 'Z'))) {
            // A single byte outside 0–9 and A–Z shows the whole value in hex, for example
            // 0xFFFFFFFF as "0xFFFFFFFF".
            char number[16];
            std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(variant));
            return number;
        }
        name += letter;
    }
    return name;
}
