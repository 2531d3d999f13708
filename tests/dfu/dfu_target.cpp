/*
 * Simulates the dongle's DFU bootloader for tests. answer_request decodes one request and updates
 * a dfu_target; it returns the encoded reply, or nothing where the bootloader stays silent. A
 * transfer selects, creates, writes and executes the command object holding the init packet, then
 * data objects that build the image. Executing the init packet runs signature, version and size
 * checks; executing the last data object checks the hash and installs the image into the simulated
 * firmware. target_behaviour injects faults, and target_link passes SLIP-framed bytes through
 * answer_request.
 */
#include "dfu/dfu_target.h"

#include "dfu/checksums.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

std::string encode_reply(std::uint8_t op, std::uint8_t result, std::string_view payload)
{
    // Every reply is the response op, then the request's op and the result code, then the payload.
    std::string bytes{static_cast<char>(dfu_op::response), static_cast<char>(op), static_cast<char>(result)};
    return bytes.append(payload);
}

namespace {

std::string little_endian(std::uint32_t value, int bytes)
{
    std::string out;
    append_little_endian(out, value, bytes);
    return out;
}

std::string answer(std::uint8_t op, std::uint8_t result, const std::string& payload = "")
{
    return encode_reply(op, result, payload);
}

std::string extended_error_answer(std::uint8_t op, std::uint8_t code)
{
    return answer(op, dfu_result::extended_error, std::string(1, static_cast<char>(code)));
}

std::string hex(std::uint32_t value)
{
    // Uppercase hex without leading zeros: 0x1A2 gives "0x1A2". Zero gives "0x0", because the do
    // loop runs once before testing.
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value);
    return "0x" + text;
}

// The received part of the current object's type: the command object, or the image so far.
const std::string& current_bytes(const dfu_target& target)
{
    return target.current == dfu_object::command ? target.command_object : target.image;
}

std::string offset_and_crc(const dfu_target& target)
{
    // For data, the offset counts the whole image received so far, not the current object: after
    // 4096 image bytes it is 4096.
    const std::string& bytes = current_bytes(target);
    std::uint32_t crc = crc32_of(bytes);
    // wrong_crc flips the lowest CRC bit, and only while its object type is current.
    if (target.behaviour.wrong_crc != dfu_object::none && target.behaviour.wrong_crc == target.current)
        crc ^= 1;
    return little_endian(static_cast<std::uint32_t>(bytes.size()), 4) + little_endian(crc, 4);
}

bool injected_error_due(dfu_target& target, dfu_step step)
{
    // Fires at most once per target. extended_error_given is carried over by restart_target, so
    // the error does not come back after the dongle resets.
    if (target.extended_error_given || target.behaviour.extended_error_step != step)
        return false;
    target.extended_error_given = true;
    return true;
}

std::string select_object(dfu_target& target, std::string_view payload, std::ostream& log)
{
    if (payload.empty())
        return answer(dfu_op::select, dfu_result::invalid_parameter);
    const auto type = static_cast<dfu_object>(payload[0]);
    if (type != dfu_object::command && type != dfu_object::data)
        return answer(dfu_op::select, dfu_result::unsupported_type);
    // Selecting changes `current` and clears nothing, so a repeated select reports how far the
    // object got and lets the transfer resume.
    target.current = type;
    const std::uint32_t max_size = type == dfu_object::command ? command_object_max_size : data_object_max_size;
    log << "select " << (type == dfu_object::command ? "command" : "data") << ": offset "
        << current_bytes(target).size() << "\n";
    // The payload is three four-byte fields: the maximum object size, the offset and the CRC.
    return answer(dfu_op::select, dfu_result::success, little_endian(max_size, 4) + offset_and_crc(target));
}

std::string create_command_object(dfu_target& target, std::uint32_t size, std::ostream& log)
{
    if (injected_error_due(target, dfu_step::command_create))
        return extended_error_answer(dfu_op::create, target.behaviour.extended_error);
    if (size == 0)
        return answer(dfu_op::create, dfu_result::invalid_parameter);
    if (size > command_object_max_size)
        return answer(dfu_op::create, dfu_result::insufficient_resources);
    // A new init packet starts the update afresh.
    target.command_object.clear();
    target.command_object_size = size;
    // Dropping the accepted packet refuses every data create until the new init packet has been
    // executed.
    target.accepted_init_packet.reset();
    target.image_size = 0;
    target.image.clear();
    target.executed_image_size = 0;
    target.data_object_size = 0;
    target.image_complete = false;
    log << "create command object of " << size << " bytes\n";
    return answer(dfu_op::create, dfu_result::success);
}

