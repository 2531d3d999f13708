// Runs the programs as they ship against the simulated dongle in update mode, in a
// private mount namespace whose /sys shows the dongle and whose /dev/ttyACM0 is the
// simulator's pseudo-terminal: the distribution with its built-in DFU engine and no
// nrfutil anywhere, and the variant that hands off to the real nrfutil 6.1.7, which
// is also the reference for what the engine sends. Checks that the dongle receives
// exactly the package's init packet and image, and that failures end in the
// program's own report. A run of nrfutil takes a few seconds: it waits 3 s before it
// connects.

#include "dfu/checksums.h"
#include "dfu/dongle_failures.h"
#include "dfu/dongle_runs.h"
#include "dfu/wire_format.h"
#include "platform/file_descriptor.h"
#include "support/init_packet.h"
#include "support/program_texts.h"
#include "support/pseudo_terminal.h"
#include "support/scoped_temp_dir.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string program_start = banner + version_line("1.8.5") + use_port("/dev/ttyACM0");
const std::string failure_report = flashing_error + "nrfutil exited with status 1\n" + pause_prompt;
const std::string& package_hw_version = development_package_hw_version;
// The nRF52 bootloaders' usual hardware version: no dongle of it takes the development package.
const std::string other_hw_version = "52";

struct transfer {
    process_ending ending;
    std::string received_init_packet;
    std::string received_image;
    std::string dongle_log;
    bool dongle_ended_well = false;
    std::string requests; // as the dongle got them, one line of hex each
    std::vector<std::string> left_in_temp;
};

// Runs of a program against a fresh simulated dongle each, with the test's own
// copies of the package's parts, read with Python's zipfile by the names in its manifest.
class TransferRun : public testing::Test {
protected:
    void SetUp() override
    {
        if (const auto why = isolation_unavailable())
            GTEST_SKIP() << *why;
        const package_parts parts = read_package_parts(FIRMWARE_PACKAGE_PATH, base());
        expected_init_packet_ = parts.init_packet;
        expected_image_ = parts.image;
    }

    fs::path base() const { return base_.path(); }

    // One run of `program` against a fresh simulated dongle with these options;
    // `prepare` may put files into the working directory first.
    transfer run_transfer(const fs::path& program, tool_on_path tool, const std::vector<std::string>& dongle_options,
                          const std::function<void(const fs::path&)>& prepare = nullptr)
    {
        const fs::path run_dir = base() / ("run" + std::to_string(++runs_));
        fs::create_directories(run_dir);
        std::vector<std::string> options = dongle_options;
        options.insert(options.end(), {"--record-init-packet", (run_dir / "init_packet").string(), "--record-image",
                                       (run_dir / "image").string(), "--record-requests",
                                       (run_dir / "requests").string()});
        simulated_dongle dongle(SIMULATED_DONGLE_PATH, options, run_dir / "dongle.log");
        const isolated_setup setup = setup_for_transfer(program, dongle.port(), run_dir, tool);
        if (prepare)
            prepare(setup.working_directory);

        transfer result;
        result.ending = run_isolated(setup, "\n");
        result.dongle_ended_well = dongle.stop();
        result.received_init_packet = read_file(run_dir / "init_packet");
        result.received_image = read_file(run_dir / "image");
        result.requests = read_file(run_dir / "requests");
        result.dongle_log = read_file(run_dir / "dongle.log");
        result.left_in_temp = names_in(run_dir / "temp");
        return result;
    }

    // After a failed run: the dongle got the init packet and the first `image_bytes`
    // of the image as they are, and the temporary directory holds nothing.
    void expect_failed_run_left(const transfer& result, std::size_t image_bytes) const
    {
        ASSERT_TRUE(result.dongle_ended_well) << result.dongle_log;
        EXPECT_EQ(result.received_init_packet, expected_init_packet_);
        EXPECT_EQ(result.received_image.size(), image_bytes) << result.dongle_log;
        EXPECT_TRUE(expected_image_.compare(0, result.received_image.size(), result.received_image) == 0);
        EXPECT_TRUE(result.left_in_temp.empty());
    }

    std::string expected_init_packet_;
    std::string expected_image_;

private:
    scoped_temp_dir base_;
    int runs_ = 0;
};

class RealTransfer : public TransferRun {
protected:
    void SetUp() override
    {
        if (const auto why = real_nrfutil_unavailable())
            GTEST_SKIP() << *why;
        TransferRun::SetUp();
    }

    transfer run_transfer(const std::vector<std::string>& dongle_options)
    {
        return TransferRun::run_transfer(XELT_FLASHER_NRFUTIL_PATH, tool_on_path::real_nrfutil, dongle_options);
    }
};

