/*
 * Encodes an init_packet_spec into init packet bytes with a writer of its own. Each nested message
 * (Hash, the packed sd_req, InitCommand, Command, SignedCommand) is built into a string and then
 * written as a length-delimited field of its parent. Every scalar is written even when zero, and
 * is_debug and the signature type are always 0.
 */
#include "support/init_packet_writer.h"

namespace {

void put_varint(std::string& out, std::uint64_t value)
{
    do {
        const auto low = static_cast<char>(value & 0x7F);
        value >>= 7;
        out += static_cast<char>(low | (value ? 0x80 : 0));
    } while (value);
}

void put_number(std::string& out, int field, std::uint64_t value)
{
    // Wire type 0 is the low bits of field << 3, so every number is written as a varint.
    put_varint(out, static_cast<std::uint64_t>(field) << 3);
    put_varint(out, value);
}

void put_bytes(std::string& out, int field, const std::string& bytes)
{
    put_varint(out, static_cast<std::uint64_t>(field) << 3 | 2);
    put_varint(out, bytes.size());
    out += bytes;
}

} // namespace

std::string make_init_packet(const init_packet_spec& spec)
{
    std::string hash;
    put_number(hash, 1, spec.hash_type);
    put_bytes(hash, 2, spec.hash);

    std::string sd_req;
    for (const std::uint32_t value : spec.sd_req)
        put_varint(sd_req, value);

    std::string init;
    put_number(init, 1, spec.fw_version);
    put_number(init, 2, spec.hw_version);
    // Written even when sd_req is empty, as a zero-length field.
    put_bytes(init, 3, sd_req);
    put_number(init, 4, spec.type);
    put_number(init, 5, spec.sd_size);
    put_number(init, 6, spec.bl_size);
    put_number(init, 7, spec.app_size);
    put_bytes(init, 8, hash);
    put_number(init, 9, 0);
    for (const std::uint32_t type : spec.boot_validation) {
        std::string validation;
        put_number(validation, 1, type);
        put_bytes(validation, 2, "");
        put_bytes(init, 10, validation);
    }

    std::string command;
    put_number(command, 1, spec.op_code);
    put_bytes(command, 2, init);

    std::string packet;
    // An empty signature gives a plain Command; a signature of any other length wraps the Command
    // in a SignedCommand.
    if (spec.signature.empty()) {
        put_bytes(packet, 1, command);
    } else {
        std::string signed_command;
        put_bytes(signed_command, 1, command);
        put_number(signed_command, 2, 0);
        put_bytes(signed_command, 3, spec.signature);
        put_bytes(packet, 2, signed_command);
    }
    return packet;
}
