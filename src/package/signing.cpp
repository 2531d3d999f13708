#include "package/signing.h"

#include "platform/random_bytes.h"
#include "shared/failure.h"

#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>

#include <array>
#include <cstring>

namespace {

constexpr std::size_t scalar_size = 32;

// Mbed TLS's random source: the system's. ECDSA's nonces do not come from here
// (they are derived, RFC 6979), only a new key and the blinding of the arithmetic.
int system_random(void*, unsigned char* output, std::size_t size)
{
    const std::string bytes = random_bytes(size);
    std::memcpy(output, bytes.data(), size);
    return 0;
}

struct pk_key {
    mbedtls_pk_context context;
    pk_key() { mbedtls_pk_init(&context); }
    ~pk_key() { mbedtls_pk_free(&context); }
    pk_key(const pk_key&) = delete;
    pk_key& operator=(const pk_key&) = delete;
};

struct mpi_number {
    mbedtls_mpi value;
    mpi_number() { mbedtls_mpi_init(&value); }
    ~mpi_number() { mbedtls_mpi_free(&value); }
    mpi_number(const mpi_number&) = delete;
    mpi_number& operator=(const mpi_number&) = delete;
};

struct ecp_group {
    mbedtls_ecp_group group;
    ecp_group()
    {
        mbedtls_ecp_group_init(&group);
        if (mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1) != 0)
            throw failure("cannot load the curve P-256");
    }
    ~ecp_group() { mbedtls_ecp_group_free(&group); }
    ecp_group(const ecp_group&) = delete;
    ecp_group& operator=(const ecp_group&) = delete;
};

struct ecp_point {
    mbedtls_ecp_point point;
    ecp_point() { mbedtls_ecp_point_init(&point); }
    ~ecp_point() { mbedtls_ecp_point_free(&point); }
    ecp_point(const ecp_point&) = delete;
    ecp_point& operator=(const ecp_point&) = delete;
};

std::string mpi_bytes(const mbedtls_mpi& number)
{
    std::string bytes(scalar_size, '\0');
    if (mbedtls_mpi_write_binary(&number, reinterpret_cast<unsigned char*>(&bytes[0]), bytes.size()) != 0)
        throw failure("a number of the key does not fit in 32 bytes");
    return bytes;
}

void read_mpi(mbedtls_mpi& number, std::string_view bytes)
{
    if (mbedtls_mpi_read_binary(&number, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 0)
        throw failure("out of memory");
}

// The point as x then y, without SEC1's leading 0x04.
std::string point_bytes(const mbedtls_ecp_group& group, const mbedtls_ecp_point& point)
{
    std::array<unsigned char, 1 + 2 * scalar_size> encoded{};
    std::size_t size = 0;
    if (mbedtls_ecp_point_write_binary(&group, &point, MBEDTLS_ECP_PF_UNCOMPRESSED, &size, encoded.data(),
                                       encoded.size())
            != 0
        || size != encoded.size())
        throw failure("the public key is not a point of P-256");
    return std::string(reinterpret_cast<const char*>(encoded.data()) + 1, 2 * scalar_size);
}

// The public point, checked to lie on the curve.
void read_point(const mbedtls_ecp_group& group, mbedtls_ecp_point& point, std::string_view public_point)
{
    const std::string encoded = "\x04" + std::string(public_point);
    if (public_point.size() != 2 * scalar_size
        || mbedtls_ecp_point_read_binary(&group, &point, reinterpret_cast<const unsigned char*>(encoded.data()),
                                         encoded.size())
               != 0
        || mbedtls_ecp_check_pubkey(&group, &point) != 0)
        throw failure("the public key is not a point of P-256");
}

// The P-256 key pair a parsed key holds; a failure for another kind of key.
const mbedtls_ecp_keypair& p256_key_pair(const mbedtls_pk_context& context)
{
    if (mbedtls_pk_get_type(&context) != MBEDTLS_PK_ECKEY)
        throw failure("the key is not an elliptic-curve key (ECDSA P-256)");
    const mbedtls_ecp_keypair& pair = *mbedtls_pk_ec(context);
    if (pair.grp.id != MBEDTLS_ECP_DP_SECP256R1)
        throw failure("the key is on another curve than P-256 (prime256v1, secp256r1)");
    return pair;
}

// Mbed TLS reads PEM from text that ends in a NUL, DER from the bytes alone.
std::string as_key_buffer(std::string_view text)
{
    std::string buffer(text);
    if (buffer.find("-----BEGIN") != std::string::npos)
        buffer.push_back('\0');
    return buffer;
}

// Fills `key` from a private key and returns whether `text` held one.
bool parse_private_key(pk_key& key, std::string_view text)
{
    const std::string buffer = as_key_buffer(text);
    return mbedtls_pk_parse_key(&key.context, reinterpret_cast<const unsigned char*>(buffer.data()), buffer.size(),
                                nullptr, 0)
           == 0;
}

std::array<unsigned char, 32> sha256_of(std::string_view message)
{
    std::array<unsigned char, 32> digest{};
    mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(), 0);
    return digest;
}

