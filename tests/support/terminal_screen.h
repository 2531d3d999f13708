#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The window made narrower while a program draws on it: once the program's output
// had reached `offset` bytes, the window became `columns` wide.
struct window_narrowed {
    std::size_t offset;
    std::size_t columns;
};

// What a terminal shows in the end of what was written to it, a string a row, each
// without trailing blanks: line breaks, carriage returns and Cursor Up (ESC [ N A)
// move the cursor, Erase in Line (ESC [ K) clears from the cursor to the row's end,
// any other byte is put where the cursor is. Where the window was made narrower, the
// rows lose what lies past its new width, as a terminal that does not rewrap them.
std::vector<std::string> final_screen(const std::string& written, const std::vector<window_narrowed>& narrowed = {});
