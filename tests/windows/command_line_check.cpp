// Checks the command-line quoting rule against Windows' own parser: reads elements
// (UTF-8, each ended by a NUL) from standard input, joins them as the flasher does
// for the DFU tool, splits the line again with CommandLineToArgvW and writes the
// elements it got back in the same form to standard output.

#include "platform/windows_command_line.h"
#include "platform/windows_text.h"

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

int main()
{
    std::string input;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0)
        input.append(buffer, got);

    // The program's own name comes first, as for the DFU tool, and is parsed by other rules.
    std::vector<std::string> elements = {"C:\\Program Files\\tool.exe"};
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t end = input.find('\0', at);
        elements.push_back(input.substr(at, end - at));
        at = end + 1;
    }

    int count = 0;
    wchar_t** parsed = CommandLineToArgvW(widen(join_windows_command_line(elements)).c_str(), &count);
    std::string output;
    for (int i = 0; i < count; ++i)
        output += narrow(parsed[i]) + '\0';
    LocalFree(parsed);

    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), output.data(), static_cast<DWORD>(output.size()), &written, nullptr);
    return 0;
}