std::string create_data_object(dfu_target& target, std::uint32_t size, std::ostream& log)
{
    if (injected_error_due(target, dfu_step::data_create))
        return extended_error_answer(dfu_op::create, target.behaviour.extended_error);
    // A data object needs an executed init packet, because image_size, the bound checked below,
    // comes from it.
    if (!target.accepted_init_packet) {
        log << "data object refused: no init packet accepted\n";
        return answer(dfu_op::create, dfu_result::operation_not_permitted);
    }
    if (size == 0)
        return answer(dfu_op::create, dfu_result::invalid_parameter);
    if (size > data_object_max_size)
        return answer(dfu_op::create, dfu_result::insufficient_resources);
    // An object that was not executed is dropped, as a bootloader overwrites it.
    target.image.resize(target.executed_image_size);
    // Example: with image_size 10000 and 8192 bytes executed, a 4096-byte object would end at
    // 12288 and is refused; one of 1808 bytes fits exactly.
    if (target.image.size() + size > target.image_size) {
        log << "data object refused: it ends past the image size of the init packet\n";
        return answer(dfu_op::create, dfu_result::insufficient_resources);
    }
    target.data_object_size = size;
    log << "create data object of " << size << " bytes at " << target.image.size() << "\n";
    return answer(dfu_op::create, dfu_result::success);
}

std::string create_object(dfu_target& target, std::string_view payload, std::ostream& log)
{
    // A type byte and a four-byte little-endian size. A shorter payload is refused before any
    // state changes.
    if (payload.size() < 5)
        return answer(dfu_op::create, dfu_result::invalid_parameter);
    const auto type = static_cast<dfu_object>(payload[0]);
    const std::uint32_t size = read_little_endian(payload.substr(1, 4));
    // Receipts count the writes of each object, as the tool counts them.
    target.writes_since_receipt = 0;
    target.writes_in_object = 0;
    if (type == dfu_object::command) {
        target.current = type;
        return create_command_object(target, size, log);
    }
    if (type == dfu_object::data) {
        target.current = type;
        // data_creates counts every data create, refused ones included; stop points compare it
        // with their object number.
        ++target.data_creates;
        return create_data_object(target, size, log);
    }
    return answer(dfu_op::create, dfu_result::unsupported_type);
}

std::optional<std::string> write_object(dfu_target& target, std::string_view bytes, std::ostream& log)
{
    // A data write fits while the bytes since the executed part stay within the created object's
    // size. Before any data create succeeds that size is 0, so data writes are refused. With
    // neither object type current, both branches are false.
    const bool fits = target.current == dfu_object::command
                          ? target.command_object.size() + bytes.size() <= target.command_object_size
                          : target.current == dfu_object::data
                                && target.image.size() - target.executed_image_size + bytes.size()
                                       <= target.data_object_size;
    if (!fits) {
        log << "write of " << bytes.size() << " bytes refused: it does not fit the object\n";
        return answer(dfu_op::write, dfu_result::invalid_parameter);
    }
    (target.current == dfu_object::command ? target.command_object : target.image) += bytes;
    ++target.writes_in_object;
    // The crossing write is kept but gets no receipt. From then on answer_request returns nothing;
    // restart_target builds a fresh target and does not copy `silent`.
    if (target.behaviour.silent_after && target.image.size() >= *target.behaviour.silent_after) {
        log << "silent from now on, after " << target.image.size() << " image bytes\n";
        target.silent = true;
        return std::nullopt;
    }
    // With PRN n, every nth write in an object gets a CRC reply as its receipt: PRN 3 answers
    // writes 3, 6 and 9. Counting restarts at each create and at each set_prn; PRN 0 sends no
    // receipts.
    if (target.prn != 0 && ++target.writes_since_receipt == target.prn) {
        target.writes_since_receipt = 0;
        return answer(dfu_op::calculate_crc, dfu_result::success, offset_and_crc(target));
    }
    return std::nullopt;
}

// The most a bootloader image may hold on the dongle: from the bootloader's start
// (0xE0000) to the MBR's parameter page (0xFE000).
constexpr std::uint32_t bootloader_size_limit = 0xFE000 - 0xE0000;

// A refusal of the init packet: a result code, with an extended error code when
// the result is 0x0B.
struct refusal {
    // The default result makes a refusal an extended error, with its code in extended_error.
    std::uint8_t result = dfu_result::extended_error;
    std::uint8_t extended_error = 0;
};

refusal extended(std::uint8_t code)
{
    return {dfu_result::extended_error, code};
}

