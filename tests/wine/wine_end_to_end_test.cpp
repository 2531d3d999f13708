// Runs the shipped 32-bit Windows build under Wine as a user would: a Wine prefix
// whose registry holds the serial ports of the test and a temporary directory with
// blanks and non-ASCII in its path, COM7 leading to the simulated dongle's
// pseudo-terminal, a stand-in nrfutil.exe on the Windows PATH and a planted one in
// the working directory that must never run. Each test is a group with its own prefix.

#include "registry_entries.h"
#include "wine_session.h"

#include "dfu/dongle_failures.h"
#include "dfu/dongle_runs.h"
#include "support/program_texts.h"
#include "support/pseudo_terminal.h"
#include "support/regex_text.h"
#include "support/scoped_temp_dir.h"
#include "support/standin_record.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <chrono>
#include <cstdio>
#include <regex>
#include <stdexcept>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The shipped programs hand off to the built-in engine; the build variant that
// hands off to Nordic's nrfutil from PATH is run with the stand-in.
const std::string distribution_with_nrfutil = "tests/windows/xelt_flasher_nrfutil.exe";
const std::string plain_with_nrfutil = "tests/windows/flash_nrf_nrfutil.exe";

const std::string version_1_8_5 = version_line("1.8.5");
const std::string package_name = "NRF52_xelt_dongle_s140_app_1.8.5.zip";
const std::string on_com7 = use_port("COM7");
const std::string multi_image_package_name = "NRF52_xelt_dongle_s140_sd_bl_app_1.8.5.zip";
const std::string ports_class = "\"ClassGUID\"=\"{4D36E978-E325-11CE-BFC1-08002BE10318}\"\r\n";

// Listed by Wine in the order of their instance ids; the program must sort them.
// A printer port (the Ports class holds those too), a port with no friendly name
// and a device without its port name, which cannot be shown.
const std::string machine_without_dongle =
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\ACPI\\PNP0400\\1]\r\n" + ports_class +
    "\"FriendlyName\"=\"Printer Port (LPT1)\"\r\n"
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\ACPI\\PNP0400\\1\\Device Parameters]\r\n"
    "\"PortName\"=\"LPT1\"\r\n"
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\ACPI\\PNP0501\\1]\r\n" + ports_class +
    "\"DeviceDesc\"=\"Communications Port\"\r\n"
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\ACPI\\PNP0501\\1\\Device Parameters]\r\n"
    "\"PortName\"=\"COM10\"\r\n"
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\ACPI\\PNP0501\\0]\r\n" + ports_class +
    "\"FriendlyName\"=\"Half-installed Port\"\r\n"
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\ACPI\\PNP0501\\2]\r\n" + ports_class +
    "\"FriendlyName\"=\"Communications Port (COM2)\"\r\n"
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\ACPI\\PNP0501\\2\\Device Parameters]\r\n"
    "\"PortName\"=\"COM2\"\r\n"
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\USB\\VID_0403&PID_6001\\A50285BI]\r\n" + ports_class +
    "\"FriendlyName\"=\"Serielles USB-Gerät (COM3)\"\r\n"
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\USB\\VID_0403&PID_6001\\A50285BI\\Device Parameters]\r\n"
    "\"PortName\"=\"COM3\"\r\n";

// The dongle in update mode as Windows 10 shows it without Nordic's driver package.
const std::string dongle = dongle_entry("COM7", "E1D0C0FFEE01");

// Serial ports of USB devices as Windows names them: the dongle's port as Nordic's
// driver package names it, and in German; a USB device that reports no serial
// number; the dongle running its application; an adapter on the FTDI driver's own bus.
const std::string more_usb_ports =
    dongle_entry("COM8", "E1D0C0FFEE08", "nRF52 SDFU USB (COM8)")
    + dongle_entry("COM12", "E1D0C0FFEE12", "Serielles USB-Gerät (COM12)")
    + com_port_entry("USB\\VID_1915&PID_521F\\5&2C3F1A0B&0&2", "nRF52 SDFU USB (COM9)", "COM9")
    + composite_usb_entry("520F", "COM5", "E1D0C0FFEE05", "USB Serial Device (COM5)")
    + com_port_entry("FTDIBUS\\VID_0403+PID_6001+A12345A\\0000", "USB Serial Port (COM11)", "COM11");

const std::string missing_dongle = missing_dongle_warning + port_line(1, "COM2", "Communications Port (COM2)")
                                   + port_line(2, "COM3", "Serielles USB-Gerät (COM3)")
                                   + port_line(3, "COM10", "Communications Port");

// The bootloader's answer to Get MTU: 2051 bytes, framed.
const std::string mtu_reply = "reply: 60 07 01 03 08 c0\n";

// A pseudo-terminal on which nothing answers.
class silent_terminal {
public:
    silent_terminal() : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("cannot make a pseudo-terminal");
        slave_ = ptsname(master_);
    }
    ~silent_terminal() { close(master_); }
    silent_terminal(const silent_terminal&) = delete;
    silent_terminal& operator=(const silent_terminal&) = delete;

    const fs::path& slave() const { return slave_; }

private:
    int master_;
    fs::path slave_;
};

std::string registry_string(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        escaped += c;
    }
    return '"' + escaped + '"';
}

