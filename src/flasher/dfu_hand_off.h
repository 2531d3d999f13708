#pragma once

#include "platform/console.h"

#include <string>
#include <vector>

// Runs the DFU tool's command line `arguments` ("nrfutil", "dfu", "usb-serial",
// "-pkg", ZIP, "-p", PORT) in the working directory and on `terminal`, where the
// tool shows its progress. Returns once the dongle is programmed; throws a failure
// with the reason otherwise. The tool is the program's own engine, or in a build
// configured so, Nordic's nrfutil from PATH.
void hand_off_to_dfu_tool(const std::vector<std::string>& arguments, const console& terminal);
