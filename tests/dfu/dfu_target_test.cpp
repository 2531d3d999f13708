// The simulated dongle's parts: its checksums against published vectors, SLIP,
// the init packet parser against packets that nrfutil 6.1.7 made, and the target's
// answers where they are a bootloader's rules (the real tool never breaks them).

#include "dfu/checksums.h"
#include "dfu/dfu_target.h"
#include "dfu/init_packet.h"
#include "dfu/wire_format.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace {

std::string bytes(std::initializer_list<unsigned> values)
{
    std::string out;
    for (unsigned value : values)
        out += static_cast<char>(value);
    return out;
}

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
const std::string unsigned_init_packet = bytes({
    0x0a, 0x42, 0x08, 0x01, 0x12, 0x3e, 0x08, 0x07, 0x10, 0x34, 0x1a, 0x01, 0x00, 0x20, 0x00, 0x28, 0x00, 0x30,
    0x00, 0x38, 0x80, 0x08, 0x42, 0x24, 0x08, 0x03, 0x12, 0x20, 0xc9, 0x26, 0x2c, 0x24, 0x9c, 0xe0, 0xaf, 0x58,
    0xf4, 0xcc, 0x27, 0xb3, 0x9e, 0x00, 0xe1, 0x9c, 0xef, 0x69, 0x0e, 0x80, 0x3d, 0xce, 0xa4, 0x14, 0xdc, 0x53,
    0x2c, 0xfc, 0x51, 0x07, 0x5b, 0x78, 0x48, 0x00, 0x52, 0x04, 0x08, 0x01, 0x12, 0x00});

TEST(Checksums, MatchPublishedVectors)
{
    EXPECT_EQ(crc32_of(""), 0u);
    EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32_of("56789", crc32_of("1234")), 0xCBF43926u) << "continued over pieces";

    struct sha256_case {
        std::string input;
        const char* digest;
    };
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
        SCOPED_TRACE(c.input.substr(0, 20));
        EXPECT_EQ(to_hex(sha256_of(c.input)), c.digest);
    }
}

TEST(Slip, EscapesAndDecodesFramesByteByByte)
{
    const std::string payload = bytes({0x08, 0xC0, 0x01, 0xDB, 0xDC, 0xDD});
    const std::string frame = encode_slip_frame(payload);
    EXPECT_EQ(frame, bytes({0x08, 0xDB, 0xDC, 0x01, 0xDB, 0xDD, 0xDC, 0xDD, 0xC0}));

    slip_reader reader;
    std::vector<std::string> frames;
    // A broken escape spoils its frame only; the next one is read whole.
    for (const char byte : bytes({0x01, 0xDB, 0x42, 0x02, 0xC0}) + frame + encode_slip_frame("\x07")) {
        if (auto complete = add_slip_byte(reader, byte))
            frames.push_back(*complete);
    }
    EXPECT_EQ(frames, (std::vector<std::string>{payload, "\x07"}));
}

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
        EXPECT_EQ(packet.hash, std::string(digest.rbegin(), digest.rend()));
        EXPECT_FALSE(packet.is_debug);
    }
}

TEST(InitPacket, RefusesBrokenPackets)
{
    for (const std::string& broken : {
             signed_init_packet.substr(0, signed_init_packet.size() - 1), // the signature runs past the end
             unsigned_init_packet.substr(0, 30),                          // so does the command
             bytes({0x0a, 0x02, 0x08}),                                   // a varint cut short
             bytes({0x08, 0x01}),                                         // no command
             std::string(),
         }) {
        EXPECT_THROW(parse_init_packet(broken), std::invalid_argument) << testing::PrintToString(broken);
    }
}

// ---------------------------------------------------------------------------
// The target's answers
// ---------------------------------------------------------------------------

std::string le32(std::uint32_t value)
{
    return bytes({value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF, value >> 24});
}

std::string success(std::uint8_t op, const std::string& payload = "")
{
    return bytes({0x60, op, 0x01}) + payload;
}

std::string failure(std::uint8_t op, std::uint8_t result)
{
    return bytes({0x60, op, result});
}

std::string extended(std::uint8_t op, std::uint8_t code)
{
    return bytes({0x60, op, 0x0B, code});
}

struct conversation {
    dfu_target target;
    std::ostringstream log;