fs::path windows_build(const std::string& file)
{
    return fs::path(WINDOWS_BUILD_DIR) / file;
}

// A run of the distribution on COM7 that ends in the flashing phase with a report
// matching `report` (a regular expression: Windows' reasons are Wine's words), the
// pause, and status 1.
void expect_flashing_failure(const process_ending& ending, const std::string& report)
{
    const std::string start = banner + version_1_8_5 + on_com7 + flashing_error;
    EXPECT_EQ(ending.output.substr(0, start.size()), start);
    const std::string rest = ending.output.substr(std::min(start.size(), ending.output.size()));
    EXPECT_TRUE(std::regex_match(rest, std::regex(report + "\n" + pause_prompt))) << rest;
    EXPECT_EQ(ending.exit_status, 1);
}

class UnderWine : public testing::Test {
protected:
    void SetUp() override
    {
        if (const auto why = wine_unavailable())
            GTEST_SKIP() << *why;
        for (const fs::path& dir : {bin(), empty_bin(), work(), temp(), record()})
            fs::create_directories(dir);
        fs::copy_file(windows_build("tests/windows/nrfutil_standin.exe"), bin() / "nrfutil.exe");
        // A tool planted in the working directory must never run.
        fs::copy_file(windows_build("tests/windows/nrfutil_standin.exe"), work() / "nrfutil.exe");
        expected_ = read_package_parts(FIRMWARE_PACKAGE_PATH, base_.path());
        session_ = std::make_unique<wine_session>(base_.path());
        session_->import_registry(machine_without_dongle + "[HKEY_CURRENT_USER\\Environment]\r\n\"TEMP\"="
                                  + registry_string(windows_path(temp())) + "\r\n\"TMP\"="
                                  + registry_string(windows_path(temp())) + "\r\n");
    }

    // wineserver says nothing while all is well; should it take a port that hangs up as
    // its controlling terminal, it dumps its objects (megabytes) at the hang-up.
    void TearDown() override
    {
        const std::string said = session_ ? session_->server_messages() : "";
        EXPECT_TRUE(said.empty()) << "wineserver said " << said.size() << " bytes, beginning:\n" << said.substr(0, 500);
        session_.reset();
    }

    fs::path bin() const { return base_.path() / "tool bin"; }
    fs::path empty_bin() const { return base_.path() / "empty bin"; }
    fs::path work() const { return base_.path() / "work"; }
    fs::path temp() const { return base_.path() / "temp Jürgen Müller"; }
    fs::path record() const { return base_.path() / "record"; }

    void plug_in_dongle() const { session_->import_registry(dongle); }

    // The simulated dongle, told `options`, on a pseudo-terminal that `port` leads to.
    struct connected_dongle {
        connected_dongle(const std::vector<std::string>& options, const fs::path& log)
            : dongle(SIMULATED_DONGLE_PATH, options, log), holder(dongle.port())
        {
        }
        simulated_dongle dongle;
        terminal_holder holder;
    };
    std::unique_ptr<connected_dongle> connect_dongle(const std::vector<std::string>& options,
                                                     const std::string& port = "COM7") const
    {
        auto connected = std::make_unique<connected_dongle>(options, base_.path() / "dongle.log");
        session_->map_com_port(port, connected->dongle.port());
        return connected;
    }
    // The simulated dongle that resets after a SoftDevice or bootloader and comes back
    // on a new pseudo-terminal, told `options`: COM7 leads to a link that it points at
    // its port wherever it is, and it holds each port as its controlling terminal
    // itself. It records the images it puts in place (recorded_images).
    std::unique_ptr<simulated_dongle> connect_restarting_dongle(const std::vector<std::string>& options) const
    {
        const fs::path port_link = base_.path() / "dongle-port";
        std::vector<std::string> all_options{"--hw-version", development_package_hw_version, "--port-link",
                                             port_link.string(), "--restart-delay", "300", "--record-images",
                                             recorded_images().string()};
        all_options.insert(all_options.end(), options.begin(), options.end());
        auto dongle =
            std::make_unique<simulated_dongle>(SIMULATED_DONGLE_PATH, all_options, base_.path() / "dongle.log");
        session_->map_com_port("COM7", port_link);
        return dongle;
    }
    fs::path recorded_images() const { return base_.path() / "images"; }
    std::vector<std::string> images_recorded() const
    {
        std::vector<std::string> names = names_in(recorded_images());
        std::sort(names.begin(), names.end());
        return names;
    }
    // What the dongle recorded differs in from the multi-image package's images (differences_from_package).
    std::string differences_from_multi_image_package(const std::vector<image_recorded_as>& recorded_as) const
    {
        return differences_from_package(recorded_images(), MULTI_IMAGE_PACKAGE_PATH, recorded_as, base_.path());
    }
    std::string dongle_log() const { return read_file(base_.path() / "dongle.log"); }
    std::vector<std::string> recording_dongle(std::vector<std::string> options) const
    {
        options.insert(options.end(), {"--record-init-packet", (base_.path() / "received.dat").string(),
                                       "--record-image", (base_.path() / "received.bin").string()});
        return options;
    }
    fs::path requests_file() const { return base_.path() / "requests"; }
    std::string received_init_packet() const { return read_file(base_.path() / "received.dat"); }
    std::string received_image() const { return read_file(base_.path() / "received.bin"); }
    const package_parts& expected() const { return expected_; }

