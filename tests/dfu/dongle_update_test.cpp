// The update of a dongle (dfu/dongle_update and its restart watch): packages of
// several images through the built-in engine, as a user runs the programs,
// against a simulated dongle that resets after a SoftDevice or bootloader
// and comes back, in a private namespace whose /dev and /sys change while the
// program runs as they do when a dongle resets: back under its name or another,
// beside a second dongle, late, never, as its application; a rerun after an update
// that stopped between its images; Ctrl+C while the dongle restarts; the real
// nrfutil across the reset and on the rerun; and the requests of every image
// against those of the real nrfutil.

#include "dfu/checksums.h"
#include "dfu/dongle_runs.h"
#include "support/init_packet.h"
#include "support/pseudo_terminal.h"
#include "support/program_texts.h"
#include "support/scoped_temp_dir.h"
#include "support/terminal_screen.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/ioctl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string& package_hw_version = development_package_hw_version;
const std::string package_name = "NRF52_xelt_dongle_s140_sd_bl_app_1.8.5.zip";
const std::string program_start = banner + version_line("1.8.5") + use_port("/dev/ttyACM0");
// What the dongle holds once the development package's SoftDevice and bootloader are on it.
const std::vector<std::string> holding_the_packages_softdevice_and_bootloader{
    "--softdevice-id", "0x100", "--softdevice-version", "7002000", "--bootloader-version", "2"};

// The development package's images, as the dongle records them when it takes both.
const std::vector<image_recorded_as> every_image_recorded{{"softdevice_bootloader", "1-softdevice_bootloader"},
                                                          {"application", "2-application"}};

std::string skipped(const std::string& part, const std::string& codes)
{
    return "Skipping the " + part + " update: the dongle has it already, or a newer one (it answered " + codes
           + ").\n";
}

struct multi_image_run {
    fs::path run_dir;
    process_ending ending;
    bool dongle_ended_well = false;
    std::string dongle_log;
    std::vector<std::string> images;       // put in place, as the dongle recorded them, in order
    std::string requests;                  // one line of hex a request, "restarted" between connections
    std::string decoy_received;
    std::string twin_requests; // what a second dongle with the same serial number answered
    std::vector<std::string> left_in_temp;
};

// The package that the runs put into the working directory.
struct package_file {
    std::string name;
    std::string bytes;
};

const package_file development_package{package_name, read_file(MULTI_IMAGE_PACKAGE_PATH)};

class MultiImage : public testing::Test {
protected:
    void SetUp() override
    {
        if (const auto why = isolation_unavailable())
            GTEST_SKIP() << *why;
    }

    fs::path base() const { return base_.path(); }

    // `program` with `arguments` and `package` in its working directory, against a
    // dongle that resets as the images it takes make it, told `dongle_options`;
    // `during` runs while the program does, and the run ends with standard input closed.
    // `just_before_exec` prepares the program's process last, as isolated_setup's does.
    multi_image_run run(const fs::path& program, const std::vector<std::string>& arguments,
                        const package_file& package, const std::vector<std::string>& dongle_options,
                        tool_on_path tool = tool_on_path::none,
                        const std::function<void(isolated_program&)>& during = nullptr,
                        const std::function<void()>& just_before_exec = nullptr)
    {
        multi_image_run result;
        result.run_dir = base() / ("run" + std::to_string(++runs_));
        const fs::path& run_dir = result.run_dir;
        isolated_setup setup = setup_for_restarting_transfer(program, run_dir, tool);
        setup.arguments = arguments;
        setup.just_before_exec = just_before_exec;
        write_file(setup.working_directory / package.name, package.bytes);
        std::vector<std::string> options = restarting_dongle_options(run_dir);
        options.insert(options.end(), {"--hw-version", package_hw_version, "--restart-delay", "300",
                                       "--record-images", (run_dir / "images").string(), "--record-requests",
                                       (run_dir / "requests").string(), "--record-decoy",
                                       (run_dir / "decoy").string()});
        options.insert(options.end(), dongle_options.begin(), dongle_options.end());
        simulated_dongle dongle(SIMULATED_DONGLE_PATH, options, run_dir / "dongle.log");
        std::unique_ptr<simulated_dongle> twin;
        if (twin_port) {
            std::vector<std::string> twin_options =
                dongle_options_in_fixture(run_dir, *twin_port, simulated_dongle_serial_number);
            twin_options.insert(twin_options.end(), {"--hw-version", package_hw_version, "--record-requests",
                                                     (run_dir / "twin-requests").string()});
            twin = std::make_unique<simulated_dongle>(SIMULATED_DONGLE_PATH, twin_options, run_dir / "twin.log");
        }
        {
            isolated_program running(setup);
            if (during)
                during(running);
            result.ending = running.finish();
        }
        result.dongle_ended_well = dongle.stop() && (!twin || twin->stop());
        result.dongle_log = read_file(run_dir / "dongle.log");
        for (const std::string& name : names_in(run_dir / "images")) {
            if (ends_with(name, ".bin"))
                result.images.push_back(name.substr(0, name.size() - 4));
        }
        std::sort(result.images.begin(), result.images.end());
        result.requests = read_file(run_dir / "requests");
        result.decoy_received = read_file(run_dir / "decoy");
        result.twin_requests = read_file(run_dir / "twin-requests");
        result.left_in_temp = names_in(run_dir / "temp");
        return result;
    }

