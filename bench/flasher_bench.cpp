// Measures what the flasher costs next to a floor measured in the same run: the
// time from start to the DFU tool's start and to the first line, its peak memory,
// the size of the distribution, the bytes it writes to the temporary directory,
// and how port enumeration and package discovery grow with their input; and the
// built-in DFU engine's whole transfer against Nordic's nrfutil on the same
// simulated dongle, its time per data object and its peak memory.
// Figures are medians with the 10th and 90th percentiles; ratios are what carry
// over to other machines, not the absolute times.

#include "dfu/dongle_runs.h"
#include "dfu/transfer.h"
#include "flasher/firmware_package.h"
#include "package/dfu_package.h"
#include "platform/serial_link.h"
#include "platform/serial_ports_linux.h"
#include "ports/port_list.h"
#include "support/isolated_run.h"
#include "support/program_texts.h"
#include "support/scoped_temp_dir.h"
#include "support/standin_record.h"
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
#include <memory>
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

// The monotonic clock as a child read it just before its execve, in memory that
// the child shares with this process across fork.
class exec_clock {
public:
    exec_clock()
        : ns_(static_cast<std::int64_t*>(
            mmap(nullptr, sizeof(std::int64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)))
    {
    }
    ~exec_clock() { munmap(ns_, sizeof(std::int64_t)); }
    exec_clock(const exec_clock&) = delete;
    exec_clock& operator=(const exec_clock&) = delete;

    void read_in_child() const { *ns_ = monotonic_ns(); }
    double milliseconds_until(std::int64_t ns) const { return static_cast<double>(ns - *ns_) / 1e6; }

private:
    std::int64_t* ns_;
};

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
    const double times = program / floor;
    // Small ratios keep a digit that tells them apart.
    const int ratio_decimals = times < 0.1 ? 3 : 2;
    char text[64];
    std::snprintf(text, sizeof text, "%.*fx (%+.*f)", ratio_decimals, times, decimals, program - floor);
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
        setup.just_before_exec = [this] { exec_time_.read_in_child(); };

        isolated_program started(setup);
        started.wait_for_output(banner);
        const std::int64_t first_line_ns = monotonic_ns();
        started.finish();

        launch result{};
        result.to_first_line_ms = exec_time_.milliseconds_until(first_line_ns);
        const standin_record tool(record());
        result.to_tool_ms = exec_time_.milliseconds_until(std::stoll(tool.started_ns()));
        result.peak_kib = std::stod(tool.parent_peak_kib());
        result.temp_bytes = std::stod(tool.temp_bytes());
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

// Each run of nrfutil costs its 3 s connect delay and more.
constexpr int engine_transfer_runs = 5;
constexpr int nrfutil_transfer_runs = 3;
constexpr int memory_runs = 5;
constexpr int in_process_runs = 3;
constexpr int slow_flash_ms = 90; // a 4 KiB page erase and its writes on an nRF52840
// The size of data object the simulated dongle offers, as the nRF5 SDK's bootloader does.
constexpr std::size_t data_object_size = 4096;

std::vector<std::string> dongle_options(int flash_time_ms)
{
    return {"--hw-version", development_package_hw_version, "--flash-time", std::to_string(flash_time_ms)};
}

struct dongle_run {
    process_ending ending;
    double to_programmed_ms = 0; // from the program's start to "Device programmed."
    bool programmed = false;     // that line came, and the program ended with status 0
};

// One run of `program` on a machine whose /dev/ttyACM0 is a fresh simulated dongle.
dongle_run run_with_dongle(const fs::path& program, const std::vector<std::string>& arguments, int flash_time_ms)
{
    const scoped_temp_dir base;
    simulated_dongle dongle(SIMULATED_DONGLE_PATH, dongle_options(flash_time_ms), base.path() / "dongle.log");
    // nrfutil's directory is on PATH for the program handing off to it; the engine looks at no PATH.
    isolated_setup setup = setup_for_transfer(program, dongle.port(), base.path(), tool_on_path::real_nrfutil);
    setup.arguments = arguments;
    const exec_clock exec_time;
    setup.just_before_exec = [&exec_time] { exec_time.read_in_child(); };

    isolated_program started(setup);
    const bool programmed = started.wait_for_output(device_programmed, std::chrono::seconds(60));
    const std::int64_t programmed_ns = monotonic_ns();
    dongle_run run;
    run.ending = started.finish();
    run.to_programmed_ms = exec_time.milliseconds_until(programmed_ns);
    run.programmed = programmed && run.ending.exit_status == 0;
    return run;
}

std::string last_line(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.find_last_of('\n') + 1);
}

struct transfer_figures {
    spread to_programmed_ms;
    std::string failure; // why a run did not program the dongle, or empty
};

std::string failure_of(const dongle_run& run)
{
    return "failed: " + last_line(run.ending.errors + run.ending.output);
}

