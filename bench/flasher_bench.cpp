// Measures what the flasher costs next to a floor measured in the same run: the
// time from start to the DFU tool's start and to the first line, its peak memory,
// the size of the distribution, the bytes it writes to the temporary directory,
// how port enumeration and package discovery grow with their input, and what the
// package's checks add to unpacking and hashing its image; and the
// built-in DFU engine's whole transfer against Nordic's nrfutil on the same
// simulated dongle, its time per data object and its peak memory; and its whole
// update with a package of several images, across the dongle's restart, against
// the dongle's own time and against nrfutil.
// Figures are medians with the 10th and 90th percentiles; ratios are what carry
// over to other machines, not the absolute times.

#include "figures.h"
#include "footprint.h"
#include "multi_image.h"
#include "package_check.h"
#include "package_discovery.h"
#include "port_enumeration.h"
#include "several_dongles.h"
#include "start_up.h"
#include "transfers.h"
#include "windows_build.h"

#include <cstdio>

int main()
{
    std::printf("Flasher benchmark: each figure next to its floor, measured in this run.\n"
                "Times are medians (10th-90th percentile); %d launches each for start-up figures.\n\n",
                launch_runs);
    print_row("measure", "flasher", "floor", "ratio (difference)");
    print_row("-------", "-------", "-----", "------------------");
    report_start_up();
    report_transfers();
    report_multi_image();
    report_several_dongles();
    report_footprint();
    report_wine_start_up();
    report_port_enumeration();
    report_package_discovery();
    report_package_check();
    std::printf("Floors: start-up and memory against a minimal program that writes one line and starts the\n"
                "same DFU tool stand-in; the engine's memory against a program that opens the dongle's port and\n"
                "writes one byte; enumeration and discovery against a bare listing of the same directory; the\n"
                "package check against unpacking its image (a copy when stored) and hashing it (CRC-32, SHA-256).\n"
                "Transfers: the distribution with the built-in engine against the same distribution handing off\n"
                "to Nordic's nrfutil 6.1.7 (which waits 3 s before it connects), on the same simulated dongle;\n"
                "%d and %d runs.\n", engine_transfer_runs, nrfutil_transfer_runs);
    return 0;
}
