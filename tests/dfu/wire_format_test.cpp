// The serial DFU protocol as the engine and the simulated dongle both speak it:
// SLIP framing, the CRC-32, the requests' bytes and names, and what a reply means:
// its payload, a refusal with its sentence and codes, or nonsense.

#include "dfu/wire_format.h"
#include "support/program_texts.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace std::string_literals;

namespace {

TEST(Slip, EscapesAndDecodesFramesByteByByte)
{
    // The payload holds both special bytes, 0xC0 (frame end) and 0xDB (escape), and also 0xDC and
    // 0xDD, which need no escaping on their own.
    const std::string payload = "\x08\xC0\x01\xDB\xDC\xDD"s;
    const std::string frame = encode_slip_frame(payload);
    // Traced: 0xC0 becomes DB DC, 0xDB becomes DB DD, the other bytes pass as they are, and one
    // 0xC0 closes the frame.
    EXPECT_EQ(frame, "\x08\xDB\xDC\x01\xDB\xDD\xDC\xDD\xC0"s);

    // The reader keeps the partial frame and the escape state between calls, so bytes may arrive
    // one at a time.
    slip_reader reader;
    std::vector<std::string> frames;
    // A broken escape spoils its frame only; the next one is read whole.
    for (const char byte : "\x01\xDB\x42\x02\xC0"s + frame + encode_slip_frame("\x07")) {
        // A frame comes out only on its closing 0xC0; in the leading junk, DB is followed by 0x42,
        // which is neither DC nor DD, so that frame is dropped.
        if (auto complete = add_slip_byte(reader, byte))
            frames.push_back(*complete);
    }
    // Only two frames come out: the spoiled one yields nothing and its fault does not reach the
    // frame after it.
    EXPECT_EQ(frames, (std::vector<std::string>{payload, "\x07"}));
}

TEST(WireFormat, Crc32MatchesPublishedVectors)
{
    // Empty input gives 0, and the second argument continues a running CRC, so "1234" followed by
    // "56789" gives the same value as "123456789" in one piece.
    EXPECT_EQ(crc32_of(""), 0u);
    EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32_of("56789", crc32_of("1234")), 0xCBF43926u) << "continued over pieces";
}

TEST(WireFormat, RequestsAreTheBytesOfTheProtocol)
{
    // Values are little-endian after the op byte: 0x0102 is sent as 02 01, and Create's size
    // 0x00011000 as 00 10 01 00 after the object type 02.
    EXPECT_EQ(set_prn_request(0x0102), "\x02\x02\x01"s);
    EXPECT_EQ(get_mtu_request(), "\x07"s);
    EXPECT_EQ(select_request(dfu_object::command), "\x06\x01"s);
    EXPECT_EQ(create_request(dfu_object::data, 0x00011000), "\x01\x02\x00\x10\x01\x00"s);
    // Write carries its bytes raw; escaping 0xC0 is left to the SLIP framing.
    EXPECT_EQ(write_request("\xC0\x01"s), "\x08\xC0\x01"s);
    EXPECT_EQ(calculate_crc_request(), "\x03"s);
    EXPECT_EQ(execute_request(), "\x04"s);
    EXPECT_EQ(protocol_version_request(), "\x00"s);
    EXPECT_EQ(hardware_version_request(), "\x0A"s);
    // Firmware version takes the image index as one byte after op 0x0B.
    EXPECT_EQ(firmware_version_request(2), "\x0B\x02"s);
}

TEST(WireFormat, EveryRequestHasItsOwnName)
{
    // The sets catch duplicates, because insert reports false for a value already present.
    std::set<std::uint8_t> ops;
    std::set<std::string> names;
    for (const dfu_request_name& request : dfu_request_names) {
        // The table and request_name must agree for each op listed.
        EXPECT_EQ(request_name(request.op), request.name);
        EXPECT_TRUE(ops.insert(request.op).second) << request.name;
        EXPECT_TRUE(names.insert(request.name).second) << request.name;
    }
    EXPECT_EQ(request_name(dfu_op::execute), "Execute");
    // An op missing from the table falls back to its hex value.
    EXPECT_EQ(request_name(0x0F), "request 0x0F");
}

// A reply of `result` (and `extended`) to Create.
std::string refusing_reply(unsigned result, unsigned extended)
{
    // 0x60 marks a reply, 0x01 names the op it answers (Create), then comes the result; the
    // extended code is added only for an extended error.
    std::string frame{'\x60', '\x01', static_cast<char>(result)};
    if (result == dfu_result::extended_error)
        frame += static_cast<char>(extended);
    return frame;
}

