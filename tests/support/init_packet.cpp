/*
 * Decodes and encodes DFU init packets with a small protobuf reader and writer of its own.
 * Decoding walks each message with for_each_field, which pulls one key and value at a time through
 * read_field, read_varint and take from a shrinking string_view. The read_* functions descend
 * Packet, SignedCommand, Command and InitCommand and fill one init_packet passed down by
 * reference. Encoding goes the other way: it builds each nested message into its own string from
 * the inside out, then writes it as a length-delimited field of its parent, so every length is
 * known before it is written. nrfutil_init_packet only fills the structure, for encode_init_packet
 * to encode.
 */
#include "support/init_packet.h"

#include <stdexcept>

namespace {

// Field numbers of nRF5 SDK's dfu-cc.proto.
namespace packet_field {
constexpr int command = 1;
constexpr int signed_command = 2;
}
namespace signed_command_field {
constexpr int command = 1;
constexpr int signature_type = 2;
constexpr int signature = 3;
}
namespace command_field {
constexpr int op_code = 1;
constexpr int init = 2;
}
namespace init_field {
constexpr int fw_version = 1;
constexpr int hw_version = 2;
constexpr int sd_req = 3;
constexpr int type = 4;
constexpr int sd_size = 5;
constexpr int bl_size = 6;
constexpr int app_size = 7;
constexpr int hash = 8;
constexpr int is_debug = 9;
constexpr int boot_validation = 10;
}
namespace hash_field {
constexpr int hash_type = 1;
constexpr int hash = 2;
}
namespace boot_validation_field {
constexpr int type = 1;
constexpr int bytes = 2;
}

// Protobuf wire types, the low three bits of each key; read_field throws on any other value.
enum wire_type { varint = 0, fixed64 = 1, length_delimited = 2, fixed32 = 5 };

// One decoded field: value is set only for varint fields and bytes only for length-delimited ones,
// and fixed-width fields leave both empty. bytes views the caller's buffer, so it is valid only
// while that buffer lives.
struct protobuf_field {
    int number = 0;
    int type = 0;
    std::uint64_t value = 0;   // varint fields
    std::string_view bytes;    // length-delimited fields
};

// Reads a base-128 varint from the front of rest and consumes it: seven bits per byte, least
// significant group first, with the high bit set on every byte but the last. For example, 0xAC
// 0x02 gives 0x2C | 0x02 << 7 = 44 + 256 = 300.
std::uint64_t read_varint(std::string_view& rest)
{
    std::uint64_t value = 0;
    // Shifts 0, 7, ..., 63 allow at most ten bytes; an eleventh continuation byte ends in the
    // throw below.
    for (int shift = 0; shift < 64; shift += 7) {
        if (rest.empty())
            throw std::invalid_argument("truncated varint");
        const auto byte = static_cast<unsigned char>(rest.front());
        rest.remove_prefix(1);
        value |= std::uint64_t(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return value;
    }
    throw std::invalid_argument("varint longer than 10 bytes");
}

// Splits the first size bytes off rest. The size comes from the data, so it is checked against
// what remains before it is cast to size_t.
std::string_view take(std::string_view& rest, std::uint64_t size)
{
    if (size > rest.size())
        throw std::invalid_argument("field runs past the end of its message");
    const std::string_view taken = rest.substr(0, static_cast<std::size_t>(size));
    rest.remove_prefix(static_cast<std::size_t>(size));
    return taken;
}

// Reads one key and its value. The key packs field number and wire type as number << 3 | type, so
// key 0x12 is field 2, length-delimited. Fixed64 and fixed32 values are skipped, because no field
// read here uses them.
protobuf_field read_field(std::string_view& rest)
{
    const std::uint64_t key = read_varint(rest);
    protobuf_field field;
    field.number = static_cast<int>(key >> 3);
    field.type = static_cast<int>(key & 7);
    switch (field.type) {
    case varint:
        field.value = read_varint(rest);
        break;
    case fixed64:
        take(rest, 8);
        break;
    case length_delimited:
        field.bytes = take(rest, read_varint(rest));
        break;
    case fixed32:
        take(rest, 4);
        break;
    default:
        throw std::invalid_argument("unknown wire type " + std::to_string(field.type));
    }
    // Checked only after the value is consumed; 0 is not a valid protobuf field number.
    if (field.number == 0)
        throw std::invalid_argument("field number 0");
    return field;
}

// Calls `use` for every field of the message.
template <typename Use>
void for_each_field(std::string_view message, Use use)
{
    // Each read_field consumes at least the key, so the loop ends; a field cut short throws
    // instead.
    while (!message.empty())
        use(read_field(message));
}

// Keeps only the low 32 bits of the varint, so a larger value is truncated, not rejected.
std::uint32_t as_uint32(const protobuf_field& field)
{
    if (field.type != varint)
        throw std::invalid_argument("field " + std::to_string(field.number) + " is not a varint");
    return static_cast<std::uint32_t>(field.value);
}

std::string_view as_message(const protobuf_field& field)
{
    if (field.type != length_delimited)
        throw std::invalid_argument("field " + std::to_string(field.number) + " is not length-delimited");
    return field.bytes;
}

// A repeated uint32, packed (as nrfutil writes it) or one value per field.
void add_uint32s(const protobuf_field& field, std::vector<std::uint32_t>& values)
{
    // An unpacked entry appends one value; a packed entry is a run of varints filling its bytes.
    // sd_req {0} packed is the field 0x1A 0x01 0x00: key 3 << 3 | 2, length 1, value 0.
    if (field.type != length_delimited) {
        values.push_back(as_uint32(field));
        return;
    }
    std::string_view packed = field.bytes;
    while (!packed.empty())
        values.push_back(static_cast<std::uint32_t>(read_varint(packed)));
}

// Unknown fields are skipped, and a repeated hash_type or hash keeps its last value.
void read_hash(std::string_view message, init_packet& packet)
{
    for_each_field(message, [&](const protobuf_field& field) {
        if (field.number == hash_field::hash_type)
            packet.hash_type = as_uint32(field);
        else if (field.number == hash_field::hash)
            packet.hash = std::string(as_message(field));
    });
}

void read_boot_validation(std::string_view message, init_packet& packet)
{
    // Each BootValidation message adds one entry, so repeated field 10 yields a list in packet
    // order; missing subfields stay at their defaults.
    init_packet::boot_validation validation;
    for_each_field(message, [&](const protobuf_field& field) {
        if (field.number == boot_validation_field::type)
            validation.type = as_uint32(field);
        else if (field.number == boot_validation_field::bytes)
            validation.bytes = std::string(as_message(field));
    });
    packet.boot_validations.push_back(validation);
}

// Unknown field numbers fall to default and are ignored. Scalars take their last occurrence, while
// sd_req and boot_validations grow with each occurrence.
void read_init_command(std::string_view message, init_packet& packet)
{
    for_each_field(message, [&](const protobuf_field& field) {
        switch (field.number) {
        case init_field::fw_version: packet.fw_version = as_uint32(field); break;
        case init_field::hw_version: packet.hw_version = as_uint32(field); break;
        case init_field::sd_req: add_uint32s(field, packet.sd_req); break;
        case init_field::type: packet.fw_type = as_uint32(field); break;
        case init_field::sd_size: packet.sd_size = as_uint32(field); break;
        case init_field::bl_size: packet.bl_size = as_uint32(field); break;
        case init_field::app_size: packet.app_size = as_uint32(field); break;
        case init_field::hash: read_hash(as_message(field), packet); break;
        case init_field::is_debug: packet.is_debug = as_uint32(field) != 0; break;
        case init_field::boot_validation: read_boot_validation(as_message(field), packet); break;
        default: break;
        }
    });
}

// Shared by plain and signed packets; both fill the same struct.
void read_command(std::string_view message, init_packet& packet)
{
    for_each_field(message, [&](const protobuf_field& field) {
        if (field.number == command_field::op_code)
            packet.op_code = as_uint32(field);
        else if (field.number == command_field::init) {
            // The raw InitCommand bytes are kept exactly as they lie in the packet, before
            // decoding, so a test sees the bytes a signature covers.
            packet.init_command = std::string(as_message(field));
            read_init_command(as_message(field), packet);
        }
    });
}

} // namespace

// Packet field 1 holds a plain Command; field 2 holds a SignedCommand, whose inner field 1 is the
// Command. Any other top-level field is skipped. When a packet holds several commands, each is
// decoded in turn into the same struct, so later scalars overwrite earlier ones and the lists
// grow.
init_packet parse_init_packet(std::string_view bytes)
{
    init_packet packet;
    bool has_command = false;
    for_each_field(bytes, [&](const protobuf_field& field) {
        if (field.number == packet_field::command) {
            read_command(as_message(field), packet);
            has_command = true;
        } else if (field.number == packet_field::signed_command) {
            // Set by the wrapper alone, even when the signature fields are absent.
            packet.is_signed = true;
            for_each_field(as_message(field), [&](const protobuf_field& inner) {
                if (inner.number == signed_command_field::command) {
                    read_command(as_message(inner), packet);
                    has_command = true;
                } else if (inner.number == signed_command_field::signature_type) {
                    packet.signature_type = as_uint32(inner);
                } else if (inner.number == signed_command_field::signature) {
                    packet.signature = std::string(as_message(inner));
                }
            });
        }
    });
    // Empty input, or a packet of only unknown fields, gets this far without an error, so the
    // missing command is reported here.
    if (!has_command)
        throw std::invalid_argument("no command in the packet");
    return packet;
}

namespace {

// The do-while emits one byte even for 0. For example, 300 becomes 0xAC (44 with the continuation
// bit) and then 0x02.
void append_varint(std::string& out, std::uint64_t value)
{
    do {
        const auto low = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
        out += static_cast<char>(value ? low | 0x80 : low);
    } while (value);
}

void append_key(std::string& out, int number, wire_type type)
{
    // Field 8, length-delimited, gives 8 << 3 | 2 = 66.
    append_varint(out, static_cast<std::uint64_t>(number) << 3 | type);
}

// An absent optional writes nothing; a present 0 is still written.
void append_number(std::string& out, int number, const std::optional<std::uint32_t>& value)
{
    if (!value)
        return;
    append_key(out, number, varint);
    append_varint(out, *value);
}

void append_bytes(std::string& out, int number, std::string_view bytes)
{
    // An empty string still writes the key and a zero length.
    append_key(out, number, length_delimited);
    append_varint(out, bytes.size());
    out += bytes;
}

// Writes InitCommand fields in field-number order. sd_req is written packed and only when
// non-empty, and the Hash message only when hash_type is set. is_debug is always written, as 0 or
// 1, and each boot_validations entry becomes one BootValidation message.
std::string encode_init_command(const init_packet& packet)
{
    std::string init;
    append_number(init, init_field::fw_version, packet.fw_version);
    append_number(init, init_field::hw_version, packet.hw_version);
    if (!packet.sd_req.empty()) {
        std::string packed;
        for (const std::uint32_t fwid : packet.sd_req)
            append_varint(packed, fwid);
        append_bytes(init, init_field::sd_req, packed);
    }
    append_number(init, init_field::type, packet.fw_type);
    append_number(init, init_field::sd_size, packet.sd_size);
    append_number(init, init_field::bl_size, packet.bl_size);
    append_number(init, init_field::app_size, packet.app_size);
    if (packet.hash_type) {
        std::string hash;
        append_number(hash, hash_field::hash_type, packet.hash_type);
        append_bytes(hash, hash_field::hash, packet.hash);
        append_bytes(init, init_field::hash, hash);
    }
    append_number(init, init_field::is_debug, packet.is_debug ? 1u : 0u);
    for (const init_packet::boot_validation& validation : packet.boot_validations) {
        std::string entry;
        append_number(entry, boot_validation_field::type, validation.type);
        append_bytes(entry, boot_validation_field::bytes, validation.bytes);
        append_bytes(init, init_field::boot_validation, entry);
    }
    return init;
}

} // namespace

// Builds from the inside out: InitCommand goes into Command field 2. The Command then goes into
// Packet field 1, or, when is_signed, into SignedCommand field 1 with the signature type and
// signature, which becomes Packet field 2. init_command is not consulted; the InitCommand is
// always re-encoded from the fields.
std::string encode_init_packet(const init_packet& packet)
{
    std::string command;
    append_number(command, command_field::op_code, packet.op_code);
    append_bytes(command, command_field::init, encode_init_command(packet));
    std::string bytes;
    if (!packet.is_signed) {
        append_bytes(bytes, packet_field::command, command);
        return bytes;
    }
    std::string signed_command;
    append_bytes(signed_command, signed_command_field::command, command);
    append_number(signed_command, signed_command_field::signature_type, packet.signature_type);
    append_bytes(signed_command, signed_command_field::signature, packet.signature);
    append_bytes(bytes, packet_field::signed_command, signed_command);
    return bytes;
}

init_packet nrfutil_init_packet(std::uint32_t fw_type, std::size_t size, const std::array<std::uint8_t, 32>& digest,
                                std::uint32_t softdevice_size)
{
    // size is cut to 32 bits.
    const auto image_size = static_cast<std::uint32_t>(size);
    init_packet packet;
    packet.op_code = init_op_code;
    packet.fw_type = fw_type;
    packet.fw_version = fw_type == softdevice_fw_type ? 0xFFFFFFFF : 1;
    packet.hw_version = 52;
    packet.sd_req = {0x00};
    // The image size goes to the field of its part. For a SoftDevice+bootloader of 150000 bytes
    // with softdevice_size 100000: sd_size is 100000, bl_size is 150000 - 100000 = 50000, and
    // app_size is 0.
    packet.sd_size = fw_type == softdevice_fw_type ? image_size
                     : fw_type == softdevice_bootloader_fw_type ? softdevice_size
                                                                : 0;
    packet.bl_size = fw_type == bootloader_fw_type ? image_size
                     : fw_type == softdevice_bootloader_fw_type ? image_size - softdevice_size
                                                                : 0;
    packet.app_size = fw_type == application_fw_type || fw_type == external_application_fw_type ? image_size : 0;
    packet.hash_type = sha256_hash_type;
    // Stores the digest in reverse byte order.
    packet.hash.assign(digest.rbegin(), digest.rend());
    // A SoftDevice+bootloader is checked as two images: the SoftDevice's, then the bootloader's.
    packet.boot_validations.assign(fw_type == softdevice_bootloader_fw_type ? 2 : 1, {generated_crc_validation, ""});
    return packet;
}
