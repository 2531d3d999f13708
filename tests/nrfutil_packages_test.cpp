// Packages that Nordic's nrfutil 6.1.7 makes (pkg generate), of every kind: the
// program reads and accepts them all, its init packet decoder agrees with the
// tests' own, and `xelt_dfu pkg display` shows them exactly as `nrfutil pkg
// display` does. And what `xelt_dfu pkg display` does with a package it refuses,
// what xelt_dfu does with other command lines, and its `version`.

#include "dfu/checksums.h"
#include "dfu/dongle_runs.h"
#include "package/dfu_package.h"
#include "support/init_packet.h"
#include "support/piped_process.h"
#include "support/program_texts.h"
#include "support/scoped_temp_dir.h"
#include "support/test_bytes.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Fixture for the tests that need nrfutil itself: SetUp skips the test when nrfutil is
// unavailable, then prepares three firmware images and a signing key in one scoped directory,
// which every later nrfutil call and package in the test shares. input() names files in that
// directory, and temp() names the directory nrfutil is told to use for its own temporary files.
class NrfutilPackages : public testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp marks the test skipped and its body is then not run, so no test of
        // this fixture fails on a machine without nrfutil.
        if (const auto why = nrfutil_unavailable())
            GTEST_SKIP() << *why;
        // This directory must exist before the first nrfutil call, because nrfutil() points TMPDIR
        // at it and key generation below already runs through nrfutil().
        fs::create_directories(temp());
        // Sizes that nrfutil pads to a multiple of 4, as it does every image.
        write_file(input("app.bin"), test_bytes(5001, 1));
        write_file(input("sd.bin"), test_bytes(9004, 2));
        write_file(input("bl.bin"), test_bytes(3001, 3));
        // The key is made once per test; every signed package generated later passes this same
        // key.pem through --key-file.
        const process_ending keys = nrfutil({"keys", "generate", input("key.pem")});
        ASSERT_EQ(keys.exit_status, 0) << keys.output;
    }

    // Every input, key and generated package lives directly in base_'s directory, so a name such
    // as "package.zip" is reused from one case of a test to the next.
    std::string input(const std::string& name) const { return (base_.path() / name).string(); }
    fs::path temp() const { return base_.path() / "temp"; }

    // nrfutil with its temporary directories (pkg display leaves its own behind) in the test's.
    process_ending nrfutil(std::vector<std::string> arguments) const
    {
        // The prefix runs nrfutil through /usr/bin/env, so TMPDIR is set for that child only and
        // not for the test process. The resulting vector is env, the TMPDIR assignment, the
        // nrfutil path from nrfutil_venv(), then the caller's arguments. arguments is taken by
        // value, so the caller's vector is left as it was.
        arguments.insert(arguments.begin(), {"/usr/bin/env", "TMPDIR=" + temp().string(),
                                             (nrfutil_venv() / "bin" / "nrfutil").string()});
        return run_process(arguments);
    }

    // `xelt_dfu pkg display` shows the package `zip` as `nrfutil pkg display` does.
    void expect_displayed_as_nrfutil_displays(const std::string& zip) const
    {
        // nrfutil's display runs first and is the reference. If nrfutil itself fails, the ASSERT
        // below returns from this helper before comparing, so a reported difference always means
        // the two displays disagree, not that nrfutil refused the package.
        const process_ending theirs = nrfutil({"pkg", "display", zip});
        const process_ending ours = run_process({XELT_DFU_PATH, "pkg", "display", zip});
        // An ASSERT in a void helper returns only from the helper; the calling test goes on to its
        // next case.
        ASSERT_EQ(theirs.exit_status, 0) << theirs.output;
        // The comparison covers the whole standard output, byte for byte, so any difference in
        // spacing or line order fails.
        EXPECT_EQ(ours.output, theirs.output);
        EXPECT_EQ(ours.exit_status, 0);
    }

private:
    scoped_temp_dir base_;
};

