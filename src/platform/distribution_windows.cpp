// rand_s, for the unpack directory's name.
#define _CRT_RAND_S

#include "unpacking.h"

#include "new_file.h"
#include "shared/failure.h"
#include "windows_handle.h"
#include "windows_text.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

// What the console handler has to remove: the files first, then the directory.
// The handler runs on a thread of its own, so both sides hold the lock.
struct unpacked_paths {
    unpacked_paths() { InitializeCriticalSection(&lock); }
    CRITICAL_SECTION lock;
    std::wstring directory;
    std::vector<std::wstring> files;
};

unpacked_paths& paths_to_remove_on_console_event()
{
    static unpacked_paths paths;
    return paths;
}

class removal_list_locked {
public:
    removal_list_locked() { EnterCriticalSection(&paths_to_remove_on_console_event().lock); }
    ~removal_list_locked() { LeaveCriticalSection(&paths_to_remove_on_console_event().lock); }
    removal_list_locked(const removal_list_locked&) = delete;
    removal_list_locked& operator=(const removal_list_locked&) = delete;
};

void remove_unpacked_paths()
{
    const unpacked_paths& paths = paths_to_remove_on_console_event();
    for (const std::wstring& file : paths.files)
        DeleteFileW(file.c_str());
    if (!paths.directory.empty())
        RemoveDirectoryW(paths.directory.c_str());
}

// Ctrl+C, Ctrl+Break and a closed console window. By the time this runs, the DFU
// tool has ended (its own handler waits for that), so nothing holds the files.
// Then the program ends as the default handler would end it, but without the C
// runtime's clean-up: that would wait forever for the lock on standard input,
// held by the main thread's read of a reply.
BOOL WINAPI remove_on_console_event(DWORD)
{
    EnterCriticalSection(&paths_to_remove_on_console_event().lock);
    remove_unpacked_paths();
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

// The user's temporary directory, without GetTempPathW's trailing backslash. It
// may be longer than MAX_PATH: then GetTempPathW asks for a larger buffer.
std::wstring temporary_directory()
{
    std::wstring directory(MAX_PATH + 1, L'\0');
    for (;;) {
        const DWORD length = GetTempPathW(static_cast<DWORD>(directory.size()), directory.data());
        // Never an empty path: the unpack directory would land at the root of the drive.
        if (length == 0)
            throw failure("cannot find the temporary directory: " + system_message(GetLastError()));
        const bool fits = length < directory.size();
        directory.resize(length);
        if (fits)
            break;
    }
    if (directory.back() == L'\\')
        directory.pop_back();
    return directory;
}

std::wstring random_suffix()
{
    constexpr wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::wstring suffix;
    for (int i = 0; i < 6; ++i) {
        unsigned int random = 0;
        rand_s(&random);
        suffix += letters[random % (std::size(letters) - 1)];
    }
    return suffix;
}

// A new directory of the program's own (CreateDirectoryW fails on an existing one).
std::wstring create_unique_directory(const std::wstring& parent)
{
    for (;;) {
        std::wstring directory = parent + L"\\xelt_flasher-" + random_suffix();
        if (CreateDirectoryW(directory.c_str(), nullptr))
            return directory;
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS)
            throw failure("cannot create a directory in '" + narrow(parent) + "': " + system_message(error));
    }
}

std::string_view resource_bytes(int id)
{
    const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), RT_RCDATA);
    if (!found)
        return {};
    const HGLOBAL loaded = LoadResource(nullptr, found);
    return {static_cast<const char*>(LockResource(loaded)), SizeofResource(nullptr, found)};
}

} // namespace

// Resource 1 lists the files' names, a line each. Resources 2, 3, ... hold their
// bytes in the same order (see embed_files).
std::vector<embedded_file> list_embedded_files()
{
    std::vector<embedded_file> files;
    std::string_view index = resource_bytes(1);
    while (!index.empty()) {
        const std::size_t end = index.find('\n');
        const std::string_view line = index.substr(0, end);
        index.remove_prefix(end == std::string_view::npos ? index.size() : end + 1);
        const int id = static_cast<int>(files.size()) + 2;
        files.push_back({line, resource_bytes(id)});
    }
    return files;
}

void unpack_directory::remove()
{
    if (!path_)
        return;
    // The files go first, so that a Ctrl+C that comes while this runs leaves nothing
    // either. The handler goes outside the lock: Windows holds a lock of its own
    // while it calls the handlers, and the handler waits for ours.
    {
        const removal_list_locked locked;
        remove_unpacked_paths();
    }
    SetConsoleCtrlHandler(remove_on_console_event, FALSE);
    const removal_list_locked locked;
    paths_to_remove_on_console_event().directory.clear();
    paths_to_remove_on_console_event().files.clear();
    path_.reset();
}

std::filesystem::path create_unpack_directory()
{
    const removal_list_locked locked;
    unpacked_paths& paths = paths_to_remove_on_console_event();
    if (!paths.directory.empty())
        throw failure("the embedded files are unpacked already");

    const std::wstring directory = create_unique_directory(temporary_directory());
    paths.directory = directory;
    SetConsoleCtrlHandler(remove_on_console_event, TRUE);
    return directory;
}

void write_unpacked_file(const std::filesystem::path& directory, const embedded_file& file)
{
    const std::wstring path = directory.wstring() + L"\\" + widen(file.name);
    {
        const removal_list_locked locked;
        paths_to_remove_on_console_event().files.push_back(path);
    }
    write_new_file(path, file.bytes);
}
