/*
 * Checks that in_natural_order sorts ports by device name with runs of digits compared by their
 * value, both for ports enumerated from a fake sysfs tree and for lists built by hand.
 */
#include "ports/port_list.h"
#include "platform/serial_ports_linux.h"
#include "support/scoped_temp_dir.h"
#include "support/sysfs_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PortList, ListsPortsInNaturalOrderOfTheirNames)
{
    const scoped_temp_dir sysfs;
    // The names are added in scrambled order, so the sorted result cannot come from the insertion
    // order.
    for (const char* name : {"ttyACM10", "ttyUSB1", "ttyACM2", "ttyACM1", "ttyS10", "ttyS9", "ttyUSB0"})
        add_fixture_tty(sysfs.path(), {name, tty_kind::usb_acm, "Port", std::nullopt});

    std::vector<std::string> devices;
    for (const port_info& port : in_natural_order(enumerate_serial_ports_in(sysfs.path())))
        devices.push_back(port.device);
    EXPECT_EQ(devices, (std::vector<std::string>{"/dev/ttyACM1", "/dev/ttyACM2", "/dev/ttyACM10", "/dev/ttyS9",
                                                 "/dev/ttyS10", "/dev/ttyUSB0", "/dev/ttyUSB1"}));
}

TEST(PortList, NaturalOrderComparesRunsOfDigitsByValue)
{
    std::vector<port_info> ports;
    for (const char* name : {"COM10", "COM2", "COM1", "ttyACM0", "COM02", "COM", "ttyACM00", "COM1a", "COM1b2", "COM1b10"})
        ports.push_back({name, ""});
    std::vector<std::string> devices;
    for (const port_info& port : in_natural_order(ports))
        devices.push_back(port.device);
    // Worked order: COM1b2 comes before COM1b10 because 2 < 10, and COM before COM1 because a
    // shorter name sorts first. Runs of equal value fall back to text order, as COM02 before COM2
    // and ttyACM0 before ttyACM00 show.
    EXPECT_EQ(devices, (std::vector<std::string>{"COM", "COM1", "COM1a", "COM1b2", "COM1b10", "COM02", "COM2", "COM10",
                                                 "ttyACM0", "ttyACM00"}));
}

} // namespace
