#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The init packet (the .dat of a DFU package): a protobuf `Packet` holding a
// command, plain or signed, as a bootloader reads it. The tests' own encoder and
// decoder, written apart from the program's nanopb decoder, which they check.
struct init_packet {
    // A check the bootloader makes of the image at every boot.
    struct boot_validation {
        std::uint32_t type = 0;                   // 1: VALIDATE_GENERATED_CRC
        std::string bytes;                        // a signature of the image, for VALIDATE_ECDSA_P256_SHA256
    };

    bool is_signed = false;                       // a signed command, whatever its signature holds
    std::optional<std::uint32_t> signature_type;  // 0: ECDSA_P256_SHA256
    std::string signature;
    std::string init_command;                     // the encoded InitCommand as it lies in the packet: what is signed
    std::optional<std::uint32_t> op_code;         // 1: INIT
    std::optional<std::uint32_t> fw_type;         // one of the *_fw_type below
    std::optional<std::uint32_t> fw_version;
    std::optional<std::uint32_t> hw_version;
    std::vector<std::uint32_t> sd_req;            // the FWIDs of the SoftDevices it runs on, 0 first for none
    std::optional<std::uint32_t> sd_size;
    std::optional<std::uint32_t> bl_size;
    std::optional<std::uint32_t> app_size;
    std::optional<std::uint32_t> hash_type;       // 3: SHA-256
    std::string hash;                             // the SHA-256 digest with its bytes reversed, as nrfutil writes it
    bool is_debug = false;
    std::vector<boot_validation> boot_validations;
};

constexpr std::uint32_t init_op_code = 1;
constexpr std::uint32_t application_fw_type = 0;
constexpr std::uint32_t softdevice_fw_type = 1;
constexpr std::uint32_t bootloader_fw_type = 2;
constexpr std::uint32_t softdevice_bootloader_fw_type = 3;
constexpr std::uint32_t external_application_fw_type = 4;
constexpr std::uint32_t sha256_hash_type = 3;
constexpr std::uint32_t ecdsa_p256_sha256_signature_type = 0;
constexpr std::uint32_t generated_crc_validation = 1;

// Decodes the packet; throws std::invalid_argument saying what is wrong with it.
init_packet parse_init_packet(std::string_view bytes);

// The packet as nrfutil writes it: every field it holds, zeros included, in
// field-number order, sd_req packed; a signed command when `is_signed`.
std::string encode_init_packet(const init_packet& packet);

// What nrfutil 6.1.7 writes for an image of `fw_type`, `size` bytes long with the
// SHA-256 `digest`, given --hw-version 52, --sd-req 0x00, version 1 (a SoftDevice
// gets none: 0xFFFFFFFF) and no key: every field, zeros included, and a CRC
// check at boot for each part of the image. A SoftDevice+bootloader's first `softdevice_size` bytes are its
// SoftDevice. Tests change from there what they are about.
init_packet nrfutil_init_packet(std::uint32_t fw_type, std::size_t size, const std::array<std::uint8_t, 32>& digest,
                                std::uint32_t softdevice_size = 0);
