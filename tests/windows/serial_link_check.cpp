// Checks the serial link against the simulated dongle under Wine: opens the port
// named as its argument through open_serial_link, then for every line of standard
// input sends the bootloader a Get MTU request and writes the reply, in hex, or
// "no reply". A failure's text ends it with status 1.

#include "get_mtu_exchange.h"
#include "platform/console.h"
#include "platform/serial_link.h"

#include <exception>
#include <istream>
#include <ostream>
#include <string>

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
        while (std::getline(terminal.in, line))
            terminal.out << exchange_get_mtu(*link, std::chrono::milliseconds(1000)) << std::endl;
    } catch (const std::exception& error) {
        terminal.out << error.what() << std::endl;
        return 1;
    }
    return 0;
}
