// Runs the real flash_nrf and xelt_flasher as a user would: in a private mount
// namespace whose /sys describes the serial ports of the test, with a stand-in
// nrfutil on PATH, checking the whole console transcript, the exit status, what
// reached the DFU tool and what was left in the temporary directory.

#include "support/isolated_run.h"
#include "support/program_texts.h"
#include "support/pseudo_terminal.h"
#include "support/regex_text.h"
#include "support/scoped_temp_dir.h"
#include "support/standin_record.h"
#include "support/sysfs_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The version line the program prints for the package in the distribution, matching the version in
// package_name.
const std::string version_1_8_5 = version_line("1.8.5");
const std::string package_name = "NRF52_xelt_dongle_s140_app_1.8.5.zip";
// The warning and list for the machine that SetUp writes, which has two serial ports and no
// dongle; the first port has no product string and is shown by its own name.
const std::string missing_dongle = missing_dongle_warning + port_line(1, "/dev/ttyS0", "ttyS0")
                                   + port_line(2, "/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller");
// The port line for a dongle at the default name that plug_in_dongle gives.
const std::string on_acm0 = use_port("/dev/ttyACM0");

class EndToEnd : public testing::Test {
protected:
    // Skips the test where isolation cannot be set up. It then builds the directory tree under a
    // fresh base, copies the program at STANDIN_PATH into bin as nrfutil and writes a machine
    // without a dongle into the fake /sys.
    void SetUp() override
    {
        if (const auto why = isolation_unavailable())
            GTEST_SKIP() << *why;
        // Every test starts from these empty directories and adds its own files afterwards.
        for (const fs::path& dir : {sysfs(), bin(), work(), temp(), record(), scratch()})
            fs::create_directories(dir);
        fs::copy_file(STANDIN_PATH, bin() / "nrfutil");
        write_sysfs_fixture(sysfs(), machine_without_dongle());
    }

    // A tiny file system mounted on the temporary directory would keep it from being removed.
    void TearDown() override { umount2(temp().c_str(), MNT_DETACH); }

    fs::path base() const { return base_.path(); }
    fs::path sysfs() const { return base_.path() / "sys"; }
    // Holds a blank, so the PATH that the program searches has a blank in it.
    fs::path bin() const { return base_.path() / "tool bin"; }
    fs::path work() const { return base_.path() / "work"; }
    // Blanks and non-ASCII in the path that reaches the tool.
    fs::path temp() const { return base_.path() / "temp Jürgen Müller"; }
    fs::path record() const { return base_.path() / "record"; }
    fs::path scratch() const { return base_.path() / "scratch"; }

    // Adds a tty that the program must take as the dongle in update mode; the default name is the
    // one that on_acm0 names.
    void plug_in_dongle(const std::string& name = "ttyACM0") { add_fixture_tty(sysfs(), dongle_tty(name)); }

    // tool_end reaches the copied tool through STANDIN_END and decides how it ends, for example
    // "exit 3" or "wait". environment[0] is PATH and environment[1] is TMPDIR, and tests overwrite
    // them by these indexes. PATH holds only bin, so the only nrfutil on it is the copied one.
    isolated_setup setup_for(const char* program, const std::string& tool_end = "exit 0") const
    {
        isolated_setup setup;
        setup.program = program;
        setup.working_directory = work();
        setup.environment = {"PATH=" + bin().string(), "TMPDIR=" + temp().string(),
                             "STANDIN_RECORD=" + record().string(), "STANDIN_END=" + tool_end};
        setup.sysfs = sysfs();
        setup.scratch = scratch();
        setup.port_nodes = {"ttyS0", "ttyUSB0", "ttyACM0", "ttyACM1"};
        return setup;
    }

    // All that a test knows of what the tool received or did comes from the record directory the
    // tool writes to.
    standin_record tool() const { return standin_record(record()); }
    std::vector<std::string> tool_arguments() const { return tool().arguments(); }
    bool tool_ran() const { return tool().tool_ran(); }
    // Names left in TMPDIR; every run is expected to leave it empty, so the unpack directory must
    // be removed on every way out.
    std::vector<std::string> left_in_temp() const { return names_in(temp()); }

private:
    // Owns the whole tree; removing it is why TearDown must first detach any mount on temp.
    scoped_temp_dir base_;
};

