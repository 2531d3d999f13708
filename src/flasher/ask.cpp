#include "flasher/ask.h"

#include <istream>
#include <ostream>

std::optional<std::string> ask(const console& terminal, std::string_view prompt)
{
    // Nobody gives a reply of that length; a line without end must not take the memory.
    constexpr std::size_t longest_kept_reply = 4096;

    // An Enter typed while the DFU tool ran must not answer a question not yet asked.
    terminal.in.sync();
    terminal.out << prompt << std::flush;
    std::string reply;
    char c = 0;
    while (terminal.in.get(c) && c != '\n') {
        if (reply.size() < longest_kept_reply)
            reply += c;
    }
    // As getline: a last line without its break is a reply, no character at all is none.
    if (!terminal.in && reply.empty())
        return std::nullopt;
    return reply;
}
