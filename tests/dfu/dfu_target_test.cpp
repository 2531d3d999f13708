// The simulated dongle's parts: its SHA-256 against published vectors, the init
// packet parser against packets that nrfutil 6.1.7 made, and the target's
// answers where they are a bootloader's rules (the real tool never breaks them):
// the init packet's checks in the bootloader's order against what is on the
// dongle, and what is on it after an image of each type.

#include "dfu/checksums.h"
#include "dfu/dfu_target.h"
#include "dfu/wire_format.h"
#include "support/init_packet.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>

namespace {

// Tests a simulated DFU dongle with GoogleTest: a SHA-256 against known digests, an init packet
// reader and writer against fixed byte packets, and a `dfu_target` driven one request at a time.
// The `conversation` struct sends requests through `answer_request` as strings whose first byte is
// the op code. Each answer is compared with byte strings built by `success`, `failure` and
// `extended`, which echo the op in their second byte. The later tests use `image_of` and
// `packet_for` to build an image and init packet of each firmware type, send them with
// `send_image`, and check `firmware`, `restart_after_reply` and `completed_images` on the target.
// `bytes` turns a list of values into a string of one char per value.
std::string bytes(std::initializer_list<unsigned> values)
{
    std::string out;
    // Each value is cast to char, so only its low byte survives; callers pass values of 0 to 255,
    // as `le32` does by masking each byte.
    for (unsigned value : values)
        out += static_cast<char>(value);
    return out;
}

// Writes the high nibble before the low one in lowercase, so the 32 bytes become the 64-character
// form the digests below are written in; 0xBA becomes "ba".
std::string to_hex(const std::array<std::uint8_t, 32>& digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : digest)
        text += {digits[byte >> 4], digits[byte & 0xF]};
    return text;
}

// bytes(range(256)) four times: the application image of the packets below.
std::string test_image()
{
    // Byte i of the 1024-byte image is i modulo 256, the `app_size` of 1024 that the packets below
    // declare.
    std::string image;
    for (int round = 0; round < 4; ++round)
        for (int value = 0; value < 256; ++value)
            image += static_cast<char>(value);
    return image;
}

// Made by `nrfutil pkg generate --application app.bin --application-version 7 --hw-version 52`
// with `--sd-req 0x00,0x0100 --key-file k.pem` (signed), and with `--sd-req 0x00` (unsigned).
const std::string signed_init_packet = bytes({
    0x12, 0x8a, 0x01, 0x0a, 0x44, 0x08, 0x01, 0x12, 0x40, 0x08, 0x07, 0x10, 0x34, 0x1a, 0x03, 0x00, 0x80, 0x02,
    0x20, 0x00, 0x28, 0x00, 0x30, 0x00, 0x38, 0x80, 0x08, 0x42, 0x24, 0x08, 0x03, 0x12, 0x20, 0xc9, 0x26, 0x2c,
    0x24, 0x9c, 0xe0, 0xaf, 0x58, 0xf4, 0xcc, 0x27, 0xb3, 0x9e, 0x00, 0xe1, 0x9c, 0xef, 0x69, 0x0e, 0x80, 0x3d,
    0xce, 0xa4, 0x14, 0xdc, 0x53, 0x2c, 0xfc, 0x51, 0x07, 0x5b, 0x78, 0x48, 0x00, 0x52, 0x04, 0x08, 0x01, 0x12,
    0x00, 0x10, 0x00, 0x1a, 0x40, 0xe0, 0x5c, 0x1e, 0xe1, 0xef, 0xe0, 0xe6, 0x32, 0xdf, 0xc6, 0x1b, 0x0c, 0x31,
    0x58, 0x3d, 0x86, 0x1f, 0xf1, 0x26, 0xa6, 0x23, 0xc3, 0x04, 0xee, 0x6b, 0xd3, 0x35, 0x5f, 0x2d, 0xeb, 0x0b,
    0x9a, 0x8f, 0xd8, 0x64, 0x67, 0xc6, 0x32, 0x0d, 0x54, 0x77, 0xd1, 0x75, 0xff, 0x78, 0x96, 0x35, 0xbd, 0xf2,
    0x37, 0x39, 0xf7, 0x95, 0x1a, 0x79, 0x28, 0xaf, 0x42, 0xe2, 0x05, 0x58, 0x67, 0x81, 0x8a});
// 68 bytes long, the size the target reports with its CRC once the packet has arrived.
const std::string unsigned_init_packet = bytes({
    0x0a, 0x42, 0x08, 0x01, 0x12, 0x3e, 0x08, 0x07, 0x10, 0x34, 0x1a, 0x01, 0x00, 0x20, 0x00, 0x28, 0x00, 0x30,
    0x00, 0x38, 0x80, 0x08, 0x42, 0x24, 0x08, 0x03, 0x12, 0x20, 0xc9, 0x26, 0x2c, 0x24, 0x9c, 0xe0, 0xaf, 0x58,
    0xf4, 0xcc, 0x27, 0xb3, 0x9e, 0x00, 0xe1, 0x9c, 0xef, 0x69, 0x0e, 0x80, 0x3d, 0xce, 0xa4, 0x14, 0xdc, 0x53,
    0x2c, 0xfc, 0x51, 0x07, 0x5b, 0x78, 0x48, 0x00, 0x52, 0x04, 0x08, 0x01, 0x12, 0x00});

