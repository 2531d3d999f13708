// The DFU tool is Nordic's nrfutil, started as a child process from PATH.

#include "flasher/dfu_hand_off.h"

#include "platform/dfu_tool.h"

#include <ostream>

void hand_off_to_dfu_tool(const std::vector<std::string>& arguments, const console& terminal)
{
    // The tool writes to the same console: what the program wrote comes first.
    terminal.out.flush();
    run_dfu_tool(arguments);
}
