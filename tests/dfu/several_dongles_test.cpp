// Runs of the real xelt_dfu on a machine with several dongles at once: simulated
// dongles in one live /dev and /sys fixture, each with a serial number of its own,
// beside a dongle of the same vendor running its application and a USB-serial
// adapter, neither of which may receive a byte.

#include "dfu/dongle_runs.h"
#include "support/program_texts.h"
#include "support/scoped_temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

#include <fcntl.h>
#include <sys/file.h>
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
        all.insert(all.end(), {"--hw-version", "52", "--record-requests", (records / (name + ".requests")).string(),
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

} // namespace
