/*
 * Tests two readers of Windows device instance IDs. usb_serial_number takes the serial number from
 * the instance part and calls a callback for the parent's ID only when the port's ID names an
 * interface of a composite device, marked by an MI_ field. usb_ids_in reads the VID_ and PID_
 * fields of the device-ID part. Each table row runs under SCOPED_TRACE, so a failure names its
 * case.
 */
#include "platform/windows_instance_id.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The IDs as Windows gives them for the device of a serial port (SetupAPI's Ports
// class) and, where it has one, for its parent; that the Windows build reads them
// from the system is checked under Wine (tests/wine).
TEST(WindowsInstanceId, UsbSerialNumberIsTheInstancePartOfTheUsbDevicesOwnId)
{
    // parent_read records whether usb_serial_number must call the callback for this ID.
    struct id_case {
        const char* title;
        std::string id;
        std::optional<std::string> parent_id; // nothing: Windows gives no parent
        std::string serial_number;
        bool parent_read;
    };
    // The MI_00 field marks this ID as one interface of a composite device, so its serial number
    // has to come from the parent.
    const std::string composite_interface = "USB\\VID_1915&PID_521F&MI_00\\6&1A2B3C4D&0&0000";
    // Worked cases: an instance part holding '&' gives no serial number, and an ID with more or
    // fewer than three parts gives none either. For an interface, the parent's serial number is
    // taken only when the parent is a USB device with the same VID and PID and no MI_ field; a hub
    // parent or an interface parent gives "".
    const id_case cases[] = {
        {"a USB device with a serial number", "USB\\VID_1915&PID_521F\\E1D0C0FFEE01", std::nullopt, "E1D0C0FFEE01",
         false},
        {"letters in any case", "usb\\Vid_0403&Pid_6010\\FTS3IQH4", std::nullopt, "FTS3IQH4", false},
        {"an instance part made up for a device without one", "USB\\VID_1915&PID_521F\\5&2C3F1A0B&0&2",
         std::string("USB\\ROOT_HUB30\\4&1C2D3E4F&0&0"), "", false},
        {"an interface of a composite device: its parent's",
         composite_interface, std::string("USB\\VID_1915&PID_521F\\E1D0C0FFEE01"), "E1D0C0FFEE01", true},
        {"another interface, in small letters", "USB\\VID_1915&PID_521F&mi_02\\6&1A2B3C4D&0&0002",
         std::string("USB\\vid_1915&pid_521f\\E1D0C0FFEE01"), "E1D0C0FFEE01", true},
        {"a composite device without a serial number", composite_interface,
         std::string("USB\\VID_1915&PID_521F\\5&2C3F1A0B&0&2"), "", true},
        {"an interface whose parent Windows does not give", composite_interface, std::nullopt, "", true},
        {"an interface below another USB device", composite_interface,
         std::string("USB\\VID_05E3&PID_0610\\HUB0001"), "", true},
        {"an interface below an interface", composite_interface,
         std::string("USB\\VID_1915&PID_521F&MI_00\\E1D0C0FFEE01"), "", true},
        {"a UART on the mainboard", "ACPI\\PNP0501\\1", std::nullopt, "", false},
        {"the FTDI driver's own bus", "FTDIBUS\\VID_0403+PID_6001+A12345A\\0000", std::nullopt, "", false},
        {"no instance part", "USB\\VID_1915&PID_521F", std::nullopt, "", false},
        {"an empty instance part", "USB\\VID_1915&PID_521F\\", std::nullopt, "", false},
        {"one part too many", "USB\\VID_1915&PID_521F\\E1D0\\C0FFEE01", std::nullopt, "", false},
        {"nothing at all", "", std::nullopt, "", false},
    };
    for (const id_case& c : cases) {
        SCOPED_TRACE(c.title);
        bool parent_read = false;
        // The callback captures by reference, so the flag shows whether usb_serial_number invoked
        // it at all.
        const std::string serial_number = usb_serial_number(c.id, [&] {
            parent_read = true;
            return c.parent_id;
        });
        EXPECT_EQ(serial_number, c.serial_number);
        // Checking parent_read also proves that the parent is not looked up for plain USB devices.
        EXPECT_EQ(parent_read, c.parent_read);
    }
}

// The ids of the USB device a port belongs to, as Windows names its instance: a
// composite device's interface carries them as the device does.
TEST(WindowsInstanceId, UsbIdsAreTheVidAndPidFieldsOfTheDeviceId)
{
    struct ids_case {
        const char* title;
        std::string id;
        std::optional<usb_ids> ids;
    };
    const usb_ids bootloader{0x1915, 0x521F};
    // Worked cases: each id must be exactly four hex digits in either case, and both fields must
    // be present in the device-ID part. The FTDIBUS form with '+' separators counts, while ids
    // that appear only in the instance part do not.
    const ids_case cases[] = {
        {"a USB device", "USB\\VID_1915&PID_521F\\E1D0C0FFEE01", bootloader},
        {"an interface of a composite device", "USB\\VID_1915&PID_521F&MI_00\\6&1A2B3C4D&0&0000", bootloader},
        {"letters in any case", "usb\\vid_1915&pid_521f&mi_02\\6&1A2B3C4D&0&0002", bootloader},
        {"the dongle running its application", "USB\\VID_1915&PID_520F&MI_00\\6&1A2B3C4D&0&0000",
         usb_ids{0x1915, 0x520F}},
        {"a device without a serial number", "USB\\VID_10C4&PID_EA60\\5&2C3F1A0B&0&2", usb_ids{0x10C4, 0xEA60}},
        {"the FTDI driver's own bus", "FTDIBUS\\VID_0403+PID_6001+A12345A\\0000", usb_ids{0x0403, 0x6001}},
        {"no instance part", "USB\\VID_1915&PID_521F", bootloader},
        {"ids only in the instance part", "ROOT\\PORTS\\VID_1915&PID_521F", std::nullopt},
        {"a UART on the mainboard", "ACPI\\PNP0501\\1", std::nullopt},
        {"a vendor id alone", "USB\\VID_1915\\E1D0C0FFEE01", std::nullopt},
        {"ids of three digits", "USB\\VID_191&PID_521\\E1D0C0FFEE01", std::nullopt},
        {"ids of five digits", "USB\\VID_19150&PID_521F0\\E1D0C0FFEE01", std::nullopt},
        {"ids that are not hexadecimal", "USB\\VID_19G5&PID_521F\\E1D0C0FFEE01", std::nullopt},
        {"nothing at all", "", std::nullopt},
    };
    for (const ids_case& c : cases) {
        SCOPED_TRACE(c.title);
        const auto ids = usb_ids_in(c.id);
        // ASSERT stops this case early, so c.ids is dereferenced below only when both sides hold a
        // value.
        ASSERT_EQ(ids.has_value(), c.ids.has_value());
        if (ids) {
            EXPECT_EQ(ids->vendor, c.ids->vendor);
            EXPECT_EQ(ids->product, c.ids->product);
        }
    }
}

} // namespace
