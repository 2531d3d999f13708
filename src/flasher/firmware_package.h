#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The path of the firmware package: the first entry of the package directory,
// in listing order, whose name ends with ".zip" in any letter case and contains
// "app_" as written. With an unpack directory the result is that directory joined
// with the name; without one the working directory is searched and the result is
// the bare name.
std::string find_firmware_zip(const std::optional<std::filesystem::path>& unpack_directory);

// The text between the first "app_" of the name and the last ".zip" after it,
// or "unknown version" when there is no such pair.
std::string extract_version(std::string_view zip_name);
