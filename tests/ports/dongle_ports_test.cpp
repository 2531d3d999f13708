/*
 * Tests how dongle_ports picks out the dongle's port from an enumerated list. It covers
 * recognising update mode by a description marker or by the bootloader's USB ids, ordering the
 * candidates, comparing serial numbers, finding the dongle again after it re-enumerates,
 * identifying it from a user-given name, and raising a failure when a serial number is ambiguous.
 * The shared port_info constants model our dongle and another one, each in and out of update mode,
 * beside unrelated ports.
 */
#include "ports/dongle_ports.h"

#include "shared/failure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using port_list = std::vector<port_info>;

// Two distinct serial numbers tell our dongle from another one of the same kind.
const std::string our_serial = "E1D0C0FFEE01";
const std::string other_serial = "D00DFEED0002";

// The dongle's bootloader, and the dongle once it runs its application.
const usb_ids bootloader{0x1915, 0x521F};
// The application ids differ from the bootloader's only in the product id; a port carrying them is
// not in update mode.
const usb_ids application{0x1915, 0x520F};
const std::string open_bootloader = "Open DFU Bootloader";

// This port has neither a serial number nor USB ids, so the omitted fields keep their defaults.
const port_info serial0{"/dev/ttyS0", "n/a"};
const port_info usb_serial{"/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller", "0001", usb_ids{0x10C4, 0xEA60}};
const port_info ours_on_acm0{"/dev/ttyACM0", open_bootloader, our_serial, bootloader};
const port_info ours_on_acm1{"/dev/ttyACM1", open_bootloader, our_serial, bootloader};
// Same serial number as ours but with application ids: our dongle, not yet in update mode.
const port_info ours_running_application{"/dev/ttyACM1", "XELT Dongle", our_serial, application};
const port_info other_on_acm0{"/dev/ttyACM0", open_bootloader, other_serial, bootloader};
const port_info other_on_acm2{"/dev/ttyACM2", open_bootloader, other_serial, bootloader};
// An empty serial number, used to check the cases in which the dongle reports none.
const port_info unnumbered_on_acm0{"/dev/ttyACM0", open_bootloader, "", bootloader};
const port_info unnumbered_running_application{"/dev/ttyACM0", "XELT Dongle", "", application};

// Each port as its device name.
std::vector<std::string> devices(const port_list& ports)
{
    // The list order is kept so that tests can check the order dongles_in_update_mode returns.
    std::vector<std::string> names;
    for (const port_info& port : ports)
        names.push_back(port.device);
    return names;
}

// What the dongle in update mode is called on each system, and what it is not.
TEST(DonglePorts, TellsTheDongleInUpdateModeByTheMarkerOrByTheBootloadersUsbIdentity)
{
    struct rule_case {
        const char* title;
        port_info port;
        bool in_update_mode;
    };
    const usb_ids arduino{0x2341, 0x0043};
    // From these cases: the marker is "nrf52 sdfu" followed by a blank, matched anywhere in the
    // description and in any letter case, and it counts whatever ids the port has. Without the
    // marker, only the exact ids 0x1915:0x521F count; swapped ids or product 0x521E do not.
    const rule_case cases[] = {
        {"Linux", {"/dev/ttyACM0", open_bootloader, our_serial, bootloader}, true},
        {"Linux, with an interface string",
         {"/dev/ttyACM0", "Open DFU Bootloader - CDC Abstract Control Model (ACM)", our_serial, bootloader}, true},
        {"Windows without Nordic's driver package", {"COM7", "USB Serial Device (COM7)", our_serial, bootloader}, true},
        {"Windows in German", {"COM7", "Serielles USB-Gerät (COM7)", our_serial, bootloader}, true},
        {"Windows with Nordic's driver package", {"COM7", "nRF52 SDFU USB (COM7)", our_serial, bootloader}, true},
        {"the marker in capitals", {"COM7", "NRF52 SDFU USB (COM7)", ""}, true},
        {"the marker on another device", {"COM4", "nRF52 SDFU USB (COM4)", "", arduino}, true},
        {"the marker on a port without USB ids", {"/dev/ttyS0", "Some nrf52 sdfu bridge"}, true},
        {"the marker without its blank, at the end", {"/dev/ttyS0", "Legacy nRF52 SDFU"}, false},
        {"the marker without its blank, on the application", {"/dev/ttyACM1", "nRF52 SDFU", our_serial, application},
         false},
        {"the dongle running its application", ours_running_application, false},
        {"the bootloader's ids the wrong way round", {"/dev/ttyACM3", open_bootloader, "", usb_ids{0x521F, 0x1915}},
         false},
        {"another device of the same vendor", {"/dev/ttyACM4", open_bootloader, "", usb_ids{0x1915, 0x521E}}, false},
        {"a USB-serial adapter", usb_serial, false},
        {"an Arduino", {"/dev/ttyACM5", "Arduino Uno", "", arduino}, false},
        {"a UART", serial0, false},
    };
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(is_dongle_in_update_mode(c.port), c.in_update_mode);
        // Both functions must agree on a one-port list, which keeps the single-port rule and the
        // list filter the same.
        EXPECT_EQ(dongles_in_update_mode({c.port}).size(), c.in_update_mode ? 1u : 0u);
    }
}

