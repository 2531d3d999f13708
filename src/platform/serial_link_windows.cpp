#include "serial_link_windows.h"

#include "serial_link_failures.h"
#include "serial_link_grace.h"
#include "windows_handle.h"
#include "windows_text.h"

#include <algorithm>
#include <chrono>

namespace {

using file_handle = windows_handle<HANDLE, CloseHandle>;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A read returns this long after the last byte that came: a reply arrives in one
// piece, so a gap this long ends it.
constexpr DWORD byte_gap_ms = 10;
// How long a write may wait for the port to take more: flow control holds writes
// back while the bootloader is busy writing flash, which takes well under this.
constexpr milliseconds write_timeout{10000};
// How long a request that the driver aborted waits before it is made again: a driver
// that aborts every one would otherwise be asked thousands of times a second until
// the request's time is up, a core kept busy for nothing.
constexpr DWORD aborted_request_pause_ms = 10;

// The system's words for `error`, with its code, which names it in any language.
std::string reason(DWORD error)
{
    return "error " + std::to_string(error) + ": " + system_message(error);
}

// What an error of the port means while it is opened and set up: it is missing
// (reported at once unless it is listed, serial_link_grace.h), not ready yet (a
// device that has just arrived, or is going: tried again within the grace), or it
// refuses (reported at once).
enum class when_opened { missing, not_ready, refused };
// What an error of the port means during the transfer: the device has gone, the
// driver aborted the request (asked again while the device is there), or the
// request timed out.
enum class in_transfer { gone, aborted, timed_out };

// "A device which does not exist was specified", which mingw-w64's winerror.h lacks.
constexpr DWORD error_no_such_device = 433;

// Win32 errors of a USB serial port whose device arrives, is removed or resets
// (usbser.sys, and the drivers of USB-serial adapters, give a range of them for the
// same event). Any other error refuses when opened and ends the transfer as gone.
struct port_error {
    DWORD code;
    when_opened opened;
    in_transfer transfer;
};
constexpr port_error port_errors[] = {
    {ERROR_FILE_NOT_FOUND, when_opened::missing, in_transfer::gone},
    {ERROR_PATH_NOT_FOUND, when_opened::missing, in_transfer::gone},
    // A port whose device is going, or whose driver is not ready yet; from
    // CreateFile it means another program holds the port (or the driver is not
    // ready: open_port_once).
    {ERROR_ACCESS_DENIED, when_opened::not_ready, in_transfer::gone},
    {ERROR_NOT_READY, when_opened::not_ready, in_transfer::gone},
    {ERROR_BAD_COMMAND, when_opened::not_ready, in_transfer::gone},
    {ERROR_GEN_FAILURE, when_opened::not_ready, in_transfer::gone},
    {error_no_such_device, when_opened::missing, in_transfer::gone},
    {ERROR_DEVICE_NOT_CONNECTED, when_opened::missing, in_transfer::gone},
    // Also from Windows 11's usbser.sys now and then while the device is there and
    // the request had done its work; after a removal, ClearCommError fails too.
    {ERROR_OPERATION_ABORTED, when_opened::not_ready, in_transfer::aborted},
    {ERROR_SEM_TIMEOUT, when_opened::refused, in_transfer::timed_out},
    {ERROR_TIMEOUT, when_opened::refused, in_transfer::timed_out},
};

const port_error* known_error(DWORD code)
{
    const auto found = std::find_if(std::begin(port_errors), std::end(port_errors),
                                    [code](const port_error& known) { return known.code == code; });
    return found == std::end(port_errors) ? nullptr : found;
}

in_transfer meaning_in_transfer(DWORD code)
{
    const port_error* known = known_error(code);
    return known ? known->transfer : in_transfer::gone;
}

// The port refused to open or to be set up with `error`; `refused` is what to
// report when the error is none of a device that comes or goes.
[[noreturn]] void throw_not_opened(const std::string& port, DWORD error, const failure& refused)
{
    const port_error* known = known_error(error);
    switch (known ? known->opened : when_opened::refused) {
    case when_opened::missing:
        throw port_missing(port, reason(error));
    case when_opened::not_ready:
        throw port_not_ready(port_unusable(port, reason(error)));
    case when_opened::refused:
        break;
    }
    throw refused;
}

class system_calls : public win32_serial_calls {
public:
    HANDLE create_file(const wchar_t* device) override
    {
        return CreateFileW(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    BOOL get_comm_state(HANDLE port, DCB* settings) override { return GetCommState(port, settings); }
    BOOL set_comm_state(HANDLE port, DCB* settings) override { return SetCommState(port, settings); }
    BOOL set_comm_timeouts(HANDLE port, COMMTIMEOUTS* timeouts) override { return SetCommTimeouts(port, timeouts); }
    BOOL read_file(HANDLE port, void* bytes, DWORD size, DWORD* got) override
    {
        return ReadFile(port, bytes, size, got, nullptr);
    }
    BOOL write_file(HANDLE port, const void* bytes, DWORD size, DWORD* written) override
    {
        return WriteFile(port, bytes, size, written, nullptr);
    }
    BOOL clear_comm_error(HANDLE port, DWORD* errors) override { return ClearCommError(port, errors, nullptr); }
};

// Read timeouts are always an interval plus a constant: all zeros would wait
// forever, and the "return at the first byte" setting (MAXDWORD, MAXDWORD, n) waits
// the whole constant under Wine even when bytes are there.
COMMTIMEOUTS timeouts_for(milliseconds wait)
{
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = byte_gap_ms;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(std::clamp<milliseconds::rep>(wait.count(), 1, MAXDWORD - 1));
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(write_timeout.count());
    return timeouts;
}

milliseconds time_left(steady_clock::time_point deadline)
{
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()));
}

class windows_serial_link : public serial_link {
public:
    // Takes `port` over, open, and sets it up; closes it again when that fails.
    windows_serial_link(HANDLE port, const std::string& name, win32_serial_calls& calls) : port_(port), calls_(calls)
    {
        configure(name);
        // Writes have their limit from the start: the first request goes out before any read.
        COMMTIMEOUTS timeouts = timeouts_for(read_wait_);
        if (!calls_.set_comm_timeouts(port_.get(), &timeouts)) {
            const DWORD error = GetLastError();
            throw_not_opened(name, error, port_unusable(name, reason(error)));
        }
    }