bool is_known_fw_type(std::uint32_t type)
{
    // Known types are those numbered no higher than softdevice_bootloader_fw_type.
    return type <= softdevice_bootloader_fw_type;
}

// A bootloader, also inside a SoftDevice+bootloader image, and an external
// application must be signed even where the bootloader takes unsigned applications.
// The dongle's bootloader needs no SoftDevice of its own, so a SoftDevice needs no
// signature either.
bool signature_required(std::uint32_t type)
{
    return type != application_fw_type && type != softdevice_fw_type;
}

// The signature is required where the bootloader requires it, and without a public
// key not verified; with one, as the secure bootloader checks, every image must be
// signed with it, or the init packet is refused as an invalid object (0x05).
std::optional<refusal> signature_refusal(const init_packet& packet, const target_behaviour& behaviour,
                                         std::ostream& log)
{
    // Without a key, only the types that require a signature are checked. A missing fw_type counts
    // as an application here, so version_refusal refuses the packet afterwards.
    const bool checked = !behaviour.public_key_pem.empty();
    if (!checked && !signature_required(packet.fw_type.value_or(application_fw_type)))
        return std::nullopt;
    if (!packet.is_signed) {
        log << "init packet refused: unsigned, and its type (" << fw_type_name(*packet.fw_type)
            << ") must be signed\n";
        return extended(dfu_extended_error::signature_missing);
    }
    // A packet that names no signature type is taken as ECDSA P-256.
    if (packet.signature_type.value_or(ecdsa_p256_sha256_signature_type) != ecdsa_p256_sha256_signature_type) {
        log << "init packet refused: a signature of another type than ECDSA P-256\n";
        return extended(dfu_extended_error::wrong_signature_type);
    }
    if (packet.signature.size() != 64) {
        log << "init packet refused: a signature of " << packet.signature.size() << " bytes\n";
        return refusal{dfu_result::operation_failed, 0};
    }
    // Stored as the bootloader reads it: r and s each least significant byte first.
    const std::string r_then_s(packet.signature.rbegin() + 32, packet.signature.rend());
    // The first range reverses bytes 31 down to 0 and the second bytes 63 down to 32. This turns r
    // and s most significant byte first, the order ecdsa_p256_signature_verifies takes.
    const std::string signature = r_then_s + std::string(packet.signature.rbegin(), packet.signature.rbegin() + 32);
    // Without a key, a signature is checked only for its presence, type and length.
    if (checked && !ecdsa_p256_signature_verifies(behaviour.public_key_pem, packet.init_command, signature)) {
        log << "init packet refused: its signature is not the public key's\n";
        return refusal{dfu_result::invalid_object, 0};
    }
    return std::nullopt;
}

// The SoftDevice requirement, for a bootloader that needs no SoftDevice of its own
// and prevents no downgrades: with a SoftDevice present, a list that starts with
// 0 (the image replaces it, or needs none) passes, and any other list must name
// the present SoftDevice's FWID; without one, only a list that is empty or starts
// with 0 passes.
bool softdevice_requirement_met(const init_packet& packet, const dongle_firmware& present)
{
    // Example with a present SoftDevice of FWID 5: {} is refused, {0} passes, {0, 7} passes, {7,
    // 5} passes, and {7} is refused. With none present, {} and {0} pass and {7} is refused.
    const bool needs_a_softdevice = !packet.sd_req.empty() && packet.sd_req.front() != 0;
    if (present.softdevice_id == 0)
        return !needs_a_softdevice;
    if (packet.sd_req.empty())
        return false;
    return !needs_a_softdevice
           || std::find(packet.sd_req.begin(), packet.sd_req.end(), present.softdevice_id) != packet.sd_req.end();
}

bool holds_a_bootloader(std::uint32_t type)
{
    return type == bootloader_fw_type || type == softdevice_bootloader_fw_type;
}

bool holds_a_softdevice(std::uint32_t type)
{
    return type == softdevice_fw_type || type == softdevice_bootloader_fw_type;
}

