#pragma once

#include "shared/failure.h"
#include "shared/little_endian.h" // integers travel little-endian

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The serial DFU protocol of the nRF5 SDK's bootloader, as both sides speak it:
// requests and replies, their SLIP framing, and what a reply means.

namespace dfu_op {
constexpr std::uint8_t protocol_version = 0x00;
constexpr std::uint8_t create = 0x01;
constexpr std::uint8_t set_prn = 0x02;
constexpr std::uint8_t calculate_crc = 0x03;
constexpr std::uint8_t execute = 0x04;
constexpr std::uint8_t select = 0x06;
constexpr std::uint8_t get_mtu = 0x07;
constexpr std::uint8_t write = 0x08;
constexpr std::uint8_t ping = 0x09;
constexpr std::uint8_t hardware_version = 0x0A;
constexpr std::uint8_t firmware_version = 0x0B;
constexpr std::uint8_t response = 0x60;
} // namespace dfu_op

// Each request with the name the protocol gives it ("Execute"), for messages.
struct dfu_request_name {
    std::uint8_t op;
    const char* name;
};
constexpr dfu_request_name dfu_request_names[] = {
    {dfu_op::create, "Create"},   {dfu_op::set_prn, "Set PRN"}, {dfu_op::calculate_crc, "Calculate CRC"},
    {dfu_op::execute, "Execute"}, {dfu_op::select, "Select"},   {dfu_op::get_mtu, "Get MTU"},
    {dfu_op::write, "Write"},     {dfu_op::ping, "Ping"},
    {dfu_op::protocol_version, "Protocol Version"},   {dfu_op::hardware_version, "Hardware Version"},
    {dfu_op::firmware_version, "Firmware Version"},
};

namespace dfu_result {
constexpr std::uint8_t success = 0x01;
constexpr std::uint8_t op_code_not_supported = 0x02;
constexpr std::uint8_t invalid_parameter = 0x03;
constexpr std::uint8_t insufficient_resources = 0x04;
constexpr std::uint8_t invalid_object = 0x05;
constexpr std::uint8_t unsupported_type = 0x07;
constexpr std::uint8_t operation_not_permitted = 0x08;
constexpr std::uint8_t operation_failed = 0x0A;
constexpr std::uint8_t extended_error = 0x0B;
} // namespace dfu_result

namespace dfu_extended_error {
constexpr std::uint8_t init_command_invalid = 0x04;
constexpr std::uint8_t fw_version_failure = 0x05;
constexpr std::uint8_t hw_version_failure = 0x06;
constexpr std::uint8_t sd_version_failure = 0x07;
constexpr std::uint8_t signature_missing = 0x08;
constexpr std::uint8_t wrong_hash_type = 0x09;
constexpr std::uint8_t hash_failed = 0x0A;
constexpr std::uint8_t wrong_signature_type = 0x0B;
constexpr std::uint8_t verification_failed = 0x0C;
constexpr std::uint8_t insufficient_space = 0x0D;
} // namespace dfu_extended_error

enum class dfu_object : std::uint8_t { none = 0, command = 1, data = 2 };

// The CRC-32 that Calculate CRC reports (zlib's), continued from `crc` so that it
// can run over an image piece by piece.
std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc = 0);

// SLIP framing as the serial DFU transport uses it: every frame ends with one END
// byte, and END and ESC inside a frame are escaped.
std::string encode_slip_frame(std::string_view payload);

// The most a reply frame holds, unescaped. The longest reply, Select's, has 15
// bytes; a frame that grows past this is no reply, whatever follows.
constexpr std::size_t reply_frame_limit = 64;

// A frame being decoded, byte by byte as it arrives.
struct slip_reader {
    std::string frame;
    bool after_escape = false;
    bool discarding = false; // after a broken escape, up to the next END
};

// Adds one received byte; the frame's payload when this byte completed one.
std::optional<std::string> add_slip_byte(slip_reader& reader, char byte);

// The requests, unframed.
std::string set_prn_request(std::uint16_t receipt_interval);
std::string get_mtu_request();
std::string select_request(dfu_object type);
std::string create_request(dfu_object type, std::uint32_t size);
std::string write_request(std::string_view bytes);
std::string calculate_crc_request();
std::string execute_request();
// What a bootloader holds, asked without changing anything (dfu/version_requests).
std::string protocol_version_request();
std::string hardware_version_request();
std::string firmware_version_request(std::uint8_t image_index);

// A request's name from dfu_request_names; "request 0x0F" for an op code not there.
std::string request_name(std::uint8_t op);

// The replies' payloads after the three bytes of response, op code and result.
struct select_reply {
    std::uint32_t max_size = 0;
    std::uint32_t offset = 0;
    std::uint32_t crc = 0;
};
struct crc_reply {
    std::uint32_t offset = 0;
    std::uint32_t crc = 0;
};
constexpr std::size_t select_reply_size = 12;
constexpr std::size_t crc_reply_size = 8;
constexpr std::size_t mtu_reply_size = 2;

// A bootloader's answer codes as the messages show them: "result 0x0B, extended
// error 0x05", or "result 0x08" when the result has no extended error.
std::string refusal_codes(std::uint8_t result, std::uint8_t extended);

// The bootloader refused a request: the failure's text is `sentence`, what that
// means for the user, followed by the codes in parentheses.
struct dfu_refusal : failure {
    dfu_refusal(const std::string& sentence, std::uint8_t result_code, std::uint8_t extended_code);
    std::uint8_t result;
    std::uint8_t extended; // with result 0x0B (extended error), else 0
};

// The payload of a successful reply to `op` that holds at least `payload_size`
// bytes. Throws a dfu_refusal when the bootloader refused the request, and a
// failure saying why when the frame is no reply to `op` at all.
std::string_view decode_reply(std::uint8_t op, std::string_view frame, std::size_t payload_size);

// Whether `frame` is a reply, but to another request than `op`: one that came too
// late for its own request, such as the reply a USB CDC dongle could not deliver
// while the port was closed and delivers after the next open.
bool is_reply_to_other_request(std::uint8_t op, std::string_view frame);

// The failure for an answer to `op` that makes no sense, saying `why`.
failure nonsense_reply(std::uint8_t op, const std::string& why);

// The fields of a payload that decode_reply has checked for their size.
select_reply decode_select_reply(std::string_view payload);
crc_reply decode_crc_reply(std::string_view payload);
