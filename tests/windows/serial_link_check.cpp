// Checks the serial link against the simulated dongle under Wine: opens the port
// named as its argument through open_serial_link, then for every line of standard
// input sends the bootloader a Get MTU request and writes the reply, in hex, or
// "no reply". A failure's text ends it with status 1.

#include "dfu/wire_format.h"
#include "platform/console.h"
#include "platform/serial_link.h"

#include <cstdio>
#include <exception>
#include <istream>
#include <ostream>
#include <string>

namespace {

constexpr char frame_end = '\xC0';

std::string hex(const std::string& bytes)
{
    std::string text;
    for (const char byte : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, " %02x", static_cast<unsigned char>(byte));
        text += digits;
    }
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const console terminal = open_console();
    if (argc != 2) {
        terminal.out << "usage: serial_link_check PORT" << std::endl;
        return 2;
    }
    try {
        const auto link = open_serial_link(argv[1]);
        terminal.out << "opened" << std::endl;
        std::string line;
        while (std::getline(terminal.in, line)) {
            link->send(encode_slip_frame(get_mtu_request()));
            std::string reply;
            while (reply.empty() || reply.back() != frame_end) {
                const std::string part = link->receive(std::chrono::milliseconds(1000));
                if (part.empty())
                    break;
                reply += part;
            }
            terminal.out << (reply.empty() ? "no reply" : "reply:" + hex(reply)) << std::endl;
        }
    } catch (const std::exception& error) {
        terminal.out << error.what() << std::endl;
        return 1;
    }
    return 0;
}
