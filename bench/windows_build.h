#pragma once

// The 32-bit Windows build, which a configuration makes when it finds mingw-w64:
// CMake compiles wine_start_up.cpp then, and no_windows_build.cpp otherwise.

#include <filesystem>
#include <optional>

// Where the Windows build's executables are, or nothing without one.
std::optional<std::filesystem::path> windows_build_directory();

// The shipped executable's start-up under Wine: from the start of the Wine loader
// to its first line, and to the version line (the package unpacked into %TEMP%),
// against a minimal 32-bit program's one line under the same Wine session.
// Without a Windows build it prints nothing.
void report_wine_start_up();
