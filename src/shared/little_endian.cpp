/*
 * Reads and writes unsigned integers least significant byte first. Reading takes at most four
 * bytes; with fewer bytes, the high bytes stay zero.
 */
#include "shared/little_endian.h"

std::uint32_t read_little_endian(std::string_view bytes)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
        value |= std::uint32_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

void append_little_endian(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