// The fields both decoders read, side by side.
void expect_decoders_agree(const package_image& image)
{
    // parse_init_packet is the tests' own decoder, run on the raw init packet bytes the package
    // kept; image.init holds what the program decoded from the same bytes.
    const init_packet theirs = parse_init_packet(image.init_packet);
    EXPECT_EQ(theirs.is_signed, image.init.is_signed);
    EXPECT_EQ(theirs.signature, image.init.signature);
    // op_code is checked against the fixed init_op_code rather than against a field of image.init.
    EXPECT_EQ(theirs.op_code, init_op_code);
    // The program's enums are cast to their number so they compare with the raw numbers the tests'
    // decoder yields; hash_type and each boot validation type below are compared the same way.
    EXPECT_EQ(theirs.fw_type, static_cast<std::uint32_t>(image.init.type));
    EXPECT_EQ(theirs.fw_version, image.init.fw_version);
    EXPECT_EQ(theirs.hw_version, image.init.hw_version);
    EXPECT_EQ(theirs.sd_req, image.init.sd_req);
    EXPECT_EQ(theirs.sd_size, image.init.sd_size);
    EXPECT_EQ(theirs.bl_size, image.init.bl_size);
    EXPECT_EQ(theirs.app_size, image.init.app_size);
    EXPECT_EQ(theirs.hash_type, static_cast<std::uint32_t>(image.init.hash_type));
    EXPECT_EQ(theirs.hash, image.init.hash);
    EXPECT_EQ(theirs.is_debug, image.init.is_debug);
    // ASSERT here keeps the loop below from indexing past the end of the shorter list; it ends
    // only this helper, not the calling test.
    ASSERT_EQ(theirs.boot_validations.size(), image.init.boot_validations.size());
    for (std::size_t i = 0; i < theirs.boot_validations.size(); ++i) {
        EXPECT_EQ(theirs.boot_validations[i].type, static_cast<std::uint32_t>(image.init.boot_validations[i].type));
        EXPECT_EQ(theirs.boot_validations[i].bytes, image.init.boot_validations[i].bytes);
    }
}

TEST_F(NrfutilPackages, AreAcceptedAndDisplayedAsNrfutilDisplaysThem)
{
    // These two arguments are appended to every case except the one left unsigned; see the check
    // on the case name below.
    const std::vector<std::string> key{"--key-file", input("key.pem")};
    struct package_case {
        std::string name;
        std::vector<std::string> options;
        std::vector<image_kind> kinds;
    };
    // Each case holds nrfutil's generate options and the image kinds the program must return, in
    // its order. The SoftDevice-and-bootloader case comes back as one softdevice_bootloader image
    // followed by the application, not as three images.
    for (const package_case& c : {
             package_case{"application", {"--hw-version", "52", "--sd-req", "0x00", "--application-version", "1",
                                          "--application", input("app.bin")}, {image_kind::application}},
             package_case{"unsigned application with SHA-256 boot validation",
                          {"--hw-version", "52", "--sd-req", "0x100,0xCA,0xB6", "--application-version-string",
                           "1.2.3", "--app-boot-validation", "VALIDATE_GENERATED_SHA256", "--application",
                           input("app.bin")},
                          {image_kind::application}},
             package_case{"debug application with its signature as boot validation",
                          {"--debug-mode", "--application", input("app.bin"), "--app-boot-validation",
                           "VALIDATE_ECDSA_P256_SHA256"},
                          {image_kind::application}},
             package_case{"SoftDevice", {"--hw-version", "52", "--sd-req", "0x00", "--softdevice", input("sd.bin")},
                          {image_kind::softdevice}},
             package_case{"bootloader", {"--hw-version", "52", "--sd-req", "0x00", "--bootloader-version", "2",
                                         "--bootloader", input("bl.bin")}, {image_kind::bootloader}},
             package_case{"SoftDevice and bootloader, and an application",
                          {"--hw-version", "52", "--sd-req", "0x00", "--sd-id", "0x0100", "--bootloader-version", "2",
                           "--softdevice", input("sd.bin"), "--bootloader", input("bl.bin"),
                           "--application-version", "1", "--application", input("app.bin")},
                          {image_kind::softdevice_bootloader, image_kind::application}},
             package_case{"SoftDevice and an application",
                          {"--hw-version", "52", "--sd-req", "0x00", "--sd-id", "0x0100", "--softdevice",
                           input("sd.bin"), "--application-version", "1", "--application", input("app.bin")},
                          {image_kind::softdevice, image_kind::application}},
         }) {
        SCOPED_TRACE(c.name);
        const std::string zip = input("package.zip");
        // Every case writes to the same path; removing it first makes sure the package read below
        // is the one this case's generate produced.
        fs::remove(zip);
        std::vector<std::string> generate{"pkg", "generate"};
        generate.insert(generate.end(), c.options.begin(), c.options.end());
        // The case name chooses signing: only a name containing "unsigned" (the SHA-256 boot
        // validation case) gets no --key-file, so the other six cases are signed with key.pem.
        if (c.name.find("unsigned") == std::string::npos)
            generate.insert(generate.end(), key.begin(), key.end());
        // nrfutil pkg generate takes the output zip as its last argument, after all options.
        generate.push_back(zip);
        const process_ending made = nrfutil(generate);
        // In a TEST body this ASSERT ends the whole test, so cases after a failing generate are
        // not run.
        ASSERT_EQ(made.exit_status, 0) << made.output;

        // The package must be accepted as nrfutil made it; a refusal throws out of the test and
        // fails it.
        const dfu_package package = read_dfu_package(zip);
        std::vector<image_kind> kinds;
        for (const package_image& image : package.images) {
            kinds.push_back(image.kind);
            expect_decoders_agree(image);
        }
        // Comparing the whole kinds vector checks both the number of images and their order.
        EXPECT_EQ(kinds, c.kinds);

        expect_displayed_as_nrfutil_displays(zip);
    }
}