transfer_figures measure_transfers(const fs::path& program, int runs, int flash_time_ms)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const dongle_run run = run_with_dongle(program, {}, flash_time_ms);
        if (!run.programmed)
            return {{}, failure_of(run)};
        times.push_back(run.to_programmed_ms);
    }
    return {summarise(times), ""};
}

struct memory_figures {
    spread engine_kib;
    spread floor_kib;
    std::string failure; // why a run failed, or empty
};

// The engine's whole transfer, and the floor's byte, each run by peak_memory; the
// two alternate, so that both see the same machine.
memory_figures measure_peak_memory()
{
    const scoped_temp_dir records;
    const fs::path record = records.path() / "peak_kib";
    std::vector<double> engine;
    std::vector<double> floor;
    for (int i = 0; i < memory_runs; ++i) {
        const dongle_run transfer = run_with_dongle(PEAK_MEMORY_PATH, {record.string(), XELT_FLASHER_ENGINE_PATH}, 0);
        if (!transfer.programmed)
            return {{}, {}, failure_of(transfer)};
        engine.push_back(std::stod(read_file(record)));
        const dongle_run byte = run_with_dongle(PEAK_MEMORY_PATH, {record.string(), PORT_FLOOR_PATH, "/dev/ttyACM0"}, 0);
        if (byte.ending.exit_status != 0)
            return {{}, {}, "the floor " + failure_of(byte)};
        floor.push_back(std::stod(read_file(record)));
    }
    return {summarise(engine), summarise(floor), ""};
}

// The dongle's port, timing how long the engine waits in it for the dongle's bytes.
class waiting_timed_link : public serial_link {
public:
    explicit waiting_timed_link(std::unique_ptr<serial_link> link) : link_(std::move(link)) {}

    void send(std::string_view bytes) override { link_->send(bytes); }
    std::string receive(std::chrono::milliseconds wait) override
    {
        const std::int64_t start = monotonic_ns();
        std::string got = link_->receive(wait);
        waited_ns_ += monotonic_ns() - start;
        return got;
    }
    std::int64_t waited_ns() const { return waited_ns_; }

private:
    std::unique_ptr<serial_link> link_;
    std::int64_t waited_ns_ = 0;
};

struct object_times {
    std::vector<double> whole_ms;  // from one data object's last Write to the next one's
    std::vector<double> engine_ms; // of that, the time not spent waiting for the dongle's replies
};

// Adds the times of one transfer by the engine in this process, over the simulated
// dongle's port, with no start-up: each interval holds one object's Calculate CRC
// and Execute, and the next one's Create and Writes.
void time_objects_in_process(int flash_time_ms, object_times& times)
{
    const scoped_temp_dir base;
    const simulated_dongle dongle(SIMULATED_DONGLE_PATH, dongle_options(flash_time_ms), base.path() / "dongle.log");
    const dfu_package package = read_dfu_package(FIRMWARE_PACKAGE_PATH);
    waiting_timed_link link(open_serial_link(dongle.port().string()));
    std::size_t last_done = 0;
    std::int64_t last_ns = 0;
    std::int64_t last_waited_ns = 0;
    transfer_image(link, package.images.front(), [&](std::size_t done, std::size_t total) {
        if (done == last_done || (done % data_object_size != 0 && done != total))
            return;
        const std::int64_t now = monotonic_ns();
        if (last_done != 0) {
            times.whole_ms.push_back(static_cast<double>(now - last_ns) / 1e6);
            times.engine_ms.push_back(static_cast<double>(now - last_ns - (link.waited_ns() - last_waited_ns)) / 1e6);
        }
        last_done = done;
        last_ns = now;
        last_waited_ns = link.waited_ns();
    });
}

std::string met(bool is_met)
{
    return is_met ? "met" : "not met";
}

std::string transfer_figure(const transfer_figures& measured)
{
    return measured.failure.empty() ? figure(measured.to_programmed_ms, "ms", 1) : measured.failure;
}

std::string dongle_setting(int flash_time_ms)
{
    return flash_time_ms == 0 ? "instant dongle" : std::to_string(flash_time_ms) + " ms dongle";
}

