#include "serial_link.h"

#include "serial_link_failures.h"
#include "windows_handle.h"
#include "windows_text.h"

#include <windows.h>

#include <algorithm>

namespace {

using file_handle = windows_handle<HANDLE, CloseHandle>;

// A read returns this long after the last byte that came: a reply arrives in one
// piece, so a gap this long ends it.
constexpr DWORD byte_gap_ms = 10;
// How long a write may wait for the port to take more: flow control holds writes
// back while the bootloader is busy writing flash, which takes well under this.
constexpr DWORD write_timeout_ms = 10000;

[[noreturn]] void throw_cannot_open(const std::string& port, DWORD error)
{
    const std::string reason = system_message(error);
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        throw port_missing(port, reason);
    case ERROR_ACCESS_DENIED:
        // Windows opens a COM port for one program at a time and tells the second this.
        throw port_in_use(port, reason, "close that program and try again");
    default:
        throw port_unusable(port, reason);
    }
}

// 115200 baud, 8N1, binary, RTS/CTS handshake; DTR on, which a USB CDC device takes
// as the host being there.
void configure_port(HANDLE port, const std::string& name)
{
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (!GetCommState(port, &settings))
        throw port_not_serial(name, system_message(GetLastError()));
    settings.BaudRate = CBR_115200;
    settings.ByteSize = 8;
    settings.Parity = NOPARITY;
    settings.StopBits = ONESTOPBIT;
    settings.fBinary = TRUE;
    settings.fParity = FALSE;
    settings.fOutxCtsFlow = TRUE;
    settings.fRtsControl = RTS_CONTROL_HANDSHAKE;
    settings.fOutxDsrFlow = FALSE;
    settings.fDtrControl = DTR_CONTROL_ENABLE;
    settings.fDsrSensitivity = FALSE;
    settings.fOutX = FALSE;
    settings.fInX = FALSE;
    settings.fErrorChar = FALSE;
    settings.fNull = FALSE;
    settings.fAbortOnError = FALSE;
    if (!SetCommState(port, &settings))
        throw port_unusable(name, system_message(GetLastError()));
    PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
}

// Read timeouts are always an interval plus a constant: all zeros would wait
// forever, and the "return at the first byte" setting (MAXDWORD, MAXDWORD, n) waits
// the whole constant under Wine even when bytes are there.
COMMTIMEOUTS timeouts_for(std::chrono::milliseconds wait)
{
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = byte_gap_ms;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant =
        static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 1, MAXDWORD - 1));
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = write_timeout_ms;
    return timeouts;
}

class windows_serial_link : public serial_link {
public:
    // Takes `port` over, open, and sets it up; closes it again when that fails.
    windows_serial_link(HANDLE port, const std::string& name) : port_(port)
    {
        configure_port(port_.get(), name);
        // Writes have their limit from the start: the first request goes out before any read.
        if (!set_read_wait(std::chrono::seconds(1)))
            throw port_unusable(name, system_message(GetLastError()));
    }

    void send(std::string_view bytes) override
    {
        while (!bytes.empty()) {
            const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
            DWORD written = 0;
            if (!WriteFile(port_.get(), bytes.data(), asked, &written, nullptr))
                throw port_went_away(system_message(GetLastError()));
            // A write that times out succeeds with fewer bytes written, or none.
            if (written == 0)
                throw port_stopped_taking_data(std::chrono::milliseconds(write_timeout_ms));
            bytes.remove_prefix(written);
        }
    }

    std::string receive(std::chrono::milliseconds wait) override
    {
        if (!set_read_wait(wait))
            throw port_went_away(system_message(GetLastError()));
        std::string bytes(4096, '\0');
        DWORD got = 0;
        if (!ReadFile(port_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr))
            throw port_went_away(system_message(GetLastError()));
        bytes.resize(got);
        // A port whose device is gone reads as silence (under Wine after the whole
        // wait); asking for its error state tells the two apart.
        DWORD errors = 0;
        if (got == 0 && !ClearCommError(port_.get(), &errors, nullptr))
            throw port_went_away(system_message(GetLastError()));
        return bytes;
    }

private:
    bool set_read_wait(std::chrono::milliseconds wait)
    {
        if (wait == read_wait_)
            return true;
        COMMTIMEOUTS timeouts = timeouts_for(wait);
        if (!SetCommTimeouts(port_.get(), &timeouts))
            return false;
        read_wait_ = wait;
        return true;
    }

    file_handle port_;
    std::chrono::milliseconds read_wait_{-1}; // none set yet
};

} // namespace

std::unique_ptr<serial_link> open_serial_link(const std::string& port)
{
    // The \\.\ form names COM10 and above, which the plain name does not.
    const std::wstring device = L"\\\\.\\" + widen(port);
    const HANDLE opened =
        CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        throw_cannot_open(port, GetLastError());
    return std::make_unique<windows_serial_link>(opened, port);
}
