#pragma once

// How many times each program and its floor start for the start-up figures.
constexpr int launch_runs = 40;

// The flasher's start-up, as a user starts it, up to the end of a DFU tool stand-in:
// the time to the tool's start and to the first line, the peak memory and the bytes
// in the temporary directory, against a minimal program that writes one line and
// starts the same stand-in.
void report_start_up();