    // xelt_dfu on /dev/ttyACM0 with `package`, waiting `timeout` seconds for the dongle to restart.
    multi_image_run run_xelt_dfu(const package_file& package, const std::string& timeout,
                                 const std::vector<std::string>& dongle_options)
    {
        return run(XELT_DFU_PATH, {"dfu", "usb-serial", "-pkg", package.name, "-p", "/dev/ttyACM0", "-t", timeout},
                   package, dongle_options);
    }

    // A second dongle in update mode under this name beside the dongle from the start,
    // with the dongle's serial number, in the runs that follow.
    std::optional<std::string> twin_port;

private:
    scoped_temp_dir base_;
    int runs_ = 0;
};

// A package of a bootloader and an application: the development package's
// application, after a bootloader of `bootloader_version` made for its SoftDevice.
package_file bootloader_and_application_package(const fs::path& scratch, std::uint32_t bootloader_version)
{
    const package_parts application = read_package_parts(MULTI_IMAGE_PACKAGE_PATH, scratch, "application");
    const std::string bootloader(20000, '\x42');
    init_packet packet = nrfutil_init_packet(bootloader_fw_type, bootloader.size(), sha256_of(bootloader));
    packet.fw_version = bootloader_version;
    packet.hw_version = 0xDEADBEEF;
    packet.sd_req = {0x100};
    packet.is_signed = true;
    packet.signature_type = ecdsa_p256_sha256_signature_type;
    packet.signature = std::string(64, '\x5A'); // the simulated dongle has no key to check it with
    return {"fw_app_2.0.zip",
            make_zip({{"manifest.json", R"({"manifest": {"bootloader": {"bin_file": "bl.bin", "dat_file": "bl.dat"},
                                           "application": {"bin_file": "app.bin", "dat_file": "app.dat"}}})"},
                      {"bl.bin", bootloader},
                      {"bl.dat", encode_init_packet(packet)},
                      {"app.bin", application.image},
                      {"app.dat", application.init_packet}})};
}

// Both images reach the dongle across its reset, whichever name its port comes back
// under, and a second dongle in update mode that appears meanwhile gets nothing.
TEST_F(MultiImage, FlashesEveryImageAcrossTheDonglesReset)
{
    struct reset_case {
        std::string name;
        std::vector<std::string> dongle;
    };
    for (const reset_case& c : {
             reset_case{"back under its name", {}},
             reset_case{"back under a new name, another dongle in update mode under its old one",
                        {"--restart-name", "ttyACM1", "--decoy", "0000DEC0Y001"}},
             reset_case{"back under its name, another dongle in update mode under a new one",
                        {"--decoy", "0000DEC0Y001", "--decoy-name", "ttyACM1"}},
         }) {
        SCOPED_TRACE(c.name);
        const multi_image_run result = run(FLASH_NRF_PATH, {}, development_package, c.dongle);

        EXPECT_EQ(result.ending.output, program_start + waiting_after_softdevice + device_programmed);
        EXPECT_EQ(result.ending.exit_status, 0) << result.dongle_log;
        ASSERT_TRUE(result.dongle_ended_well) << result.dongle_log;
        EXPECT_EQ(result.images, (std::vector<std::string>{"1-softdevice_bootloader", "2-application"}))
            << result.dongle_log;
        EXPECT_EQ(differences_from_package(result.run_dir / "images", MULTI_IMAGE_PACKAGE_PATH, every_image_recorded,
                                           result.run_dir),
                  "")
            << result.dongle_log;
        EXPECT_EQ(result.decoy_received, "") << "the other dongle heard nothing";
    }
}