    // No nrfutil.exe anywhere: the engine needs none.
    std::vector<std::string> without_nrfutil() const
    {
        fs::remove(bin() / "nrfutil.exe");
        fs::remove(work() / "nrfutil.exe");
        return {"WINEPATH=" + windows_path(empty_bin())};
    }

    std::vector<std::string> environment(const std::string& tool_end = "exit 0", const fs::path& tool_dir = {}) const
    {
        return {"WINEPATH=" + windows_path(tool_dir.empty() ? bin() : tool_dir),
                "STANDIN_RECORD=" + windows_path(record()), "STANDIN_END=" + tool_end};
    }

    process_ending run(const std::string& program, const std::string& input = "",
                             const std::vector<std::string>& environment_of_run = {}) const
    {
        return session_->run({windows_build(program).string()},
                             environment_of_run.empty() ? environment() : environment_of_run, work(), input);
    }

    std::unique_ptr<wine_program> start(const std::string& program, const std::vector<std::string>& environment_of_run) const
    {
        return start_command({windows_build(program).string()}, environment_of_run);
    }

    std::unique_ptr<wine_program> start_command(const std::vector<std::string>& command,
                                        const std::vector<std::string>& environment_of_run) const
    {
        return session_->start(command, environment_of_run, work());
    }

    standin_record tool() const { return standin_record(record()); }
    std::vector<std::string> tool_arguments() const { return tool().arguments(); }
    bool tool_ran() const { return tool().tool_ran(); }
    std::vector<std::string> left_in_temp() const { return names_in(temp()); }

    const wine_session& session() const { return *session_; }

private:
    scoped_temp_dir base_;
    package_parts expected_;
    std::unique_ptr<wine_session> session_;
};

TEST_F(UnderWine, ListsTheComPortsInNaturalOrderUntilTheUserDeclines)
{
    struct reply_case {
        std::string input;
        std::string ending;
    };
    for (const reply_case& c : {
             reply_case{"n\n", declined},
             reply_case{"", no_reply},
         }) {
        SCOPED_TRACE(c.input);
        const auto ending = run("xelt_flasher.exe", c.input);

        EXPECT_EQ(ending.output, banner + version_1_8_5 + missing_dongle + retry_question + c.ending);
        EXPECT_EQ(ending.exit_status, 1);
        EXPECT_FALSE(tool_ran());
        EXPECT_TRUE(left_in_temp().empty());
    }
}

// The enumeration as the programs see it (tests/windows/serial_ports_check): each
// port's USB serial number and ids from its device instance ID (an interface's
// serial number from its parent's), and the dongle in update mode by either.
TEST_F(UnderWine, ComPortsCarryTheUsbSerialNumberAndIdsOfTheirInstanceId)
{
    plug_in_dongle();
    session().import_registry(more_usb_ports);

    const auto ending =
        session().run({windows_build("tests/windows/serial_ports_check.exe").string()}, {}, work());

    EXPECT_EQ(ending.output, "COM2\tCommunications Port (COM2)\t\t\t\n"
                             "COM3\tSerielles USB-Gerät (COM3)\tA50285BI\t0403:6001\t\n"
                             "COM5\tUSB Serial Device (COM5)\tE1D0C0FFEE05\t1915:520F\t\n"
                             "COM7\tUSB Serial Device (COM7)\tE1D0C0FFEE01\t1915:521F\tupdate mode\n"
                             "COM8\tnRF52 SDFU USB (COM8)\tE1D0C0FFEE08\t1915:521F\tupdate mode\n"
                             "COM9\tnRF52 SDFU USB (COM9)\t\t1915:521F\tupdate mode\n"
                             "COM10\tCommunications Port\t\t\t\n"
                             "COM11\tUSB Serial Port (COM11)\t\t0403:6001\t\n"
                             "COM12\tSerielles USB-Gerät (COM12)\tE1D0C0FFEE12\t1915:521F\tupdate mode\n");
    EXPECT_EQ(ending.exit_status, 0);
}

// Each name Windows gives the dongle's port, also a German one that reaches the
// console: the flasher hands COM7 to the tool. The dongle running its application
// is listed, and the tool never hears of it.
TEST_F(UnderWine, FindsTheDongleUnderEachNameWindowsGivesItAndNotItsApplication)
{
    struct form_case {
        const char* title;
        std::string product_id;
        std::string friendly_name;
        std::string output;
    };
    const std::string handed_over = banner + version_1_8_5 + on_com7 + standin_running;
    const form_case cases[] = {
        {"without Nordic's driver package", "521F", "USB Serial Device (COM7)", handed_over},
        {"with Nordic's driver package", "521F", "nRF52 SDFU USB (COM7)", handed_over},
        {"in German", "521F", "Serielles USB-Gerät (COM7)", handed_over},
        {"running its application", "520F", "Serielles USB-Gerät (COM7)",
         banner + version_1_8_5 + missing_dongle_warning + port_line(1, "COM2", "Communications Port (COM2)")
             + port_line(2, "COM3", "Serielles USB-Gerät (COM3)") + port_line(3, "COM7", "Serielles USB-Gerät (COM7)")
             + port_line(4, "COM10", "Communications Port") + retry_question + declined},
    };
    for (const form_case& c : cases) {
        SCOPED_TRACE(c.title);
        fs::remove_all(record());
        fs::create_directories(record());
        session().import_registry(composite_usb_entry(c.product_id, "COM7", "E1D0C0FFEE01", c.friendly_name));

        const auto ending = run(distribution_with_nrfutil, "n\n");

        EXPECT_EQ(ending.output, c.output);
        const bool found = c.output == handed_over;
        EXPECT_EQ(ending.exit_status, found ? 0 : 1);
        EXPECT_EQ(tool_ran(), found);
        if (found) {
            EXPECT_EQ(tool_arguments().back(), "COM7");
        }
        session().import_registry(removed_device(composite_interface_id(c.product_id, "COM7")));
    }
}

