#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// CRC-32 (zlib's), continued from `crc` so that it can run over an image that
// arrives piece by piece.
std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc = 0);

// SHA-256 of `bytes`, most significant byte first.
std::array<std::uint8_t, 32> sha256_of(std::string_view bytes);
