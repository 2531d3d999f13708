/*
 * Tests select_dongles, which picks the serial ports to update from a list of port_info: with the
 * first selection field true it takes every port in update mode, otherwise the ports whose serial
 * numbers were asked for. The helpers build ports that differ only in description and USB ids, and
 * summary flattens each result to one string so that a whole selection compares in one assertion.
 * A result either names a port or leaves the port empty and carries a problem text.
 */
#include "dfu/dongle_selection.h"

#include "support/program_texts.h"

#include <gtest/gtest.h>

namespace {

// The dongle's bootloader as Windows names it without Nordic's driver package.
port_info in_update_mode(const std::string& device, const std::string& serial_number)
{
    // USB ids 0x1915:0x521F mark update mode; the COM10 port selected under a different
    // description shows that the ids decide, not the name.
    return {device, "USB Serial Device (" + device + ")", serial_number, usb_ids{0x1915, 0x521F}};
}

// ... and as that driver package names it.
port_info named_by_driver_package(const std::string& device, const std::string& serial_number)
{
    return {device, "nRF52 SDFU USB (" + device + ")", serial_number, usb_ids{0x1915, 0x521F}};
}

port_info running_application(const std::string& device, const std::string& serial_number)
{
    // Id 0x520F differs from update mode, so this port is never selected, only reported by serial
    // number.
    return {device, "XELT Dongle (" + device + ")", serial_number, usb_ids{0x1915, 0x520F}};
}

// Each selected dongle as "SERIAL@PORT", or "SERIAL: " and its problem.
std::vector<std::string> summary(const std::vector<selected_dongle>& dongles)
{
    std::vector<std::string> lines;
    for (const selected_dongle& dongle : dongles)
        lines.push_back(dongle.port.empty() ? dongle.serial_number + ": " + dongle.problem
                                            : dongle.serial_number + "@" + dongle.port);
    return lines;
}

// COM7 has an empty serial number yet is still taken when all dongles are selected, as "@COM7";
// COM6 carries other vendor ids.
const std::vector<port_info> tray{
    in_update_mode("COM3", "E1D0C0FFEE01"),
    running_application("COM4", "E1D0C0FFEE02"),
    in_update_mode("COM5", "E1D0C0FFEE03"),
    {"COM6", "USB Serial Port (COM6)", "0001", usb_ids{0x0403, 0x6001}},
    in_update_mode("COM7", ""),
    named_by_driver_package("COM10", "E1D0C0FFEE10"),
};

TEST(SelectDongles, AllTakesEveryDongleInUpdateModeAndNothingElse)
{
    // The expected order sorts the ports as strings, so "COM10" comes before "COM3".
    EXPECT_EQ(summary(select_dongles(tray, {true, {}})),
              (std::vector<std::string>{"E1D0C0FFEE10@COM10", "E1D0C0FFEE01@COM3", "E1D0C0FFEE03@COM5", "@COM7"}));
    EXPECT_TRUE(select_dongles({running_application("COM4", "E1D0C0FFEE02")}, {true, {}}).empty());
}

TEST(SelectDongles, SerialNumbersTakeTheirDonglesInTheOrderAskedOrSayWhyNot)
{
    // Matching ignores case and leading zeros, and a repeated request adds nothing: three requests
    // yield two dongles, in the order first asked.
    EXPECT_EQ(summary(select_dongles(tray, {false, {"e1d0c0ffee03", "00E1D0C0FFEE01", "E1D0C0FFEE03"}})),
              (std::vector<std::string>{"E1D0C0FFEE03@COM5", "E1D0C0FFEE01@COM3"}));
    // A port with the serial number but without update mode is named in the problem; an absent
    // serial number gets a plug-in hint instead.
    const std::vector<selected_dongle> not_there = select_dongles(tray, {false, {"E1D0C0FFEE02", "0001", "E1D0C0FFEE09"}});
    ASSERT_EQ(not_there.size(), 3u);
    for (const selected_dongle& dongle : not_there)
        EXPECT_EQ(dongle.port, "") << dongle.serial_number;
    EXPECT_EQ(not_there[0].problem, "no dongle in update mode has the serial number E1D0C0FFEE02: COM4 has it, and is "
                                    "not in update mode; reset the dongle into update mode and run the program again");
    EXPECT_EQ(not_there[1].problem, "no dongle in update mode has the serial number 0001: COM6 has it, and is not in "
                                    "update mode; reset the dongle into update mode and run the program again");
    EXPECT_EQ(not_there[2].problem, "no dongle in update mode has the serial number E1D0C0FFEE09; plug it in, reset it "
                                    "into update mode and run the program again");
}

// Serial numbers should be unique, but a device that copies another's is not the
// dongle to write to: with two ports in update mode, neither gets a byte.
TEST(SelectDongles, AmbiguousSerialNumberChoosesNeitherPortAndNamesBoth)
{
    const std::vector<port_info> twins{in_update_mode("/dev/ttyACM0", "E1D0C0FFEE01"),
                                       in_update_mode("/dev/ttyACM1", "E1D0C0FFEE02"),
                                       in_update_mode("/dev/ttyACM2", "e1d0c0ffee01")};
    // The same clash must be reported whether every dongle or just one serial number is requested.
    for (const dongle_selection& selection : {dongle_selection{true, {}}, dongle_selection{false, {"E1D0C0FFEE01"}}}) {
        const std::vector<selected_dongle> selected = select_dongles(twins, selection);
        ASSERT_FALSE(selected.empty());
        EXPECT_EQ(selected.front().port, "");
        EXPECT_EQ(selected.front().problem,
                  ambiguous_serial_number("E1D0C0FFEE01", "/dev/ttyACM0", "/dev/ttyACM2"));
        EXPECT_EQ(selected.front().dongle_count, 2u) << "two dongles are not updated";
    }
    // The unambiguous dongle is still selected beside the reported clash.
    EXPECT_EQ(summary(select_dongles(twins, {true, {}})).back(), "E1D0C0FFEE02@/dev/ttyACM1");
}

} // namespace