TEST_F(EndToEnd, DistributionHandsItsPackageAndTheDongleToTheTool)
{
    // An ACM port with another USB identity, then the dongle at ttyACM1 and a second dongle at
    // ttyACM7; the expected port shows that the first dongle in name order is taken.
    add_fixture_tty(sysfs(), {"ttyACM0", tty_kind::usb_acm, "Arduino Uno", std::nullopt, "2341", "0043"});
    plug_in_dongle("ttyACM1");
    add_fixture_tty(sysfs(), dongle_tty("ttyACM7"));
    isolated_setup setup = setup_for(XELT_FLASHER_PATH);
    // The arguments change neither the package nor the port, and produce no output of their own.
    setup.arguments = {"--help", "-p", "/dev/ttyS0", "other.zip"}; // ignored

    const process_ending ending = run_isolated(setup, "");

    // No retry question appears: a dongle present at the start goes straight to the transfer.
    EXPECT_EQ(ending.output, banner + version_1_8_5 + use_port("/dev/ttyACM1") + standin_running);
    EXPECT_EQ(ending.exit_status, 0);
    EXPECT_EQ(ending.errors, "");
    const auto arguments = tool_arguments();
    // The exact command: tool name, dfu usb-serial, -pkg with the unpacked package path, then -p
    // with the port.
    ASSERT_EQ(arguments.size(), 7u);
    EXPECT_EQ(arguments[0], "nrfutil");
    EXPECT_EQ(arguments[1], "dfu");
    EXPECT_EQ(arguments[2], "usb-serial");
    EXPECT_EQ(arguments[3], "-pkg");
    const fs::path package = arguments[4];
    EXPECT_EQ(package.filename(), package_name);
    // The package was unpacked into a directory directly inside TMPDIR whose name starts with
    // xelt_flasher-.
    EXPECT_EQ(package.parent_path().parent_path(), temp());
    EXPECT_EQ(package.parent_path().filename().string().rfind("xelt_flasher-", 0), 0u) << package;
    EXPECT_EQ(arguments[5], "-p");
    EXPECT_EQ(arguments[6], "/dev/ttyACM1");
    // The tool read exactly the bytes of the package that the program carries.
    EXPECT_EQ(tool().package(), read_file(FIRMWARE_PACKAGE_PATH));
    // The unpack directory was owner-only while the tool ran.
    EXPECT_EQ(tool().package_directory_mode(), "700");
    EXPECT_EQ(fs::path(tool().working_directory()), work());
    // The unpack directory is gone again after the tool has ended.
    EXPECT_TRUE(left_in_temp().empty());
}

// Each form in which Linux shows the dongle in update mode is found; a port that
// Nordic's driver package names is found by that name whatever its device; the
// dongle running its application, an Arduino, a USB-serial adapter and a UART are
// only listed, and the tool never hears of them.
TEST_F(EndToEnd, FindsTheDongleByItsNameOrItsUsbIdentityAndNothingElse)
{
    // Variants of the update-mode dongle: one with an interface string added, and one with the
    // product string and product id of the running application.
    fixture_tty with_interface = dongle_tty("ttyACM1");
    with_interface.interface = "CDC Abstract Control Model (ACM)";
    fixture_tty running_application = dongle_tty("ttyACM1");
    running_application.product = "XELT Dongle";
    running_application.product_id = "520f";
    const fixture_tty arduino{"ttyACM0", tty_kind::usb_acm, "Arduino Uno", std::nullopt, "2341", "0043"};
    struct form_case {
        const char* title;
        std::vector<fixture_tty> ttys;
        std::string output;
    };
    const std::string on_acm1 = use_port("/dev/ttyACM1");
    const form_case cases[] = {
        {"the bootloader", {arduino, dongle_tty("ttyACM1")}, on_acm1 + standin_running},
        {"the bootloader with an interface string", {arduino, with_interface}, on_acm1 + standin_running},
        {"a port named by the driver package before one known by its identity",
         {dongle_tty("ttyACM0"), {"ttyACM1", tty_kind::usb_acm, "nRF52 SDFU USB", std::nullopt, "2341", "0043"}},
         on_acm1 + standin_running},
        {"the dongle running its application", {arduino, running_application},
         missing_dongle_warning + port_line(1, "/dev/ttyACM0", "Arduino Uno") + port_line(2, "/dev/ttyACM1", "XELT Dongle")
             + port_line(3, "/dev/ttyS0", "ttyS0") + port_line(4, "/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller")
             + retry_question + declined},
    };
    for (const form_case& c : cases) {
        SCOPED_TRACE(c.title);
        // Each case starts from an empty record, so tool_ran reflects only this case's run.
        fs::remove_all(record());
        fs::create_directories(record());
        for (const fixture_tty& tty : c.ttys)
            add_fixture_tty(sysfs(), tty);

        // The reply answers the retry question in the case without a dongle and is not read in the
        // others.
        const process_ending ending = run_isolated(setup_for(XELT_FLASHER_PATH), "n\n");

        EXPECT_EQ(ending.output, banner + version_1_8_5 + c.output);
        // The tool is told to end with exit 0, so exit status 0 here means the dongle was found
        // and the transfer ran.
        const bool found = ending.exit_status == 0;
        EXPECT_EQ(tool_ran(), found);
        if (found) {
            EXPECT_EQ(tool_arguments().back(), "/dev/ttyACM1");
        }
        // Removing this case's ttys leaves the machine without a dongle for the next case.
        for (const fixture_tty& tty : c.ttys)
            remove_fixture_tty(sysfs(), tty.name);
    }
}

