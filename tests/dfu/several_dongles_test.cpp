// Runs of the real xelt_dfu on a machine with several dongles at once: simulated
// dongles in one live /dev and /sys fixture, each with a serial number of its own,
// beside a dongle of the same vendor running its application and a USB-serial
// adapter, neither of which may receive a byte: device list, and the update of
// several dongles at once (--all, -snr, --json).

#include "dfu/dongle_runs.h"
#include "support/program_texts.h"
#include "support/pseudo_terminal.h"
#include "support/scoped_temp_dir.h"
#include "support/terminal_screen.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The hex lines of a simulated dongle's request record that asking every version
// of a dongle with a bootloader, a SoftDevice and an application gives.
const std::string asked_every_version = "00\n0a\n0b00\n0b01\n0b02\n";

struct tray_port {
    std::string name;
    std::string serial_number;
    std::unique_ptr<simulated_dongle> simulator;
};

class SeveralDongles : public testing::Test {
protected:
    void SetUp() override
    {
        if (const auto why = isolation_unavailable())
            GTEST_SKIP() << *why;
        setup_ = setup_for_restarting_transfer(XELT_DFU_PATH, base(), tool_on_path::none);
    }

    fs::path base() const { return base_.path(); }

    // A simulator that shows in the fixture as /dev/`name` with `serial_number`, told
    // `options`; --start-as among them makes it another device than a dongle in
    // update mode. It records what it got under base/records.
    void add_port(const std::string& name, const std::string& serial_number, std::vector<std::string> options = {})
    {
        const fs::path records = base() / "records";
        fs::create_directories(records);
        std::vector<std::string> all = dongle_options_in_fixture(base(), name, serial_number);
        all.insert(all.end(), {"--hw-version", development_package_hw_version, "--record-requests", (records / (name + ".requests")).string(),
                               "--record-decoy", (records / (name + ".received")).string()});
        all.insert(all.end(), options.begin(), options.end());
        ports_.push_back({name, serial_number,
                          std::make_unique<simulated_dongle>(SIMULATED_DONGLE_PATH, all, records / (name + ".log"))});
    }

    // The usual tray: two dongles in update mode, the first with a SoftDevice and an
    // application, the second with neither and a newer bootloader; between them a
    // dongle running its application; and a USB-serial adapter.
    void add_usual_tray()
    {
        add_port("ttyACM0", "E1D0C0FFEE01");
        add_port("ttyACM1", "E1D0C0FFEE02", {"--start-as", "application"});
        add_port("ttyACM2", "E1D0C0FFEE03",
                 {"--softdevice-id", "0", "--application", "invalid", "--bootloader-version", "4"});
        add_port("ttyUSB1", "0042", {"--start-as", "adapter"});
    }

    process_ending run_xelt_dfu(const std::vector<std::string>& arguments)
    {
        setup_.arguments = arguments;
        return run_isolated(setup_, "");
    }

    // What the simulator of that port recorded, once every simulator has ended: the
    // requests it answered, or the bytes it took without answering.
    std::string requests_to(const std::string& name) { return record_of(name + ".requests"); }
    std::string received_by(const std::string& name) { return record_of(name + ".received"); }

    isolated_setup setup_;

private:
    std::string record_of(const std::string& file)
    {
        for (tray_port& port : ports_)
            EXPECT_TRUE(port.simulator->stop()) << port.name;
        return read_file(base() / "records" / file);
    }

    scoped_temp_dir base_;
    std::vector<tray_port> ports_;
};

TEST_F(SeveralDongles, DeviceListShowsEachDongleInUpdateModeWithWhatItHolds)
{
    add_usual_tray();
    add_port("ttyACM3", "E1D0C0FFEE04", {"--protocol", "reduced"});
    const process_ending run = run_xelt_dfu({"device", "list"});
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.output,
              "/dev/ttyACM0 E1D0C0FFEE01: bootloader 1, SoftDevice 7.0.1, application 0 (114688 bytes), "
              "nRF52840 AAD0 with 1024 KiB flash and 256 KiB RAM\n"
              "/dev/ttyACM2 E1D0C0FFEE03: bootloader 4, SoftDevice none, application none, "
              "nRF52840 AAD0 with 1024 KiB flash and 256 KiB RAM\n"
              "/dev/ttyACM3 E1D0C0FFEE04: bootloader unknown, SoftDevice unknown, application unknown, "
              "hardware unknown\n");
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(requests_to("ttyACM0"), asked_every_version);
    EXPECT_EQ(requests_to("ttyACM2"), "00\n0a\n0b00\n0b01\n");
    EXPECT_EQ(requests_to("ttyACM3"), "00\n0a\n0b00\n");
    EXPECT_EQ(received_by("ttyACM1"), "");
    EXPECT_EQ(received_by("ttyUSB1"), "");
}