TEST(WireFormat, RefusalsSayWhatTheyMeanAndWhatToDoWithTheirCodes)
{
    // Each row gives a result, an extended code and the sentence the refusal must carry.
    for (const refusal_text& c : refusal_texts) {
        SCOPED_TRACE(c.text);
        try {
            decode_reply(dfu_op::create, refusing_reply(c.result, c.extended), 0);
            ADD_FAILURE() << "no refusal";
        } catch (const dfu_refusal& refusal) {
            EXPECT_EQ(refusal.what(), c.text);
            EXPECT_EQ(refusal.result, c.result);
            // The extended code counts only for an extended error; for any other result it must
            // read as 0.
            EXPECT_EQ(refusal.extended, c.result == dfu_result::extended_error ? c.extended : 0u);
        }
    }
    // The extended part is written only when there is one: result 0x0B, the extended error, shows
    // it, and 0x08 does not.
    EXPECT_EQ(refusal_codes(0x0B, 0x05), "result 0x0B, extended error 0x05");
    EXPECT_EQ(refusal_codes(0x08, 0), "result 0x08");
}

TEST(WireFormat, RepliesGiveTheirPayloadAndItsFields)
{
    // Header 60 06 01, then three little-endian 32-bit fields: max_size 0x1000 = 4096, offset
    // 0x2000 = 8192, and the CRC bytes 3D 4A 5B AE, read as 0xAE5B4A3D.
    const std::string select = "\x60\x06\x01"s + "\x00\x10\x00\x00"s + "\x00\x20\x00\x00"s + "\x3D\x4A\x5B\xAE"s;
    // The payload is a view into select, so select must outlive it.
    const std::string_view payload = decode_reply(dfu_op::select, select, select_reply_size);
    // The payload is the frame after its 3-byte header.
    EXPECT_EQ(payload, select.substr(3));
    const select_reply held = decode_select_reply(payload);
    EXPECT_EQ(held.max_size, 4096u);
    EXPECT_EQ(held.offset, 8192u);
    EXPECT_EQ(held.crc, 0xAE5B4A3Du);

    // Offset bytes 91 00 00 00 give 145, and 78 56 34 12 gives 0x12345678.
    const crc_reply crc = decode_crc_reply(decode_reply(dfu_op::calculate_crc,
                                                        "\x60\x03\x01\x91\x00\x00\x00\x78\x56\x34\x12"s,
                                                        crc_reply_size));
    EXPECT_EQ(crc.offset, 145u);
    EXPECT_EQ(crc.crc, 0x12345678u);
    // The MTU bytes 03 08, little-endian, are 0x0803 = 2051.
    EXPECT_EQ(read_little_endian(decode_reply(dfu_op::get_mtu, "\x60\x07\x01\x03\x08"s, mtu_reply_size)), 2051u);
    // Execute's reply carries no payload, so an empty view comes back.
    EXPECT_EQ(decode_reply(dfu_op::execute, "\x60\x04\x01"s, 0), "");
}

TEST(WireFormat, FramesThatAreNoReplyMakeNoSense)
{
    struct nonsense_case {
        std::uint8_t op;
        std::string frame;
        std::size_t payload_size;
        std::string why;
    };
    // One frame for each way a frame fails to be a reply: too short, wrong first byte, answering
    // another op, an extended error without its code, and a Select reply of 5 bytes where 15 are
    // needed.
    for (const nonsense_case& c : {
             nonsense_case{dfu_op::execute, "\x60\x04"s, 0, "2 bytes"},
             nonsense_case{dfu_op::execute, "\xFF\x04\x01"s, 0, "it starts with 0xFF, not 0x60"},
             nonsense_case{dfu_op::execute, "\x60\x01\x01"s, 0, "it answers Create"},
             nonsense_case{dfu_op::create, "\x60\x01\x0B"s, 0, "an extended error without its code"},
             nonsense_case{dfu_op::select, "\x60\x06\x01\x00\x02"s, select_reply_size, "5 bytes, 15 expected"},
         }) {
        SCOPED_TRACE(c.why);
        try {
            decode_reply(c.op, c.frame, c.payload_size);
            ADD_FAILURE() << "taken as a reply";
        } catch (const dfu_refusal&) {
            ADD_FAILURE() << "taken as a refusal";
        } catch (const failure& error) {
            // The sentence names the request that was sent and why the frame is no answer to it.
            EXPECT_EQ(error.what(), nonsense_answer(request_name(c.op), c.why));
        }
    }
}

// A reply that comes late, to another request, is told apart from nonsense.
TEST(WireFormat, RepliesToOtherRequestsAreToldApart)
{
    // A reply to Create while Set PRN waits is a reply to another request.
    EXPECT_TRUE(is_reply_to_other_request(dfu_op::set_prn, "\x60\x01\x01"s));
    // The same op is the awaited reply, not another request's.
    EXPECT_FALSE(is_reply_to_other_request(dfu_op::create, "\x60\x01\x01"s));
    // A frame that does not start with 0x60 is no reply to any request.
    EXPECT_FALSE(is_reply_to_other_request(dfu_op::create, "\xFF\x04\x01"s)) << "no reply at all";
    // One byte cannot name the op it answers, so it is not counted as another request's reply.
    EXPECT_FALSE(is_reply_to_other_request(dfu_op::create, "\x60"s));
}

} // namespace
