#include "package/signing.h"

#include "shared/failure.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

std::string from_hex(std::string_view hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

// RFC 6979's example key for P-256 (appendix A.2.5), published with its signatures.
signing_key rfc6979_key()
{
    return {from_hex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721"),
            from_hex("60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
                     "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299")};
}

TEST(Signing, SignsAsRfc6979PublishesForP256AndSha256)
{
    struct vector_case {
        const char* message;
        const char* r;
        const char* s;
    };
    for (const vector_case& c : {
             vector_case{"sample", "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
                         "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
             vector_case{"test", "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
                         "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
         }) {
        SCOPED_TRACE(c.message);
        const std::string signature = sign_message(rfc6979_key(), c.message);
        EXPECT_EQ(signature, from_hex(c.r) + from_hex(c.s));
        EXPECT_TRUE(signature_verifies(rfc6979_key().public_point, c.message, signature));
    }
}

TEST(Signing, VerifiesOnlyTheKeysSignatureOfTheMessage)
{
    const signing_key key = generate_signing_key();
    const std::string message = "an init command";
    const std::string signature = sign_message(key, message);
    std::string flipped = signature;
    flipped[40] ^= 0x01;
    struct verify_case {
        const char* name;
        std::string public_point;
        std::string message;
        std::string signature;
        bool verifies;
    };
    for (const verify_case& c : {
             verify_case{"the signature", key.public_point, message, signature, true},
             verify_case{"another message", key.public_point, "an init commanD", signature, false},
             verify_case{"a bit of s flipped", key.public_point, message, flipped, false},
             verify_case{"another key", generate_signing_key().public_point, message, signature, false},
             verify_case{"r alone", key.public_point, message, signature.substr(0, 32), false},
             verify_case{"r and s swapped", key.public_point, message, signature.substr(32) + signature.substr(0, 32),
                         false},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(signature_verifies(c.public_point, c.message, c.signature), c.verifies);
    }
}

TEST(Signing, FindsTheKeysThatCanHaveMadeASignature)
{
    for (int i = 0; i < 8; ++i) {
        const signing_key key = generate_signing_key();
        const std::string message = "message " + std::to_string(i);
        const std::vector<std::string> keys = signing_public_points(message, sign_message(key, message));
        EXPECT_GE(keys.size(), 1u);
        EXPECT_LE(keys.size(), 2u);
        EXPECT_NE(std::find(keys.begin(), keys.end(), key.public_point), keys.end());
    }
    EXPECT_TRUE(signing_public_points("m", std::string(64, '\0')).empty());
    EXPECT_TRUE(signing_public_points("m", std::string(32, '\x01')).empty());
}

TEST(Signing, KeysRoundTripThroughTheirPem)
{
    const signing_key key = generate_signing_key();
    EXPECT_NE(key.secret, generate_signing_key().secret);

    const std::string pem = private_key_pem(key);
    EXPECT_EQ(pem.rfind("-----BEGIN EC PRIVATE KEY-----\n", 0), 0u) << pem;
    const signing_key read = read_signing_key(pem);
    EXPECT_EQ(read.secret, key.secret);
    EXPECT_EQ(read.public_point, key.public_point);
    EXPECT_EQ(read_public_point(pem), key.public_point);

    const std::string public_pem = public_key_pem(key.public_point);
    EXPECT_EQ(public_pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u) << public_pem;
    EXPECT_EQ(read_public_point(public_pem), key.public_point);
    EXPECT_THROW(read_signing_key(public_pem), failure);
}

TEST(Signing, RefusesWhatHoldsNoP256Key)
{
    const std::string pem = private_key_pem(generate_signing_key());
    std::string garbled = pem;
    garbled[40] = garbled[40] == 'A' ? 'B' : 'A';
    for (const std::string& text : {std::string(), std::string("not a key\n"), pem.substr(0, pem.size() / 2),
                                    garbled}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(read_signing_key(text), failure);
        EXPECT_THROW(read_public_point(text), failure);
    }
    EXPECT_THROW(signature_verifies(std::string(64, '\x01'), "m", std::string(64, '\x01')), failure);
}

} // namespace
