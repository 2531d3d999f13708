#include "ports/dongle_ports.h"

#include "shared/failure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using port_list = std::vector<port_info>;

const std::string our_serial = "E1D0C0FFEE01";
const std::string other_serial = "D00DFEED0002";

const port_info serial0{"/dev/ttyS0", "n/a"};
const port_info usb_serial{"/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller", "0001"};
const port_info ours_on_acm0{"/dev/ttyACM0", "nRF52 SDFU USB", our_serial};
const port_info ours_on_acm1{"/dev/ttyACM1", "nRF52 SDFU USB", our_serial};
const port_info ours_running_application{"/dev/ttyACM1", "XELT Dongle", our_serial};
const port_info other_on_acm0{"/dev/ttyACM0", "nRF52 SDFU USB", other_serial};
const port_info other_on_acm2{"/dev/ttyACM2", "nRF52 SDFU USB", other_serial};
const port_info unnumbered_on_acm0{"/dev/ttyACM0", "nRF52 SDFU USB"};
const port_info unnumbered_running_application{"/dev/ttyACM0", "XELT Dongle"};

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
    const port_info ours_on_acm3{"/dev/ttyACM3", "nRF52 SDFU USB", our_serial};
    const std::string two = "the serial number E1D0C0FFEE01 is ambiguous: the ports /dev/ttyACM0 and /dev/ttyACM1 are "
                            "in update mode with it, and nothing was sent to either; unplug the other device, reset "
                            "the dongle into update mode and try again";
    struct serial_number_case {
        const char* title;
        port_list ports;
        std::optional<std::string> device; // of the port found
        std::string failure;               // or the failure thrown
    };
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
        for (const bool again : {false, true}) {
            try {
                const auto found = again ? find_dongle_again(c.ports, {"/dev/ttyACM0", our_serial})
                                         : find_dongle_by_serial_number(c.ports, our_serial);
                EXPECT_EQ(found ? std::optional<std::string>(found->device) : std::nullopt, c.device);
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
    EXPECT_EQ(identify_dongle({ours_on_acm0}, "/dev/TTYACM0").serial_number, "");
}

} // namespace
