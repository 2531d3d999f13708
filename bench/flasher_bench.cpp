// Measures what the flasher costs next to a floor measured in the same run: the
// time from start to the DFU tool's start and to the first line, its peak memory,
// the size of the distribution, the bytes it writes to the temporary directory,
// and how port enumeration and package discovery grow with their input.
// Figures are medians with the 10th and 90th percentiles; ratios are what carry
// over to other machines, not the absolute times.

#include "firmware_package.h"
#include "platform/serial_ports_linux.h"
#include "port_list.h"
#include "support/isolated_run.h"
#include "support/scoped_temp_dir.h"
#include "support/sysfs_fixture.h"
#ifdef WINDOWS_BUILD_DIR
#include "wine_session.h"
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/mman.h>

namespace fs = std::filesystem;

namespace {

constexpr int launch_runs = 40;

struct spread {
    double median;
    double low;  // 10th percentile
    double high; // 90th percentile
};

spread summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[static_cast<std::size_t>(q * (values.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.1), at(0.9)};
}

std::int64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// Median time of one call of `work`, in microseconds.
spread time_calls(int repetitions, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = monotonic_ns();
        work();
        times.push_back(static_cast<double>(monotonic_ns() - start) / 1e3);
    }
    return summarise(times);
}

std::string figure(const spread& s, const char* unit, int decimals = 3)
{
    char text[96];
    std::snprintf(text, sizeof text, "%.*f %s (%.*f-%.*f)", decimals, s.median, unit, decimals, s.low, decimals,
                  s.high);
    return text;
}

void print_row(const std::string& measure, const std::string& program, const std::string& floor,
               const std::string& ratio)
{
    char line[512];
    std::snprintf(line, sizeof line, "%-54s %-34s %-34s %s", measure.c_str(), program.c_str(), floor.c_str(),
                  ratio.c_str());
    std::string text = line;
    text.erase(text.find_last_not_of(' ') + 1);
    std::printf("%s\n", text.c_str());
}

std::string ratio_text(double program, double floor, int decimals = 3)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2fx (%+.*f)", program / floor, decimals, program - floor);
    return text;
}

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
        for (const fs::path& dir : {sysfs(), bin(), work(), temp(), record(), scratch()})
            fs::create_directories(dir);
        fs::copy_file(STANDIN_PATH, bin() / "nrfutil");
        fs::copy_file(FIRMWARE_PACKAGE_PATH, work() / fs::path(FIRMWARE_PACKAGE_PATH).filename());
        auto ttys = machine_without_dongle();
        ttys.push_back(dongle_tty("ttyACM0"));
        write_sysfs_fixture(sysfs(), ttys);
        exec_ns_ = static_cast<std::int64_t*>(
            mmap(nullptr, sizeof(std::int64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    }
    ~launch_bench() { munmap(exec_ns_, sizeof(std::int64_t)); }
    launch_bench(const launch_bench&) = delete;
    launch_bench& operator=(const launch_bench&) = delete;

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
        std::int64_t* exec_ns = exec_ns_;
        setup.just_before_exec = [exec_ns] { *exec_ns = monotonic_ns(); };

        isolated_program started(setup);
        started.wait_for_output("Start Firmware-Flasher for XELT-Dongle\n");
        const std::int64_t first_line_ns = monotonic_ns();
        started.finish();

        launch result{};
        result.to_first_line_ms = static_cast<double>(first_line_ns - *exec_ns_) / 1e6;
        result.to_tool_ms = static_cast<double>(std::stoll(read_file(record() / "started_ns")) - *exec_ns_) / 1e6;
        result.peak_kib = std::stod(read_file(record() / "parent_peak_kib"));
        result.temp_bytes = std::stod(read_file(record() / "temp_bytes"));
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
    std::int64_t* exec_ns_ = nullptr;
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

void report_launches()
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
        std::snprintf(written, sizeof written, "%.0f B vs package %.0f B: %.3fx%s", measured.temp_bytes.median,
                      package_size, measured.temp_bytes.median / package_size,
                      measured.left_nothing ? ", nothing left after the run" : ", FILES LEFT BEHIND");
        print_row("bytes in temporary directory, " + name, written, "", "");
        std::printf("\n");
    }
}

// The distribution's size over its package, next to the target for the 32-bit
// Windows executable: at most 150 KiB more than the 1238 KiB over the package it
// had before it carried the DFU engine.
void report_footprint()
{
    const double package_size = static_cast<double>(fs::file_size(FIRMWARE_PACKAGE_PATH));
    constexpr double windows_target_kib = 1238 + 150;
    struct executable {
        std::string label;
        fs::path file;
        double target_kib; // over the package; 0 for none
    };
    std::vector<executable> executables = {{"Linux x86_64, as built", XELT_FLASHER_PATH, 0},
                                           {"Linux x86_64, stripped", XELT_FLASHER_STRIPPED_PATH, 0}};
#ifdef WINDOWS_BUILD_DIR
    executables.push_back({"Windows i686", fs::path(WINDOWS_BUILD_DIR) / "xelt_flasher.exe", windows_target_kib});
#endif
    for (const executable& e : executables) {
        std::error_code error;
        const auto size = fs::file_size(e.file, error);
        if (error) {
            print_row("distribution size, " + e.label, "not built", "", "");
            continue;
        }
        const double over_kib = (static_cast<double>(size) - package_size) / 1024;
        char text[96];
        std::snprintf(text, sizeof text, "%ju B, package + %.1f KiB", static_cast<std::uintmax_t>(size), over_kib);
        char ratio[96];
        std::snprintf(ratio, sizeof ratio, "%.2fx the package", static_cast<double>(size) / package_size);
        std::string ratio_line = ratio;
        if (e.target_kib > 0) {
            std::snprintf(ratio, sizeof ratio, "; %.2fx the target of package + %.0f KiB", over_kib / e.target_kib,
                          e.target_kib);
            ratio_line += ratio;
        }
        print_row("distribution size, " + e.label, text, "package " + std::to_string(long(package_size)) + " B",
                  ratio_line);
    }
    std::printf("\n");
}

