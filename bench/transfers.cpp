/*
 * Measures the built-in engine's DFU transfers against a simulated dongle in three ways.
 * Whole-program runs are timed to "Device programmed." with an instant and a slow flash, against
 * nrfutil. Intervals between data objects are timed inside this process. Peak resident memory is
 * measured against a floor program. report_transfers checks isolation, counts the package's data
 * objects, and passes them with the instant-dongle figures from report_transfer_times to
 * report_object_times. Each run makes its own temporary directory and fresh dongle, so runs share
 * no state, and a failure is printed in its row.
 */
#include "transfers.h"

#include "figures.h"
#include "transfer_runs.h"

#include "dfu/dongle_runs.h"
#include "dfu/transfer.h"
#include "package/dfu_package.h"
#include "platform/serial_link.h"
#include "support/isolated_run.h"
#include "support/scoped_temp_dir.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Rounds of the memory measurement, each running the engine once and the floor once.
constexpr int memory_runs = 5;
// Whole in-process transfers pooled into one set of instant-dongle intervals.
constexpr int in_process_runs = 3;

// One run of `program` on a machine whose /dev/ttyACM0 is a fresh simulated dongle.
dongle_run run_with_dongle(const fs::path& program, const std::vector<std::string>& arguments, int flash_time_ms)
{
    // Declared first so that it is destroyed last: the dongle's log and the setup's files live in
    // it for as long as the dongle and the run need them.
    const scoped_temp_dir base;
    simulated_dongle dongle(SIMULATED_DONGLE_PATH, dongle_options(flash_time_ms), base.path() / "dongle.log");
    // nrfutil's directory is on PATH for the program handing off to it; the engine looks at no PATH.
    isolated_setup setup = setup_for_transfer(program, dongle.port(), base.path(), tool_on_path::real_nrfutil);
    setup.arguments = arguments;
    // A run that has not written "Device programmed." within 60 seconds counts as failed.
    return run_to_programmed(setup, std::chrono::seconds(60));
}