// Without a distribution the package in the working directory reaches the tool by its
// bare name, and the tool is the one on PATH, never one planted in the working directory.
TEST_F(EndToEnd, WithoutDistributionTheToolGetsTheBareNameFromTheWorkingDirectory)
{
    plug_in_dongle();
    // The package name gives the version 2.0 that the expected output prints.
    fs::copy_file(FIRMWARE_PACKAGE_PATH, work() / "fw_app_2.0.zip");
    // A tool planted in the working directory must never run, whatever PATH says.
    fs::copy_file(STANDIN_PATH, work() / "nrfutil");
    isolated_setup setup = setup_for(FLASH_NRF_PATH);
    // The empty entry and "." both name the working directory; the recorded executable path shows
    // that the program skips them and runs the copy in bin.
    setup.environment[0] = "PATH=:.:" + bin().string();

    const process_ending ending = run_isolated(setup, "");

    EXPECT_EQ(ending.output,
              banner + version_line("2.0") + on_acm0 + standin_running);
    EXPECT_EQ(ending.exit_status, 0);
    // The package goes to the tool by its bare name, relative to the working directory the tool
    // runs in.
    EXPECT_EQ(tool_arguments(), (std::vector<std::string>{"nrfutil", "dfu", "usb-serial", "-pkg",
                                                          "fw_app_2.0.zip", "-p", "/dev/ttyACM0"}));
    EXPECT_EQ(fs::path(tool().executable()), bin() / "nrfutil");
    EXPECT_EQ(tool().package(), read_file(FIRMWARE_PACKAGE_PATH));
    EXPECT_TRUE(left_in_temp().empty());
}

TEST_F(EndToEnd, MissingPackageEndsBeforeTheSearchForTheDongle)
{
    plug_in_dongle();
    // Files that the program does not accept as its package, even though they are present.
    write_file(work() / "firmware.zip", "");
    write_file(work() / "FW_APP_1.0.zip", "");

    const process_ending ending = run_isolated(setup_for(FLASH_NRF_PATH), "");

    // The run ends right after the banner with exit 1, before any version line or search.
    EXPECT_EQ(ending.output, banner + no_firmware_error + "No embedded Firmware-File found\n");
    EXPECT_EQ(ending.exit_status, 1);
    EXPECT_FALSE(tool_ran());
}

TEST_F(EndToEnd, UnpackFailuresEndAsAMissingPackageAndLeaveNothing)
{
    plug_in_dongle();
    const std::string failed = banner + no_firmware_error;
    // A TMPDIR that does not exist, so no unpack directory can be made in it.
    const fs::path missing = temp() / "missing";
    {
        SCOPED_TRACE("no temporary directory");
        isolated_setup setup = setup_for(XELT_FLASHER_PATH);
        setup.environment[1] = "TMPDIR=" + missing.string();

        const process_ending ending = run_isolated(setup, "");

        // The error names the directory and carries the system's reason.
        EXPECT_EQ(ending.output, failed + "cannot create a directory in '" + missing.string()
                                     + "': No such file or directory\n");
        EXPECT_EQ(ending.exit_status, 1);
        EXPECT_FALSE(tool_ran());
    }
    {
        SCOPED_TRACE("disk full");
        // Returns an error text on failure; TearDown detaches the mount again.
        const auto error = mount_tiny_file_system(temp());
        ASSERT_FALSE(error) << *error;

        const process_ending ending = run_isolated(setup_for(XELT_FLASHER_PATH), "");

        // The directory suffix is random, so the expected output is a regex allowing six letters
        // or digits there.
        const std::regex expected(escape_for_regex(failed + "cannot write '" + temp().string() + "/xelt_flasher-")
                                  + "[A-Za-z0-9]{6}"
                                  + escape_for_regex("/" + package_name + "': No space left on device\n"));
        EXPECT_TRUE(std::regex_match(ending.output, expected)) << ending.output;
        EXPECT_EQ(ending.exit_status, 1);
        EXPECT_FALSE(tool_ran());
        // Even the partly written package and its directory are removed.
        EXPECT_TRUE(left_in_temp().empty());
    }
}

