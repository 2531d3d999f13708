#pragma once

#include "shared/failure.h"
#include "platform/console.h"

#include <string>
#include <vector>

// A command line that no command of dfu_usage's takes, or one of them takes otherwise.
struct usage_failure : failure {
    using failure::failure;
};

// The usage text of the DFU command line, for `program`: every command, and what it does.
std::string dfu_usage(const std::string& program);

// Runs the DFU command line `arguments` (element 0 names the program), one of the
// commands that dfu_usage lists, in nrfutil's words. Throws a usage_failure for any
// other command line, and a failure with a sentence the user can act on when the
// package is unfit or the update fails.
void run_dfu_command_line(const std::vector<std::string>& arguments, const console& terminal);
