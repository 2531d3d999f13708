#pragma once

#include <string>
#include <string_view>
#include <vector>

// ECDSA on NIST P-256 with SHA-256, the signatures of signed DFU packages, on the
// part of Mbed TLS in third_party/mbedtls. Keys and signatures are bytes, most
// significant first, as SEC1 and the DER of keys have them; the init packet's
// little-endian halves are the package's business, not this file's.

// A private key with its public key: the secret scalar (32 bytes) and the public
// point as x then y (64 bytes).
struct signing_key {
    std::string secret;
    std::string public_point;
};

// A new private key from the system's random source.
signing_key generate_signing_key();

// The private key in `text`: PEM ("EC PRIVATE KEY", as nrfutil and OpenSSL write
// it, or PKCS#8 "PRIVATE KEY") or the same in DER. Throws a failure that says why
// when it holds none, or a key on another curve.
signing_key read_signing_key(std::string_view text);

// The public point in `text`: a PEM or DER public key ("PUBLIC KEY"), or the public
// half of a private key that read_signing_key reads. Throws a failure as it does.
std::string read_public_point(std::string_view text);

// The key as nrfutil (python-ecdsa) writes it: SEC1 with the curve named, in PEM
// ("-----BEGIN EC PRIVATE KEY-----", lines of 76 characters).
std::string private_key_pem(const signing_key& key);

// The public key as nrfutil writes it: SubjectPublicKeyInfo in PEM
// ("-----BEGIN PUBLIC KEY-----").
std::string public_key_pem(std::string_view public_point);

// The signature of SHA-256(`message`) as r then s (64 bytes), with the nonce
// derived from the key and the message (RFC 6979): the same message and key give
// the same signature every time.
std::string sign_message(const signing_key& key, std::string_view message);

// Whether `signature` (r then s, 64 bytes) is `public_point`'s over SHA-256(`message`).
bool signature_verifies(std::string_view public_point, std::string_view message, std::string_view signature);

// The public points whose signature of SHA-256(`message`) `signature` (r then s)
// is: the one or two keys that can have made it (ECDSA's public key recovery).
// Empty when it is no signature of any key.
std::vector<std::string> signing_public_points(std::string_view message, std::string_view signature);
