// Reading the DFU package: every image it holds, with its init packet decoded, and
// every way a package can be unfit or ambiguous, each refused with a sentence that
// names the package, the image and what does not match.

#include "dfu/checksums.h"
#include "package/dfu_package.h"
#include "shared/failure.h"
#include "support/init_packet.h"
#include "support/scoped_temp_dir.h"
#include "support/test_bytes.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// 20000 bytes; a different second argument to test_bytes gives different bytes of the same size,
// which the wrong-hash case below relies on.
const std::string application = test_bytes(20000, 0);

// The SHA-256 of `firmware` as nrfutil stores it, bytes reversed; from libcrypto,
// apart from the program's own.
std::string stored_hash(const std::string& firmware)
{
    // Reversing the digest's bytes gives the order in which the decoded init packet holds its
    // hash.
    const auto digest = sha256_of(firmware);
    return std::string(digest.rbegin(), digest.rend());
}

// What nrfutil writes for `firmware` as an image of `type`.
init_packet packet_for(const std::string& firmware, std::uint32_t type = application_fw_type)
{
    // The packet is built from the plain digest; the decoded packet's hash then equals stored_hash
    // of the same firmware.
    return nrfutil_init_packet(type, firmware.size(), sha256_of(firmware));
}

// The smallest manifest: one application naming its two entries.
const std::string application_manifest =
    R"({"manifest": {"application": {"bin_file": "app.bin", "dat_file": "app.dat"}}})";

// An application package as nrfutil makes it, with `packet` for its init packet.
std::string application_package(const init_packet& packet, const std::string& firmware = application,
                                 bool deflated = false)
{
    // deflated chooses whether the entries are stored or compressed in the zip.
    return one_image_package("application", "app", firmware, encode_init_packet(packet), deflated);
}

// Built during static initialisation; it relies on application being defined earlier in this file,
// so it is initialised first.
const std::string good_package = application_package(packet_for(application));

