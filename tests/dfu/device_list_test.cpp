/*
 * Tests the listing of dongles: which enumerated ports get asked, how the results appear as text
 * lines and as JSON, and what a port that vanishes mid-request reports. The fixed `machine`
 * enumeration holds ports in update mode by USB ids, by description marker, and without a serial
 * number, plus the dongle's application and an unrelated adapter. The last test runs ask_dongles
 * against a pseudo-terminal whose other end a thread closes.
 */
#include "dfu/device_list.h"
#include "platform/file_descriptor.h"
#include "support/program_texts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>

namespace {

// ttyACM3 has no USB ids and counts only by the marker in its description. ttyACM2 counts by its
// ids despite an empty serial number. ttyACM1 and ttyUSB0 are the ports the tests expect to be
// refused.
const std::vector<port_info> machine{
    {"/dev/ttyACM0", "Open DFU Bootloader", "E1D0C0FFEE01", usb_ids{0x1915, 0x521F}},
    {"/dev/ttyACM1", "XELT Dongle", "E1D0C0FFEE02", usb_ids{0x1915, 0x520F}},
    {"/dev/ttyACM2", "Open DFU Bootloader - CDC Abstract Control Model (ACM)", "", usb_ids{0x1915, 0x521F}},
    {"/dev/ttyACM3", "nRF52 SDFU USB", "E1D0C0FFEE03"},
    {"/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller", "0001", usb_ids{0x10C4, 0xEA60}},
};

// Joins name and serial number with "=", so one comparison checks both fields, and a port without
// a serial number shows as "name=".
std::vector<std::string> devices(const std::vector<port_info>& ports)
{
    std::vector<std::string> names;
    for (const port_info& port : ports)
        names.push_back(port.device + "=" + port.serial_number);
    return names;
}

TEST(DeviceList, ListsTheDonglesInUpdateModeOrTheGivenPortAlone)
{
    // The expected order puts the marked ttyACM3 ahead of ttyACM0 and ttyACM2, which carry only
    // the bootloader's ids; those two are in natural order.
    EXPECT_EQ(devices(ports_to_list(machine, std::nullopt)),
              (std::vector<std::string>{"/dev/ttyACM3=E1D0C0FFEE03", "/dev/ttyACM0=E1D0C0FFEE01", "/dev/ttyACM2="}));
    EXPECT_EQ(devices(ports_to_list(machine, "/dev/ttyACM2")), (std::vector<std::string>{"/dev/ttyACM2="}));
    // A name the system does not list cannot be told: the user named it.
    EXPECT_EQ(devices(ports_to_list(machine, "/dev/pts/4")), (std::vector<std::string>{"/dev/pts/4="}));
    EXPECT_TRUE(ports_to_list({}, std::nullopt).empty());
    // Neither a port in update mode nor a name the enumeration lacks gives a not-in-update-mode
    // entry.
    EXPECT_FALSE(port_not_in_update_mode(machine, "/dev/ttyACM0"));
    EXPECT_FALSE(port_not_in_update_mode(machine, "/dev/pts/4"));
}

// A port that the system lists as another device gets no byte: the dongle running
// its application, a USB-serial adapter.
TEST(DeviceList, PortThatIsNoDongleInUpdateModeIsNotAsked)
{
    // Each port is listed as something other than the dongle in update mode. It is left out of the
    // list and reported through port_not_in_update_mode instead, with the same message in the
    // JSON.
    for (const std::string port : {"/dev/ttyACM1", "/dev/ttyUSB0"}) {
        SCOPED_TRACE(port);
        EXPECT_TRUE(ports_to_list(machine, port).empty());
        const auto other = port_not_in_update_mode(machine, port);
        ASSERT_TRUE(other);
        EXPECT_EQ(other->outcome, listed_dongle::state::not_in_update_mode);
        const auto json = nlohmann::json::parse(dongle_list_json({*other}));
        EXPECT_EQ(json[0]["state"], "not_in_update_mode");
        EXPECT_EQ(json[0]["message"], other->problem);
    }
    // The text line carries the port's serial number and the message that not_in_update_mode
    // builds from the port's description.
    EXPECT_EQ(dongle_list_text({*port_not_in_update_mode(machine, "/dev/ttyUSB0")}),
              "/dev/ttyUSB0 0001: " + not_in_update_mode("CP2102 USB to UART Bridge Controller") + "\n");
}

TEST(DeviceList, ShowsWhyAPortCouldNotBeAskedAndAMissingSerialNumber)
{
    std::vector<listed_dongle> dongles(2);
    dongles[0] = {"COM7", "", {}, listed_dongle::state::busy, "the port COM7 is in use by another program"};
    dongles[1] = {"COM9", "E1D0C0FFEE09", {}, listed_dongle::state::failed, "the dongle stopped answering"};
    // An empty serial number reads "(no serial number)" in text and null in JSON. A busy port's
    // line names its state before the message; a failed port's line gives the message alone.
    EXPECT_EQ(dongle_list_text(dongles), "COM7 (no serial number): busy: the port COM7 is in use by another program\n"
                                         "COM9 E1D0C0FFEE09: the dongle stopped answering\n");
    const auto json = nlohmann::json::parse(dongle_list_json(dongles));
    EXPECT_TRUE(json[0]["serial_number"].is_null());
    EXPECT_EQ(json[0]["state"], "busy");
    EXPECT_EQ(json[0]["message"], "the port COM7 is in use by another program");
    EXPECT_EQ(json[1]["state"], "failed");
    // A dongle that could not be asked gets no bootloader member in its JSON.
    EXPECT_FALSE(json[1].contains("bootloader"));
}

// A bootloader that answers "none" at its own index tells nothing of itself: its
// member is left out, never null, while "none" of a SoftDevice or application is null.
TEST(DeviceList, JsonLeavesOutWhatTheBootloaderDidNotSay)
{
    const firmware_version application{held_image_type::application, 3, 0x27000, 4096};
    struct case_ {
        const char* name;
        std::vector<firmware_version> images;
        const char* bootloader_text;
    };
    for (const case_& c : std::vector<case_>{{"nothing named", {}, "bootloader unknown, SoftDevice none, application none"},
                                             {"an application alone",
                                              {application},
                                              "bootloader unknown, SoftDevice none, application 3 (4096 bytes)"}}) {
        SCOPED_TRACE(c.name);
        // Neither case holds a bootloader image, so the text says "bootloader unknown" and the
        // JSON has no bootloader member. The SoftDevice is null in both cases; the application is
        // null only when no image is given.
        listed_dongle dongle{"/dev/ttyACM0", "E1D0C0FFEE01", {}, listed_dongle::state::asked, ""};
        dongle.versions.images = c.images;
        const auto json = nlohmann::json::parse(dongle_list_json({dongle}));
        EXPECT_FALSE(json[0].contains("bootloader")) << json;
        EXPECT_TRUE(json[0]["softdevice"].is_null()) << json;
        EXPECT_EQ(json[0]["application"].is_null(), c.images.empty()) << json;
        EXPECT_EQ(dongle_list_text({dongle}),
                  std::string("/dev/ttyACM0 E1D0C0FFEE01: ") + c.bootloader_text + ", hardware unknown\n");
    }
}

// The port of a dongle that is unplugged while it is asked: no transfer went on
// there, and the line says what did.
TEST(DeviceList, PortThatGoesAwayWhileItIsAskedSaysSo)
{
    // The master side of a pseudo-terminal plays the dongle. Its slave, named by ptsname, is the
    // port that ask_dongles opens.
    file_descriptor dongle(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(dongle.is_open() && grantpt(dongle.get()) == 0 && unlockpt(dongle.get()) == 0);
    termios raw{};
    tcgetattr(dongle.get(), &raw);
    // Raw mode keeps the line discipline from changing or holding back the request's bytes, so the
    // thread reads each byte as it was sent.
    cfmakeraw(&raw);
    tcsetattr(dongle.get(), TCSANOW, &raw);
    const std::string port = ptsname(dongle.get());
    // Unplugged once the first request has come whole.
    std::thread unplugging([&dongle] {
        // Reads one byte at a time until a 0xC0 byte, SLIP's frame delimiter, arrives. A
        // five-second poll timeout or a failed read ends the wait as well.
        for (char byte = 0; byte != '\xC0';) {
            pollfd readable{dongle.get(), POLLIN, 0};
            if (poll(&readable, 1, 5000) != 1 || read(dongle.get(), &byte, 1) != 1)
                break;
        }
        // Assigning an empty file_descriptor closes the master, so reads on the slave side fail
        // from then on.
        dongle = file_descriptor();
    });
    // The port is given with empty description and serial number, so the outcome depends only on
    // the exchange itself.
    const std::vector<listed_dongle> listed = ask_dongles({{port, "", ""}});
    unplugging.join();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].outcome, listed_dongle::state::failed);
    // The expected problem embeds the system's text for EIO, the error that reading the slave of a
    // closed pseudo-terminal gives.
    EXPECT_EQ(listed[0].problem, gone_while_asked("Input/output error"));
}

} // namespace
