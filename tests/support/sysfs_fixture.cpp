/*
 * Builds a fake sysfs tree under a given directory, laid out the way the kernel shows USB ACM,
 * USB-serial, PNP and platform serial ports. Each tty gets a class/tty entry that is a relative
 * link to its tty directory, which in turn links to its subsystem and to the device behind it.
 * add_fixture_tty adds one tty, and write_sysfs_fixture adds a whole list such as
 * machine_without_dongle. remove_fixture_tty takes one away the way unplugging a USB dongle would.
 */
#include "support/sysfs_fixture.h"

#include "support/scoped_temp_dir.h"

namespace fs = std::filesystem;

namespace {

void link_relative(const fs::path& link, const fs::path& target)
{
    fs::create_directories(link.parent_path());
    // Relative targets keep every link inside the fixture tree wherever that tree lies, rather
    // than pointing into the real /sys.
    fs::create_symlink(target.lexically_relative(link.parent_path()), link);
}

void write_attribute(const fs::path& file, const std::optional<std::string>& value)
{
    // An absent value leaves the attribute file out entirely.
    if (value)
        write_file(file, *value + "\n");
}

// A USB device of its own on bus 1 for each USB tty: 1-1, 1-2, ... Taken by
// creating its directory, so that simulated dongles that share a fixture and
// appear at once never take the same.
fs::path next_usb_device(const fs::path& sysfs)
{
    const fs::path bus = sysfs / "devices/pci0000:00/0000:00:14.0/usb1";
    fs::create_directories(bus);
    for (int port = 1;; ++port) {
        const fs::path device = bus / ("1-" + std::to_string(port));
        // create_directory returns false for a directory that already exists, so the loop stops at
        // the first free number: with 1-1 taken, the next tty gets 1-2.
        if (fs::create_directory(device))
            return device;
    }
}

fs::path add_usb_interface(const fs::path& sysfs, const fixture_tty& tty)
{
    const fs::path device = next_usb_device(sysfs);
    // udev takes a directory with a uevent file for a device, and reads its type there.
    write_file(device / "uevent",
               "DEVTYPE=usb_device\nPRODUCT=" + tty.vendor_id + "/" + tty.product_id + "/100\n");
    write_file(device / "idVendor", tty.vendor_id + "\n");
    write_file(device / "idProduct", tty.product_id + "\n");
    write_file(device / "manufacturer", tty.manufacturer + "\n");
    write_file(device / "serial", tty.serial_number + "\n");
    write_file(device / "bNumInterfaces", " 2\n");
    if (tty.product_unreadable)
        fs::create_directories(device / "product"); // reading a directory fails
    else
        write_attribute(device / "product", tty.product);
    link_relative(device / "subsystem", sysfs / "bus/usb");

    // The interface is named after its device, so device 1-2 gives 1-2:1.0.
    const fs::path interface = device / (device.filename().string() + ":1.0");
    write_file(interface / "uevent", "DEVTYPE=usb_interface\n");
    write_attribute(interface / "interface", tty.interface);
    link_relative(interface / "subsystem", sysfs / "bus/usb");
    return interface;
}

// The device directory behind the tty; empty for ttys without one.
fs::path add_device(const fs::path& sysfs, const fixture_tty& tty)
{
    switch (tty.kind) {
    case tty_kind::usb_acm:
        return add_usb_interface(sysfs, tty);
    case tty_kind::usb_serial: {
        // A USB-serial port sits one level below its interface, giving .../1-1:1.0/ttyUSB0 as its
        // device.
        const fs::path port = add_usb_interface(sysfs, tty) / tty.name;
        write_file(port / "uevent", "");
        link_relative(port / "subsystem", sysfs / "bus/usb-serial");
        return port;
    }
    case tty_kind::pnp_uart: {
        // substr(4) drops "ttyS", so ttyS0 becomes 00:00 and ttyS4 becomes 00:04.
        const fs::path device = sysfs / "devices/pnp0" / ("00:0" + tty.name.substr(4));
        write_file(device / "id", "PNP0501\n");
        link_relative(device / "subsystem", sysfs / "bus/pnp");
        return device;
    }
    case tty_kind::serial_base_uart: {
        // ttyS1 gives 00:04:0.1 inside 00:04:0.
        const fs::path device = sysfs / "devices/pnp0/00:04/00:04:0" / ("00:04:0." + tty.name.substr(4));
        link_relative(device / "subsystem", sysfs / "bus/serial-base");
        return device;
    }
    case tty_kind::platform_placeholder: {
        const fs::path device = sysfs / "devices/platform/serial8250";
        fs::create_directories(device);
        // Several placeholders share this one serial8250 directory, so only the first one makes
        // the link.
        if (!fs::is_symlink(device / "subsystem"))
            link_relative(device / "subsystem", sysfs / "bus/platform");
        return device;
    }
    case tty_kind::dangling_device:
        // This directory is never created, so the tty's device link points nowhere.
        return sysfs / "devices/gone" / tty.name;
    case tty_kind::virtual_terminal:
    case tty_kind::dangling_class_entry:
        return {};
    }
    return {};
}

} // namespace