    std::optional<std::string> ask(const std::string& request) { return answer_request(target, request, log); }
    std::optional<std::string> create(dfu_object type, std::uint32_t size)
    {
        return ask(bytes({0x01, static_cast<unsigned>(type)}) + le32(size));
    }
    std::optional<std::string> write(const std::string& data) { return ask("\x08" + data); }
    std::optional<std::string> execute() { return ask("\x04"); }

    // Sends and executes the init packet, as nrfutil does.
    std::optional<std::string> send_init_packet(const std::string& packet)
    {
        create(dfu_object::command, static_cast<std::uint32_t>(packet.size()));
        write(packet);
        return execute();
    }
};

TEST(DfuTarget, TakesAnImageAsTheToolSendsIt)
{
    conversation dongle;
    const std::string image = test_image();

    EXPECT_EQ(dongle.ask(bytes({0x02, 0x00, 0x00})), success(0x02));
    EXPECT_EQ(dongle.ask("\x07"), success(0x07, bytes({0x03, 0x08})));
    EXPECT_EQ(dongle.ask(bytes({0x06, 0x01})), success(0x06, le32(512) + le32(0) + le32(0)));
    EXPECT_EQ(dongle.create(dfu_object::command, static_cast<std::uint32_t>(signed_init_packet.size())),
              success(0x01));
    EXPECT_EQ(dongle.write(signed_init_packet), std::nullopt);
    EXPECT_EQ(dongle.ask("\x03"), success(0x03, le32(141) + le32(crc32_of(signed_init_packet))));
    EXPECT_EQ(dongle.execute(), success(0x04));
    EXPECT_EQ(dongle.ask(bytes({0x06, 0x02})), success(0x06, le32(4096) + le32(0) + le32(0)));
    // Two objects of 1000 and 24 bytes, as if the objects were that small.
    EXPECT_EQ(dongle.create(dfu_object::data, 1000), success(0x01));
    EXPECT_EQ(dongle.write(image.substr(0, 600)), std::nullopt);
    EXPECT_EQ(dongle.write(image.substr(600, 400)), std::nullopt);
    EXPECT_EQ(dongle.ask("\x03"), success(0x03, le32(1000) + le32(crc32_of(image.substr(0, 1000)))));
    EXPECT_EQ(dongle.execute(), success(0x04));
    EXPECT_FALSE(dongle.target.image_complete);
    EXPECT_EQ(dongle.create(dfu_object::data, 24), success(0x01));
    EXPECT_EQ(dongle.write(image.substr(1000)), std::nullopt);
    EXPECT_EQ(dongle.ask("\x03"), success(0x03, le32(1024) + le32(crc32_of(image))));
    EXPECT_EQ(dongle.execute(), success(0x04));

    EXPECT_TRUE(dongle.target.image_complete) << dongle.log.str();
    EXPECT_EQ(dongle.target.command_object, signed_init_packet);
    EXPECT_EQ(dongle.target.image, image);
}

TEST(DfuTarget, RefusesWhatABootloaderRefuses)
{
    {
        SCOPED_TRACE("another hardware version");
        conversation dongle;
        dongle.target.behaviour.hw_version = 0xDEADBEEF;
        EXPECT_EQ(dongle.send_init_packet(unsigned_init_packet), extended(0x04, 0x06));
        EXPECT_EQ(dongle.create(dfu_object::data, 1024), failure(0x01, 0x08)) << "no data before an init packet";
    }
    {
        SCOPED_TRACE("objects too large, or past the image's end");
        conversation dongle;
        EXPECT_EQ(dongle.create(dfu_object::command, 513), failure(0x01, 0x04));
        EXPECT_EQ(dongle.send_init_packet(unsigned_init_packet), success(0x04));
        EXPECT_EQ(dongle.create(dfu_object::data, 4097), failure(0x01, 0x04));
        EXPECT_EQ(dongle.create(dfu_object::data, 1025), failure(0x01, 0x04));
        EXPECT_EQ(dongle.create(dfu_object::data, 10), success(0x01));
        EXPECT_EQ(dongle.write(std::string(11, 'x')), failure(0x08, 0x03));
        EXPECT_EQ(dongle.execute(), failure(0x04, 0x08)) << "the object is incomplete";
    }
    {
        SCOPED_TRACE("an image other than the init packet's");
        conversation dongle;
        dongle.send_init_packet(signed_init_packet);
        std::string image = test_image();
        image[512] ^= 1;
        dongle.create(dfu_object::data, 1024);
        dongle.write(image);
        EXPECT_EQ(dongle.execute(), extended(0x04, 0x0C));
        EXPECT_FALSE(dongle.target.image_complete);
    }
    {
        SCOPED_TRACE("an init packet it cannot read");
        conversation dongle;
        EXPECT_EQ(dongle.send_init_packet(unsigned_init_packet.substr(0, 30)), failure(0x04, 0x05));
    }
}