// Where others may write and the sticky bit does not keep them from renaming the
// package, another user could swap it before the tool reads it.
TEST_F(EndToEnd, TemporaryDirectoryThatOthersCouldSwapFilesInIsRefused)
{
    plug_in_dongle();
    struct mode_case {
        fs::perms mode;
        std::string output;
        int exit_status;
    };
    // A directory writable by others without the sticky bit is refused before unpacking; with the
    // sticky bit, or without write access for others, the run goes on to the transfer.
    for (const mode_case& c : {
             mode_case{fs::perms::all, banner + no_firmware_error + "the temporary directory '" + temp().string()
                                           + "' is writable by others and not sticky\n", 1},
             mode_case{fs::perms::all | fs::perms::sticky_bit, banner + version_1_8_5 + on_acm0
                                                                   + standin_running, 0},
             mode_case{fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec,
                       banner + version_1_8_5 + on_acm0 + standin_running, 0},
         }) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        // temp() is the TMPDIR of the run, so its mode is the one the program checks.
        fs::permissions(temp(), c.mode);

        const process_ending ending = run_isolated(setup_for(XELT_FLASHER_PATH), "");

        EXPECT_EQ(ending.output, c.output);
        EXPECT_EQ(ending.exit_status, c.exit_status);
        EXPECT_EQ(tool_ran(), c.exit_status == 0);
        EXPECT_TRUE(left_in_temp().empty());
    }
}

TEST_F(EndToEnd, UnlistableWorkingDirectoryIsReportedWithTheSystemsReason)
{
    // Root passes permission checks, so the program must run as an unprivileged user to hit the
    // error.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user";
    fs::copy_file(FIRMWARE_PACKAGE_PATH, work() / package_name);
    // No permissions at all, so listing the working directory fails with permission denied.
    fs::permissions(work(), fs::perms::none);
    isolated_setup setup = setup_for(FLASH_NRF_PATH);
    setup.user = 65534; // nobody, for whom permissions count

    const process_ending ending = run_isolated(setup, "");

    EXPECT_EQ(ending.output, banner + no_firmware_error + "cannot list directory '" + work().string()
                                 + "': Permission denied\n");
    EXPECT_EQ(ending.exit_status, 1);
    EXPECT_FALSE(tool_ran());
}

TEST_F(EndToEnd, UserDeclinesToLookAgain)
{
    struct reply_case {
        std::string input;
        std::string ending;
    };
    for (const reply_case& c : {
             // "yes" is judged like any reply other than a single y, and empty input gives the
             // end-of-input message instead.
             reply_case{"n\n", declined},
             reply_case{"yes\n", declined},
             reply_case{"", no_reply},
         }) {
        SCOPED_TRACE(c.input);
        const process_ending ending = run_isolated(setup_for(XELT_FLASHER_PATH), c.input);

        EXPECT_EQ(ending.output, banner + version_1_8_5 + missing_dongle + retry_question + c.ending);
        EXPECT_EQ(ending.exit_status, 1);
        EXPECT_FALSE(tool_ran());
        EXPECT_TRUE(left_in_temp().empty());
    }
}

TEST_F(EndToEnd, DongleResetIntoUpdateModeIsFoundOnTheNextAttempt)
{
    // Runs the program while the test talks to it, where run_isolated takes all input up front.
    isolated_program program(setup_for(XELT_FLASHER_PATH));
    ASSERT_TRUE(program.wait_for_output(retry_question));
    // Blanks around the reply and a capital Y still mean yes.
    program.send(" Y \n");
    // Waiting for the second question before plugging in makes sure the dongle appears only for
    // the third search.
    ASSERT_TRUE(program.wait_for_output(retry_question + retrying + missing_dongle + retry_question));
    plug_in_dongle();
    program.send("y\n");

    const process_ending ending = program.finish();

    EXPECT_EQ(ending.output, banner + version_1_8_5 + missing_dongle + retry_question + retrying + missing_dongle
                                 + retry_question + retrying + on_acm0 + standin_running);
    EXPECT_EQ(ending.exit_status, 0);
    EXPECT_EQ(tool_arguments().back(), "/dev/ttyACM0");
    EXPECT_TRUE(left_in_temp().empty());
}

TEST_F(EndToEnd, FailedTransferIsReportedAndWaitsForEnter)
{
    plug_in_dongle();
    struct tool_case {
        std::string tool_end;
        std::string report;
    };
    for (const tool_case& c : {
             // One nonzero exit and one ending by a signal; each gets its own report text.
             tool_case{"exit 3", "nrfutil exited with status 3"},
             tool_case{"signal " + std::to_string(SIGSEGV), "nrfutil was ended by signal SIGSEGV (Segmentation fault)"},
         }) {
        SCOPED_TRACE(c.tool_end);
        isolated_program program(setup_for(XELT_FLASHER_PATH, c.tool_end));
        const std::string expected = banner + version_1_8_5 + on_acm0 + standin_running
                                     + flashing_error + c.report + "\n" + pause_prompt;
        ASSERT_TRUE(program.wait_for_output(pause_prompt));
        // The program must still run 200 ms after the pause prompt, so it waits for a line instead
        // of ending on its own.
        EXPECT_TRUE(program.still_running_after(200ms)) << "the pause must wait for a line";
        program.send("\n");

        const process_ending ending = program.finish();

        EXPECT_EQ(ending.output, expected);
        EXPECT_EQ(ending.exit_status, 1);
        EXPECT_TRUE(left_in_temp().empty());
    }
}

