/*
 * Compares three ways of flashing the multi-image package with xelt_dfu: one dongle alone, four
 * with one --all invocation, and four with one -p invocation each. Each way runs tray_runs times
 * on fresh simulated dongles. flash_tray times the whole sequence of invocations and charges the
 * children's CPU time to each dongle, and measure reduces the runs to spreads, giving up at the
 * first failure. Rows with ratios and the CPU row are printed only when all three ways succeeded.
 */
#include "several_dongles.h"

#include "figures.h"
#include "transfer_runs.h"

#include "dfu/dongle_runs.h"
#include "support/isolated_run.h"
#include "support/scoped_temp_dir.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

constexpr int dongle_count = 4;
constexpr int tray_runs = 3;

// What one way of flashing the tray took: its time, and the CPU time of the
// programs it ran (user and system), per dongle.
struct tray_run {
    double wall_ms = 0;
    double cpu_ms_per_dongle = 0;
    std::string failure;
};

double children_cpu_ms()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    // RUSAGE_CHILDREN totals the user and system time of waited-for children; 1 s plus 500000 us
    // becomes 1000 + 500 = 1500 ms.
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Flashes `dongles` fresh simulated dongles with xelt_dfu, run once per command
// line of `runs` (one with --all, or one per dongle with -p), one after another.
tray_run flash_tray(int dongles, const std::vector<std::vector<std::string>>& runs)
{
    const scoped_temp_dir base;
    isolated_setup setup = setup_for_restarting_transfer(XELT_DFU_PATH, base.path(), tool_on_path::none);
    const std::string package = fs::path(MULTI_IMAGE_PACKAGE_PATH).filename().string();
    fs::copy_file(MULTI_IMAGE_PACKAGE_PATH, setup.working_directory / package);
    std::vector<std::string> options = dongle_options(slow_flash_ms);
    options.insert(options.end(), {"--restart-delay", "1000"});
    const auto simulated = start_tray_in_fixture(SIMULATED_DONGLE_PATH, base.path(), dongles, options);
    tray_run measured;
    // CPU time is taken as a difference because the children's totals accumulate over every
    // earlier run in this process.
    const double cpu_before = children_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    // Each command line is taken by value so the shared prefix can be put in front without
    // changing runs.
    for (std::vector<std::string> arguments : runs) {
        // Every invocation starts with the same package arguments, then its own port choice, e.g.
        // dfu usb-serial -pkg with the package name, then -p /dev/ttyACM2.
        arguments.insert(arguments.begin(), {"dfu", "usb-serial", "-pkg", package});
        setup.arguments = arguments;
        const process_ending ending = run_isolated(setup, "");
        // Only the first failing status is kept; the later invocations still run.
        if (ending.exit_status != 0 && measured.failure.empty())
            measured.failure = "status " + std::to_string(ending.exit_status) + ": " + ending.errors;
    }
    measured.wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Dividing by the dongles flashed makes one --all run over four dongles comparable to a run
    // over one.
    measured.cpu_ms_per_dongle = (children_cpu_ms() - cpu_before) / dongles;
    return measured;
}

struct tray_figures {
    spread wall_ms{};
    spread cpu_ms_per_dongle{};
    std::string failure;
};

tray_figures measure(int dongles, const std::vector<std::vector<std::string>>& runs)
{
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < tray_runs; ++i) {
        const tray_run run = flash_tray(dongles, runs);
        // One failed run discards the whole measurement, and the figures then carry only the
        // failure text.
        if (!run.failure.empty())
            return {{}, {}, run.failure};
        wall.push_back(run.wall_ms);
        cpu.push_back(run.cpu_ms_per_dongle);
    }
    return {summarise(wall), summarise(cpu), ""};
}

std::string wall_figure(const tray_figures& measured)
{
    return measured.failure.empty() ? figure(measured.wall_ms, "ms", 0) : "failed: " + measured.failure;
}

} // namespace

void report_several_dongles()
{
    if (const auto why = isolation_unavailable()) {
        std::printf("several dongles: not measured, %s\n\n", why->c_str());
        return;
    }
    std::vector<std::vector<std::string>> one_by_one;
    for (int i = 0; i < dongle_count; ++i)
        one_by_one.push_back({"-p", "/dev/ttyACM" + std::to_string(i)});
    const tray_figures alone = measure(1, {{"-p", "/dev/ttyACM0"}});
    const tray_figures at_once = measure(dongle_count, {{"--all"}});
    const tray_figures in_turn = measure(dongle_count, one_by_one);

    print_row("measure", "4 at once (--all)", "1 alone; 4 in turn", "ratio; target");
    print_row("-------", "-----------------", "------------------", "-------------");
    const bool measured = alone.failure.empty() && at_once.failure.empty() && in_turn.failure.empty();
    // Four at once meets its target when its median is at most 10% above one alone: 1000 ms alone
    // allows up to 1100 ms.
    print_row("multi-image package, 4 dongles against 1 alone", wall_figure(at_once),
              wall_figure(alone),
              measured ? ratio_text(at_once.wall_ms.median, alone.wall_ms.median, 2) + "; at most 1.1x: "
                             + met(at_once.wall_ms.median <= 1.1 * alone.wall_ms.median)
                       : "");
    print_row("multi-image package, 4 at once against 4 in turn", wall_figure(at_once),
              wall_figure(in_turn), measured ? ratio_text(at_once.wall_ms.median, in_turn.wall_ms.median, 2) : "");
    if (measured)
        print_row("host CPU time per dongle, xelt_dfu user + system", figure(at_once.cpu_ms_per_dongle, "ms", 1),
                  figure(in_turn.cpu_ms_per_dongle, "ms", 1), "");
    std::printf("Each dongle: %d ms flash time per data object, 1000 ms restart after its SoftDevice and\n"
                "bootloader. %d runs of each; xelt_dfu ran once with --all, once alone, and once per dongle with -p.\n\n",
                slow_flash_ms, tray_runs);
}
