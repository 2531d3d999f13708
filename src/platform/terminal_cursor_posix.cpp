#include "terminal_cursor.h"

#include <ostream>

void return_to_line_above(const console& terminal, int lines)
{
    // Cursor Up, then to the line's start; every terminal emulator takes them.
    terminal.out << "\x1b[" << lines << "A\r";
}
