// What a dongle holds, asked of the simulated dongle in this process: the requests
// as the SDK's serial transport takes them, and their answers read back.

#include "dfu/dfu_target.h"
#include "dfu/version_requests.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

// Each call builds its own link to the target, so every ask starts with an empty request log, and
// the link is gone once the answers are read.
dongle_versions versions_of(dfu_target& target)
{
    target_link link(target);
    return ask_versions(link);
}

// Keeps only the kind of each reported image, in the reported order, so a case checks the order as
// well as which kinds are listed.
std::vector<held_image_type> types_of(const std::vector<firmware_version>& images)
{
    std::vector<held_image_type> types;
    for (const firmware_version& image : images)
        types.push_back(image.type);
    return types;
}

// Index 0 is the bootloader, then the SoftDevice if there is one, then the
// application if bank 0 holds a valid one; the first index past them says "none".
TEST(VersionRequests, ListWhatTheDongleHoldsInTheBootloadersOrder)
{
    // One dongle state: the cases with softdevice_id 0 expect no SoftDevice entry, and
    // application_valid decides whether an application entry is expected.
    struct holding {
        std::uint32_t softdevice_id;
        bool application_valid;
        std::vector<held_image_type> expected;
    };
    // The four cases cover each pairing of SoftDevice present or absent with application valid or
    // not; the bootloader is expected first in every one.
    const holding cases[] = {
        {0xCA, true, {held_image_type::bootloader, held_image_type::softdevice, held_image_type::application}},
        {0xCA, false, {held_image_type::bootloader, held_image_type::softdevice}},
        {0, true, {held_image_type::bootloader, held_image_type::application}},
        {0, false, {held_image_type::bootloader}},
    };
    for (const holding& held : cases) {
        // A fresh target for each case, so no firmware setting carries over from the case before.
        dfu_target target;
        target.firmware.softdevice_id = held.softdevice_id;
        target.firmware.application_valid = held.application_valid;
        // Versions 7 and 3 differ, so the checks below tell the application's entry from the
        // bootloader's.
        target.firmware.application_version = 7;
        target.firmware.bootloader_version = 3;
        const dongle_versions versions = versions_of(target);
        ASSERT_TRUE(versions.images);
        // The streamed id and flag name the case that failed.
        EXPECT_EQ(types_of(*versions.images), held.expected) << held.softdevice_id << " " << held.application_valid;
        // Every case expects a bootloader entry, so its version is checked with no condition.
        EXPECT_EQ(image_of_type(*versions.images, held_image_type::bootloader)->version, 3u);
        // Checked only in the cases that list an application; its length must equal the size the
        // target says it holds.
        if (const auto application = image_of_type(*versions.images, held_image_type::application)) {
            EXPECT_EQ(application->version, 7u);
            EXPECT_EQ(application->length, target.firmware.application_size);
        }
    }
}

TEST(VersionRequests, ReadTheProtocolTheChipAndTheSoftDevicesVersion)
{
    dfu_target target;
    // The link stays in scope here, unlike in versions_of, so its request log can be read after
    // asking.
    target_link link(target);
    const dongle_versions versions = ask_versions(link);
    // Nothing is set on the target, so these are the simulated dongle's defaults.
    EXPECT_EQ(versions.protocol, 1);
    ASSERT_TRUE(versions.hardware);
    EXPECT_EQ(chip_name(versions.hardware->part), "nRF52840");
    EXPECT_EQ(chip_variant_name(versions.hardware->variant), "AAD0");
    // 1 MiB of flash, 256 KiB of RAM and 4 KiB pages.
    EXPECT_EQ(versions.hardware->flash_size, 1024u * 1024);
    EXPECT_EQ(versions.hardware->ram_size, 256u * 1024);
    EXPECT_EQ(versions.hardware->page_size, 4096u);
    const auto softdevice = image_of_type(*versions.images, held_image_type::softdevice);
    ASSERT_TRUE(softdevice);
    EXPECT_EQ(softdevice_version_text(softdevice->version), "7.0.1");
    // Asking changes nothing: no object was selected or created.
    EXPECT_EQ(link.requests, (std::vector<std::string>{"\x00"s, "\x0A"s, "\x0B\x00"s, "\x0B\x01"s, "\x0B\x02"s}));
    EXPECT_EQ(target.current, dfu_object::none);
}

TEST(VersionRequests, LeaveUnknownWhatAReducedProtocolBootloaderDoesNotSay)
{
    dfu_target target;
    // With reduced_protocol set, the protocol, the hardware and the images each come back empty,
    // and the call does not throw.
    target.behaviour.reduced_protocol = true;
    const dongle_versions versions = versions_of(target);
    EXPECT_FALSE(versions.protocol);
    EXPECT_FALSE(versions.hardware);
    EXPECT_FALSE(versions.images);
}

TEST(VersionRequests, ShowNamesOfSoftDeviceVersionsAndChipsAsTheirMakerDoes)
{
    // The number is read in decimal groups of three digits: 6|001|001 gives "6.1.1" and 7|002|000
    // gives "7.2.0".
    EXPECT_EQ(softdevice_version_text(6001001), "6.1.1");
    EXPECT_EQ(softdevice_version_text(7002000), "7.2.0");
    // A part's hex digits read as the chip number; 0x41414330 holds the letter codes of A, A, C
    // and 0, most significant byte first.
    EXPECT_EQ(chip_name(0x52833), "nRF52833");
    EXPECT_EQ(chip_variant_name(0x41414330), "AAC0");
    // An erased factory information page holds no letters.
    EXPECT_EQ(chip_variant_name(0xFFFFFFFF), "0xFFFFFFFF");
}

TEST(VersionRequests, FailAsATransferDoesWhenTheDongleIsSilent)
{
    dfu_target target;
    // A silent target gives no reply, and ask_versions throws the same failure type a transfer
    // throws.
    target.silent = true;
    target_link link(target);
    EXPECT_THROW(ask_versions(link), failure);
}

} // namespace
