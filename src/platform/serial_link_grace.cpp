/*
 * Retries `open_once` within one fixed deadline: a missing port only while the system still lists
 * it, and a not-ready refusal until time runs out, with each try after the retry interval. Any
 * other failure passes straight through.
 */
#include "serial_link_grace.h"

#include "serial_link_failures.h"
#include "serial_ports.h"
#include "shared/text.h"

#include <algorithm>
#include <thread>

namespace {

// Whether the system lists `port`: a port that it lists is there, or about to be.
bool is_listed(const std::string& port)
{
    // Names are compared in lowercase where the system ignores case, so COM3 matches com3.
    const bool case_ignored = system_port_name_case() == port_name_case::ignored;
    const std::vector<port_info> ports = enumerate_serial_ports();
    return std::any_of(ports.begin(), ports.end(), [&](const port_info& listed) {
        return case_ignored ? lowercase(listed.device) == lowercase(port) : listed.device == port;
    });
}

} // namespace

std::unique_ptr<serial_link> open_within_grace(const std::string& port,
                                               const std::function<std::unique_ptr<serial_link>()>& open_once)
{
    const auto grace_end = std::chrono::steady_clock::now() + new_port_grace;
    for (;;) {
        try {
            return open_once();
        } catch (const port_not_there&) {
            if (std::chrono::steady_clock::now() >= grace_end || !is_listed(port))
                throw;
        } catch (const port_not_ready& refusal) {
            if (std::chrono::steady_clock::now() >= grace_end)
                std::rethrow_exception(refusal.lasting);
        }
        std::this_thread::sleep_for(grace_retry_interval);
    }
}
