// Each image against its init packet, as the dongle's bootloader will judge it:
// every mismatch refused with a sentence that names the package, the image and
// what does not match.

#include "package/test_packages.h"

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

} // namespace
