#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a bootloader reads from the init packet (the .dat of a DFU package): a
// protobuf `Packet` holding a command, plain or signed.
struct init_packet {
    bool is_signed = false;
    std::optional<std::uint32_t> op_code;     // 1: INIT
    std::optional<std::uint32_t> fw_type;     // 0: APPLICATION
    std::optional<std::uint32_t> fw_version;
    std::optional<std::uint32_t> hw_version;
    std::optional<std::uint32_t> app_size;
    std::optional<std::uint32_t> hash_type;   // 3: SHA-256
    std::string hash;                         // the SHA-256 digest with its bytes reversed, as nrfutil writes it
    bool is_debug = false;
};

constexpr std::uint32_t init_op_code = 1;
constexpr std::uint32_t application_fw_type = 0;
constexpr std::uint32_t sha256_hash_type = 3;

// Decodes the packet; throws std::invalid_argument saying what is wrong with it.
init_packet parse_init_packet(std::string_view bytes);
