// The udev rule of packaging/linux, applied by udev itself: `udevadm test` runs
// the rules on a device of a sysfs fixture, in a private mount namespace whose rule
// directories hold that rule alone, beside systemd's seat rules, which turn the
// "uaccess" tag into the logged-in user's access when it comes before them.

#include "support/isolated_run.h"
#include "support/scoped_temp_dir.h"
#include "support/sysfs_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Where udev looks for rules; /run gets a tmpfs of its own, which has none.
const char* const rule_directories[] = {"/etc/udev/rules.d", "/usr/local/lib/udev/rules.d",
                                        "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};

// What `udevadm test` says the rules made of a device.
struct udev_outcome {
    std::map<std::string, std::string> properties;
    std::vector<std::string> runs; // the programs and builtins a real event would run
    int exit_status = -1;
    std::string log;

    std::string property(const std::string& name) const
    {
        const auto found = properties.find(name);
        return found == properties.end() ? std::string() : found->second;
    }
    bool tagged(const std::string& tag) const { return property("TAGS").find(":" + tag + ":") != std::string::npos; }
};

udev_outcome read_outcome(const process_ending& ending)
{
    static const std::regex property_line(R"(^([A-Z0-9_]+)=(.*)$)");
    static const std::regex run_line(R"(^run: '(.*)'$)");
    udev_outcome outcome;
    outcome.exit_status = ending.exit_status;
    outcome.log = ending.errors;
    std::istringstream lines(ending.output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, property_line))
            outcome.properties[match[1]] = match[2];
        else if (std::regex_match(line, match, run_line))
            outcome.runs.push_back(match[1]);
    }
    return outcome;
}

// Mounts over the system's rule directories and its /run, in the namespace of the
// child about to become udevadm; on failure the child ends with the reason.
void show_only_rules_in(const fs::path& rules)
{
    // udevadm test writes its database and device links there.
    if (mount("tmpfs", "/run", "tmpfs", 0, "mode=755") != 0)
        fail_in_child("mounting a tmpfs on /run");
    for (const char* directory : rule_directories) {
        if (access(directory, F_OK) == 0 && mount(rules.c_str(), directory, nullptr, MS_BIND, nullptr) != 0)
            fail_in_child(std::string("binding the rules onto ") + directory);
    }
}

class UdevRule : public testing::Test {
protected:
    void SetUp() override
    {
        if (std::string(UDEVADM_PATH).empty())
            GTEST_SKIP() << "udevadm was not found when the build was configured (Debian package udev: "
                            "scripts/install-build-deps --tests)";
        if (std::string(SYSTEMD_RULES_DIR).empty())
            GTEST_SKIP() << "systemd's 73-seat-late.rules was not found when the build was configured";
        if (const auto why = isolation_unavailable())
            GTEST_SKIP() << *why;
        fs::create_directories(scratch());
        fs::create_directories(rules());
        fs::copy_file(XELT_UDEV_RULE, rules() / fs::path(XELT_UDEV_RULE).filename());
        for (const char* seat_rules : {"71-seat.rules", "73-seat-late.rules"})
            fs::copy_file(fs::path(SYSTEMD_RULES_DIR) / seat_rules, rules() / seat_rules);

        std::vector<fixture_tty> ttys = machine_without_dongle();
        ttys.push_back(dongle_tty("ttyACM0"));
        // The same vendor's dongle running its application rather than its bootloader.
        ttys.push_back({"ttyACM1", tty_kind::usb_acm, "nRF52 USB Application", std::nullopt, "1915", "520f"});
        write_sysfs_fixture(sysfs(), ttys);
    }

    fs::path sysfs() const { return base_.path() / "sys"; }
    fs::path rules() const { return base_.path() / "rules"; }
    fs::path scratch() const { return base_.path() / "scratch"; }

    // The path under /sys of the tty's USB device.
    std::string usb_device_of(const std::string& tty) const
    {
        fs::path device = fs::canonical(sysfs() / "class/tty" / tty / "device");
        while (!fs::exists(device / "idVendor"))
            device = device.parent_path();
        return "/sys/" + device.lexically_relative(fs::canonical(sysfs())).string();
    }

    udev_outcome apply_rules(const std::string& syspath) const
    {
        isolated_setup setup;
        setup.program = UDEVADM_PATH;
        setup.arguments = {"test", "--action=add", syspath};
        setup.working_directory = "/";
        // The fixture is a directory, not sysfs: systemd's own tests tell it so the same way.
        setup.environment = {"PATH=/usr/bin:/bin", "SYSTEMD_DEVICE_VERIFY_SYSFS=0"};
        setup.sysfs = sysfs();
        setup.scratch = scratch();
        const fs::path only_these = rules();
        setup.just_before_exec = [only_these] { show_only_rules_in(only_these); };
        return read_outcome(run_isolated(setup, ""));
    }

private:
    scoped_temp_dir base_;
};

TEST_F(UdevRule, GivesTheDonglesPortToTheUserAtTheMachineAndKeepsModemManagerAway)
{
    const udev_outcome port = apply_rules("/sys/class/tty/ttyACM0");

    ASSERT_EQ(port.exit_status, 0) << port.log;
    EXPECT_EQ(port.property("SUBSYSTEM"), "tty") << port.log;
    EXPECT_EQ(port.property("ID_MM_DEVICE_IGNORE"), "1");
    EXPECT_TRUE(port.tagged("uaccess")) << port.property("TAGS");
    EXPECT_TRUE(port.tagged("seat")) << "71-seat.rules saw the tag: " << port.property("TAGS");
    EXPECT_EQ(port.runs, std::vector<std::string>{"uaccess"})
        << "73-seat-late.rules grants the access only to a tag set before it";
}

TEST_F(UdevRule, TellsModemManagerOnTheDonglesUsbDeviceToo)
{
    const udev_outcome device = apply_rules(usb_device_of("ttyACM0"));

    ASSERT_EQ(device.exit_status, 0) << device.log;
    EXPECT_EQ(device.property("DEVTYPE"), "usb_device") << device.log;
    EXPECT_EQ(device.property("ID_MM_DEVICE_IGNORE"), "1");
    EXPECT_FALSE(device.tagged("uaccess")) << "the program uses the port, not the USB device";
}

TEST_F(UdevRule, LeavesEveryOtherDeviceAlone)
{
    const std::string others[] = {
        "/sys/class/tty/ttyUSB0", // a CP2102 USB-serial adapter
        usb_device_of("ttyUSB0"),
        "/sys/class/tty/ttyACM1", // the same vendor's dongle out of update mode
        usb_device_of("ttyACM1"),
        "/sys/class/tty/ttyS0",   // a real UART
    };
    for (const std::string& syspath : others) {
        SCOPED_TRACE(syspath);
        const udev_outcome other = apply_rules(syspath);

        ASSERT_EQ(other.exit_status, 0) << other.log;
        EXPECT_NE(other.property("SUBSYSTEM"), "") << "udev read the device: " << other.log;
        EXPECT_EQ(other.property("ID_MM_DEVICE_IGNORE"), "");
        EXPECT_FALSE(other.tagged("uaccess")) << other.property("TAGS");
        EXPECT_TRUE(other.runs.empty());
    }
}

} // namespace
