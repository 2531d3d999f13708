// The shipped i686 xelt_dfu.exe under Wine with two dongles at once, each a
// simulated dongle behind a COM port of its own, each "USB Serial Device (COMn)" as
// Windows names the dongle's port without Nordic's driver package, told apart by the
// serial numbers in their USB devices' instance IDs: it lists both, and flashes both
// at once.

#include "registry_entries.h"
#include "wine_session.h"

#include "dfu/dongle_runs.h"
#include "support/scoped_temp_dir.h"

#include <gtest/gtest.h>

#include <memory>

namespace fs = std::filesystem;

namespace {

fs::path windows_build(const std::string& file)
{
    return fs::path(WINDOWS_BUILD_DIR) / file;
}

const std::string application_package_name = "NRF52_xelt_dongle_s140_app_1.8.5.zip";

// The dongle is declared before its holder because the holder is built from `dongle.port()`.
// Members are destroyed in reverse order, so the holder lets go of the terminal before the dongle
// is torn down.
struct com_dongle {
    com_dongle(const std::vector<std::string>& options, const fs::path& log)
        : dongle(SIMULATED_DONGLE_PATH, options, log), holder(dongle.port())
    {
    }
    simulated_dongle dongle;
    terminal_holder holder;
};

class TwoDonglesUnderWine : public testing::Test {
protected:
    // Each port's registry entry is imported and its dongle started before `map_com_port` points
    // that port's dosdevices link at the dongle's device.
    void SetUp() override
    {
        if (const auto why = wine_unavailable())
            GTEST_SKIP() << *why;
        fs::create_directories(work());
        fs::copy_file(FIRMWARE_PACKAGE_PATH, work() / application_package_name);
        session_ = std::make_unique<wine_session>(base_.path());
        // Each port gets its own serial number. The listing and flashing checks expect these exact
        // port and serial pairs, COM7 before COM8.
        for (const auto& [port, serial_number] : {std::pair<std::string, std::string>{"COM7", "E1D0C0FFEE01"},
                                                  {"COM8", "E1D0C0FFEE02"}}) {
            session_->import_registry(dongle_entry(port, serial_number));
            // `--record-image` makes each dongle write what it receives to `received(port)`, which
            // the test compares with the package's image.
            dongles_.push_back(std::make_unique<com_dongle>(
                std::vector<std::string>{"--hw-version", development_package_hw_version, "--record-image", received(port).string()},
                base_.path() / (port + ".log")));
            session_->map_com_port(port, dongles_.back()->dongle.port());
        }
    }

    void TearDown() override
    {
        // `session_` is null when SetUp skipped the test before creating it, and the empty text
        // then passes the check.
        const std::string said = session_ ? session_->server_messages() : "";
        EXPECT_TRUE(said.empty()) << "wineserver said " << said.size() << " bytes, beginning:\n" << said.substr(0, 500);
        // Reset here so that the session's destructor runs `wineserver -k` before `dongles_` is
        // destroyed. `dongles_` is declared after `session_`, so it would otherwise be destroyed
        // first.
        session_.reset();
    }

    fs::path work() const { return base_.path() / "work"; }
    fs::path scratch() const { return base_.path(); }
    fs::path received(const std::string& port) const { return base_.path() / (port + ".bin"); }

    // Runs with `work()` as the working directory, so the bare package name passed to `-pkg`
    // resolves to the copy made in SetUp.
    process_ending run_xelt_dfu(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> command{windows_build("xelt_dfu.exe").string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return session_->run(command, {}, work());
    }

    bool stop_dongles()
    {
        bool all_well = true;
        // `stop()` comes before `&&`, so every dongle is stopped even after an earlier one has
        // failed.
        for (const auto& dongle : dongles_)
            all_well = dongle->dongle.stop() && all_well;
        return all_well;
    }

private:
    scoped_temp_dir base_;
    std::unique_ptr<wine_session> session_;
    std::vector<std::unique_ptr<com_dongle>> dongles_;
};

TEST_F(TwoDonglesUnderWine, ListsBothDonglesAndFlashesThemAtOnce)
{
    const process_ending list = run_xelt_dfu({"device", "list"});
    EXPECT_EQ(list.exit_status, 0) << list.output;
    const std::string holds = "bootloader 1, SoftDevice 7.0.1, application 0 (114688 bytes), nRF52840 AAD0 with "
                              "1024 KiB flash and 256 KiB RAM\n";
    EXPECT_EQ(list.output, "COM7 E1D0C0FFEE01: " + holds + "COM8 E1D0C0FFEE02: " + holds);

    const process_ending flash = run_xelt_dfu({"dfu", "usb-serial", "-pkg", application_package_name, "--all"});
    EXPECT_EQ(flash.exit_status, 0) << flash.output;
    EXPECT_TRUE(ends_with(flash.output, "E1D0C0FFEE01 COM7: Device programmed.\n"
                                        "E1D0C0FFEE02 COM8: Device programmed.\n"))
        << flash.output;
    // ASSERT ends the test here if any dongle did not stop well, before the recorded images are
    // compared.
    ASSERT_TRUE(stop_dongles());
    // The expected image is taken from the same package that was flashed, so both dongles must
    // have received exactly its bytes.
    const std::string image = read_package_parts(FIRMWARE_PACKAGE_PATH, scratch()).image;
    EXPECT_EQ(read_file(received("COM7")), image);
    EXPECT_EQ(read_file(received("COM8")), image);
}

} // namespace
