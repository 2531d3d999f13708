/*
 * Computes the SHA-256 digest in one pass through libmd's context: init, a single update over all
 * bytes, then final.
 */
#include "platform/sha256.h"

#include <sha2.h>

std::array<std::uint8_t, 32> sha256_digest(std::string_view bytes)
{
    SHA2_CTX context;
    SHA256Init(&context);
    SHA256Update(&context, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::array<std::uint8_t, 32> digest{};
    SHA256Final(digest.data(), &context);
    return digest;
}