TEST_F(UnderWine, NrfutilVariantHandsItsPackageAndTheDongleToTheToolOnPath)
{
    plug_in_dongle();

    const auto ending = run(distribution_with_nrfutil);

    EXPECT_EQ(ending.output, banner + version_1_8_5 + on_com7 + standin_running);
    EXPECT_EQ(ending.exit_status, 0);
    const auto arguments = tool_arguments();
    ASSERT_EQ(arguments.size(), 7u);
    EXPECT_EQ(arguments[0], windows_path(bin() / "nrfutil.exe"));
    EXPECT_EQ(tool().executable(), windows_path(bin() / "nrfutil.exe"));
    EXPECT_EQ(arguments[1], "dfu");
    EXPECT_EQ(arguments[2], "usb-serial");
    EXPECT_EQ(arguments[3], "-pkg");
    const std::regex unpacked(std::regex_replace(windows_path(temp()), std::regex(R"([\\.])"), R"(\$&)")
                              + R"(\\xelt_flasher-[A-Za-z0-9]{6}\\)" + std::regex_replace(package_name, std::regex(R"(\.)"), R"(\.)"));
    EXPECT_TRUE(std::regex_match(arguments[4], unpacked)) << arguments[4];
    EXPECT_EQ(arguments[5], "-p");
    EXPECT_EQ(arguments[6], "COM7");
    EXPECT_EQ(tool().package(), read_file(FIRMWARE_PACKAGE_PATH));
    EXPECT_EQ(tool().working_directory(), windows_path(work()));
    EXPECT_TRUE(left_in_temp().empty());
}

TEST_F(UnderWine, NrfutilVariantWithoutDistributionGivesTheToolTheBareName)
{
    plug_in_dongle();
    fs::copy_file(FIRMWARE_PACKAGE_PATH, work() / "fw_app_2.0.zip");

    const auto ending = run(plain_with_nrfutil);

    EXPECT_EQ(ending.output, banner + version_line("2.0") + on_com7 + standin_running);
    EXPECT_EQ(ending.exit_status, 0);
    EXPECT_EQ(tool_arguments(), (std::vector<std::string>{windows_path(bin() / "nrfutil.exe"), "dfu", "usb-serial",
                                                          "-pkg", "fw_app_2.0.zip", "-p", "COM7"}));
    EXPECT_EQ(tool().package(), read_file(FIRMWARE_PACKAGE_PATH));
}

TEST_F(UnderWine, NrfutilVariantReportsAFailedOrMissingToolAndWaitsForEnter)
{
    plug_in_dongle();
    {
        SCOPED_TRACE("the tool fails");
        auto program = start(distribution_with_nrfutil, environment("exit 3"));
        ASSERT_TRUE(program->wait_for_output(pause_prompt));
        program->send("\n");

        const auto ending = program->finish();

        EXPECT_EQ(ending.output, banner + version_1_8_5 + on_com7 + standin_running
                                     + flashing_error + "nrfutil exited with status 3\n" + pause_prompt);
        EXPECT_EQ(ending.exit_status, 1);
        EXPECT_TRUE(left_in_temp().empty());
    }
    {
        SCOPED_TRACE("no tool on PATH, one in the working directory");
        tool().forget();

        const auto ending = run(distribution_with_nrfutil, "", environment("exit 0", empty_bin()));

        const std::string before = banner + version_1_8_5 + on_com7
                                   + flashing_error + "cannot start nrfutil: ";
        EXPECT_EQ(ending.output.substr(0, before.size()), before);
        const std::string reason = ending.output.substr(std::min(before.size(), ending.output.size()));
        EXPECT_TRUE(std::regex_match(reason, std::regex("[^\n]+\n" + pause_prompt))) << reason;
        EXPECT_EQ(ending.exit_status, 1);
        EXPECT_FALSE(tool_ran());
        EXPECT_TRUE(left_in_temp().empty());
    }
}