// As the nRF5 SDK's request handler does: Execute compares the size of the object
// created last, which an Execute sets back to 0, with the bytes since the executed part.
TEST(DfuTarget, ExecutesAnObjectWhoseBytesHaveAllArrived)
{
    conversation dongle;
    const std::string image = test_image();
    dongle.send_init_packet(unsigned_init_packet);
    EXPECT_EQ(dongle.create(dfu_object::data, 512), success(0x01));
    EXPECT_EQ(dongle.execute(), failure(0x04, 0x08)) << "created and left empty";
    dongle.write(image.substr(0, 512));
    EXPECT_EQ(dongle.execute(), success(0x04));
    EXPECT_EQ(dongle.execute(), success(0x04)) << "executed, with nothing created since: taken again";
    EXPECT_EQ(dongle.create(dfu_object::data, 512), success(0x01));
    EXPECT_EQ(dongle.execute(), failure(0x04, 0x08)) << "the next object, created and left empty";
    EXPECT_EQ(dongle.ask(bytes({0x06, 0x02})),
              success(0x06, le32(4096) + le32(512) + le32(crc32_of(image.substr(0, 512)))))
        << "it says the executed part, with its CRC";
    dongle.write(image.substr(512));
    EXPECT_EQ(dongle.execute(), success(0x04));
    EXPECT_TRUE(dongle.target.image_complete) << dongle.log.str();
}

TEST(DfuTarget, ShowsTheFaultsItIsToldTo)
{
    const std::string image = test_image();
    {
        SCOPED_TRACE("an extended error at a chosen step, once");
        conversation dongle;
        dongle.target.behaviour.extended_error_step = dfu_step::data_create;
        dongle.target.behaviour.extended_error = 0x0D;
        dongle.send_init_packet(unsigned_init_packet);
        EXPECT_EQ(dongle.create(dfu_object::data, 1024), extended(0x01, 0x0D));
        EXPECT_EQ(dongle.create(dfu_object::data, 1024), success(0x01));
    }
    {
        SCOPED_TRACE("CRC answers that are off, for data only");
        conversation dongle;
        dongle.target.behaviour.wrong_crc = dfu_object::data;
        dongle.send_init_packet(unsigned_init_packet);
        EXPECT_EQ(dongle.ask("\x03"), success(0x03, le32(68) + le32(crc32_of(unsigned_init_packet))));
        dongle.ask(bytes({0x06, 0x02}));
        dongle.create(dfu_object::data, 1024);
        dongle.write(image);
        EXPECT_EQ(dongle.ask("\x03"), success(0x03, le32(1024) + le32(crc32_of(image) ^ 1)));
    }
    {
        SCOPED_TRACE("silence after so many image bytes");
        conversation dongle;
        dongle.target.behaviour.silent_after = 600;
        dongle.send_init_packet(unsigned_init_packet);
        dongle.create(dfu_object::data, 1024);
        dongle.write(image.substr(0, 512));
        EXPECT_EQ(dongle.ask("\x03"), success(0x03, le32(512) + le32(crc32_of(image.substr(0, 512)))));
        dongle.write(image.substr(512, 512));
        EXPECT_EQ(dongle.ask("\x03"), std::nullopt);
        EXPECT_EQ(dongle.ask("\x07"), std::nullopt);
    }
}

TEST(DfuTarget, SendsReceiptsEveryPrnWritesOfAnObject)
{
    conversation dongle;
    dongle.ask(bytes({0x02, 0x02, 0x00}));
    dongle.send_init_packet(unsigned_init_packet); // one write: no receipt
    const std::string image = test_image();
    dongle.create(dfu_object::data, 1024);
    EXPECT_EQ(dongle.write(image.substr(0, 100)), std::nullopt);
    EXPECT_EQ(dongle.write(image.substr(100, 100)), success(0x03, le32(200) + le32(crc32_of(image.substr(0, 200)))));
    EXPECT_EQ(dongle.write(image.substr(200, 100)), std::nullopt);
}

} // namespace