// Packages that xelt_dfu pkg generate signs, of the development package's images,
// onto a dongle whose bootloader holds a public key, as the SDK's secure bootloader
// does: taken whole when they are signed with its key (the multi-image package by
// the engine and by the real nrfutil, a SoftDevice and a bootloader alone by
// nrfutil); refused at the first init packet (0x05) when signed with another key,
// before anything is erased.
TEST_F(MultiImage, DongleWithAPublicKeyTakesOnlyPackagesSignedWithIt)
{
    const package_parts sd_bl = read_package_parts(MULTI_IMAGE_PACKAGE_PATH, base(), "softdevice_bootloader");
    const std::uint32_t softdevice_size = parse_init_packet(sd_bl.init_packet).sd_size.value_or(0);
    write_file(base() / "sd.bin", sd_bl.image.substr(0, softdevice_size));
    write_file(base() / "bl.bin", sd_bl.image.substr(softdevice_size));
    write_file(base() / "app.bin", read_package_parts(MULTI_IMAGE_PACKAGE_PATH, base(), "application").image);
    const auto xelt_dfu = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), XELT_DFU_PATH);
        const process_ending ran = run_process(arguments, "", errors_to(base() / "xelt_dfu_errors"));
        EXPECT_EQ(ran.exit_status, 0) << ran.errors;
    };
    for (const char* key : {"key", "other"}) {
        const std::string pem = (base() / key).string();
        xelt_dfu({"keys", "generate", pem + ".pem"});
        xelt_dfu({"keys", "display", pem + ".pem", "--key", "pk", "--format", "pem", "--out_file", pem + ".pub"});
    }
    // The multi-image package, and a SoftDevice and a bootloader alone, for the SoftDevice the dongle holds.
    const std::vector<std::string> common{"--hw-version", "0xDEADBEEF", "--sd-req", "0xCA", "--key-file",
                                          (base() / "key.pem").string()};
    const std::vector<std::string> softdevice{"--softdevice", (base() / "sd.bin").string()};
    const std::vector<std::string> bootloader{"--bootloader", (base() / "bl.bin").string(), "--bootloader-version",
                                              "2"};
    const std::vector<std::string> application{"--application", (base() / "app.bin").string(),
                                               "--application-version-string", "1.8.5", "--sd-id", "0x0100"};
    const auto make_package = [&](const std::string& name, const std::vector<std::vector<std::string>>& parts) {
        std::vector<std::string> arguments{"pkg", "generate"};
        for (const auto& part : parts)
            arguments.insert(arguments.end(), part.begin(), part.end());
        arguments.push_back((base() / name).string());
        xelt_dfu(arguments);
        return base() / name;
    };
    const fs::path multi_image = make_package("multi_image.zip", {softdevice, bootloader, application, common});
    const fs::path softdevice_alone = make_package("softdevice.zip", {softdevice, common});
    const fs::path bootloader_alone = make_package("bootloader.zip", {bootloader, common});

    struct key_case {
        std::string name;
        fs::path package;
        std::vector<image_recorded_as> recorded_as;
        fs::path program;
        tool_on_path tool;
        std::string public_key;
    };
    for (const key_case& c : {
             key_case{"its key, the engine", multi_image, every_image_recorded, FLASH_NRF_PATH, tool_on_path::none,
                      "key.pub"},
             key_case{"its key, nrfutil", multi_image, every_image_recorded, FLASH_NRF_NRFUTIL_PATH,
                      tool_on_path::real_nrfutil, "key.pub"},
             key_case{"a SoftDevice alone, nrfutil", softdevice_alone, {{"softdevice", "1-softdevice"}},
                      FLASH_NRF_NRFUTIL_PATH, tool_on_path::real_nrfutil, "key.pub"},
             key_case{"a bootloader alone, nrfutil", bootloader_alone, {{"bootloader", "1-bootloader"}},
                      FLASH_NRF_NRFUTIL_PATH, tool_on_path::real_nrfutil, "key.pub"},
             key_case{"another key", multi_image, {}, FLASH_NRF_PATH, tool_on_path::none, "other.pub"},
         }) {
        SCOPED_TRACE(c.name);
        if (c.tool == tool_on_path::real_nrfutil && real_nrfutil_unavailable())
            continue;
        const multi_image_run result =
            run(c.program, {}, {package_name, read_file(c.package)},
                {"--public-key", (base() / c.public_key).string(), "--restart-delay", "1000"}, c.tool);
        ASSERT_TRUE(result.dongle_ended_well) << result.dongle_log;
        if (c.public_key == "key.pub") {
            EXPECT_EQ(result.ending.exit_status, 0) << result.ending.errors << result.dongle_log;
            EXPECT_EQ(differences_from_package(result.run_dir / "images", c.package, c.recorded_as, result.run_dir),
                      "")
                << result.dongle_log;
        } else {
            const auto invalid_object = std::find_if(refusal_texts.begin(), refusal_texts.end(),
                                                     [](const refusal_text& refusal) { return refusal.result == 0x05; });
            EXPECT_EQ(result.ending.output, program_start + flashing_error + invalid_object->text + "\n"
                                                + pause_prompt);
            EXPECT_EQ(result.ending.exit_status, 1);
            EXPECT_TRUE(result.images.empty());
            EXPECT_NE(result.dongle_log.find("init packet refused: its signature is not the public key's"),
                      std::string::npos)
                << result.dongle_log;
        }
    }
}

