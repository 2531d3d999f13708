// The programs on a real Linux USB stack, run in the QEMU guest of run_in_guest:
// the simulated dongle answers behind a USB gadget with the dongle's identity on
// dummy_hcd, and the programs reach it through the kernel's own cdc_acm driver, as
// on a user's machine: the ports, their sysfs entries and the errors of an unplug
// are the kernel's.

#include "dfu/dongle_runs.h"
#include "platform/file_descriptor.h"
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

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string program_start = banner + version_line("1.8.5") + use_port("/dev/ttyACM0");
const fs::path gadget = "/sys/kernel/config/usb_gadget/dongle";

// What the kernel makes of the dongle's interface strings with the stock ACM
// function, which names its interfaces: a port's description ends so.
const std::string acm_interface = " - CDC Abstract Control Model (ACM)";

void write_attribute(const fs::path& file, const std::string& value)
{
    std::ofstream attribute(file);
    attribute << value << '\n';
    attribute.close();
    if (!attribute)
        throw std::runtime_error("cannot write " + value + " to " + file.string());
}

// What the dongle tells the host it is.
struct usb_identity {
    std::string product_id;
    std::string product;
};
// In update mode, as its bootloader presents itself; and running its application.
const usb_identity update_mode{"0x521f", "Open DFU Bootloader"};
const usb_identity application{"0x520f", "XELT Dongle"};

