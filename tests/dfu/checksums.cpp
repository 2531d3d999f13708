#include "dfu/checksums.h"

#include <openssl/sha.h>
#include <zlib.h>

std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc)
{
    return static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::array<std::uint8_t, 32> sha256_of(std::string_view bytes)
{
    std::array<std::uint8_t, 32> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}