TEST_F(SeveralDongles, DeviceListInJsonIsOneArrayForScripts)
{
    add_usual_tray();
    add_port("ttyACM3", "E1D0C0FFEE04", {"--protocol", "reduced"});
    const process_ending run = run_xelt_dfu({"device", "list", "--json"});
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    const auto list = nlohmann::json::parse(run.output);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 3u) << run.output;

    const auto& full = list[0];
    EXPECT_EQ(full["port"], "/dev/ttyACM0");
    EXPECT_EQ(full["serial_number"], "E1D0C0FFEE01");
    EXPECT_EQ(full["state"], "ready");
    EXPECT_EQ(full["bootloader"]["version"], 1);
    EXPECT_EQ(full["softdevice"]["version"], 7000001);
    EXPECT_EQ(full["softdevice"]["text"], "7.0.1");
    EXPECT_EQ(full["application"]["version"], 0);
    EXPECT_EQ(full["application"]["size"], 114688);
    EXPECT_EQ(full["hardware"]["part"], "nRF52840");
    EXPECT_EQ(full["hardware"]["flash_size"], 1048576);
    EXPECT_EQ(full["hardware"]["ram_size"], 262144);

    const auto& bare = list[1];
    EXPECT_EQ(bare["serial_number"], "E1D0C0FFEE03");
    EXPECT_EQ(bare["bootloader"]["version"], 4);
    EXPECT_TRUE(bare["softdevice"].is_null());
    EXPECT_TRUE(bare["application"].is_null());

    // What a reduced-protocol bootloader does not tell is left out, not made up.
    const auto& reduced = list[2];
    EXPECT_EQ(reduced["port"], "/dev/ttyACM3");
    EXPECT_EQ(reduced["state"], "ready");
    for (const char* unknown : {"bootloader", "softdevice", "application", "hardware"})
        EXPECT_FALSE(reduced.contains(unknown)) << unknown;
    EXPECT_EQ(received_by("ttyACM1"), "");
    EXPECT_EQ(received_by("ttyUSB1"), "");
}

TEST_F(SeveralDongles, DeviceListWithAPortAsksThatPortAlone)
{
    add_usual_tray();
    const process_ending run = run_xelt_dfu({"device", "list", "-p", "/dev/ttyACM2", "--json"});
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    const auto list = nlohmann::json::parse(run.output);
    ASSERT_EQ(list.size(), 1u) << run.output;
    EXPECT_EQ(list[0]["port"], "/dev/ttyACM2");
    EXPECT_EQ(list[0]["serial_number"], "E1D0C0FFEE03");
    EXPECT_EQ(requests_to("ttyACM0"), "");
    EXPECT_EQ(received_by("ttyACM1"), "");
}

// A port that is no dongle in update mode, named with -p, gets no byte; its line
// says what it is.
TEST_F(SeveralDongles, DeviceListWithAPortThatIsNoDongleInUpdateModeSendsItNothing)
{
    add_usual_tray();
    for (const auto& [port, line] : std::vector<std::pair<std::string, std::string>>{
             {"/dev/ttyACM1", "/dev/ttyACM1 E1D0C0FFEE02: " + not_in_update_mode("XELT Dongle")},
             {"/dev/ttyUSB1", "/dev/ttyUSB1 0042: " + not_in_update_mode("CP2102 USB to UART Bridge Controller")}}) {
        SCOPED_TRACE(port);
        const process_ending text = run_xelt_dfu({"device", "list", "-p", port});
        EXPECT_EQ(text.exit_status, 0) << text.errors;
        EXPECT_EQ(text.output, line + "\n");
        const process_ending json = run_xelt_dfu({"device", "list", "-p", port, "--json"});
        const auto list = nlohmann::json::parse(json.output);
        ASSERT_EQ(list.size(), 1u) << json.output;
        EXPECT_EQ(list[0]["port"], port);
        EXPECT_EQ(list[0]["state"], "not_in_update_mode");
    }
    EXPECT_EQ(received_by("ttyACM1"), "");
    EXPECT_EQ(received_by("ttyUSB1"), "");
}

