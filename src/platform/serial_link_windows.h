#pragma once

#include "serial_link.h"

#include <windows.h>

#include <memory>
#include <string>

// The Win32 calls through which the serial link on Windows uses its port, so that a
// test build can make them fail with the errors of a device that is removed or
// resets, which Wine does not give. The programs use system_serial_calls() alone.
class win32_serial_calls {
public:
    virtual ~win32_serial_calls() = default;
    virtual HANDLE create_file(const wchar_t* device) = 0;
    virtual BOOL get_comm_state(HANDLE port, DCB* settings) = 0;
    virtual BOOL set_comm_state(HANDLE port, DCB* settings) = 0;
    virtual BOOL set_comm_timeouts(HANDLE port, COMMTIMEOUTS* timeouts) = 0;
    virtual BOOL read_file(HANDLE port, void* bytes, DWORD size, DWORD* got) = 0;
    virtual BOOL write_file(HANDLE port, const void* bytes, DWORD size, DWORD* written) = 0;
    virtual BOOL clear_comm_error(HANDLE port, DWORD* errors) = 0;
};

// The system's own calls.
win32_serial_calls& system_serial_calls();

// Opens `port` as open_serial_link does, grace included, through `calls`, which
// must outlive the link.
std::unique_ptr<serial_link> open_serial_link_through(const std::string& port, win32_serial_calls& calls);
