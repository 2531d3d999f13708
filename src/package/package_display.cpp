/*
 * Builds the text that nrfutil's pkg display shows for a decoded package. describe_dfu_package
 * writes the heading and the image count, then calls describe_image for each image, which lays out
 * that image's init packet fields as a fixed tree. The helpers turn enumerations into nrfutil's
 * names and bytes into Python's printed forms. A value outside the known enumerators falls back to
 * its number, so an unusual packet still displays.
 */
#include "package/package_display.h"

#include "package/package_texts.h"
#include "shared/text.h"

#include <cinttypes>
#include <cstdio>

namespace {

// The names nrfutil shows (its own enumerations, not always the .proto's), or the
// number where there is none.
std::string signature_type_shown(const init_packet_fields& init)
{
    // An unsigned packet shows UNSIGNED whatever its signature_type field holds.
    if (!init.is_signed)
        return "UNSIGNED";
    switch (init.signature_type) {
    case signature_algorithm::ecdsa_p256_sha256: return "ECDSA_P256_SHA256";
    case signature_algorithm::ed25519: return "ED25519";
    }
    // Reached only for a value that no case names, which is then shown as its decimal number.
    return std::to_string(static_cast<std::uint32_t>(init.signature_type));
}

// nrfutil names a packet without a hash so; the other names are the .proto's.
std::string hash_type_shown(hash_algorithm type)
{
    // Only none differs from hash_type_name: it shows NONE here, where hash_type_name gives
    // NO_HASH.
    return type == hash_algorithm::none ? "NONE" : hash_type_name(type);
}

std::string validation_type_shown(boot_validation_type type)
{
    switch (type) {
    case boot_validation_type::none: return "NO_VALIDATION";
    case boot_validation_type::generated_crc: return "VALIDATE_GENERATED_CRC";
    case boot_validation_type::sha256: return "VALIDATE_GENERATED_SHA256";
    case boot_validation_type::ecdsa_p256_sha256: return "VALIDATE_ECDSA_P256_SHA256";
    }
    // Same fallback to the number for a validation type that no case names.
    return std::to_string(static_cast<std::uint32_t>(type));
}

// Bytes as Python prints binascii.hexlify's result: b'0a1b...'.
std::string python_hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text = "b'";
    for (const char byte : bytes) {
        // The high nibble comes first, so the byte 0x0A gives "0a"; an empty input gives b''.
        text += digits[static_cast<unsigned char>(byte) >> 4];
        text += digits[static_cast<unsigned char>(byte) & 0xF];
    }
    return text + "'";
}

// "0x00000034 (52)"
std::string hex_and_decimal(std::uint32_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08" PRIX32 " (%" PRIu32 ")", value, value);
    return text;
}

std::string sd_req_shown(const std::vector<std::uint32_t>& sd_req)
{
    std::string text;
    for (const std::uint32_t value : sd_req) {
        char item[16];
        // The format asks for at least two uppercase digits, so 202 gives 0xCA and 256 gives
        // 0x100. An empty list leaves the field blank.
        std::snprintf(item, sizeof item, "0x%02" PRIX32, value);
        text += (text.empty() ? "" : ", ") + std::string(item);
    }
    return text;
}

// A Python list's repr of the boot validations' types ('NAME') or bytes (b'hex').
template <typename Shown>
std::string python_list(const std::vector<boot_validation>& entries, Shown shown)
{
    std::string text = "[";
    for (const boot_validation& entry : entries)
        text += (text.size() > 1 ? ", " : "") + shown(entry);
    return text + "]";
}

std::string describe_image(std::size_t index, const package_image& image)
{
    const init_packet_fields& init = image.init;
    // Unsigned packets show N/A; signed ones show the signature bytes in the order they are
    // stored, not reversed back.
    const std::string signature = init.is_signed ? python_hex(init.signature) : "N/A";
    // Images are numbered from 0, because describe_dfu_package passes the vector index. File names
    // go through printable_text because they come from the package.
    return "|\n"
           "|- Image #" + std::to_string(index) + ":\n"
           "   |- Type: " + kind_facts(image.kind).shown_type + "\n"
           "   |- Image file: " + printable_text(image.bin_file) + "\n"
           "   |- Init packet file: " + printable_text(image.dat_file) + "\n"
           "      |\n"
           // Only an init command passes the package's checks.
           "      |- op_code: INIT\n"
           "      |- signature_type: " + signature_type_shown(init) + "\n"
           "      |- signature (little-endian): " + signature + "\n"
           "      |\n"
           "      |- fw_version: " + hex_and_decimal(init.fw_version) + "\n"
           "      |- hw_version " + hex_and_decimal(init.hw_version) + "\n"
           "      |- sd_req: " + sd_req_shown(init.sd_req) + "\n"
           "      |- type: " + firmware_type_name(init.type) + "\n"
           "      |- sd_size: " + std::to_string(init.sd_size) + "\n"
           "      |- bl_size: " + std::to_string(init.bl_size) + "\n"
           "      |- app_size: " + std::to_string(init.app_size) + "\n"
           "      |\n"
           "      |- hash_type: " + hash_type_shown(init.hash_type) + "\n"
           "      |- hash (little-endian): " + python_hex(init.hash) + "\n"
           "      |\n"
           "      |- boot_validation_type: "
           + python_list(init.boot_validations,
                         [](const boot_validation& entry) { return "'" + validation_type_shown(entry.type) + "'"; })
           + "\n"
           "      |- boot_validation_signature (little-endian): "
           + python_list(init.boot_validations, [](const boot_validation& entry) { return python_hex(entry.bytes); })
           + "\n"
           "      |\n"
           "      |- is_debug: " + (init.is_debug ? "True" : "False") + "\n"
           "\n";
}

} // namespace

std::string describe_dfu_package(const dfu_package& package, std::string_view shown_path)
{
    // The text starts with a blank line and names the path as the user gave it.
    std::string text = "\n"
                       "DFU Package: <" + printable_text(shown_path) + ">:\n"
                       "|\n"
                       "|- Image count: " + std::to_string(package.images.size()) + "\n";
    for (std::size_t index = 0; index < package.images.size(); ++index)
        text += describe_image(index, package.images[index]);
    // click.echo ends nrfutil's text with a line break of its own.
    return text + "\n";
}
