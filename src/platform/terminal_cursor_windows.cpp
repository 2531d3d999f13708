#include "terminal_cursor.h"

#include <windows.h>

#include <algorithm>
#include <ostream>

void return_to_line_above(const console& terminal, int lines)
{
    // The console takes no escape sequences unless told to (and Windows 7 and 8.1
    // never do): the cursor is set where the text written so far has left it.
    terminal.out.flush();
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (!GetConsoleScreenBufferInfo(output, &screen))
        return;
    const COORD start{0, static_cast<SHORT>(std::max(0, screen.dwCursorPosition.Y - lines))};
    SetConsoleCursorPosition(output, start);
}

void clear_rest_of_line(const console& terminal)
{
    terminal.out.flush();
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (!GetConsoleScreenBufferInfo(output, &screen) || screen.dwCursorPosition.X >= screen.dwSize.X)
        return;
    const auto rest = static_cast<DWORD>(screen.dwSize.X - screen.dwCursorPosition.X);
    DWORD cleared = 0;
    FillConsoleOutputCharacterW(output, L' ', rest, screen.dwCursorPosition, &cleared);
    FillConsoleOutputAttribute(output, screen.wAttributes, rest, screen.dwCursorPosition, &cleared);
}
