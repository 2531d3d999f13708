#pragma once

#include <string>
#include <string_view>

// The texts of keys that nrfutil's `keys display` writes and the SDK bootloader
// compiles in. The bootloader holds the public key's x and y, and a signature's r
// and s, least significant byte first: each 32-byte half reversed.

// The 64 bytes `bytes` (a public point, a signature) with each 32-byte half
// reversed: from big-endian to the bootloader's order, and back.
std::string reversed_halves(std::string_view bytes);

// "Public (verification) key pk:" and the key as hex, each half reversed.
std::string public_key_hex_text(std::string_view public_point);

// "Private (signing) key sk:" and the secret as hex, reversed.
std::string private_key_hex_text(std::string_view secret);

// The SDK bootloader's dfu_public_key.c for `public_point`, made at `made_at`
// ("2026-12-18 (YY-MM-DD) at 10:11:12"); `debug` adds the warning of a key made for
// a debug bootloader alone (nrfutil's dbgcode).
std::string public_key_code(std::string_view public_point, bool debug, std::string_view made_at);

// Whether `text` is C code with the array pk[64] that public_key_code writes.
bool is_public_key_code(std::string_view text);

// The public point in the dfu_public_key.c `text`. Throws a failure that says what
// is wrong when its array pk is not 64 bytes written as 0xNN.
std::string read_public_key_code(std::string_view text);

// Whether `public_point` is the key that nrfutil 6 carries as its example, whose
// private half everyone has: packages signed with it are signed by anyone.
bool is_well_known_key(std::string_view public_point);
