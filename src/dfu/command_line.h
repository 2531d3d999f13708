#pragma once

#include "shared/failure.h"
#include "platform/console.h"

#include <string>
#include <vector>

// A command line that is neither "nrfutil dfu usb-serial -pkg ZIP -p PORT" (with
// nrfutil's -t SECONDS, if wanted) nor "nrfutil pkg display ZIP" nor "nrfutil version".
struct usage_failure : failure {
    using failure::failure;
};

// The usage text of the DFU command line, for `program`.
std::string dfu_usage(const std::string& program);

// Runs the DFU command line `arguments`: element 0 names the program, then "dfu",
// "usb-serial" and the options -pkg ZIP, -p PORT and -t SECONDS (or nrfutil's long
// forms --package, --port, --timeout), in any order; or "pkg", "display", ZIP; or
// "version" (or "--version"). The first reads and checks the package, opens the
// port and updates the dongle image by image (see update_dongle; -t is how long it
// waits for the dongle to restart), drawing the progress on `terminal` (in place on
// a terminal, not at all elsewhere), then writes "Device programmed.". The second
// reads and checks the package and writes what nrfutil's `pkg display` shows of it.
// The third writes "xelt_dfu version " and the program's version. Throws a
// usage_failure for any other command line, and a failure with a sentence the user
// can act on when the package is unfit or the update fails.
void run_dfu_command_line(const std::vector<std::string>& arguments, const console& terminal);
