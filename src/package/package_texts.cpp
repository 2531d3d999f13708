/*
 * Provides the text pieces that the package check and display build their messages from: the
 * remedy appended to failures, an image's name, and the names of init packet enumerations, each
 * falling back to its number for a value no case names.
 */
#include "package/package_texts.h"

#include "package/dfu_package.h"
#include "shared/text.h"

// Starts with "; " so it can follow a failure's sentence directly.
const char* const package_remedy = "; make the package again with nrfutil pkg generate";

std::string image_named(const package_image& image)
{
    // The kind's noun followed by the quoted .bin file name from the package.
    return kind_facts(image.kind).noun + (" " + quoted_name(image.bin_file));
}

std::string firmware_type_name(firmware_type type)
{
    switch (type) {
    case firmware_type::application: return "APPLICATION";
    case firmware_type::softdevice: return "SOFTDEVICE";
    case firmware_type::bootloader: return "BOOTLOADER";
    case firmware_type::softdevice_bootloader: return "SOFTDEVICE_BOOTLOADER";
    case firmware_type::external_application: return "EXTERNAL_APPLICATION";
    }
    return std::to_string(static_cast<std::uint32_t>(type));
}

std::string hash_type_name(hash_algorithm type)
{
    switch (type) {
    case hash_algorithm::none: return "NO_HASH";
    case hash_algorithm::crc: return "CRC";
    case hash_algorithm::sha128: return "SHA128";
    case hash_algorithm::sha256: return "SHA256";
    case hash_algorithm::sha512: return "SHA512";
    }
    return std::to_string(static_cast<std::uint32_t>(type));
}
