#pragma once

// How many whole transfers each DFU tool runs: each run of nrfutil costs its 3 s
// connect delay and more.
constexpr int engine_transfer_runs = 5;
constexpr int nrfutil_transfer_runs = 3;

// The built-in DFU engine's whole transfer on the simulated dongle, instant and
// slow, against the same distribution handing off to Nordic's nrfutil; its time
// per data object, measured in its own process; and its peak memory against a
// program that opens the dongle's port and writes one byte.
void report_transfers();
