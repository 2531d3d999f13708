/*
 * Test helpers that compute SHA-256 and check an ECDSA P-256 signature with OpenSSL's libcrypto.
 */
#include "dfu/checksums.h"

#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

std::array<std::uint8_t, 32> sha256_of(std::string_view bytes)
{
    std::array<std::uint8_t, 32> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

bool ecdsa_p256_signature_verifies(std::string_view public_key_pem, std::string_view message,
                                   std::string_view signature)
{
    // Only the raw 64-byte form, r then s, is taken. The libcrypto verifier expects DER, so r and
    // s are turned into big numbers and encoded again with i2d_ECDSA_SIG.
    if (signature.size() != 64)
        return false;
    BIO* pem = BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size()));
    EVP_PKEY* key = pem ? PEM_read_bio_PUBKEY(pem, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(pem);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    const auto half = [&](std::size_t at) {
        return BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data() + at), 32, nullptr);
    };
    // ECDSA_SIG_set0 takes ownership of both big numbers, so ECDSA_SIG_free below releases them
    // with the signature.
    ECDSA_SIG_set0(sig, half(0), half(32));
    unsigned char* der = nullptr;
    const int der_size = i2d_ECDSA_SIG(sig, &der);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Each step short-circuits to false: an unread key (null), a failed DER encoding, or a verify
    // result other than 1. EVP_DigestVerify hashes the message with SHA-256 itself.
    const bool verified = key && der_size > 0
                          && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1
                          && EVP_DigestVerify(context, der, static_cast<std::size_t>(der_size),
                                              reinterpret_cast<const unsigned char*>(message.data()), message.size())
                                 == 1;
    // The frees run whatever the outcome. The libcrypto free functions accept null, which covers a
    // key that could not be read.
    EVP_MD_CTX_free(context);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    EVP_PKEY_free(key);
    return verified;
}
