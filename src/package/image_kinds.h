#pragma once

#include "package/init_packet.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

// The kinds of image a DFU package made by nrfutil holds, in the order of
// image_kinds below.
enum class image_kind { softdevice_bootloader, softdevice, bootloader, application };

// A field of the init packet that gives the size of one part of an image.
struct size_field {
    const char* name;                         // as dfu-cc.proto names it: "sd_size"
    std::uint32_t init_packet_fields::*value;
    const char* part;                         // the part it measures, in a sentence: "SoftDevice"
};

// Everything that differs between the kinds of image.
struct image_kind_facts {
    image_kind kind;
    // The image's key in the package's manifest.json.
    const char* manifest_key;
    // The firmware type its init packet must give.
    firmware_type type;
    // The init packet's size fields whose sum is the image's size: one, or two for
    // an image of two parts (the second's name is null for an image of one part).
    size_field sizes[2];
    // Its progress bar's label.
    const char* label;
    // The image in a sentence about the package: "has a SoftDevice image 'sd.bin'".
    const char* noun;
    // What it updates, in a sentence about the dongle: "after its SoftDevice update".
    const char* part_name;
    // The type `nrfutil pkg display` shows (nrfutil's own names, not the .proto's).
    const char* shown_type;
    // Whether the dongle restarts into what it was sent; after an application its
    // bootloader starts the application, and its update-mode port is gone for good.
    bool restarts_dongle;
};

// One row per kind, in the order nrfutil 6.1.7 sends them: a SoftDevice and a
// bootloader together in one image first, then a SoftDevice, a bootloader, and the
// application last.
inline constexpr image_kind_facts image_kinds[] = {
    {image_kind::softdevice_bootloader, "softdevice_bootloader", firmware_type::softdevice_bootloader,
     {{"sd_size", &init_packet_fields::sd_size, "SoftDevice"}, {"bl_size", &init_packet_fields::bl_size, "bootloader"}},
     "SoftDevice+bootloader", "a SoftDevice+bootloader image", "SoftDevice and bootloader", "sd_bl", true},
    {image_kind::softdevice, "softdevice", firmware_type::softdevice,
     {{"sd_size", &init_packet_fields::sd_size, "SoftDevice"}, {}},
     "SoftDevice", "a SoftDevice image", "SoftDevice", "softdevice", true},
    {image_kind::bootloader, "bootloader", firmware_type::bootloader,
     {{"bl_size", &init_packet_fields::bl_size, "bootloader"}, {}},
     "Bootloader", "a bootloader image", "bootloader", "bootloader", true},
    {image_kind::application, "application", firmware_type::application,
     {{"app_size", &init_packet_fields::app_size, "application"}, {}},
     "Application", "an application image", "application", "application", false},
};

constexpr bool rows_follow_image_kind()
{
    for (std::size_t i = 0; i < std::size(image_kinds); ++i) {
        if (image_kinds[i].kind != static_cast<image_kind>(i))
            return false;
    }
    return true;
}
static_assert(rows_follow_image_kind(), "image_kinds holds one row per image_kind, in its order");

// The row of `kind`.
constexpr const image_kind_facts& kind_facts(image_kind kind)
{
    return image_kinds[static_cast<std::size_t>(kind)];
}