TEST_F(EndToEnd, ToolThatCannotBeStartedIsReportedWithTheSystemsReason)
{
    plug_in_dongle();
    fs::copy_file(FIRMWARE_PACKAGE_PATH, work() / package_name);
    // Copies of the tool in the working directory and in a relative PATH entry that must never
    // run; with only empty, dot and relative entries no nrfutil is found, so starting fails with
    // no such file.
    fs::copy_file(STANDIN_PATH, work() / "nrfutil");
    fs::create_directories(work() / "relative");
    fs::copy_file(STANDIN_PATH, work() / "relative/nrfutil");
    const fs::path not_executable = base() / "not executable";
    // A file that cannot be executed, so starting it fails with permission denied.
    write_file(not_executable / "nrfutil", "#!/bin/sh\n");
    struct path_case {
        std::string path;
        std::string reason;
    };
    for (const path_case& c : {
             path_case{"PATH=:.:relative", "No such file or directory"},
             path_case{"PATH=" + not_executable.string(), "Permission denied"},
         }) {
        SCOPED_TRACE(c.path);
        isolated_setup setup = setup_for(FLASH_NRF_PATH);
        setup.environment[0] = c.path;

        // Empty input makes the pause after the error return at end of input.
        const process_ending ending = run_isolated(setup, ""); // end of input at the pause

        // The tool's running line is absent, since it never started.
        EXPECT_EQ(ending.output, banner + version_1_8_5 + on_acm0
                                     + flashing_error + "cannot start nrfutil: " + c.reason + "\n"
                                     + pause_prompt);
        EXPECT_EQ(ending.exit_status, 1);
        EXPECT_FALSE(tool_ran());
    }
}

// Both questions wait for a reply typed after they were shown: an Enter typed
// while the tool ran (or before the program started) answers neither.
TEST_F(EndToEnd, InputTypedBeforeAQuestionDoesNotAnswerIt)
{
    struct typed_ahead_case {
        const char* title;
        bool dongle;
        std::string typed_ahead;
        std::string prompt;
        std::string reply;
        std::string transcript;
    };
    const typed_ahead_case cases[] = {
        {"the retry question", false, "y\n", retry_question, "n\n",
         banner + version_1_8_5 + missing_dongle + retry_question + declined},
        {"the pause", true, "\n", pause_prompt, "\n",
         banner + version_1_8_5 + on_acm0 + standin_running
             + flashing_error + "nrfutil exited with status 3\n" + pause_prompt},
    };
    for (const typed_ahead_case& c : cases) {
        SCOPED_TRACE(c.title);
        if (c.dongle)
            plug_in_dongle();
        pseudo_terminal terminal;
        isolated_setup setup = setup_for(XELT_FLASHER_PATH, "exit 3");
        // Standard input and output of the program are both the pseudo terminal, so the transcript
        // is read from terminal and not from ending.
        setup.just_before_exec = [&terminal] {
            dup2(terminal.terminal_fd(), STDIN_FILENO);
            dup2(terminal.terminal_fd(), STDOUT_FILENO);
        };
        // Typed before the program exists, so this input is already pending when each question
        // appears.
        terminal.type(c.typed_ahead);
        isolated_program program(setup);
        ASSERT_TRUE(terminal.wait_for_output(c.prompt)) << terminal.output();
        // A question that took the typed-ahead input would let the program end early.
        EXPECT_TRUE(program.still_running_after(300ms)) << "the question must wait for a new line";
        terminal.type(c.reply);

        const process_ending ending = program.finish();

        EXPECT_EQ(terminal.output(), c.transcript);
        EXPECT_EQ(ending.exit_status, 1);
        EXPECT_TRUE(left_in_temp().empty());
    }
}

// Whatever started the program may have left standard input non-blocking: a reply
// that has not come yet is no end of input.
TEST_F(EndToEnd, NonBlockingInputStillWaitsForTheReply)
{
    struct prompt_case {
        const char* title;
        bool dongle;
        std::string prompt;
        std::string reply;
        std::string transcript;
    };
    const prompt_case cases[] = {
        {"the retry question", false, retry_question, "n\n",
         banner + version_1_8_5 + missing_dongle + retry_question + declined},
        {"the pause", true, pause_prompt, "\n",
         banner + version_1_8_5 + on_acm0 + standin_running
             + flashing_error + "nrfutil exited with status 3\n" + pause_prompt},
    };
    for (const prompt_case& c : cases) {
        SCOPED_TRACE(c.title);
        if (c.dongle)
            plug_in_dongle();
        isolated_setup setup = setup_for(XELT_FLASHER_PATH, "exit 3");
        // Sets O_NONBLOCK on standard input just before exec; a read with no data then fails with
        // EAGAIN instead of blocking.
        setup.just_before_exec = [] { fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK); };
        isolated_program program(setup);
        ASSERT_TRUE(program.wait_for_output(c.prompt));
        // A read failing with EAGAIN must not be taken as end of input.
        EXPECT_TRUE(program.still_running_after(300ms)) << "the question must wait for the reply";
        program.send(c.reply);

        const process_ending ending = program.finish();

        EXPECT_EQ(ending.output, c.transcript);
        EXPECT_EQ(ending.exit_status, 1);
        EXPECT_TRUE(left_in_temp().empty());
    }
}

