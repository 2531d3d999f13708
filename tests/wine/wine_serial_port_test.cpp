// The shipped 32-bit Windows build and the serial link's own code under Wine,
// against a COM port as a USB serial port behaves in the field: one that can be
// opened only a moment after it is listed, one whose device goes mid-transfer,
// and every Win32 error of a device that arrives, is removed or resets, injected
// at the link's calls (tests/windows/serial_link_faults_check).

#include "registry_entries.h"
#include "wine_session.h"

#include "dfu/dongle_runs.h"
#include "support/program_texts.h"
#include "support/scoped_temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// COM7 listed as the dongle in update mode, as Windows lists it from the moment
// the device has arrived.
const std::string listed_dongle = dongle_entry("COM7", "E1D0C0FFEE01");

const std::string mtu_reply = "reply: 60 07 01 03 08 c0";

// `text` as a regular expression that matches it, where REASON stands for the
// system's reason for an error whose code matches `code`.
std::string with_reason(const std::string& text, const std::string& code)
{
    const std::string escaped = std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    return std::regex_replace(escaped, std::regex("REASON"), "error " + code + ": [^\n()]+");
}

fs::path windows_build(const std::string& file)
{
    return fs::path(WINDOWS_BUILD_DIR) / file;
}

class WineSerialPort : public testing::Test {
protected:
    void SetUp() override
    {
        if (const auto why = wine_unavailable())
            GTEST_SKIP() << *why;
        fs::create_directories(work());
        session_ = std::make_unique<wine_session>(base_.path());
        session_->import_registry(listed_dongle);
    }

    void TearDown() override
    {
        const std::string said = session_ ? session_->server_messages() : "";
        EXPECT_TRUE(said.empty()) << "wineserver said " << said.size() << " bytes, beginning:\n" << said.substr(0, 500);
        session_.reset();
    }

    fs::path work() const { return base_.path() / "work"; }
    std::string dongle_log() const { return read_file(base_.path() / "dongle.log"); }

    // The simulated dongle, told `options`, on a pseudo-terminal: COM7 leads there
    // once connect() has been called.
    struct dongle_on_terminal {
        dongle_on_terminal(const std::vector<std::string>& options, const fs::path& log)
            : dongle(SIMULATED_DONGLE_PATH, options, log), holder(dongle.port())
        {
        }
        simulated_dongle dongle;
        terminal_holder holder;
    };
    std::unique_ptr<dongle_on_terminal> start_dongle(std::vector<std::string> options = {}) const
    {
        options.insert(options.begin(), {"--hw-version", development_package_hw_version});
        return std::make_unique<dongle_on_terminal>(options, base_.path() / "dongle.log");
    }
    void connect(const dongle_on_terminal& dongle) const { session_->map_com_port("COM7", dongle.dongle.port()); }

    const wine_session& session() const { return *session_; }

private:
    scoped_temp_dir base_;
    std::unique_ptr<wine_session> session_;
};

// The user resets the dongle and starts the program at once: Windows lists COM7
// before the port can be opened. The run goes on as if the port had been ready.
TEST_F(WineSerialPort, DistributionFlashesAComPortThatOpensOnlyAMomentAfterItIsListed)
{
    const auto dongle = start_dongle();
    auto program = session().start({windows_build("xelt_flasher.exe").string()}, {}, work());
    ASSERT_TRUE(program->wait_for_output(use_port("COM7")));
    std::this_thread::sleep_for(1s);
    connect(*dongle);

    const auto ending = program->finish();

    EXPECT_EQ(ending.output, banner + version_line("1.8.5") + use_port("COM7") + device_programmed) << dongle_log();
    EXPECT_EQ(ending.exit_status, 0);
}

