#include "package/package_check.h"

#include "package/package_texts.h"
#include "platform/sha256.h"
#include "shared/failure.h"
#include "shared/little_endian.h"
#include "shared/text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

namespace {

// Where a SoftDevice's information structure keeps its firmware ID (FWID, of 16 bits).
constexpr std::size_t softdevice_fwid_offset = 0x0C;
// In an init packet's sd_req: first, the image needs no SoftDevice (it takes its place).
constexpr std::uint32_t no_softdevice_needed = 0x00;

// The image's size as its init packet gives it, and how the init packet says it:
// "app_size", or "sd_size 1000 + bl_size 200" for an image of two parts.
std::pair<std::uint64_t, std::string> declared_size(const package_image& image)
{
    const image_kind_facts& kind = kind_facts(image.kind);
    if (!kind.sizes[1].name)
        return {image.init.*kind.sizes[0].value, kind.sizes[0].name};
    std::uint64_t size = 0;
    std::string how;
    for (const size_field& field : kind.sizes) {
        size += image.init.*field.value;
        how += (how.empty() ? "" : " + ") + std::string(field.name) + " " + std::to_string(image.init.*field.value);
    }
    return {size, how};
}

// An image of two parts with no size for one of them: "gives no size to its
// SoftDevice or its bootloader (sd_size 0, bl_size 200)", or nothing.
std::string missing_part_size(const package_image& image)
{
    const image_kind_facts& kind = kind_facts(image.kind);
    if (!kind.sizes[1].name)
        return {};
    bool missing = false;
    std::string parts;
    std::string sizes;
    for (const size_field& field : kind.sizes) {
        missing = missing || image.init.*field.value == 0;
        parts += (parts.empty() ? "its " : " or its ") + std::string(field.part);
        sizes += (sizes.empty() ? "" : ", ") + std::string(field.name) + " " + std::to_string(image.init.*field.value);
    }
    return missing ? "gives no size to " + parts + " (" + sizes + ")" : std::string();
}

void check_image(const package_image& image)
{
    const std::string has_image = "has " + image_named(image);
    const std::string init_packet = "its init packet " + quoted_name(image.dat_file);
    const std::string whose_init_packet = has_image + " whose init packet " + quoted_name(image.dat_file);
    const init_packet_fields& init = image.init;
    if (!init.has_init_command)
        throw failure(whose_init_packet + " holds no init command" + package_remedy);
    if (init.type == firmware_type::external_application && image.kind == image_kind::application)
        throw failure(whose_init_packet
                      + " is for an external application (type EXTERNAL_APPLICATION), which the dongle does not "
                        "take; make the package again with nrfutil pkg generate without --external-app");
    if (init.type != kind_facts(image.kind).type)
        throw failure(whose_init_packet + " is for another kind of image (type " + firmware_type_name(init.type) + ")"
                      + package_remedy);
    if (image.firmware.empty())
        throw failure(has_image + " that is empty" + package_remedy);
    if (image.firmware.size() > nrf52840_flash_size)
        throw failure(has_image + " of " + std::to_string(image.firmware.size())
                      + " bytes, more than the flash of an nRF52840 (" + std::to_string(nrf52840_flash_size)
                      + " bytes)");
    if (const std::string missing = missing_part_size(image); !missing.empty())
        throw failure(whose_init_packet + " " + missing + package_remedy);
    const auto [size, how] = declared_size(image);
    if (size != image.firmware.size())
        throw failure(has_image + " of " + std::to_string(image.firmware.size()) + " bytes, but " + init_packet
                      + " says " + std::to_string(size) + " bytes (" + how + ")" + package_remedy);
    if (init.hash_type != hash_algorithm::sha256)
        throw failure(whose_init_packet + " gives no SHA-256 of it (hash type " + hash_type_name(init.hash_type) + ")"
                      + package_remedy);
    const auto digest = sha256_digest(image.firmware);
    if (!std::equal(digest.rbegin(), digest.rend(), init.hash.begin(), init.hash.end(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
        throw failure(has_image + " whose SHA-256 is not the one " + init_packet + " gives" + package_remedy);
}

// Whether `image` brings a SoftDevice: the part its sd_size measures, first in it.
bool brings_softdevice(const package_image& image)
{
    return kind_facts(image.kind).sizes[0].value == &init_packet_fields::sd_size;
}

// The FWID of the SoftDevice that `image` brings, from its information structure,
// or nothing where it holds none.
std::optional<std::uint32_t> softdevice_fwid(const package_image& image)
{
    const std::string_view softdevice = std::string_view(image.firmware).substr(0, image.init.sd_size);
    if (softdevice.size() < softdevice_info_offset + softdevice_fwid_offset + 2)
        return std::nullopt;
    const std::string_view info = softdevice.substr(softdevice_info_offset);
    if (read_little_endian(info.substr(softdevice_magic_offset, 4)) != softdevice_info_magic)
        return std::nullopt;
    return read_little_endian(info.substr(softdevice_fwid_offset, 2));
}

// Whether the bootloader, holding the SoftDevice `fwid`, takes an image whose init
// packet asks for `sd_req`: a list that starts with 0 needs no SoftDevice; any other
// must name the one there.
bool runs_on_softdevice(const std::vector<std::uint32_t>& sd_req, std::uint32_t fwid)
{
    return !sd_req.empty()
           && (sd_req.front() == no_softdevice_needed || std::find(sd_req.begin(), sd_req.end(), fwid) != sd_req.end());
}

// A FWID as Nordic writes them: "0xCA", "0x0100".
std::string hex_id(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*" PRIX32, value > 0xFF ? 4 : 2, value);
    return text;
}

// "sd_req 0xCA, 0xB6", or "no sd_req".
std::string sd_req_named(const std::vector<std::uint32_t>& sd_req)
{
    std::string list;
    for (const std::uint32_t value : sd_req)
        list += (list.empty() ? "sd_req " : ", ") + hex_id(value);
    return list.empty() ? "no sd_req" : list;
}

// The dongle takes the package's SoftDevice before its application, and may lose
// its old application doing so (a new major version invalidates it); an
// application whose init packet then does not accept that SoftDevice is refused,
// and the dongle is left without one. The SoftDevice the application meets is the
// last one sent before it; one without an information structure gives no FWID to
// judge by.
void check_softdevice_requirement(const dfu_package& package)
{
    const package_image* softdevice = nullptr;
    std::optional<std::uint32_t> fwid;
    for (const package_image& image : package.images) {
        if (brings_softdevice(image)) {
            softdevice = &image;
            fwid = softdevice_fwid(image);
        }
        if (image.kind == image_kind::application && fwid && !runs_on_softdevice(image.init.sd_req, *fwid))
            throw failure("has " + image_named(image) + " whose init packet " + quoted_name(image.dat_file)
                          + " does not accept the SoftDevice that the package brings in " + image_named(*softdevice)
                          + " (" + sd_req_named(image.init.sd_req) + "; the SoftDevice's FWID is " + hex_id(*fwid)
                          + "): the dongle would take that SoftDevice, then refuse the application and be left "
                            "without one; make the package again with nrfutil pkg generate --sd-id "
                          + hex_id(*fwid));
    }
}

} // namespace

void check_dfu_package(const dfu_package& package)
{
    if (package.images.empty())
        throw failure("holds no image");
    for (const package_image& image : package.images)
        check_image(image);
    check_softdevice_requirement(package);
}