TEST_F(SeveralDongles, DeviceListShowsABusyPortAsBusyAndTheOthersAsUsual)
{
    add_port("ttyACM0", "E1D0C0FFEE01");
    add_port("ttyACM1", "E1D0C0FFEE02");
    const fs::path held_port = fs::read_symlink(base() / "dev" / "ttyACM1");
    const int other_program = open(held_port.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other_program, 0);
    ASSERT_EQ(flock(other_program, LOCK_EX), 0);
    const process_ending run = run_xelt_dfu({"device", "list"});
    close(other_program);
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.output.substr(0, run.output.find('\n')),
              "/dev/ttyACM0 E1D0C0FFEE01: bootloader 1, SoftDevice 7.0.1, application 0 (114688 bytes), "
              "nRF52840 AAD0 with 1024 KiB flash and 256 KiB RAM");
    EXPECT_NE(run.output.find("\n/dev/ttyACM1 E1D0C0FFEE02: busy: the port /dev/ttyACM1 is in use by another "
                              "program"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(requests_to("ttyACM1"), "");
}

TEST_F(SeveralDongles, DeviceListWithoutDonglesSaysSoAndSucceeds)
{
    add_port("ttyACM1", "E1D0C0FFEE02", {"--start-as", "application"});
    const process_ending text = run_xelt_dfu({"device", "list"});
    EXPECT_EQ(text.exit_status, 0) << text.errors;
    EXPECT_EQ(text.output, "No dongle in update mode found.\n");
    const process_ending json = run_xelt_dfu({"device", "list", "--json"});
    EXPECT_EQ(json.exit_status, 0) << json.errors;
    EXPECT_EQ(json.output, "[]\n");
    EXPECT_EQ(received_by("ttyACM1"), "");
}

TEST_F(SeveralDongles, DeviceListRefusesAWrongCommandLineWithTheUsage)
{
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"device", "list", "--all"}, {"device", "list", "-p"}, {"device", "list", "--json", "--json"}}) {
        const process_ending run = run_xelt_dfu(arguments);
        EXPECT_EQ(run.exit_status, 2) << arguments.back();
        EXPECT_EQ(run.errors.rfind(xelt_dfu_usage, 0), 0u) << run.errors;
        EXPECT_EQ(run.output, "");
    }
}

// The application package, flashed onto several dongles at once.
const std::string application_package_name = "NRF52_xelt_dongle_s140_app_1.8.5.zip";

class TrayUpdate : public SeveralDongles {
protected:
    void SetUp() override
    {
        SeveralDongles::SetUp();
        if (IsSkipped())
            return;
        fs::copy_file(FIRMWARE_PACKAGE_PATH, setup_.working_directory / application_package_name);
        fs::copy_file(MULTI_IMAGE_PACKAGE_PATH, setup_.working_directory / multi_image_package_name);
    }

    // A dongle that records the images it put in place under base/images/NAME.
    void add_dongle(const std::string& name, const std::string& serial_number, std::vector<std::string> options = {})
    {
        options.insert(options.end(), {"--record-images", (images_of(name)).string()});
        add_port(name, serial_number, options);
    }

    fs::path images_of(const std::string& name) const { return base() / "images" / name; }

    // What differs between the images the dongle first shown as `name` put in place
    // and the package's; empty when it got them all, byte for byte.
    std::string differences(const std::string& name, const fs::path& package,
                            const std::vector<image_recorded_as>& recorded_as)
    {
        requests_to(name); // every simulator has written its records
        const fs::path scratch = base() / ("scratch-" + name);
        fs::create_directories(scratch);
        return differences_from_package(images_of(name), package, recorded_as, scratch);
    }

