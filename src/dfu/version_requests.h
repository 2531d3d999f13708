#pragma once

#include "dfu/wire_format.h"
#include "platform/serial_link.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a dongle holds, as its bootloader tells on request (nRF5 SDK 15.3's request
// handler): Protocol Version, Hardware Version and Firmware Version. None of them
// changes anything on the dongle; a bootloader built with the reduced protocol
// answers each with "operation not supported". nrfutil never sends them, and an
// update does not either: they are for listing the dongles.

// The chip, from its factory information: the part (0x52840), its variant (four
// letters and digits as a number, 0x41414430 for "AAD0"), flash and RAM in bytes,
// and the flash page's size.
struct hardware_version {
    std::uint32_t part = 0;
    std::uint32_t variant = 0;
    std::uint32_t flash_size = 0;
    std::uint32_t ram_size = 0;
    std::uint32_t page_size = 0;
};

enum class held_image_type : std::uint8_t { softdevice = 0x00, application = 0x01, bootloader = 0x02, none = 0xFF };

// One image on the dongle: the bootloader's own (index 0; its length is the
// bootloader's region), the SoftDevice's (its version as major * 1000000 + minor *
// 1000 + bugfix) or the application's; `none` past the last.
struct firmware_version {
    held_image_type type = held_image_type::none;
    std::uint32_t version = 0;
    std::uint32_t address = 0;
    std::uint32_t length = 0;
};

constexpr std::size_t protocol_version_reply_size = 1;
constexpr std::size_t hardware_version_reply_size = 20;
constexpr std::size_t firmware_version_reply_size = 13;

// The fields of a payload that decode_reply has checked for their size.
hardware_version decode_hardware_version_reply(std::string_view payload);
firmware_version decode_firmware_version_reply(std::string_view payload);

// What a dongle's bootloader says it holds; nothing where it did not say.
struct dongle_versions {
    std::optional<std::uint8_t> protocol;
    std::optional<hardware_version> hardware;
    // In the bootloader's order: the bootloader, the SoftDevice where there is one,
    // the application where bank 0 holds a valid one.
    std::optional<std::vector<firmware_version>> images;
};

// The image of that type among `images`, if the dongle holds one.
std::optional<firmware_version> image_of_type(const std::vector<firmware_version>& images, held_image_type type);

// Asks the bootloader on `link` every version. A request it does not support leaves
// that part unknown; any other refusal or no answer throws a failure, as in a transfer.
dongle_versions ask_versions(serial_link& link);

// A SoftDevice's version as its release names it: 7000001 is "7.0.1".
std::string softdevice_version_text(std::uint32_t version);

// The chip's part as its name: 0x52840 is "nRF52840"; its variant as its letters: "AAD0".
std::string chip_name(std::uint32_t part);
std::string chip_variant_name(std::uint32_t variant);
