/*
 * Prints one row per executable with its size in bytes, its excess over the firmware package in
 * KiB and its ratio to the package. The Windows build is added only when windows_build_directory
 * finds one, and only that build is judged against a KiB target.
 */
#include "footprint.h"

#include "figures.h"
#include "windows_build.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

void report_footprint()
{
    const double package_size = static_cast<double>(fs::file_size(FIRMWARE_PACKAGE_PATH));
    // The engine with everything xelt_dfu does (several dongles at once, their
    // threads, device list, JSON) fits in 1500 KiB beside the package.
    constexpr double windows_target_kib = 1500;
    struct executable {
        std::string label;
        fs::path file;
        double target_kib; // over the package; 0 for none
    };
    std::vector<executable> executables = {{"Linux x86_64, as built", XELT_FLASHER_ENGINE_PATH, 0},
                                           {"Linux x86_64, stripped", XELT_FLASHER_STRIPPED_PATH, 0}};
    if (const auto windows = windows_build_directory())
        executables.push_back({"Windows i686", *windows / "xelt_flasher.exe", windows_target_kib});
    for (const executable& e : executables) {
        std::error_code error;
        const auto size = fs::file_size(e.file, error);
        // A file that is missing or unreadable yields a row marked not built instead of ending the
        // report.
        if (error) {
            print_row("distribution size, " + e.label, "not built", "", "");
            continue;
        }
        // Excess in KiB: a 700000 B executable over a 300000 B package gives 400000 / 1024, about
        // 390.6 KiB.
        const double over_kib = (static_cast<double>(size) - package_size) / 1024;
        char text[96];
        std::snprintf(text, sizeof text, "%ju B, package + %.1f KiB", static_cast<std::uintmax_t>(size), over_kib);
        char ratio[96];
        std::snprintf(ratio, sizeof ratio, "%.2fx the package", static_cast<double>(size) / package_size);
        std::string ratio_line = ratio;
        // Only entries with a positive target get the target ratio and verdict; both Linux rows
        // pass 0.
        if (e.target_kib > 0) {
            std::snprintf(ratio, sizeof ratio, "; %.2fx the target of package + %.0f KiB: ", over_kib / e.target_kib,
                          e.target_kib);
            ratio_line += ratio + met(over_kib <= e.target_kib);
        }
        print_row("distribution size, " + e.label, text, "package " + std::to_string(long(package_size)) + " B",
                  ratio_line);
    }
    std::printf("\n");
}
