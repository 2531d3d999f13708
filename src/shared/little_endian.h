#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Integers as the zip format and the DFU protocol store them: least significant
// byte first.

// The integer held in `bytes`; only the first four count.
std::uint32_t read_little_endian(std::string_view bytes);

// Appends the `bytes` lowest bytes of `value` to `out`.
void append_little_endian(std::string& out, std::uint32_t value, int bytes);