transfer_figures measure_transfers(const fs::path& program, int runs, int flash_time_ms)
{
    // The lambda takes program and flash_time_ms by reference; that holds because
    // measure_transfer_runs calls it only while this call lasts.
    return measure_transfer_runs(runs, [&] { return run_with_dongle(program, {}, flash_time_ms); });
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
    // peak_memory writes its figure here, and every run overwrites it, so each value is read right
    // after its run.
    const fs::path record = records.path() / "peak_kib";
    std::vector<double> engine;
    std::vector<double> floor;
    for (int i = 0; i < memory_runs; ++i) {
        // peak_memory gets the record's path and then the program to run under it; the engine
        // transfers to an instant dongle.
        const dongle_run transfer = run_with_dongle(PEAK_MEMORY_PATH, {record.string(), XELT_FLASHER_ENGINE_PATH}, 0);
        if (!transfer.programmed)
            return {{}, {}, failure_of(transfer)};
        // std::stod throws if the record does not start with a number.
        engine.push_back(std::stod(read_file(record)));
        // Only the exit status is checked for the floor: it writes one byte to the port and never
        // prints "Device programmed.", so its programmed flag stays false.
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
    // Takes ownership of the port it times; send passes straight through and is not counted as
    // waiting.
    explicit waiting_timed_link(std::unique_ptr<serial_link> link) : link_(std::move(link)) {}

    void send(std::string_view bytes) override { link_->send(bytes); }
    std::string receive(std::chrono::milliseconds wait) override
    {
        // Every receive is counted whole, including one that ends at its wait with nothing,
        // because all of that time is spent waiting on the dongle.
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
    // Wrapped so that the progress callback below can read how long the engine has waited so far.
    waiting_timed_link link(open_serial_link(dongle.port().string()));
    std::size_t last_done = 0;
    std::int64_t last_ns = 0;
    std::int64_t last_waited_ns = 0;
    // Only the first image is sent. The callback acts only when done reaches a new multiple of
    // 4096 or the end. The first such mark only sets the baseline: with 10000 bytes the marks are
    // 4096, 8192 and 10000, which gives two intervals.
    transfer_image(link, package.images.front(), [&](std::size_t done, std::size_t total) {
        if (done == last_done || (done % data_object_size != 0 && done != total))
            return;
        const std::int64_t now = monotonic_ns();
        if (last_done != 0) {
            times.whole_ms.push_back(static_cast<double>(now - last_ns) / 1e6);
            // Subtracts the waiting done within this interval: a 5.0 ms interval with 4.2 ms spent
            // in receive gives 0.8 ms of the engine's own time.
            times.engine_ms.push_back(static_cast<double>(now - last_ns - (link.waited_ns() - last_waited_ns)) / 1e6);
        }
        last_done = done;
        last_ns = now;
        last_waited_ns = link.waited_ns();
    });
}

std::string dongle_setting(int flash_time_ms)
{
    // 0 gives "instant dongle", and 90 gives "90 ms dongle".
    return flash_time_ms == 0 ? "instant dongle" : std::to_string(flash_time_ms) + " ms dongle";
}

// Start to "Device programmed." with each dongle, against nrfutil; returns the
// engine's figures with the instant dongle.
transfer_figures report_transfer_times(std::size_t objects)
{
    // Holds a reason when nrfutil cannot be run; its columns then read "not measured", and the
    // reason is printed after the table.
    const auto nrfutil_missing = real_nrfutil_unavailable();
    print_row("measure", "engine (xelt_flasher)", "nrfutil 6.1.7 (_nrfutil variant)", "ratio (difference); target");
    print_row("-------", "---------------------", "--------------------------------", "--------------------------");
    transfer_figures engine_instant;
    // The instant setting comes first, and its engine figures are kept for the per-object row.
    for (const int flash_ms : {0, slow_flash_ms}) {
        const transfer_figures engine = measure_transfers(XELT_FLASHER_ENGINE_PATH, engine_transfer_runs, flash_ms);
        if (flash_ms == 0)
            engine_instant = engine;
        std::string nrfutil_text = "not measured";
        std::string ratio;
        if (!nrfutil_missing) {
            const transfer_figures nrfutil = measure_transfers(XELT_FLASHER_PATH, nrfutil_transfer_runs, flash_ms);
            nrfutil_text = transfer_figure(nrfutil);
            // A ratio is given only when both tools programmed the dongle in every run.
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
        if (flash_ms != 0) {
            char own[64];
            // The text says how the dongle's own time adds up, for example "dongle's own: 50
            // objects x 90 ms".
            std::snprintf(own, sizeof own, "dongle's own: %zu objects x %d ms", objects, flash_ms);
            // The flash alone takes objects × flash time: 50 × 90 = 4500 ms, against which the
            // engine's median must stay within 1.05x.
            print_against_dongles_own_time(engine, own, static_cast<double>(objects) * flash_ms);
        }
    }
    if (nrfutil_missing)
        std::printf("nrfutil not measured: %s\n", nrfutil_missing->c_str());
    std::printf("\n");
    // Carries a failure text instead of times when the instant runs failed; report_object_times
    // then skips its first row.
    return engine_instant;
}

void report_object_times(const transfer_figures& engine_instant, std::size_t objects)
{
    // Divides the whole run by the object count: a 400 ms median over 100 objects prints "4.000 ms
    // (whole run / 100 objects)".
    if (engine_instant.failure.empty()) {
        char per_object[96];
        std::snprintf(per_object, sizeof per_object, "%.3f ms (whole run / %zu objects)",
                      engine_instant.to_programmed_ms.median / static_cast<double>(objects), objects);
        print_row("time per data object, instant dongle", per_object, "", "");
    }
    // Any std::exception thrown in the block, whether from reading the package, opening the port
    // or the transfer, becomes a single failed row instead of ending the report.
    try {
        object_times instant;
        for (int i = 0; i < in_process_runs; ++i)
            time_objects_in_process(0, instant);
        print_row("  measured between objects, in the engine's process", figure(summarise(instant.whole_ms), "ms"),
                  "", "");
        print_row("  of it the engine's own, not waiting for replies", figure(summarise(instant.engine_ms), "ms"), "",
                  "");
        object_times slow;
        // One transfer only: with a slow flash each interval is set mostly by the flash time.
        time_objects_in_process(slow_flash_ms, slow);
        const spread slow_whole = summarise(slow.whole_ms);
        // Set against the flash time: a 92 ms median against 90 ms shows how much the host adds to
        // each object.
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
    // The target lets the engine use up to 4096 KiB above the floor: 6000 KiB against a 2500 KiB
    // floor is within 6596 and is met.
    print_row("peak resident memory, engine's whole transfer", figure(memory.engine_kib, "KiB", 0),
              figure(memory.floor_kib, "KiB", 0),
              ratio_text(engine, floor, 0) + " KiB; at most floor + 4096 KiB: " + met(engine <= floor + 4096));
}

} // namespace

void report_transfers()
{
    // Without isolation nothing in this report is measured, and only the reason is printed.
    if (const auto why = isolation_unavailable()) {
        std::printf("transfers and the engine's memory: not measured, %s\n\n", why->c_str());
        return;
    }
    // The package is read once here to count objects for the per-object and dongle's-own rows.
    const std::size_t objects = data_objects(read_dfu_package(FIRMWARE_PACKAGE_PATH));
    const transfer_figures engine_instant = report_transfer_times(objects);
    // A second table starts here, with the floor program as its comparison for the rows after it.
    print_row("measure", "engine", "floor", "ratio (difference); target");
    print_row("-------", "------", "-----", "--------------------------");
    report_object_times(engine_instant, objects);
    report_engine_memory();
    std::printf("\n");
}
