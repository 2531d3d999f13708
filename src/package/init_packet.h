#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The init packet of an image (the .dat of a DFU package): a protobuf `Packet`
// (src/package/dfu_cc/dfu-cc.proto) holding a command, signed or plain, that
// describes the image to the dongle's bootloader. The enumerations keep the values
// of the .proto; a packet may hold values outside them, which stay as they are.

enum class command_op_code : std::uint32_t { reset = 0, init = 1 };
enum class firmware_type : std::uint32_t {
    application = 0,
    softdevice = 1,
    bootloader = 2,
    softdevice_bootloader = 3,
    external_application = 4,
};
enum class hash_algorithm : std::uint32_t { none = 0, crc = 1, sha128 = 2, sha256 = 3, sha512 = 4 };
enum class boot_validation_type : std::uint32_t {
    none = 0,
    generated_crc = 1,
    sha256 = 2,
    ecdsa_p256_sha256 = 3,
};
enum class signature_algorithm : std::uint32_t { ecdsa_p256_sha256 = 0, ed25519 = 1 };

struct boot_validation {
    boot_validation_type type = boot_validation_type::none;
    std::string bytes;
};

// What the init packet says, as stored. A field the packet leaves out holds its
// default (0, false, empty), as the bootloader reads it.
struct init_packet_fields {
    bool is_signed = false;
    signature_algorithm signature_type = signature_algorithm::ecdsa_p256_sha256;
    std::string signature;            // as stored: each half of r || s byte-reversed
    bool has_init_command = false;    // op code INIT with an InitCommand, whose fields follow
    std::uint32_t fw_version = 0;
    std::uint32_t hw_version = 0;
    std::vector<std::uint32_t> sd_req;
    firmware_type type = firmware_type::application;
    std::uint32_t sd_size = 0;
    std::uint32_t bl_size = 0;
    std::uint32_t app_size = 0;
    hash_algorithm hash_type = hash_algorithm::none;
    std::string hash;                 // as stored: the SHA-256 digest with its bytes reversed
    std::vector<boot_validation> boot_validations;
    bool is_debug = false;
};

// Decodes `bytes` with nanopb, within the bounds of the nRF5 SDK's bootloader (a
// hash of 32 bytes, a signature of 64, 16 sd_req values, 3 boot validations).
// When the packet holds both a signed and a plain command, the signed one counts,
// as for the bootloader. Throws a failure that says in a few words what is wrong
// ("missing required field") when the packet cannot be decoded.
init_packet_fields decode_init_packet(std::string_view bytes);
