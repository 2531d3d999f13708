#pragma once

#include <string>
#include <vector>

// The one command line that Windows passes to a new process, written so that the
// program's runtime (and CommandLineToArgvW) splits it back into exactly
// `arguments`: the elements, UTF-8, joined by blanks, each quoted where it must be.
// Kept free of Windows so that the rule can be checked on any system.
std::string join_windows_command_line(const std::vector<std::string>& arguments);
