#pragma once

#include "serial_ports.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Windows names each device by an instance ID, "<enumerator>\<device ID>\<instance>".
// A USB device that reports a serial number has it as the instance part
// ("USB\VID_1915&PID_521F\E1D0C0FFEE01"); for one that reports none, Windows makes
// the instance part up from where the device is plugged in ("5&2C3F1A0B&0&2").
// Each interface of a composite USB device (a CDC ACM port has two) is a device of
// its own below the USB device, with an ID of its own that Windows makes up
// ("USB\VID_1915&PID_521F&MI_00\6&1A2B3C4D&0&0000"). Kept free of Windows so that
// the rule can be checked on any system.

// The USB serial number of the device whose instance ID is `id`; empty when the IDs
// show none. For an interface of a composite device it is the serial number of the
// parent, whose ID `read_parent_id` gives (nothing when it cannot), provided that the
// parent is that same USB device (same vendor and product ID).
std::string usb_serial_number(std::string_view id,
                              const std::function<std::optional<std::string>()>& read_parent_id);

// The USB vendor and product id in the device ID part of `id`: "VID_1915&PID_521F"
// for a USB device, with "&MI_00" for an interface of a composite device, or
// "VID_0403+PID_6001+A12345A" on the FTDI driver's own bus. Nothing for a device
// that is no USB device's (ACPI\PNP0501\1).
std::optional<usb_ids> usb_ids_in(std::string_view id);
