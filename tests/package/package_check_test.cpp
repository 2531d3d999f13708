// Each image against its init packet, as the dongle's bootloader will judge it:
// every mismatch refused with a sentence that names the package, the image and
// what does not match.

#include "package/test_packages.h"
#include "shared/little_endian.h"
#include "support/program_texts.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(PackageCheck, ImagesThatTheirInitPacketsDoNotDescribeAreRefused)
{
    const std::string softdevice = test_bytes(9004, 1);
    const std::string bootloader = test_bytes(3004, 2);
    const std::string oversized = test_bytes(1024 * 1024 + 4, 0);
    const auto changed = [](init_packet packet, const std::function<void(init_packet&)>& change) {
        change(packet);
        return packet;
    };
    const std::string app_image = "has an application image 'app.bin'";
    const std::string app_init = app_image + " whose init packet 'app.dat'";
    const std::string sd_bl_image = "has a SoftDevice+bootloader image 'sd_bl.bin'";

    expect_refusals({
        {"a reset command", application_package_with([](init_packet& packet) { packet.op_code = 0; }),
         app_init + " holds no init command" + remake},
        {"an application described as a bootloader",
         application_package_with([](init_packet& packet) { packet.fw_type = bootloader_fw_type; }),
         app_init + " is for another kind of image (type BOOTLOADER)" + remake},
        {"a type unknown to the bootloader", application_package_with([](init_packet& packet) { packet.fw_type = 9; }),
         app_init + " is for another kind of image (type 9)" + remake},
        {"an external application",
         application_package_with([](init_packet& packet) { packet.fw_type = external_application_fw_type; }),
         app_init + " is for an external application (type EXTERNAL_APPLICATION), which the dongle does not take; "
                    "make the package again with nrfutil pkg generate without --external-app"},
        {"an empty application",
         application_package(packet_for(""), ""),
         app_image + " that is empty" + remake},
        {"an application larger than an nRF52840's flash", application_package(packet_for(oversized), oversized),
         app_image + " of 1048580 bytes, more than the flash of an nRF52840 (1048576 bytes)"},
        {"an app_size larger than the application",
         application_package_with([](init_packet& packet) { *packet.app_size += 4096; }),
         app_image + " of 20000 bytes, but its init packet 'app.dat' says 24096 bytes (app_size)" + remake},
        {"an sd_size other than the SoftDevice's",
         one_image_package("softdevice", "x", softdevice,
                           encode_init_packet(changed(packet_for(softdevice, softdevice_fw_type),
                                                      [](auto& packet) { packet.sd_size = 9008; }))),
         "has a SoftDevice image 'x.bin' of 9004 bytes, but its init packet 'x.dat' says 9008 bytes (sd_size)" + remake},
        {"a bl_size other than the bootloader's",
         one_image_package("bootloader", "x", bootloader,
                           encode_init_packet(changed(packet_for(bootloader, bootloader_fw_type),
                                                      [](auto& packet) { packet.bl_size = 3000; }))),
         "has a bootloader image 'x.bin' of 3004 bytes, but its init packet 'x.dat' says 3000 bytes (bl_size)" + remake},
        {"parts larger than the SoftDevice+bootloader image",
         softdevice_bootloader_package(changed(softdevice_bootloader_packet(), [](auto& packet) { packet.sd_size = 9008; }),
                                       R"({"bl_size": 3004, "sd_size": 9008})"),
         sd_bl_image + " of 12008 bytes, but its init packet 'sd_bl.dat' says 12012 bytes (sd_size 9008 + bl_size "
                       "3004)" + remake},
        {"a SoftDevice+bootloader image without its bootloader part",
         softdevice_bootloader_package(
             changed(softdevice_bootloader_packet(), [](auto& packet) { packet.sd_size = 12008, packet.bl_size = 0; }),
             "{}"),
         sd_bl_image + " whose init packet 'sd_bl.dat' gives no size to its SoftDevice or its bootloader (sd_size "
                       "12008, bl_size 0)" + remake},
        {"a CRC for a hash", application_package_with([](init_packet& packet) { packet.hash_type = 1; }),
         app_init + " gives no SHA-256 of it (hash type CRC)" + remake},
        {"the hash of another image",
         application_package_with([](init_packet& packet) { packet.hash = stored_hash(test_bytes(20000, 1)); }),
         app_image + " whose SHA-256 is not the one its init packet 'app.dat' gives" + remake},
        {"the hash in the order of the digest",
         application_package_with(
             [](init_packet& packet) { packet.hash = std::string(packet.hash.rbegin(), packet.hash.rend()); }),
         app_image + " whose SHA-256 is not the one its init packet 'app.dat' gives" + remake},
    });
}