    static inline const std::string multi_image_package_name = "NRF52_xelt_dongle_s140_sd_bl_app_1.8.5.zip";
};

const std::vector<image_recorded_as> every_image{{"softdevice_bootloader", "1-softdevice_bootloader"},
                                                {"application", "2-application"}};

// The multi-image package onto two dongles at once: each restarts after its
// SoftDevice and bootloader, and the second comes back under the name the first
// had; each is followed by its own serial number, and each gets every image.
TEST_F(TrayUpdate, AllFlashesEveryDongleAcrossRestartsWherePortNamesCross)
{
    const std::vector<std::string> dongle{"--flash-time", "20"};
    std::vector<std::string> first = dongle;
    first.insert(first.end(), {"--restart-name", "ttyACM2", "--restart-delay", "300"});
    std::vector<std::string> second = dongle;
    second.insert(second.end(), {"--restart-name", "ttyACM0", "--restart-delay", "1500"});
    add_dongle("ttyACM0", "E1D0C0FFEE01", first);
    add_dongle("ttyACM1", "E1D0C0FFEE02", second);
    add_port("ttyACM3", "E1D0C0FFEE03", {"--start-as", "application"});
    add_port("ttyUSB1", "0042", {"--start-as", "adapter"});

    const process_ending run =
        run_xelt_dfu({"dfu", "usb-serial", "-pkg", multi_image_package_name, "--all", "-t", "20"});
    EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
    EXPECT_TRUE(ends_with(run.output, "E1D0C0FFEE01 /dev/ttyACM2: Device programmed.\n"
                                      "E1D0C0FFEE02 /dev/ttyACM0: Device programmed.\n"))
        << run.output;
    EXPECT_NE(run.output.find("E1D0C0FFEE02 /dev/ttyACM1: " + waiting_after_softdevice), std::string::npos)
        << run.output;
    EXPECT_EQ(differences("ttyACM0", MULTI_IMAGE_PACKAGE_PATH, every_image), "");
    EXPECT_EQ(differences("ttyACM1", MULTI_IMAGE_PACKAGE_PATH, every_image), "");
    EXPECT_EQ(received_by("ttyACM3"), "");
    EXPECT_EQ(received_by("ttyUSB1"), "");
}

TEST_F(TrayUpdate, SerialNumbersFlashThoseDonglesAloneAsNrfutilComparesThem)
{
    add_dongle("ttyACM0", "E1D0C0FFEE01");
    add_dongle("ttyACM1", "E1D0C0FFEE02");
    add_dongle("ttyACM2", "E1D0C0FFEE03");
    const process_ending run =
        run_xelt_dfu({"dfu", "usb-serial", "-pkg", application_package_name, "-snr", "00e1d0c0ffee02"});
    EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
    EXPECT_EQ(run.output, "E1D0C0FFEE02 /dev/ttyACM1: sending the Application\n"
                          "E1D0C0FFEE02 /dev/ttyACM1: Application sent\n"
                          "E1D0C0FFEE02 /dev/ttyACM1: Device programmed.\n");
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(differences("ttyACM1", FIRMWARE_PACKAGE_PATH, {{"application", "1-application"}}), "");
    EXPECT_EQ(requests_to("ttyACM0"), "");
    EXPECT_EQ(requests_to("ttyACM2"), "");
}

