/*
 * Builds the serial DFU requests as byte strings, frames them with SLIP, rebuilds frames byte by
 * byte from the serial stream, and checks each reply against the request it answers. A reply
 * passes decode_reply before decode_select_reply or decode_crc_reply read its payload, since they
 * rely on the size it checked. A refusal becomes a dfu_refusal whose text comes from two code
 * tables, and a malformed answer becomes the failure from nonsense_reply. The only state kept
 * across calls is the caller's slip_reader.
 */
#include "dfu/wire_format.h"

#include "shared/remedies.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

// Inside a payload this byte travels as slip_escape then slip_escaped_end, and slip_escape itself
// as slip_escape then slip_escaped_escape.
constexpr char slip_end = '\xC0';
constexpr char slip_escape = '\xDB';
constexpr char slip_escaped_end = '\xDC';
constexpr char slip_escaped_escape = '\xDD';

std::string hex_byte(std::uint8_t value)
{
    // Room for "0x", two digits and the null; %02X pads, so 5 prints as "0x05".
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string request(std::uint8_t op)
{
    // Every request begins with its op code as one byte; the builders below append their
    // parameters to it.
    return std::string(1, static_cast<char>(op));
}

// What a bootloader's refusal means for the user, and what to do about it.
struct refusal_meaning {
    const char* sentence;
    const char* remedy; // from shared/remedies.h, or what the sentence calls for; null where there is nothing to do
};

// Result and extended error codes, each with its meaning.
struct refusal_code {
    std::uint8_t code;
    refusal_meaning meaning;
};

constexpr refusal_meaning malformed_request{"the dongle refused a request of this update as malformed",
                                            remedy::reset_and_try_again};
constexpr refusal_meaning unsupported_signing{"the package is signed or hashed in a way the dongle does not support",
                                              nullptr};

// Every result but success and extended error, whose code says what follows.
constexpr refusal_code result_meanings[] = {
    {dfu_result::op_code_not_supported,
     {"the dongle's bootloader does not know a request of this update", "it may need a newer bootloader"}},
    {dfu_result::invalid_parameter, malformed_request},
    {dfu_result::insufficient_resources, {"the firmware does not fit into the dongle's memory", nullptr}},
    {dfu_result::invalid_object,
     {"the dongle refused the package's init packet: it is damaged or signed with a key this dongle does not "
      "accept",
      remedy::use_package_for_dongle}},
    {dfu_result::unsupported_type, malformed_request},
    {dfu_result::operation_not_permitted,
     {"the dongle refused a step of the update out of order", remedy::reset_and_try_again}},
    {dfu_result::operation_failed,
     {"the dongle could not carry out a step of the update", remedy::reset_and_try_again}},
};
// Used for any result not listed above.
constexpr refusal_meaning unknown_result{"the dongle refused the update with a result this program does not know",
                                         remedy::reset_and_try_again};

// Consulted only when the result is extended_error; the extended code then picks the row.
constexpr refusal_code extended_error_meanings[] = {
    {dfu_extended_error::init_command_invalid,
     {"the dongle refused the package's init packet as invalid", remedy::use_package_for_dongle}},
    {dfu_extended_error::fw_version_failure,
     {"the dongle refused the firmware's version: it holds a newer one", nullptr}},
    {dfu_extended_error::hw_version_failure,
     {"the package is for other hardware than this dongle", remedy::use_package_for_xelt_dongle}},
    {dfu_extended_error::sd_version_failure, {"the package needs a SoftDevice that the dongle does not have", nullptr}},
    {dfu_extended_error::signature_missing,
     {"the package is not signed, and the dongle takes signed packages only", nullptr}},
    {dfu_extended_error::wrong_hash_type, unsupported_signing},
    {dfu_extended_error::hash_failed, {"the dongle could not check the firmware's hash", remedy::reset_and_try_again}},
    {dfu_extended_error::wrong_signature_type, unsupported_signing},
    {dfu_extended_error::verification_failed,
     {"the firmware arrived damaged or is not the one the package describes (its hash does not match)",
      remedy::reset_and_try_again}},
    {dfu_extended_error::insufficient_space,
     {"the firmware does not fit into the dongle's free flash memory", nullptr}},
};
constexpr refusal_meaning unknown_extended_error{"the dongle refused the update", remedy::reset_and_try_again};

template <std::size_t size>
refusal_meaning meaning_of(std::uint8_t code, const refusal_code (&meanings)[size], refusal_meaning unknown)
{
    // Linear search: the first row with the code wins, and a code in no row gives `unknown`.
    const auto known = std::find_if(std::begin(meanings), std::end(meanings),
                                    [code](const refusal_code& row) { return row.code == code; });
    return known != std::end(meanings) ? known->meaning : unknown;
}

std::string refusal_sentence(std::uint8_t result, std::uint8_t extended)
{
    // Result 0x0B with extended 0x05 picks fw_version_failure, whose remedy is null, so the text
    // is that sentence alone; result 0x08 gives its sentence, "; " and reset_and_try_again.
    const refusal_meaning meaning = result == dfu_result::extended_error
                                        ? meaning_of(extended, extended_error_meanings, unknown_extended_error)
                                        : meaning_of(result, result_meanings, unknown_result);
    return meaning.remedy ? std::string(meaning.sentence) + "; " + meaning.remedy : meaning.sentence;
}

} // namespace