// A reply line of 64 MiB under a memory limit of 48 MiB: its first 4 KiB are judged,
// the rest is read and dropped.
TEST_F(EndToEnd, EndlessReplyLineIsCutShortAndJudgedLikeAnyOther)
{
    isolated_setup setup = setup_for(XELT_FLASHER_PATH);
    setup.just_before_exec = [] {
        // Caps the address space at 48 MiB, below the 64 MiB line sent, so keeping the whole line
        // in memory would fail.
        const rlimit memory{48 << 20, 48 << 20};
        setrlimit(RLIMIT_AS, &memory);
    };
    isolated_program program(setup);
    ASSERT_TRUE(program.wait_for_output(retry_question));
    // A line of nothing but y is not a single-letter reply, so it counts as no, and the second "y"
    // line is never read.
    program.send(std::string(64 << 20, 'y') + "\ny\n");

    const process_ending ending = program.finish();

    EXPECT_EQ(ending.output, banner + version_1_8_5 + missing_dongle + retry_question + declined);
    EXPECT_EQ(ending.exit_status, 1);
    // Nothing on standard error, so no allocation failure was reported.
    EXPECT_EQ(ending.errors, "");
    EXPECT_TRUE(left_in_temp().empty());
}

// Nobody flashes blind: when its own messages cannot be written, the run ends
// before the hand-off, and says why on standard error.
TEST_F(EndToEnd, OutputThatCannotBeWrittenEndsTheRunBeforeTheHandOff)
{
    plug_in_dongle();
    // Every write to /dev/full fails with no space left on device.
    const int full_disk = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full_disk, 0) << std::strerror(errno);
    isolated_setup setup = setup_for(XELT_FLASHER_PATH);
    // Only standard output is replaced; standard error stays readable, so the test can see why the
    // run ended.
    setup.just_before_exec = [full_disk] { dup2(full_disk, STDOUT_FILENO); };

    const process_ending ending = run_isolated(setup, "");
    close(full_disk);

    EXPECT_EQ(ending.errors, "cannot write to standard output: No space left on device\n");
    EXPECT_EQ(ending.exit_status, 1);
    // The tool never ran, so nothing was flashed while its messages could not be shown.
    EXPECT_FALSE(tool_ran());
    EXPECT_TRUE(left_in_temp().empty());
}

// A sysfs attribute is read only when it is a regular file, and only its start:
// a FIFO in place of a product string must not stop the search for the dongle,
// nor a huge one take the memory.
TEST_F(EndToEnd, OddProductFilesNeitherBlockNorFloodTheSearch)
{
    // A port whose product file is replaced by a FIFO below.
    add_fixture_tty(sysfs(), {"ttyACM5", tty_kind::usb_acm, "replaced by a FIFO", std::nullopt});
    // The sysfs device link is resolved, and the product file sits one level above the resolved
    // directory.
    const fs::path fifo = fs::canonical(sysfs() / "class/tty/ttyACM5/device").parent_path() / "product";
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
    // A product string of 64 MiB.
    add_fixture_tty(sysfs(), {"ttyACM6", tty_kind::usb_acm, std::string(64 << 20, 'A'), std::nullopt});
    isolated_program program(setup_for(XELT_FLASHER_PATH));
    // An open or read that blocks on the FIFO would never return, so the question must appear
    // within 10 s.
    ASSERT_TRUE(program.wait_for_output(retry_question, 10s)) << "the search for the dongle must not block";
    program.send("n\n");

    const process_ending ending = program.finish();

    // The FIFO port is shown by its name, as a port without a product, and the huge product is cut
    // to its first 4096 bytes.
    EXPECT_EQ(ending.output, banner + version_1_8_5 + missing_dongle_warning
                                 + "[1] /dev/ttyACM5 - ttyACM5\n"
                                 + "[2] /dev/ttyACM6 - " + std::string(4096, 'A') + "\n"
                                 + "[3] /dev/ttyS0 - ttyS0\n"
                                   "[4] /dev/ttyUSB0 - CP2102 USB to UART Bridge Controller\n"
                                 + retry_question + declined);
    EXPECT_EQ(ending.exit_status, 1);
}

