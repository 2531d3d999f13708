#pragma once

#include "dfu/wire_format.h"
#include "platform/serial_link.h"

#include <chrono>
#include <cstdio>
#include <string>

// Sends the bootloader a Get MTU request over `link` and returns its reply in hex
// ("reply: 60 07 ..."), or "no reply" when none has come within `wait` of the last
// byte.
inline std::string exchange_get_mtu(serial_link& link, std::chrono::milliseconds wait)
{
    constexpr char frame_end = '\xC0';
    link.send(encode_slip_frame(get_mtu_request()));
    std::string reply;
    while (reply.empty() || reply.back() != frame_end) {
        const std::string part = link.receive(wait);
        if (part.empty())
            break;
        reply += part;
    }
    if (reply.empty())
        return "no reply";
    std::string text = "reply:";
    for (const char byte : reply) {
        char digits[4];
        std::snprintf(digits, sizeof digits, " %02x", static_cast<unsigned char>(byte));
        text += digits;
    }
    return text;
}
