/*
 * Splits the process's own UTF-16 command line by the shell's rules and narrows each argument,
 * ignoring the C runtime's argv.
 */
#include "program_arguments.h"

#include "windows_text.h"

#include <windows.h>

#include <shellapi.h>

#include <memory>

std::vector<std::string> program_arguments(int, char**)
{
    int count = 0;
    const std::unique_ptr<wchar_t*, decltype(&LocalFree)> parsed(CommandLineToArgvW(GetCommandLineW(), &count),
                                                                 &LocalFree);
    std::vector<std::string> arguments;
    // A failed parse gives a null array, and so an empty list.
    for (int i = 0; parsed && i < count; ++i)
        arguments.push_back(narrow(parsed.get()[i]));
    return arguments;
}
