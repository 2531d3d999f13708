#pragma once

#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The console the dialogue runs on: replies come from `in`, every message goes to `out`.
struct console {
    std::istream& in;
    std::ostream& out;
    bool out_is_terminal = false; // a line can be drawn over in place
};

// What the console's `out` throws when a flush cannot write the text: a run that
// cannot show what it is doing must not go on to flash. The text names the
// stream and the system's reason.
struct output_failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The process's own console (standard input and output). Its `out` hands each
// flushed text to the system at once and throws an output_failure when that fails;
// its `in` waits for input also when standard input was left non-blocking, and its
// sync() drops whatever was typed on a terminal and not read yet.
console open_console();

// Drops what was typed before the prompt is shown (see open_console), writes the
// prompt without a line break, flushes it so that it shows before the program
// waits, and reads one line without its line break; nothing at end of input. Of a
// longer line only the first 4 KiB are kept: the rest is read and dropped.
std::optional<std::string> ask(const console& terminal, std::string_view prompt);
