// Reading the DFU package: the manifest and every image it names, with its init
// packet decoded, and every way a manifest can be unfit, each refused with a
// sentence that names the package, the image and what does not match.

#include "package/test_packages.h"
#include "support/scoped_temp_dir.h"

#include <gtest/gtest.h>

namespace {

// The same package is read with its entries stored and then deflated; both must decode alike.
TEST(DfuPackage, TakesTheApplicationStoredOrDeflatedWithItsInitPacketDecoded)
{
    for (const bool deflated : {false, true}) {
        SCOPED_TRACE(deflated ? "deflated" : "stored");
        // The packet starts from packet_for's defaults and changes only the SoftDevice
        // requirements and the signature, so the hw_version, app_size and boot validation expected
        // below come from those defaults.
        init_packet packet = packet_for(application);
        packet.sd_req = {0x100, 0xCA};
        packet.is_signed = true;
        packet.signature_type = ecdsa_p256_sha256_signature_type;
        packet.signature = std::string(64, '\x5a');

        // The name "p.zip" is only the one refusals would mention; the bytes are read from memory.
        const dfu_package package =
            read_dfu_package_bytes(application_package(packet, application, deflated), "p.zip");

        ASSERT_EQ(package.images.size(), 1u);
        const package_image& image = package.images.front();
        EXPECT_EQ(image.kind, image_kind::application);
        EXPECT_EQ(image.bin_file, "app.bin");
        EXPECT_EQ(image.dat_file, "app.dat");
        // The raw init packet is kept byte for byte beside its decoded form, so it equals a fresh
        // encoding of the same packet.
        EXPECT_EQ(image.init_packet, encode_init_packet(packet));
        EXPECT_TRUE(image.firmware == application);
        EXPECT_TRUE(image.init.is_signed);
        EXPECT_EQ(image.init.signature, packet.signature);
        EXPECT_EQ(image.init.hw_version, 52u);
        // Both required SoftDevice ids come back, in the order they were given.
        EXPECT_EQ(image.init.sd_req, (std::vector<std::uint32_t>{0x100, 0xCA}));
        EXPECT_EQ(image.init.app_size, application.size());
        // The expected hash is stored_hash of the firmware, the form in which the init packet
        // holds the digest.
        EXPECT_EQ(image.init.hash, stored_hash(application));
        ASSERT_EQ(image.init.boot_validations.size(), 1u);
        EXPECT_EQ(image.init.boot_validations.front().type, boot_validation_type::generated_crc);
    }
}

TEST(DfuPackage, ReturnsEveryImageInTheOrderNrfutilSendsThem)
{
    const std::string softdevice = test_bytes(9004, 1);
    const std::string bootloader = test_bytes(3004, 2);
    // Manifest order and entry order are nrfutil's arbitrary ones; the sending order is fixed.
    const std::string manifest = R"({"manifest": {"application": {"bin_file": "app.bin", "dat_file": "app.dat"},
        "bootloader": {"bin_file": "bl.bin", "dat_file": "bl.dat"},
        "softdevice": {"bin_file": "sd.bin", "dat_file": "sd.dat"},
        "softdevice_bootloader": {"bin_file": "sd_bl.bin", "dat_file": "sd_bl.dat",
                                  "info_read_only_metadata": {"bl_size": 3004, "sd_size": 9004}}}})";
    const dfu_package package = read_dfu_package_bytes(
        make_zip({{"app.dat", encode_init_packet(packet_for(application))},
                  {"bl.bin", bootloader},
                  {"manifest.json", manifest},
                  {"sd.dat", encode_init_packet(packet_for(softdevice, softdevice_fw_type))},
                  {"sd_bl.bin", test_bytes(12008, 7)},
                  {"app.bin", application},
                  {"sd.bin", softdevice},
                  {"bl.dat", encode_init_packet(packet_for(bootloader, bootloader_fw_type))},
                  {"sd_bl.dat", encode_init_packet(softdevice_bootloader_packet())}}),
        "all.zip");

    std::vector<image_kind> kinds;
    std::vector<std::string> labels;
    for (const package_image& image : package.images) {
        kinds.push_back(image.kind);
        labels.push_back(kind_facts(image.kind).label);
    }
    // The order is SoftDevice+bootloader, SoftDevice, bootloader, application, whatever order the
    // zip and manifest list them in.
    EXPECT_EQ(kinds, (std::vector<image_kind>{image_kind::softdevice_bootloader, image_kind::softdevice,
                                              image_kind::bootloader, image_kind::application}));
    EXPECT_EQ(labels, (std::vector<std::string>{"SoftDevice+bootloader", "SoftDevice", "Bootloader", "Application"}));
    // These sizes come from the first image's decoded init packet, so they confirm the combined
    // image was paired with sd_bl.dat.
    EXPECT_EQ(package.images[0].init.sd_size, 9004u);
    EXPECT_EQ(package.images[0].init.bl_size, 3004u);
    // Comparing firmware checks that each bin file went to the image of its own kind, not to the
    // entry that happened to come next in the zip.
    EXPECT_TRUE(package.images[1].firmware == softdevice);
    EXPECT_TRUE(package.images[2].firmware == bootloader);
}

