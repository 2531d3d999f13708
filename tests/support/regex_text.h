#pragma once

#include <regex>
#include <string>

// `text` as a regular expression that matches it alone: for a transcript that is
// exact but for a part that differs by system, such as the system's reason for an error.
inline std::string escape_for_regex(const std::string& text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}