// Control characters and broken UTF-8 from outside are shown as "?", so that they
// can neither drive the terminal nor fake a line of the program; the DFU tool still
// gets the names unchanged.
TEST_F(EndToEnd, TextFromOutsideIsShownWithoutControlCharacters)
{
    // Control bytes mixed with printable text.
    const std::string terminal_commands = "\x1B]0;owned\x07\x1B[2J";
    {
        SCOPED_TRACE("port descriptions");
        add_fixture_tty(sysfs(), {"ttyACM3", tty_kind::usb_acm, "Serielles USB-Gerät" + terminal_commands, std::nullopt});
        // Bytes that are not valid UTF-8.
        add_fixture_tty(sysfs(), {"ttyACM4", tty_kind::usb_acm, "Latin-1 Ger\xE4t\xC2\x9B", std::nullopt});

        const process_ending ending = run_isolated(setup_for(XELT_FLASHER_PATH), "n\n");

        // Each control byte and each broken sequence shows as a "?", while valid UTF-8 letters
        // such as the one in Gerät pass unchanged.
        EXPECT_EQ(ending.output, banner + version_1_8_5 + missing_dongle_warning
                                     + "[1] /dev/ttyACM3 - Serielles USB-Gerät?]0;owned??[2J\n"
                                       "[2] /dev/ttyACM4 - Latin-1 Ger?t?\n"
                                       "[3] /dev/ttyS0 - ttyS0\n"
                                       "[4] /dev/ttyUSB0 - CP2102 USB to UART Bridge Controller\n"
                                     + retry_question + declined);
    }
    {
        SCOPED_TRACE("package name and port device name");
        const std::string dongle_name = "ttyACM9" + terminal_commands;
        plug_in_dongle(dongle_name);
        // The newline in the package name would otherwise start a line that looks like the
        // program's own error line.
        const std::string package = "fw_app_2.0\n[Error while flashing procedure] nrfutil exited with status 1.zip";
        fs::copy_file(FIRMWARE_PACKAGE_PATH, work() / package);

        const process_ending ending = run_isolated(setup_for(FLASH_NRF_PATH), "");

        // The version comes from the part of the package name between fw_app_ and .zip, newline
        // included, and is cleaned before it is shown.
        EXPECT_EQ(ending.output, banner
                                     + version_line("2.0?" + flashing_error + "nrfutil exited with status 1")
                                     + use_port("/dev/ttyACM9?]0;owned??[2J") + standin_running);
        EXPECT_EQ(ending.exit_status, 0);
        // The tool still gets the package name and the port's device path byte for byte.
        EXPECT_EQ(tool_arguments(), (std::vector<std::string>{"nrfutil", "dfu", "usb-serial", "-pkg", package, "-p",
                                                              "/dev/" + dongle_name}));
    }
    {
        SCOPED_TRACE("a path in an error text");
        isolated_setup setup = setup_for(XELT_FLASHER_PATH);
        const fs::path missing = temp() / ("gone" + terminal_commands);
        setup.environment[1] = "TMPDIR=" + missing.string();

        const process_ending ending = run_isolated(setup, "");

        // Paths in error texts are cleaned the same way.
        EXPECT_EQ(ending.output, banner + no_firmware_error + "cannot create a directory in '" + temp().string()
                                     + "/gone?]0;owned??[2J': No such file or directory\n");
        EXPECT_EQ(ending.exit_status, 1);
    }
}

// Every signal that would end the program and can be caught removes the unpack
// directory first, then ends the program as it would have.
TEST_F(EndToEnd, EveryCatchableEndingSignalLeavesNothing)
{
    // Signals whose default action ends the process and that a program can catch.
    for (const int signal_number : {SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
                                    SIGPWR, SIGIO, SIGSTKFLT}) {
        SCOPED_TRACE(strsignal(signal_number));
        isolated_setup setup = setup_for(XELT_FLASHER_PATH);
        setup.just_before_exec = [] {
            // Turns off core dumps for the signals whose default action writes one.
            const rlimit no_core_dump{0, 0};
            setrlimit(RLIMIT_CORE, &no_core_dump);
        };
        isolated_program program(setup);
        ASSERT_TRUE(program.wait_for_output(retry_question));
        // Sent to the program alone while it waits at the question with the package unpacked.
        program.signal_process(signal_number);

        const process_ending ending = program.wait_for_end();

        // The program ends by the same signal after cleaning up, so its ending still reports the
        // signal.
        EXPECT_EQ(ending.signal, signal_number);
        EXPECT_TRUE(left_in_temp().empty());
    }
}