class EngineTransfer : public TransferRun {
protected:
    transfer run_transfer(const std::vector<std::string>& dongle_options)
    {
        return TransferRun::run_transfer(XELT_FLASHER_PATH, tool_on_path::none, dongle_options);
    }
};

TEST_F(RealTransfer, DongleReceivesThePackageByteForByte)
{
    const transfer result = run_transfer({"--hw-version", package_hw_version});

    EXPECT_TRUE(starts_with(result.ending.output, program_start)) << result.ending.output;
    EXPECT_TRUE(ends_with(result.ending.output, "\n" + device_programmed)) << result.ending.output;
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
    for (const dongle_failure& c : dongle_failures()) {
        if (c.nrfutil_error.empty())
            continue;
        SCOPED_TRACE(c.name);
        const transfer result = run_transfer(c.dongle_options);

        EXPECT_TRUE(starts_with(result.ending.output, program_start)) << result.ending.output;
        EXPECT_TRUE(ends_with(result.ending.output, failure_report)) << result.ending.output;
        EXPECT_EQ(result.ending.exit_status, 1);
        EXPECT_NE(result.ending.errors.find(c.nrfutil_error), std::string::npos) << result.ending.errors;
        expect_failed_run_left(result, c.image_bytes_received);
    }
}

TEST_F(RealTransfer, EngineSendsWhatNrfutilSends)
{
    const transfer reference = run_transfer({"--hw-version", package_hw_version});
    const transfer engine =
        TransferRun::run_transfer(XELT_FLASHER_PATH, tool_on_path::none, {"--hw-version", package_hw_version});

    ASSERT_EQ(reference.ending.exit_status, 0) << reference.ending.errors;
    ASSERT_EQ(engine.ending.exit_status, 0) << engine.ending.errors;
    EXPECT_GT(reference.requests.size(), 390000u) << "every request, the image's bytes included";
    EXPECT_TRUE(engine.requests == reference.requests) << "the request streams differ";
}

TEST_F(EngineTransfer, DongleReceivesThePackageByteForByte)
{
    const transfer result = run_transfer({"--hw-version", package_hw_version});

    EXPECT_EQ(result.ending.output, program_start + device_programmed);
    EXPECT_EQ(result.ending.errors, "");
    EXPECT_EQ(result.ending.exit_status, 0);
    ASSERT_TRUE(result.dongle_ended_well) << result.dongle_log;
    EXPECT_EQ(result.received_init_packet, expected_init_packet_) << result.dongle_log;
    EXPECT_TRUE(result.received_image == expected_image_) << result.dongle_log;
    EXPECT_NE(result.dongle_log.find("image complete"), std::string::npos) << result.dongle_log;
    EXPECT_TRUE(result.left_in_temp.empty());
}

TEST_F(EngineTransfer, FailuresEndInTheProgramsReport)
{
    for (const dongle_failure& c : dongle_failures()) {
        SCOPED_TRACE(c.name);
        const transfer result = run_transfer(c.dongle_options);

        EXPECT_EQ(result.ending.output, program_start + flashing_error
                                            + with_system_reason(c.report, "Input/output error") + "\n"
                                            + pause_prompt);
        EXPECT_EQ(result.ending.exit_status, 1);
        expect_failed_run_left(result, c.image_bytes_received);
    }
}

TEST_F(EngineTransfer, DongleThatTakesSecondsToCheckTheInitPacketIsWaitedFor)
{
    const transfer result = run_transfer({"--hw-version", package_hw_version, "--check-time", "2000"});

    EXPECT_EQ(result.ending.output, program_start + device_programmed);
    EXPECT_EQ(result.ending.exit_status, 0);
    EXPECT_TRUE(result.received_image == expected_image_) << result.dongle_log;
}

TEST_F(EngineTransfer, CtrlCMidTransferEndsTheRunAndLeavesNothing)
{
    const fs::path run_dir = base() / "interrupted";
    fs::create_directories(run_dir);
    simulated_dongle dongle(SIMULATED_DONGLE_PATH,
                            {"--hw-version", package_hw_version, "--flash-time", "100", "--record-image",
                             (run_dir / "image").string()},
                            run_dir / "dongle.log");
    isolated_program program(setup_for_transfer(XELT_FLASHER_PATH, dongle.port(), run_dir, tool_on_path::none));
    ASSERT_TRUE(program.wait_for_output(program_start));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    program.signal_group(SIGINT);
    const process_ending ending = program.finish();

    EXPECT_EQ(ending.signal, SIGINT);
    EXPECT_EQ(ending.output, program_start);
    ASSERT_TRUE(dongle.stop());
    const std::string image = read_file(run_dir / "image");
    EXPECT_GT(image.size(), 0u) << "the transfer was under way";
    EXPECT_LT(image.size(), expected_image_.size());
    EXPECT_TRUE(fs::is_empty(run_dir / "temp"));
}

