#pragma once

#include <optional>
#include <string>
#include <string_view>

// SLIP framing as the serial DFU transport uses it: every frame ends with one END
// byte, and END and ESC inside a frame are escaped.
std::string encode_slip_frame(std::string_view payload);

// A frame being decoded, byte by byte as it arrives.
struct slip_reader {
    std::string frame;
    bool after_escape = false;
    bool discarding = false; // after a broken escape, up to the next END
};

// Adds one received byte; the frame's payload when this byte completed one.
std::optional<std::string> add_slip_byte(slip_reader& reader, char byte);
