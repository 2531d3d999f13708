#include "package/init_packet_encoding.h"

#include <cstdint>

namespace {

enum wire_type : std::uint32_t { varint = 0, length_delimited = 2 };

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

} // namespace

std::string encode_init_command(const init_packet_fields& fields)
{
    std::string command;
    append_number(command, 1, fields.fw_version);
    append_number(command, 2, fields.hw_version);
    std::string sd_req;
    for (const std::uint32_t id : fields.sd_req)
        append_varint(sd_req, id);
    if (!sd_req.empty())
        append_bytes(command, 3, sd_req);
    append_number(command, 4, static_cast<std::uint32_t>(fields.type));
    append_number(command, 5, fields.sd_size);
    append_number(command, 6, fields.bl_size);
    append_number(command, 7, fields.app_size);
    std::string hash;
    append_number(hash, 1, static_cast<std::uint32_t>(fields.hash_type));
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
    append_number(command, 1, static_cast<std::uint32_t>(command_op_code::init));
    append_bytes(command, 2, init_command);
    std::string packet;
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
