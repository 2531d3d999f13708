/*
 * Decodes an init packet with nanopb into init_packet_fields: decode_init_packet parses the
 * Packet, takes its signed command over its plain one, and hands an INIT command's InitCommand to
 * take_init_command, which copies its fields across.
 */
#include "package/init_packet.h"

#include "package/dfu_cc/dfu-cc.pb.h"
#include "shared/failure.h"

#include <pb_decode.h>

#include <cstring>

namespace {

// nanopb stores an enumeration in a C enum, which may hold any value the wire
// carried; copied as its bytes, it never passes through a C++ value of that enum.
template <typename Enumeration, typename Field>
Enumeration value_of(const Field& field)
{
    // The memcpy below reads exactly four bytes, so the field must be that size.
    static_assert(sizeof(Field) == sizeof(std::uint32_t));
    std::uint32_t value;
    std::memcpy(&value, &field, sizeof value);
    return static_cast<Enumeration>(value);
}

template <typename Bytes>
std::string string_of(const Bytes& field)
{
    return std::string(reinterpret_cast<const char*>(field.bytes), field.size);
}

void take_init_command(const dfu_InitCommand& init, init_packet_fields& fields)
{
    fields.fw_version = init.fw_version;
    fields.hw_version = init.hw_version;
    // Only the first sd_req_count entries of nanopb's fixed array are set.
    fields.sd_req.assign(init.sd_req, init.sd_req + init.sd_req_count);
    fields.type = value_of<firmware_type>(init.type);
    fields.sd_size = init.sd_size;
    fields.bl_size = init.bl_size;
    fields.app_size = init.app_size;
    // Without a hash, hash_type stays none and hash stays empty.
    if (init.has_hash) {
        fields.hash_type = value_of<hash_algorithm>(init.hash.hash_type);
        fields.hash = string_of(init.hash.hash);
    }
    for (pb_size_t i = 0; i < init.boot_validation_count; ++i)
        fields.boot_validations.push_back(
            {value_of<boot_validation_type>(init.boot_validation[i].type), string_of(init.boot_validation[i].bytes)});
    fields.is_debug = init.is_debug;
}

} // namespace

init_packet_fields decode_init_packet(std::string_view bytes)
{
    // Starting from zero leaves every field the stream lacks at its default and every has_ flag
    // false.
    dfu_Packet packet = dfu_Packet_init_zero;
    pb_istream_t stream = pb_istream_from_buffer(reinterpret_cast<const pb_byte_t*>(bytes.data()), bytes.size());
    if (!pb_decode(&stream, dfu_Packet_fields, &packet))
        throw failure(PB_GET_ERROR(&stream));

    init_packet_fields fields;
    const dfu_Command* command = nullptr;
    if (packet.has_signed_command) {
        command = &packet.signed_command.command;
        fields.is_signed = true;
        fields.signature_type = value_of<signature_algorithm>(packet.signed_command.signature_type);
        fields.signature = string_of(packet.signed_command.signature);
    } else if (packet.has_command) {
        command = &packet.command;
    }
    // A reset command, a command without its InitCommand, or a packet with no command at all
    // leaves every InitCommand field at its default.
    fields.has_init_command = command && command->has_op_code
                              && value_of<command_op_code>(command->op_code) == command_op_code::init
                              && command->has_init;
    if (fields.has_init_command)
        take_init_command(command->init, fields);
    return fields;
}
