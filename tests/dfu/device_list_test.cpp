#include "dfu/device_list.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

const std::vector<port_info> machine{
    {"/dev/ttyACM0", "nRF52 SDFU USB - nRF52 SDFU USB", "E1D0C0FFEE01"},
    {"/dev/ttyACM1", "XELT Dongle - XELT Dongle", "E1D0C0FFEE02"},
    {"/dev/ttyACM2", "nRF52 SDFU USB - nRF52 SDFU USB", ""},
    {"/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller", "0001"},
};

std::vector<std::string> devices(const std::vector<port_info>& ports)
{
    std::vector<std::string> names;
    for (const port_info& port : ports)
        names.push_back(port.device + "=" + port.serial_number);
    return names;
}

TEST(DeviceList, ListsTheDonglesInUpdateModeOrTheGivenPortAlone)
{
    EXPECT_EQ(devices(ports_to_list(machine, std::nullopt)),
              (std::vector<std::string>{"/dev/ttyACM0=E1D0C0FFEE01", "/dev/ttyACM2="}));
    // Whatever the port is: the user named it.
    EXPECT_EQ(devices(ports_to_list(machine, "/dev/ttyACM1")), (std::vector<std::string>{"/dev/ttyACM1=E1D0C0FFEE02"}));
    EXPECT_EQ(devices(ports_to_list(machine, "/dev/pts/4")), (std::vector<std::string>{"/dev/pts/4="}));
    EXPECT_TRUE(ports_to_list({}, std::nullopt).empty());
}

TEST(DeviceList, ShowsWhyAPortCouldNotBeAskedAndAMissingSerialNumber)
{
    std::vector<listed_dongle> dongles(2);
    dongles[0] = {"COM7", "", {}, listed_dongle::state::busy, "the port COM7 is in use by another program"};
    dongles[1] = {"COM9", "E1D0C0FFEE09", {}, listed_dongle::state::failed, "the dongle stopped answering"};
    EXPECT_EQ(dongle_list_text(dongles), "COM7 (no serial number): busy: the port COM7 is in use by another program\n"
                                         "COM9 E1D0C0FFEE09: the dongle stopped answering\n");
    const auto json = nlohmann::json::parse(dongle_list_json(dongles));
    EXPECT_TRUE(json[0]["serial_number"].is_null());
    EXPECT_EQ(json[0]["state"], "busy");
    EXPECT_EQ(json[0]["message"], "the port COM7 is in use by another program");
    EXPECT_EQ(json[1]["state"], "failed");
    EXPECT_FALSE(json[1].contains("bootloader"));
}

} // namespace