// The dongle's port goes mid-transfer, its handle with it: the run ends with the
// sentence at once, and the next run, on the dongle plugged in again, flashes it.
TEST_F(WineSerialPort, ComPortLostMidTransferEndsTheRunAndTheNextRunFlashesTheDongle)
{
    fs::copy_file(FIRMWARE_PACKAGE_PATH, work() / "fw_app_2.0.zip");
    const std::vector<std::string> engine_run = {windows_build("xelt_dfu.exe").string(), "dfu", "usb-serial",
                                                 "-pkg", "fw_app_2.0.zip", "-p", "COM7"};
    {
        SCOPED_TRACE("the dongle goes");
        const auto dongle = start_dongle({"--unplug-after", "50000"});
        connect(*dongle);

        const auto ending = session().run(engine_run, {}, work());

        EXPECT_TRUE(std::regex_match(ending.output,
                                     std::regex(with_reason(xelt_dfu_error + gone_port_failure("REASON"), "[0-9]+")
                                                + "\n")))
            << ending.output;
        EXPECT_EQ(ending.exit_status, 1);
    }
    {
        SCOPED_TRACE("the dongle is back");
        const auto dongle = start_dongle();
        connect(*dongle);

        const auto ending = session().run(engine_run, {}, work());

        EXPECT_EQ(ending.output, device_programmed) << dongle_log();
        EXPECT_EQ(ending.exit_status, 0);
    }
}

