#include "dfu/transfer.h"

#include "dfu/wire_format.h"
#include "shared/failure.h"
#include "shared/remedies.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// How long the bootloader may take to answer. Set PRN, Get MTU, Select and
// Calculate CRC are answered from its memory at once: two seconds leave room for a
// busy USB host, twice what nrfutil waits.
constexpr milliseconds prompt_reply_timeout{2000};
// Create erases flash for the object and Execute writes it (the last Execute also
// checks the whole image's hash). A 4 KiB page erase and its writes take about
// 90 ms on an nRF52840, but dongles have been seen to need more than a second, and
// waiting longer costs nothing unless the dongle is gone.
constexpr milliseconds flash_reply_timeout{10000};

// The link to the bootloader, with what arrived after the last reply.
struct dfu_session {
    serial_link& link;
    std::string unread;
    std::size_t write_size = 0; // image bytes in one Write request
};

// No reply came within the request's time.
struct no_reply : failure {
    using failure::failure;
};

// A CRC that does not match what was sent: the object arrived damaged.
struct crc_mismatch : failure {
    using failure::failure;
};

std::string hex_word(std::uint32_t value)
{
    char text[12];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// Waits for the reply to `op` until `timeout` runs out. Empty frames (a leading END
// that flushes line noise) are skipped, and so are replies to other requests: one
// that an earlier run gave up on comes late, and is no answer to this request.
std::string receive_reply(dfu_session& session, std::uint8_t op, milliseconds timeout)
{
    const auto deadline = steady_clock::now() + timeout;
    slip_reader reader;
    for (;;) {
        for (std::size_t used = 0; used < session.unread.size();) {
            const auto frame = add_slip_byte(reader, session.unread[used++]);
            // A dongle that sends bytes without ever ending the frame would grow it without bound.
            if (reader.frame.size() > reply_frame_limit)
                throw nonsense_reply(op, "a frame longer than " + std::to_string(reply_frame_limit) + " bytes");
            if (frame && !frame->empty() && !is_reply_to_other_request(op, *frame)) {
                session.unread.erase(0, used);
                return *frame;
            }
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
        session.unread = left.count() > 0 ? session.link.receive(left) : std::string();
        if (!session.unread.empty())
            continue;
        const std::string seconds = std::to_string(timeout.count() / 1000);
        // A dongle that sends its reply a byte at a time has not stopped answering.
        if (!reader.frame.empty())
            throw no_reply("the dongle answered too slowly (its reply to " + request_name(op) + " was not whole within "
                           + seconds + " s); " + remedy::reset_and_try_again);
        throw no_reply("the dongle stopped answering (no reply to " + request_name(op) + " within " + seconds + " s); "
                       + remedy::reset_and_try_again);
    }
}

// Sends the request and returns the payload of its successful reply.
std::string exchange(dfu_session& session, const std::string& request, std::size_t payload_size,
                     milliseconds timeout = prompt_reply_timeout)
{
    const auto op = static_cast<std::uint8_t>(request.front());
    session.link.send(encode_slip_frame(request));
    return std::string(decode_reply(op, receive_reply(session, op, timeout), payload_size));
}

select_reply select_object(dfu_session& session, dfu_object type)
{
    return decode_select_reply(exchange(session, select_request(type), select_reply_size));
}

void create_object(dfu_session& session, dfu_object type, std::size_t size)
{
    exchange(session, create_request(type, static_cast<std::uint32_t>(size)), 0, flash_reply_timeout);
}

void execute_object(dfu_session& session)
{
    exchange(session, execute_request(), 0, flash_reply_timeout);
}

// Executes the object the bootloader holds from an earlier run, whose bytes are all
// there as far as its offset and CRC tell. False when the bootloader refuses it as
// out of order (0x08): its object was created for other bytes than those, such as an
// object created and left empty by a run that stopped while its Create was pending;
// the bootloader then takes a new object there. Any other refusal ends the transfer.
bool execute_held_object(dfu_session& session)
{
    try {
        execute_object(session);
    } catch (const dfu_refusal& refusal) {
        if (refusal.result != dfu_result::operation_not_permitted)
            throw;
        return false;
    }
    return true;
}

// Writes `data`, which continues an object at `offset` whose bytes so far have the
// CRC `crc`, and checks that the bootloader now holds what was sent. Returns the
// CRC of all bytes up to the end of `data`.
std::uint32_t stream_data(dfu_session& session, std::string_view data, std::uint32_t crc, std::size_t offset,
                          std::size_t total, const progress_report& report)
{
    for (std::size_t at = 0; at < data.size(); at += session.write_size) {
        const std::string_view piece = data.substr(at, session.write_size);
        session.link.send(encode_slip_frame(write_request(piece)));
        crc = crc32_of(piece, crc);
        if (report)
            report(offset + at + piece.size(), total);
    }
    const crc_reply held = decode_crc_reply(exchange(session, calculate_crc_request(), crc_reply_size));
    const std::size_t end = offset + data.size();
    if (held.crc != crc || held.offset != end)
        throw crc_mismatch("(CRC " + hex_word(held.crc) + " at offset " + std::to_string(held.offset) + ", "
                           + hex_word(crc) + " at " + std::to_string(end) + " sent)");
    return crc;
}

[[noreturn]] void throw_damaged(const char* what, const crc_mismatch& mismatch)
{
    throw failure(std::string("the dongle received the ") + what + " damaged; check the USB cable, "
                  + remedy::reset_and_try_again + " " + mismatch.what());
}

void prepare_link(dfu_session& session)
{
    // No receipts: the CRC is asked for once per object. A run killed while it sent
    // a frame leaves that frame unfinished in the dongle, which takes this first
    // request for the rest of it and answers nothing: the request goes once more.
    try {
        exchange(session, set_prn_request(0), 0);
    } catch (const no_reply&) {
        exchange(session, set_prn_request(0), 0);
    }
    const std::uint32_t mtu =
        read_little_endian(exchange(session, get_mtu_request(), mtu_reply_size).substr(0, mtu_reply_size));
    // A Write request, opcode included, must fit the MTU even when SLIP doubles every byte.
    if (mtu < 5)
        throw nonsense_reply(dfu_op::get_mtu, "an MTU of " + std::to_string(mtu) + " bytes");
    session.write_size = (mtu - 1) / 2 - 1;
}

// What the bootloader holds of the init packet is kept when its CRC matches: the rest
// is sent and the object executed (again, when an earlier run executed it already,
// which the bootloader takes). False when the object is to be created anew.
bool resume_init_packet(dfu_session& session, std::string_view init_packet, const select_reply& held)
{
    if (held.offset == 0 || held.offset > init_packet.size())
        return false;
    const std::uint32_t crc = crc32_of(init_packet.substr(0, held.offset));
    if (crc != held.crc)
        return false;
    if (held.offset < init_packet.size()) {
        try {
            stream_data(session, init_packet.substr(held.offset), crc, held.offset, 0, nullptr);
        } catch (const crc_mismatch&) {
            return false;
        }
    }
    // Refused when the object was created for another size: a new one holds nothing
    // that is lost, since the bootloader keeps no image progress without an executed init packet.
    return execute_held_object(session);
}

// Creates the init packet's object anew, which clears all that the bootloader holds
// of the init packet and of the image, and sends it.
void create_init_packet(dfu_session& session, std::string_view init_packet)
{
    create_object(session, dfu_object::command, init_packet.size());
    try {
        stream_data(session, init_packet, 0, 0, 0, nullptr);
    } catch (const crc_mismatch& mismatch) {
        throw_damaged("init packet", mismatch);
    }
    execute_object(session);
}

void send_init_packet(dfu_session& session, std::string_view init_packet)
{
    const select_reply offered = select_object(session, dfu_object::command);
    if (init_packet.size() > offered.max_size)
        throw failure("the package's init packet (" + std::to_string(init_packet.size())
                      + " bytes) is larger than the dongle takes (" + std::to_string(offered.max_size)
                      + " bytes); " + remedy::use_package_for_dongle);
    if (!resume_init_packet(session, init_packet, offered))
        create_init_packet(session, init_packet);
}

// Where the image goes on from, after what the bootloader holds of it already.
struct resume_point {
    std::size_t offset = 0;
    // Back at the start of an object, away from held bytes that are not the image's:
    // whether the bootloader's next object starts there is to be seen.
    bool stepped_back = false;
};

// A held part whose CRC matches is kept, else the transfer steps back to the start of
// the object that holds the mismatch. An object cut short is completed and executed.
// At an object boundary the object before it is executed, as it may be whole and not
// yet executed; a bootloader that refuses this as out of order holds an empty object
// there, created by a run that stopped while its Create was pending, and the image
// goes on from that boundary with a new one.
resume_point resume_image(dfu_session& session, std::string_view image, select_reply held,
                          const progress_report& report)
{
    if (held.offset == 0)
        return {};
    if (held.offset > image.size())
        return {0, true}; // more than this image: none of it can be trusted
    const std::size_t remainder = held.offset % held.max_size;
    if (crc32_of(image.substr(0, held.offset)) != held.crc)
        return {held.offset - (remainder != 0 ? remainder : held.max_size), true};
    std::size_t offset = held.offset;
    // The image's end is no boundary: what ends there is the last object, whole.
    if (remainder == 0 && offset < image.size()) {
        if (!execute_held_object(session))
            return {offset, false};
    } else {
        if (offset < image.size()) {
            try {
                stream_data(session, image.substr(offset, held.max_size - remainder), held.crc, offset,
                            image.size(), report);
                offset += std::min(held.max_size - remainder, image.size() - offset);
            } catch (const crc_mismatch&) {
                return {offset - remainder, true};
            }
        }
        execute_object(session);
    }
    report(offset, image.size());
    return {offset, false};
}

// Creates the object of `size` bytes that starts at `offset`, after bytes whose CRC
// is `crc`, where the transfer stepped back to; false when the bootloader does not
// put it there. A bootloader creates each object at the end of the last one it
// executed, whatever the host means: it never goes back before that (and refuses an
// object that would end past the image from there).
bool create_object_at(dfu_session& session, std::size_t offset, std::size_t size, std::uint32_t crc)
{
    try {
        create_object(session, dfu_object::data, size);
    } catch (const dfu_refusal&) {
        return false;
    }
    const crc_reply created = decode_crc_reply(exchange(session, calculate_crc_request(), crc_reply_size));
    return created.offset == offset && created.crc == crc;
}

// False when the bootloader holds executed objects that are not this image's (the
// held part's CRC does not match, and stepping back to the start of its object does
// not get past them): only a new init packet clears them.
bool send_image(dfu_session& session, std::string_view image, const progress_report& report)
{
    const select_reply offered = select_object(session, dfu_object::data);
    if (offered.max_size == 0)
        throw nonsense_reply(dfu_op::select, "data objects of 0 bytes");
    resume_point from = resume_image(session, image, offered, report);
    std::uint32_t crc = crc32_of(image.substr(0, from.offset));
    for (std::size_t offset = from.offset; offset < image.size(); offset += offered.max_size) {
        const std::string_view object = image.substr(offset, offered.max_size);
        if (std::exchange(from.stepped_back, false)) {
            if (!create_object_at(session, offset, object.size(), crc))
                return false;
        } else {
            create_object(session, dfu_object::data, object.size());
        }
        try {
            crc = stream_data(session, object, crc, offset, image.size(), report);
        } catch (const crc_mismatch& mismatch) {
            throw_damaged("firmware", mismatch);
        }
        execute_object(session);
    }
    report(image.size(), image.size());
    return true;
}

} // namespace

void transfer_image(serial_link& link, const package_image& image, const progress_report& report)
{
    const progress_report reported = report ? report : [](std::size_t, std::size_t) {};
    dfu_session session{link, {}, 0};
    prepare_link(session);
    try {
        send_init_packet(session, image.init_packet);
    } catch (const dfu_refusal& refusal) {
        throw init_packet_refused(refusal);
    }
    if (!send_image(session, image.firmware, reported)) {
        create_init_packet(session, image.init_packet);
        send_image(session, image.firmware, reported);
    }
}

std::string exchange_request(serial_link& link, const std::string& request, std::size_t payload_size)
{
    dfu_session session{link, {}, 0};
    return exchange(session, request, payload_size);
}
