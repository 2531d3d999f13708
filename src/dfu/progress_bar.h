#pragma once

#include "platform/console.h"

#include <cstddef>
#include <functional>
#include <string>

// An image's progress on a terminal, drawn over itself on one line as it grows,
// after the image's label, as wide as the terminal lets it be: on a narrow one the
// bar shrinks, then the label, and on one too narrow for both the progress goes in
// plain lines, one at each tenth. Elsewhere (a pipe, a file) nothing is drawn, so
// that logs hold only the outcome.
struct progress_bar {
    const console& terminal;
    std::string label;      // what the image is: "Application", "SoftDevice+bootloader"
    int drawn_percent = -1; // none drawn yet
    bool line_open = false; // a bar is drawn on the current line
};

void draw_progress(progress_bar& bar, std::size_t done, std::size_t total);

// Ends the bar's line, when one was drawn, so that what follows starts a line of its own.
void end_progress(progress_bar& bar);

// Writes the transfer's outcome as a line. Like the bar, it does not fail when the
// console cannot take it: the transfer has happened all the same.
void show_outcome(const console& terminal, const std::string& line);

// Runs `show`, which writes to the console, and ignores the console's failure to
// take it, the first and every later one: once a transfer has begun, its outcome
// decides the run, not whether the console could show it.
void show_regardless(const std::function<void()>& show);
