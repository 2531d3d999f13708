#pragma once

#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>

// The console the dialogue runs on: replies come from `in`, every message goes to `out`.
struct console {
    std::istream& in;
    std::ostream& out;
    bool out_is_terminal = false; // a line can be drawn over in place
    // The width of the terminal `out` shows on, in columns, as it is now (the user
    // may resize the window at any time); 0 where the system does not say. Empty
    // where `out` is no terminal.
    std::function<int()> out_columns = nullptr;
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
//
// First of all it opens each standard stream that the program was started without
// (standard input, output or error closed; on Windows a missing or invalid standard
// handle) on the null device: a port or file opened later would otherwise take the
// stream's place and receive the program's text, or be read as its replies. Both
// programs call it before they open anything else.
console open_console();
