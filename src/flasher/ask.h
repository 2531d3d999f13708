#pragma once

#include "platform/console.h"

#include <optional>
#include <string>
#include <string_view>

// Drops what was typed before the prompt is shown (see open_console), writes the
// prompt without a line break, flushes it so that it shows before the program
// waits, and reads one line without its line break; nothing at end of input. Of a
// longer line only the first 4 KiB are kept: the rest is read and dropped.
std::optional<std::string> ask(const console& terminal, std::string_view prompt);
