#pragma once

#include "platform/console.h"

// Moves the cursor of the terminal behind `terminal.out` to the start of the line
// `lines` above its own, so that lines drawn there can be drawn over: several
// dongles' progress, a line each, redrawn in place. Text written before goes out first.
void return_to_line_above(const console& terminal, int lines);

// Clears the terminal's line from the cursor to its end, the cursor staying where it
// is: a line drawn over a longer one, or over one drawn before the window was made
// narrower, leaves nothing of it behind, in the window's last column either, which
// a line never writes to.
void clear_rest_of_line(const console& terminal);
