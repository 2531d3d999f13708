#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The fields of an init packet for packages made in tests, by default those nrfutil
// 6.1.7 writes for an application (every field present, zeros included); a test
// changes the ones it is about. Numbers are the values of dfu-cc.proto.
struct init_packet_spec {
    std::uint32_t op_code = 1;     // INIT
    std::uint32_t fw_version = 1;
    std::uint32_t hw_version = 52;
    std::vector<std::uint32_t> sd_req{0};
    std::uint32_t type = 0;        // APPLICATION
    std::uint32_t sd_size = 0;
    std::uint32_t bl_size = 0;
    std::uint32_t app_size = 0;
    std::uint32_t hash_type = 3;   // SHA256
    std::string hash;              // as stored: the digest's bytes reversed
    std::vector<std::uint32_t> boot_validation{1}; // VALIDATE_GENERATED_CRC, with no bytes
    std::string signature;         // 64 bytes make a signed command; empty, a plain one
};

// The init packet's bytes, encoded as nrfutil encodes them (field-number order,
// sd_req packed). A test's own encoder, apart from the program's decoder.
std::string make_init_packet(const init_packet_spec& spec);
