#pragma once

#include <string>
#include <vector>

// Runs Nordic's DFU tool with `arguments` as its whole argument vector, arguments[0]
// being the tool's name. The tool is looked up in the directories of PATH only,
// never in the working directory, and never a script that a shell would run. It is
// started in the working directory, on the same console and with the same
// environment. Returns once the tool has ended with status 0; throws a failure
// that names the tool and the reason when it cannot be started or ends otherwise.
void run_dfu_tool(const std::vector<std::string>& arguments);
