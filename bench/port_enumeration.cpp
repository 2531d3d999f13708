/*
 * For 1, 16 and 256 USB ACM ttys in a scratch sysfs tree, times enumeration with natural ordering
 * against a bare listing of its class/tty directory, 200 calls each, and prints the ratio and the
 * time per port found.
 */
#include "port_enumeration.h"

#include "figures.h"

#include "platform/serial_ports_linux.h"
#include "ports/port_list.h"
#include "support/scoped_temp_dir.h"
#include "support/sysfs_fixture.h"

#include <cstdio>
#include <string>

void report_port_enumeration()
{
    for (const int ports : {1, 16, 256}) {
        const scoped_temp_dir sysfs;
        for (int i = 0; i < ports; ++i)
            add_fixture_tty(sysfs.path(), {"ttyACM" + std::to_string(i), tty_kind::usb_acm, "Port " + std::to_string(i)});
        std::size_t found = 0;
        const spread enumeration = time_calls(200, [&] { found = in_natural_order(enumerate_serial_ports_in(sysfs.path())).size(); });
        const spread listing = time_calls(200, [&] { bare_listing(sysfs.path() / "class/tty"); });
        char per_port[64];
        std::snprintf(per_port, sizeof per_port, "%.2fx, %.2f us a port", enumeration.median / listing.median,
                      enumeration.median / static_cast<double>(found));
        print_row("port enumeration, " + std::to_string(ports) + (ports == 1 ? " port" : " ports") + " (retry loop)", figure(enumeration, "us"),
                  figure(listing, "us"), per_port);
    }
    std::printf("\n");
}