// PEM as python-ecdsa writes it: the Base64 in lines of 76 characters, where
// Mbed TLS and OpenSSL write 64.
std::string nrfutil_pem(const char* pem)
{
    const std::string text = pem;
    const std::size_t body = text.find('\n') + 1;
    const std::size_t end = text.find("-----END");
    std::string base64;
    for (std::size_t i = body; i < end; ++i) {
        if (text[i] != '\n')
            base64 += text[i];
    }
    std::string wrapped = text.substr(0, body);
    for (std::size_t line = 0; line < base64.size(); line += 76)
        wrapped += base64.substr(line, 76) + "\n";
    return wrapped + text.substr(end);
}

// A key as Mbed TLS writes it.
pk_key& load_key(pk_key& key, const signing_key* secret, std::string_view public_point)
{
    if (mbedtls_pk_setup(&key.context, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)) != 0)
        throw failure("out of memory");
    mbedtls_ecp_keypair& pair = *mbedtls_pk_ec(key.context);
    if (mbedtls_ecp_group_load(&pair.grp, MBEDTLS_ECP_DP_SECP256R1) != 0)
        throw failure("cannot load the curve P-256");
    read_point(pair.grp, pair.Q, public_point);
    if (secret)
        read_mpi(pair.d, secret->secret);
    return key;
}

} // namespace

signing_key generate_signing_key()
{
    mbedtls_ecp_keypair pair;
    mbedtls_ecp_keypair_init(&pair);
    const int result = mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, &pair, system_random, nullptr);
    signing_key key;
    if (result == 0) {
        key.secret = mpi_bytes(pair.d);
        key.public_point = point_bytes(pair.grp, pair.Q);
    }
    mbedtls_ecp_keypair_free(&pair);
    if (result != 0)
        throw failure("cannot make a new key");
    return key;
}

signing_key read_signing_key(std::string_view text)
{
    pk_key key;
    if (!parse_private_key(key, text))
        throw failure("it holds no private key (PEM or DER, \"EC PRIVATE KEY\" or \"PRIVATE KEY\")");
    const mbedtls_ecp_keypair& pair = p256_key_pair(key.context);
    if (mbedtls_ecp_check_privkey(&pair.grp, &pair.d) != 0)
        throw failure("its private key is not one of P-256");
    // Mbed TLS takes the public key a file gives without checking it against the
    // private key: a file whose halves do not belong together is refused.
    ecp_group group;
    ecp_point derived;
    if (mbedtls_ecp_mul(&group.group, &derived.point, &pair.d, &group.group.G, system_random, nullptr) != 0)
        throw failure("cannot derive the public key");
    signing_key result{mpi_bytes(pair.d), point_bytes(group.group, derived.point)};
    if (point_bytes(pair.grp, pair.Q) != result.public_point)
        throw failure("its public key is not the private key's");
    return result;
}

std::string read_public_point(std::string_view text)
{
    pk_key key;
    const std::string buffer = as_key_buffer(text);
    if (mbedtls_pk_parse_public_key(&key.context, reinterpret_cast<const unsigned char*>(buffer.data()),
                                    buffer.size())
        == 0) {
        const mbedtls_ecp_keypair& pair = p256_key_pair(key.context);
        if (mbedtls_ecp_check_pubkey(&pair.grp, &pair.Q) != 0)
            throw failure("its public key is not a point of P-256");
        return point_bytes(pair.grp, pair.Q);
    }
    pk_key private_key;
    if (!parse_private_key(private_key, text))
        throw failure("it holds no key (PEM or DER: \"PUBLIC KEY\", \"EC PRIVATE KEY\" or \"PRIVATE KEY\")");
    return read_signing_key(text).public_point;
}

std::string private_key_pem(const signing_key& key)
{
    pk_key pk;
    std::array<unsigned char, 512> pem{};
    if (mbedtls_pk_write_key_pem(&load_key(pk, &key, key.public_point).context, pem.data(), pem.size()) != 0)
        throw failure("cannot write the private key");
    return nrfutil_pem(reinterpret_cast<const char*>(pem.data()));
}

std::string public_key_pem(std::string_view public_point)
{
    pk_key pk;
    std::array<unsigned char, 512> pem{};
    if (mbedtls_pk_write_pubkey_pem(&load_key(pk, nullptr, public_point).context, pem.data(), pem.size()) != 0)
        throw failure("cannot write the public key");
    return nrfutil_pem(reinterpret_cast<const char*>(pem.data()));
}