// A rerun after an update that stopped after the SoftDevice and bootloader: the
// dongle refuses them as not newer, or as made for the SoftDevice it had then; the
// engine says so and goes on. The application's own SoftDevice requirement stays
// the dongle's to check: where it does not fit, the run ends there.
TEST_F(MultiImage, RerunSkipsWhatTheDongleHasAlready)
{
    struct rerun_case {
        std::string name;
        std::vector<std::string> dongle;
        std::string output;
        int status;
        std::vector<std::string> images;
    };
    for (const rerun_case& c : {
             rerun_case{"the SoftDevice and bootloader are on the dongle",
                        holding_the_packages_softdevice_and_bootloader,
                        program_start + skipped("SoftDevice and bootloader", "result 0x0B, extended error 0x05")
                            + device_programmed,
                        0,
                        {"1-application"}},
             rerun_case{"the dongle runs another SoftDevice than the package's parts are made for",
                        {"--softdevice-id", "0xB6", "--softdevice-version", "6001001"},
                        program_start + skipped("SoftDevice and bootloader", "result 0x0B, extended error 0x07")
                            + flashing_error
                            + "the package needs a SoftDevice that the dongle does not have (result 0x0B, extended "
                              "error 0x07)\n"
                            + pause_prompt,
                        1,
                        {}},
         }) {
        SCOPED_TRACE(c.name);
        const multi_image_run result = run(FLASH_NRF_PATH, {}, development_package, c.dongle);

        EXPECT_EQ(result.ending.output, c.output);
        EXPECT_EQ(result.ending.exit_status, c.status) << result.dongle_log;
        ASSERT_TRUE(result.dongle_ended_well) << result.dongle_log;
        EXPECT_EQ(result.images, c.images) << result.dongle_log;
        EXPECT_EQ(result.requests.find("restarted"), std::string::npos) << "the dongle did not reset";
    }
}

