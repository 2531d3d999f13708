// BCrypt, part of Windows since Vista: nothing to ship beside the executable.
#include "platform/sha256.h"

#include "shared/failure.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>

namespace {

// Throws a failure naming the BCrypt call and its status in hex, so each step below is checked in
// one line.
void check(NTSTATUS status, const char* call)
{
    if (!BCRYPT_SUCCESS(status)) {
        char text[96];
        std::snprintf(text, sizeof text, "cannot compute a SHA-256 digest (%s: status 0x%08lX)", call,
                      static_cast<unsigned long>(status));
        throw failure(text);
    }
}

struct algorithm_handle {
    BCRYPT_ALG_HANDLE handle = nullptr;
    ~algorithm_handle()
    {
        if (handle)
            BCryptCloseAlgorithmProvider(handle, 0);
    }
};

// Destroyed before algorithm_handle because it is declared after it in sha256_digest, so the hash
// goes before the provider it was made from, also when a check throws.
struct hash_handle {
    BCRYPT_HASH_HANDLE handle = nullptr;
    ~hash_handle()
    {
        if (handle)
            BCryptDestroyHash(handle);
    }
};

} // namespace

std::array<std::uint8_t, 32> sha256_digest(std::string_view bytes)
{
    algorithm_handle algorithm;
    check(BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
          "BCryptOpenAlgorithmProvider");
    hash_handle hash;
    // No buffer of our own for the hash object: BCrypt allocates it (Windows 7 and later).
    check(BCryptCreateHash(algorithm.handle, &hash.handle, nullptr, 0, nullptr, 0, 0), "BCryptCreateHash");
    // BCryptHashData takes a ULONG length, so the input goes in parts of at most 0x40000000 bytes:
    // 3 GiB is three parts, and empty input skips the loop.
    while (!bytes.empty()) {
        const std::size_t part = std::min<std::size_t>(bytes.size(), 0x40000000);
        check(BCryptHashData(hash.handle, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                             static_cast<ULONG>(part), 0),
              "BCryptHashData");
        bytes.remove_prefix(part);
    }
    std::array<std::uint8_t, 32> digest{};
    // BCryptFinishHash writes all 32 digest bytes into the array, most significant first.
    check(BCryptFinishHash(hash.handle, digest.data(), static_cast<ULONG>(digest.size()), 0), "BCryptFinishHash");
    return digest;
}