// xelt_dfu, the engine on its own command line, with `arguments`.
std::vector<std::string> xelt_dfu_command(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), XELT_DFU_PATH);
    return arguments;
}

// The arguments, nrfutil's, that make xelt_dfu flash `package` onto the dongle at `port`.
std::vector<std::string> flashing(const std::string& package, const fs::path& port)
{
    return {"dfu", "usb-serial", "-pkg", package, "-p", port.string()};
}

// xelt_dfu run straight on the simulator's port.
process_ending run_xelt_dfu(const std::vector<std::string>& arguments, const fs::path& errors_file)
{
    return run_process(xelt_dfu_command(arguments), "", errors_to(errors_file));
}

// Through the flasher and through xelt_dfu: the package's fault in the program's
// report, and not one byte to the dongle.
TEST_F(EngineTransfer, UnfitPackagesAreRefusedBeforeTheDongleHearsOfThem)
{
    const std::string manifest = R"({"manifest": {"application": {"bin_file": "a.bin", "dat_file": "a.dat"}}})";
    std::string other_image = expected_image_;
    other_image[1000] ^= 1;
    init_packet promising_more =
        nrfutil_init_packet(application_fw_type, expected_image_.size(), sha256_of(expected_image_));
    promising_more.hw_version = 0xDEADBEEF;
    *promising_more.app_size += 4096;
    const std::string remake = "; make the package again with nrfutil pkg generate";
    const fs::path scratch = base() / "parts";
    fs::create_directories(scratch);
    struct package_case {
        std::string name;
        std::string bytes;
        std::string report;
    };
    for (const package_case& c : {
             package_case{"not a zip archive", "not a zip", "is damaged: it is not a zip archive"},
             package_case{"a manifest without images", make_zip({{"manifest.json", R"({"manifest": {}})"}}),
                          "holds no image"},
             package_case{"a file the manifest names is missing",
                          make_zip({{"manifest.json", manifest}, {"a.dat", "init"}}),
                          "lacks the file 'a.bin' that its manifest names"},
             package_case{"an image its init packet has not the hash of",
                          one_image_package("application", "a", other_image, expected_init_packet_),
                          unmatched_hash_fault("a.bin", "a.dat") + remake},
             package_case{"an init packet that promises more of the image than there is",
                          make_zip({{"manifest.json", manifest}, {"a.bin", expected_image_},
                                    {"a.dat", encode_init_packet(promising_more)}}),
                          "has an application image 'a.bin' of 194448 bytes, but its init packet 'a.dat' says "
                          "198544 bytes (app_size)" + remake},
             package_case{"an application that does not run on the SoftDevice the package brings",
                          package_with_application_sd_req(MULTI_IMAGE_PACKAGE_PATH, scratch, {0xCA}),
                          unaccepted_softdevice_fault("app.bin", "app.dat", "a SoftDevice+bootloader image 'sd_bl.bin'",
                                                      "sd_req 0xCA", "0x0100")},
             package_case{"an image named twice",
                          make_zip({{"manifest.json", manifest}, {"a.bin", expected_image_}, {"a.bin", other_image},
                                    {"a.dat", expected_init_packet_}}),
                          "has two entries named 'a.bin': tools read such an archive differently" + remake},
         }) {
        SCOPED_TRACE(c.name);
        const transfer result = TransferRun::run_transfer(
            FLASH_NRF_PATH, tool_on_path::none, {"--hw-version", package_hw_version},
            [&](const fs::path& work) { write_file(work / "fw_app_2.0.zip", c.bytes); });

        EXPECT_EQ(result.ending.output, banner + version_line("2.0") + use_port("/dev/ttyACM0") + flashing_error
                                            + "the firmware package 'fw_app_2.0.zip' " + c.report + "\n"
                                            + pause_prompt);
        EXPECT_EQ(result.ending.exit_status, 1);
        EXPECT_EQ(result.requests, "") << "the dongle heard nothing";

        const fs::path run_dir = base() / "xelt_dfu";
        fs::create_directories(run_dir);
        write_file(run_dir / "fw_app_2.0.zip", c.bytes);
        simulated_dongle dongle(SIMULATED_DONGLE_PATH,
                                {"--hw-version", package_hw_version, "--record-requests", (run_dir / "requests").string()},
                                run_dir / "dongle.log");
        const auto run =
            run_xelt_dfu(flashing((run_dir / "fw_app_2.0.zip").string(), dongle.port()), run_dir / "errors");
        ASSERT_TRUE(dongle.stop());
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, xelt_dfu_error + "the firmware package 'fw_app_2.0.zip' " + c.report + "\n");
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(read_file(run_dir / "requests"), "") << "the dongle heard nothing";
    }
}

