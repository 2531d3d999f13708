#include "terminal_cursor.h"

#include <ostream>

void return_to_line_above(const console& terminal, int lines)
{
    // Cursor Up, then to the line's start; every terminal emulator takes them.
    terminal.out << "\x1b[" << lines << "A\r";
}

void clear_rest_of_line(const console& terminal)
{
    // Erase in Line, from the cursor to the end.
    terminal.out << "\x1b[K";
}
