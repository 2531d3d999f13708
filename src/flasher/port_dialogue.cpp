/*
 * Looks for a dongle in update mode and, while there is none, lists every serial port and asks
 * whether to look again; the loop ends with a port, a refusal, or end of input.
 */
#include "flasher/port_dialogue.h"

#include "ports/dongle_ports.h"
#include "shared/text.h"

#include <ostream>

namespace {

void show_missing_dongle(std::ostream& out, const std::vector<port_info>& ports)
{
    out << "\n"
           "[WARNING] No dongle in update mode detected.\n"
           "Please make sure the dongle is connected and reseted in update mode.\n"
           "Available Ports:"
        << std::endl;
    for (std::size_t i = 0; i < ports.size(); ++i)
        out << '[' << i + 1 << "] " << printable_text(ports[i].device) << " - " << printable_text(ports[i].description)
            << std::endl;
}

} // namespace

std::string find_nrf_com_port(const port_enumeration& list_ports)
{
    const std::vector<port_info> dongles = dongles_in_update_mode(list_ports());
    // An empty device name stands for no dongle; of several, the first listed wins.
    return dongles.empty() ? std::string() : dongles.front().device;
}

std::optional<std::string> prompt_for_port(const console& terminal, const port_enumeration& list_ports)
{
    for (;;) {
        std::string port = find_nrf_com_port(list_ports);
        if (!port.empty())
            return port;

        // The ports are listed anew so that the list shown matches the moment of the question.
        show_missing_dongle(terminal.out, list_ports());
        const auto reply = ask(terminal, "Would you like to try again? (y/n): ");
        if (!reply) {
            terminal.out << "\nAborted: no reply (end of input)." << std::endl;
            return std::nullopt;
        }
        // Case and surrounding blanks are ignored, so " Y " retries; any other reply ends the
        // search.
        if (lowercase(trim(*reply)) != "y") {
            terminal.out << "Aborted by user." << std::endl;
            return std::nullopt;
        }
        terminal.out << "\nRetrying...\n" << std::endl;
    }
}