// A %TEMP% longer than MAX_PATH cannot be used: the run ends in the package phase
// and says so, rather than unpacking at the root of the drive.
TEST_F(UnderWine, OverlongTemporaryDirectoryEndsTheRunInsteadOfUsingTheDriveRoot)
{
    plug_in_dongle();
    const fs::path overlong = temp() / std::string(200, 'x') / std::string(100, 'y');
    fs::create_directories(overlong);
    session().import_registry("[HKEY_CURRENT_USER\\Environment]\r\n\"TEMP\"=" + registry_string(windows_path(overlong))
                              + "\r\n\"TMP\"=" + registry_string(windows_path(overlong)) + "\r\n");

    const auto ending = run("xelt_flasher.exe");

    // Wine's GetTempPathW refuses such a path outright; Windows hands it out, and
    // creating the directory in it fails.
    const std::regex expected(std::regex_replace(banner + no_firmware_error, std::regex(R"([\[\]])"), R"(\$&)")
                              + R"((cannot find the temporary directory|cannot create a directory in '[^']{300,}'): [^\n]+\n)");
    EXPECT_TRUE(std::regex_match(ending.output, expected)) << ending.output;
    EXPECT_EQ(ending.exit_status, 1);
    EXPECT_FALSE(tool_ran()) << testing::PrintToString(tool_arguments());
    EXPECT_TRUE(fs::is_empty(overlong));
}

TEST_F(UnderWine, CtrlCEndsTheRunAndLeavesNothing)
{
    for (const bool during_transfer : {false, true}) {
        SCOPED_TRACE(during_transfer ? "during the transfer" : "at the question");
        if (during_transfer)
            plug_in_dongle();
        auto program = start(during_transfer ? distribution_with_nrfutil : "xelt_flasher.exe", environment("wait"));
        ASSERT_TRUE(program->wait_for_output(during_transfer ? standin_waiting : retry_question));
        program->interrupt();

        // Input stays open: the end of input would end the run by itself.
        const auto ending = program->wait_for_end();

        // STATUS_CONTROL_C_EXIT, of which Wine passes on the low byte.
        EXPECT_EQ(ending.exit_status, 0xC000013A & 0xFF) << ending.output;
        EXPECT_EQ(ending.output.find(flashing_error), std::string::npos) << ending.output;
        EXPECT_TRUE(left_in_temp().empty());
    }
}

// The shipped distribution with its built-in engine: it finds the dongle's COM7
// through the registry and flashes the simulated dongle behind it, with no
// nrfutil.exe anywhere, and leaves nothing in %TEMP%.
TEST_F(UnderWine, DistributionFlashesTheDongleOnCom7ByItself)
{
    plug_in_dongle();
    const auto dongle = connect_dongle(recording_dongle({"--hw-version", development_package_hw_version}));

    const auto ending = run("xelt_flasher.exe", "", without_nrfutil());

    EXPECT_EQ(ending.output, banner + version_1_8_5 + on_com7 + device_programmed);
    EXPECT_EQ(ending.exit_status, 0);
    ASSERT_TRUE(dongle->dongle.stop()) << dongle_log();
    EXPECT_EQ(received_init_packet(), expected().init_packet);
    EXPECT_TRUE(received_image() == expected().image) << dongle_log();
    EXPECT_NE(dongle_log().find("image complete"), std::string::npos) << dongle_log();
    EXPECT_TRUE(left_in_temp().empty());
}

// Started with no standard handles, or with handle values that name nothing in it,
// each program flashes the dongle as it does from a console: nothing of its text
// reaches the port, and the dongle gets the package whole.
TEST_F(UnderWine, ProgramsWithoutStandardHandlesFlashTheDongleAlike)
{
    fs::copy_file(FIRMWARE_PACKAGE_PATH, work() / fs::path(FIRMWARE_PACKAGE_PATH).filename());
    const std::vector<std::string> engine = {windows_build("xelt_dfu.exe").string(), "dfu", "usb-serial", "-pkg",
                                             fs::path(FIRMWARE_PACKAGE_PATH).filename().string(), "-p", "COM7"};
    const std::vector<std::string> distribution = {windows_build("xelt_flasher.exe").string()};
    for (const std::string handles : {"null", "invalid"}) {
        for (const std::vector<std::string>& program : {distribution, engine}) {
            SCOPED_TRACE(handles + " handles, " + fs::path(program[0]).filename().string());
            plug_in_dongle();
            const auto dongle = connect_dongle(recording_dongle({"--hw-version", development_package_hw_version}));
            std::vector<std::string> command = {windows_build("tests/windows/without_standard_handles.exe").string(),
                                                handles};
            command.insert(command.end(), program.begin(), program.end());

            const auto ending = session().run(command, without_nrfutil(), work());

            EXPECT_EQ(ending.output, "");
            EXPECT_EQ(ending.exit_status, 0);
            ASSERT_TRUE(dongle->dongle.stop()) << dongle_log();
            EXPECT_EQ(received_init_packet(), expected().init_packet);
            EXPECT_TRUE(received_image() == expected().image) << dongle_log();
            EXPECT_TRUE(left_in_temp().empty());
        }
    }
}

// The distribution that carries a SoftDevice and bootloader and an application,
// across the dongle's reset as Wine shows it: the registry lists COM7 all the while,
// so the engine sees the dongle go by COM7 hanging up, and opens COM7 again until
// it leads to the dongle back in update mode on a new pseudo-terminal. No nrfutil
// anywhere; wineserver, which opens each port, says nothing and serves on.
TEST_F(UnderWine, MultiImageDistributionFlashesEveryImageAcrossTheDonglesReset)
{
    plug_in_dongle();
    const auto dongle = connect_restarting_dongle({});

    const auto ending = run("tests/windows/xelt_flasher_multi_image.exe", "", without_nrfutil());

    EXPECT_EQ(ending.output, banner + version_1_8_5 + on_com7 + waiting_after_softdevice + device_programmed)
        << dongle_log();
    EXPECT_EQ(ending.exit_status, 0);
    EXPECT_TRUE(left_in_temp().empty());
    {
        SCOPED_TRACE("COM7 leads to the dongle back in update mode, through the same Wine session");
        const auto check = session().run({windows_build("tests/windows/serial_link_check.exe").string(), "COM7"}, {},
                                         work(), "\n");
        EXPECT_EQ(check.output, "opened\n" + mtu_reply);
    }
    ASSERT_TRUE(dongle->stop()) << dongle_log();
    EXPECT_EQ(differences_from_multi_image_package({{"softdevice_bootloader", "1-softdevice_bootloader"},
                                                    {"application", "2-application"}}),
              "")
        << dongle_log();
}

