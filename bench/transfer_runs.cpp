/*
 * Runs a program against the simulated dongle and turns such runs into figures. run_to_programmed
 * times one run from just before the child's execve to its "Device programmed." line.
 * measure_transfer_runs repeats a caller's run, stops at the first failure and summarises the
 * times. The remaining helpers turn the result into a figure, a failure text or a row set against
 * the dongle's own flash time.
 */
#include "transfer_runs.h"

#include "dfu/dongle_runs.h"
#include "support/program_texts.h"

#include <cstdint>
#include <utility>
#include <vector>

std::vector<std::string> dongle_options(int flash_time_ms)
{
    return {"--hw-version", development_package_hw_version, "--flash-time", std::to_string(flash_time_ms)};
}

std::size_t data_objects(const dfu_package& package)
{
    std::size_t objects = 0;
    for (const package_image& image : package.images)
        objects += (image.firmware.size() + data_object_size - 1) / data_object_size;
    return objects;
}

dongle_run run_to_programmed(isolated_setup setup, std::chrono::seconds limit)
{
    const exec_clock exec_time;
    // The hook runs in the child just before execve. It reads the clock there, so the time
    // includes exec and the program's whole start-up.
    setup.just_before_exec = [&exec_time] { exec_time.read_in_child(); };
    isolated_program started(setup);
    const bool programmed = started.wait_for_output(device_programmed, limit);
    // Taken right after the wait and before finish(), so the child's exit and teardown are not
    // counted; after a timeout it is the moment the wait gave up.
    const std::int64_t programmed_ns = monotonic_ns();
    dongle_run run;
    run.ending = started.finish();
    run.to_programmed_ms = exec_time.milliseconds_until(programmed_ns);
    // Both are needed: the line alone does not count if the program then exits with a non-zero
    // status.
    run.programmed = programmed && run.ending.exit_status == 0;
    return run;
}

namespace {

std::string last_line(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    // With no newline left, find_last_of gives npos and npos + 1 wraps to 0, so the whole text is
    // kept: "a\nb\n\n" gives "b", "a" gives "a", and "" gives "".
    return text.substr(text.find_last_of('\n') + 1);
}

} // namespace

std::string failure_of(const dongle_run& run)
{
    // Errors come first, so the last line is taken from the output whenever the output has one.
    return "failed: " + last_line(run.ending.errors + run.ending.output);
}

transfer_figures measure_transfer_runs(int runs, const std::function<dongle_run()>& run_once)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const dongle_run run = run_once();
        // The first failed run ends the measurement with an empty spread, and the remaining runs
        // are not made.
        if (!run.programmed)
            return {{}, failure_of(run)};
        times.push_back(run.to_programmed_ms);
    }
    return {summarise(std::move(times)), ""};
}

std::string transfer_figure(const transfer_figures& measured)
{
    return measured.failure.empty() ? figure(measured.to_programmed_ms, "ms", 1) : measured.failure;
}

void print_against_dongles_own_time(const transfer_figures& engine, const std::string& dongle_own, double dongle_ms)
{
    if (!engine.failure.empty())
        return;
    const double engine_ms = engine.to_programmed_ms.median;
    print_row("  the same, against the dongle's own time", transfer_figure(engine), dongle_own,
              ratio_text(engine_ms, dongle_ms, 1) + " ms; at most 1.05x: " + met(engine_ms <= 1.05 * dongle_ms));
}
