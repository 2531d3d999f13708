// Checks how the serial link takes the Win32 errors of a device that arrives, is
// removed or resets, which Wine does not give: opens the port named as its first
// argument through the link's own code, whose Win32 calls go through a double that
// makes some of them fail, then sends the bootloader a Get MTU request and writes
// the reply in hex, or "no reply", or the failure's text; last, "took N s", the
// whole seconds the link took.
//
// Each further argument, CALL:CODE:FIRST:LAST, makes the calls of CALL (create_file,
// get_comm_state, set_comm_state, set_comm_timeouts, read_file, write_file,
// clear_comm_error) numbered FIRST to LAST, counted from 1 (LAST 0: every one from
// FIRST on), fail with the Win32 error CODE without reaching the port.

#include "get_mtu_exchange.h"
#include "platform/console.h"
#include "platform/serial_link_windows.h"

#include <chrono>
#include <exception>
#include <map>
#include <ostream>
#include <sstream>
#include <string>

namespace {

struct injected_failure {
    DWORD code;
    unsigned first, last;
};

class failing_calls : public win32_serial_calls {
public:
    void inject(const std::string& call, const injected_failure& failure) { failures_[call] = failure; }

    HANDLE create_file(const wchar_t* device) override
    {
        return fails("create_file") ? INVALID_HANDLE_VALUE : system_serial_calls().create_file(device);
    }
    BOOL get_comm_state(HANDLE port, DCB* settings) override
    {
        return !fails("get_comm_state") && system_serial_calls().get_comm_state(port, settings);
    }
    BOOL set_comm_state(HANDLE port, DCB* settings) override
    {
        return !fails("set_comm_state") && system_serial_calls().set_comm_state(port, settings);
    }
    BOOL set_comm_timeouts(HANDLE port, COMMTIMEOUTS* timeouts) override
    {
        return !fails("set_comm_timeouts") && system_serial_calls().set_comm_timeouts(port, timeouts);
    }
    BOOL read_file(HANDLE port, void* bytes, DWORD size, DWORD* got) override
    {
        *got = 0;
        return !fails("read_file") && system_serial_calls().read_file(port, bytes, size, got);
    }
    BOOL write_file(HANDLE port, const void* bytes, DWORD size, DWORD* written) override
    {
        *written = 0;
        return !fails("write_file") && system_serial_calls().write_file(port, bytes, size, written);
    }
    BOOL clear_comm_error(HANDLE port, DWORD* errors) override
    {
        return !fails("clear_comm_error") && system_serial_calls().clear_comm_error(port, errors);
    }

private:
    // Counts the call; true, with the error set, when this one is to fail.
    bool fails(const std::string& call)
    {
        const unsigned number = ++made_[call];
        const auto injected = failures_.find(call);
        if (injected == failures_.end())
            return false;
        const injected_failure& failure = injected->second;
        if (number < failure.first || (failure.last != 0 && number > failure.last))
            return false;
        SetLastError(failure.code);
        return true;
    }

    std::map<std::string, injected_failure> failures_;
    std::map<std::string, unsigned> made_;
};

} // namespace

int main(int argc, char** argv)
{
    const console terminal = open_console();
    if (argc < 2) {
        terminal.out << "usage: serial_link_faults_check PORT [CALL:CODE:FIRST:LAST]..." << std::endl;
        return 2;
    }
    failing_calls calls;
    for (int i = 2; i < argc; ++i) {
        std::istringstream injection(argv[i]);
        std::string call;
        injected_failure failure{};
        char colon = 0;
        std::getline(injection, call, ':');
        injection >> failure.code >> colon >> failure.first >> colon >> failure.last;
        calls.inject(call, failure);
    }
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    try {
        const auto link = open_serial_link_through(argv[1], calls);
        terminal.out << "opened" << std::endl;
        // Another wait than the link's first, so that the read sets its time-outs.
        terminal.out << exchange_get_mtu(*link, std::chrono::milliseconds(2000)) << std::endl;
    } catch (const std::exception& error) {
        terminal.out << error.what() << std::endl;
        status = 1;
    }
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    terminal.out << "took " << took.count() << " s" << std::endl;
    return status;
}
