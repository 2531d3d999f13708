#pragma once

// What the transfer figures share: whole runs of a program against a simulated
// dongle, timed from the program's start to "Device programmed.".

#include "figures.h"

#include "package/dfu_package.h"
#include "support/isolated_run.h"
#include "support/piped_process.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// About what an nRF52840 takes to erase a 4 KiB page and write a data object into it.
constexpr int slow_flash_ms = 90;
// The size of data object the simulated dongle offers, as the nRF5 SDK's bootloader does.
constexpr std::size_t data_object_size = 4096;

// The simulated dongle's options for the development package, with a flash that
// takes `flash_time_ms` for each data object.
std::vector<std::string> dongle_options(int flash_time_ms);

// How many data objects the images of `package` take, together.
std::size_t data_objects(const dfu_package& package);

struct dongle_run {
    process_ending ending;
    double to_programmed_ms = 0; // from the program's start to "Device programmed."
    bool programmed = false;     // that line came, and the program ended with status 0
};

// Runs `setup`'s program, taking the time from just before its execve to its line
// "Device programmed.", which it waits `limit` for.
dongle_run run_to_programmed(isolated_setup setup, std::chrono::seconds limit);

// Why a run did not program the dongle: the last line it wrote.
std::string failure_of(const dongle_run& run);

struct transfer_figures {
    spread to_programmed_ms;
    std::string failure; // why a run did not program the dongle, or empty
};

// The times of `runs` runs of `run_once`, or why the first that failed did.
transfer_figures measure_transfer_runs(int runs, const std::function<dongle_run()>& run_once);

// The times, or the failure.
std::string transfer_figure(const transfer_figures& measured);

// The row that sets the engine's time against the dongle's own, `dongle_ms`
// (`dongle_own` says how it adds up): at most 1.05x. No row when the engine failed.
void print_against_dongles_own_time(const transfer_figures& engine, const std::string& dongle_own, double dongle_ms);
