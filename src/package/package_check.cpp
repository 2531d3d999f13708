#include "package/package_check.h"

#include "package/package_texts.h"
#include "platform/sha256.h"
#include "shared/failure.h"
#include "shared/text.h"

#include <algorithm>
#include <cstdint>

namespace {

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

} // namespace

void check_dfu_package(const dfu_package& package)
{
    if (package.images.empty())
        throw failure("holds no image");
    for (const package_image& image : package.images)
        check_image(image);
}
