#pragma once

#include <string>
#include <vector>

// The program's command line, element 0 its name, as UTF-8 text. On Windows it is
// read from the UTF-16 command line: the C runtime's argv is in the ANSI code
// page, which cannot hold every file name.
std::vector<std::string> program_arguments(int argc, char** argv);