// The version checks: the type, the hash type, the hardware version, the
// SoftDevice requirement and the firmware version, in the bootloader's order. An
// application or SoftDevice may have any version (downgrade prevention is off); a
// bootloader must be newer than the present one.
std::optional<refusal> version_refusal(const init_packet& packet, const dongle_firmware& present,
                                       const target_behaviour& behaviour, std::ostream& log)
{
    // The checks run in a fixed order, so a packet with several faults gets the first fault's
    // error.
    if (packet.op_code != init_op_code || !packet.fw_type || !is_known_fw_type(*packet.fw_type)) {
        log << "init packet refused: not an update of a type this bootloader knows\n";
        return extended(dfu_extended_error::init_command_invalid);
    }
    if (packet.hash_type != sha256_hash_type || packet.hash.size() != 32) {
        log << "init packet refused: no SHA-256 hash\n";
        return extended(dfu_extended_error::wrong_hash_type);
    }
    if (!packet.hw_version) {
        log << "init packet refused: no hardware version\n";
        return extended(dfu_extended_error::init_command_invalid);
    }
    // An optional compared with a value: this holds whenever the packet's hardware version differs
    // from the dongle's.
    if (packet.hw_version != behaviour.hw_version) {
        log << "init packet refused: hardware version " << hex(*packet.hw_version) << ", this dongle is "
            << hex(behaviour.hw_version) << "\n";
        return extended(dfu_extended_error::hw_version_failure);
    }
    if (!softdevice_requirement_met(packet, present)) {
        log << "init packet refused: it needs another SoftDevice than " << hex(present.softdevice_id) << "\n";
        return extended(dfu_extended_error::sd_version_failure);
    }
    if (holds_a_bootloader(*packet.fw_type)) {
        if (!packet.fw_version) {
            log << "init packet refused: a bootloader without a version\n";
            return extended(dfu_extended_error::init_command_invalid);
        }
        // An equal version is refused as well: a bootloader must be strictly newer than the
        // present one.
        if (*packet.fw_version <= present.bootloader_version) {
            log << "init packet refused: bootloader version " << *packet.fw_version << ", not newer than "
                << present.bootloader_version << "\n";
            return extended(dfu_extended_error::fw_version_failure);
        }
    }
    return std::nullopt;
}

// The size of the image the init packet announces: the application's, or the sum
// of the SoftDevice's and the bootloader's parts.
std::variant<std::uint32_t, refusal> announced_image_size(const init_packet& packet, std::ostream& log)
{
    // Example: a SoftDevice+bootloader with sd_size 0x25000 and bl_size 0x6000 announces 0x2B000
    // bytes. An external application has neither part in the else branch and ends with size 0.
    std::uint32_t size = 0;
    if (*packet.fw_type == application_fw_type) {
        size = packet.app_size.value_or(0);
    } else {
        if (holds_a_softdevice(*packet.fw_type))
            size = packet.sd_size.value_or(0);
        if (holds_a_bootloader(*packet.fw_type)) {
            // bootloader_size_limit is 0x1E000 bytes. A larger bootloader gets
            // insufficient_resources, not an extended error.
            if (packet.bl_size.value_or(0) > bootloader_size_limit) {
                log << "init packet refused: a bootloader of " << *packet.bl_size << " bytes does not fit\n";
                return refusal{dfu_result::insufficient_resources, 0};
            }
            size += packet.bl_size.value_or(0);
        }
    }
    if (size == 0) {
        log << "init packet refused: no image size for a " << fw_type_name(*packet.fw_type) << " image\n";
        return extended(dfu_extended_error::init_command_invalid);
    }
    return size;
}

std::string refusal_answer(const refusal& why)
{
    // An extended error carries its code as a one-byte payload; any other result has none.
    return why.result == dfu_result::extended_error ? extended_error_answer(dfu_op::execute, why.extended_error)
                                                    : answer(dfu_op::execute, why.result);
}

std::string execute_command_object(dfu_target& target, std::ostream& log)
{
    if (injected_error_due(target, dfu_step::command_execute))
        return extended_error_answer(dfu_op::execute, target.behaviour.extended_error);
    // The command object must have arrived whole, exactly the size it was created with, before it
    // is parsed.
    if (target.command_object_size == 0 || target.command_object.size() != target.command_object_size) {
        log << "execute refused: the command object is incomplete\n";
        return answer(dfu_op::execute, dfu_result::operation_not_permitted);
    }
    init_packet packet;
    try {
        // Only std::invalid_argument becomes invalid_object; any other exception leaves
        // answer_request.
        packet = parse_init_packet(target.command_object);
    } catch (const std::invalid_argument& error) {
        log << "init packet refused: " << error.what() << "\n";
        return answer(dfu_op::execute, dfu_result::invalid_object);
    }
    // Signature first, then versions, then size. The first refusal ends the checks and leaves the
    // target unchanged.
    auto why = signature_refusal(packet, target.behaviour, log);
    if (!why)
        why = version_refusal(packet, target.firmware, target.behaviour, log);
    if (why)
        return refusal_answer(*why);
    const auto size = announced_image_size(packet, log);
    if (const auto* refused = std::get_if<refusal>(&size))
        return refusal_answer(*refused);
    log << "init packet accepted: " << fw_type_name(*packet.fw_type) << ", "
        << (packet.is_signed ? "signed" : "unsigned") << ", hardware version " << hex(*packet.hw_version)
        << ", image of " << std::get<std::uint32_t>(size) << " bytes\n";
    // From here, data creates are measured against image_size.
    target.accepted_init_packet = packet;
    target.image_size = std::get<std::uint32_t>(size);
    return answer(dfu_op::execute, dfu_result::success);
}