// A dongle that does not come back after its SoftDevice and bootloader: xelt_dfu.exe
// waits the time it is told (-t), and ends with what to do. Wine lists COM7 all the
// while, so the engine keeps opening it; a COM7 that is not there is a dongle not
// back yet, as a port that has left the list is on Windows.
TEST_F(UnderWine, DongleThatDoesNotComeBackEndsTheEnginesRunWithWhatToDo)
{
    plug_in_dongle();
    fs::copy_file(MULTI_IMAGE_PACKAGE_PATH, work() / multi_image_package_name);
    const auto dongle = connect_restarting_dongle({"--restart", "never"});

    const auto ending = session().run({windows_build("xelt_dfu.exe").string(), "dfu", "usb-serial", "-pkg",
                                       multi_image_package_name, "-p", "COM7", "-t", "2"},
                                      without_nrfutil(), work());

    EXPECT_EQ(ending.output, waiting_after_softdevice + xelt_dfu_error
                                 + did_not_come_back("SoftDevice and bootloader", "not within 2 s") + "\n");
    EXPECT_EQ(ending.exit_status, 1);
    ASSERT_TRUE(dongle->stop()) << dongle_log();
    EXPECT_EQ(images_recorded(),
              (std::vector<std::string>{"1-softdevice_bootloader.bin", "1-softdevice_bootloader.dat"}));
}

// xelt_dfu.exe makes a key from Windows' random source, into a new file, and signs
// with it the very package that the Linux xelt_dfu makes of the same image and key:
// one crypto library, one encoder, deterministic signatures on both systems.
TEST_F(UnderWine, XeltDfuMakesAKeyAndThePackageTheLinuxBuildMakes)
{
    write_file(work() / "app.bin", std::string(5001, '\x5A'));
    const auto generated = session().run({windows_build("xelt_dfu.exe").string(), "keys", "generate", "key.pem"},
                                         without_nrfutil(), work());
    EXPECT_EQ(generated.output, "Generated private key and stored it in: key.pem\n");
    ASSERT_EQ(generated.exit_status, 0);
    const auto again = session().run({windows_build("xelt_dfu.exe").string(), "keys", "generate", "key.pem"},
                                     without_nrfutil(), work());
    EXPECT_EQ(again.exit_status, 1);

    const std::vector<std::string> options{"pkg", "generate", "--hw-version", "52", "--sd-req", "0x00",
                                           "--application-version", "3", "--application", "app.bin",
                                           "--app-boot-validation", "VALIDATE_ECDSA_P256_SHA256", "--key-file",
                                           "key.pem"};
    std::vector<std::string> on_windows{windows_build("xelt_dfu.exe").string()};
    on_windows.insert(on_windows.end(), options.begin(), options.end());
    on_windows.push_back("windows.zip");
    const auto made = session().run(on_windows, without_nrfutil(), work());
    EXPECT_EQ(made.output, "Zip created at windows.zip\n");
    ASSERT_EQ(made.exit_status, 0);

    std::vector<std::string> on_linux{"/usr/bin/env", "-C", work().string(), XELT_DFU_PATH};
    on_linux.insert(on_linux.end(), options.begin(), options.end());
    on_linux.push_back("linux.zip");
    ASSERT_EQ(run_process(on_linux).exit_status, 0);
    EXPECT_TRUE(read_file(work() / "windows.zip") == read_file(work() / "linux.zip"));
    EXPECT_EQ(run_process({XELT_DFU_PATH, "pkg", "verify", (work() / "windows.zip").string(), "--key",
                           (work() / "key.pem").string()})
                  .exit_status,
              0);
}

TEST_F(UnderWine, DongleFailuresEndInTheProgramsReportAndThePause)
{
    for (const dongle_failure& c : dongle_failures()) {
        if (!c.under_wine)
            continue;
        SCOPED_TRACE(c.name);
        plug_in_dongle();
        auto dongle = connect_dongle(recording_dongle(c.dongle_options));

        const auto ending = run("xelt_flasher.exe", "\n", without_nrfutil());

        expect_flashing_failure(ending, with_system_reason(escape_for_regex(c.report), "[^\n()]+"));
        ASSERT_TRUE(dongle->dongle.stop()) << dongle_log();
        EXPECT_EQ(received_init_packet(), expected().init_packet);
        EXPECT_EQ(received_image().size(), c.image_bytes_received) << dongle_log();
        EXPECT_TRUE(expected().image.compare(0, received_image().size(), received_image()) == 0);
        EXPECT_TRUE(left_in_temp().empty());
    }
}

