#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class path_style { posix, windows };

// Where to look for the program file `file_name` along a search path (the value of
// PATH), in order: each absolute directory of it joined with the name. Empty and
// relative entries, which would mean the working directory, are left out.
// Windows entries are separated by ';' and may be quoted; POSIX ones by ':'.
std::vector<std::string> candidates_on_search_path(std::string_view path_value, std::string_view file_name,
                                                   path_style style);