#ifdef WINDOWS_BUILD_DIR
// The shipped 32-bit executable's start-up under Wine: from the start of the Wine
// loader to its first line, and to the version line (the package unpacked into
// %TEMP%), against a minimal 32-bit program's one line under the same Wine session.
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
    const fs::path flasher = fs::path(WINDOWS_BUILD_DIR) / "xelt_flasher.exe";
    const fs::path floor = fs::path(WINDOWS_BUILD_DIR) / "bench/floor_windows.exe";
    time_to(floor, {"Start\n"}); // the session's first program starts its services
    std::vector<double> first_line, version_line, floor_line;
    for (int i = 0; i < runs; ++i) {
        const auto flasher_times = time_to(flasher, {"Start Firmware-Flasher for XELT-Dongle\n", "Version: "});
        first_line.push_back(flasher_times[0]);
        version_line.push_back(flasher_times[1]);
        floor_line.push_back(time_to(floor, {"Start\n"})[0]);
    }
    const spread floor_spread = summarise(floor_line);
    for (const auto& [measure, times] : {std::pair{"start to first line under Wine, xelt_flasher.exe i686", first_line},
                                         std::pair{"start to version line under Wine, xelt_flasher.exe i686",
                                                   version_line}}) {
        const spread measured = summarise(times);
        print_row(measure, figure(measured, "ms"), figure(floor_spread, "ms"),
                  ratio_text(measured.median, floor_spread.median) + " ms");
    }
    std::printf("\n");
}
#endif

std::size_t bare_listing(const fs::path& directory)
{
    std::size_t entries = 0;
    for (auto entry = fs::directory_iterator(directory); entry != fs::directory_iterator(); ++entry)
        ++entries;
    return entries;
}

void report_enumeration()
{
    for (const int ports : {1, 16, 256}) {
        const scoped_temp_dir sysfs;
        for (int i = 0; i < ports; ++i)
            add_fixture_tty(sysfs.path(), {"ttyACM" + std::to_string(i), tty_kind::usb_acm, "Port " + std::to_string(i)});
        std::size_t found = 0;
        const spread enumeration = time_calls(200, [&] { found = in_natural_order(enumerate_serial_ports_in(sysfs.path())).size(); });
        const spread listing = time_calls(200, [&] { bare_listing(sysfs.path() / "class/tty"); });
        char per_port[64];
        std::snprintf(per_port, sizeof per_port, "%.2fx, %.2f us a port", enumeration.median / listing.median,
                      enumeration.median / static_cast<double>(found));
        print_row("port enumeration, " + std::to_string(ports) + " ports (retry loop)", figure(enumeration, "us"),
                  figure(listing, "us"), per_port);
    }
    std::printf("\n");
}

// tmpfs lists the newest entry first: the package, written first, comes last.
fs::path memory_backed_directory()
{
    return fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
}

void report_discovery()
{
    for (const int entries : {10, 1'000, 100'000}) {
        std::string pattern = (memory_backed_directory() / "flasher-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return;
        const fs::path directory = pattern;
        const std::string package = fs::path(FIRMWARE_PACKAGE_PATH).filename().string();
        write_file(directory / package, "");
        for (int i = 1; i < entries; ++i)
            write_file(directory / ("entry_" + std::to_string(i) + ".bin"), "");
        std::string last;
        for (const auto& entry : fs::directory_iterator(directory))
            last = entry.path().filename().string();

        const int repetitions = entries >= 100'000 ? 5 : 100;
        const spread discovery = time_calls(repetitions, [&] { find_firmware_zip(directory); });
        const spread listing = time_calls(repetitions, [&] { bare_listing(directory); });
        char ratio[96];
        std::snprintf(ratio, sizeof ratio, "%.2fx, %.3f us an entry%s", discovery.median / listing.median,
                      discovery.median / entries, last == package ? "" : " (package not listed last)");
        print_row("package discovery, " + std::to_string(entries) + " entries", figure(discovery, "us"),
                  figure(listing, "us"), ratio);
        fs::remove_all(directory);
    }
    std::printf("\n");
}

} // namespace

int main()
{
    std::printf("Flasher benchmark: each figure next to its floor, measured in this run.\n"
                "Times are medians (10th-90th percentile); %d launches each for start-up figures.\n\n",
                launch_runs);
    print_row("measure", "flasher", "floor", "ratio (difference)");
    print_row("-------", "-------", "-----", "------------------");
    report_launches();
    report_footprint();
#ifdef WINDOWS_BUILD_DIR
    report_wine_start_up();
#endif
    report_enumeration();
    report_discovery();
    std::printf("Floors: start-up and memory against a minimal program that writes one line and starts the\n"
                "same DFU tool stand-in; enumeration and discovery against a bare listing of the same directory.\n");
    return 0;
}
