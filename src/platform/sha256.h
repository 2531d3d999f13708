#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The SHA-256 digest of `bytes`, most significant byte first: from the system on
// Windows (BCrypt), from libmd on Linux.
std::array<std::uint8_t, 32> sha256_digest(std::string_view bytes);
