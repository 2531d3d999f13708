/*
 * Times the Windows build's start-up under Wine, in one Wine session shared by every run. For 20
 * rounds the flasher's first line and version line, then the floor program's one line, are each
 * timed from their start. Each flasher figure is then printed against the floor's spread. A
 * warm-up run of the floor comes first, so the session's services are already started before any
 * timed run.
 */
#include "windows_build.h"

#include "figures.h"

#include "support/program_texts.h"
#include "support/scoped_temp_dir.h"
#include "wine_session.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

std::optional<fs::path> windows_build_directory()
{
    // In this build a directory is always returned, so the dereference in report_wine_start_up
    // always has a value.
    return fs::path(WINDOWS_BUILD_DIR);
}

void report_wine_start_up()
{
    constexpr int runs = 20;
    if (const auto why = wine_unavailable()) {
        std::printf("start-up under Wine: not measured, %s\n\n", why->c_str());
        return;
    }
    const scoped_temp_dir base;
    fs::create_directories(base.path() / "work");
    const wine_session session(base.path());
    // Each time runs from just before session.start, and the lines are awaited in the given order.
    // The times are cumulative: for example, 150 ms to the banner and 400 ms to "Version: " from
    // the same start.
    const auto time_to = [&](const fs::path& program, const std::vector<std::string>& lines) {
        const std::int64_t start = monotonic_ns();
        const auto started = session.start({program.string()}, {}, base.path() / "work");
        std::vector<double> times;
        for (const std::string& line : lines) {
            started->wait_for_output(line);
            times.push_back(static_cast<double>(monotonic_ns() - start) / 1e6);
        }
        return times;
    };
    const fs::path build = *windows_build_directory();
    const fs::path flasher = build / "xelt_flasher.exe";
    const fs::path floor = build / "bench/floor_windows.exe";
    // Its time is discarded, so the services' start-up falls into no figure.
    time_to(floor, {"Start\n"}); // the session's first program starts its services
    std::vector<double> first_line, version_line, floor_line;
    // Flasher and floor alternate in each round so that both see the same state of the session.
    for (int i = 0; i < runs; ++i) {
        const auto flasher_times = time_to(flasher, {banner, "Version: "});
        first_line.push_back(flasher_times[0]);
        version_line.push_back(flasher_times[1]);
        floor_line.push_back(time_to(floor, {"Start\n"})[0]);
    }
    const spread floor_spread = summarise(floor_line);
    // Both flasher rows are compared with the same floor spread, because the floor has only one
    // line.
    for (const auto& [measure, times] : {std::pair{"start to first line, Wine, xelt_flasher.exe i686", first_line},
                                         std::pair{"start to version line, Wine, xelt_flasher.exe i686",
                                                   version_line}}) {
        const spread measured = summarise(times);
        print_row(measure, figure(measured, "ms"), figure(floor_spread, "ms"),
                  ratio_text(measured.median, floor_spread.median) + " ms");
    }
    std::printf("\n");
}
