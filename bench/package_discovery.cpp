/*
 * For 10, 1000 and 100000 entries, fills a fresh directory, memory-backed where possible, with the
 * package and empty files, times find_firmware_zip against bare_listing, then removes it. The
 * package is written before every other entry so that, where listing is newest first, it comes
 * last.
 */
#include "package_discovery.h"

#include "figures.h"

#include "flasher/firmware_package.h"
#include "support/scoped_temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// tmpfs lists the newest entry first: the package, written first, comes last.
fs::path memory_backed_directory()
{
    return fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
}

} // namespace

void report_package_discovery()
{
    for (const int entries : {10, 1'000, 100'000}) {
        std::string pattern = (memory_backed_directory() / "flasher-bench-XXXXXX").string();
        // If a directory cannot be created, this size and all larger ones are skipped.
        if (!mkdtemp(pattern.data()))
            return;
        const fs::path directory = pattern;
        const std::string package = fs::path(FIRMWARE_PACKAGE_PATH).filename().string();
        write_file(directory / package, "");
        for (int i = 1; i < entries; ++i)
            write_file(directory / ("entry_" + std::to_string(i) + ".bin"), "");
        // Keeps the name the listing ends on, so the row can say when the package was not last.
        std::string last;
        for (const auto& entry : fs::directory_iterator(directory))
            last = entry.path().filename().string();

        // Fewer repetitions at 100000 entries keep the run short.
        const int repetitions = entries >= 100'000 ? 5 : 100;
        const spread discovery = time_calls(repetitions, [&] { find_firmware_zip(directory); });
        const spread listing = time_calls(repetitions, [&] { bare_listing(directory); });
        char ratio[96];
        std::snprintf(ratio, sizeof ratio, "%.2fx, %.3f us an entry%s", discovery.median / listing.median,
                      discovery.median / entries, last == package ? "" : " (package not listed last)");
        print_row("package discovery, " + std::to_string(entries) + " entries", figure(discovery, "us"),
                  figure(listing, "us"), ratio);
        fs::remove_all(directory);
    }
    std::printf("\n");
}
