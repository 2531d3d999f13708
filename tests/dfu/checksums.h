#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// SHA-256 of `bytes`, most significant byte first.
std::array<std::uint8_t, 32> sha256_of(std::string_view bytes);