TEST(StandAloneEngine, RunsNrfutilsCommandLineWithoutThePause)
{
    const scoped_temp_dir base;
    const fs::path log = base.path() / "dongle.log";
    const fs::path errors = base.path() / "errors";
    {
        simulated_dongle dongle(SIMULATED_DONGLE_PATH, {"--hw-version", package_hw_version}, log);
        const auto run = run_xelt_dfu(flashing(FIRMWARE_PACKAGE_PATH, dongle.port()), errors);
        EXPECT_EQ(run.output, device_programmed);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.exit_status, 0);
    }
    {
        simulated_dongle dongle(SIMULATED_DONGLE_PATH, {"--hw-version", other_hw_version}, log);
        const auto run = run_xelt_dfu(flashing(FIRMWARE_PACKAGE_PATH, dongle.port()), errors);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, xelt_dfu_error + other_hardware_refusal + "\n");
        EXPECT_EQ(run.exit_status, 1);
    }
    for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
             {},
             {"dfu", "usb-serial", "-pkg", "x_app_1.zip"},
             {"dfu", "usb-serial", "-pkg", "x_app_1.zip", "-p", "/dev/ttyACM0", "--extra"},
             {"dfu", "usb-serial", "-pkg", "x_app_1.zip", "-p", "/dev/ttyACM0", "-pkg", "y_app_1.zip"},
             {"dfu", "usb-serial", "-pkg", "x_app_1.zip", "-p", "/dev/ttyACM0", "-t", "soon"},
             {"dfu", "usb-serial", "-pkg", "x_app_1.zip", "-p", "/dev/ttyACM0", "-t"},
             {"dfu", "ble", "-pkg", "x_app_1.zip", "-p", "/dev/ttyACM0"},
         }) {
        SCOPED_TRACE(testing::PrintToString(wrong));
        const auto run = run_xelt_dfu(wrong, errors);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors.rfind(xelt_dfu_usage, 0), 0u) << run.errors;
        EXPECT_EQ(run.exit_status, 2);
    }
}

// On a terminal that shows standard output and standard error alike, a transfer cut
// short ends its progress bar's line before the failure, which starts a line of its own.
TEST(StandAloneEngine, FailureAfterAProgressBarStartsALineOfItsOwn)
{
    const scoped_temp_dir base;
    simulated_dongle dongle(SIMULATED_DONGLE_PATH, {"--hw-version", package_hw_version, "--silent-after", "100000"},
                            base.path() / "dongle.log");
    pseudo_terminal terminal;
    const int shown_on = terminal.terminal_fd();
    const auto run = becoming(xelt_dfu_command(flashing(FIRMWARE_PACKAGE_PATH, dongle.port())));
    piped_process program([&] {
        dup2(shown_on, STDOUT_FILENO);
        dup2(shown_on, STDERR_FILENO);
        run();
    });
    const std::string failure = xelt_dfu_error + stopped_answering("Calculate CRC", 2) + "\n";

    ASSERT_TRUE(terminal.wait_for_output(failure)) << terminal.output();
    const process_ending ending = program.finish();

    EXPECT_EQ(ending.exit_status, 1);
    EXPECT_TRUE(starts_with(terminal.output(), "\r  Application [")) << terminal.output();
    EXPECT_TRUE(ends_with(terminal.output(), "%\x1b[K\n" + failure)) << terminal.output();
}

// A wait of no time for the dongle's restart could never be met: it is refused as
// the command line's fault before the package is read, whether or not the package
// makes the dongle restart, and the dongle hears nothing.
TEST(StandAloneEngine, RefusesATimeoutOfNoSecondsBeforeItSendsAnything)
{
    const scoped_temp_dir base;
    const fs::path requests = base.path() / "requests";
    for (const std::string package : {FIRMWARE_PACKAGE_PATH, MULTI_IMAGE_PACKAGE_PATH}) {
        for (const std::string timeout : {"-t", "--timeout"}) {
            SCOPED_TRACE(package + " " + timeout);
            simulated_dongle dongle(SIMULATED_DONGLE_PATH,
                                    {"--hw-version", package_hw_version, "--record-requests", requests.string()},
                                    base.path() / "dongle.log");
            std::vector<std::string> arguments = flashing(package, dongle.port());
            arguments.insert(arguments.end(), {timeout, "00"});
            const auto run = run_xelt_dfu(arguments, base.path() / "errors");
            ASSERT_TRUE(dongle.stop());
            EXPECT_EQ(run.output, "");
            EXPECT_EQ(run.errors.rfind(xelt_dfu_usage, 0), 0u) << run.errors;
            EXPECT_TRUE(ends_with(run.errors, "\n" + xelt_dfu_error + zero_timeout_refusal + "\n")) << run.errors;
            EXPECT_EQ(run.exit_status, 2);
            EXPECT_EQ(read_file(requests), "") << "the dongle heard nothing";
        }
    }
}