// The SoftDevice+bootloader image's init packet of a package made by `nrfutil pkg
// generate --hw-version 52 --sd-req 0x00 --sd-id 0x0100 --bootloader-version 2
// --softdevice sd.hex --bootloader bl.hex --application-version 1 --application
// app.bin --key-file key.pem` (sd_bl.dat): a SoftDevice of 9004 and a bootloader of
// 3004 bytes.
const std::string softdevice_bootloader_init_packet = bytes({
    0x12, 0x91, 0x01, 0x0a, 0x4b, 0x08, 0x01, 0x12, 0x47, 0x08, 0x02, 0x10, 0x34, 0x1a, 0x03, 0x00, 0x80, 0x02,
    0x20, 0x03, 0x28, 0xac, 0x46, 0x30, 0xbc, 0x17, 0x38, 0x00, 0x42, 0x24, 0x08, 0x03, 0x12, 0x20, 0x20, 0x1a,
    0x91, 0x60, 0x0f, 0x13, 0x4b, 0x31, 0x70, 0x6e, 0xa4, 0x08, 0x65, 0x4b, 0x4c, 0x7d, 0x54, 0x42, 0x2d, 0x1d,
    0x61, 0xc7, 0x5c, 0x34, 0x02, 0x26, 0x1d, 0x14, 0xf5, 0xaf, 0xe9, 0x9d, 0x48, 0x00, 0x52, 0x04, 0x08, 0x01,
    0x12, 0x00, 0x52, 0x04, 0x08, 0x01, 0x12, 0x00, 0x10, 0x00, 0x1a, 0x40, 0x3b, 0x67, 0x99, 0xd5, 0x8a, 0x77,
    0x4c, 0x39, 0xef, 0xd2, 0xa3, 0xc1, 0x8c, 0x6c, 0xa2, 0x5a, 0xb6, 0x08, 0xd6, 0xb5, 0xf2, 0x4d, 0xa0, 0x84,
    0x4b, 0xdb, 0x1f, 0xe7, 0xa0, 0xaa, 0x42, 0xaa, 0xd4, 0xe4, 0xe1, 0xef, 0xa8, 0x5c, 0x62, 0xad, 0xfa, 0xf2,
    0xf9, 0x83, 0x15, 0xbd, 0xba, 0xa5, 0xea, 0x3b, 0x39, 0xdf, 0x0a, 0xba, 0xba, 0xe3, 0xe8, 0x31, 0x6a, 0x32,
    0xf2, 0x23, 0x22, 0x64});

