/*
 * Builds a fake sysfs tree in a temporary directory, lists the serial ports that
 * enumerate_serial_ports_in finds there, and compares the naturally ordered result with the
 * expected port_info values. The equality operator and PrintTo defined here let gtest compare
 * whole port lists and print a readable port when they differ.
 */
#include "platform/serial_ports_linux.h"
#include "ports/port_list.h"
#include "support/scoped_temp_dir.h"
#include "support/sysfs_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

// Every field counts, including the optional USB ids, so a port with ids never equals the same
// port without them.
bool operator==(const port_info& a, const port_info& b)
{
    return a.device == b.device && a.description == b.description && a.serial_number == b.serial_number
           && a.usb == b.usb;
}

// gtest calls PrintTo to show a port_info in a failure message.
void PrintTo(const port_info& port, std::ostream* out)
{
    *out << port.device << " - " << port.description << " [" << port.serial_number << ']';
    // Ids are printed in hex as sysfs spells them, and the stream is set back to decimal so later
    // output stays unchanged.
    if (port.usb)
        *out << std::hex << ' ' << port.usb->vendor << ':' << port.usb->product << std::dec;
}

namespace {

namespace fs = std::filesystem;

// The fixture mixes ports that must be listed with kinds that must not be: platform placeholders,
// virtual terminals, ptmx and entries whose device or class link is dangling.
TEST(SerialPorts, DescribesEveryRealPortWithItsUsbSerialNumberAndIdsAndSkipsTheRest)
{
    const scoped_temp_dir sysfs;
    write_sysfs_fixture(sysfs.path(), {
        dongle_tty("ttyACM0"),
        {"ttyACM6", tty_kind::usb_acm, "nRF52 SDFU USB", std::nullopt, "1915", "521F", "E1D0C0FFEE06"},
        {"ttyACM7", tty_kind::usb_acm, "Open DFU Bootloader", std::string("CDC Abstract Control Model (ACM)"), "1915",
         "521f", "E1D0C0FFEE07"},
        {"ttyACM8", tty_kind::usb_acm, "Odd Ids", std::nullopt, "19155", "x21f", "0008"},
        {"ttyACM9", tty_kind::usb_acm, "Blank Ids", std::nullopt, "", "521f", "0009"},
        {"ttyACM1", tty_kind::usb_acm, "Dongle", std::string("CDC Data"), "1915", "520f", " D00DFEED0002 "},
        {"ttyACM2", tty_kind::usb_acm, std::nullopt, std::nullopt, "1915", "521f", ""},
        {"ttyACM3", tty_kind::usb_acm, std::nullopt, std::string("Only Interface"), "1915", "521f", "0003"},
        {"ttyACM4", tty_kind::usb_acm, "Unread", std::nullopt, "1915", "521f", "1", true},
        {"ttyACM5", tty_kind::usb_acm, "No Serial Attribute", std::nullopt},
        {"ttyUSB0", tty_kind::usb_serial, "CP2102 USB to UART Bridge Controller", std::nullopt, "10c4", "ea60",
         "A50285BI"},
        {"ttyS0", tty_kind::pnp_uart},
        {"ttyS1", tty_kind::serial_base_uart},
        {"ttyS4", tty_kind::platform_placeholder},
        {"ttyS5", tty_kind::platform_placeholder},
        {"tty0", tty_kind::virtual_terminal},
        {"ptmx", tty_kind::virtual_terminal},
        {"ttyGONE0", tty_kind::dangling_device},
        {"ttyGONE1", tty_kind::dangling_class_entry},
    });

    // A device that reports no serial number has no attribute for it.
    fs::remove(fs::canonical(sysfs.path() / "class/tty/ttyACM5/device").parent_path() / "serial");

    // The dongle's bootloader ids, 0x1915:0x521F, shared by most expected ports.
    const usb_ids bootloader{0x1915, 0x521F};
    // Worked cases: ttyACM1's product and interface are joined with " - ", and its serial "
    // D00DFEED0002 " loses its blanks; ttyACM2 has neither product nor interface, so its name
    // describes it; ttyACM8 and ttyACM9 have ids that are not four hex digits, so they carry no
    // usb_ids.
    const std::vector<port_info> expected = {
        {"/dev/ttyACM0", "Open DFU Bootloader", "E1D0C0FFEE01", bootloader},
        {"/dev/ttyACM1", "Dongle - CDC Data", "D00DFEED0002", usb_ids{0x1915, 0x520F}},
        {"/dev/ttyACM2", "ttyACM2", "", bootloader},
        {"/dev/ttyACM3", "Only Interface", "0003", bootloader},
        {"/dev/ttyACM4", "ttyACM4", "1", bootloader},
        {"/dev/ttyACM5", "No Serial Attribute", "", usb_ids{0x0483, 0x5740}},
        {"/dev/ttyACM6", "nRF52 SDFU USB", "E1D0C0FFEE06", bootloader},
        {"/dev/ttyACM7", "Open DFU Bootloader - CDC Abstract Control Model (ACM)", "E1D0C0FFEE07", bootloader},
        {"/dev/ttyACM8", "Odd Ids", "0008"},
        {"/dev/ttyACM9", "Blank Ids", "0009"},
        {"/dev/ttyS0", "ttyS0", ""},
        {"/dev/ttyS1", "n/a", ""},
        {"/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller", "A50285BI", usb_ids{0x10C4, 0xEA60}},
    };
    // The result is put in natural order first, so the test does not depend on the order in which
    // the directory is read.
    EXPECT_EQ(in_natural_order(enumerate_serial_ports_in(sysfs.path())), expected);
}

// A sysfs root that does not exist yields an empty list rather than a failure.
TEST(SerialPorts, MissingSysfsGivesNoPorts)
{
    const scoped_temp_dir empty;
    EXPECT_TRUE(enumerate_serial_ports_in(empty.path() / "nothing").empty());
}

} // namespace