// A dongle that does not come back in update mode ends the run with what to do,
// after the time the engine was told to wait (xelt_dfu's -t).
TEST_F(MultiImage, DongleThatDoesNotComeBackEndsTheRunWithWhatToDo)
{
    for (const std::vector<std::string>& dongle :
         std::vector<std::vector<std::string>>{{"--restart", "never"}, {"--restart-delay", "4000"}}) {
        SCOPED_TRACE(testing::PrintToString(dongle));
        const multi_image_run result = run_xelt_dfu(development_package, "1", dongle);

        EXPECT_EQ(result.ending.output, waiting_after_softdevice);
        EXPECT_EQ(result.ending.errors,
                  xelt_dfu_error + did_not_come_back("SoftDevice and bootloader", "not within 1 s") + "\n");
        EXPECT_EQ(result.ending.exit_status, 1);
        ASSERT_TRUE(result.dongle_ended_well) << result.dongle_log;
        EXPECT_EQ(result.images, std::vector<std::string>{"1-softdevice_bootloader"}) << result.dongle_log;
    }
}

// After a bootloader alone, a dongle with a valid application starts it instead of
// coming back in update mode: the flasher reports it at once, with what to do, and
// the rerun that the user is told to make skips the bootloader it has now.
TEST_F(MultiImage, BootloaderThatStartsTheApplicationIsReportedAndTheRerunGoesOn)
{
    const package_file package = bootloader_and_application_package(base(), 3);
    const std::vector<std::string> softdevice_of_the_application{"--softdevice-id", "0x100", "--softdevice-version",
                                                                 "7002000"};
    const std::string start = banner + version_line("2.0") + use_port("/dev/ttyACM0");
    {
        SCOPED_TRACE("the update");
        const multi_image_run result = run(FLASH_NRF_PATH, {}, package, softdevice_of_the_application);
        EXPECT_EQ(result.ending.output, start + waiting_for_restart("bootloader")
                                            + flashing_error
                                            + did_not_come_back("bootloader", "it started its application") + "\n"
                                            + pause_prompt);
        EXPECT_EQ(result.ending.exit_status, 1);
        ASSERT_TRUE(result.dongle_ended_well) << result.dongle_log;
        EXPECT_EQ(result.images, std::vector<std::string>{"1-bootloader"}) << result.dongle_log;
    }
    {
        SCOPED_TRACE("the rerun, on a dongle in update mode again with the new bootloader");
        std::vector<std::string> dongle = softdevice_of_the_application;
        dongle.insert(dongle.end(), {"--bootloader-version", "3"});
        const multi_image_run result = run(FLASH_NRF_PATH, {}, package, dongle);
        EXPECT_EQ(result.ending.output,
                  start + skipped("bootloader", "result 0x0B, extended error 0x05") + device_programmed);
        EXPECT_EQ(result.ending.exit_status, 0) << result.dongle_log;
        ASSERT_TRUE(result.dongle_ended_well) << result.dongle_log;
        EXPECT_EQ(result.images, std::vector<std::string>{"1-application"}) << result.dongle_log;
    }
}

// Ctrl+C while the dongle restarts ends the distribution as it does mid-transfer,
// and leaves nothing in the temporary directory.
TEST_F(MultiImage, CtrlCWhileTheDongleRestartsLeavesNothing)
{
    const multi_image_run result =
        run(XELT_FLASHER_MULTI_IMAGE_PATH, {}, {"unused_app_.zip", ""}, {"--restart-delay", "30000"},
            tool_on_path::none, [](isolated_program& program) {
                ASSERT_TRUE(program.wait_for_output(waiting_after_softdevice));
                program.signal_group(SIGINT);
            });

    EXPECT_EQ(result.ending.signal, SIGINT);
    EXPECT_TRUE(result.left_in_temp.empty());
    EXPECT_EQ(result.images, std::vector<std::string>{"1-softdevice_bootloader"}) << result.dongle_log;
}

