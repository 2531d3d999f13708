#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// JSON as this program writes it for scripts: values made text here, members in
// the order given, nothing but what the program wrote itself.

// `text` as a JSON string: made printable as by printable_text (a name from the
// system with control characters or bytes that are no UTF-8 shows them as "?"),
// then quoted and escaped.
std::string json_string(std::string_view text);

inline const std::string json_null = "null";

// An object of members, each a name and its value, already JSON.
using json_members = std::vector<std::pair<std::string, std::string>>;
std::string json_object(const json_members& members);

std::string json_array(const std::vector<std::string>& values);