// One dongle does not come back after its SoftDevice; the others finish, and the
// run ends with status 1 and the sentence of the one that failed.
TEST_F(TrayUpdate, DongleThatNeverComesBackFailsAloneWhileTheOthersFinish)
{
    const std::vector<std::string> dongle{"--restart-delay", "300"};
    add_dongle("ttyACM0", "E1D0C0FFEE01", dongle);
    std::vector<std::string> gone = dongle;
    gone.insert(gone.end(), {"--restart", "never"});
    add_dongle("ttyACM1", "E1D0C0FFEE02", gone);
    add_dongle("ttyACM2", "E1D0C0FFEE03", dongle);
    const process_ending run =
        run_xelt_dfu({"dfu", "usb-serial", "-pkg", multi_image_package_name, "--all", "-t", "3"});
    EXPECT_EQ(run.exit_status, 1) << run.output << run.errors;
    EXPECT_TRUE(ends_with(run.output,
                          "E1D0C0FFEE01 /dev/ttyACM0: Device programmed.\n"
                          "E1D0C0FFEE02 /dev/ttyACM1: failed: "
                              + did_not_come_back("SoftDevice and bootloader", "not within 3 s") + "\n"
                              "E1D0C0FFEE03 /dev/ttyACM2: Device programmed.\n"))
        << run.output;
    EXPECT_EQ(run.errors, xelt_dfu_error + "1 of 3 dongles were not programmed\n");
    EXPECT_EQ(differences("ttyACM0", MULTI_IMAGE_PACKAGE_PATH, every_image), "");
    EXPECT_EQ(differences("ttyACM2", MULTI_IMAGE_PACKAGE_PATH, every_image), "");
}

// A dongle without a USB serial number is known by its port's name alone. The other
// dongle comes back under that name first: it is never taken for the first, which
// fails saying why, having got nothing but its SoftDevice and bootloader, while the
// other is programmed.
TEST_F(TrayUpdate, DongleWithoutASerialNumberNeverTakesThePortAnotherCameBackOn)
{
    add_dongle("ttyACM0", "", {"--restart-name", "ttyACM2", "--restart-delay", "1500"});
    add_dongle("ttyACM1", "E1D0C0FFEE02", {"--restart-name", "ttyACM0", "--restart-delay", "300"});
    const process_ending run =
        run_xelt_dfu({"dfu", "usb-serial", "-pkg", multi_image_package_name, "--all", "-t", "3"});
    EXPECT_EQ(run.exit_status, 1) << run.output << run.errors;
    EXPECT_TRUE(ends_with(run.output,
                          "(no serial number) /dev/ttyACM0: failed: "
                              + did_not_come_back("SoftDevice and bootloader",
                                                  "not within 3 s under the name /dev/ttyACM0, by which alone a "
                                                  "dongle without a USB serial number is known")
                              + "\nE1D0C0FFEE02 /dev/ttyACM0: Device programmed.\n"))
        << run.output;
    EXPECT_EQ(run.errors, xelt_dfu_error + "1 of 2 dongles were not programmed\n");
    EXPECT_EQ(differences("ttyACM1", MULTI_IMAGE_PACKAGE_PATH, every_image), "");
    EXPECT_EQ(differences("ttyACM0", MULTI_IMAGE_PACKAGE_PATH, {{"softdevice_bootloader", "1-softdevice_bootloader"}}),
              "");
}

// Two dongles without a serial number cannot be told apart once they restart: a
// package that restarts them gets neither a byte; one that does not restart them
// programs both.
TEST_F(TrayUpdate, DonglesWithoutSerialNumbersAreUpdatedOnlyWhereTheyDoNotRestart)
{
    add_dongle("ttyACM0", "");
    add_dongle("ttyACM1", "");
    const process_ending restarting =
        run_xelt_dfu({"dfu", "usb-serial", "-pkg", multi_image_package_name, "--all"});
    EXPECT_EQ(restarting.exit_status, 1);
    const std::string refused = ": failed: the dongles on /dev/ttyACM0 and /dev/ttyACM1 have no USB serial number, "
                                "so they cannot be told apart once they restart between the package's images, and "
                                "nothing was sent to either; update them one at a time, each with -p PORT\n";
    EXPECT_EQ(restarting.output, "(no serial number) /dev/ttyACM0" + refused + "(no serial number) /dev/ttyACM1" + refused);
    EXPECT_EQ(restarting.errors, xelt_dfu_error + "2 of 2 dongles were not programmed\n");

    const process_ending staying = run_xelt_dfu({"dfu", "usb-serial", "-pkg", application_package_name, "--all"});
    EXPECT_EQ(staying.exit_status, 0) << staying.output << staying.errors;
    EXPECT_TRUE(ends_with(staying.output, "(no serial number) /dev/ttyACM0: Device programmed.\n"
                                          "(no serial number) /dev/ttyACM1: Device programmed.\n"))
        << staying.output;
    for (const char* name : {"ttyACM0", "ttyACM1"})
        EXPECT_EQ(differences(name, FIRMWARE_PACKAGE_PATH, {{"application", "1-application"}}), "") << name;
}

