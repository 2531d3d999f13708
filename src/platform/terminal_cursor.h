#pragma once

#include "platform/console.h"

// Moves the cursor of the terminal behind `terminal.out` to the start of the line
// `lines` above its own, so that lines drawn there can be drawn over: several
// dongles' progress, a line each, redrawn in place. Text written before goes out first.
void return_to_line_above(const console& terminal, int lines);