// Two ports in update mode with the dongle's serial number, from the start or once
// the dongle comes back from its reset: the engine cannot tell which is the dongle,
// says so and sends nothing to either.
TEST_F(MultiImage, TwoPortsInUpdateModeWithTheDonglesSerialNumberGetNothing)
{
    const std::string ambiguous = ambiguous_serial_number(simulated_dongle_serial_number, "/dev/ttyACM0", "/dev/ttyACM1");
    {
        SCOPED_TRACE("from the start");
        twin_port = "ttyACM1";
        const multi_image_run flasher = run(FLASH_NRF_PATH, {}, development_package, {});
        EXPECT_EQ(flasher.ending.output, program_start + flashing_error + ambiguous + "\n" + pause_prompt);
        EXPECT_EQ(flasher.ending.exit_status, 1);
        const multi_image_run engine = run_xelt_dfu(development_package, "60", {});
        EXPECT_EQ(engine.ending.errors, xelt_dfu_error + ambiguous + "\n");
        EXPECT_EQ(engine.ending.exit_status, 1);
        twin_port.reset();
        for (const multi_image_run& result : {flasher, engine}) {
            ASSERT_TRUE(result.dongle_ended_well) << result.dongle_log;
            EXPECT_EQ(result.requests, "");
            EXPECT_EQ(result.twin_requests, "");
        }
    }
    {
        SCOPED_TRACE("as the dongle comes back, the other under its old name");
        const multi_image_run result = run(FLASH_NRF_PATH, {}, development_package,
                                           {"--restart-name", "ttyACM1", "--decoy", simulated_dongle_serial_number});
        EXPECT_EQ(result.ending.output, program_start + waiting_after_softdevice + flashing_error
                                            + ambiguous + "\n" + pause_prompt);
        EXPECT_EQ(result.ending.exit_status, 1);
        ASSERT_TRUE(result.dongle_ended_well) << result.dongle_log;
        EXPECT_EQ(result.images, std::vector<std::string>{"1-softdevice_bootloader"}) << result.dongle_log;
        EXPECT_TRUE(ends_with(result.requests, "restarted\n")) << "nothing after the reset";
        EXPECT_EQ(result.decoy_received, "");
    }
}

// A program started with standard input, output and error closed (as a service or
// a careless script may start it) keeps its text and its reading away from the
// dongle: the dongle gets the very requests of a run with open streams, and nothing
// else, across its reset. Only the exit status says how it went.
TEST_F(MultiImage, ClosedStandardStreamsReachNoPort)
{
    const auto close_standard_streams = [] {
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
    };
    const multi_image_run with_streams = run(FLASH_NRF_PATH, {}, development_package, {});
    ASSERT_EQ(with_streams.ending.exit_status, 0) << with_streams.dongle_log;
    struct program_case {
        const char* program;
        std::vector<std::string> arguments;
    };
    for (const program_case& c : {program_case{FLASH_NRF_PATH, {}},
                                  program_case{XELT_DFU_PATH, {"dfu", "usb-serial", "-pkg", package_name, "-p",
                                                               "/dev/ttyACM0"}}}) {
        SCOPED_TRACE(c.program);
        const multi_image_run result =
            run(c.program, c.arguments, development_package, {}, tool_on_path::none, nullptr, close_standard_streams);

        EXPECT_EQ(result.ending.output, "");
        EXPECT_EQ(result.ending.exit_status, 0) << result.dongle_log;
        ASSERT_TRUE(result.dongle_ended_well) << result.dongle_log;
        EXPECT_TRUE(result.requests == with_streams.requests) << "the request streams differ\n" << result.dongle_log;
        EXPECT_EQ(differences_from_package(result.run_dir / "images", MULTI_IMAGE_PACKAGE_PATH, every_image_recorded,
                                           result.run_dir),
                  "")
            << result.dongle_log;
    }
}

// Each drawing of a line that a program showed on a terminal: the pieces of
// `shown` that a CR or LF ends, without the Erase in Line that takes no room.
std::vector<std::string> drawings(const std::string& shown)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t end; (end = shown.find_first_of("\r\n", start)) != std::string::npos; start = end + 1) {
        std::string piece = shown.substr(start, end - start);
        for (std::size_t erase; (erase = piece.find("\x1b[K")) != std::string::npos;)
            piece.erase(erase, 3);
        pieces.push_back(piece);
    }
    return pieces;
}

// What the terminal shows at the end, each row ended by a line break.
std::string as_last_drawn(const std::string& shown)
{
    const std::vector<std::string> screen = final_screen(shown);
    std::string lines;
    for (std::size_t row = 0; row + 1 < screen.size(); ++row)
        lines += screen[row] + "\n";
    return lines;
}

