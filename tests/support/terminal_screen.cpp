/*
 * Replays written bytes onto rows of text in one pass, keeping a cursor row and column. Narrowings
 * are taken in the order given and applied as the pass reaches each offset. Trailing blanks are
 * stripped only once all bytes are placed.
 */
#include "support/terminal_screen.h"

#include <algorithm>

std::vector<std::string> final_screen(const std::string& written, const std::vector<window_narrowed>& narrowed)
{
    std::vector<std::string> screen(1);
    std::size_t row = 0;
    std::size_t column = 0;
    auto narrowing = narrowed.begin();
    for (std::size_t i = 0; i < written.size(); ++i) {
        // Expects narrowings sorted by offset. One at offset 0 cuts before the first byte, and one
        // past the end of `written` never applies.
        for (; narrowing != narrowed.end() && narrowing->offset <= i; ++narrowing) {
            for (std::string& line : screen)
                line.resize(std::min(line.size(), narrowing->columns));
        }
        const char c = written[i];
        if (c == '\n') {
            ++row;
            column = 0;
            if (row == screen.size())
                screen.emplace_back();
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\x1b' && written.compare(i, 2, "\x1b[") == 0) {
            const std::size_t end = written.find_first_of("AK", i);
            // The count lies between "ESC [" and the A. With "\x1b[3A" on row 1 the cursor stops
            // at row 0, since min keeps the row from wrapping below zero.
            if (written[end] == 'A')
                row -= std::min(row, static_cast<std::size_t>(std::stoul(written.substr(i + 2, end - i - 2))));
            else
                screen[row].resize(std::min(screen[row].size(), column));
            i = end;
        } else {
            std::string& line = screen[row];
            // A write past the row's end pads with spaces: writing x at column 4 of "ab" gives "ab
            // x".
            if (line.size() <= column)
                line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    for (std::string& line : screen)
        line.erase(line.find_last_not_of(' ') + 1);
    return screen;
}