// The SoftDevice's information structure, 0x2000 bytes into its image, where the
// bootloader reads it.
struct softdevice_info {
    std::uint32_t end_address = 0;  // of the SoftDevice, the MBR's 0x1000 bytes included
    std::uint32_t fwid = 0;
    std::uint32_t family = 0;       // 0 where the structure is too short to hold it
    std::uint32_t version = 0;      // likewise
};

constexpr std::size_t softdevice_info_offset = 0x2000;
constexpr std::uint32_t softdevice_magic = 0x51B1E5DB;
constexpr std::uint32_t mbr_size = 0x1000;
constexpr std::uint32_t flash_page_size = 0x1000;

std::optional<softdevice_info> read_softdevice_info(std::string_view softdevice)
{
    // The structure needs 0x18 bytes from 0x2000: size byte, magic, end address, FWID, family and
    // version.
    if (softdevice.size() < softdevice_info_offset + 0x18)
        return std::nullopt;
    const std::string_view info = softdevice.substr(softdevice_info_offset);
    if (read_little_endian(info.substr(4, 4)) != softdevice_magic)
        return std::nullopt;
    // The structure's first byte gives its size. Family and version count only when that size
    // reaches past their offsets, 0x10 and 0x14.
    const auto info_size = static_cast<unsigned char>(info[0]);
    softdevice_info found;
    found.end_address = read_little_endian(info.substr(8, 4));
    found.fwid = read_little_endian(info.substr(0x0C, 2));
    found.family = info_size > 0x10 ? read_little_endian(info.substr(0x10, 4)) : 0;
    found.version = info_size > 0x14 ? read_little_endian(info.substr(0x14, 4)) : 0;
    return found;
}

// What the bootloader checks of a SoftDevice before it puts it in place; why it
// refuses it, or nothing.
std::optional<std::string> softdevice_fault(const std::optional<softdevice_info>& info, std::uint32_t sd_size,
                                            const dongle_firmware& present)
{
    if (!info)
        return "no SoftDevice information structure at 0x2000";
    // Example: sd_size 0x25000 plus the MBR's 0x1000 is 0x26000, already a page multiple; sd_size
    // 0x25001 rounds up to 0x27000. The information structure's end address must reach at least
    // that.
    const std::uint32_t needed = (sd_size + mbr_size + flash_page_size - 1) / flash_page_size * flash_page_size;
    if (info->end_address < needed)
        return "its information structure ends it at " + hex(info->end_address) + ", before its end";
    // The family is compared only with a SoftDevice present; onto an empty dongle, any family is
    // taken.
    if (present.softdevice_id != 0 && info->family != present.softdevice_family)
        return "a SoftDevice of another family than the present one";
    return std::nullopt;
}

// Puts the completed image in place as the bootloader's activation does, and says
// how the dongle comes back from the reset that follows.
dongle_restart install_image(dongle_firmware& firmware, const init_packet& packet, const softdevice_info* softdevice)
{
    const std::uint32_t type = *packet.fw_type;
    if (type == application_fw_type) {
        firmware.application_valid = true;
        firmware.application_version = packet.fw_version;
        firmware.application_size = packet.app_size.value_or(0);
        // An application that needs no SoftDevice goes where the SoftDevice was.
        if (packet.sd_req.empty() || packet.sd_req.front() == 0)
            firmware.softdevice_id = 0;
        return dongle_restart::none;
    }
    if (softdevice) {
        // The major version is the version divided by 1000000, so 7002000 and 7003001 share major
        // 7. A first SoftDevice or a new major version invalidates the application.
        const bool major_update = firmware.softdevice_id == 0
                                  || firmware.softdevice_version / 1000000 != softdevice->version / 1000000;
        if (major_update)
            firmware.application_valid = false;
        firmware.softdevice_id = softdevice->fwid;
        firmware.softdevice_family = softdevice->family;
        firmware.softdevice_version = softdevice->version;
        firmware.softdevice_size = packet.sd_size.value_or(0);
    }
    if (holds_a_bootloader(type))
        firmware.bootloader_version = *packet.fw_version;
    // After a new SoftDevice it waits for an application a while, if it has a valid
    // one; after a bootloader alone it starts that application at once.
    if (!firmware.application_valid)
        return dongle_restart::update_mode;
    return softdevice ? dongle_restart::update_mode_for_a_while : dongle_restart::application;
}