TEST(PackageDisplay, RefusesAnUnfitPackageWithItsFaultAndStatus1)
{
    const scoped_temp_dir dir;
    const std::string image(4096, '\x11');
    // An empty digest gives an init packet whose hash cannot match the 4096-byte image, so the
    // program must refuse the package.
    const init_packet packet = nrfutil_init_packet(application_fw_type, image.size(), {}); // a digest of zeros
    write_file(dir.path() / "fw_app_1.zip", one_image_package("application", "a", image, encode_init_packet(packet)));

    // Standard error is sent to a file in the scoped directory and read back as run.errors.
    const process_ending run = run_process({XELT_DFU_PATH, "pkg", "display", (dir.path() / "fw_app_1.zip").string()}, "",
                                           errors_to(dir.path() / "errors"));

    EXPECT_EQ(run.output, "");
    // The refusal is the program's error prefix, then a sentence naming the zip and both files of
    // the image, then one newline.
    EXPECT_EQ(run.errors, xelt_dfu_error + unmatched_hash_refusal("fw_app_1.zip", "a.bin", "a.dat") + "\n");
    // Status 1 for a refused package keeps it apart from status 2, which the next test expects for
    // a command line the program does not accept.
    EXPECT_EQ(run.exit_status, 1);
}

TEST(PackageDisplay, OtherCommandLinesGetTheUsageAndStatus2)
{
    const scoped_temp_dir dir;
    // The cases cover a missing path, an empty path, two paths, an unknown subcommand, version
    // with an argument, --version twice, -v and a capitalised Version.
    for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
             {"pkg", "display"},
             {"pkg", "display", ""},
             {"pkg", "display", "a.zip", "b.zip"},
             {"pkg", "show", "a.zip"},
             {"version", "1.0.0"},
             {"--version", "--version"},
             {"-v"},
             {"Version"},
         }) {
        // PrintToString shows the whole command line in a failure message, which tells apart cases
        // such as the empty path.
        SCOPED_TRACE(testing::PrintToString(wrong));
        std::vector<std::string> command{XELT_DFU_PATH};
        command.insert(command.end(), wrong.begin(), wrong.end());

        const process_ending run = run_process(command, "", errors_to(dir.path() / "errors"));

        EXPECT_EQ(run.output, "");
        // rfind with position 0 tests only that the errors begin with the usage text; more text
        // may follow it.
        EXPECT_EQ(run.errors.rfind(xelt_dfu_usage, 0), 0u) << run.errors;
        EXPECT_EQ(run.exit_status, 2);
    }
}

