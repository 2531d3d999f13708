#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// SHA-256 of `bytes`, most significant byte first.
std::array<std::uint8_t, 32> sha256_of(std::string_view bytes);

// Whether `signature` (r then s, 32 bytes each, most significant byte first) is
// the ECDSA P-256 signature of SHA-256(`message`) by the public key in PEM
// `public_key_pem`, as libcrypto checks it. False for a key it cannot read.
bool ecdsa_p256_signature_verifies(std::string_view public_key_pem, std::string_view message,
                                   std::string_view signature);
