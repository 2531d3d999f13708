#pragma once

#include <windows.h>

// Owns a handle of the Windows API (a file, a registry key, a device list) and
// closes it with `close` when it goes. These APIs all report failure to open as
// INVALID_HANDLE_VALUE.
template <typename Handle, auto close>
class windows_handle {
public:
    explicit windows_handle(Handle handle) : handle_(handle) {}
    ~windows_handle()
    {
        if (is_open())
            close(handle_);
    }
    windows_handle(const windows_handle&) = delete;
    windows_handle& operator=(const windows_handle&) = delete;

    Handle get() const { return handle_; }
    bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    Handle handle_;
};
