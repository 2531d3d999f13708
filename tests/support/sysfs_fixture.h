#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What kind of device stands behind a tty, as the kernel shows it in sysfs.
enum class tty_kind {
    usb_acm,              // USB CDC ACM: the tty's device is the USB interface
    usb_serial,           // USB-serial adapter: the device is a usb-serial port below the interface
    pnp_uart,             // a real 16550 found through PNP
    serial_base_uart,     // a real UART as newer kernels show it (serial-base bus)
    platform_placeholder, // serial8250's placeholder ports on the platform bus
    virtual_terminal,     // tty0, console, ptmx: no device at all
    dangling_device,      // a device link that points nowhere
    dangling_class_entry, // a /sys/class/tty entry that points nowhere
};

struct fixture_tty {
    std::string name;
    tty_kind kind = tty_kind::usb_acm;
    std::optional<std::string> product = std::nullopt;   // USB product string
    std::optional<std::string> interface = std::nullopt; // USB interface string
    // A CDC ACM device of no interest unless told otherwise (dongle_tty is the dongle).
    std::string vendor_id = "0483";
    std::string product_id = "5740";
    std::string serial_number = "0001";
    bool product_unreadable = false;      // the product attribute exists but cannot be read
    std::string manufacturer = "Nordic Semiconductor";
};

// Adds the tty to the sysfs tree at `sysfs` (created as needed), with relative
// links as the kernel makes them. Each USB tty gets a USB device of its own.
void add_fixture_tty(const std::filesystem::path& sysfs, const fixture_tty& tty);

// Takes the tty `name` out of the sysfs tree again, with its USB device, as the
// kernel does when the device goes: its /sys/class/tty entry first.
void remove_fixture_tty(const std::filesystem::path& sysfs, const std::string& name);

void write_sysfs_fixture(const std::filesystem::path& sysfs, const std::vector<fixture_tty>& ttys);

// The dongle in update mode as its bootloader presents itself: USB 1915:521F,
// "Nordic Semiconductor" / "Open DFU Bootloader", serial number E1D0C0FFEE01, a CDC
// ACM port without an interface string.
fixture_tty dongle_tty(const std::string& name);

// A fixture with the common neighbours of a dongle: a USB-serial adapter, a real
// UART, a placeholder UART and virtual terminals.
std::vector<fixture_tty> machine_without_dongle();