// The program's own version, set once in the top CMakeLists.txt, in the shape of
// `nrfutil version` ("nrfutil version 6.1.7").
TEST(ProgramVersion, IsShownByVersionAndDashDashVersion)
{
    const scoped_temp_dir dir;
    for (const char* form : {"version", "--version"}) {
        SCOPED_TRACE(form);
        const process_ending run = run_process({XELT_DFU_PATH, form}, "", errors_to(dir.path() / "errors"));

        // XELT_PROGRAM_VERSION is a string literal macro, so the expected line is joined at
        // compile time.
        EXPECT_EQ(run.output, "xelt_dfu version " XELT_PROGRAM_VERSION "\n");
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.exit_status, 0);
    }
}

// Packages that nrfutil reads and nothing about which is ambiguous, although
// nrfutil does not write them so: xelt_dfu shows them as nrfutil does.
TEST_F(NrfutilPackages, ThoseWrittenOtherwiseAreDisplayedAsNrfutilDisplaysThem)
{
    // The image size is already a multiple of 4, and the init packet below carries its true
    // SHA-256, so these packages differ from nrfutil's own only in how they are zipped or how the
    // manifest is written.
    const std::string image = test_bytes(5004, 1);
    const std::string init_packet =
        encode_init_packet(nrfutil_init_packet(application_fw_type, image.size(), sha256_of(image)));
    const std::string manifest = R"({"manifest": {"application": {"bin_file": "a.bin", "dat_file": "a.dat"}}})";
    // piped gives every entry of piped_app_1.zip the same non-default zip_entry settings.
    const auto piped = [](const std::string& name, const std::string& content) {
        return zip_entry{name, content, true, {}, {}, {}, true, true};
    };
    // The seven packages are: entries written with piped's settings, 4096 bytes of 'M' before the
    // zip, a null softdevice in the manifest, bytes after the end of the zip, entry names starting
    // with "./", manifest names with "./" and ".//", and zip64 form. Each name ends in
    // "_app_1.zip".
    const std::pair<std::string, std::string> packages[] = {
        {"piped_app_1.zip",
         make_zip({piped("manifest.json", manifest), piped("a.bin", image), piped("a.dat", init_packet)})},
        {"stub_app_1.zip", std::string(4096, 'M') + one_image_package("application", "a", image, init_packet)},
        {"null_app_1.zip",
         make_zip({{"manifest.json", R"({"manifest": {"softdevice": null, "application": {"bin_file": "a.bin",
                                        "dat_file": "a.dat"}}})"},
                   {"a.bin", image},
                   {"a.dat", init_packet}})},
        {"trailing_app_1.zip", one_image_package("application", "a", image, init_packet) + "bytes after it all"},
        {"dotted_app_1.zip", make_zip({{"./manifest.json", manifest}, {"./a.bin", image}, {"./a.dat", init_packet}})},
        {"dotted_manifest_app_1.zip",
         make_zip({{"manifest.json", R"({"manifest": {"application": {"bin_file": "./a.bin",
                                        "dat_file": ".//a.dat"}}})"},
                   {"a.bin", image},
                   {"a.dat", init_packet}})},
        {"zip64_app_1.zip", make_zip64({{"manifest.json", manifest}, {"a.bin", image}, {"a.dat", init_packet}})},
    };
    for (const auto& [name, bytes] : packages) {
        SCOPED_TRACE(name);
        const std::string zip = input(name);
        // Each package is written under its own name, so a failure can be reproduced from the file
        // the trace names.
        write_file(zip, bytes);

        expect_displayed_as_nrfutil_displays(zip);
    }
}

