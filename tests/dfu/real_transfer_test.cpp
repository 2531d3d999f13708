// Runs the distribution as it ships with the real DFU tool, nrfutil 6.1.7, against
// the simulated dongle in update mode: in a private mount namespace whose /sys shows
// the dongle and whose /dev/ttyACM0 is the simulator's pseudo-terminal. Checks that
// the dongle receives exactly the package's init packet and image, and that the
// tool's failures end in the program's own report. Each run takes a few seconds:
// the tool waits 3 s before it connects.

#include "dfu/real_transfer.h"
#include "support/scoped_temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string program_start = "Start Firmware-Flasher for XELT-Dongle\n"
                                  "Flashing Firmware-Version: 1.8.5\n"
                                  "Use Port: /dev/ttyACM0\n";
const std::string failure_report = "[Error while flashing procedure] nrfutil exited with status 1\n"
                                   "\n"
                                   "Press Enter to finish...";
const std::string& package_hw_version = development_package_hw_version;
// The nRF52 bootloaders' usual hardware version: no dongle of it takes the development package.
const std::string other_hw_version = "52";

bool starts_with(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int run_command(const std::vector<std::string>& arguments)
{
    const std::vector<char*> argv = c_strings(arguments);
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct transfer {
    program_ending ending;
    std::string received_init_packet;
    std::string received_image;
    std::string dongle_log;
    bool dongle_ended_well = false;
    std::vector<std::string> left_in_temp;
};

class RealTransfer : public testing::Test {
protected:
    void SetUp() override
    {
        if (const auto why = real_transfer_unavailable())
            GTEST_SKIP() << *why;
        // The test's own copies of the package's parts, read with Python's zipfile
        // by the names in its manifest.
        const int status = run_command(
            {(nrfutil_venv() / "bin/python3").string(), "-c",
             "import json, sys, zipfile\n"
             "package = zipfile.ZipFile(sys.argv[1])\n"
             "parts = json.loads(package.read('manifest.json'))['manifest']['application']\n"
             "open(sys.argv[2], 'wb').write(package.read(parts['dat_file']))\n"
             "open(sys.argv[3], 'wb').write(package.read(parts['bin_file']))\n",
             FIRMWARE_PACKAGE_PATH, (base() / "expected.dat").string(), (base() / "expected.bin").string()});
        ASSERT_EQ(status, 0) << "cannot read " << FIRMWARE_PACKAGE_PATH;
        expected_init_packet_ = read_file(base() / "expected.dat");
        expected_image_ = read_file(base() / "expected.bin");
    }

    fs::path base() const { return base_.path(); }

    // One run of the distribution against a fresh simulated dongle with these options.
    transfer run_transfer(const std::vector<std::string>& dongle_options)
    {
        const fs::path run_dir = base() / ("run" + std::to_string(++runs_));
        fs::create_directories(run_dir);
        std::vector<std::string> options = dongle_options;
        options.insert(options.end(), {"--record-init-packet", (run_dir / "init_packet").string(),
                                       "--record-image", (run_dir / "image").string()});
        simulated_dongle dongle(SIMULATED_DONGLE_PATH, options, run_dir / "dongle.log");
        const isolated_setup setup = setup_for_transfer(XELT_FLASHER_PATH, dongle.port(), run_dir);

        transfer result;
        result.ending = run_isolated(setup, "\n");
        result.dongle_ended_well = dongle.stop();
        result.received_init_packet = read_file(run_dir / "init_packet");
        result.received_image = read_file(run_dir / "image");
        result.dongle_log = read_file(run_dir / "dongle.log");
        for (const auto& entry : fs::directory_iterator(run_dir / "temp"))
            result.left_in_temp.push_back(entry.path().filename().string());
        return result;
    }

    std::string expected_init_packet_;
    std::string expected_image_;

private:
    scoped_temp_dir base_;
    int runs_ = 0;
};

TEST_F(RealTransfer, DongleReceivesThePackageByteForByte)
{
    const transfer result = run_transfer({"--hw-version", package_hw_version});

    EXPECT_TRUE(starts_with(result.ending.output, program_start)) << result.ending.output;
    EXPECT_TRUE(ends_with(result.ending.output, "\nDevice programmed.\n")) << result.ending.output;
    EXPECT_EQ(result.ending.exit_status, 0) << result.ending.errors;
    ASSERT_TRUE(result.dongle_ended_well) << result.dongle_log;
    EXPECT_EQ(result.received_init_packet, expected_init_packet_) << result.dongle_log;
    EXPECT_EQ(result.received_image.size(), expected_image_.size()) << result.dongle_log;
    EXPECT_TRUE(result.received_image == expected_image_) << "the image differs";
    EXPECT_NE(result.dongle_log.find("image complete"), std::string::npos) << result.dongle_log;
    EXPECT_TRUE(result.left_in_temp.empty());
}

TEST_F(RealTransfer, DongleFailuresEndInTheProgramsReport)
{
    struct failure_case {
        std::string name;
        std::vector<std::string> dongle_options;
        std::string tool_error;          // in what the tool wrote to standard error
        std::size_t image_bytes_received;
    };
    for (const failure_case& c : {
             failure_case{"the package's hardware version is not the dongle's",
                          {"--hw-version", other_hw_version},
                          "Extended Error 0x06: The hardware version of the device does not match",
                          0},
             failure_case{"the image arrives damaged",
                          {"--hw-version", package_hw_version, "--extended-error", "data-execute=0C"},
                          "Extended Error 0x0C: The hash of the received firmware image does not match",
                          4096},
             failure_case{"the CRC does not match what was sent",
                          {"--hw-version", package_hw_version, "--wrong-crc", "data"},
                          "Failed to send firmware",
                          4096},
             failure_case{"the dongle goes silent mid-transfer",
                          {"--hw-version", package_hw_version, "--silent-after", "100000"},
                          "Did not receive checksum response from DFU target",
                          100352}, // the 98th write of 1024 bytes, the one that passes 100000, is the last it takes
         }) {
        SCOPED_TRACE(c.name);
        const transfer result = run_transfer(c.dongle_options);

        EXPECT_TRUE(starts_with(result.ending.output, program_start)) << result.ending.output;
        EXPECT_TRUE(ends_with(result.ending.output, failure_report)) << result.ending.output;
        EXPECT_EQ(result.ending.exit_status, 1);
        EXPECT_NE(result.ending.errors.find(c.tool_error), std::string::npos) << result.ending.errors;
        ASSERT_TRUE(result.dongle_ended_well) << result.dongle_log;
        EXPECT_EQ(result.received_init_packet, expected_init_packet_);
        EXPECT_EQ(result.received_image.size(), c.image_bytes_received) << result.dongle_log;
        EXPECT_TRUE(expected_image_.compare(0, result.received_image.size(), result.received_image) == 0);
        EXPECT_TRUE(result.left_in_temp.empty());
    }
}

} // namespace