// Every Win32 error of a device that arrives, is removed or resets, at every call of
// the serial link, and what it ends in: a port that opens within the grace, or one
// sentence, with the system's reason and code, in its time and without a hang.
TEST_F(WineSerialPort, EveryWin32ErrorOfAComingOrGoingDeviceEndsInItsOutcome)
{
    const std::string reply = "opened\n" + mtu_reply + "\n";
    const auto went_away = [](int code) {
        return "opened\n" + with_reason(gone_port_failure("REASON"), std::to_string(code)) + "\n";
    };
    const auto not_there = [](int code) {
        return with_reason(missing_port_failure("COM7", "REASON"), std::to_string(code)) + "\n";
    };
    const auto refused = [](int code) { return with_reason("cannot open the port COM7 (REASON)", std::to_string(code)) + "\n"; };
    const auto reason = [](int code) { return with_reason("(REASON)", std::to_string(code)); };
    const std::string stopped_taking_data =
        "opened\n" + with_reason("the dongle stopped taking data (nothing could be written for 10 s); "
                                 + reset_and_try_again, "") + "\n";
    struct fault_case {
        std::vector<std::string> faults; // CALL:CODE:FIRST:LAST
        std::string outcome;             // a regular expression
        int seconds;                     // what the link took, in whole seconds
    };
    for (const fault_case& c : {
             // Opening: a port not ready yet is tried again for 3 s.
             fault_case{{"create_file:5:1:3"}, reply, 0},
             fault_case{{"create_file:5:1:0"},
                        "the port COM7 is in use by another program " + reason(5) + "; close that program and try "
                        "again\n", 3},
             fault_case{{"create_file:433:1:3"}, reply, 0},
             fault_case{{"create_file:433:1:0"}, not_there(433), 3},
             fault_case{{"create_file:2:1:3"}, reply, 0},
             fault_case{{"create_file:2:1:0"}, not_there(2), 3},
             fault_case{{"create_file:1167:1:0"}, not_there(1167), 3},
             fault_case{{"create_file:87:1:0"}, refused(87), 0},
             // Setting it up: a device that resets refuses for a moment.
             fault_case{{"get_comm_state:31:1:2"}, reply, 0},
             fault_case{{"get_comm_state:1:1:0"}, "cannot use COM7: it is no serial port " + reason(1) + "\n", 0},
             fault_case{{"set_comm_state:22:1:2"}, reply, 0},
             fault_case{{"set_comm_state:22:1:0"}, refused(22), 3},
             fault_case{{"set_comm_state:1167:1:0"}, not_there(1167), 3},
             fault_case{{"set_comm_state:87:1:0"}, refused(87), 0},
             fault_case{{"set_comm_timeouts:995:1:1"}, reply, 0},
             fault_case{{"set_comm_timeouts:5:1:0"}, refused(5), 3},
             // The transfer: a device that has gone, whatever the code.
             fault_case{{"write_file:5:1:0"}, went_away(5), 0},
             fault_case{{"write_file:22:1:0"}, went_away(22), 0},
             fault_case{{"write_file:31:1:0"}, went_away(31), 0},
             fault_case{{"write_file:433:1:0"}, went_away(433), 0},
             fault_case{{"write_file:1167:1:0"}, went_away(1167), 0},
             fault_case{{"read_file:5:1:0"}, went_away(5), 0},
             fault_case{{"read_file:22:1:0"}, went_away(22), 0},
             fault_case{{"read_file:31:1:0"}, went_away(31), 0},
             fault_case{{"read_file:433:1:0"}, went_away(433), 0},
             fault_case{{"read_file:1167:1:0"}, went_away(1167), 0},
             fault_case{{"set_comm_timeouts:1167:2:0"}, went_away(1167), 0},
             fault_case{{"set_comm_timeouts:22:2:0"}, went_away(22), 0},
             // Aborted while the device is there (Windows 11's usbser.sys): asked again.
             fault_case{{"write_file:995:1:2"}, reply, 0},
             fault_case{{"read_file:995:1:2"}, reply, 0},
             fault_case{{"set_comm_timeouts:995:2:2"}, reply, 0},
             fault_case{{"read_file:995:1:0"}, "opened\nno reply\n", 2},
             fault_case{{"write_file:995:1:0"}, stopped_taking_data, 10},
             // Aborted because the device has gone: ClearCommError fails too.
             fault_case{{"read_file:995:1:0", "clear_comm_error:1167:1:0"}, went_away(1167), 0},
             fault_case{{"write_file:995:1:0", "clear_comm_error:22:1:0"}, went_away(22), 0},
             // Timed out: silence, or a port that takes nothing; unless the device has gone.
             fault_case{{"read_file:121:1:0"}, "opened\nno reply\n", 0},
             fault_case{{"write_file:1460:1:0"}, stopped_taking_data, 0},
             fault_case{{"read_file:121:1:0", "clear_comm_error:22:1:0"}, went_away(22), 0},
             fault_case{{"write_file:1460:1:0", "clear_comm_error:31:1:0"}, went_away(31), 0},
         }) {
        std::string faults;
        for (const std::string& fault : c.faults)
            faults += fault + " ";
        SCOPED_TRACE(faults);
        const auto dongle = start_dongle();
        connect(*dongle);
        std::vector<std::string> command = {windows_build("tests/windows/serial_link_faults_check.exe").string(),
                                            "COM7"};
        command.insert(command.end(), c.faults.begin(), c.faults.end());

        const auto ending = session().run(command, {}, work());

        EXPECT_TRUE(std::regex_match(ending.output,
                                     std::regex(c.outcome + "took " + std::to_string(c.seconds) + " s\n")))
            << ending.output;
    }
}

// A driver that aborts a request again and again while the device is there gets it
// again after a pause each time, not at once: 150 aborted writes, or 100 aborted
// reads, take a second or more, where asking again at once took none. The reads'
// pauses may outlast the reply's 2 s on a busy machine: then there is no reply.
TEST_F(WineSerialPort, RequestAbortedAgainAndAgainIsMadeAgainAfterAPause)
{
    struct abort_case {
        std::string fault;   // CALL:CODE:FIRST:LAST
        std::string outcome; // a regular expression
    };
    for (const abort_case& c : {abort_case{"write_file:995:1:150", mtu_reply},
                                abort_case{"read_file:995:1:100", "(" + mtu_reply + "|no reply)"}}) {
        SCOPED_TRACE(c.fault);
        const auto dongle = start_dongle();
        connect(*dongle);
        const auto ending = session().run(
            {windows_build("tests/windows/serial_link_faults_check.exe").string(), "COM7", c.fault}, {}, work());
        EXPECT_TRUE(std::regex_match(ending.output, std::regex("opened\n" + c.outcome + "\ntook [1-5] s\n")))
            << ending.output;
    }
}

} // namespace
