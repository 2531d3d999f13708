/*
 * Creates the file with CREATE_NEW and no sharing, then writes in a loop until WriteFile has taken
 * every byte, throwing with the system's message on any failure.
 */
#include "platform/new_file.h"

#include "platform/windows_handle.h"
#include "platform/windows_text.h"
#include "shared/failure.h"

#include <windows.h>

void write_new_file(const std::filesystem::path& file, std::string_view bytes)
{
    using file_handle = windows_handle<HANDLE, CloseHandle>;
    const std::wstring name = file.wstring();
    // CREATE_NEW fails when the name exists, and share mode 0 keeps others from opening the file
    // while this handle is open.
    const file_handle out(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
    if (!out.is_open())
        throw failure("cannot create '" + narrow(name) + "': " + system_message(GetLastError()));
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(out.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
            throw failure("cannot write '" + narrow(name) + "': " + system_message(GetLastError()));
        bytes.remove_prefix(written);
    }
}