// Each case also runs on `test_image()`, whose digest the init packets' hash fields are compared
// with below.
TEST(Checksums, MatchPublishedVectors)
{
    struct sha256_case {
        std::string input;
        const char* digest;
    };
    // The list covers the empty input, inputs that fit one block and that need two, and a million
    // bytes spanning many blocks.
    for (const sha256_case& c : {
             sha256_case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
             sha256_case{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
             // 56 bytes: the length no longer fits the block, padding takes a second one.
             sha256_case{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
             sha256_case{std::string(1'000'000, 'a'),
                         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
             sha256_case{test_image(), "785b0751fc2c53dc14a4ce3d800e69ef9ce1009eb327ccf458afe09c242c26c9"},
         }) {
        // Labels a failure with the input's first 20 bytes, or all of a shorter input.
        SCOPED_TRACE(c.input.substr(0, 20));
        EXPECT_EQ(to_hex(sha256_of(c.input)), c.digest);
    }
}

// Both packets describe the same application and differ in the signature and the SoftDevice list,
// so every field but `is_signed` is expected equal.
TEST(InitPacket, ReadsWhatNrfutilWrote)
{
    for (const auto& [name, packet_bytes, is_signed] :
         {std::tuple{"signed", signed_init_packet, true}, std::tuple{"unsigned", unsigned_init_packet, false}}) {
        SCOPED_TRACE(name);
        const init_packet packet = parse_init_packet(packet_bytes);
        EXPECT_EQ(packet.is_signed, is_signed);
        EXPECT_EQ(packet.op_code, init_op_code);
        EXPECT_EQ(packet.fw_type, application_fw_type);
        EXPECT_EQ(packet.fw_version, 7u);
        EXPECT_EQ(packet.hw_version, 52u);
        EXPECT_EQ(packet.app_size, 1024u);
        EXPECT_EQ(packet.hash_type, sha256_hash_type);
        const auto digest = sha256_of(test_image());
        // The packet holds the hash with its bytes reversed against `sha256_of`: its first byte is
        // the digest's last.
        EXPECT_EQ(packet.hash, std::string(digest.rbegin(), digest.rend()));
        EXPECT_FALSE(packet.is_debug);
        ASSERT_EQ(packet.boot_validations.size(), 1u);
        EXPECT_EQ(packet.boot_validations[0].type, generated_crc_validation);
        // A generated CRC validation carries no bytes of its own.
        EXPECT_EQ(packet.boot_validations[0].bytes, "");
    }
}

// The combined packet is the only one here with a SoftDevice and a bootloader size and two boot
// validations, and its `app_size` is 0.
TEST(InitPacket, ReadsEveryFieldOfASoftDeviceAndBootloaderImage)
{
    const init_packet packet = parse_init_packet(softdevice_bootloader_init_packet);
    EXPECT_TRUE(packet.is_signed);
    EXPECT_EQ(packet.signature_type, ecdsa_p256_sha256_signature_type);
    EXPECT_EQ(packet.signature.size(), 64u);
    EXPECT_EQ(packet.fw_type, softdevice_bootloader_fw_type);
    EXPECT_EQ(packet.fw_version, 2u);
    EXPECT_EQ(packet.hw_version, 52u);
    // Reads both SoftDevice IDs nrfutil was given, in the order it was given them.
    EXPECT_EQ(packet.sd_req, (std::vector<std::uint32_t>{0x00, 0x100}));
    EXPECT_EQ(packet.sd_size, 9004u);
    EXPECT_EQ(packet.bl_size, 3004u);
    EXPECT_EQ(packet.app_size, 0u);
    EXPECT_EQ(packet.hash_type, sha256_hash_type);
    EXPECT_EQ(packet.hash.size(), 32u);
    ASSERT_EQ(packet.boot_validations.size(), 2u) << "the SoftDevice's and the bootloader's";
    EXPECT_EQ(packet.boot_validations[0].type, generated_crc_validation);
    EXPECT_EQ(packet.boot_validations[1].type, generated_crc_validation);
}

// Byte for byte what nrfutil wrote: the packets read back, and the packet its
// defaults make for the same image and options.
TEST(InitPacket, WritesWhatNrfutilWrote)
{
    // Parsing then encoding must return each packet byte for byte, so the writer has to keep
    // nrfutil's field order and packing.
    for (const std::string& written_by_nrfutil :
         {signed_init_packet, unsigned_init_packet, softdevice_bootloader_init_packet}) {
        EXPECT_EQ(encode_init_packet(parse_init_packet(written_by_nrfutil)), written_by_nrfutil);
    }

    // Starts from the writer's defaults; setting only `fw_version` has to give the unsigned packet
    // exactly.
    init_packet packet = nrfutil_init_packet(application_fw_type, test_image().size(), sha256_of(test_image()));
    packet.fw_version = 7;
    EXPECT_EQ(encode_init_packet(packet), unsigned_init_packet);

    // Adding the second SoftDevice and a signature turns the same packet into the signed one; the
    // signature is copied from the parsed signed packet, so every other byte must come from the
    // defaults and the fields set here.
    packet.sd_req = {0x00, 0x100};
    packet.is_signed = true;
    packet.signature_type = ecdsa_p256_sha256_signature_type;
    packet.signature = parse_init_packet(signed_init_packet).signature;
    EXPECT_EQ(encode_init_packet(packet), signed_init_packet);
}

// Values past one byte (300, 0xDEADBEEF, 0x1E000), three SoftDevice IDs and a validation with 64
// bytes exercise the writer on fields nrfutil's packets above leave small or empty.
TEST(InitPacket, ReadsWhatItsOwnWriterWrote)
{
    init_packet written;
    written.is_signed = true;
    written.signature_type = 1;
    written.signature = std::string(64, 's');
    written.op_code = init_op_code;
    written.fw_type = bootloader_fw_type;
    written.fw_version = 300;
    written.hw_version = 0xDEADBEEF;
    written.sd_req = {0x100, 0xCA, 0x00};
    written.bl_size = 0x1E000;
    written.hash_type = sha256_hash_type;
    written.hash = std::string(32, 'h');
    written.is_debug = true;
    written.boot_validations = {{generated_crc_validation, ""}, {3, std::string(64, 'v')}};

    // `sd_size` is never set on `written`, so it must read back as absent rather than 0.
    const init_packet read = parse_init_packet(encode_init_packet(written));
    EXPECT_EQ(read.is_signed, written.is_signed);
    EXPECT_EQ(read.signature_type, written.signature_type);
    EXPECT_EQ(read.signature, written.signature);
    EXPECT_EQ(read.fw_type, written.fw_type);
    EXPECT_EQ(read.fw_version, written.fw_version);
    EXPECT_EQ(read.hw_version, written.hw_version);
    EXPECT_EQ(read.sd_req, written.sd_req);
    EXPECT_EQ(read.sd_size, std::nullopt);
    EXPECT_EQ(read.bl_size, written.bl_size);
    EXPECT_EQ(read.hash, written.hash);
    EXPECT_TRUE(read.is_debug);
    ASSERT_EQ(read.boot_validations.size(), 2u);
    EXPECT_EQ(read.boot_validations[1].type, 3u);
    EXPECT_EQ(read.boot_validations[1].bytes, written.boot_validations[1].bytes);
    // Encoding what was read must match encoding the original, so no field is lost or reordered on
    // the way.
    EXPECT_EQ(encode_init_packet(read), encode_init_packet(written));
    // Unpacked, as protobuf also allows a repeated field to come.
    EXPECT_EQ(parse_init_packet(bytes({0x0a, 0x08, 0x12, 0x06, 0x18, 0xca, 0x01, 0x18, 0x80, 0x02})).sd_req,
              (std::vector<std::uint32_t>{0xCA, 0x100}));
}

// Every input is one the parser must refuse with `std::invalid_argument` instead of returning a
// partial packet.
TEST(InitPacket, RefusesBrokenPackets)
{
    for (const std::string& broken : {
             // Dropping one byte leaves the signature's declared length longer than what remains.
             signed_init_packet.substr(0, signed_init_packet.size() - 1), // the signature runs past the end
             unsigned_init_packet.substr(0, 30),                          // so does the command
             bytes({0x0a, 0x02, 0x08}),                                   // a varint cut short
             bytes({0x08, 0x01}),                                         // no command
             std::string(),
         }) {
        // Prints the broken bytes so a failing case can be told apart.
        EXPECT_THROW(parse_init_packet(broken), std::invalid_argument) << testing::PrintToString(broken);
    }
}

// ---------------------------------------------------------------------------
// The target's answers
// ---------------------------------------------------------------------------

std::string le32(std::uint32_t value)
{
    // Low byte first: 512 becomes 00 02 00 00 and 141 becomes 8D 00 00 00.
    return bytes({value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF, value >> 24});
}

std::string success(std::uint8_t op, const std::string& payload = "")
{
    // Three bytes, the second echoing the request's op, then the op's payload; 0x01 in the third
    // byte is what every accepted request gets here.
    return bytes({0x60, op, 0x01}) + payload;
}

// The same three bytes as `success` with the given result in place of 0x01, and no payload.
std::string failure(std::uint8_t op, std::uint8_t result)
{
    return bytes({0x60, op, result});
}

std::string extended(std::uint8_t op, std::uint8_t code)
{
    // Four bytes: 0x0B in the result's place, then the extended code the test expects.
    return bytes({0x60, op, 0x0B, code});
}

// Holds one fresh target per test case, with the log `answer_request` writes to, printed when an
// expectation fails.
struct conversation {
    dfu_target target;
    std::ostringstream log;

    // Returns no answer for requests the target does not answer, such as a write with no receipt
    // due, or anything once it has gone silent.
    std::optional<std::string> ask(const std::string& request) { return answer_request(target, request, log); }
    std::optional<std::string> create(dfu_object type, std::uint32_t size)
    {
        // A 6-byte request: op 0x01, the object type, then the size as `le32`.
        return ask(bytes({0x01, static_cast<unsigned>(type)}) + le32(size));
    }
    // Op 0x08 followed by the raw data, all of it in one request.
    std::optional<std::string> write(const std::string& data) { return ask("\x08" + data); }
    // Op 0x04 with nothing after it.
    std::optional<std::string> execute() { return ask("\x04"); }

    // Sends and executes the init packet, as nrfutil does.
    std::optional<std::string> send_init_packet(const std::string& packet)
    {
        // The create and write answers are dropped; a refused create or write shows only in what
        // the execute returns.
        create(dfu_object::command, static_cast<std::uint32_t>(packet.size()));
        write(packet);
        return execute();
    }
};

// Follows the tool's order: receipt interval, a 0x07 request, select command object, create,
// write, CRC, execute, then select data object and the data objects.
TEST(DfuTarget, TakesAnImageAsTheToolSendsIt)
{
    conversation dongle;
    const std::string image = test_image();

    // Sets the receipt interval to 0, so the writes that follow get no answer.
    EXPECT_EQ(dongle.ask(bytes({0x02, 0x00, 0x00})), success(0x02));
    EXPECT_EQ(dongle.ask("\x07"), success(0x07, bytes({0x03, 0x08})));
    // Select for the command object: a maximum of 512 bytes, with nothing executed yet and so a
    // CRC of 0.
    EXPECT_EQ(dongle.ask(bytes({0x06, 0x01})), success(0x06, le32(512) + le32(0) + le32(0)));
    EXPECT_EQ(dongle.create(dfu_object::command, static_cast<std::uint32_t>(signed_init_packet.size())),
              success(0x01));
    EXPECT_EQ(dongle.write(signed_init_packet), std::nullopt);
    // The CRC answer gives the bytes received, 141, and the CRC-32 of all of them.
    EXPECT_EQ(dongle.ask("\x03"), success(0x03, le32(141) + le32(crc32_of(signed_init_packet))));
    EXPECT_EQ(dongle.execute(), success(0x04));
    // Select for data: a maximum of 4096 bytes, still at offset 0.
    EXPECT_EQ(dongle.ask(bytes({0x06, 0x02})), success(0x06, le32(4096) + le32(0) + le32(0)));
    // Two objects of 1000 and 24 bytes, as if the objects were that small.
    EXPECT_EQ(dongle.create(dfu_object::data, 1000), success(0x01));
    // Two writes fill the 1000-byte object; the target accepts an object's bytes in more than one
    // write.
    EXPECT_EQ(dongle.write(image.substr(0, 600)), std::nullopt);
    EXPECT_EQ(dongle.write(image.substr(600, 400)), std::nullopt);
    // Offset and CRC count every image byte received so far, not just this object's.
    EXPECT_EQ(dongle.ask("\x03"), success(0x03, le32(1000) + le32(crc32_of(image.substr(0, 1000)))));
    EXPECT_EQ(dongle.execute(), success(0x04));
    // 1000 of 1024 bytes executed, so the image is not yet whole.
    EXPECT_FALSE(dongle.target.image_complete);
    EXPECT_EQ(dongle.create(dfu_object::data, 24), success(0x01));
    EXPECT_EQ(dongle.write(image.substr(1000)), std::nullopt);
    // After the second object the offset is 1024 and the CRC covers the whole image.
    EXPECT_EQ(dongle.ask("\x03"), success(0x03, le32(1024) + le32(crc32_of(image))));
    EXPECT_EQ(dongle.execute(), success(0x04));

    EXPECT_TRUE(dongle.target.image_complete) << dongle.log.str();
    // The target keeps the command object and the image it assembled, for the checks below.
    EXPECT_EQ(dongle.target.command_object, signed_init_packet);
    EXPECT_EQ(dongle.target.image, image);
}

// Each block starts a new dongle, so one refusal cannot carry over into the next.
TEST(DfuTarget, RefusesWhatABootloaderRefuses)
{
    {
        SCOPED_TRACE("another hardware version");
        conversation dongle;
        dongle.target.behaviour.hw_version = 0xDEADBEEF;
        // The packet's hardware version of 52 differs from the dongle's 0xDEADBEEF, so the Execute
        // answers with extended code 0x06.
        EXPECT_EQ(dongle.send_init_packet(unsigned_init_packet), extended(0x04, 0x06));
        // With the init packet refused, a data object cannot be created either.
        EXPECT_EQ(dongle.create(dfu_object::data, 1024), failure(0x01, 0x08)) << "no data before an init packet";
    }
    {
        SCOPED_TRACE("objects too large, or past the image's end");
        conversation dongle;
        // 513 is one byte past the 512 the command object's select reports.
        EXPECT_EQ(dongle.create(dfu_object::command, 513), failure(0x01, 0x04));
        EXPECT_EQ(dongle.send_init_packet(unsigned_init_packet), success(0x04));
        // 4097 is past the data object's maximum of 4096; 1025 is within it but past the 1024-byte
        // image the packet declares.
        EXPECT_EQ(dongle.create(dfu_object::data, 4097), failure(0x01, 0x04));
        EXPECT_EQ(dongle.create(dfu_object::data, 1025), failure(0x01, 0x04));
        EXPECT_EQ(dongle.create(dfu_object::data, 10), success(0x01));
        // 11 bytes into an object of 10 are refused whole.
        EXPECT_EQ(dongle.write(std::string(11, 'x')), failure(0x08, 0x03));
        // The refused write added nothing, so the 10-byte object has none of its bytes and cannot
        // be executed.
        EXPECT_EQ(dongle.execute(), failure(0x04, 0x08)) << "the object is incomplete";
    }
    {
        SCOPED_TRACE("an image other than the init packet's");
        conversation dongle;
        dongle.send_init_packet(signed_init_packet);
        std::string image = test_image();
        // Flipping one bit changes the image's SHA-256, so it no longer matches the packet's hash.
        image[512] ^= 1;
        dongle.create(dfu_object::data, 1024);
        dongle.write(image);
        // The hash check comes at the Execute that completes the image, and the image is not
        // marked complete.
        EXPECT_EQ(dongle.execute(), extended(0x04, 0x0C));
        EXPECT_FALSE(dongle.target.image_complete);
    }
    {
        SCOPED_TRACE("an init packet it cannot read");
        conversation dongle;
        // The 30-byte prefix is accepted as bytes and refused only when the Execute reads it.
        EXPECT_EQ(dongle.send_init_packet(unsigned_init_packet.substr(0, 30)), failure(0x04, 0x05));
    }
}

// As the nRF5 SDK's request handler does: Execute compares the size of the object
// created last, which an Execute sets back to 0, with the bytes since the executed part.
TEST(DfuTarget, ExecutesAnObjectWhoseBytesHaveAllArrived)
{
    // Traces the rule of the comment above: created size 512 against 0 bytes fails, against 512
    // bytes succeeds.
    conversation dongle;
    const std::string image = test_image();
    dongle.send_init_packet(unsigned_init_packet);
    EXPECT_EQ(dongle.create(dfu_object::data, 512), success(0x01));
    EXPECT_EQ(dongle.execute(), failure(0x04, 0x08)) << "created and left empty";
    dongle.write(image.substr(0, 512));
    EXPECT_EQ(dongle.execute(), success(0x04));
    // The first Execute set the created size back to 0, and 0 bytes have arrived since, so a
    // second Execute succeeds.
    EXPECT_EQ(dongle.execute(), success(0x04)) << "executed, with nothing created since: taken again";
    EXPECT_EQ(dongle.create(dfu_object::data, 512), success(0x01));
    // A new create sets the size back to 512, with 0 bytes since, so it fails again.
    EXPECT_EQ(dongle.execute(), failure(0x04, 0x08)) << "the next object, created and left empty";
    // Select reports the 512 executed bytes and their CRC, not the maximum alone.
    EXPECT_EQ(dongle.ask(bytes({0x06, 0x02})),
              success(0x06, le32(4096) + le32(512) + le32(crc32_of(image.substr(0, 512)))))
        << "it says the executed part, with its CRC";
    // The remaining 512 bytes complete the second object and the whole 1024-byte image.
    dongle.write(image.substr(512));
    EXPECT_EQ(dongle.execute(), success(0x04));
    EXPECT_TRUE(dongle.target.image_complete) << dongle.log.str();
}

// Each block turns on one of `behaviour`'s faults and checks that the target shows it only where
// it is told to.
TEST(DfuTarget, ShowsTheFaultsItIsToldTo)
{
    const std::string image = test_image();
    {
        SCOPED_TRACE("an extended error at a chosen step, once");
        conversation dongle;
        // The fault hits only the data create, and only its first time: the second create is
        // accepted.
        dongle.target.behaviour.extended_error_step = dfu_step::data_create;
        dongle.target.behaviour.extended_error = 0x0D;
        dongle.send_init_packet(unsigned_init_packet);
        EXPECT_EQ(dongle.create(dfu_object::data, 1024), extended(0x01, 0x0D));
        EXPECT_EQ(dongle.create(dfu_object::data, 1024), success(0x01));
    }
    {
        SCOPED_TRACE("CRC answers that are off, for data only");
        conversation dongle;
        // With data chosen, the CRC for the command object is still right.
        dongle.target.behaviour.wrong_crc = dfu_object::data;
        dongle.send_init_packet(unsigned_init_packet);
        EXPECT_EQ(dongle.ask("\x03"), success(0x03, le32(68) + le32(crc32_of(unsigned_init_packet))));
        // The select's answer is not checked; it only moves the conversation on to data.
        dongle.ask(bytes({0x06, 0x02}));
        dongle.create(dfu_object::data, 1024);
        dongle.write(image);
        // The reported CRC is the right one with its low bit flipped.
        EXPECT_EQ(dongle.ask("\x03"), success(0x03, le32(1024) + le32(crc32_of(image) ^ 1)));
    }
    {
        SCOPED_TRACE("silence after so many image bytes");
        conversation dongle;
        // Silent after 600 image bytes: at 512 it still answers, at 1024 it answers nothing.
        dongle.target.behaviour.silent_after = 600;
        dongle.send_init_packet(unsigned_init_packet);
        dongle.create(dfu_object::data, 1024);
        dongle.write(image.substr(0, 512));
        EXPECT_EQ(dongle.ask("\x03"), success(0x03, le32(512) + le32(crc32_of(image.substr(0, 512)))));
        dongle.write(image.substr(512, 512));
        EXPECT_EQ(dongle.ask("\x03"), std::nullopt);
        // Once silent, every request goes unanswered, not just CRC requests.
        EXPECT_EQ(dongle.ask("\x07"), std::nullopt);
    }
}

// ---------------------------------------------------------------------------
// Images of every type, and what is on the dongle
// ---------------------------------------------------------------------------

// A SoftDevice of `size` bytes whose information structure a bootloader reads: a
// SoftDevice `family` (140: S140) with that FWID and version, ending at `end`.
std::string softdevice_image(std::size_t size, std::uint32_t fwid, std::uint32_t version,
                             std::uint32_t family = 140, std::uint32_t end = 0x9000)
{
    // Repeats the 1024-byte test image until it is long enough, then cuts it: 0x7000 bytes take
    // doubling to 32768, cut back to 28672.
    std::string image = test_image();
    while (image.size() < size)
        image += image;
    image.resize(size);
    // Six little-endian words, 24 bytes in all; the FWID takes two bytes, followed by two 0xFF
    // bytes.
    const std::string info = bytes({0x18, 0, 0, 0}) + le32(0x51B1E5DB) + le32(end)
                             + bytes({fwid & 0xFFu, fwid >> 8u, 0xFF, 0xFF}) + le32(family) + le32(version);
    // Writes the structure over the image at 0x2000, so the image must be at least 0x2000 bytes
    // long.
    image.replace(0x2000, info.size(), info);
    return image;
}

// The stand-in SoftDevice S140 7.2.0 (FWID 0x0100) and a bootloader.
const std::string new_softdevice = softdevice_image(0x7000, 0x100, 7002000);
// 800 bytes, the start of the test image.
const std::string bootloader_part = test_image().substr(0, 800);

// An init packet of `type` for `image` as nrfutil makes it for the simulated
// dongle: hardware version 52, running on its SoftDevice (0xCA) and on the new one,
// a bootloader's version 2; a bootloader signed.
init_packet packet_for(std::uint32_t type, const std::string& image, std::uint32_t sd_size = 0)
{
    // `sd_size` is passed only for the combined image, where it gives how much of the image is the
    // SoftDevice.
    init_packet packet = nrfutil_init_packet(type, image.size(), sha256_of(image), sd_size);
    packet.sd_req = {0xCA, 0x100};
    // An application gets version 7; the SoftDevice's `fw_version` is left at the writer's
    // default.
    if (type == application_fw_type)
        packet.fw_version = 7;
    // A bootloader, alone or with a SoftDevice, gets version 2 and an ECDSA signature of 64 bytes;
    // the target's tests below check its length and type.
    if (type == bootloader_fw_type || type == softdevice_bootloader_fw_type) {
        packet.fw_version = 2;
        packet.is_signed = true;
        packet.signature_type = ecdsa_p256_sha256_signature_type;
        packet.signature = std::string(64, 'S');
    }
    return packet;
}

// The image of each type, and its init packet.
struct typed_image {
    // The bytes sent as data objects.
    std::string image;
    // The init packet describing `image`, sent before it.
    init_packet packet;
};

typed_image image_of(std::uint32_t type)
{
    // Each type gets a matching image, so the packet's sizes and hash agree with what is sent.
    switch (type) {
    case softdevice_fw_type: return {new_softdevice, packet_for(type, new_softdevice)};
    case bootloader_fw_type: return {bootloader_part, packet_for(type, bootloader_part)};
    case softdevice_bootloader_fw_type:
        // The combined image is the 0x7000-byte SoftDevice followed by the 800-byte bootloader;
        // 0x7000 is passed as the SoftDevice's size.
        return {new_softdevice + bootloader_part, packet_for(type, new_softdevice + bootloader_part, 0x7000)};
    // An application, and any type not listed, gets the 1024-byte test image.
    default: return {test_image(), packet_for(type, test_image())};
    }
}

// Sends the image in objects of up to 4096 bytes, as the tool does; the last Execute's answer.
std::optional<std::string> send_image(conversation& dongle, const std::string& image)
{
    // Stays empty if the image is empty, since the loop then never runs.
    std::optional<std::string> answer;
    // The combined image of 0x7000 + 800 = 29472 bytes goes as seven objects of 4096 and one of
    // 800.
    for (std::size_t offset = 0; offset < image.size(); offset += 4096) {
        const std::string object = image.substr(offset, 4096);
        // Each object is created at its own size, so the last, shorter one is not left incomplete.
        dongle.create(dfu_object::data, static_cast<std::uint32_t>(object.size()));
        dongle.write(object);
        answer = dongle.execute();
    }
    return answer;
}

// Each case breaks one or two rules; where two are broken, the expected answer is that of the rule
// checked first.
TEST(DfuTarget, ChecksTheInitPacketInTheBootloadersOrder)
{
    const auto bootloader_type = bootloader_fw_type;
    const auto combined_type = softdevice_bootloader_fw_type;
    // `change` edits the packet `image_of` made, and `dongle` edits the target's firmware before
    // the packet is sent.
    struct check_case {
        std::string name;
        std::uint32_t type;
        std::function<void(init_packet&)> change;
        std::function<void(dongle_firmware&)> dongle;
        std::string answer;
    };
    // The lambdas below use the comma operator to apply two changes in one expression.
    const auto unsigned_packet = [](init_packet& p) { p.is_signed = false; };
    const auto other_hardware = [](init_packet& p) { p.hw_version = 0xDEADBEEF; };
    const auto no_softdevice = [](dongle_firmware& f) { f.softdevice_id = 0; };
    const auto as_made = [](dongle_firmware&) {};
    const std::string accepted = success(0x04);
    // Answers used: 0x08 for a missing signature or an external application, 0x0B and a short
    // signature for a wrong signature, 0x04 for a missing or wrong field, 0x09 for the hash type,
    // 0x06 for hardware, 0x07 for the SoftDevice, and 0x05 for a version that is not newer.
    for (const check_case& c : {
             // Each type as nrfutil makes it.
             check_case{"an application", application_fw_type, [](init_packet&) {}, as_made, accepted},
             check_case{"a SoftDevice, unsigned", softdevice_fw_type, unsigned_packet, as_made, accepted},
             check_case{"a bootloader", bootloader_type, [](init_packet&) {}, as_made, accepted},
             check_case{"a SoftDevice and bootloader", combined_type, [](init_packet&) {}, as_made, accepted},
             // The signature, required for a bootloader, comes first.
             check_case{"an unsigned bootloader", bootloader_type, unsigned_packet, as_made, extended(0x04, 0x08)},
             check_case{"an unsigned SoftDevice and bootloader, for other hardware", combined_type,
                        [&](init_packet& p) { unsigned_packet(p), other_hardware(p); }, as_made, extended(0x04, 0x08)},
             check_case{"an unsigned bootloader, not newer", bootloader_type,
                        [&](init_packet& p) { unsigned_packet(p), p.fw_version = 1; }, as_made, extended(0x04, 0x08)},
             check_case{"a bootloader signed with Ed25519", bootloader_type,
                        [](init_packet& p) { p.signature_type = 1; }, as_made, extended(0x04, 0x0B)},
             check_case{"a bootloader with a signature of 63 bytes", bootloader_type,
                        [](init_packet& p) { p.signature.pop_back(); }, as_made, failure(0x04, 0x0A)},
             check_case{"an application with a signature of 63 bytes: not checked", application_fw_type,
                        [](init_packet& p) { p.is_signed = true, p.signature = std::string(63, 'S'); }, as_made,
                        accepted},
             // Then the type, the hash type, the hardware version.
             check_case{"an external application, unsigned", 4, [](init_packet&) {}, as_made, extended(0x04, 0x08)},
             check_case{"an external application, signed: a type the dongle does not take", 4,
                        [](init_packet& p) { p.is_signed = true, p.signature = std::string(64, 'S'); }, as_made,
                        extended(0x04, 0x04)},
             check_case{"no type", application_fw_type, [](init_packet& p) { p.fw_type.reset(); }, as_made,
                        extended(0x04, 0x04)},
             check_case{"a CRC for a hash, for other hardware", application_fw_type,
                        [&](init_packet& p) { p.hash_type = 1, other_hardware(p); }, as_made, extended(0x04, 0x09)},
             check_case{"no hardware version", application_fw_type, [](init_packet& p) { p.hw_version.reset(); },
                        as_made, extended(0x04, 0x04)},
             check_case{"other hardware, and another SoftDevice", application_fw_type,
                        [&](init_packet& p) { other_hardware(p), p.sd_req = {0xB6}; }, as_made, extended(0x04, 0x06)},
             // Then the SoftDevice requirement.
             check_case{"an application for another SoftDevice", application_fw_type,
                        [](init_packet& p) { p.sd_req = {0xB6}; }, as_made, extended(0x04, 0x07)},
             check_case{"a SoftDevice and bootloader for another SoftDevice, not newer", combined_type,
                        [](init_packet& p) { p.sd_req = {0xB6}, p.fw_version = 1; }, as_made, extended(0x04, 0x07)},
             check_case{"an application that needs no SoftDevice (0 first)", application_fw_type,
                        [](init_packet& p) { p.sd_req = {0x00, 0xB6}; }, as_made, accepted},
             check_case{"a bootloader with 0 first", bootloader_type, [](init_packet& p) { p.sd_req = {0x00}; },
                        as_made,
                        accepted},
             check_case{"no SoftDevice requirement at all", application_fw_type,
                        [](init_packet& p) { p.sd_req.clear(); }, as_made, extended(0x04, 0x07)},
             check_case{"no SoftDevice on the dongle: one needed", application_fw_type, [](init_packet&) {},
                        no_softdevice, extended(0x04, 0x07)},
             check_case{"no SoftDevice on the dongle: none needed", application_fw_type,
                        [](init_packet& p) { p.sd_req = {0x00}; }, no_softdevice, accepted},
             check_case{"no SoftDevice on the dongle: a first one, needing none", softdevice_fw_type,
                        [](init_packet& p) { p.sd_req.clear(); }, no_softdevice, accepted},
             // Then the version: only a bootloader's counts, and it must be newer.
             check_case{"a bootloader of the present version", bootloader_type,
                        [](init_packet& p) { p.fw_version = 1; }, as_made, extended(0x04, 0x05)},
             check_case{"a SoftDevice and bootloader of an older version", combined_type,
                        [](init_packet& p) { p.fw_version = 0; }, as_made, extended(0x04, 0x05)},
             check_case{"a bootloader of version 5 on one of version 4", bootloader_type,
                        [](init_packet& p) { p.fw_version = 5; },
                        [](dongle_firmware& f) { f.bootloader_version = 4; }, accepted},
             check_case{"a bootloader without a version", bootloader_type, [](init_packet& p) { p.fw_version.reset(); },
                        as_made, extended(0x04, 0x04)},
             check_case{"an application of version 0", application_fw_type, [](init_packet& p) { p.fw_version = 0; },
                        as_made, accepted},
             // Then the sizes.
             check_case{"an application of size 0", application_fw_type, [](init_packet& p) { p.app_size = 0; },
                        as_made,
                        extended(0x04, 0x04)},
             check_case{"a SoftDevice with only an application size", softdevice_fw_type,
                        [&](init_packet& p) { unsigned_packet(p), p.app_size = p.sd_size, p.sd_size = 0; }, as_made,
                        extended(0x04, 0x04)},
             check_case{"a bootloader larger than its place", bootloader_type,
                        [](init_packet& p) { p.bl_size = 0x1E001; }, as_made, failure(0x04, 0x04)},
         }) {
        SCOPED_TRACE(c.name);
        conversation dongle;
        // The firmware is changed before sending, since its SoftDevice and bootloader version are
        // what the packet is checked against.
        c.dongle(dongle.target.firmware);
        init_packet packet = image_of(c.type).packet;
        c.change(packet);
        EXPECT_EQ(dongle.send_init_packet(encode_init_packet(packet)), c.answer) << dongle.log.str();
        // A data create succeeds only after the expected answer was acceptance, so each refusal
        // must leave no packet behind.
        EXPECT_EQ(dongle.create(dfu_object::data, 100), c.answer == accepted ? success(0x01) : failure(0x01, 0x08))
            << "data only after an accepted init packet";
    }
}

// For each type, checks the firmware left on the dongle, the restart the target plans after its
// reply, and the one completed image it records.
TEST(DfuTarget, PutsEachImageInPlaceAndSaysHowItComesBack)
{
    // Neither lambda changes anything, for the cases that keep the packet or the dongle as made.
    const auto dongle_as_made = [](dongle_firmware&) {};
    const auto as_made = [](init_packet&) {};
    struct image_case {
        std::string name;
        std::uint32_t type;
        std::function<void(init_packet&)> change;
        std::function<void(dongle_firmware&)> dongle;
        dongle_firmware after;
        dongle_restart restart;
    };
    const dongle_firmware made;
    for (const image_case& c : {
             // 0x100, 140 and 7002000 are the FWID, family and version written into
             // `new_softdevice`; 0xCA and 7000001 are the dongle's own where no SoftDevice is
             // sent.
             image_case{"a SoftDevice and bootloader of the same major version: the application stays, a while",
                        softdevice_bootloader_fw_type, as_made, dongle_as_made,
                        {0x100, 140, 7002000, 2, true, std::nullopt},
                        dongle_restart::update_mode_for_a_while},
             image_case{"a SoftDevice and bootloader of another major version: the application goes",
                        softdevice_bootloader_fw_type, as_made,
                        [](dongle_firmware& f) { f.softdevice_version = 6001001; },
                        {0x100, 140, 7002000, 2, false, std::nullopt}, dongle_restart::update_mode},
             image_case{"a first SoftDevice: the application goes", softdevice_fw_type,
                        [](init_packet& p) { p.sd_req = {0x00}; }, [](dongle_firmware& f) { f.softdevice_id = 0; },
                        {0x100, 140, 7002000, 1, false, std::nullopt}, dongle_restart::update_mode},
             image_case{"a SoftDevice without an application", softdevice_fw_type, as_made,
                        [](dongle_firmware& f) { f.application_valid = false; },
                        {0x100, 140, 7002000, 1, false, std::nullopt}, dongle_restart::update_mode},
             image_case{"a bootloader with a valid application: it starts", bootloader_fw_type, as_made, dongle_as_made,
                        {0xCA, 140, 7000001, 2, true, std::nullopt}, dongle_restart::application},
             image_case{"a bootloader without an application", bootloader_fw_type, as_made,
                        [](dongle_firmware& f) { f.application_valid = false; },
                        {0xCA, 140, 7000001, 2, false, std::nullopt}, dongle_restart::update_mode},
             image_case{"an application: it goes on as today", application_fw_type, as_made,
                        [](dongle_firmware& f) { f.application_valid = false; }, {0xCA, 140, 7000001, 1, true, 7},
                        dongle_restart::none},
         }) {
        SCOPED_TRACE(c.name);
        conversation dongle;
        c.dongle(dongle.target.firmware);
        typed_image sent = image_of(c.type);
        c.change(sent.packet);
        // ASSERT, because sending the image after a refused packet would only add failures.
        ASSERT_EQ(dongle.send_init_packet(encode_init_packet(sent.packet)), success(0x04)) << dongle.log.str();
        EXPECT_EQ(send_image(dongle, sent.image), success(0x04)) << dongle.log.str();

        // Compares the two firmware states as `describe_firmware` text.
        EXPECT_EQ(describe_firmware(dongle.target.firmware), describe_firmware(c.after));
        EXPECT_EQ(dongle.target.restart_after_reply, c.restart);
        // Exactly one completed image, holding the type, the packet's encoding and the bytes sent.
        ASSERT_EQ(dongle.target.completed_images.size(), 1u);
        EXPECT_EQ(dongle.target.completed_images[0].fw_type, c.type);
        EXPECT_EQ(dongle.target.completed_images[0].init_packet, encode_init_packet(sent.packet));
        // Compared with == inside EXPECT_TRUE, so a failure does not print the images.
        EXPECT_TRUE(dongle.target.completed_images[0].image == sent.image);
    }
    {
        // With a SoftDevice requirement of only 0, the application replaces the SoftDevice, so the
        // SoftDevice ID becomes 0.
        SCOPED_TRACE("an application that needs no SoftDevice takes the SoftDevice's place");
        conversation dongle;
        typed_image sent = image_of(application_fw_type);
        sent.packet.sd_req = {0x00};
        dongle.send_init_packet(encode_init_packet(sent.packet));
        EXPECT_EQ(send_image(dongle, sent.image), success(0x04));
        EXPECT_EQ(dongle.target.firmware.softdevice_id, 0u);
    }
}

TEST(DfuTarget, RefusesASoftDeviceItCannotPutInPlace)
{
    struct softdevice_case {
        std::string name;
        std::string softdevice;
    };
    // Flips a bit of 0x2004, in the structure's second word.
    std::string without_magic = new_softdevice;
    without_magic[0x2004] ^= 1;
    for (const softdevice_case& c : {
             // Each image breaks one check on the structure: its second word, its end, its family,
             // or the image being too short for all 24 bytes, as 0x2010 cuts it 16 bytes in.
             softdevice_case{"no information structure", without_magic},
             softdevice_case{"one that ends before its last byte",
                             softdevice_image(0x7000, 0x100, 7002000, 140, 0x7000)},
             softdevice_case{"one of another family than S140", softdevice_image(0x7000, 0x100, 7002000, 132)},
             softdevice_case{"one too short to hold the structure", new_softdevice.substr(0, 0x2010)},
         }) {
        SCOPED_TRACE(c.name);
        conversation dongle;
        // The packet is built from the broken image itself, so the size and hash match and only
        // the structure can cause the refusal.
        init_packet packet = packet_for(softdevice_fw_type, c.softdevice);
        dongle.send_init_packet(encode_init_packet(packet));
        // The refusal comes at the last Execute, with result 0x05.
        EXPECT_EQ(send_image(dongle, c.softdevice), failure(0x04, 0x05)) << dongle.log.str();
        // A refused SoftDevice changes nothing: the firmware equals a default `dongle_firmware`,
        // nothing is completed and no restart is planned.
        EXPECT_EQ(describe_firmware(dongle.target.firmware), describe_firmware(dongle_firmware{}));
        EXPECT_TRUE(dongle.target.completed_images.empty());
        EXPECT_EQ(dongle.target.restart_after_reply, dongle_restart::none);
    }
}

TEST(DfuTarget, AfterARestartHoldsWhatWasPutInPlaceAndNothingOfTheUpdate)
{
    conversation dongle;
    // Sets the receipt interval to 5, which the restart must clear.
    dongle.ask(bytes({0x02, 0x05, 0x00}));
    const typed_image combined = image_of(softdevice_bootloader_fw_type);
    dongle.send_init_packet(encode_init_packet(combined.packet));
    send_image(dongle, combined.image);
    // ASSERT that the combined image went through, since the checks after the restart depend on
    // it.
    ASSERT_EQ(dongle.target.restart_after_reply, dongle_restart::update_mode_for_a_while);

    // Keeps the firmware and completed images but drops the transfer's state.
    restart_target(dongle.target);

    EXPECT_EQ(dongle.target.restart_after_reply, dongle_restart::none);
    EXPECT_EQ(dongle.target.firmware.bootloader_version, 2u);
    EXPECT_EQ(dongle.target.firmware.softdevice_id, 0x100u);
    EXPECT_EQ(dongle.target.completed_images.size(), 1u);
    // Both selects report nothing received, as on a fresh dongle.
    EXPECT_EQ(dongle.ask(bytes({0x06, 0x01})), success(0x06, le32(512) + le32(0) + le32(0)));
    EXPECT_EQ(dongle.ask(bytes({0x06, 0x02})), success(0x06, le32(4096) + le32(0) + le32(0)));
    // The init packet sent before the restart is gone, so Execute has nothing to run.
    EXPECT_EQ(dongle.execute(), failure(0x04, 0x08)) << "no init packet";
    // The dongle's bootloader is now version 2, the packet's own, so the same packet is refused as
    // not newer.
    EXPECT_EQ(dongle.send_init_packet(encode_init_packet(combined.packet)), extended(0x04, 0x05))
        << "the same bootloader again is not newer";
    EXPECT_EQ(dongle.target.prn, 0u) << "the receipt interval is a connection's";
}

TEST(DfuTarget, SendsReceiptsEveryPrnWritesOfAnObject)
{
    conversation dongle;
    // Receipt interval 2: every second write of a data object answers with a receipt.
    dongle.ask(bytes({0x02, 0x02, 0x00}));
    dongle.send_init_packet(unsigned_init_packet); // one write: no receipt
    const std::string image = test_image();
    dongle.create(dfu_object::data, 1024);
    EXPECT_EQ(dongle.write(image.substr(0, 100)), std::nullopt);
    // The second write gets the receipt: the offset of 200 and the CRC-32 of those 200 bytes.
    EXPECT_EQ(dongle.write(image.substr(100, 100)), success(0x03, le32(200) + le32(crc32_of(image.substr(0, 200)))));
    // The third write gets no answer, as only every second write has a receipt due.
    EXPECT_EQ(dongle.write(image.substr(200, 100)), std::nullopt);
}

} // namespace