// The whole image has arrived: the bootloader checks it and puts it in place.
std::string complete_image(dfu_target& target, std::ostream& log)
{
    const init_packet& packet = *target.accepted_init_packet;
    // The init packet stores the hash least significant byte first, so the digest is compared from
    // its end.
    const auto digest = sha256_of(target.image);
    if (!std::equal(digest.rbegin(), digest.rend(), packet.hash.begin(),
                    [](std::uint8_t a, char b) { return a == static_cast<unsigned char>(b); })) {
        log << "image refused: its SHA-256 differs from the init packet's\n";
        return extended_error_answer(dfu_op::execute, dfu_extended_error::verification_failed);
    }
    std::optional<softdevice_info> softdevice;
    if (holds_a_softdevice(*packet.fw_type)) {
        const std::uint32_t sd_size = packet.sd_size.value_or(0);
        // The SoftDevice is the first sd_size bytes of the image; in a SoftDevice+bootloader image
        // the bootloader follows it.
        softdevice = read_softdevice_info(std::string_view(target.image).substr(0, sd_size));
        if (const auto fault = softdevice_fault(softdevice, sd_size, target.firmware)) {
            log << "image refused: " << *fault << "\n";
            return answer(dfu_op::execute, dfu_result::invalid_object);
        }
    }
    // image_complete makes a later execute answer success without installing the same image again.
    target.image_complete = true;
    target.completed_images.push_back({*packet.fw_type, target.command_object, target.image});
    // The restart is recorded to follow the reply, not carried out here.
    target.restart_after_reply = install_image(target.firmware, packet, softdevice ? &*softdevice : nullptr);
    log << fw_type_name(*packet.fw_type) << " image of " << target.image.size()
        << " bytes complete, SHA-256 as in the init packet; on the dongle now: " << describe_firmware(target.firmware)
        << "\n";
    return answer(dfu_op::execute, dfu_result::success);
}

std::string execute_data_object(dfu_target& target, std::ostream& log)
{
    if (injected_error_due(target, dfu_step::data_execute))
        return extended_error_answer(dfu_op::execute, target.behaviour.extended_error);
    // The bootloader compares the size of the object created last with the bytes since
    // the executed part: an object created and left empty (or short) is refused, while
    // an object executed already, with nothing created since, is taken again.
    const std::size_t received = target.image.size() - target.executed_image_size;
    if (!target.accepted_init_packet || received != target.data_object_size) {
        log << "execute refused: the data object holds " << received << " bytes, created for "
            << target.data_object_size << "\n";
        return answer(dfu_op::execute, dfu_result::operation_not_permitted);
    }
    // Executing commits the bytes received: a later create truncates the image only back to this
    // point.
    target.data_object_size = 0;
    target.executed_image_size = target.image.size();
    // Until the image reaches the announced size, each execute only commits. The execute that
    // reaches it runs the checks and installs the image.
    if (target.image.size() < target.image_size || target.image_complete)
        return answer(dfu_op::execute, dfu_result::success);
    return complete_image(target, log);
}

// Where the bootloader finds its images: the MBR's page first, then the SoftDevice,
// then the application; the bootloader's region at the end of flash.
constexpr std::uint32_t bootloader_start = 0xE0000;
constexpr std::uint32_t bootloader_region_size = 0x1E000;

firmware_version nth_image(const dongle_firmware& firmware, std::uint8_t index)
{
    // Index 0 is always the bootloader region. A SoftDevice and an application follow only when
    // present, so with no SoftDevice index 1 is the application; an index past the list gets a
    // default firmware_version.
    std::vector<firmware_version> images{
        {held_image_type::bootloader, firmware.bootloader_version, bootloader_start, bootloader_region_size}};
    const bool has_softdevice = firmware.softdevice_id != 0;
    if (has_softdevice)
        images.push_back({held_image_type::softdevice, firmware.softdevice_version, mbr_size, firmware.softdevice_size});
    if (firmware.application_valid)
        images.push_back({held_image_type::application, firmware.application_version.value_or(0),
                          mbr_size + (has_softdevice ? firmware.softdevice_size : 0), firmware.application_size});
    return index < images.size() ? images[index] : firmware_version{};
}

