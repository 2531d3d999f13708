// The init packet decoder, within the bounds of the nRF5 SDK's bootloader: an
// init packet it cannot decode is refused with the decoder's reason.

#include "package/test_packages.h"

#include <gtest/gtest.h>

namespace {

TEST(InitPacket, PacketsBeyondTheBootloadersBoundsAreRefused)
{
    const std::string app_init = "has an application image 'app.bin' whose init packet 'app.dat'";
    expect_refusals({
        {"an init packet cut short",
         one_image_package("application", "app", application,
                           encode_init_packet(packet_for(application)).substr(0, 40)),
         app_init + " cannot be decoded (parent stream too short)" + remake},
        {"a hash longer than any bootloader takes",
         application_package_with([](init_packet& packet) { packet.hash += 'x'; }),
         app_init + " cannot be decoded (bytes overflow)" + remake},
        {"more sd_req values than any bootloader takes",
         application_package_with([](init_packet& packet) { packet.sd_req.assign(17, 0x100); }),
         app_init + " cannot be decoded (array overflow)" + remake},
    });
}

} // namespace
