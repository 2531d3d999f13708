// The build refuses to carry a firmware package that the DFU engine would refuse:
// the check target of the package (which the distribution depends on) fails with
// the engine's reason, in a native build and in the Windows cross build. The
// scratch builds are configured only, and build the check alone, with this
// build's xelt_dfu as the checker.

#include "dfu/dongle_runs.h"
#include "package/dfu_package.h"
#include "support/piped_process.h"
#include "support/program_texts.h"
#include "support/scoped_temp_dir.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct build_case {
    std::string name;
    std::vector<std::string> options;
};

TEST(BuildTimeCheck, APackageTheEngineWouldRefuseFailsTheBuildWithTheReason)
{
    const scoped_temp_dir dir;
    const package_image application = read_dfu_package(FIRMWARE_PACKAGE_PATH).images.front();
    std::string other_image = application.firmware;
    other_image[1000] ^= 1;
    const fs::path bad = dir.path() / "bad_app_1.0.zip";
    write_file(bad, one_image_package("application", "a", other_image, application.init_packet));
    // The image, and an entry of zeros that unpacks over it.
    const fs::path twice = dir.path() / "twice_app_1.0.zip";
    write_file(twice, make_zip({{"manifest.json", R"({"manifest": {"application": {"bin_file": "a.bin",
                                                     "dat_file": "a.dat"}}})"},
                                {"a.bin", application.firmware},
                                {"./a.bin", std::string(application.firmware.size(), '\0')},
                                {"a.dat", application.init_packet}}));
    // The dongle would take its SoftDevice and bootloader, then refuse its application.
    const fs::path foreign = dir.path() / "foreign_app_1.0.zip";
    write_file(foreign, package_with_application_sd_req(MULTI_IMAGE_PACKAGE_PATH, dir.path(), {0xCA}));
    struct package_case {
        fs::path package;
        std::string target;
        std::string refusal; // empty for a package the build carries
    };
    const package_case packages[] = {
        {bad, "check_firmware_package_bad_app_1_0_zip", unmatched_hash_refusal("bad_app_1.0.zip", "a.bin", "a.dat")},
        {twice, "check_firmware_package_twice_app_1_0_zip",
         "the firmware package 'twice_app_1.0.zip' has entries named 'a.bin' and './a.bin', which unpack to one "
         "file: tools read such an archive differently; make the package again with nrfutil pkg generate"},
        {foreign, "check_firmware_package_foreign_app_1_0_zip",
         "the firmware package 'foreign_app_1.0.zip' "
             + unaccepted_softdevice_fault("app.bin", "app.dat", "a SoftDevice+bootloader image 'sd_bl.bin'",
                                           "sd_req 0xCA", "0x0100")},
        {FIRMWARE_PACKAGE_PATH, "check_firmware_package_NRF52_xelt_dongle_s140_app_1_8_5_zip", ""},
    };

    std::vector<build_case> cases{{"native", {}}};
    if (access(MINGW_I686_CXX, X_OK) == 0)
        cases.push_back({"Windows i686", {"-DCMAKE_TOOLCHAIN_FILE=" PROJECT_SOURCE_DIR "/cmake/toolchains/i686-w64-mingw32.cmake"}});
    int builds = 0;
    for (const build_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const package_case& p : packages) {
            SCOPED_TRACE(p.package.filename().string());
            const fs::path build = dir.path() / ("build" + std::to_string(++builds));
            std::vector<std::string> configure{CMAKE_COMMAND, "-S", PROJECT_SOURCE_DIR, "-B", build.string(), "-G", "Ninja",
                                               "-DXELT_BUILD_TESTS=OFF", "-DFIRMWARE_PACKAGE=" + p.package.string(),
                                               "-DXELT_PACKAGE_CHECKER=" XELT_DFU_PATH};
            configure.insert(configure.end(), c.options.begin(), c.options.end());
            const process_ending configured = run_process(configure, "", errors_to(build.string() + ".errors"));
            ASSERT_EQ(configured.exit_status, 0) << configured.output << configured.errors;

            const process_ending built = run_process({CMAKE_COMMAND, "--build", build.string(), "--target", p.target});

            if (!p.refusal.empty()) {
                EXPECT_NE(built.exit_status, 0);
                EXPECT_NE(built.output.find("FIRMWARE_PACKAGE cannot be built in:\n\n    " + p.refusal + "\n"),
                          std::string::npos)
                    << built.output;
            } else {
                EXPECT_EQ(built.exit_status, 0) << built.output;
            }
        }
    }
}

} // namespace