// The answers to the requests that tell what the dongle holds, as the SDK's request
// handler and serial transport encode them.
std::string answer_version_request(const dfu_target& target, std::uint8_t op, std::string_view payload)
{
    // The protocol version is one byte; the hardware answer is five four-byte fields, 20 bytes in
    // all.
    if (op == dfu_op::protocol_version)
        return answer(op, dfu_result::success, std::string(1, '\x01'));
    if (op == dfu_op::hardware_version)
        return answer(op, dfu_result::success,
                      little_endian(dongle_chip.part, 4) + little_endian(dongle_chip.variant, 4)
                          + little_endian(dongle_chip.flash_size, 4) + little_endian(dongle_chip.ram_size, 4)
                          + little_endian(dongle_chip.page_size, 4));
    // The firmware version request names the image index in its first payload byte.
    if (payload.empty())
        return answer(op, dfu_result::invalid_parameter);
    const firmware_version image = nth_image(target.firmware, static_cast<std::uint8_t>(payload[0]));
    return answer(op, dfu_result::success,
                  std::string(1, static_cast<char>(image.type)) + little_endian(image.version, 4)
                      + little_endian(image.address, 4) + little_endian(image.length, 4));
}

bool left_out_of_reduced_protocol(std::uint8_t op)
{
    return op == dfu_op::protocol_version || op == dfu_op::hardware_version || op == dfu_op::firmware_version
           || op == dfu_op::ping || op == dfu_op::get_mtu;
}

} // namespace

std::optional<std::string> answer_request(dfu_target& target, std::string_view request, std::ostream& log)
{
    // Silence covers every request, and an empty frame has no op code to answer.
    if (target.silent || request.empty())
        return std::nullopt;
    const auto op = static_cast<std::uint8_t>(request[0]);
    const std::string_view payload = request.substr(1);
    // In the reduced protocol these requests get op_code_not_supported before any state changes.
    if (target.behaviour.reduced_protocol && left_out_of_reduced_protocol(op)) {
        log << "request " << hex(op) << " is not in the reduced protocol\n";
        return answer(op, dfu_result::op_code_not_supported);
    }
    switch (op) {
    case dfu_op::protocol_version:
    case dfu_op::hardware_version:
    case dfu_op::firmware_version:
        return answer_version_request(target, op, payload);
    case dfu_op::set_prn:
        if (payload.size() < 2)
            return answer(op, dfu_result::invalid_parameter);
        // The PRN is the first two payload bytes; setting it restarts the receipt count.
        target.prn = static_cast<std::uint16_t>(read_little_endian(payload.substr(0, 2)));
        target.writes_since_receipt = 0;
        log << "set PRN " << target.prn << "\n";
        return answer(op, dfu_result::success);
    case dfu_op::get_mtu:
        return answer(op, dfu_result::success, little_endian(target_mtu, 2));
    case dfu_op::ping:
        // Ping echoes the first payload byte, or answers with no payload when the request has
        // none.
        return answer(op, dfu_result::success, std::string(payload.substr(0, 1)));
    case dfu_op::select:
        return select_object(target, payload, log);
    case dfu_op::create:
        return create_object(target, payload, log);
    case dfu_op::write:
        return write_object(target, payload, log);
    case dfu_op::calculate_crc:
        return answer(op, dfu_result::success, offset_and_crc(target));
    case dfu_op::execute:
        // Execute acts on the object type last selected or created; before either, it is not
        // permitted.
        if (target.current == dfu_object::command)
            return execute_command_object(target, log);
        if (target.current == dfu_object::data)
            return execute_data_object(target, log);
        return answer(op, dfu_result::operation_not_permitted);
    default:
        log << "unknown request " << hex(op) << "\n";
        return answer(op, dfu_result::op_code_not_supported);
    }
}

void restart_target(dfu_target& target)
{
    // A fresh target models the reset. Behaviour, simulated firmware, the one-time error flag and
    // the record of completed images carry over; every other field is as a newly built target has
    // it.
    dfu_target restarted;
    restarted.behaviour = target.behaviour;
    restarted.firmware = target.firmware;
    restarted.extended_error_given = target.extended_error_given;
    restarted.completed_images = std::move(target.completed_images);
    target = std::move(restarted);
}

std::string fw_type_name(std::uint32_t fw_type)
{
    switch (fw_type) {
    case application_fw_type: return "application";
    case softdevice_fw_type: return "softdevice";
    case bootloader_fw_type: return "bootloader";
    case softdevice_bootloader_fw_type: return "softdevice_bootloader";
    case external_application_fw_type: return "external_application";
    default: return "unknown (" + std::to_string(fw_type) + ")";
    }
}

