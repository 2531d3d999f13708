#pragma once

#include <string>

// Serial ports as Windows keeps them in the registry, as the text of a .reg file
// after its header (wine_session::import_registry). Wine's SetupAPI lists a device
// of the Ports class from its key under Enum, whose path is its instance ID.

// A Ports-class device by its instance ID, named `friendly_name`, on `port` (COM7).
std::string com_port_entry(const std::string& instance_id, const std::string& friendly_name, const std::string& port);

// The device's parent (DEVPKEY_Device_Parent) as Wine keeps it.
std::string parent_property(const std::string& instance_id, const std::string& parent_id);

// The dongle in update mode on `port` as Windows 10 and later show it without
// Nordic's driver package: a composite USB device 1915:521F whose first interface,
// USB\VID_1915&PID_521F&MI_00\..., holds the COM port, named by the inbox driver
// "USB Serial Device (COM7)" (or `friendly_name`), the serial number in the parent's
// instance ID, USB\VID_1915&PID_521F\<serial_number>.
std::string dongle_entry(const std::string& port, const std::string& serial_number,
                         const std::string& friendly_name = "");

// The same for the vendor's device with the USB product id `product_id` (520F: the
// dongle running its application).
std::string composite_usb_entry(const std::string& product_id, const std::string& port,
                                const std::string& serial_number, const std::string& friendly_name);

// The instance ID of that composite device's interface with the COM port.
std::string composite_interface_id(const std::string& product_id, const std::string& port);

// Takes the device `instance_id` out of the registry again, with all below its key.
std::string removed_device(const std::string& instance_id);
