// The DFU tool is the engine built into this program, run through its command
// line: the engine's commands alone, not the maker's, which xelt_dfu carries.

#include "flasher/dfu_hand_off.h"

#include "dfu/command_line.h"

void hand_off_to_dfu_tool(const std::vector<std::string>& arguments, const console& terminal)
{
    run_dfu_command_line(arguments, terminal, engine_commands());
}
