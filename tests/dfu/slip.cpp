/*
 * Encodes and decodes SLIP frames. encode_slip_frame escapes END and ESC bytes and ends each frame
 * with one END. add_slip_byte feeds received bytes one at a time into a slip_reader and returns
 * the payload when an END closes an intact frame.
 */
#include "dfu/slip.h"

namespace {

constexpr char slip_end = '\xC0';
constexpr char slip_escape = '\xDB';
constexpr char slip_escaped_end = '\xDC';
constexpr char slip_escaped_escape = '\xDD';

} // namespace

std::string encode_slip_frame(std::string_view payload)
{
    std::string frame;
    for (const char byte : payload) {
        if (byte == slip_end)
            frame += {slip_escape, slip_escaped_end};
        else if (byte == slip_escape)
            frame += {slip_escape, slip_escaped_escape};
        else
            frame += byte;
    }
    // For example, payload C0 41 becomes DB DC 41 C0.
    frame += slip_end;
    return frame;
}

std::optional<std::string> add_slip_byte(slip_reader& reader, char byte)
{
    if (byte == slip_end) {
        // An END right after ESC, or while discarding, drops the frame. Two ENDs in a row yield an
        // empty payload.
        const bool complete = !reader.discarding && !reader.after_escape;
        std::string frame = std::move(reader.frame);
        reader = slip_reader{};
        if (complete)
            return frame;
        return std::nullopt;
    }
    if (reader.discarding)
        return std::nullopt;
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
