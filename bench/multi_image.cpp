#include "multi_image.h"

#include "figures.h"
#include "transfer_runs.h"
#include "transfers.h"

#include "dfu/dongle_runs.h"
#include "package/dfu_package.h"
#include "support/isolated_run.h"
#include "support/scoped_temp_dir.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// How long the dongle is away after its SoftDevice and bootloader: a real one
// copies the new SoftDevice into place meanwhile.
constexpr int restart_delay_ms = 1000;
// Once its reply to the last Execute has been read, the simulated dongle waits for
// 20 looks 5 ms apart that find nothing unread before it resets (a pseudo-terminal
// that hangs up drops what its reader has not read).
constexpr int reply_read_wait_ms = 100;

// One run of `program` (flash_nrf, with the engine or handing off to nrfutil) with
// the package in its working directory, on a machine whose dongle resets after the
// SoftDevice and bootloader and comes back as ttyACM0.
dongle_run run_multi_image(const fs::path& program, tool_on_path tool)
{
    const scoped_temp_dir base;
    isolated_setup setup = setup_for_restarting_transfer(program, base.path(), tool);
    fs::copy_file(MULTI_IMAGE_PACKAGE_PATH, setup.working_directory / fs::path(MULTI_IMAGE_PACKAGE_PATH).filename());
    std::vector<std::string> options = restarting_dongle_options(base.path());
    for (const std::string& option : dongle_options(slow_flash_ms))
        options.push_back(option);
    options.insert(options.end(), {"--restart-delay", std::to_string(restart_delay_ms)});
    const simulated_dongle dongle(SIMULATED_DONGLE_PATH, options, base.path() / "dongle.log");
    return run_to_programmed(setup, std::chrono::seconds(120));
}

} // namespace

void report_multi_image()
{
    if (const auto why = isolation_unavailable()) {
        std::printf("multi-image package: not measured, %s\n\n", why->c_str());
        return;
    }
    const std::size_t objects = data_objects(read_dfu_package(MULTI_IMAGE_PACKAGE_PATH));
    const double dongle_ms = static_cast<double>(objects) * slow_flash_ms + reply_read_wait_ms + restart_delay_ms;

    const transfer_figures engine = measure_transfer_runs(
        engine_transfer_runs, [] { return run_multi_image(FLASH_NRF_ENGINE_PATH, tool_on_path::none); });
    const auto nrfutil_missing = real_nrfutil_unavailable();
    transfer_figures nrfutil{{}, "not measured"};
    if (!nrfutil_missing)
        nrfutil = measure_transfer_runs(
            nrfutil_transfer_runs, [] { return run_multi_image(FLASH_NRF_PATH, tool_on_path::real_nrfutil); });

    print_row("measure", "engine (flash_nrf)", "nrfutil 6.1.7 (flash_nrf_nrfutil)", "ratio (difference); target");
    print_row("-------", "------------------", "---------------------------------", "--------------------------");
    std::string ratio;
    if (engine.failure.empty() && nrfutil.failure.empty())
        ratio = ratio_text(engine.to_programmed_ms.median, nrfutil.to_programmed_ms.median, 1) + " ms";
    print_row("multi-image package, start to \"Device programmed.\"", transfer_figure(engine),
              transfer_figure(nrfutil), ratio);
    char own[64];
    std::snprintf(own, sizeof own, "dongle's own: %.0f ms", dongle_ms);
    print_against_dongles_own_time(engine, own, dongle_ms);
    std::printf("The dongle's own time: %zu data objects x %d ms flash time + %d ms until its last reply is read"
                " + %d ms restart\n(no check time). %d runs of the engine, %d of nrfutil.\n",
                objects, slow_flash_ms, reply_read_wait_ms, restart_delay_ms, engine_transfer_runs,
                nrfutil_transfer_runs);
    if (nrfutil_missing)
        std::printf("nrfutil not measured: %s\n", nrfutil_missing->c_str());
    std::printf("\n");
}
