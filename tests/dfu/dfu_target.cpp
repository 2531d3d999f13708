#include "dfu/dfu_target.h"

#include "dfu/checksums.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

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
    const std::string& bytes = current_bytes(target);
    std::uint32_t crc = crc32_of(bytes);
    if (target.behaviour.wrong_crc != dfu_object::none && target.behaviour.wrong_crc == target.current)
        crc ^= 1;
    return little_endian(static_cast<std::uint32_t>(bytes.size()), 4) + little_endian(crc, 4);
}

bool injected_error_due(dfu_target& target, dfu_step step)
{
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
    target.current = type;
    const std::uint32_t max_size = type == dfu_object::command ? command_object_max_size : data_object_max_size;
    log << "select " << (type == dfu_object::command ? "command" : "data") << ": offset "
        << current_bytes(target).size() << "\n";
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
    target.accepted_init_packet.reset();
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
    if (target.image.size() + size > *target.accepted_init_packet->app_size) {
        log << "data object refused: it ends past the image size of the init packet\n";
        return answer(dfu_op::create, dfu_result::insufficient_resources);
    }
    target.data_object_size = size;
    log << "create data object of " << size << " bytes at " << target.image.size() << "\n";
    return answer(dfu_op::create, dfu_result::success);
}

std::string create_object(dfu_target& target, std::string_view payload, std::ostream& log)
{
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
        ++target.data_creates;
        return create_data_object(target, size, log);
    }
    return answer(dfu_op::create, dfu_result::unsupported_type);
}

std::optional<std::string> write_object(dfu_target& target, std::string_view bytes, std::ostream& log)
{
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
    if (target.behaviour.silent_after && target.image.size() >= *target.behaviour.silent_after) {
        log << "silent from now on, after " << target.image.size() << " image bytes\n";
        target.silent = true;
        return std::nullopt;
    }
    if (target.prn != 0 && ++target.writes_since_receipt == target.prn) {
        target.writes_since_receipt = 0;
        return answer(dfu_op::calculate_crc, dfu_result::success, offset_and_crc(target));
    }
    return std::nullopt;
}

// Why the bootloader refuses the init packet: an extended error code, or nothing.
std::optional<std::uint8_t> init_packet_refusal(const init_packet& packet, const target_behaviour& behaviour,
                                                std::ostream& log)
{
    if (packet.op_code != init_op_code || packet.fw_type != application_fw_type || !packet.app_size
        || *packet.app_size == 0) {
        log << "init packet refused: not an application update with an image size\n";
        return dfu_extended_error::init_command_invalid;
    }
    if (packet.hash_type != sha256_hash_type || packet.hash.size() != 32) {
        log << "init packet refused: no SHA-256 hash\n";
        return dfu_extended_error::wrong_hash_type;
    }
    if (packet.hw_version != behaviour.hw_version) {
        log << "init packet refused: hardware version " << (packet.hw_version ? hex(*packet.hw_version) : "none")
            << ", this dongle is " << hex(behaviour.hw_version) << "\n";
        return dfu_extended_error::hw_version_failure;
    }
    return std::nullopt;
}

std::string execute_command_object(dfu_target& target, std::ostream& log)
{
    if (injected_error_due(target, dfu_step::command_execute))
        return extended_error_answer(dfu_op::execute, target.behaviour.extended_error);
    if (target.command_object_size == 0 || target.command_object.size() != target.command_object_size) {
        log << "execute refused: the command object is incomplete\n";
        return answer(dfu_op::execute, dfu_result::operation_not_permitted);
    }
    init_packet packet;
    try {
        packet = parse_init_packet(target.command_object);
    } catch (const std::invalid_argument& error) {
        log << "init packet refused: " << error.what() << "\n";
        return answer(dfu_op::execute, dfu_result::invalid_object);
    }
    if (const auto refusal = init_packet_refusal(packet, target.behaviour, log))
        return extended_error_answer(dfu_op::execute, *refusal);
    log << "init packet accepted: " << (packet.is_signed ? "signed" : "unsigned") << ", hardware version "
        << hex(*packet.hw_version) << ", image of " << *packet.app_size << " bytes\n";
    target.accepted_init_packet = packet;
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
    target.data_object_size = 0;
    target.executed_image_size = target.image.size();
    if (target.image.size() < *target.accepted_init_packet->app_size)
        return answer(dfu_op::execute, dfu_result::success);

    const auto digest = sha256_of(target.image);
    if (!std::equal(digest.rbegin(), digest.rend(), target.accepted_init_packet->hash.begin(),
                    [](std::uint8_t a, char b) { return a == static_cast<unsigned char>(b); })) {
        log << "image refused: its SHA-256 differs from the init packet's\n";
        return extended_error_answer(dfu_op::execute, dfu_extended_error::verification_failed);
    }
    target.image_complete = true;
    log << "image of " << target.image.size() << " bytes complete, SHA-256 as in the init packet\n";
    return answer(dfu_op::execute, dfu_result::success);
}

} // namespace

std::optional<std::string> answer_request(dfu_target& target, std::string_view request, std::ostream& log)
{
    if (target.silent || request.empty())
        return std::nullopt;
    const auto op = static_cast<std::uint8_t>(request[0]);
    const std::string_view payload = request.substr(1);
    switch (op) {
    case dfu_op::set_prn:
        if (payload.size() < 2)
            return answer(op, dfu_result::invalid_parameter);
        target.prn = static_cast<std::uint16_t>(read_little_endian(payload.substr(0, 2)));
        target.writes_since_receipt = 0;
        log << "set PRN " << target.prn << "\n";
        return answer(op, dfu_result::success);
    case dfu_op::get_mtu:
        return answer(op, dfu_result::success, little_endian(target_mtu, 2));
    case dfu_op::ping:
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
    stop_point stop;
    const std::size_t dash = name.find('-');
    const std::string_view object = name.substr(0, dash);
    if (dash == std::string_view::npos || (object != "command" && object != "data"))
        return std::nullopt;
    stop.object = object == "command" ? dfu_object::command : dfu_object::data;
    std::string_view rest = name.substr(dash + 1);
    const std::string_view request = rest.substr(0, rest.find(':'));
    rest.remove_prefix(std::min(rest.size(), request.size() + 1));
    if (request == "create")
        stop.op = dfu_op::create;
    else if (request == "write")
        stop.op = dfu_op::write;
    else if (request == "crc")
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
    if (stop.object == dfu_object::data && target.data_creates != stop.object_number)
        return false;
    return stop.op != dfu_op::write || target.writes_in_object == stop.writes;
}