std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc)
{
    // zlib's crc32 continues from `crc`, so crc32_of(b, crc32_of(a)) equals the CRC of a followed
    // by b; 0 starts a new sum.
    return static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string encode_slip_frame(std::string_view payload)
{
    std::string frame;
    // Each END or ESC grows by one byte; the reserve allows one such byte in sixteen plus the
    // final END, and the string grows beyond it when needed.
    frame.reserve(payload.size() + payload.size() / 16 + 1);
    for (const char byte : payload) {
        if (byte == slip_end)
            frame += {slip_escape, slip_escaped_end};
        else if (byte == slip_escape)
            frame += {slip_escape, slip_escaped_escape};
        else
            frame += byte;
    }
    frame += slip_end;
    return frame;
}

std::optional<std::string> add_slip_byte(slip_reader& reader, char byte)
{
    // END always ends the current frame and resets the reader, so a broken frame costs only itself
    // and the next one starts clean.
    if (byte == slip_end) {
        // A frame dropped for a bad escape, or cut by END right after ESC, yields nothing; two
        // ENDs in a row yield an empty payload.
        const bool complete = !reader.discarding && !reader.after_escape;
        std::string frame = std::move(reader.frame);
        reader = slip_reader{};
        if (complete)
            return frame;
        return std::nullopt;
    }
    if (reader.discarding)
        return std::nullopt;
    // ESC followed by anything but the two escape codes marks the frame broken, and the bytes up
    // to the next END are ignored.
    if (reader.after_escape) {
        reader.after_escape = false;
        if (byte == slip_escaped_end)
            reader.frame += slip_end;
        else if (byte == slip_escaped_escape)
            reader.frame += slip_escape;
        else
            reader.discarding = true;
        return std::nullopt;
    }
    if (byte == slip_escape)
        reader.after_escape = true;
    else
        reader.frame += byte;
    return std::nullopt;
}

std::string set_prn_request(std::uint16_t receipt_interval)
{
    std::string bytes = request(dfu_op::set_prn);
    // Two bytes little-endian after the op code, so an interval of 256 sends op, 0x00, 0x01.
    append_little_endian(bytes, receipt_interval, 2);
    return bytes;
}

std::string get_mtu_request()
{
    return request(dfu_op::get_mtu);
}

std::string select_request(dfu_object type)
{
    return request(dfu_op::select) + static_cast<char>(type);
}

std::string create_request(dfu_object type, std::uint32_t size)
{
    std::string bytes = request(dfu_op::create) + static_cast<char>(type);
    append_little_endian(bytes, size, 4);
    return bytes;
}

std::string write_request(std::string_view bytes)
{
    // The data follows the op code without a length; the frame's END marks where it stops.
    return request(dfu_op::write).append(bytes);
}

std::string calculate_crc_request()
{
    return request(dfu_op::calculate_crc);
}

std::string execute_request()
{
    return request(dfu_op::execute);
}

std::string protocol_version_request()
{
    return request(dfu_op::protocol_version);
}

std::string hardware_version_request()
{
    return request(dfu_op::hardware_version);
}

std::string firmware_version_request(std::uint8_t image_index)
{
    return request(dfu_op::firmware_version) + static_cast<char>(image_index);
}

std::string request_name(std::uint8_t op)
{
    // Linear search of dfu_request_names; an op not there is shown by its code.
    for (const dfu_request_name& request : dfu_request_names)
        if (request.op == op)
            return request.name;
    return "request " + hex_byte(op);
}

std::string refusal_codes(std::uint8_t result, std::uint8_t extended)
{
    return "result " + hex_byte(result)
           + (result == dfu_result::extended_error ? ", extended error " + hex_byte(extended) : std::string());
}

dfu_refusal::dfu_refusal(const std::string& sentence, std::uint8_t result_code, std::uint8_t extended_code)
    : failure(sentence + " (" + refusal_codes(result_code, extended_code) + ")"), result(result_code),
      extended(extended_code)
{
}

std::string_view decode_reply(std::uint8_t op, std::string_view frame, std::size_t payload_size)
{
    if (frame.size() < 3)
        throw nonsense_reply(op, std::to_string(frame.size()) + " bytes");
    const auto response = static_cast<std::uint8_t>(frame[0]);
    const auto answered = static_cast<std::uint8_t>(frame[1]);
    const auto result = static_cast<std::uint8_t>(frame[2]);
    // The order of checks decides the message a bad frame gets: wrong start byte, then a reply to
    // another op, then a refusal, then a short payload.
    if (response != dfu_op::response)
        throw nonsense_reply(op, "it starts with " + hex_byte(response) + ", not " + hex_byte(dfu_op::response));
    if (answered != op)
        throw nonsense_reply(op, "it answers " + request_name(answered));
    if (result == dfu_result::extended_error && frame.size() < 4)
        throw nonsense_reply(op, "an extended error without its code");
    if (result != dfu_result::success) {
        // The extended code is read only with extended_error, whose fourth byte was checked above;
        // otherwise it is 0.
        const auto extended = result == dfu_result::extended_error ? static_cast<std::uint8_t>(frame[3]) : 0;
        throw dfu_refusal(refusal_sentence(result, extended), result, extended);
    }
    // The view points into `frame`, so the caller's buffer must outlive it; bytes beyond
    // payload_size stay in it.
    const std::string_view payload = frame.substr(3);
    // A Select reply needs 3 + 12 bytes, so a 10-byte frame reports "10 bytes, 15 expected".
    if (payload.size() < payload_size)
        throw nonsense_reply(op, std::to_string(frame.size()) + " bytes, " + std::to_string(payload_size + 3)
                                  + " expected");
    return payload;
}

bool is_reply_to_other_request(std::uint8_t op, std::string_view frame)
{
    // Needs only two bytes; a frame not starting with response counts as no reply here, and
    // decode_reply rejects it.
    return frame.size() >= 2 && static_cast<std::uint8_t>(frame[0]) == dfu_op::response
           && static_cast<std::uint8_t>(frame[1]) != op;
}

failure nonsense_reply(std::uint8_t op, const std::string& why)
{
    return failure("the dongle's answer to " + request_name(op) + " makes no sense (" + why
                   + "); " + remedy::reset_and_try_again);
}

select_reply decode_select_reply(std::string_view payload)
{
    // Three little-endian words at offsets 0, 4 and 8, in the order max_size, offset, crc.
    return {read_little_endian(payload.substr(0, 4)), read_little_endian(payload.substr(4, 4)),
            read_little_endian(payload.substr(8, 4))};
}

crc_reply decode_crc_reply(std::string_view payload)
{
    // Offset then CRC, four bytes each.
    return {read_little_endian(payload.substr(0, 4)), read_little_endian(payload.substr(4, 4))};
}
