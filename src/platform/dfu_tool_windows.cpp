#include "dfu_tool.h"

#include "shared/failure.h"
#include "search_path.h"
#include "windows_command_line.h"
#include "windows_text.h"

#include <windows.h>

namespace {

class process_handles {
public:
    explicit process_handles(const PROCESS_INFORMATION& process) : process_(process) {}
    ~process_handles()
    {
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    process_handles(const process_handles&) = delete;
    process_handles& operator=(const process_handles&) = delete;

    HANDLE process() const { return process_.hProcess; }

private:
    PROCESS_INFORMATION process_;
};

// The running tool, for the console handler: Ctrl+C reaches the tool too, and the
// program may end only once the tool has, or Windows would refuse to delete the
// files the tool still holds open. And whether such an event came while it ran.
struct running_tool {
    HANDLE process = nullptr;
    volatile LONG console_event = 0;
};

running_tool& tool_state()
{
    static running_tool state;
    return state;
}

// How long the program leaves its console handler to end it after a console event.
constexpr DWORD console_event_grace_ms = 5000;

// Runs before the unpack directory's handler (handlers are called last installed first).
BOOL WINAPI wait_for_tool_on_console_event(DWORD)
{
    InterlockedExchange(&tool_state().console_event, 1);
    WaitForSingleObject(tool_state().process, INFINITE);
    return FALSE;
}

class console_event_wait {
public:
    explicit console_event_wait(HANDLE process)
    {
        tool_state().process = process;
        SetConsoleCtrlHandler(wait_for_tool_on_console_event, TRUE);
    }
    ~console_event_wait() { SetConsoleCtrlHandler(wait_for_tool_on_console_event, FALSE); }
    console_event_wait(const console_event_wait&) = delete;
    console_event_wait& operator=(const console_event_wait&) = delete;
};

// The first `name`.exe in an absolute directory of PATH. Not SearchPathW or a bare
// name for CreateProcessW: both look in the working directory first. Not a .bat or
// .cmd either: cmd.exe would parse the arguments again.
std::wstring find_on_path(const std::wstring& name)
{
    std::wstring path(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
    for (const std::string& candidate : candidates_on_search_path(narrow(path), narrow(name) + ".exe",
                                                                  path_style::windows)) {
        const std::wstring file = widen(candidate);
        const DWORD attributes = GetFileAttributesW(file.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return file;
    }
    return {};
}

} // namespace

void run_dfu_tool(const std::vector<std::string>& arguments)
{
    const std::string& tool = arguments.front();
    const std::wstring executable = find_on_path(widen(tool));
    if (executable.empty())
        throw failure("cannot start " + tool + ": " + system_message(ERROR_FILE_NOT_FOUND));

    // The tool gets its full path as its first element, as Windows programs expect.
    std::vector<std::string> command = arguments;
    command.front() = narrow(executable);
    std::wstring command_line = widen(join_windows_command_line(command));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started))
        throw failure("cannot start " + tool + ": " + system_message(GetLastError()));
    const process_handles process(started);

    DWORD status = 0;
    {
        const console_event_wait on_console_event(process.process());
        WaitForSingleObject(process.process(), INFINITE);
    }
    if (!GetExitCodeProcess(process.process(), &status))
        throw failure("lost track of " + tool + ": " + system_message(GetLastError()));
    // A Ctrl+C or Ctrl+Break that ended the tool reaches this program too, whose
    // handler (maybe not started yet) ends the program: nothing to report then.
    if (status == STATUS_CONTROL_C_EXIT || InterlockedCompareExchange(&tool_state().console_event, 0, 0) != 0)
        Sleep(console_event_grace_ms);
    if (status != 0)
        throw failure(tool + " exited with status " + std::to_string(status));
}