std::string sign_message(const signing_key& key, std::string_view message)
{
    ecp_group group;
    mpi_number secret, r, s;
    read_mpi(secret.value, key.secret);
    const auto digest = sha256_of(message);
    if (mbedtls_ecdsa_sign_det_ext(&group.group, &r.value, &s.value, &secret.value, digest.data(), digest.size(),
                                   MBEDTLS_MD_SHA256, system_random, nullptr)
        != 0)
        throw failure("cannot sign with the key");
    return mpi_bytes(r.value) + mpi_bytes(s.value);
}

bool signature_verifies(std::string_view public_point, std::string_view message, std::string_view signature)
{
    if (signature.size() != 2 * scalar_size)
        return false;
    ecp_group group;
    ecp_point point;
    read_point(group.group, point.point, public_point);
    mpi_number r, s;
    read_mpi(r.value, signature.substr(0, scalar_size));
    read_mpi(s.value, signature.substr(scalar_size));
    const auto digest = sha256_of(message);
    return mbedtls_ecdsa_verify(&group.group, digest.data(), digest.size(), &point.point, &r.value, &s.value) == 0;
}

std::vector<std::string> signing_public_points(std::string_view message, std::string_view signature)
{
    std::vector<std::string> points;
    if (signature.size() != 2 * scalar_size)
        return points;
    ecp_group group;
    const mbedtls_ecp_group& g = group.group;
    mpi_number r, s, e, r_inverse, u1, u2, t, y_squared, y, exponent;
    read_mpi(r.value, signature.substr(0, scalar_size));
    read_mpi(s.value, signature.substr(scalar_size));
    const auto digest = sha256_of(message);
    read_mpi(e.value, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    const auto in_range = [&](const mbedtls_mpi& number) {
        return mbedtls_mpi_cmp_int(&number, 0) > 0 && mbedtls_mpi_cmp_mpi(&number, &g.N) < 0;
    };
    if (!in_range(r.value) || !in_range(s.value))
        return points;
    // Q = r^-1 (s R - e G), for each point R whose x is r: u2 = s / r, u1 = -e / r.
    bool ok = mbedtls_mpi_mod_mpi(&e.value, &e.value, &g.N) == 0
              && mbedtls_mpi_inv_mod(&r_inverse.value, &r.value, &g.N) == 0
              && mbedtls_mpi_sub_mpi(&t.value, &g.N, &e.value) == 0
              && mbedtls_mpi_mul_mpi(&u1.value, &t.value, &r_inverse.value) == 0
              && mbedtls_mpi_mod_mpi(&u1.value, &u1.value, &g.N) == 0
              && mbedtls_mpi_mul_mpi(&u2.value, &s.value, &r_inverse.value) == 0
              && mbedtls_mpi_mod_mpi(&u2.value, &u2.value, &g.N) == 0;
    // y^2 = x^3 - 3x + b (mod p); p = 3 (mod 4), so y = (y^2)^((p + 1) / 4).
    ok = ok && mbedtls_mpi_mul_mpi(&t.value, &r.value, &r.value) == 0
         && mbedtls_mpi_sub_int(&t.value, &t.value, 3) == 0
         && mbedtls_mpi_mul_mpi(&y_squared.value, &t.value, &r.value) == 0
         && mbedtls_mpi_add_mpi(&y_squared.value, &y_squared.value, &g.B) == 0
         && mbedtls_mpi_mod_mpi(&y_squared.value, &y_squared.value, &g.P) == 0
         && mbedtls_mpi_add_int(&exponent.value, &g.P, 1) == 0
         && mbedtls_mpi_shift_r(&exponent.value, 2) == 0
         && mbedtls_mpi_exp_mod(&y.value, &y_squared.value, &exponent.value, &g.P, nullptr) == 0
         && mbedtls_mpi_mul_mpi(&t.value, &y.value, &y.value) == 0
         && mbedtls_mpi_mod_mpi(&t.value, &t.value, &g.P) == 0
         && mbedtls_mpi_cmp_mpi(&t.value, &y_squared.value) == 0;
    if (!ok)
        return points;
    for (const bool negated : {false, true}) {
        ecp_point candidate, key;
        ok = mbedtls_mpi_copy(&candidate.point.X, &r.value) == 0
             && (negated ? mbedtls_mpi_sub_mpi(&candidate.point.Y, &g.P, &y.value)
                         : mbedtls_mpi_copy(&candidate.point.Y, &y.value))
                    == 0
             && mbedtls_mpi_lset(&candidate.point.Z, 1) == 0
             && mbedtls_ecp_muladd(&group.group, &key.point, &u2.value, &candidate.point, &u1.value, &g.G) == 0
             && mbedtls_ecp_is_zero(&key.point) == 0 && mbedtls_ecp_check_pubkey(&g, &key.point) == 0;
        if (ok) {
            std::string point = point_bytes(g, key.point);
            if (signature_verifies(point, message, signature))
                points.push_back(std::move(point));
        }
    }
    return points;
}
