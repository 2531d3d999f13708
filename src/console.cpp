/*
 * Prompts on a console and reads back one line, or nothing once input ends.
 */
#include "platform/console.h"

#include <istream>
#include <ostream>

std::optional<std::string> ask(const console& terminal, std::string_view prompt)
{
    terminal.out << prompt << std::flush;
    std::string reply;
    if (!std::getline(terminal.in, reply))
        return std::nullopt;
    return reply;
}