    void send(std::string_view bytes) override
    {
        const auto deadline = steady_clock::now() + write_timeout;
        while (!bytes.empty()) {
            const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
            DWORD written = 0;
            const bool done = calls_.write_file(port_.get(), bytes.data(), asked, &written);
            const DWORD error = GetLastError();
            bytes.remove_prefix(written);
            if (done && written > 0)
                continue;
            // A write that times out succeeds with none written.
            if (done)
                confirm_device_there();
            if (done || !may_ask_again(error) || steady_clock::now() >= deadline)
                throw port_stopped_taking_data(write_timeout);
            Sleep(aborted_request_pause_ms);
        }
    }

    std::string receive(milliseconds wait) override
    {
        const auto deadline = steady_clock::now() + wait;
        for (milliseconds left = wait;; left = std::max(time_left(deadline), milliseconds(1))) {
            std::string bytes(4096, '\0');
            DWORD got = 0;
            if (!set_read_wait(left) || !calls_.read_file(port_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got)) {
                const DWORD error = GetLastError();
                bytes.resize(got);
                if (got > 0 || !may_ask_again(error) || steady_clock::now() >= deadline)
                    return bytes;
                Sleep(aborted_request_pause_ms);
                continue;
            }
            bytes.resize(got);
            // A port whose device is gone reads as silence (under Wine after the whole
            // wait); asking for its error state tells the two apart.
            if (got == 0)
                confirm_device_there();
            return bytes;
        }
    }

private:
    // 115200 baud, 8N1, binary, RTS/CTS handshake; DTR on, which a USB CDC device
    // takes as the host being there.
    void configure(const std::string& name)
    {
        DCB settings{};
        settings.DCBlength = sizeof settings;
        if (!calls_.get_comm_state(port_.get(), &settings)) {
            const DWORD error = GetLastError();
            throw_not_opened(name, error, port_not_serial(name, reason(error)));
        }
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
        if (!calls_.set_comm_state(port_.get(), &settings)) {
            const DWORD error = GetLastError();
            throw_not_opened(name, error, port_unusable(name, reason(error)));
        }
        PurgeComm(port_.get(), PURGE_RXCLEAR | PURGE_TXCLEAR);
    }

    // A request of the transfer failed with `error`: true when it was aborted while
    // the device is there (what it did is counted, and it may be made again), false
    // when it timed out; throws when the port has gone.
    bool may_ask_again(DWORD error)
    {
        const in_transfer meaning = meaning_in_transfer(error);
        if (meaning == in_transfer::gone)
            throw port_went_away(reason(error));
        confirm_device_there();
        return meaning == in_transfer::aborted;
    }

    void confirm_device_there()
    {
        DWORD errors = 0;
        if (!calls_.clear_comm_error(port_.get(), &errors))
            throw port_went_away(reason(GetLastError()));
    }

    bool set_read_wait(milliseconds wait)
    {
        if (wait == read_wait_)
            return true;
        COMMTIMEOUTS timeouts = timeouts_for(wait);
        if (!calls_.set_comm_timeouts(port_.get(), &timeouts))
            return false;
        read_wait_ = wait;
        return true;
    }

    file_handle port_;
    win32_serial_calls& calls_;
    milliseconds read_wait_{1000};
};

std::unique_ptr<serial_link> open_port_once(const std::string& port, win32_serial_calls& calls)
{
    // The \\.\ form names COM10 and above, which the plain name does not.
    const std::wstring device = L"\\\\.\\" + widen(port);
    const HANDLE opened = calls.create_file(device.c_str());
    if (opened == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Windows opens a COM port for one program at a time and tells the second
        // this; so does usbser.sys for a moment to the first, right after the port
        // has arrived.
        if (error == ERROR_ACCESS_DENIED)
            throw port_not_ready(port_in_use(port, reason(error), "close that program and try again"));
        throw_not_opened(port, error, port_unusable(port, reason(error)));
    }
    return std::make_unique<windows_serial_link>(opened, port, calls);
}

} // namespace

win32_serial_calls& system_serial_calls()
{
    static system_calls calls;
    return calls;
}

std::unique_ptr<serial_link> open_serial_link_through(const std::string& port, win32_serial_calls& calls)
{
    return open_within_grace(port, [&] { return open_port_once(port, calls); });
}

std::unique_ptr<serial_link> open_serial_link(const std::string& port)
{
    return open_serial_link_through(port, system_serial_calls());
}