// Two of three dongles share a serial number: neither gets a byte, and the count
// in the last line is of the dongles, not of the serial numbers.
TEST_F(TrayUpdate, CountOfDonglesNotProgrammedIncludesEveryDongleOfAnAmbiguousSerialNumber)
{
    add_dongle("ttyACM0", "E1D0C0FFEE01");
    add_dongle("ttyACM1", "E1D0C0FFEE02");
    add_dongle("ttyACM2", "E1D0C0FFEE01");
    const process_ending run = run_xelt_dfu({"dfu", "usb-serial", "-pkg", application_package_name, "--all"});
    EXPECT_EQ(run.exit_status, 1) << run.output << run.errors;
    EXPECT_EQ(run.errors, xelt_dfu_error + "2 of 3 dongles were not programmed\n");
    EXPECT_TRUE(ends_with(run.output, "E1D0C0FFEE02 /dev/ttyACM1: Device programmed.\n")) << run.output;
    EXPECT_EQ(requests_to("ttyACM0"), "");
    EXPECT_EQ(requests_to("ttyACM2"), "");
}

// Standard output holds JSON events alone, one object a line, each naming its dongle.
TEST_F(TrayUpdate, JsonEventsAreOneObjectALineForEachDongle)
{
    add_dongle("ttyACM0", "E1D0C0FFEE01", {"--flash-time", "40"});
    add_dongle("ttyACM1", "E1D0C0FFEE02", {"--flash-time", "40"});
    const process_ending run =
        run_xelt_dfu({"dfu", "usb-serial", "-pkg", application_package_name, "--all", "--json"});
    EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
    std::map<std::string, std::vector<std::string>> events;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        const auto event = nlohmann::json::parse(line);
        const std::string serial_number = event["serial_number"];
        EXPECT_EQ(event["port"], serial_number == "E1D0C0FFEE01" ? "/dev/ttyACM0" : "/dev/ttyACM1") << line;
        if (event["event"] == "progress") {
            EXPECT_LE(event["done"], event["total"]) << line;
            // A few a second, not one a write.
            if (!events[serial_number].empty() && events[serial_number].back() == "progress")
                continue;
        }
        events[serial_number].push_back(event["event"]);
        if (event["event"] == "done") {
            EXPECT_EQ(event["ok"], true) << line;
        }
    }
    const std::vector<std::string> expected{"image_start", "progress", "image_end", "done"};
    EXPECT_EQ(events["E1D0C0FFEE01"], expected) << run.output;
    EXPECT_EQ(events["E1D0C0FFEE02"], expected) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), std::count(run.output.begin(), run.output.end(), '}'));
}

// A script that stops reading (`| head -1`) does not stop an update, of several
// dongles with JSON events or of one with its lines: every dongle is programmed,
// across its restart, and the status says so.
TEST_F(TrayUpdate, OutputThatNobodyReadsLeavesTheOutcomeAsItIs)
{
    add_dongle("ttyACM0", "E1D0C0FFEE01");
    add_dongle("ttyACM1", "E1D0C0FFEE02");
    add_dongle("ttyACM2", "E1D0C0FFEE03");
    setup_.just_before_exec = [] {
        int ends[2];
        if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0)
            _exit(127);
        close(ends[0]);
        close(ends[1]);
    };
    for (const std::vector<std::string>& selection : std::vector<std::vector<std::string>>{
             {"-snr", "E1D0C0FFEE01,E1D0C0FFEE02", "--json"}, {"-p", "/dev/ttyACM2"}}) {
        SCOPED_TRACE(selection[0]);
        std::vector<std::string> arguments{"dfu", "usb-serial", "-pkg", multi_image_package_name};
        arguments.insert(arguments.end(), selection.begin(), selection.end());
        const process_ending run = run_xelt_dfu(arguments);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_status, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
    }
    for (const char* name : {"ttyACM0", "ttyACM1", "ttyACM2"})
        EXPECT_EQ(differences(name, MULTI_IMAGE_PACKAGE_PATH, every_image), "") << name;
}

