#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a bootloader reads from the init packet (the .dat of a DFU package): a
// protobuf `Packet` holding a command, plain or signed.
struct init_packet {
    bool is_signed = false;                       // a signed command, whatever its signature holds
    std::optional<std::uint32_t> signature_type;  // 0: ECDSA_P256_SHA256
    std::string signature;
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
};

constexpr std::uint32_t init_op_code = 1;
constexpr std::uint32_t application_fw_type = 0;
constexpr std::uint32_t softdevice_fw_type = 1;
constexpr std::uint32_t bootloader_fw_type = 2;
constexpr std::uint32_t softdevice_bootloader_fw_type = 3;
constexpr std::uint32_t external_application_fw_type = 4;
constexpr std::uint32_t sha256_hash_type = 3;
constexpr std::uint32_t ecdsa_p256_sha256_signature_type = 0;

// Decodes the packet; throws std::invalid_argument saying what is wrong with it.
init_packet parse_init_packet(std::string_view bytes);

// The packet as nrfutil writes it: every field it holds, in field-number order,
// sd_req packed; a signed command when `is_signed`. For tests that need init
// packets of every kind.
std::string encode_init_packet(const init_packet& packet);