// A package of nrfutil's made again by Info-ZIP's zip in zip64 form (-fz), stored
// and deflated: xelt_dfu shows it as nrfutil does.
TEST_F(NrfutilPackages, ThoseInZip64FormAreDisplayedAsNrfutilDisplaysThem)
{
    // command -v exits nonzero when zip is not on the PATH, and the test is then skipped rather
    // than failed.
    if (run_process({"/bin/sh", "-c", "command -v zip"}).exit_status != 0)
        GTEST_SKIP() << "Info-ZIP's zip is not installed (Debian: zip)";
    const fs::path files = input("files");
    fs::create_directories(files);
    const process_ending made = nrfutil({"pkg", "generate", "--hw-version", "52", "--sd-req", "0x00",
                                         "--application-version", "1", "--application", input("app.bin"),
                                         "--key-file", input("key.pem"), (files / "made.zip").string()});
    ASSERT_EQ(made.exit_status, 0) << made.output;
    // The signed package is unpacked so zip can pack its files again below.
    ASSERT_EQ(run_process({"/usr/bin/unzip", "-q", (files / "made.zip").string(), "-d", files.string()}).exit_status, 0);
    // made.zip is removed so the recursive zip below does not pack the original package into the
    // new one.
    fs::remove(files / "made.zip");
    // -0 stores the entries and -9 deflates them, so both entry methods are read from zip64 form.
    for (const char* level : {"-0", "-9"}) {
        SCOPED_TRACE(level);
        const std::string zip = input(std::string("zip64") + level + "_app_1.zip");
        // The paths reach the script as positional parameters ($0 is "sh"), so no path is quoted
        // into the script text. cd makes the entry names relative to files, -r takes the whole
        // tree and -fz forces zip64 form.
        ASSERT_EQ(run_process({"/bin/sh", "-c", "cd \"$1\" && zip -q -fz \"$2\" -r \"$3\" .", "sh", files.string(),
                               level, zip}).exit_status,
                  0);
        // Without this check a zip that quietly wrote ordinary form would make the test pass
        // without reading zip64 at all.
        ASSERT_NE(read_file(zip).find("PK\x06\x06"), std::string::npos) << "a zip64 end record";

        expect_displayed_as_nrfutil_displays(zip);
    }
}

// The distribution's package zipped again through a pipe, as a script may repack
// it (Info-ZIP's zip on a pipe writes flag bit 3, and CRC-32 and compressed size 0
// in its local headers): xelt_dfu flashes it, byte for byte.
TEST(PipedPackage, IsFlashedByteForByte)
{
    if (run_process({"/bin/sh", "-c", "command -v zip"}).exit_status != 0)
        GTEST_SKIP() << "Info-ZIP's zip is not installed (Debian: zip)";
    const scoped_temp_dir base;
    const fs::path files = base.path() / "files";
    fs::create_directories(files);
    // The first image of the distribution's package supplies the file names, firmware and init
    // packet for the repacked one.
    const package_image image = read_dfu_package(FIRMWARE_PACKAGE_PATH).images.at(0);
    // The manifest names the image's own bin_file and dat_file, so the repacked package holds the
    // same three files under the same names.
    write_file(files / "manifest.json", R"({"manifest": {"application": {"bin_file": ")" + image.bin_file
                                            + R"(", "dat_file": ")" + image.dat_file + R"("}}})");
    write_file(files / image.bin_file, image.firmware);
    write_file(files / image.dat_file, image.init_packet);
    const fs::path zip = base.path() / "piped_app_1.zip";
    // zip writes to standard output ("-"), and cat copies it to the file, so zip sees a pipe
    // rather than a file it can seek back in.
    ASSERT_EQ(run_process({"/bin/sh", "-c", "cd \"$1\" && zip -qr - . | cat > \"$2\"", "sh", files.string(),
                           zip.string()}).exit_status,
              0);
    // Offset 6 of the first local header is its general purpose flag field, stored little-endian;
    // the two bytes 08 00 are the value 0x0008, only bit 3 set.
    ASSERT_EQ(read_file(zip).substr(6, 2), std::string("\x08\x00", 2)) << "flag bit 3, as zip sets it on a pipe";

    const fs::path recorded = base.path() / "image";
    const fs::path errors = base.path() / "errors";
    // The simulated dongle writes each image it receives to the recorded path, which is compared
    // with the package's firmware below.
    simulated_dongle dongle(SIMULATED_DONGLE_PATH,
                            {"--hw-version", development_package_hw_version, "--record-image", recorded.string()},
                            base.path() / "dongle.log");
    const process_ending run =
        run_process({XELT_DFU_PATH, "dfu", "usb-serial", "-pkg", zip.string(), "-p", dongle.port().string()}, "",
                    errors_to(errors));

    EXPECT_EQ(run.output, device_programmed);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exit_status, 0);
    // ASSERT stops the test if the dongle did not stop cleanly, before the recorded file is read.
    ASSERT_TRUE(dongle.stop());
    // EXPECT_TRUE with == keeps a mismatch from printing the whole firmware image.
    EXPECT_TRUE(read_file(recorded) == image.firmware);
}

} // namespace
