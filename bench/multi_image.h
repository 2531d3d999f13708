#pragma once

// A package of a SoftDevice+bootloader image and an application, flashed by the
// built-in DFU engine onto a simulated dongle that writes each data object to flash
// at a real dongle's pace and restarts for 1 s after the SoftDevice and bootloader:
// the whole run against the dongle's own time, and against Nordic's nrfutil on the
// same package and dongle.
void report_multi_image();