// Ctrl+C ends every transfer at once; each dongle keeps what it got, and the next
// run finishes them all.
TEST_F(TrayUpdate, CtrlCEndsEveryTransferAndARerunFinishesThem)
{
    add_dongle("ttyACM0", "E1D0C0FFEE01", {"--flash-time", "100"});
    add_dongle("ttyACM1", "E1D0C0FFEE02", {"--flash-time", "100"});
    setup_.arguments = {"dfu", "usb-serial", "-pkg", application_package_name, "--all"};
    {
        isolated_program interrupted(setup_);
        ASSERT_TRUE(interrupted.wait_for_output("E1D0C0FFEE01 /dev/ttyACM0: sending the Application\n"));
        ASSERT_TRUE(interrupted.wait_for_output("E1D0C0FFEE02 /dev/ttyACM1: sending the Application\n"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        interrupted.signal_group(SIGINT);
        EXPECT_EQ(interrupted.finish().signal, SIGINT);
    }
    const process_ending rerun = run_xelt_dfu(setup_.arguments);
    EXPECT_EQ(rerun.exit_status, 0) << rerun.output << rerun.errors;
    EXPECT_TRUE(ends_with(rerun.output, "E1D0C0FFEE01 /dev/ttyACM0: Device programmed.\n"
                                        "E1D0C0FFEE02 /dev/ttyACM1: Device programmed.\n"))
        << rerun.output;
    EXPECT_EQ(differences("ttyACM0", FIRMWARE_PACKAGE_PATH, {{"application", "1-application"}}), "");
    EXPECT_EQ(differences("ttyACM1", FIRMWARE_PACKAGE_PATH, {{"application", "1-application"}}), "");
}

TEST_F(TrayUpdate, NoDongleOrOneNotThereFailsAndAWrongCommandLineIsAUsageError)
{
    add_port("ttyACM1", "E1D0C0FFEE02", {"--start-as", "application"});
    const process_ending none = run_xelt_dfu({"dfu", "usb-serial", "-pkg", application_package_name, "--all"});
    EXPECT_EQ(none.exit_status, 1);
    EXPECT_EQ(none.errors, xelt_dfu_error + "no dongle in update mode found; plug the dongles in, reset them into update mode "
                           "and run the program again\n");
    const process_ending missing =
        run_xelt_dfu({"dfu", "usb-serial", "-pkg", application_package_name, "-snr", "E1D0C0FFEE02"});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(missing.output, "E1D0C0FFEE02: failed: no dongle in update mode has the serial number E1D0C0FFEE02: "
                              "/dev/ttyACM1 has it, and is not in update mode; reset the dongle into update mode and "
                              "run the program again\n");
    // A dongle that was never found has no port, not an empty one.
    const process_ending missing_json = run_xelt_dfu(
        {"dfu", "usb-serial", "-pkg", application_package_name, "-snr", "E1D0C0FFEE02", "--json"});
    EXPECT_EQ(missing_json.exit_status, 1);
    const auto done = nlohmann::json::parse(missing_json.output);
    EXPECT_EQ(done["event"], "done");
    EXPECT_EQ(done["serial_number"], "E1D0C0FFEE02");
    EXPECT_TRUE(done["port"].is_null()) << missing_json.output;
    EXPECT_EQ(done["ok"], false);
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"dfu", "usb-serial", "-pkg", application_package_name, "--all", "-p", "/dev/ttyACM0"},
             {"dfu", "usb-serial", "-pkg", application_package_name, "--all", "-snr", "E1D0C0FFEE02"},
             {"dfu", "usb-serial", "-pkg", application_package_name, "-snr", ","},
             {"dfu", "usb-serial", "-pkg", application_package_name, "-p", "/dev/ttyACM0", "--json"}}) {
        const process_ending run = run_xelt_dfu(arguments);
        EXPECT_EQ(run.exit_status, 2) << arguments[5];
        EXPECT_EQ(run.errors.rfind(xelt_dfu_usage, 0), 0u) << run.errors;
    }
    EXPECT_EQ(received_by("ttyACM1"), "");
}

