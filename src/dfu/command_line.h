#pragma once

#include "shared/failure.h"
#include "platform/console.h"

#include <string>
#include <vector>

// A command line that is not "nrfutil dfu usb-serial -pkg ZIP -p PORT".
struct usage_failure : failure {
    using failure::failure;
};

// The usage text of the DFU command line, for `program`.
std::string dfu_usage(const std::string& program);

// Runs the DFU command line `arguments`: element 0 names the program, then exactly
// "dfu", "usb-serial", "-pkg", ZIP, "-p", PORT. Reads the package, opens the port
// and updates the dongle, drawing the progress on `terminal` (in place on a
// terminal, not at all elsewhere), then writes "Device programmed.". Throws a
// usage_failure for any other command line, and a failure with a sentence the user
// can act on when the update fails.
void run_dfu_command_line(const std::vector<std::string>& arguments, const console& terminal);