// Start to "Device programmed." with each dongle, against nrfutil; returns the
// engine's figures with the instant dongle.
transfer_figures report_transfer_times(std::size_t objects)
{
    const auto nrfutil_missing = real_nrfutil_unavailable();
    print_row("measure", "engine (xelt_flasher)", "nrfutil 6.1.7 (_nrfutil variant)", "ratio (difference); target");
    print_row("-------", "---------------------", "--------------------------------", "--------------------------");
    transfer_figures engine_instant;
    for (const int flash_ms : {0, slow_flash_ms}) {
        const transfer_figures engine = measure_transfers(XELT_FLASHER_ENGINE_PATH, engine_transfer_runs, flash_ms);
        if (flash_ms == 0)
            engine_instant = engine;
        std::string nrfutil_text = "not measured";
        std::string ratio;
        if (!nrfutil_missing) {
            const transfer_figures nrfutil = measure_transfers(XELT_FLASHER_PATH, nrfutil_transfer_runs, flash_ms);
            nrfutil_text = transfer_figure(nrfutil);
            if (engine.failure.empty() && nrfutil.failure.empty()) {
                const double engine_ms = engine.to_programmed_ms.median;
                const double nrfutil_ms = nrfutil.to_programmed_ms.median;
                ratio = ratio_text(engine_ms, nrfutil_ms, 1) + " ms";
                // With a slow dongle its flash writes, not the host, set the pace.
                if (flash_ms == 0)
                    ratio += "; at most 0.10x: " + met(engine_ms <= 0.10 * nrfutil_ms);
            }
        }
        print_row("start to \"Device programmed.\", " + dongle_setting(flash_ms), transfer_figure(engine),
                  nrfutil_text, ratio);
        if (flash_ms != 0 && engine.failure.empty()) {
            const double engine_ms = engine.to_programmed_ms.median;
            const double dongle_ms = static_cast<double>(objects) * flash_ms;
            char own[64];
            std::snprintf(own, sizeof own, "dongle's own: %zu objects x %d ms", objects, flash_ms);
            print_row("  the same, against the dongle's own time", transfer_figure(engine), own,
                      ratio_text(engine_ms, dongle_ms, 1) + " ms; at most 1.05x: " + met(engine_ms <= 1.05 * dongle_ms));
        }
    }
    if (nrfutil_missing)
        std::printf("nrfutil not measured: %s\n", nrfutil_missing->c_str());
    std::printf("\n");
    return engine_instant;
}

void report_object_times(const transfer_figures& engine_instant, std::size_t objects)
{
    if (engine_instant.failure.empty()) {
        char per_object[96];
        std::snprintf(per_object, sizeof per_object, "%.3f ms (whole run / %zu objects)",
                      engine_instant.to_programmed_ms.median / static_cast<double>(objects), objects);
        print_row("time per data object, instant dongle", per_object, "", "");
    }
    try {
        object_times instant;
        for (int i = 0; i < in_process_runs; ++i)
            time_objects_in_process(0, instant);
        print_row("  measured between objects, in the engine's process", figure(summarise(instant.whole_ms), "ms"),
                  "", "");
        print_row("  of it the engine's own, not waiting for replies", figure(summarise(instant.engine_ms), "ms"), "",
                  "");
        object_times slow;
        time_objects_in_process(slow_flash_ms, slow);
        const spread slow_whole = summarise(slow.whole_ms);
        print_row("time per data object, " + dongle_setting(slow_flash_ms) + ", measured", figure(slow_whole, "ms"),
                  std::to_string(slow_flash_ms) + " ms flash time", ratio_text(slow_whole.median, slow_flash_ms) + " ms");
    } catch (const std::exception& error) {
        print_row("time per data object, measured in the engine's process", std::string("failed: ") + error.what(),
                  "", "");
    }
}

void report_engine_memory()
{
    const memory_figures memory = measure_peak_memory();
    if (!memory.failure.empty()) {
        print_row("peak resident memory, engine's whole transfer", memory.failure, "", "");
        return;
    }
    const double engine = memory.engine_kib.median;
    const double floor = memory.floor_kib.median;
    print_row("peak resident memory, engine's whole transfer", figure(memory.engine_kib, "KiB", 0),
              figure(memory.floor_kib, "KiB", 0),
              ratio_text(engine, floor, 0) + " KiB; at most floor + 4096 KiB: " + met(engine <= floor + 4096));
}

void report_transfers()
{
    if (const auto why = isolation_unavailable()) {
        std::printf("transfers and the engine's memory: not measured, %s\n\n", why->c_str());
        return;
    }
    const std::size_t image_size = read_dfu_package(FIRMWARE_PACKAGE_PATH).images.front().firmware.size();
    const std::size_t objects = (image_size + data_object_size - 1) / data_object_size;
    const transfer_figures engine_instant = report_transfer_times(objects);
    print_row("measure", "engine", "floor", "ratio (difference); target");
    print_row("-------", "------", "-----", "--------------------------");
    report_object_times(engine_instant, objects);
    report_engine_memory();
    std::printf("\n");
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
    std::vector<executable> executables = {{"Linux x86_64, as built", XELT_FLASHER_ENGINE_PATH, 0},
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
        const auto flasher_times = time_to(flasher, {banner, "Version: "});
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
    report_transfers();
    report_footprint();
#ifdef WINDOWS_BUILD_DIR
    report_wine_start_up();
#endif
    report_enumeration();
    report_discovery();
    std::printf("Floors: start-up and memory against a minimal program that writes one line and starts the\n"
                "same DFU tool stand-in; the engine's memory against a program that opens the dongle's port and\n"
                "writes one byte; enumeration and discovery against a bare listing of the same directory.\n"
                "Transfers: the distribution with the built-in engine against the same distribution handing off\n"
                "to Nordic's nrfutil 6.1.7 (which waits 3 s before it connects), on the same simulated dongle;\n"
                "%d and %d runs.\n", engine_transfer_runs, nrfutil_transfer_runs);
    return 0;
}