// Ports named by Nordic's driver package are taken first: where it is installed it
// names the dongle's port and no other.
TEST(DonglePorts, TakesPortsWithTheMarkerFirstThenThoseKnownByTheirIdentityEachInNaturalOrder)
{
    // Worked order: the marker ports COM10 and COM11 come first, COM11 despite its Arduino ids.
    // The ports with bootloader ids follow as COM8, COM9, COM12, their digits compared by value.
    // COM3, COM2 and COM4 are left out.
    const port_list ports = {
        {"COM12", "USB Serial Device (COM12)", "", bootloader},
        {"COM10", "nRF52 SDFU USB (COM10)", "", bootloader},
        {"COM3", "Serielles USB-Gerät (COM3)", "", usb_ids{0x0403, 0x6001}},
        {"COM9", "USB Serial Device (COM9)", "", bootloader},
        {"COM2", "Communications Port (COM2)"},
        {"COM11", "nRF52 SDFU USB (COM11)", "", usb_ids{0x2341, 0x0043}},
        {"COM4", "XELT Dongle (COM4)", "", application},
        {"COM8", "USB Serial Device (COM8)", "", bootloader},
    };
    EXPECT_EQ(devices(dongles_in_update_mode(ports)),
              (std::vector<std::string>{"COM10", "COM11", "COM8", "COM9", "COM12"}));
    // Lists with no dongle in update mode, and the empty list, both give nothing.
    EXPECT_TRUE(dongles_in_update_mode({serial0, usb_serial, ours_running_application}).empty());
    EXPECT_TRUE(dongles_in_update_mode({}).empty());
}

TEST(SameSerialNumber, IgnoresLetterCaseAndLeadingZerosAsNordicsToolDoesAndNeverMatchesNone)
{
    struct serial_case {
        const char* one;
        const char* other;
        bool same;
    };
    // Letter case and leading zeros are ignored, so "0" matches "000". Trailing digits still
    // count, so ...01 differs from ...010. An empty serial number matches nothing, not even
    // another empty one.
    const serial_case cases[] = {
        {"E1D0C0FFEE01", "E1D0C0FFEE01", true},   {"E1D0C0FFEE01", "e1d0c0ffee01", true},
        {"00E1D0C0FFEE01", "E1D0C0FFEE01", true}, {"0", "000", true},
        {"E1D0C0FFEE01", "E1D0C0FFEE010", false}, {"E1D0C0FFEE01", "E1D0C0FFEE02", false},
        {"E1D0C0FFEE01", "E1D0C0FFEE0", false},   {"", "", false},
        {"0", "", false},                         {"", "000", false},
    };
    for (const serial_case& c : cases) {
        SCOPED_TRACE(std::string(c.one) + " and " + c.other);
        EXPECT_EQ(same_serial_number(c.one, c.other), c.same);
        // Each pair is checked both ways, so the comparison must be symmetric.
        EXPECT_EQ(same_serial_number(c.other, c.one), c.same);
    }
}

