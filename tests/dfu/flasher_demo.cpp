// scripts/demo: the distribution as it ships, run on this terminal against the
// simulated dongle in update mode, as the transfer tests run it, with no nrfutil
// anywhere: its built-in DFU engine does the transfer. Shows what a user with a
// dongle sees, progress bar included.
//
//     flasher_demo [--multi-image | --several]
//
// With --multi-image it runs the distribution that carries the multi-image
// development package against a dongle that resets after the SoftDevice and
// bootloader and comes back a second later, as a real one does. With --several,
// xelt_dfu lists three dongles in update mode and updates them all at once with
// that package, as a lab or a production line would.

#include "dfu/dongle_runs.h"
#include "support/scoped_temp_dir.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The status of a run as a shell gives it: 128 + the signal that ended it.
int status_of(const process_ending& ending)
{
    return ending.signal ? 128 + ending.signal : ending.exit_status;
}

// The last `count` lines of `text`.
std::string last_lines(const std::string& text, int count)
{
    std::size_t start = text.size() - 1;
    while (count-- > 0 && start != std::string::npos && start > 0)
        start = text.rfind('\n', start - 1);
    return start == std::string::npos || start == 0 ? text : text.substr(start + 1);
}

// Three dongles in update mode, each with a serial number of its own: what
// `xelt_dfu device list` says of them, then their update all at once (--all) with
// the multi-image package, each dongle restarting after its SoftDevice and bootloader.
int show_several_dongles()
{
    const scoped_temp_dir base;
    isolated_setup setup = setup_for_restarting_transfer(XELT_DFU_PATH, base.path(), tool_on_path::none);
    const std::string package = fs::path(MULTI_IMAGE_PACKAGE_PATH).filename().string();
    fs::copy_file(MULTI_IMAGE_PACKAGE_PATH, setup.working_directory / package);
    const auto dongles = start_tray_in_fixture(
        SIMULATED_DONGLE_PATH, base.path(), 3,
        {"--hw-version", development_package_hw_version, "--flash-time", "90", "--restart-delay", "1000"});
    if (const char* terminal = std::getenv("TERM"))
        setup.environment.push_back(std::string("TERM=") + terminal);
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"device", "list"}, {"dfu", "usb-serial", "-pkg", package, "--all"}}) {
        std::string command = "xelt_dfu";
        for (const std::string& argument : arguments)
            command += " " + argument;
        std::cout << "[demo] " << command << std::endl;
        setup.arguments = arguments;
        const process_ending ending = run_isolated_on_this_terminal(setup);
        if (status_of(ending) != 0) {
            std::cout << "[demo] xelt_dfu ended with status " << status_of(ending) << "." << std::endl;
            return status_of(ending);
        }
        std::cout << std::endl;
    }
    std::cout << "[demo] Three dongles updated at once, in about the time one takes." << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc > 2 || (mode != "" && mode != "--multi-image" && mode != "--several")) {
        std::cerr << "Usage: flasher_demo [--multi-image | --several]" << std::endl;
        return 2;
    }
    if (const auto why = isolation_unavailable()) {
        std::cerr << "flasher_demo: cannot run: " << *why << std::endl;
        return 1;
    }
    if (mode == "--several")
        return show_several_dongles();
    const bool multi_image = mode == "--multi-image";
    const std::filesystem::path program = multi_image ? XELT_FLASHER_MULTI_IMAGE_PATH : XELT_FLASHER_PATH;
    if (!std::filesystem::exists(program)) {
        std::cerr << "flasher_demo: " << program.string() << " is not built: build its target first" << std::endl;
        return 1;
    }
    const scoped_temp_dir base;
    const std::filesystem::path log = base.path() / "dongle.log";
    // About as long as a real dongle takes to write each part of the image to flash.
    std::vector<std::string> options{"--hw-version", development_package_hw_version, "--flash-time", "150"};
    if (multi_image) {
        const std::vector<std::string> in_fixture = restarting_dongle_options(base.path());
        options.insert(options.end(), in_fixture.begin(), in_fixture.end());
    }
    simulated_dongle dongle(SIMULATED_DONGLE_PATH, options, log);
    isolated_setup setup = multi_image
                               ? setup_for_restarting_transfer(program, base.path(), tool_on_path::none)
                               : setup_for_transfer(program, dongle.port(), base.path(), tool_on_path::none);
    if (const char* terminal = std::getenv("TERM"))
        setup.environment.push_back(std::string("TERM=") + terminal);

    const process_ending ending = run_isolated_on_this_terminal(setup);
    dongle.stop();

    // The simulator's summary: the images it put in place and what is on the
    // dongle, then what it received in the last connection.
    const std::string summary = last_lines(read_file(log), multi_image ? 3 : 1);
    const bool programmed = ending.signal == 0 && ending.exit_status == 0;
    std::cout << "\n[demo] xelt_flasher ended with "
              << (ending.signal ? "signal " + std::to_string(ending.signal)
                                : "status " + std::to_string(ending.exit_status))
              << ", with no nrfutil installed"
              << (programmed ? ": its built-in DFU engine did the transfer." : ".");
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = summary.find('\n', start)) != std::string::npos; start = end + 1)
        std::cout << "\n[demo] The simulated dongle " << summary.substr(start, end - start);
    std::cout << std::endl;
    return status_of(ending);
}