// In a console the engine draws its progress bar over itself, line by line
// ("\r"), through the console API; Wine's console shows it on a terminal.
TEST_F(UnderWine, ProgressBarIsDrawnInPlaceInAConsole)
{
    plug_in_dongle();
    const auto dongle = connect_dongle({"--hw-version", development_package_hw_version});
    pseudo_terminal terminal;

    const auto program =
        session().start({windows_build("xelt_flasher.exe").string()}, without_nrfutil(), work(), terminal.terminal_fd());
    // Wine's console ends the line with CR LF.
    ASSERT_TRUE(terminal.wait_for_output(device_programmed.substr(0, device_programmed.find('\n')))) << terminal.output();
    const auto ending = program->finish();

    // Wine's console hides the cursor while it draws and ends lines with CR LF.
    const std::string shown = std::regex_replace(
        std::regex_replace(terminal.output(), std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), ""), std::regex("\r+\n"), "\n");
    const auto bar = [](int filled, const std::string& percent) {
        return "  Application [" + std::string(filled, '#') + std::string(36 - filled, '-') + "]  " + percent;
    };
    EXPECT_NE(shown.find(banner + version_1_8_5 + on_com7 + bar(0, "  0%")), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r" + bar(18, " 50%") + "\r"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r" + bar(36, "100%") + "\n" + device_programmed), std::string::npos) << shown;
    EXPECT_EQ(ending.exit_status, 0);
    EXPECT_TRUE(left_in_temp().empty());
}

// The registry lists the dongle's port, but Windows has no such device.
TEST_F(UnderWine, MissingComPortIsReportedInWords)
{
    plug_in_dongle();

    const auto ending = run("xelt_flasher.exe", "\n", without_nrfutil());

    expect_flashing_failure(
        ending, with_system_reason(escape_for_regex(missing_port_failure("COM7", system_reason)), "[^\n()]+"));
    EXPECT_TRUE(left_in_temp().empty());
}

// mingw's C runtime converts narrow paths by its code page, not as UTF-8: a name
// that went through it would show a garbled version and could not be opened.
TEST_F(UnderWine, NonAsciiPackageNamesShowTheirVersionAndAreFlashed)
{
    struct name_case {
        std::string name;
        std::string program;
        std::string version;
        std::string in_working_directory; // a package file put there, if any
    };
    for (const name_case& c : {
             name_case{"in the working directory of flash_nrf", "flash_nrf.exe", "6-ß", "Gerät Jürgen_app_6-ß.zip"},
             name_case{"built into a distribution", "tests/windows/xelt_flasher_non_ascii_package.exe", "1.9.0", ""},
         }) {
        SCOPED_TRACE(c.name);
        plug_in_dongle();
        if (!c.in_working_directory.empty())
            fs::copy_file(FIRMWARE_PACKAGE_PATH, work() / c.in_working_directory);
        const auto dongle = connect_dongle(recording_dongle({"--hw-version", development_package_hw_version}));

        const auto ending = run(c.program, "", without_nrfutil());

        EXPECT_EQ(ending.output, banner + version_line(c.version) + on_com7
                                     + device_programmed);
        EXPECT_EQ(ending.exit_status, 0);
        ASSERT_TRUE(dongle->dongle.stop()) << dongle_log();
        EXPECT_TRUE(received_image() == expected().image) << dongle_log();
        EXPECT_TRUE(left_in_temp().empty());
    }
}

// Ctrl+C while the engine sends the image: the run ends as Windows ends console
// programs, and the unpacked package goes with it.
TEST_F(UnderWine, CtrlCDuringTheEnginesTransferLeavesNothing)
{
    plug_in_dongle();
    const auto dongle = connect_dongle({"--hw-version", development_package_hw_version, "--flash-time", "300"});
    auto program = start("xelt_flasher.exe", without_nrfutil());
    ASSERT_TRUE(program->wait_for_output(on_com7));
    for (int waited = 0; dongle_log().find("create data object") == std::string::npos && waited < 200; ++waited)
        ASSERT_TRUE(program->still_running_after(std::chrono::milliseconds(50))) << dongle_log();
    program->interrupt();

    const auto ending = program->wait_for_end();

    EXPECT_EQ(ending.exit_status, 0xC000013A & 0xFF) << ending.output;
    EXPECT_EQ(ending.output, banner + version_1_8_5 + on_com7);
    EXPECT_NE(dongle_log().find("create data object"), std::string::npos) << dongle_log();
    EXPECT_TRUE(left_in_temp().empty());
}

// A package whose image is not the one its init packet describes is refused, with
// the reason and the pause, before COM7 is opened: the dongle hears nothing.
TEST_F(UnderWine, PackageThatDoesNotMatchItsInitPacketNeverReachesTheDongle)
{
    plug_in_dongle();
    std::string other_image = expected().image;
    other_image[1000] ^= 1;
    write_file(work() / "fw_app_2.0.zip", one_image_package("application", "a", other_image, expected().init_packet));
    const auto dongle = connect_dongle(
        {"--hw-version", development_package_hw_version, "--record-requests", requests_file().string()});

    const auto ending = run("flash_nrf.exe", "\n", without_nrfutil());

    EXPECT_EQ(ending.output, banner + version_line("2.0") + on_com7 + flashing_error
                                 + unmatched_hash_refusal("fw_app_2.0.zip", "a.bin", "a.dat") + "\n" + pause_prompt);
    EXPECT_EQ(ending.exit_status, 1);
    ASSERT_TRUE(dongle->dongle.stop()) << dongle_log();
    EXPECT_EQ(read_file(requests_file()), "") << "the dongle heard nothing";
}