// The dongle as a full-speed CDC ACM device of Nordic's, with its chip's device ID
// as serial number; the gadget takes another identity only while it is unplugged.
void make_dongle_gadget(const usb_identity& identity)
{
    if (!fs::exists(gadget)) {
        fs::create_directory(gadget);
        write_attribute(gadget / "idVendor", "0x1915");
        write_attribute(gadget / "bcdDevice", "0x0100");
        write_attribute(gadget / "max_speed", "full-speed");
        fs::create_directories(gadget / "strings/0x409");
        write_attribute(gadget / "strings/0x409/manufacturer", "Nordic Semiconductor");
        write_attribute(gadget / "strings/0x409/serialnumber", simulated_dongle_serial_number);
        fs::create_directories(gadget / "configs/c.1");
        fs::create_directories(gadget / "functions/acm.usb0");
        fs::create_directory_symlink(gadget / "functions/acm.usb0", gadget / "configs/c.1/acm.usb0");
    }
    write_attribute(gadget / "idProduct", identity.product_id);
    write_attribute(gadget / "strings/0x409/product", identity.product);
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
    void SetUp() override
    {
        if (!in_guest())
            GTEST_SKIP() << "runs in the QEMU guest that run_in_guest boots, with the machine's USB gadget";
        // The last test's dongle has gone: its port is on its way out.
        ASSERT_TRUE(holds_within(5s, [] { return !any_acm_port(); }));
        make_dongle_gadget(update_mode);
    }

    // A case that ended early may leave the gadget plugged in; unplugging an
    // unplugged gadget fails, which changes nothing.
    void TearDown() override
    {
        if (in_guest())
            std::ofstream(gadget / "UDC") << '\n';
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

    // A working directory of its own for the next program, with `package` in it.
    void work_with(const fs::path& package)
    {
        fs::create_directories(base() / "work");
        fs::current_path(base() / "work");
        fs::copy_file(package, base() / "work" / package.filename(), fs::copy_options::overwrite_existing);
    }

    // Runs `command` with `input` in the working directory.
    process_ending run(const std::vector<std::string>& command, const std::string& input = "")
    {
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
    const std::string sentence = gone_port_failure("Input/output error");
    struct unplug_case {
        std::vector<std::string> command;
        std::string output;
        std::string errors_end;
    };
    for (const unplug_case& c : {
             unplug_case{{XELT_DFU_PATH, "dfu", "usb-serial", "-pkg", FIRMWARE_PACKAGE_PATH, "-p", "/dev/ttyACM0"},
                         "", xelt_dfu_error + sentence + "\n"},
             unplug_case{{FLASH_NRF_PATH},
                         program_start + flashing_error + sentence + "\n" + pause_prompt, ""},
         }) {
        SCOPED_TRACE(c.command.front());
        ASSERT_TRUE(holds_within(5s, [] { return !any_acm_port(); }));
        const auto dongle = plug_in({"--unplug-after", "8192"});
        work_with(FIRMWARE_PACKAGE_PATH);

        const process_ending ending = run(c.command, "\n");

        EXPECT_TRUE(ends_with(ending.output, c.output)) << ending.output;
        EXPECT_TRUE(ends_with(ending.errors, c.errors_end)) << ending.errors;
        EXPECT_EQ(ending.exit_status, 1);
        EXPECT_TRUE(dongle->says("away\n"));
        EXPECT_FALSE(fs::exists("/dev/ttyACM0"));
    }
}

// The user starts the flasher while the dongle runs its application, reads the
// port list, resets the dongle into update mode and answers y: the flasher finds
// it by its USB identity and flashes it.
TEST_F(RealUsbStack, FlasherFindsTheDongleInUpdateModeByItself)
{
    make_dongle_gadget(application);
    write_attribute(gadget / "UDC", "dummy_udc.0");
    // The application's side of the port, to see what reaches it.
    const file_descriptor application_side(open("/dev/ttyGS0", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios raw{};
    ASSERT_EQ(tcgetattr(application_side.get(), &raw), 0);
    cfmakeraw(&raw);
    tcsetattr(application_side.get(), TCSANOW, &raw);
    ASSERT_TRUE(holds_within(10s, [] { return fs::exists("/dev/ttyACM0"); }));
    work_with(FIRMWARE_PACKAGE_PATH);
    piped_process flasher(becoming({FLASH_NRF_PATH}), errors_to(base() / "errors"));
    ASSERT_TRUE(flasher.wait_for_output(retry_question));
    char byte = 0;
    EXPECT_EQ(read(application_side.get(), &byte, 1), -1) << "the application heard from the flasher";

    write_attribute(gadget / "UDC", "");
    ASSERT_TRUE(holds_within(5s, [] { return !any_acm_port(); }));
    make_dongle_gadget(update_mode);
    const auto dongle = plug_in({});
    flasher.send("y\n");
    const process_ending ending = flasher.finish();

    EXPECT_EQ(ending.output, banner + version_line("1.8.5") + missing_dongle_warning
                                 + port_line(1, "/dev/ttyACM0", application.product + acm_interface)
                                 + port_line(2, "/dev/ttyS0", "ttyS0") + retry_question + retrying
                                 + use_port("/dev/ttyACM0") + device_programmed);
    EXPECT_EQ(ending.exit_status, 0) << read_file(base() / "errors");
    ASSERT_TRUE(dongle->stop());
    EXPECT_EQ(differences_from(FIRMWARE_PACKAGE_PATH, {{"application", "1-application"}}), "")
        << read_file(log());
}

TEST_F(RealUsbStack, DeviceListShowsTheDongleWithWhatItHolds)
{
    const auto dongle = plug_in({});
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{XELT_DFU_PATH, "device", "list"},
          std::vector<std::string>{XELT_DFU_PATH, "device", "list", "-p", "/dev/ttyACM0"}}) {
        const process_ending ending = run(command);
        EXPECT_EQ(ending.output, "/dev/ttyACM0 " + simulated_dongle_serial_number
                                     + ": bootloader 1, SoftDevice 7.0.1, application 0 (114688 bytes), "
                                       "nRF52840 AAD0 with 1024 KiB flash and 256 KiB RAM\n");
        EXPECT_EQ(ending.errors, "");
        EXPECT_EQ(ending.exit_status, 0);
    }
}

// The multi-image package: after the SoftDevice and bootloader the dongle resets
// as a real one does, a USB disconnect and a new enumeration, and the engine
// follows it by its serial number. With the old port still held by another
// program the kernel gives the dongle a new one.
TEST_F(RealUsbStack, MultiImagePackageFollowsTheDongleAcrossItsReEnumeration)
{
    const fs::path multi_image_package = MULTI_IMAGE_PACKAGE_PATH;
    const auto on = [](const std::string& port, const std::string& what) {
        return dongle_line(simulated_dongle_serial_number, port, what);
    };
    const std::string followed_to_acm1 =
        on("/dev/ttyACM0", sending_image("SoftDevice+bootloader"))
        + on("/dev/ttyACM0", image_sent("SoftDevice+bootloader")) + on("/dev/ttyACM0", waiting_after_softdevice)
        + on("/dev/ttyACM1", back_in_update_mode)
        + on("/dev/ttyACM1", sending_image("Application")) + on("/dev/ttyACM1", image_sent("Application"))
        + on("/dev/ttyACM1", device_programmed);
    struct reset_case {
        std::vector<std::string> command;
        bool old_port_held;
        std::string output;
        std::string port_after_reset;
    };
    for (const reset_case& c : {
             reset_case{{FLASH_NRF_PATH}, false, program_start + waiting_after_softdevice + device_programmed,
                        "/dev/ttyACM0"},
             reset_case{{XELT_DFU_PATH, "dfu", "usb-serial", "-pkg", multi_image_package.filename().string(), "-snr",
                         simulated_dongle_serial_number},
                        true, followed_to_acm1, "/dev/ttyACM1"},
         }) {
        SCOPED_TRACE(c.command.front() + (c.old_port_held ? ", the old port held by another program" : ""));
        ASSERT_TRUE(holds_within(5s, [] { return !any_acm_port(); }));
        fs::remove_all(images());
        const auto dongle = plug_in({});
        file_descriptor holder;
        if (c.old_port_held)
            holder = file_descriptor(open("/dev/ttyACM0", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        work_with(multi_image_package);

        const process_ending ending = run(c.command);

        EXPECT_EQ(ending.output, c.output);
        EXPECT_EQ(ending.exit_status, 0) << read_file(base() / "errors");
        EXPECT_TRUE(fs::exists(c.port_after_reset));
        ASSERT_TRUE(dongle->stop());
        EXPECT_EQ(differences_from(multi_image_package, {{"softdevice_bootloader", "1-softdevice_bootloader"},
                                                         {"application", "2-application"}}),
                  "")
            << read_file(log());
    }
}

} // namespace