// The engine killed (SIGKILL) at each point of an object's transfer, in the init
// packet and in the image, as a user's Ctrl+C, a pulled cable or a crash stops it;
// then run again on the same dongle, which gives the second run the reply it had
// withheld from the first as a USB CDC dongle does. The second run finishes the
// update and sends only the part of the image that the dongle does not hold.
TEST(StandAloneEngine, GoesOnAfterARunKilledAtAnyPoint)
{
    const scoped_temp_dir base;
    const std::string image = read_package_parts(FIRMWARE_PACKAGE_PATH, base.path()).image;
    ASSERT_EQ(image.size(), 194448u) << "48 objects of 4096 bytes, the last of 1936";
    const std::size_t object = 4096;
    struct stop_case {
        std::string name;
        std::string stop_at; // the simulator's stop point
        std::size_t held;    // image bytes the dongle holds there
        // Where the second run sends the image from, when not from what the dongle holds.
        std::optional<std::size_t> resent_from = std::nullopt;
    };
    for (const stop_case& c : {
             // The init packet (145 bytes) goes in one Write, so there is no point in the middle of its writes.
             stop_case{"init packet: after Create", "command-create", 0},
             stop_case{"init packet: after its Write", "command-write:1", 0},
             stop_case{"init packet: after Calculate CRC", "command-crc", 0},
             stop_case{"init packet: after Execute", "command-execute", 0},
             stop_case{"first object: after Create", "data-create:1", 0},
             stop_case{"middle object: after Create, while the dongle erases", "data-create:20", 19 * object},
             stop_case{"middle object: in the middle of its writes", "data-write:20:2", 19 * object + 2048},
             // The frame cut short takes the next run's first request into its Write, with nothing
             // to answer: that request goes again, and the object holding the stray bytes is sent anew.
             stop_case{"middle object: while a Write went out", "data-write-cut:20:2", 19 * object + 2048,
                       19 * object},
             stop_case{"middle object: after its last write", "data-write:20:4", 20 * object},
             stop_case{"middle object: after Calculate CRC", "data-crc:20", 20 * object},
             stop_case{"middle object: after Execute", "data-execute:20", 20 * object},
             stop_case{"last object: after Create", "data-create:48", 47 * object},
             stop_case{"last object: in the middle of its writes", "data-write:48:1", 47 * object + 1024},
             stop_case{"last object: after its last write", "data-write:48:2", image.size()},
             stop_case{"last object: after Calculate CRC", "data-crc:48", image.size()},
         }) {
        SCOPED_TRACE(c.name);
        const fs::path run_dir = base.path() / c.stop_at;
        fs::create_directories(run_dir);
        simulated_dongle dongle(SIMULATED_DONGLE_PATH,
                                {"--hw-version", package_hw_version, "--stop-at", c.stop_at, "--record-image",
                                 (run_dir / "image").string(), "--record-requests", (run_dir / "requests").string()},
                                run_dir / "dongle.log");
        const std::vector<std::string> command = xelt_dfu_command(flashing(FIRMWARE_PACKAGE_PATH, dongle.port()));

        piped_process first(becoming(command), errors_to(run_dir / "first.errors"));
        ASSERT_TRUE(dongle.says("stopped, holding " + std::to_string(c.held) + " image bytes\n"))
            << read_file(run_dir / "dongle.log");
        first.signal_process(SIGKILL);
        EXPECT_EQ(first.wait_for_end().signal, SIGKILL);
        ASSERT_TRUE(dongle.serve_next_host());
        const process_ending second = run_process(command, "", errors_to(run_dir / "second.errors"));

        EXPECT_EQ(second.output, device_programmed);
        EXPECT_EQ(second.errors, "");
        EXPECT_EQ(second.exit_status, 0);
        ASSERT_TRUE(dongle.stop());
        const std::string log = read_file(run_dir / "dongle.log");
        EXPECT_TRUE(read_file(run_dir / "image") == image) << log;
        EXPECT_NE(log.find("image complete"), std::string::npos) << log;
        // The image bytes of the second run's Writes, after it selected the data object.
        const std::string requests = read_file(run_dir / "requests");
        std::istringstream second_run(requests.substr(requests.find("next run\n")));
        std::size_t written = 0;
        bool in_image = false;
        for (std::string line; std::getline(second_run, line);) {
            in_image = in_image || line == "0602";
            if (in_image && line.rfind("08", 0) == 0)
                written += line.size() / 2 - 1;
        }
        EXPECT_EQ(written, image.size() - c.resent_from.value_or(c.held))
            << "the rest of the image, and nothing the dongle held";
    }
}