// What reading `bytes` as the package "fw_app_1.0.zip" gives: the failure's text, or nothing.
std::optional<std::string> refusal_of(const std::string& bytes)
{
    // Only failure is caught; any other exception escapes to the test, and a package read without
    // error gives nullopt.
    try {
        read_dfu_package_bytes(bytes, "fw_app_1.0.zip");
    } catch (const failure& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

// A SoftDevice of 9004 bytes and a bootloader of 3004 in one image, as nrfutil makes it.
init_packet softdevice_bootloader_packet()
{
    // 12008 bytes are 9004 for the SoftDevice plus 3004 for the bootloader; seed 7 gives the same
    // bytes the package below stores.
    const std::string image = test_bytes(12008, 7);
    return nrfutil_init_packet(softdevice_bootloader_fw_type, image.size(), sha256_of(image), 9004);
}

std::string softdevice_bootloader_package(const init_packet& packet,
                                          const std::string& metadata = R"({"bl_size": 3004, "sd_size": 9004})")
{
    // metadata goes into the manifest as info_read_only_metadata; the default agrees with the
    // packet's sizes, and a case may pass sizes that disagree.
    return make_zip({{"manifest.json", R"({"manifest": {"softdevice_bootloader": {"bin_file": "sd_bl.bin",
                                           "dat_file": "sd_bl.dat", "info_read_only_metadata": )"
                                           + metadata + "}}}"},
                     {"sd_bl.bin", test_bytes(12008, 7)},
                     {"sd_bl.dat", encode_init_packet(packet)}});
}

TEST(DfuPackage, TakesTheApplicationStoredOrDeflatedWithItsInitPacketDecoded)
{
    // The same package, stored and deflated, must read the same.
    for (const bool deflated : {false, true}) {
        SCOPED_TRACE(deflated ? "deflated" : "stored");
        init_packet packet = packet_for(application);
        // An sd_req list and a signature are set so the check shows they survive decoding
        // unchanged.
        packet.sd_req = {0x100, 0xCA};
        packet.is_signed = true;
        packet.signature_type = ecdsa_p256_sha256_signature_type;
        packet.signature = std::string(64, '\x5a');

        const dfu_package package =
            read_dfu_package_bytes(application_package(packet, application, deflated), "p.zip");

        ASSERT_EQ(package.images.size(), 1u);
        const package_image& image = package.images.front();
        EXPECT_EQ(image.kind, image_kind::application);
        EXPECT_EQ(image.bin_file, "app.bin");
        EXPECT_EQ(image.dat_file, "app.dat");
        // The raw init packet bytes are kept next to the decoded fields.
        EXPECT_EQ(image.init_packet, encode_init_packet(packet));
        // Compared with EXPECT_TRUE so a mismatch does not print 20000 bytes.
        EXPECT_TRUE(image.firmware == application);
        EXPECT_TRUE(image.init.is_signed);
        EXPECT_EQ(image.init.signature, packet.signature);
        // 52 is what nrfutil_init_packet sets; this test does not set it.
        EXPECT_EQ(image.init.hw_version, 52u);
        EXPECT_EQ(image.init.sd_req, (std::vector<std::uint32_t>{0x100, 0xCA}));
        EXPECT_EQ(image.init.app_size, application.size());
        EXPECT_EQ(image.init.hash, stored_hash(application));
        ASSERT_EQ(image.init.boot_validations.size(), 1u);
        // The decoded packet carries exactly one boot validation, a generated CRC.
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
    // The archive's entries are deliberately shuffled, with each .dat apart from its .bin.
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
    // The images come back in a fixed order: SoftDevice+bootloader, SoftDevice, bootloader,
    // application, whatever the manifest or the archive says.
    EXPECT_EQ(kinds, (std::vector<image_kind>{image_kind::softdevice_bootloader, image_kind::softdevice,
                                              image_kind::bootloader, image_kind::application}));
    EXPECT_EQ(labels, (std::vector<std::string>{"SoftDevice+bootloader", "SoftDevice", "Bootloader", "Application"}));
    // The combined image takes its split, 9004 and 3004, from its own init packet.
    EXPECT_EQ(package.images[0].init.sd_size, 9004u);
    EXPECT_EQ(package.images[0].init.bl_size, 3004u);
    EXPECT_TRUE(package.images[1].firmware == softdevice);
    EXPECT_TRUE(package.images[2].firmware == bootloader);
}

// What other writers of zip archives and older nrfutil releases do is read as they mean it.
TEST(DfuPackage, TakesDataDescriptorsAndTheOldManifestsVersion)
{
    const std::string init_packet = encode_init_packet(packet_for(application));
    // The last field true makes each entry carry a data descriptor; this package must read without
    // a refusal.
    const std::string with_descriptors =
        make_zip({{"manifest.json", application_manifest, true, {}, {}, {}, true},
                  {"app.bin", application, true, {}, {}, {}, true},
                  {"app.dat", init_packet, false, {}, {}, {}, true}});
    // dfu_version 0.5 is one more key in the manifest, and it must not make the package refused.
    const std::string with_version = make_zip(
        {{"manifest.json",
          R"({"manifest": {"application": {"bin_file": "app.bin", "dat_file": "app.dat"}, "dfu_version": 0.5}})"},
         {"app.bin", application},
         {"app.dat", init_packet}});

    for (const std::string& bytes : {with_descriptors, with_version})
        EXPECT_EQ(refusal_of(bytes), std::nullopt);
}

TEST(DfuPackage, ReadsThePackageTheDistributionCarries)
{
    // FIRMWARE_PACKAGE_PATH comes from the build, so this reads the real package file.
    const dfu_package package = read_dfu_package(FIRMWARE_PACKAGE_PATH);

    ASSERT_EQ(package.images.size(), 1u);
    EXPECT_EQ(package.images[0].init_packet.size(), 145u);
    EXPECT_EQ(package.images[0].firmware.size(), 194448u);
    EXPECT_EQ(package.images[0].init.hw_version, 0xDEADBEEFu);
}

struct unfit_case {
    std::string name;
    std::string bytes;
    std::string message;
};

// Every expected sentence is checked with the package's name in front of it.
void expect_refusals(const std::vector<unfit_case>& cases)
{
    for (const unfit_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal_of(c.bytes), "the firmware package 'fw_app_1.0.zip' " + c.message);
    }
}

// Ends every refusal whose cure is to build the package again.
const std::string remake = "; make the package again with nrfutil pkg generate";
// Ends every refusal of an archive that tools would read differently.
const std::string ambiguous = ": tools read such an archive differently" + remake;

TEST(DfuPackage, DamagedOrIncompletePackagesAreRefused)
{
    // Finds the stored application by its first 100 bytes and flips one bit 50 bytes in; the
    // entry's CRC-32 no longer matches, and the check relies on the entry being stored, not
    // deflated.
    std::string damaged = good_package;
    damaged[good_package.find(application.substr(0, 100)) + 50] ^= 1;
    const std::string init_packet = encode_init_packet(packet_for(application));
    expect_refusals({
        {"not a zip archive", "PK is not all it takes", "is damaged: it is not a zip archive"},
        {"cut short", good_package.substr(0, good_package.size() / 2), "is damaged: the archive is cut short"},
        {"a damaged entry", damaged, "is damaged: the entry 'app.bin' is damaged (its CRC-32 does not match)"},
        {"no manifest", make_zip({{"app.bin", application}, {"app.dat", init_packet}}),
         "has no manifest.json: it is no DFU package"},
        {"a manifest that is no JSON", make_zip({{"manifest.json", "{\"manifest\": "}}),
         "has a manifest.json that is not valid JSON"},
        {"a manifest without images", make_zip({{"manifest.json", R"({"manifest": {}})"}}), "holds no image"},
        {"a manifest naming what nrfutil does not make",
         make_zip({{"manifest.json", R"({"manifest": {"foo": {"bin_file": "app.bin", "dat_file": "app.dat"}}})"}}),
         "has a manifest that names 'foo', which is no kind of image nrfutil makes" + remake},
        {"an application without its image",
         make_zip({{"manifest.json", R"({"manifest": {"application": {"dat_file": "app.dat"}}})"}}),
         "has a manifest without the application's bin_file"},
        {"a file the manifest names is missing", make_zip({{"manifest.json", application_manifest}, {"app.dat", init_packet}}),
         "lacks the file 'app.bin' that its manifest names"},
    });
}

TEST(DfuPackage, ArchivesThatToolsReadDifferentlyAreRefused)
{
    const std::string init_packet = encode_init_packet(packet_for(application));
    // A package whose only change from a good one is the entry holding the image.
    const auto with = [&](const zip_entry& image_entry) {
        return make_zip({{"manifest.json", application_manifest}, image_entry, {"app.dat", init_packet}});
    };
    // Every refusal here ends with the ambiguous suffix, and the NUL in a name is shown as '?'.
    expect_refusals({
        {"one name twice",
         make_zip({{"manifest.json", application_manifest}, {"app.bin", application}, {"app.bin", test_bytes(20000, 9)},
                   {"app.dat", init_packet}}),
         "has two entries named 'app.bin'" + ambiguous},
        {"names that differ in letter case only",
         make_zip({{"manifest.json", application_manifest}, {"App.bin", application}, {"app.bin", application},
                   {"app.dat", init_packet}}),
         "has entries named 'App.bin' and 'app.bin', one file where letter case does not count" + ambiguous},
        {"an absolute name", with({"/app.bin", application}), "has an entry named '/app.bin', which is no relative path" + ambiguous},
        {"a name with a drive", with({"C:app.bin", application}),
         "has an entry named 'C:app.bin', which is no relative path" + ambiguous},
        {"a name leading out", with({"sub/../../app.bin", application}),
         "has an entry named 'sub/../../app.bin', which leads out of the folder it is unpacked to" + ambiguous},
        {"a name leading out the Windows way", with({"..\\app.bin", application}),
         "has an entry named '..\\app.bin', which leads out of the folder it is unpacked to" + ambiguous},
        {"a NUL in a name", with({std::string("app.bin\0.txt", 12), application}),
         "has an entry named 'app.bin?.txt' with a NUL character in its name" + ambiguous},
        {"a local header of another name", with({"app.bin", application, false, std::string("app.bim")}),
         "has an entry 'app.bin' whose local header gives another name than the central directory" + ambiguous},
        {"a local header of another CRC-32", with({"app.bin", application, false, {}, 0x12345678u}),
         "has an entry 'app.bin' whose local header gives another CRC-32 than the central directory" + ambiguous},
        {"a local header of another size", with({"app.bin", application, true, {}, {}, 19999u}),
         "has an entry 'app.bin' whose local header gives another size than the central directory" + ambiguous},
        {"a data descriptor of another CRC-32", with({"app.bin", application, true, {}, 0x12345678u, {}, true}),
         "has an entry 'app.bin' whose local header gives another CRC-32 than the central directory" + ambiguous},
    });
}

TEST(DfuPackage, InitPacketsThatDoNotDescribeTheirImageAreRefused)
{
    // A good application package with one change made to its init packet.
    const auto application_with = [](const std::function<void(init_packet&)>& change) {
        init_packet packet = packet_for(application);
        change(packet);
        return application_package(packet);
    };
    const std::string softdevice = test_bytes(9004, 1);
    const std::string bootloader = test_bytes(3004, 2);
    // 1 MiB + 4 = 1048580 bytes, just past the 1048576 the refusal names.
    const std::string oversized = test_bytes(1024 * 1024 + 4, 0);
    // Takes the packet by value, so the packet it is given stays as it was.
    const auto changed = [](init_packet packet, const std::function<void(init_packet&)>& change) {
        change(packet);
        return packet;
    };
    const std::string app_image = "has an application image 'app.bin'";
    const std::string app_init = app_image + " whose init packet 'app.dat'";
    const std::string sd_bl_image = "has a SoftDevice+bootloader image 'sd_bl.bin'";

    // The sizes in the messages follow from the inputs: 20000 + 4096 = 24096, and 9008 + 3004 =
    // 12012, which is more than 12008; the last case reverses the stored hash back into digest
    // order, which is refused.
    expect_refusals({
        {"an init packet no dongle takes",
         one_image_package("application", "app", application, std::string(600, 'x')),
         app_init + " is 600 bytes, more than any dongle takes (512)" + remake},
        {"an init packet cut short",
         one_image_package("application", "app", application,
                           encode_init_packet(packet_for(application)).substr(0, 40)),
         app_init + " cannot be decoded (parent stream too short)" + remake},
        {"a hash longer than any bootloader takes", application_with([](init_packet& packet) { packet.hash += 'x'; }),
         app_init + " cannot be decoded (bytes overflow)" + remake},
        {"more sd_req values than any bootloader takes",
         application_with([](init_packet& packet) { packet.sd_req.assign(17, 0x100); }),
         app_init + " cannot be decoded (array overflow)" + remake},
        {"a reset command", application_with([](init_packet& packet) { packet.op_code = 0; }),
         app_init + " holds no init command" + remake},
        {"an application described as a bootloader", application_with([](init_packet& packet) { packet.fw_type = bootloader_fw_type; }),
         app_init + " is for another kind of image (type BOOTLOADER)" + remake},
        {"a type unknown to the bootloader", application_with([](init_packet& packet) { packet.fw_type = 9; }),
         app_init + " is for another kind of image (type 9)" + remake},
        {"an external application", application_with([](init_packet& packet) { packet.fw_type = external_application_fw_type; }),
         app_init + " is for an external application (type EXTERNAL_APPLICATION), which the dongle does not take; "
                    "make the package again with nrfutil pkg generate without --external-app"},
        {"an empty application",
         application_package(packet_for(""), ""),
         app_image + " that is empty" + remake},
        {"an application larger than an nRF52840's flash", application_package(packet_for(oversized), oversized),
         app_image + " of 1048580 bytes, more than the flash of an nRF52840 (1048576 bytes)"},
        {"an app_size larger than the application",
         application_with([](init_packet& packet) { *packet.app_size += 4096; }),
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
        {"a manifest that splits the image elsewhere",
         softdevice_bootloader_package(softdevice_bootloader_packet(), R"({"bl_size": 3000, "sd_size": 9008})"),
         sd_bl_image + " whose sd_size in the manifest is not its init packet's (9004)" + remake},
        {"a CRC for a hash", application_with([](init_packet& packet) { packet.hash_type = 1; }),
         app_init + " gives no SHA-256 of it (hash type CRC)" + remake},
        {"the hash of another image",
         application_with([](init_packet& packet) { packet.hash = stored_hash(test_bytes(20000, 1)); }),
         app_image + " whose SHA-256 is not the one its init packet 'app.dat' gives" + remake},
        {"the hash in the order of the digest",
         application_with([](init_packet& packet) { packet.hash = std::string(packet.hash.rbegin(), packet.hash.rend()); }),
         app_image + " whose SHA-256 is not the one its init packet 'app.dat' gives" + remake},
    });
}

TEST(DfuPackage, MissingFileIsRefusedWithTheSystemsReason)
{
    // The new directory is empty, so the file cannot be there, and the message ends with the
    // system's reason.
    const scoped_temp_dir dir;
    try {
        read_dfu_package(dir.path() / "gone_app_1.zip");
        FAIL() << "no failure";
    } catch (const failure& error) {
        EXPECT_STREQ(error.what(), "the firmware package 'gone_app_1.zip' cannot be opened (No such file or directory)");
    }
}

} // namespace