// Both bars of the package fit the terminal's window, whose width the program asks
// the system for; on a window too narrow for a bar, the progress goes in lines. The
// program's other lines are the terminal's to wrap.
TEST_F(MultiImage, ProgressFitsTheTerminalsWidth)
{
    struct width_case {
        unsigned short columns;
        std::string shown_at_the_end;
    };
    std::string plain_lines;
    for (const std::string label : {"SoftDevice+bootloader", "Application"}) {
        for (int percent = 0; percent <= 100; percent += 10)
            plain_lines += "  " + label + " " + std::to_string(percent) + "%\n";
        plain_lines += label == "Application" ? device_programmed : waiting_after_softdevice;
    }
    const width_case cases[] = {
        {50, "  SoftDevice+bootloader [#################]  100%\n" + waiting_after_softdevice
                 + "  Application           [#################]  100%\n" + device_programmed},
        {30, plain_lines},
    };
    for (const width_case& c : cases) {
        SCOPED_TRACE(c.columns);
        pseudo_terminal terminal;
        const multi_image_run result =
            run(XELT_DFU_PATH, {"dfu", "usb-serial", "-pkg", package_name, "-p", "/dev/ttyACM0"}, development_package,
                {}, tool_on_path::none, nullptr, [&terminal, columns = c.columns] {
                    dup2(terminal.terminal_fd(), STDOUT_FILENO);
                    const winsize window{24, columns, 0, 0};
                    ioctl(STDOUT_FILENO, TIOCSWINSZ, &window);
                });

        EXPECT_EQ(result.ending.exit_status, 0) << result.ending.errors << result.dongle_log;
        const std::string shown = terminal.output();
        EXPECT_EQ(as_last_drawn(shown), c.shown_at_the_end) << shown;
        for (const std::string& drawing : drawings(shown)) {
            const bool progress = starts_with(drawing, "  ");
            EXPECT_TRUE(!progress || drawing.size() < c.columns) << drawing;
        }
    }
}

// The window made narrower while a bar grows: the bar is drawn again to fit, short
// of the window's last column, and nothing of the wider bar is left beside it.
TEST_F(MultiImage, BarOnAWindowMadeNarrowerLeavesNothingOfTheWiderOneBehind)
{
    pseudo_terminal terminal;
    std::optional<window_narrowed> narrowed;
    const multi_image_run result = run(
        XELT_DFU_PATH, {"dfu", "usb-serial", "-pkg", package_name, "-p", "/dev/ttyACM0"}, development_package,
        {"--flash-time", "40"}, tool_on_path::none,
        [&](isolated_program&) {
            if (!terminal.wait_for_output("SoftDevice+bootloader [#"))
                return;
            narrowed = window_narrowed{terminal.output().size(), 50};
            const winsize narrow{24, 50, 0, 0};
            ioctl(terminal.terminal_fd(), TIOCSWINSZ, &narrow);
        },
        [&terminal] {
            dup2(terminal.terminal_fd(), STDOUT_FILENO);
            const winsize wide{24, 120, 0, 0};
            ioctl(STDOUT_FILENO, TIOCSWINSZ, &wide);
        });

    EXPECT_EQ(result.ending.exit_status, 0) << result.ending.errors << result.dongle_log;
    ASSERT_TRUE(narrowed) << terminal.output();
    const std::string shown = terminal.output();
    const std::vector<std::string> screen = final_screen(shown, {*narrowed});
    ASSERT_GE(screen.size(), 3u) << shown;
    EXPECT_EQ(screen[0], "  SoftDevice+bootloader [#################]  100%") << shown;
    EXPECT_EQ(screen[2], "  Application           [#################]  100%") << shown;
}

// The engine sends every image as the real nrfutil 6.1.7 does: the same requests
// over one connection per image, byte for byte.
TEST_F(MultiImage, EngineSendsWhatNrfutilSendsForEveryImage)
{
    if (const auto why = real_nrfutil_unavailable())
        GTEST_SKIP() << *why;
    const multi_image_run engine = run(FLASH_NRF_PATH, {}, development_package, {"--restart-delay", "1000"});
    const multi_image_run nrfutil = run(FLASH_NRF_NRFUTIL_PATH, {}, development_package,
                                        {"--restart-delay", "1000"}, tool_on_path::real_nrfutil);

    ASSERT_EQ(engine.ending.exit_status, 0) << engine.dongle_log;
    ASSERT_EQ(nrfutil.ending.exit_status, 0) << nrfutil.ending.errors << nrfutil.dongle_log;
    EXPECT_NE(engine.requests.find("restarted\n"), std::string::npos);
    EXPECT_TRUE(engine.requests == nrfutil.requests) << "the request streams differ";
}

