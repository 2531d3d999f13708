// Reading the DFU package: what the engine takes from it, and every way a package
// can be unfit, each refused with a text that names the package and the fault.

#include "shared/failure.h"
#include "package/dfu_package.h"
#include "support/scoped_temp_dir.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>

namespace {

const std::string manifest =
    R"({"manifest": {"application": {"bin_file": "app.bin", "dat_file": "app.dat"}, "dfu_version": 0.5}})";
const std::string init_packet(143, '\x12');
// Long and repetitive enough that deflating it really compresses it.
const std::string image = [] {
    std::string bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += static_cast<char>(i % 251);
    return bytes;
}();

std::string package_with(const std::string& manifest_text, bool deflated = false)
{
    return make_zip({{"manifest.json", manifest_text, deflated},
                     {"app.bin", image, deflated},
                     {"app.dat", init_packet, deflated}});
}

// What reading `bytes` as the package "fw_app_1.0.zip" gives: the failure's text, or nothing.
std::optional<std::string> refusal_of(const std::string& bytes)
{
    const scoped_temp_dir dir;
    write_file(dir.path() / "fw_app_1.0.zip", bytes);
    try {
        read_dfu_package(dir.path() / "fw_app_1.0.zip");
    } catch (const failure& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

TEST(DfuPackage, TakesTheApplicationStoredOrDeflated)
{
    for (const bool deflated : {false, true}) {
        SCOPED_TRACE(deflated ? "deflated" : "stored");
        const scoped_temp_dir dir;
        write_file(dir.path() / "p.zip", package_with(manifest, deflated));

        const dfu_package package = read_dfu_package(dir.path() / "p.zip");

        EXPECT_EQ(package.init_packet, init_packet);
        EXPECT_TRUE(package.image == image);
    }
}

TEST(DfuPackage, ReadsThePackageTheDistributionCarries)
{
    const dfu_package package = read_dfu_package(FIRMWARE_PACKAGE_PATH);

    EXPECT_EQ(package.init_packet.size(), 145u);
    EXPECT_EQ(package.image.size(), 194448u);
}

TEST(DfuPackage, UnfitPackagesAreRefusedWithTheirFault)
{
    const std::string whole = package_with(manifest);
    std::string damaged = whole;
    damaged[whole.find(image.substr(0, 100)) + 50] ^= 1;
    const std::string prefix = "the firmware package 'fw_app_1.0.zip' ";
    struct unfit_case {
        std::string name;
        std::string bytes;
        std::string message;
    };
    const std::vector<unfit_case> cases{
        {"not a zip archive", "PK is not all it takes", "is damaged: it is not a zip archive"},
        {"cut short", whole.substr(0, whole.size() / 2), "is damaged: the archive is cut short"},
        {"a damaged entry", damaged, "is damaged: the entry 'app.bin' is damaged (its CRC-32 does not match)"},
        {"no manifest", make_zip({{"app.bin", image}, {"app.dat", init_packet}}),
         "has no manifest.json: it is no DFU package"},
        {"a manifest that is no JSON", package_with("{\"manifest\": "), "has a manifest.json that is not valid JSON"},
        {"a manifest without an application", package_with(R"({"manifest": {}})"), "holds no application"},
        {"a SoftDevice besides the application",
         package_with(R"({"manifest": {"application": {"bin_file": "app.bin", "dat_file": "app.dat"},
                          "softdevice": {"bin_file": "sd.bin", "dat_file": "sd.dat"}}})"),
         "updates the SoftDevice or the bootloader; this program updates the dongle's application only"},
        {"a bootloader", package_with(R"({"manifest": {"bootloader": {"bin_file": "b.bin", "dat_file": "b.dat"}}})"),
         "updates the SoftDevice or the bootloader; this program updates the dongle's application only"},
        {"an application without its image", package_with(R"({"manifest": {"application": {"dat_file": "app.dat"}}})"),
         "has a manifest without the application's bin_file"},
        {"a file the manifest names is missing",
         make_zip({{"manifest.json", manifest}, {"app.dat", init_packet}}),
         "lacks the file 'app.bin' that its manifest names"},
        {"an init packet no dongle takes",
         make_zip({{"manifest.json", manifest}, {"app.bin", image}, {"app.dat", std::string(600, 'x')}}),
         "has an init packet of 600 bytes, larger than any dongle takes (512)"},
        {"an empty image", make_zip({{"manifest.json", manifest}, {"app.bin", ""}, {"app.dat", init_packet}}),
         "has an empty init packet or application image"},
    };
    for (const unfit_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal_of(c.bytes), prefix + c.message);
    }
}

TEST(DfuPackage, MissingFileIsRefusedWithTheSystemsReason)
{
    const scoped_temp_dir dir;
    try {
        read_dfu_package(dir.path() / "gone_app_1.zip");
        FAIL() << "no failure";
    } catch (const failure& error) {
        EXPECT_STREQ(error.what(), "the firmware package 'gone_app_1.zip' cannot be opened (No such file or directory)");
    }
}

} // namespace
