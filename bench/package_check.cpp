/*
 * Times a full read of an in-memory one-image package against the floor of unpacking and hashing
 * that image, once with the image stored and once deflated. A 1 MiB pseudo-random image is built
 * once, with its CRC-32 and SHA-256 computed up front, and each variant is wrapped into a package
 * whose init packet carries that digest. time_calls_in_turn alternates the two pieces of work, and
 * the row says whether the check's median stays within 1.3 times the floor's.
 */
#include "package_check.h"

#include "figures.h"

#include "package/dfu_package.h"
#include "platform/sha256.h"
#include "support/init_packet.h"
#include "support/zip_writer.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

constexpr std::size_t image_size = 1024 * 1024;

// Bytes that deflate about as firmware does, to a little over half.
std::string firmware_like_image()
{
    std::string image(image_size, '\0');
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < image.size(); ++i) {
        state = state * 1103515245 + 12345;
        // Each byte takes only 6 bits of the state, giving values 0 to 63, and every fourth byte
        // is zero, which limits what the compressor faces.
        image[i] = static_cast<char>(i % 4 == 3 ? 0 : (state >> 16) & 0x3F);
    }
    return image;
}

std::string package_of(const std::string& image, const std::array<std::uint8_t, 32>& digest, bool deflated)
{
    const init_packet packet = nrfutil_init_packet(application_fw_type, image.size(), digest);
    return one_image_package("application", "app", image, encode_init_packet(packet), deflated);
}

// What any reader of the package must do with its image: unpack it (a copy when it
// is stored), check its CRC-32 and its SHA-256 against those it should have.
void unpack_and_hash(const std::string& data, bool deflated, uLong expected_crc,
                     const std::array<std::uint8_t, 32>& expected_digest)
{
    std::string image;
    if (deflated) {
        image.resize(image_size);
        z_stream stream{};
        // A negative window size makes zlib read raw deflate data with no zlib header or trailer.
        inflateInit2(&stream, -MAX_WBITS);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        stream.avail_in = static_cast<uInt>(data.size());
        stream.next_out = reinterpret_cast<Bytef*>(image.data());
        stream.avail_out = static_cast<uInt>(image.size());
        // The output buffer is sized to the known image, so one Z_FINISH call must reach
        // Z_STREAM_END; any other status means the data did not inflate to the whole image.
        const int status = inflate(&stream, Z_FINISH);
        inflateEnd(&stream);
        if (status != Z_STREAM_END)
            throw std::runtime_error("the benchmark's image does not inflate");
    } else {
        image = data;
    }
    if (crc32(0, reinterpret_cast<const Bytef*>(image.data()), static_cast<uInt>(image.size())) != expected_crc
        || sha256_digest(image) != expected_digest)
        throw std::runtime_error("the benchmark's image does not hash as it should");
}

} // namespace

void report_package_check()
{
    constexpr int repetitions = 30;
    constexpr double target = 1.3;
    const std::string image = firmware_like_image();
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(image.data()), static_cast<uInt>(image.size()));
    const auto digest = sha256_digest(image);
    for (const bool deflated : {false, true}) {
        const std::string package = package_of(image, digest, deflated);
        // The floor gets the image bytes as the package holds them: the raw deflated stream, or
        // the image itself when stored.
        const std::string data = deflated ? deflate_raw(image) : image;
        const auto [check, floor] = time_calls_in_turn(
            repetitions, [&] { read_dfu_package_bytes(package, "bench_app_1.zip"); },
            [&] { unpack_and_hash(data, deflated, crc, digest); });
        char target_text[48];
        std::snprintf(target_text, sizeof target_text, " us; at most %.2fx: ", target);
        print_row(std::string("package check, 1 MiB image ") + (deflated ? "deflated" : "stored"),
                  figure(check, "us", 0), figure(floor, "us", 0),
                  ratio_text(check.median, floor.median, 0) + target_text + met(check.median <= target * floor.median));
    }
    std::printf("\n");
}