TEST(DonglePorts, FindsTheSameDongleAgainInUpdateModeAndNoOther)
{
    struct again_case {
        const char* title;
        dongle_identity dongle;
        port_list ports;
        std::optional<std::string> device; // of the port found
    };
    const dongle_identity ours{"/dev/ttyACM0", our_serial};
    const dongle_identity unnumbered{"/dev/ttyACM0", ""};
    // Worked cases: a dongle with a serial number is found as the port in update mode with a
    // matching serial, whatever its name, and is never replaced by a port without a serial under
    // its old name. A dongle without a serial number is found only under its own name, only in
    // update mode, and only when that port has no serial number either.
    const again_case cases[] = {
        {"back under the same name", ours, {serial0, ours_on_acm0, usb_serial}, "/dev/ttyACM0"},
        {"back under a new name", ours, {serial0, ours_on_acm1}, "/dev/ttyACM1"},
        {"another dongle in update mode under our old name", ours, {other_on_acm0, ours_on_acm1}, "/dev/ttyACM1"},
        {"another dongle in update mode before ours", ours, {other_on_acm2, ours_on_acm0}, "/dev/ttyACM0"},
        {"only another dongle in update mode", ours, {serial0, other_on_acm0, other_on_acm2}, std::nullopt},
        {"back, but not yet in update mode", ours, {ours_running_application, other_on_acm0}, std::nullopt},
        {"ours without a number of its own does not stand in", ours, {unnumbered_on_acm0}, std::nullopt},
        {"not back yet", ours, {serial0, usb_serial}, std::nullopt},
        {"no ports at all", ours, {}, std::nullopt},
        {"back with its serial number in another case", {"/dev/ttyACM0", "e1d0c0ffee01"}, {serial0, ours_on_acm1},
         "/dev/ttyACM1"},
        {"back with its serial number without leading zeros", {"COM7", "0001"},
         {{"COM3", "Serielles USB-Gerät (COM3)", "A50285BI", usb_ids{0x0403, 0x6001}},
          {"COM9", "USB Serial Device (COM9)", "1", bootloader}},
         "COM9"},
        {"COM ports", {"COM7", "0001"}, {{"COM3", "Serielles USB-Gerät (COM3)", "A50285BI"},
                                       {"COM9", "nRF52 SDFU USB (COM9)", "0001"}}, "COM9"},
        {"without a serial number: the same name", unnumbered, {serial0, unnumbered_on_acm0}, "/dev/ttyACM0"},
        {"without a serial number: another dongle in update mode first", unnumbered,
         {other_on_acm2, unnumbered_on_acm0}, "/dev/ttyACM0"},
        {"without a serial number: another dongle back under its name", unnumbered, {other_on_acm0}, std::nullopt},
        {"without a serial number: another dongle under another name", unnumbered, {serial0, other_on_acm2},
         std::nullopt},
        {"without a serial number: the same name, not in update mode", unnumbered,
         {unnumbered_running_application, ours_on_acm1}, std::nullopt},
        {"without a serial number: no ports at all", unnumbered, {}, std::nullopt},
        {"a name no enumeration holds", {"/dev/serial/by-id/usb-Nordic_nRF52_SDFU_USB_E1D0C0FFEE01-if00", ""},
         {ours_on_acm0}, std::nullopt},
    };
    for (const again_case& c : cases) {
        SCOPED_TRACE(c.title);
        const auto found = find_dongle_again(c.ports, c.dongle);
        // The optional port is turned into an optional device name so it can be compared with the
        // expected one.
        EXPECT_EQ(found ? std::optional<std::string>(found->device) : std::nullopt, c.device);
    }
}

TEST(DonglePorts, IdentifiesTheDongleByTheSerialNumberOfItsListedPort)
{
    struct identity_case {
        const char* title;
        port_list ports;
        std::string device;
        port_name_case names;
        dongle_identity identity;
    };
    const port_list com_ports = {{"COM3", "Serielles USB-Gerät (COM3)", "A50285BI"},
                                 {"COM7", "nRF52 SDFU USB (COM7)", "0001"}};
    // Worked cases: identify_dongle takes the serial number of the listed port whose name matches;
    // otherwise it keeps the given name with an empty serial, and links such as by-id paths are
    // not followed. With port_name_case::ignored, "com7" matches COM7 and the listed spelling
    // "COM7" is returned.
    const identity_case cases[] = {
        {"a listed port", {serial0, other_on_acm2, ours_on_acm0}, "/dev/ttyACM0", port_name_case::exact,
         {"/dev/ttyACM0", our_serial}},
        {"a listed port without a serial number", {serial0, unnumbered_on_acm0}, "/dev/ttyACM0",
         port_name_case::exact, {"/dev/ttyACM0", ""}},
        {"a link to a listed port", {ours_on_acm0}, "/dev/serial/by-id/usb-Nordic_nRF52_SDFU_USB_E1D0C0FFEE01-if00",
         port_name_case::exact, {"/dev/serial/by-id/usb-Nordic_nRF52_SDFU_USB_E1D0C0FFEE01-if00", ""}},
        {"a pseudo-terminal", {serial0, ours_on_acm0}, "/dev/pts/3", port_name_case::exact, {"/dev/pts/3", ""}},
        {"no ports at all", {}, "/dev/ttyACM0", port_name_case::exact, {"/dev/ttyACM0", ""}},
        {"file names in another case are other files", {ours_on_acm0}, "/dev/ttyacm0", port_name_case::exact,
         {"/dev/ttyacm0", ""}},
        {"a COM port as listed", com_ports, "COM7", port_name_case::ignored, {"COM7", "0001"}},
        {"a COM port in small letters, named as listed", com_ports, "com7", port_name_case::ignored,
         {"COM7", "0001"}},
    };
    for (const identity_case& c : cases) {
        SCOPED_TRACE(c.title);
        const dongle_identity identity = identify_dongle(c.ports, c.device, c.names);
        EXPECT_EQ(identity.device, c.identity.device);
        EXPECT_EQ(identity.serial_number, c.identity.serial_number);
    }
}