TEST(StandAloneEngine, OutputThatNobodyReadsLeavesTheOutcomeAsItIs)
{
    const scoped_temp_dir base;
    const fs::path log = base.path() / "dongle.log";
    simulated_dongle dongle(SIMULATED_DONGLE_PATH, {"--hw-version", package_hw_version}, log);
    const std::vector<std::string> command = xelt_dfu_command(flashing(FIRMWARE_PACKAGE_PATH, dongle.port()));
    piped_process run(
        [&command] {
            // Standard output: a pipe whose reader has gone.
            int ends[2];
            if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0)
                _exit(127);
            close(ends[0]);
            close(ends[1]);
            becoming(command)();
        },
        errors_to(base.path() / "errors"));

    const process_ending ending = run.finish();

    EXPECT_EQ(ending.signal, 0);
    EXPECT_EQ(ending.exit_status, 0);
    EXPECT_EQ(ending.errors, "");
    ASSERT_TRUE(dongle.stop());
    EXPECT_NE(read_file(log).find("image complete"), std::string::npos) << read_file(log);
}

// ---------------------------------------------------------------------------
// A dongle that resets after a SoftDevice or bootloader, and the fixture it
// comes back in
// ---------------------------------------------------------------------------

// The program finds the dongle's port in a /dev that changes while it runs, where
// the port is a link to the simulator's pseudo-terminal, and flashes it.
TEST_F(EngineTransfer, FindsAndFlashesTheDongleInTheLiveFixture)
{
    const fs::path run_dir = base() / "live";
    const isolated_setup setup = setup_for_restarting_transfer(XELT_FLASHER_PATH, run_dir, tool_on_path::none);
    std::vector<std::string> options = restarting_dongle_options(run_dir);
    options.insert(options.end(), {"--hw-version", package_hw_version, "--record-image", (run_dir / "image").string()});
    simulated_dongle dongle(SIMULATED_DONGLE_PATH, options, run_dir / "dongle.log");
    EXPECT_EQ(fs::read_symlink(run_dir / "dev/ttyACM0"), dongle.port());

    const process_ending ending = run_isolated(setup, "\n");

    EXPECT_EQ(ending.output, program_start + device_programmed);
    EXPECT_EQ(ending.exit_status, 0);
    ASSERT_TRUE(dongle.stop());
    EXPECT_TRUE(read_file(run_dir / "image") == expected_image_);
    EXPECT_FALSE(fs::is_symlink(run_dir / "dev/ttyACM0")) << "the port goes with the simulator";
}

// The tests' own host on the simulated dongle's port, for the dongle's resets
// without a program: it sends requests as the tool does and reads the replies.
class raw_host {
public:
    explicit raw_host(const fs::path& port) : fd_(open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        termios raw{};
        if (!fd_.is_open() || tcgetattr(fd_.get(), &raw) != 0)
            throw std::runtime_error("cannot open " + port.string());
        cfmakeraw(&raw);
        tcsetattr(fd_.get(), TCSANOW, &raw);
    }

