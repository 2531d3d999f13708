/*
 * Launches each of two programs in isolation on a scratch sysfs holding one dongle, alternating
 * with the floor launcher, and reports time to the first line and to the DFU tool's start, peak
 * memory, and temporary-directory use. launch_bench builds the directory tree once, with the tool
 * program installed as nrfutil in its bin directory. Each run stores the exec time in shared
 * memory from the child, waits for the banner, finishes the program, and reads what the tool
 * recorded. measure_launches reduces the runs to one spread per figure.
 */
#include "start_up.h"

#include "figures.h"

#include "support/isolated_run.h"
#include "support/program_texts.h"
#include "support/scoped_temp_dir.h"
#include "support/standin_record.h"
#include "support/sysfs_fixture.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One program started as a user would, up to the end of the DFU tool stand-in.
struct launch {
    double to_first_line_ms;
    double to_tool_ms;
    double peak_kib;
    double temp_bytes;
    bool left_nothing;
};

class launch_bench {
public:
    launch_bench()
    {
        // Every directory a launch points at exists before the first launch; the tool is copied
        // under the name nrfutil into the directory that PATH names.
        for (const fs::path& dir : {sysfs(), bin(), work(), temp(), record(), scratch()})
            fs::create_directories(dir);
        fs::copy_file(STANDIN_PATH, bin() / "nrfutil");
        fs::copy_file(FIRMWARE_PACKAGE_PATH, work() / fs::path(FIRMWARE_PACKAGE_PATH).filename());
        auto ttys = machine_without_dongle();
        ttys.push_back(dongle_tty("ttyACM0"));
        write_sysfs_fixture(sysfs(), ttys);
    }

    launch run(const std::string& program, const std::vector<std::string>& arguments)
    {
        isolated_setup setup;
        setup.program = program;
        setup.arguments = arguments;
        setup.working_directory = work();
        setup.environment = {"PATH=" + bin().string(), "TMPDIR=" + temp().string(),
                             "STANDIN_RECORD=" + record().string()};
        setup.sysfs = sysfs();
        setup.scratch = scratch();
        setup.port_nodes = {"ttyACM0"};
        // The child writes the clock into exec_time_'s shared word just before execve, so every
        // time counts from the exec and leaves out the setup done before it.
        setup.just_before_exec = [this] { exec_time_.read_in_child(); };

        isolated_program started(setup);
        // The first-line time is read as soon as the banner is seen, before finish waits for the
        // rest of the run.
        started.wait_for_output(banner);
        const std::int64_t first_line_ns = monotonic_ns();
        started.finish();

        launch result{};
        result.to_first_line_ms = exec_time_.milliseconds_until(first_line_ns);
        const standin_record tool(record());
        // The tool records its start as text on the monotonic clock, so an exec at 1000000000 ns
        // and a tool start at 1012000000 ns give 12 ms.
        result.to_tool_ms = exec_time_.milliseconds_until(std::stoll(tool.started_ns()));
        result.peak_kib = std::stod(tool.parent_peak_kib());
        result.temp_bytes = std::stod(tool.temp_bytes());
        // Any entry left in the temporary directory after the run counts against this launch.
        result.left_nothing = fs::is_empty(temp());
        return result;
    }

private:
    fs::path sysfs() const { return base_.path() / "sys"; }
    fs::path bin() const { return base_.path() / "bin"; }
    fs::path work() const { return base_.path() / "work"; }
    fs::path temp() const { return base_.path() / "temp"; }
    fs::path record() const { return base_.path() / "record"; }
    fs::path scratch() const { return base_.path() / "scratch"; }

    scoped_temp_dir base_;
    // Reused across runs; each child overwrites the shared value before its own execve.
    exec_clock exec_time_;
};

struct launch_figures {
    spread to_first_line;
    spread to_tool;
    spread peak_kib;
    spread temp_bytes;
    bool left_nothing = true;
};

// Runs the program and the floor alternately, so that both see the same machine.
std::pair<launch_figures, launch_figures> measure_launches(const char* program)
{
    launch_bench bench;
    std::vector<launch> program_runs;
    std::vector<launch> floor_runs;
    for (int i = 0; i < launch_runs; ++i) {
        program_runs.push_back(bench.run(program, {}));
        // The floor gets the tool's path as its one argument and spawns it directly, while the
        // measured program gets no arguments.
        floor_runs.push_back(bench.run(FLOOR_PATH, {STANDIN_PATH}));
    }
    const auto figures = [](const std::vector<launch>& runs) {
        launch_figures f;
        std::vector<double> first_line, tool, peak, temp;
        for (const launch& run : runs) {
            first_line.push_back(run.to_first_line_ms);
            tool.push_back(run.to_tool_ms);
            peak.push_back(run.peak_kib);
            temp.push_back(run.temp_bytes);
            // One run that left files makes the whole set report files left behind.
            f.left_nothing = f.left_nothing && run.left_nothing;
        }
        f.to_first_line = summarise(first_line);
        f.to_tool = summarise(tool);
        f.peak_kib = summarise(peak);
        f.temp_bytes = summarise(temp);
        return f;
    };
    return {figures(program_runs), figures(floor_runs)};
}

} // namespace

void report_start_up()
{
    if (const auto why = isolation_unavailable()) {
        std::printf("start-up, memory and temporary files: not measured, %s\n\n", why->c_str());
        return;
    }
    const double package_size = static_cast<double>(fs::file_size(FIRMWARE_PACKAGE_PATH));
    for (const char* program : {XELT_FLASHER_PATH, FLASH_NRF_PATH}) {
        const std::string name = fs::path(program).filename().string();
        const auto [measured, floor] = measure_launches(program);
        print_row("start to DFU tool start, " + name, figure(measured.to_tool, "ms"), figure(floor.to_tool, "ms"),
                  ratio_text(measured.to_tool.median, floor.to_tool.median) + " ms");
        print_row("start to first line, " + name, figure(measured.to_first_line, "ms"),
                  figure(floor.to_first_line, "ms"),
                  ratio_text(measured.to_first_line.median, floor.to_first_line.median) + " ms");
        print_row("peak resident memory, " + name, figure(measured.peak_kib, "KiB", 0), figure(floor.peak_kib, "KiB", 0),
                  ratio_text(measured.peak_kib.median, floor.peak_kib.median, 0) + " KiB");
        char written[128];
        // Temporary bytes are set against the package size, so 1.000x means the program wrote as
        // many bytes there as the package holds.
        std::snprintf(written, sizeof written, "%.0f B vs package %.0f B: %.3fx%s", measured.temp_bytes.median,
                      package_size, measured.temp_bytes.median / package_size,
                      measured.left_nothing ? ", nothing left after the run" : ", FILES LEFT BEHIND");
        print_row("bytes in temporary directory, " + name, written, "", "");
        std::printf("\n");
    }
}
