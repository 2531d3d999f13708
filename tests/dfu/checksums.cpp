#include "dfu/checksums.h"

#include <openssl/sha.h>

std::array<std::uint8_t, 32> sha256_of(std::string_view bytes)
{
    std::array<std::uint8_t, 32> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}