// xelt_dfu.exe, the engine on nrfutil's command line: the package named by a path
// that is not ASCII, the dongle by its COM port.
TEST_F(UnderWine, StandAloneEngineFlashesThePackageItIsGiven)
{
    const std::string package = "Gerät Jürgen_app_6-ß.zip";
    fs::copy_file(FIRMWARE_PACKAGE_PATH, work() / package);
    const auto dongle = connect_dongle(recording_dongle({"--hw-version", development_package_hw_version}));

    const auto ending = session().run(
        {windows_build("xelt_dfu.exe").string(), "dfu", "usb-serial", "-pkg", package, "-p", "COM7"},
        without_nrfutil(), work());

    EXPECT_EQ(ending.output, device_programmed);
    EXPECT_EQ(ending.exit_status, 0);
    ASSERT_TRUE(dongle->dongle.stop()) << dongle_log();
    EXPECT_TRUE(received_image() == expected().image) << dongle_log();
}

// The serial link on its own (tests/windows/serial_link_check), against the simulated
// dongle: Get MTU requests answered.
TEST_F(UnderWine, SerialLinkExchangesFramesWithTheDongle)
{
    const auto dongle = connect_dongle({"--hw-version", development_package_hw_version});

    const auto ending = session().run({windows_build("tests/windows/serial_link_check.exe").string(), "COM7"}, {},
                                      work(), "\n\n");

    EXPECT_EQ(ending.output, "opened\n" + mtu_reply + mtu_reply) << dongle_log();
    EXPECT_EQ(ending.exit_status, 0);
}

TEST_F(UnderWine, SerialLinkReportsAMissingPortSilenceAndAPortThatGoesAway)
{
    {
        SCOPED_TRACE("no COM8");
        const auto ending = session().run({windows_build("tests/windows/serial_link_check.exe").string(), "COM8"}, {},
                                          work(), "\n");

        EXPECT_TRUE(std::regex_match(
            ending.output,
            std::regex(with_system_reason(escape_for_regex(missing_port_failure("COM8", system_reason)), "[^\n]+")
                       + "\n")))
            << ending.output;
        EXPECT_EQ(ending.exit_status, 1);
    }
    {
        SCOPED_TRACE("nothing answers");
        const silent_terminal silent;
        const terminal_holder holder(silent.slave());
        session().map_com_port("COM7", silent.slave());

        const auto ending = session().run({windows_build("tests/windows/serial_link_check.exe").string(), "COM7"}, {},
                                          work(), "\n");

        EXPECT_EQ(ending.output, "opened\nno reply\n");
        EXPECT_EQ(ending.exit_status, 0);
    }
    {
        SCOPED_TRACE("the dongle goes away between two requests");
        auto dongle = connect_dongle({"--hw-version", development_package_hw_version});
        auto program = start_command({windows_build("tests/windows/serial_link_check.exe").string(), "COM7"}, {});
        program->send("\n");
        ASSERT_TRUE(program->wait_for_output(mtu_reply));
        ASSERT_TRUE(dongle->dongle.stop());

        program->send("\n");
        const auto ending = program->finish();

        EXPECT_TRUE(std::regex_match(ending.output,
                                     std::regex(escape_for_regex("opened\n" + mtu_reply)
                                                + with_system_reason(escape_for_regex(gone_port_failure(system_reason)),
                                                                     "[^\n]+")
                                                + "\n")))
            << ending.output;
        EXPECT_EQ(ending.exit_status, 1);
    }
}

// Each element must reach the tool whole: blanks, quotes, backslashes before a
// quote or at the end (a directory), non-ASCII and characters cmd.exe would treat.
TEST_F(UnderWine, CommandLineElementsArriveWholeThroughWindowsParser)
{
    const std::vector<std::string> elements = {
        "plain",
        "",
        "two words",
        "tab\there",
        "new\nline",
        "say \"hi\"",
        "\"",
        "\\\"",
        "C:\\Users\\Jürgen Müller\\AppData\\Local\\Temp\\xelt_flasher-Ab3dE9\\NRF52_app_1.8.5.zip",
        "C:\\path with blank\\",
        "C:\\no_blank\\",
        "back\\\\slashes\\\\\"quoted\\\\\"",
        "%PATH% ^&|<> !x!",
        "Serielles USB-Gerät 😀",
        "  ",
    };
    std::string input;
    for (const std::string& element : elements)
        input += element + '\0';

    const auto ending = session().run({windows_build("tests/windows/command_line_check.exe").string()}, {}, work(),
                                      input);

    ASSERT_EQ(ending.exit_status, 0);
    std::vector<std::string> parsed = split_at_nul(ending.output);
    ASSERT_FALSE(parsed.empty());
    EXPECT_EQ(parsed.front(), "C:\\Program Files\\tool.exe");
    parsed.erase(parsed.begin());
    EXPECT_EQ(parsed, elements);
}

} // namespace