// The real nrfutil flashes the multi-image development package through the
// program's nrfutil variant (which takes the package from its working directory):
// it sends the SoftDevice+bootloader image, the dongle resets and comes back a
// second later under the same name, as nrfutil expects, and it sends the
// application. Both images arrive whole, the dongle holds the new SoftDevice and
// bootloader, and the requests are recorded per connection.
TEST_F(MultiImage, NrfutilFlashesEveryImageAcrossTheDonglesReset)
{
    if (const auto why = real_nrfutil_unavailable())
        GTEST_SKIP() << *why;
    const multi_image_run result = run(FLASH_NRF_NRFUTIL_PATH, {}, development_package, {"--restart-delay", "1000"},
                                       tool_on_path::real_nrfutil);

    ASSERT_TRUE(result.dongle_ended_well) << result.dongle_log;
    EXPECT_TRUE(starts_with(result.ending.output, program_start)) << result.ending.output;
    EXPECT_TRUE(ends_with(result.ending.output, "\n" + device_programmed)) << result.ending.output;
    EXPECT_EQ(result.ending.exit_status, 0) << result.ending.errors << result.dongle_log;
    EXPECT_EQ(differences_from_package(result.run_dir / "images", MULTI_IMAGE_PACKAGE_PATH, every_image_recorded,
                                       result.run_dir),
              "")
        << result.dongle_log;
    EXPECT_NE(result.dongle_log.find("holds now: SoftDevice 0x100 (version 7002000), bootloader version 2, a valid "
                                     "application (version 10805)"),
              std::string::npos)
        << result.dongle_log;
    // One connection per image, each opened as nrfutil opens it: Set PRN 0, Get MTU.
    const std::size_t restart = result.requests.find("restarted\n");
    ASSERT_NE(restart, std::string::npos) << "the dongle reset once";
    EXPECT_EQ(result.requests.find("restarted\n", restart + 1), std::string::npos);
    EXPECT_EQ(result.requests.rfind("020000\n07\n", 0), 0u);
    EXPECT_EQ(result.requests.compare(restart, 20, "restarted\n020000\n07\n"), 0);
}

// A rerun through the real nrfutil after an update that stopped between its
// images: the part that is on the dongle already is refused at its init packet,
// before anything is erased.
TEST_F(MultiImage, NrfutilRefusesTheRerunOfAHalfFinishedUpdateAtTheFirstImage)
{
    if (const auto why = real_nrfutil_unavailable())
        GTEST_SKIP() << *why;
    struct rerun_case {
        std::string name;
        std::vector<std::string> dongle;
        std::string tool_error;
    };
    for (const rerun_case& c : {
             rerun_case{"the SoftDevice and bootloader are on the dongle: the bootloader is not newer",
                        holding_the_packages_softdevice_and_bootloader,
                        "Extended Error 0x05: The firmware version is too low."},
             rerun_case{"another SoftDevice is on the dongle than the package runs on",
                        {"--softdevice-id", "0xB6", "--softdevice-version", "6001001"},
                        "Extended Error 0x07: The array of supported SoftDevices for the update does not contain "
                        "the FWID of the current SoftDevice."},
         }) {
        SCOPED_TRACE(c.name);
        const multi_image_run result =
            run(FLASH_NRF_NRFUTIL_PATH, {}, development_package, c.dongle, tool_on_path::real_nrfutil);

        ASSERT_TRUE(result.dongle_ended_well) << result.dongle_log;
        EXPECT_TRUE(ends_with(result.ending.output, flashing_error + "nrfutil exited with status 1\n" + pause_prompt))
            << result.ending.output;
        EXPECT_NE(result.ending.errors.find(c.tool_error), std::string::npos) << result.ending.errors;
        EXPECT_TRUE(names_in(result.run_dir / "images").empty()) << "nothing was put in place";
    }
}

} // namespace
