#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

// The console the dialogue runs on: replies come from `in`, every message goes to `out`.
struct console {
    std::istream& in;
    std::ostream& out;
    bool out_is_terminal = false; // a line can be drawn over in place
};

// The process's own console (standard input and output).
console open_console();

// Writes the prompt without a line break, flushes it so that it shows before the
// program waits, and reads one line without its line break; nothing at end of input.
std::optional<std::string> ask(const console& terminal, std::string_view prompt);
