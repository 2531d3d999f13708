// scripts/demo: the distribution as it ships, run on this terminal against the
// simulated dongle in update mode, as the transfer tests run it, with no nrfutil
// anywhere: its built-in DFU engine does the transfer. Shows what a user with a
// dongle sees, progress bar included.

#include "dfu/dongle_runs.h"
#include "support/scoped_temp_dir.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

int main()
{
    if (const auto why = isolation_unavailable()) {
        std::cerr << "flasher_demo: cannot run: " << *why << std::endl;
        return 1;
    }
    const scoped_temp_dir base;
    const std::filesystem::path log = base.path() / "dongle.log";
    // About as long as a real dongle takes to write each part of the image to flash.
    simulated_dongle dongle(SIMULATED_DONGLE_PATH,
                            {"--hw-version", development_package_hw_version, "--flash-time", "150"}, log);
    isolated_setup setup = setup_for_transfer(XELT_FLASHER_PATH, dongle.port(), base.path(), tool_on_path::none);
    if (const char* terminal = std::getenv("TERM"))
        setup.environment.push_back(std::string("TERM=") + terminal);

    const process_ending ending = run_isolated_on_this_terminal(setup);
    dongle.stop();

    std::string summary = read_file(log);
    summary.erase(0, summary.rfind('\n', summary.size() - 2) + 1);
    std::cout << "\n[demo] xelt_flasher ended with "
              << (ending.signal ? "signal " + std::to_string(ending.signal)
                                : "status " + std::to_string(ending.exit_status))
              << ", with no nrfutil installed: its built-in DFU engine did the transfer."
              << "\n[demo] The simulated dongle " << summary << std::flush;
    return ending.signal ? 128 + ending.signal : ending.exit_status;
}
