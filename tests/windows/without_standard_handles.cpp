// Starts a program without usable standard handles, as a service, a scheduled
// task or a launcher of its own may: with STARTF_USESTDHANDLES and either no
// handle at all ("null"), or handle values that name nothing in the program, as a
// parent's handles that were never inherited do ("invalid"). Waits for it, and
// ends with its exit status.
//
//     without_standard_handles.exe (null|invalid) PROGRAM [ARGUMENT...]

#include "platform/windows_command_line.h"
#include "platform/windows_text.h"

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

int main()
{
    int count = 0;
    wchar_t** given = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(narrow(given[i]));
    LocalFree(given);
    if (arguments.size() < 3 || (arguments[1] != "null" && arguments[1] != "invalid"))
        return 2;
    const bool invalid = arguments[1] == "invalid";
    const std::vector<std::string> command(arguments.begin() + 2, arguments.end());

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    if (invalid) {
        startup.hStdInput = reinterpret_cast<HANDLE>(0xbad0);
        startup.hStdOutput = reinterpret_cast<HANDLE>(0xbad4);
        startup.hStdError = reinterpret_cast<HANDLE>(0xbad8);
    }
    std::wstring command_line = widen(join_windows_command_line(command));
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return 3;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 3;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