    void send(const std::string& request)
    {
        const std::string frame = encode_slip_frame(request);
        if (write(fd_.get(), frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
            throw std::runtime_error("cannot write to the port");
    }

    // The reply, or nothing when the port hangs up or stays silent for 5 s.
    std::optional<std::string> ask(const std::string& request)
    {
        send(request);
        slip_reader reader;
        for (;;) {
            pollfd readable{fd_.get(), POLLIN, 0};
            if (poll(&readable, 1, 5000) <= 0)
                return std::nullopt;
            char byte = 0;
            if (read(fd_.get(), &byte, 1) != 1)
                return std::nullopt;
            if (auto reply = add_slip_byte(reader, byte))
                return reply;
        }
    }

    bool hung_up()
    {
        pollfd watched{fd_.get(), POLLIN, 0};
        return poll(&watched, 1, 0) == 1 && (watched.revents & POLLHUP);
    }

    // Sends the init packet as the tool does; the answer to its Execute.
    std::optional<std::string> send_init_packet(const std::string& init_packet)
    {
        ask(create_request(dfu_object::command, init_packet.size()));
        send(write_request(init_packet));
        return ask(execute_request());
    }

    // Sends an image as the tool does: the init packet, then objects of up to 4096
    // bytes in writes of 1024. The answer to the last Execute.
    std::optional<std::string> send_image(const package_parts& parts)
    {
        std::optional<std::string> answer = send_init_packet(parts.init_packet);
        for (std::size_t object = 0; object < parts.image.size(); object += 4096) {
            const std::string bytes = parts.image.substr(object, 4096);
            ask(create_request(dfu_object::data, bytes.size()));
            for (std::size_t write = 0; write < bytes.size(); write += 1024)
                send(write_request(bytes.substr(write, 1024)));
            answer = ask(execute_request());
        }
        return answer;
    }

private:
    file_descriptor fd_;
};

const std::string execute_success = "\x60\x04\x01";
const std::string select_command = select_request(dfu_object::command);
const std::string empty_command_object = "\x60\x06\x01" + std::string("\x00\x02\x00\x00", 4) + std::string(8, '\0');

// The simulated dongle in the fixture under a directory of the test (its dev and
// sys), and the SoftDevice+bootloader image of the multi-image package, whose
// last Execute makes it reset.
class RestartingDongle : public testing::Test {
protected:
    void SetUp() override
    {
        softdevice_bootloader_ = read_package_parts(MULTI_IMAGE_PACKAGE_PATH, base(), "softdevice_bootloader");
    }

    fs::path base() const { return base_.path(); }
    fs::path log() const { return base() / "dongle.log"; }
    fs::path node(const std::string& name) const { return base() / "dev" / name; }

    std::unique_ptr<simulated_dongle> start(const std::vector<std::string>& extra, bool in_fixture = true)
    {
        std::vector<std::string> options = in_fixture ? restarting_dongle_options(base()) : std::vector<std::string>{};
        options.insert(options.end(), {"--hw-version", package_hw_version, "--restart-delay", "200"});
        options.insert(options.end(), extra.begin(), extra.end());
        return std::make_unique<simulated_dongle>(SIMULATED_DONGLE_PATH, options, log());
    }

    // What the sysfs fixture says of the USB device behind the port `name`: its
    // serial number and product string; empty when there is no such port.
    std::pair<std::string, std::string> usb_device_of(const std::string& name) const
    {
        std::error_code none;
        const fs::path interface = fs::canonical(base() / "sys/class/tty" / name / "device", none);
        if (none)
            return {};
        const auto line = [](const fs::path& file) {
            std::string text = read_file(file);
            return text.substr(0, text.find('\n'));
        };
        return {line(interface.parent_path() / "serial"), line(interface.parent_path() / "product")};
    }

    std::pair<std::string, std::string> update_mode(const std::string& serial_number) const
    {
        return {serial_number, "Open DFU Bootloader"};
    }

    package_parts softdevice_bootloader_;

private:
    scoped_temp_dir base_;
};

TEST_F(RestartingDongle, ComesBackUnderItsNameWithItsSerialNumberAndNothingOfTheUpdate)
{
    const auto dongle = start({});
    EXPECT_EQ(fs::read_symlink(node("ttyACM0")), dongle->port());
    EXPECT_EQ(usb_device_of("ttyACM0"), update_mode(simulated_dongle_serial_number));
    raw_host host(node("ttyACM0"));

    EXPECT_EQ(host.send_image(softdevice_bootloader_), execute_success) << read_file(log());

    ASSERT_TRUE(dongle->says("away\n"));
    EXPECT_FALSE(fs::is_symlink(node("ttyACM0")));
    EXPECT_EQ(usb_device_of("ttyACM0"), std::make_pair(std::string(), std::string()));
    EXPECT_TRUE(host.hung_up());
    ASSERT_TRUE(dongle->says("back in update mode as ttyACM0\n"));
    EXPECT_EQ(fs::read_symlink(node("ttyACM0")).parent_path(), "/dev/pts");
    EXPECT_EQ(usb_device_of("ttyACM0"), update_mode(simulated_dongle_serial_number));
    raw_host next_host(node("ttyACM0"));
    EXPECT_EQ(next_host.ask(select_command), empty_command_object) << "the update's progress is gone";
    EXPECT_EQ(next_host.send_init_packet(softdevice_bootloader_.init_packet), "\x60\x04\x0B\x05")
        << "the bootloader on the dongle now is the package's";
    ASSERT_TRUE(dongle->stop());
    EXPECT_NE(read_file(log()).find("put in place: softdevice_bootloader of 63576 bytes\n"), std::string::npos)
        << read_file(log());
}

// The nastiest case for a tool: the dongle comes back under a new name, and a
// second dongle in update mode takes its old name at that moment.
TEST_F(RestartingDongle, ComesBackUnderANewNameBesideADecoyThatRecordsWhatItGets)
{
    const std::string decoy_serial_number = "D1FFE2E4700D";
    const fs::path decoy_record = base() / "decoy";
    const auto dongle = start({"--restart-name", "ttyACM1", "--decoy", decoy_serial_number, "--record-decoy",
                               decoy_record.string()});
    raw_host host(node("ttyACM0"));
    EXPECT_EQ(host.send_image(softdevice_bootloader_), execute_success) << read_file(log());

    ASSERT_TRUE(dongle->says("back in update mode as ttyACM1\n"));
    EXPECT_EQ(usb_device_of("ttyACM1"), update_mode(simulated_dongle_serial_number));
    EXPECT_EQ(usb_device_of("ttyACM0"), update_mode(decoy_serial_number));
    raw_host next_host(node("ttyACM1"));
    EXPECT_EQ(next_host.ask(select_command), empty_command_object);
    raw_host wrong_host(node("ttyACM0"));
    wrong_host.send(get_mtu_request());
    wrong_host.send(get_mtu_request());

    ASSERT_TRUE(dongle->stop());
    EXPECT_EQ(read_file(decoy_record), encode_slip_frame(get_mtu_request()) + encode_slip_frame(get_mtu_request()))
        << "what was sent to the dongle on ttyACM1 never reached the decoy";
    EXPECT_NE(read_file(log()).find("the decoy on ttyACM0 received 4 bytes\n"), std::string::npos);
    EXPECT_FALSE(fs::is_symlink(node("ttyACM0")));
    EXPECT_FALSE(fs::is_symlink(node("ttyACM1")));
}

TEST_F(RestartingDongle, NeverComesBackWhenToldSo)
{
    const auto dongle = start({"--restart", "never"});
    raw_host host(node("ttyACM0"));
    EXPECT_EQ(host.send_image(softdevice_bootloader_), execute_success) << read_file(log());
    ASSERT_TRUE(dongle->says("away\n"));

    ASSERT_TRUE(dongle->stop());
    EXPECT_EQ(read_file(log()).find("back"), std::string::npos) << read_file(log());
    EXPECT_FALSE(fs::is_symlink(node("ttyACM0")));
    EXPECT_EQ(usb_device_of("ttyACM0"), std::make_pair(std::string(), std::string()));
}

// With a valid application that the new SoftDevice keeps, the bootloader waits
// for a next image for its continuation timeout only, then starts the application:
// its port comes back with the same serial number, but not as a dongle in update mode.
TEST_F(RestartingDongle, StartsItsApplicationWhenNoRequestComesWithinTheContinuationTimeout)
{
    const auto dongle = start({"--continuation-timeout", "300"});
    raw_host host(node("ttyACM0"));
    EXPECT_EQ(host.send_image(softdevice_bootloader_), execute_success) << read_file(log());

    ASSERT_TRUE(dongle->says("back in update mode as ttyACM0\n"));
    ASSERT_TRUE(dongle->says("back as the application as ttyACM0\n"));
    EXPECT_EQ(usb_device_of("ttyACM0"), std::make_pair(simulated_dongle_serial_number, std::string("XELT Dongle")));
    raw_host application_host(node("ttyACM0"));
    application_host.send(get_mtu_request());
    ASSERT_TRUE(dongle->stop());
    EXPECT_NE(read_file(log()).find("the application on ttyACM0 received 2 bytes\n"), std::string::npos)
        << read_file(log());
}

TEST_F(RestartingDongle, StaysInUpdateModeOnceARequestCameWithinTheContinuationTimeout)
{
    const auto dongle = start({"--continuation-timeout", "2000"});
    raw_host host(node("ttyACM0"));
    EXPECT_EQ(host.send_image(softdevice_bootloader_), execute_success) << read_file(log());
    ASSERT_TRUE(dongle->says("back in update mode as ttyACM0\n"));
    raw_host next_host(node("ttyACM0"));
    EXPECT_EQ(next_host.ask(select_command), empty_command_object);

    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // past the timeout
    EXPECT_EQ(next_host.ask(select_command), empty_command_object);
    ASSERT_TRUE(dongle->stop());
    EXPECT_EQ(read_file(log()).find("continuation timeout"), std::string::npos) << read_file(log());
}

// Under Wine the test's link behind COM7 leads to the port: the simulator points
// it at its port, lets it dangle while it is away, and points it at its new port.
TEST_F(RestartingDongle, PointsAPortLinkAtItsPortWhereverItIs)
{
    const fs::path link = base() / "com7-device";
    const auto dongle = start({"--port-link", link.string()}, false);
    EXPECT_EQ(fs::read_symlink(link), dongle->port());
    raw_host host(link);
    EXPECT_EQ(host.send_image(softdevice_bootloader_), execute_success) << read_file(log());

    ASSERT_TRUE(dongle->says("away\n"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(link)) << "it dangles";
    ASSERT_TRUE(dongle->says("back in update mode as ttyACM0\n"));
    raw_host next_host(link);
    EXPECT_EQ(next_host.ask(select_command), empty_command_object);
}

} // namespace
