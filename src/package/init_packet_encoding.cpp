/*
 * Writes init packets in protobuf's wire format by hand and reads back the signed InitCommand's
 * bytes exactly as they lie. append_varint, append_key, append_number and append_bytes build each
 * message from the inside out: an inner message is encoded into its own string, then appended as a
 * length-delimited field of the outer one. field_bytes walks a message's keys to find one field
 * without decoding the rest.
 */
#include "package/init_packet_encoding.h"

#include <cstdint>
#include <optional>

namespace {

enum wire_type : std::uint32_t { varint = 0, length_delimited = 2 };

// Seven bits at a time, lowest first, with the top bit set on every byte but the last: 300 becomes
// 0xAC 0x02.
void append_varint(std::string& out, std::uint64_t value)
{
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

void append_key(std::string& out, std::uint32_t field, wire_type type)
{
    // The key is the field number above three bits of wire type: field 2, length-delimited, is
    // 0x12.
    append_varint(out, static_cast<std::uint64_t>(field) << 3 | type);
}

void append_number(std::string& out, std::uint32_t field, std::uint64_t value)
{
    append_key(out, field, varint);
    append_varint(out, value);
}

void append_bytes(std::string& out, std::uint32_t field, std::string_view bytes)
{
    append_key(out, field, length_delimited);
    append_varint(out, bytes.size());
    out += bytes;
}

// A varint at `at`, which it moves past; nullopt for one that runs past the end.
std::optional<std::uint64_t> read_varint(std::string_view bytes, std::size_t& at)
{
    std::uint64_t value = 0;
    // At most ten bytes are read, since shift stops below 64.
    for (int shift = 0; at < bytes.size() && shift < 64; shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes[at++]);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return value;
    }
    return std::nullopt;
}

// The bytes of the last length-delimited field `field` of `message` (protobuf's
// rule for a message field given twice is to merge; the last of the bootloader's
// single fields counts), or nullopt.
std::optional<std::string_view> field_bytes(std::string_view message, std::uint32_t field)
{
    std::optional<std::string_view> found;
    for (std::size_t at = 0; at < message.size();) {
        const auto key = read_varint(message, at);
        if (!key)
            return std::nullopt;
        switch (*key & 7) {
        case varint:
            if (!read_varint(message, at))
                return std::nullopt;
            break;
        case length_delimited: {
            const auto size = read_varint(message, at);
            // Compares with the bytes left rather than computing at + size, which could wrap.
            if (!size || *size > message.size() - at)
                return std::nullopt;
            if ((*key >> 3) == field)
                found = message.substr(at, static_cast<std::size_t>(*size));
            at += static_cast<std::size_t>(*size);
            break;
        }
        // Wire types 1 and 5 are fixed 8 and 4 bytes; any other, such as the group types, ends the
        // search with nullopt.
        case 1:
            at += 8;
            break;
        case 5:
            at += 4;
            break;
        default:
            return std::nullopt;
        }
        if (at > message.size())
            return std::nullopt;
    }
    return found;
}

} // namespace

std::string_view signed_init_command(std::string_view packet)
{
    // Packet field 2 is the signed command, its field 1 the command, and that one's field 2 the
    // InitCommand.
    const auto signed_command = field_bytes(packet, 2);
    const auto command = signed_command ? field_bytes(*signed_command, 1) : std::nullopt;
    const auto init = command ? field_bytes(*command, 2) : std::nullopt;
    return init ? *init : std::string_view();
}

std::string encode_init_command(const init_packet_fields& fields)
{
    std::string command;
    append_number(command, 1, fields.fw_version);
    append_number(command, 2, fields.hw_version);
    std::string sd_req;
    for (const std::uint32_t id : fields.sd_req)
        append_varint(sd_req, id);
    // An empty sd_req writes no field 3 at all, unlike the numbers, which are written even when 0.
    if (!sd_req.empty())
        append_bytes(command, 3, sd_req);
    append_number(command, 4, static_cast<std::uint32_t>(fields.type));
    append_number(command, 5, fields.sd_size);
    append_number(command, 6, fields.bl_size);
    append_number(command, 7, fields.app_size);
    std::string hash;
    append_number(hash, 1, static_cast<std::uint32_t>(fields.hash_type));
    // The hash message is written even when its bytes are empty, so field 8 is always there.
    append_bytes(hash, 2, fields.hash);
    append_bytes(command, 8, hash);
    append_number(command, 9, fields.is_debug ? 1 : 0);
    for (const boot_validation& validation : fields.boot_validations) {
        std::string item;
        append_number(item, 1, static_cast<std::uint32_t>(validation.type));
        append_bytes(item, 2, validation.bytes);
        append_bytes(command, 10, item);
    }
    return command;
}

std::string encode_init_packet(std::string_view init_command, std::string_view signature)
{
    std::string command;
    // The op code comes before the InitCommand in the Command.
    append_number(command, 1, static_cast<std::uint32_t>(command_op_code::init));
    append_bytes(command, 2, init_command);
    std::string packet;
    // Without a signature the Command goes in Packet field 1; with one, Packet field 2 holds a
    // SignedCommand of the Command, the signature type and the signature.
    if (signature.empty()) {
        append_bytes(packet, 1, command);
        return packet;
    }
    std::string signed_command;
    append_bytes(signed_command, 1, command);
    append_number(signed_command, 2, static_cast<std::uint32_t>(signature_algorithm::ecdsa_p256_sha256));
    append_bytes(signed_command, 3, signature);
    append_bytes(packet, 2, signed_command);
    return packet;
}
