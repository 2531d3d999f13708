// Fuzz target of what the engine makes of the bytes that come from the dongle: the
// SLIP reader and the reply decoders. No input may crash, hang or trip a sanitizer;
// a failure thrown for a nonsense reply is the decoder doing its job. The first
// byte chooses the request the replies are taken to answer; the rest arrives on
// the wire. Each frame's SLIP encoding must also read back as the same frame.

#include "dfu/wire_format.h"
#include "shared/failure.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

std::size_t payload_size_of_reply_to(std::uint8_t op)
{
    switch (op) {
    case dfu_op::select:
        return select_reply_size;
    case dfu_op::calculate_crc:
        return crc_reply_size;
    case dfu_op::get_mtu:
        return mtu_reply_size;
    default:
        return 0;
    }
}

// As the engine reads each reply: with the payload size its request needs.
void decode_as_reply_to(std::uint8_t op, const std::string& frame)
{
    try {
        const std::string_view payload = decode_reply(op, frame, payload_size_of_reply_to(op));
        check(payload.size() >= payload_size_of_reply_to(op));
        if (op == dfu_op::select)
            decode_select_reply(payload);
        if (op == dfu_op::calculate_crc)
            decode_crc_reply(payload);
    } catch (const failure&) {
    }
}

void check_slip_round_trip(const std::string& payload)
{
    const std::string encoded = encode_slip_frame(payload);
    slip_reader reader;
    for (std::size_t i = 0; i + 1 < encoded.size(); ++i)
        check(!add_slip_byte(reader, encoded[i]));
    const auto decoded = add_slip_byte(reader, encoded.back());
    check(decoded && *decoded == payload);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t op = dfu_request_names[data[0] % std::size(dfu_request_names)].op;
    const std::string wire(reinterpret_cast<const char*>(data) + 1, size - 1);
    slip_reader reader;
    for (const char byte : wire) {
        if (const auto frame = add_slip_byte(reader, byte)) {
            decode_as_reply_to(op, *frame);
            check_slip_round_trip(*frame);
        }
    }
    check_slip_round_trip(wire);
    return 0;
}