// On a terminal each dongle has a line of its own, drawn over in place as its bar
// grows, and the outcomes follow below it.
TEST_F(TrayUpdate, OnATerminalEachDongleHasALineRedrawnInPlace)
{
    add_dongle("ttyACM0", "E1D0C0FFEE01", {"--flash-time", "20"});
    add_dongle("ttyACM1", "E1D0C0FFEE02", {"--flash-time", "20"});
    pseudo_terminal terminal;
    setup_.arguments = {"dfu", "usb-serial", "-pkg", application_package_name, "--all"};
    setup_.just_before_exec = [&terminal] { dup2(terminal.terminal_fd(), STDOUT_FILENO); };
    isolated_program program(setup_);
    EXPECT_TRUE(terminal.wait_for_output("E1D0C0FFEE02 /dev/ttyACM1: Device programmed.\n")) << terminal.output();
    const process_ending ending = program.finish();
    EXPECT_EQ(ending.exit_status, 0) << ending.errors;
    const std::string shown = terminal.output();
    EXPECT_NE(shown.find("  E1D0C0FFEE01  Application [##########----------]  50%"), std::string::npos) << shown;
    EXPECT_NE(shown.find("  E1D0C0FFEE02  Application [##########----------]  50%"), std::string::npos) << shown;
    EXPECT_EQ(final_screen(shown), (std::vector<std::string>{"  E1D0C0FFEE01  programmed", "  E1D0C0FFEE02  programmed",
                                                             "E1D0C0FFEE01 /dev/ttyACM0: Device programmed.",
                                                             "E1D0C0FFEE02 /dev/ttyACM1: Device programmed.", ""}))
        << shown;
}

// The window made narrower while the dongles' lines grow, to 40 columns and to one:
// each line is drawn short of the window's last column and leaves nothing behind of
// what the wider window showed there. On one column a line has no room at all: one
// drawn whole would wrap into a row a character, and every redraw scroll the window.
TEST_F(TrayUpdate, OnAWindowMadeNarrowerTheLinesFitAndLeaveNothingBehind)
{
    struct narrowing {
        unsigned short columns;
        std::vector<std::pair<std::string, std::string>> dongles; // port, serial number
        std::vector<std::string> board;
    };
    for (const narrowing& c :
         {narrowing{40, {{"ttyACM0", "E1D0C0FFEE01"}, {"ttyACM1", "E1D0C0FFEE02"}},
                    {"  E1D0C0FFEE01  programmed", "  E1D0C0FFEE02  programmed"}},
          narrowing{1, {{"ttyACM2", "E1D0C0FFEE03"}, {"ttyACM3", "E1D0C0FFEE04"}}, {"", ""}}}) {
        SCOPED_TRACE(c.columns);
        // The dongles of the row before run their application now: --all leaves them out.
        for (const auto& [port, serial_number] : c.dongles)
            add_dongle(port, serial_number, {"--flash-time", "40"});
        pseudo_terminal terminal;
        const winsize wide{24, 120, 0, 0};
        ASSERT_EQ(ioctl(terminal.terminal_fd(), TIOCSWINSZ, &wide), 0);
        setup_.arguments = {"dfu", "usb-serial", "-pkg", application_package_name, "--all"};
        setup_.just_before_exec = [&terminal] { dup2(terminal.terminal_fd(), STDOUT_FILENO); };
        isolated_program program(setup_);
        ASSERT_TRUE(terminal.wait_for_output("Application [#")) << terminal.output();
        const window_narrowed narrowed{terminal.output().size(), c.columns};
        const winsize narrow{24, c.columns, 0, 0};
        ASSERT_EQ(ioctl(terminal.terminal_fd(), TIOCSWINSZ, &narrow), 0);
        const auto& [last_port, last_serial_number] = c.dongles.back();
        EXPECT_TRUE(terminal.wait_for_output(last_serial_number + " /dev/" + last_port + ": Device programmed.\n"))
            << terminal.output();
        EXPECT_EQ(program.finish().exit_status, 0);
        const std::vector<std::string> screen = final_screen(terminal.output(), {narrowed});
        ASSERT_GE(screen.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(screen.begin(), screen.begin() + 2), c.board) << terminal.output();
    }
}

} // namespace