void add_fixture_tty(const fs::path& sysfs, const fixture_tty& tty)
{
    for (const char* bus : {"usb", "usb-serial", "pnp", "serial-base", "platform"})
        fs::create_directories(sysfs / "bus" / bus);
    fs::create_directories(sysfs / "class/tty");

    const fs::path class_entry = sysfs / "class/tty" / tty.name;
    // The entry points at a directory that is never made, and nothing else is written for this
    // tty.
    if (tty.kind == tty_kind::dangling_class_entry) {
        link_relative(class_entry, sysfs / "devices/gone" / tty.name);
        return;
    }
    const fs::path device = add_device(sysfs, tty);
    // Ttys without a device, and dangling ones, get their directory under devices/virtual/tty;
    // every other tty gets it below its device.
    const fs::path tty_dir = device.empty() || tty.kind == tty_kind::dangling_device
                                 ? sysfs / "devices/virtual/tty" / tty.name
                                 : device / "tty" / tty.name;
    // Every tty gets the same device number, 166:0.
    write_file(tty_dir / "dev", "166:0\n");
    write_file(tty_dir / "uevent", "MAJOR=166\nMINOR=0\nDEVNAME=" + tty.name + "\n");
    link_relative(tty_dir / "subsystem", sysfs / "class/tty");
    if (!device.empty())
        link_relative(tty_dir / "device", device);
    link_relative(class_entry, tty_dir);
}

void remove_fixture_tty(const fs::path& sysfs, const std::string& name)
{
    const fs::path class_entry = sysfs / "class/tty" / name;
    std::error_code no_tty;
    // canonical fails for a dangling or missing entry; the entry is still removed, and nothing
    // more happens.
    const fs::path tty_dir = fs::canonical(class_entry, no_tty);
    fs::remove(class_entry);
    if (no_tty)
        return;
    // A USB tty's device is its interface (CDC ACM) or a port below it (USB-serial):
    // the USB device above goes, and everything in it.
    const auto subsystem = [](const fs::path& device) {
        std::error_code none;
        return fs::read_symlink(device / "subsystem", none).filename().string();
    };
    std::error_code no_device;
    fs::path device = fs::canonical(tty_dir / "device", no_device);
    // For a USB-serial port the parent is the interface, so after this step both USB kinds stand
    // at the interface level.
    if (!no_device && subsystem(device) == "usb-serial")
        device = device.parent_path();
    // The interface's parent is the USB device 1-N, which goes whole; this frees its number for
    // next_usb_device. Other ttys lose only their tty directory.
    if (!no_device && subsystem(device) == "usb")
        fs::remove_all(device.parent_path());
    else
        fs::remove_all(tty_dir);
}

void write_sysfs_fixture(const fs::path& sysfs, const std::vector<fixture_tty>& ttys)
{
    fs::create_directories(sysfs / "class/tty");
    for (const fixture_tty& tty : ttys)
        add_fixture_tty(sysfs, tty);
}

fixture_tty dongle_tty(const std::string& name)
{
    return {name, tty_kind::usb_acm, "Open DFU Bootloader", std::nullopt, "1915", "521f", "E1D0C0FFEE01"};
}

std::vector<fixture_tty> machine_without_dongle()
{
    // A USB-serial bridge, two built-in UARTs and two virtual terminals, with no dongle among
    // them.
    return {
        {"ttyUSB0", tty_kind::usb_serial, "CP2102 USB to UART Bridge Controller", std::nullopt, "10c4", "ea60", "0001",
         false, "Silicon Labs"},
        {"ttyS0", tty_kind::pnp_uart},
        {"ttyS4", tty_kind::platform_placeholder},
        {"tty0", tty_kind::virtual_terminal},
        {"console", tty_kind::virtual_terminal},
    };
}