// Two ports in update mode with one serial number: which of them is the dongle cannot
// be told, so neither is taken, and the failure names them.
TEST(DonglePorts, ASerialNumberOfTwoPortsInUpdateModeIsAmbiguous)
{
    // This port has no USB ids, but the marker and a small-letter copy of our serial make it a
    // third port in update mode with our serial number.
    const port_info ours_on_acm3{"/dev/ttyACM3", "nRF52 SDFU USB", "e1d0c0ffee01"};
    const std::string two = "the serial number E1D0C0FFEE01 is ambiguous: the ports /dev/ttyACM0 and /dev/ttyACM1 are "
                            "in update mode with it, and nothing was sent to either; unplug the other device, reset "
                            "the dongle into update mode and try again";
    struct serial_number_case {
        const char* title;
        port_list ports;
        std::optional<std::string> device; // of the port found
        std::string failure;               // or the failure thrown
    };
    // Only ports in update mode count towards ambiguity, so our application port beside
    // ours_on_acm0 still yields one match.
    const serial_number_case cases[] = {
        {"one port", {serial0, ours_on_acm1, other_on_acm2}, "/dev/ttyACM1", ""},
        {"none", {serial0, other_on_acm2}, std::nullopt, ""},
        {"one in update mode and one not", {ours_running_application, ours_on_acm0}, "/dev/ttyACM0", ""},
        {"two", {ours_on_acm0, other_on_acm2, ours_on_acm1}, std::nullopt, two},
        {"three", {ours_on_acm0, ours_on_acm1, ours_on_acm3}, std::nullopt,
         "the serial number E1D0C0FFEE01 is ambiguous: the ports /dev/ttyACM0, /dev/ttyACM1 and /dev/ttyACM3 are in "
         "update mode with it, and nothing was sent to any of them; unplug the other devices, reset the dongle into "
         "update mode and try again"},
    };
    for (const serial_number_case& c : cases) {
        SCOPED_TRACE(c.title);
        // Both lookups must behave alike, including throwing the same failure; the old device name
        // has no effect once a serial number is present.
        for (const bool again : {false, true}) {
            try {
                const auto found = again ? find_dongle_again(c.ports, {"/dev/ttyACM0", our_serial})
                                         : find_dongle_by_serial_number(c.ports, our_serial);
                EXPECT_EQ(found ? std::optional<std::string>(found->device) : std::nullopt, c.device);
                // Reached only when nothing was thrown, so a case that expects a failure fails
                // here.
                EXPECT_EQ(c.failure, "");
            } catch (const failure& error) {
                EXPECT_EQ(error.what(), c.failure);
            }
        }
    }
}

// The enumeration of this system compares port names as the system does: a test
// run on Linux takes them exactly.
TEST(DonglePorts, LinuxPortNamesAreComparedExactly)
{
    EXPECT_EQ(identify_dongle({ours_on_acm0}, "/dev/ttyACM0").serial_number, our_serial);
    // On this Linux run, with no case argument, a name that differs in letter case matches no port
    // and gets an empty serial number.
    EXPECT_EQ(identify_dongle({ours_on_acm0}, "/dev/TTYACM0").serial_number, "");
}

} // namespace
