#pragma once

#include "dfu/command_line.h"

#include <vector>

// xelt_dfu's commands that make keys and packages and check signed packages, in
// nrfutil's words (keys generate, keys display, pkg generate, pkg verify): rows of
// the command table that xelt_dfu adds to engine_commands(), so that the flasher,
// which runs those alone, carries none of the signing code.
std::vector<dfu_command> maker_commands();
