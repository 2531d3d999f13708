// Stands in for the DFU tool, nrfutil.exe, in the end-to-end runs under Wine. It
// records what it was given into the directory named by STANDIN_RECORD: its
// argument vector as the C runtime split its command line (argv, UTF-8, NUL
// separated), its working directory (cwd), its executable (exe) and a copy of the
// package it was pointed at (package). Then it ends as STANDIN_END says: "exit N",
// "wait" (until Ctrl+C or the test ends it), or with status 0.

#include "support/program_texts.h"

#include <windows.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

std::string narrow(const std::wstring& wide)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}

void record(const std::wstring& file, const std::string& content)
{
    const HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                   nullptr);
    DWORD written = 0;
    WriteFile(out, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(out);
}

std::wstring current_directory()
{
    std::wstring directory(GetCurrentDirectoryW(0, nullptr), L'\0');
    directory.resize(GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data()));
    return directory;
}

std::wstring own_executable()
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

// Ends as Windows' default handler would, without the runtime's clean-up.
BOOL WINAPI end_on_console_event(DWORD)
{
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    std::cout << standin_running << std::flush;

    if (const wchar_t* record_dir = _wgetenv(L"STANDIN_RECORD")) {
        const std::wstring dir = std::wstring(record_dir) + L"\\";
        std::string arguments;
        for (int i = 0; i < argc; ++i)
            arguments += narrow(argv[i]) + '\0';
        record(dir + L"argv", arguments);
        record(dir + L"cwd", narrow(current_directory()));
        record(dir + L"exe", narrow(own_executable()));
        if (argc > 4)
            CopyFileW(argv[4], (dir + L"package").c_str(), FALSE);
    }

    const std::wstring end = _wgetenv(L"STANDIN_END") ? _wgetenv(L"STANDIN_END") : L"";
    if (end.rfind(L"exit ", 0) == 0)
        return std::stoi(end.substr(5));
    if (end == L"wait") {
        SetConsoleCtrlHandler(end_on_console_event, TRUE);
        std::cout << standin_waiting << std::flush;
        for (;;)
            Sleep(1000);
    }
    return 0;
}