// What older nrfutil releases wrote, and what nrfutil reads alike although it does
// not write it, is read as it is meant.
TEST(DfuPackage, TakesWhatNrfutilTakesInAManifest)
{
    const std::string init_packet = encode_init_packet(packet_for(application));
    // Each variant differs only in its manifest; the image and init packet files are the same.
    const auto package_with = [&init_packet](const std::string& manifest) {
        return make_zip({{"manifest.json", manifest}, {"app.bin", application}, {"app.dat", init_packet}});
    };
    const std::string with_version = package_with(
        R"({"manifest": {"application": {"bin_file": "app.bin", "dat_file": "app.dat"}, "dfu_version": 0.5}})");
    const std::string with_null_images = package_with(
        R"({"manifest": {"softdevice": null, "application": {"bin_file": "app.bin", "dat_file": "app.dat"},
            "bootloader": null}})");

    // nrfutil opens the files in the folder it unpacked the archive to.
    const std::string with_paths = package_with(
        R"({"manifest": {"application": {"bin_file": "./app.bin", "dat_file": ".//./app.dat"}}})");

    for (const std::string& bytes : {with_version, with_null_images, with_paths}) {
        // refusal_of gives nullopt when the package is accepted; the read below then checks the
        // accepted package's contents.
        EXPECT_EQ(refusal_of(bytes), std::nullopt);
        const dfu_package package = read_dfu_package_bytes(bytes, "p.zip");
        ASSERT_EQ(package.images.size(), 1u);
        EXPECT_TRUE(package.images[0].firmware == application);
        EXPECT_EQ(package.images[0].init_packet, init_packet);
    }
    // The bin_file name is kept as the manifest wrote it, "./app.bin", not reduced to "app.bin".
    EXPECT_EQ(read_dfu_package_bytes(with_paths, "p.zip").images[0].bin_file, "./app.bin");
    // Sizes written as numbers with a fraction of 0, as a JSON writer may write them.
    EXPECT_EQ(refusal_of(softdevice_bootloader_package(softdevice_bootloader_packet(),
                                                       R"({"bl_size": 3004.0, "sd_size": 9004.0})")),
              std::nullopt);
}

TEST(DfuPackage, ReadsThePackageTheDistributionCarries)
{
    const dfu_package package = read_dfu_package(FIRMWARE_PACKAGE_PATH);

    // The distribution's package holds one image, with a 145-byte init packet and 194448 bytes of
    // firmware.
    ASSERT_EQ(package.images.size(), 1u);
    EXPECT_EQ(package.images[0].init_packet.size(), 145u);
    EXPECT_EQ(package.images[0].firmware.size(), 194448u);
    EXPECT_EQ(package.images[0].init.hw_version, 0xDEADBEEFu);
}

TEST(DfuPackage, UnfitManifestsAreRefused)
{
    const std::string init_packet = encode_init_packet(packet_for(application));
    // Each case gives a description, the package bytes and the sentence the refusal must contain.
    // A manifest whose only images are null counts as holding no image. "/app.bin" is looked up as
    // a name in the zip and is missing like any other. A 600-byte init packet is over the 512
    // bytes any dongle takes. An sd_size of 9008 or a bl_size of 3004.5 differs from the init
    // packet's 9004 or 3004.
    expect_refusals({
        {"no manifest", make_zip({{"app.bin", application}, {"app.dat", init_packet}}),
         "has no manifest.json: it is no DFU package"},
        {"a manifest that is no JSON", make_zip({{"manifest.json", "{\"manifest\": "}}),
         "has a manifest.json that is not valid JSON"},
        {"a manifest without images", make_zip({{"manifest.json", R"({"manifest": {}})"}}), "holds no image"},
        {"a manifest of null images only",
         make_zip({{"manifest.json", R"({"manifest": {"application": null, "softdevice": null}})"}}), "holds no image"},
        {"a manifest naming what nrfutil does not make",
         make_zip({{"manifest.json", R"({"manifest": {"foo": {"bin_file": "app.bin", "dat_file": "app.dat"}}})"}}),
         "has a manifest that names 'foo', which is no kind of image nrfutil makes" + remake},
        {"an application without its image",
         make_zip({{"manifest.json", R"({"manifest": {"application": {"dat_file": "app.dat"}}})"}}),
         "has a manifest without the application's bin_file"},
        {"a file the manifest names is missing",
         make_zip({{"manifest.json", application_manifest}, {"app.dat", init_packet}}),
         "lacks the file 'app.bin' that its manifest names"},
        {"a file the manifest names outside the package",
         make_zip({{"manifest.json", R"({"manifest": {"application": {"bin_file": "/app.bin", "dat_file": "app.dat"}}})"},
                   {"app.bin", application}, {"app.dat", init_packet}}),
         "lacks the file '/app.bin' that its manifest names"},
        {"an init packet no dongle takes",
         one_image_package("application", "app", application, std::string(600, 'x')),
         "has an application image 'app.bin' whose init packet 'app.dat' is 600 bytes, more than any dongle takes "
         "(512)" + remake},
        {"a manifest that splits the image elsewhere",
         softdevice_bootloader_package(softdevice_bootloader_packet(), R"({"bl_size": 3000, "sd_size": 9008})"),
         "has a SoftDevice+bootloader image 'sd_bl.bin' whose sd_size in the manifest is not its init packet's (9004)"
         + remake},
        {"a part size with a fraction",
         softdevice_bootloader_package(softdevice_bootloader_packet(), R"({"bl_size": 3004.5, "sd_size": 9004})"),
         "has a SoftDevice+bootloader image 'sd_bl.bin' whose bl_size in the manifest is not its init packet's (3004)"
         + remake},
    });
}

TEST(DfuPackage, MissingFileIsRefusedWithTheSystemsReason)
{
    const scoped_temp_dir dir;
    try {
        read_dfu_package(dir.path() / "gone_app_1.zip");
        FAIL() << "no failure";
    } catch (const failure& error) {
        // The message names only the file name, not the directory it was looked for in, and ends
        // with the system's reason in parentheses.
        EXPECT_STREQ(error.what(), "the firmware package 'gone_app_1.zip' cannot be opened (No such file or directory)");
    }
}

} // namespace
