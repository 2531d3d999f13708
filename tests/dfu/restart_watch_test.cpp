// What the ports show of a dongle that restarts between the images of a package:
// the dongle to follow, taken from the ports at the start, and its port once it is
// back in update mode, over tables of port lists.

#include "dfu/restart_watch.h"

#include "shared/failure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using port_list = std::vector<port_info>;

// The serial number every port of the followed dongle reports; two cases below write it in small
// letters and still expect a match, so serial numbers are compared without regard to case.
const std::string our_serial = "E1D0C0FFEE01";

// The same dongle shows one of these two id pairs depending on what it runs, and the tests treat
// only a port with the bootloader pair as in update mode.
const usb_ids bootloader{0x1915, 0x521F};
const usb_ids application{0x1915, 0x520F};

// A port with neither a serial number nor ids, so it can never be taken for the dongle.
const port_info serial0{"/dev/ttyS0", "n/a"};
const port_info ours_on_acm0{"/dev/ttyACM0", "Open DFU Bootloader", our_serial, bootloader};
const port_info ours_on_acm1{"/dev/ttyACM1", "Open DFU Bootloader", our_serial, bootloader};
// The same port name as ours_on_acm1 but with the application ids: the dongle came back running
// its application instead of in update mode.
const port_info ours_running_application{"/dev/ttyACM1", "XELT Dongle", our_serial, application};
// Another device that reports the dongle's serial number, not in update mode.
const port_info namesake_on_usb0{"/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller", our_serial,
                                 usb_ids{0x10C4, 0xEA60}};
// A different serial number and no ids, so it must be passed over when the dongle is looked for.
const port_info other_on_acm2{"/dev/ttyACM2", "nRF52 SDFU USB", "D00DFEED0002"};

TEST(RestartWatch, IdentifiesTheDongleAndWhatElseCarriesItsSerialNumber)
{
    // The dongle is picked by the device name given at the start. Every other listed port that
    // carries its serial number becomes a namesake, which here is only the adapter on ttyUSB0.
    const dongle_connection listed = identify_connection({serial0, namesake_on_usb0, ours_on_acm0}, "/dev/ttyACM0");
    EXPECT_EQ(listed.dongle.serial_number, our_serial);
    EXPECT_TRUE(listed.listed);
    EXPECT_EQ(listed.namesakes, std::vector<std::string>{"/dev/ttyUSB0"});
    EXPECT_EQ(listed.device, "/dev/ttyACM0");
    EXPECT_FALSE(listed.link);

    // Two update-mode ports with the same serial number at the start could not be told apart after
    // a restart, so identification fails before anything is sent.
    EXPECT_THROW(identify_connection({ours_on_acm0, ours_on_acm1}, "/dev/ttyACM0"), failure)
        << "another port in update mode with the dongle's serial number";

    // A device missing from the list has an empty serial number and no namesakes, so after a
    // restart it is matched by this name alone.
    const dongle_connection by_name = identify_connection({serial0, ours_on_acm0}, "/dev/pts/3");
    EXPECT_EQ(by_name.dongle.serial_number, "");
    EXPECT_FALSE(by_name.listed) << "a port the system does not list is found again by its name alone";
    EXPECT_TRUE(by_name.namesakes.empty());
}

TEST(RestartWatch, FindsTheDonglesPortOnceItIsBackInUpdateMode)
{
    // The failure expected whenever the dongle's serial number shows up under the application ids,
    // whatever the case of its letters.
    const std::string started_application =
        "the dongle did not come back in update mode after its bootloader update (it started its application); "
        "reset the dongle into update mode and run the program again";
    // A case expects either a port, or the exact message thrown when failure is non-empty; nullopt
    // with no failure means the dongle is not back yet.
    struct return_case {
        const char* title;
        port_list at_start;
        std::string device;
        port_list now;
        std::optional<std::string> port; // found back
        std::string failure;             // or the failure thrown
    };
    const return_case cases[] = {
        {"back under its name", {ours_on_acm0}, "/dev/ttyACM0", {serial0, ours_on_acm0}, "/dev/ttyACM0", ""},
        {"back under a new name", {ours_on_acm0}, "/dev/ttyACM0", {other_on_acm2, ours_on_acm1}, "/dev/ttyACM1", ""},
        {"not back yet", {ours_on_acm0}, "/dev/ttyACM0", {serial0, other_on_acm2}, std::nullopt, ""},
        {"back as its application", {ours_on_acm0}, "/dev/ttyACM0", {ours_running_application}, std::nullopt,
         started_application},
        {"back as its application, its serial number in small letters", {ours_on_acm0}, "/dev/ttyACM0",
         {{"/dev/ttyACM1", "XELT Dongle", "e1d0c0ffee01", application}}, std::nullopt, started_application},
        {"back in update mode with its serial number in small letters", {ours_on_acm0}, "/dev/ttyACM0",
         {{"/dev/ttyACM1", "Open DFU Bootloader", "e1d0c0ffee01", bootloader}}, "/dev/ttyACM1", ""},
        {"a namesake there from the start is no application", {namesake_on_usb0, ours_on_acm0}, "/dev/ttyACM0",
         {namesake_on_usb0}, std::nullopt, ""},
        {"known by its name alone: its name, whatever the ports show", {ours_on_acm0}, "/dev/pts/3", {},
         "/dev/pts/3", ""},
        {"back beside another port in update mode with its serial number", {ours_on_acm0}, "/dev/ttyACM0",
         {ours_on_acm0, ours_on_acm1}, std::nullopt,
         "the serial number E1D0C0FFEE01 is ambiguous: the ports /dev/ttyACM0 and /dev/ttyACM1 are in update mode "
         "with it, and nothing was sent to either; unplug the other device, reset the dongle into update mode and "
         "try again"},
    };
    // Each case identifies the connection afresh from its own at_start list, so only the now list
    // decides the outcome.
    for (const return_case& c : cases) {
        SCOPED_TRACE(c.title);
        const dongle_connection connection = identify_connection(c.at_start, c.device);
        try {
            // When the call returns, the expected failure must be empty, so a case that should
            // throw but returns fails here. When it throws, the catch compares the message
            // instead.
            EXPECT_EQ(returned_port(c.now, connection, image_kind::bootloader), c.port);
            EXPECT_EQ(c.failure, "");
        } catch (const failure& error) {
            EXPECT_EQ(error.what(), c.failure);
        }
    }
}

} // namespace
