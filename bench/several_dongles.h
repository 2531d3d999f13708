#pragma once

// Four simulated dongles that write each data object at a real dongle's pace and
// restart after their SoftDevice and bootloader, flashed with the multi-image
// package by xelt_dfu: all four at once (--all), against one dongle alone and
// against the four one after another, in the same run; and the host's CPU time per
// dongle.
void report_several_dongles();