// A program started with SIGCHLD ignored (as some launchers leave it) must still
// learn how the tool ended.
TEST_F(EndToEnd, ToolsOutcomeCountsWhenStartedWithSigchldIgnored)
{
    plug_in_dongle();
    struct tool_case {
        std::string tool_end;
        std::string ending;
        int exit_status;
    };
    for (const tool_case& c : {
             tool_case{"exit 0", "", 0},
             tool_case{"exit 3", flashing_error + "nrfutil exited with status 3\n" + pause_prompt, 1},
         }) {
        SCOPED_TRACE(c.tool_end);
        isolated_setup setup = setup_for(XELT_FLASHER_PATH, c.tool_end);
        // An ignored SIGCHLD survives exec, and the program must still learn the tool's exit
        // status.
        setup.just_before_exec = [] { std::signal(SIGCHLD, SIG_IGN); };

        const process_ending ending = run_isolated(setup, "");

        EXPECT_EQ(ending.output, banner + version_1_8_5 + on_acm0 + standin_running + c.ending);
        EXPECT_EQ(ending.exit_status, c.exit_status);
        EXPECT_TRUE(left_in_temp().empty());
    }
}

// Looks up the process state in /proc; a zombie ('Z') counts as ended, since it has exited and
// only waits to be reaped.
bool process_is_alive(const std::string& pid)
{
    const std::string stat = read_file("/proc/" + pid + "/stat");
    // The command name sits in parentheses and may itself hold ')' or blanks, so the state letter
    // is taken two characters after the last ')'.
    const std::size_t state_at = stat.rfind(')') + 2;
    return state_at < stat.size() && stat[state_at] != 'Z';
}

// SIGTERM or SIGHUP to the program alone (a service manager, a closed SSH session)
// reaches the tool too; the program ends when the tool has, killing it after 5 s.
TEST_F(EndToEnd, TerminationOfTheProgramAlonePassesToTheTool)
{
    plug_in_dongle();
    fs::copy_file(FIRMWARE_PACKAGE_PATH, work() / package_name);
    struct signal_case {
        const char* program;
        int signal_number;
        std::string tool_end;
        bool tool_is_killed;
    };
    for (const signal_case& c : {
             signal_case{XELT_FLASHER_PATH, SIGTERM, "wait", false},
             signal_case{XELT_FLASHER_PATH, SIGHUP, "wait", false},
             signal_case{FLASH_NRF_PATH, SIGTERM, "wait", false},
             signal_case{XELT_FLASHER_PATH, SIGTERM, "wait ignoring SIGTERM and SIGHUP", true},
         }) {
        SCOPED_TRACE(std::string(c.program) + ", " + strsignal(c.signal_number) + ", tool: " + c.tool_end);
        isolated_program program(setup_for(c.program, c.tool_end));
        // The tool's waiting line shows it has started, so its process id is already in the
        // record.
        ASSERT_TRUE(program.wait_for_output(standin_waiting));
        const std::string tool_pid = tool().process_id();
        ASSERT_TRUE(process_is_alive(tool_pid));
        // Timing starts just before the signal, to tell a signal passed on to the tool from a kill
        // after the 5 s grace.
        const auto sent = std::chrono::steady_clock::now();
        program.signal_process(c.signal_number);

        // The program must end within 10 s of the signal in every case.
        EXPECT_FALSE(program.still_running_after(10s));
        const auto took = std::chrono::steady_clock::now() - sent;
        EXPECT_FALSE(process_is_alive(tool_pid)) << "the tool must end before the program";
        const process_ending ending = program.finish();

        EXPECT_EQ(ending.signal, c.signal_number);
        // No error report, since an ending by signal is not treated as a failed transfer.
        EXPECT_EQ(ending.output.find("[Error"), std::string::npos) << ending.output;
        // Only the tool that ignores both signals must be killed, so only that case takes 5 s or
        // more.
        EXPECT_EQ(took >= 5s, c.tool_is_killed);
        EXPECT_TRUE(left_in_temp().empty());
    }
}

TEST_F(EndToEnd, SignalsEndTheRunAsTheyWouldAndLeaveNothing)
{
    // At the question the package is unpacked but no tool runs; during the transfer the tool
    // waits.
    for (const bool during_transfer : {false, true}) {
        if (during_transfer)
            plug_in_dongle();
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(strsignal(signal_number)) + (during_transfer ? " during the transfer" : " at the question"));
            isolated_program program(setup_for(XELT_FLASHER_PATH, "wait"));
            ASSERT_TRUE(program.wait_for_output(during_transfer ? standin_waiting : retry_question));
            // Sent to the whole process group, as a terminal sends Ctrl-C, so the tool gets it
            // directly too.
            program.signal_group(signal_number);

            const process_ending ending = program.finish();

            EXPECT_EQ(ending.signal, signal_number);
            EXPECT_TRUE(left_in_temp().empty());
        }
    }
}

} // namespace