std::string describe_firmware(const dongle_firmware& firmware)
{
    // Example: "SoftDevice 0x5 (version 7002000), bootloader version 2, a valid application
    // (version 3)", or "no SoftDevice, bootloader version 1, no valid application".
    std::string description = firmware.softdevice_id == 0
                                  ? "no SoftDevice"
                                  : "SoftDevice " + hex(firmware.softdevice_id) + " (version "
                                        + std::to_string(firmware.softdevice_version) + ")";
    description += ", bootloader version " + std::to_string(firmware.bootloader_version) + ", ";
    if (!firmware.application_valid)
        return description + "no valid application";
    description += "a valid application";
    if (firmware.application_version)
        description += " (version " + std::to_string(*firmware.application_version) + ")";
    return description;
}

std::optional<dfu_step> dfu_step_named(std::string_view name)
{
    if (name == "command-create")
        return dfu_step::command_create;
    if (name == "command-execute")
        return dfu_step::command_execute;
    if (name == "data-create")
        return dfu_step::data_create;
    if (name == "data-execute")
        return dfu_step::data_execute;
    return std::nullopt;
}

namespace {

std::optional<std::size_t> number_in(std::string_view text)
{
    std::size_t value = 0;
    // At most nine digits keeps the value below 10^9, so the sum cannot overflow std::size_t.
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    for (const char digit : text) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(digit - '0');
    }
    return value;
}

} // namespace

std::optional<stop_point> stop_point_named(std::string_view name)
{
    // Names take the form object-request, then numbers after colons. A data object takes its
    // object number first, and a write takes its write count last: "data-write:2:5" is the fifth
    // write of the second data object, "command-execute" has no number.
    stop_point stop;
    const std::size_t dash = name.find('-');
    const std::string_view object = name.substr(0, dash);
    if (dash == std::string_view::npos || (object != "command" && object != "data"))
        return std::nullopt;
    stop.object = object == "command" ? dfu_object::command : dfu_object::data;
    std::string_view rest = name.substr(dash + 1);
    const std::string_view request = rest.substr(0, rest.find(':'));
    // Drops the request word and its colon; with no colon after it, rest becomes empty.
    rest.remove_prefix(std::min(rest.size(), request.size() + 1));
    if (request == "create")
        stop.op = dfu_op::create;
    else if (request == "write")
        stop.op = dfu_op::write;
    else if (request == "write-cut" && stop.object == dfu_object::data) {
        stop.op = dfu_op::write;
        stop.frame_cut = true;
    } else if (request == "crc")
        stop.op = dfu_op::calculate_crc;
    else if (request == "execute")
        stop.op = dfu_op::execute;
    else
        return std::nullopt;
    std::vector<std::size_t> numbers;
    while (!rest.empty()) {
        const std::string_view part = rest.substr(0, rest.find(':'));
        const auto number = number_in(part);
        if (!number)
            return std::nullopt;
        numbers.push_back(*number);
        rest.remove_prefix(std::min(rest.size(), part.size() + 1));
    }
    // command-create, command-crc and command-execute take no number; command-write and
    // data-create take one; data-write and data-write-cut take two. Any other count is refused.
    const std::size_t expected = (stop.object == dfu_object::data ? 1 : 0) + (stop.op == dfu_op::write ? 1 : 0);
    if (numbers.size() != expected)
        return std::nullopt;
    if (stop.object == dfu_object::data)
        stop.object_number = numbers.front();
    if (stop.op == dfu_op::write)
        stop.writes = numbers.back();
    return stop;
}

bool is_at(const stop_point& stop, const dfu_target& target, std::string_view request)
{
    if (request.empty() || static_cast<std::uint8_t>(request.front()) != stop.op || target.current != stop.object)
        return false;
    // data_creates counts every data create so far, so the object number is 1-based.
    if (stop.object == dfu_object::data && target.data_creates != stop.object_number)
        return false;
    // writes_in_object counts the writes already answered in the current object.
    return stop.op != dfu_op::write || target.writes_in_object == stop.writes;
}

void target_link::send(std::string_view bytes)
{
    // Bytes are decoded as they come. Each completed frame is recorded in `requests` and answered
    // at once, and the reply is queued SLIP-encoded.
    for (const char byte : bytes) {
        if (const auto request = add_slip_byte(reader_, byte)) {
            requests.push_back(*request);
            if (const auto answer = answer_request(target_, *request, log))
                answers_ += encode_slip_frame(*answer);
        }
    }
}

std::string target_link::receive(std::chrono::milliseconds)
{
    // Returns everything queued and empties the queue without waiting; the timeout is not used.
    return std::exchange(answers_, {});
}
