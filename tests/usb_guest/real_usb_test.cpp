// The programs on a real Linux USB stack, run in the QEMU guest of run_in_guest:
// the simulated dongle answers behind a USB gadget with the dongle's identity on
// dummy_hcd, and the programs reach it through the kernel's own cdc_acm driver, as
// on a user's machine: the ports, their sysfs entries and the errors of an unplug
// are the kernel's.

#include "dfu/dongle_runs.h"
#include "support/program_texts.h"
#include "support/scoped_temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path gadget = "/sys/kernel/config/usb_gadget/dongle";

// What the kernel makes of the dongle's interface strings with the stock ACM
// function, which names its interfaces: the port's description.
const std::string port_description = "Open DFU Bootloader - CDC Abstract Control Model (ACM)";

void write_attribute(const fs::path& file, const std::string& value)
{
    std::ofstream attribute(file);
    attribute << value << '\n';
    attribute.close();
    if (!attribute)
        throw std::runtime_error("cannot write " + value + " to " + file.string());
}

// The dongle in update mode as its bootloader presents itself: a full-speed CDC ACM
// device of Nordic's, with its chip's device ID as serial number.
void make_dongle_gadget()
{
    fs::create_directory(gadget);
    write_attribute(gadget / "idVendor", "0x1915");
    write_attribute(gadget / "idProduct", "0x521f");
    write_attribute(gadget / "bcdDevice", "0x0100");
    write_attribute(gadget / "max_speed", "full-speed");
    fs::create_directories(gadget / "strings/0x409");
    write_attribute(gadget / "strings/0x409/manufacturer", "Nordic Semiconductor");
    write_attribute(gadget / "strings/0x409/product", "Open DFU Bootloader");
    write_attribute(gadget / "strings/0x409/serialnumber", simulated_dongle_serial_number);
    fs::create_directories(gadget / "configs/c.1");
    fs::create_directories(gadget / "functions/acm.usb0");
    fs::create_directory_symlink(gadget / "functions/acm.usb0", gadget / "configs/c.1/acm.usb0");
}

// Whether `condition` holds within `limit`, asked every 10 ms.
template <typename Condition>
bool holds_within(std::chrono::milliseconds limit, Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool any_acm_port()
{
    for (const auto& node : fs::directory_iterator("/dev")) {
        if (node.path().filename().string().rfind("ttyACM", 0) == 0)
            return true;
    }
    return false;
}

class RealUsbStack : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (in_guest() && !fs::exists(gadget))
            make_dongle_gadget();
    }

    void SetUp() override
    {
        if (!in_guest())
            GTEST_SKIP() << "runs in the QEMU guest that run_in_guest boots, with the machine's USB gadget";
        // The last test's dongle has gone: its port is on its way out.
        ASSERT_TRUE(holds_within(5s, [] { return !any_acm_port(); }));
    }

    static bool in_guest()
    {
        return read_file("/proc/cmdline").find("xelt.results=") != std::string::npos;
    }

    fs::path base() const { return base_.path(); }
    fs::path images() const { return base() / "images"; }
    fs::path log() const { return base() / "dongle.log"; }

    // Plugs the simulated dongle in with `options`, and waits for the port that the
    // host's cdc_acm driver makes for it.
    std::unique_ptr<simulated_dongle> plug_in(const std::vector<std::string>& options)
    {
        std::vector<std::string> all{"--usb-gadget", gadget.string(), "--hw-version",
                                     development_package_hw_version, "--restart-delay", "500",
                                     "--record-images", images().string()};
        all.insert(all.end(), options.begin(), options.end());
        auto dongle = std::make_unique<simulated_dongle>(SIMULATED_DONGLE_PATH, all, log());
        EXPECT_EQ(dongle->port(), "/dev/ttyGS0");
        EXPECT_TRUE(holds_within(10s, [] { return fs::exists("/dev/ttyACM0"); })) << read_file(log());
        return dongle;
    }

    // Runs `command` in a working directory of its own, with `input`.
    process_ending run(const std::vector<std::string>& command, const std::string& input = "")
    {
        fs::create_directories(base() / "work");
        fs::current_path(base() / "work");
        return run_process(command, input, errors_to(base() / "errors"));
    }

    // What differs between what the dongle put in place and the images of `package`.
    std::string differences_from(const fs::path& package, const std::vector<image_recorded_as>& recorded_as)
    {
        fs::create_directories(base() / "scratch");
        return differences_from_package(images(), package, recorded_as, base() / "scratch");
    }

private:
    scoped_temp_dir base_;
};

TEST_F(RealUsbStack, XeltDfuFlashesTheDongleThroughItsPort)
{
    const auto dongle = plug_in({});

    const process_ending ending =
        run({XELT_DFU_PATH, "dfu", "usb-serial", "-pkg", FIRMWARE_PACKAGE_PATH, "-p", "/dev/ttyACM0"});

    EXPECT_EQ(ending.exit_status, 0) << ending.output << ending.errors;
    EXPECT_TRUE(ends_with(ending.output, device_programmed)) << ending.output;
    ASSERT_TRUE(dongle->stop());
    EXPECT_EQ(differences_from(FIRMWARE_PACKAGE_PATH, {{"application", "1-application"}}), "")
        << read_file(log());
}

// The dongle pulled out mid-transfer: the port's reads end and its writes fail
// with EIO, and its node goes.
TEST_F(RealUsbStack, UnplugMidTransferEndsInTheSentence)
{
    const auto dongle = plug_in({"--unplug-after", "8192"});

    const process_ending ending =
        run({XELT_DFU_PATH, "dfu", "usb-serial", "-pkg", FIRMWARE_PACKAGE_PATH, "-p", "/dev/ttyACM0"});

    EXPECT_EQ(ending.exit_status, 1) << ending.output << ending.errors;
    EXPECT_TRUE(ends_with(ending.errors, xelt_dfu_error + gone_port_failure("Input/output error") + "\n"))
        << ending.errors;
    EXPECT_TRUE(dongle->says("away\n"));
    EXPECT_FALSE(fs::exists("/dev/ttyACM0"));
}

} // namespace