// A SoftDevice of 0x3000 bytes whose information structure, 0x2000 bytes in, gives
// the FWID `fwid`, as the bootloader reads it (the development package's stand-in
// has it so).
std::string softdevice_of(std::uint32_t fwid)
{
    std::string image = test_bytes(0x3000, 4);
    std::string info;
    for (const std::uint32_t field : {0x18u, 0x51B1E5DBu, 0x4000u, 0xFFFF0000u | fwid, 140u, 7002000u})
        append_little_endian(info, field, 4);
    return image.replace(0x2000, info.size(), info);
}

// A package of `softdevice` (a SoftDevice image, or with a bootloader of 3004 bytes
// after it, a SoftDevice+bootloader image) and an application that asks for `sd_req`.
std::string package_with_softdevice(const std::string& softdevice, bool with_bootloader,
                                    const std::vector<std::uint32_t>& sd_req)
{
    const std::string image = with_bootloader ? softdevice + test_bytes(3004, 2) : softdevice;
    const std::uint32_t type = with_bootloader ? softdevice_bootloader_fw_type : softdevice_fw_type;
    init_packet application_packet = packet_for(application);
    application_packet.sd_req = sd_req;
    const std::string key = with_bootloader ? "softdevice_bootloader" : "softdevice";
    return make_zip({{"manifest.json", R"({"manifest": {")" + key + R"(": {"bin_file": "sd.bin", "dat_file": "sd.dat"},
                                           "application": {"bin_file": "app.bin", "dat_file": "app.dat"}}})"},
                     {"sd.bin", image},
                     {"sd.dat", encode_init_packet(nrfutil_init_packet(type, image.size(), sha256_of(image),
                                                                       with_bootloader ? softdevice.size() : 0))},
                     {"app.bin", application},
                     {"app.dat", encode_init_packet(application_packet)}});
}

// The dongle takes the package's SoftDevice (and bootloader) first, losing its old
// application; an application that does not run on that SoftDevice would then be
// refused, and the dongle left without one.
TEST(PackageCheck, AnApplicationThatRefusesThePackagesOwnSoftDeviceIsRefused)
{
    const std::string s140 = softdevice_of(0x0100);
    const std::string sd_bl = "a SoftDevice+bootloader image 'sd.bin'";
    const auto refused = [](const std::string& softdevice, const std::string& sd_req) {
        return unaccepted_softdevice_fault("app.bin", "app.dat", softdevice, sd_req, "0x0100");
    };
    expect_refusals({
        {"a SoftDevice+bootloader image and an application for another SoftDevice",
         package_with_softdevice(s140, true, {0xCA}), refused(sd_bl, "sd_req 0xCA")},
        {"a SoftDevice image and an application for other SoftDevices",
         package_with_softdevice(s140, false, {0xCA, 0xB6, 0x1000}),
         refused("a SoftDevice image 'sd.bin'", "sd_req 0xCA, 0xB6, 0x1000")},
        {"an application that asks for no SoftDevice at all", package_with_softdevice(s140, true, {}),
         refused(sd_bl, "no sd_req")},
    });

    // What the bootloader takes after that SoftDevice: its FWID among others, or 0
    // first (the application needs none); and a SoftDevice without an information
    // structure, whose FWID cannot be known.
    for (const auto& [softdevice, sd_req] : std::vector<std::pair<std::string, std::vector<std::uint32_t>>>{
             {s140, {0x0100}},
             {s140, {0xCA, 0x0100}},
             {s140, {0x00}},
             {s140, {0x00, 0xCA}},
             {test_bytes(0x3000, 4), {0xCA}},
         }) {
        for (const bool with_bootloader : {false, true}) {
            SCOPED_TRACE(testing::PrintToString(sd_req) + (with_bootloader ? " after a SoftDevice+bootloader" : ""));
            EXPECT_EQ(refusal_of(package_with_softdevice(softdevice, with_bootloader, sd_req)), std::nullopt);
        }
    }
}

} // namespace
