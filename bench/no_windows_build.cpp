#include "windows_build.h"

std::optional<std::filesystem::path> windows_build_directory()
{
    return std::nullopt;
}

// Nothing runs under Wine without the Windows build, so nothing is reported.
void report_wine_start_up() {}
