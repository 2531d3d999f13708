#include "registry_entries.h"

#include <cstdio>

namespace {

// Constants, not strings made at start-up: the tests make their entries at start-up too.
constexpr char enum_key[] = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\";
constexpr char ports_class[] = "\"ClassGUID\"=\"{4D36E978-E325-11CE-BFC1-08002BE10318}\"\r\n";

} // namespace

std::string com_port_entry(const std::string& instance_id, const std::string& friendly_name, const std::string& port)
{
    const std::string key = std::string("[") + enum_key + instance_id;
    return key + "]\r\n" + ports_class + "\"FriendlyName\"=\"" + friendly_name + "\"\r\n" + key
           + "\\Device Parameters]\r\n\"PortName\"=\"" + port + "\"\r\n";
}

// An ASCII string here: the default value of Properties\{fmtid}\pid, of type
// 0xFFFF0000 | DEVPROP_TYPE_STRING, in UTF-16LE.
std::string parent_property(const std::string& instance_id, const std::string& parent_id)
{
    std::string utf16le;
    for (const char c : parent_id + '\0') {
        char byte[8];
        std::snprintf(byte, sizeof byte, "%02x,00,", static_cast<unsigned char>(c));
        utf16le += byte;
    }
    utf16le.pop_back();
    return std::string("[") + enum_key + instance_id + "\\Properties\\{4340A6C5-93FA-4706-972C-7B648008A5A7}\\0008]\r\n"
           + "@=hex(ffff0012):" + utf16le + "\r\n";
}

std::string composite_usb_entry(const std::string& product_id, const std::string& port,
                                const std::string& serial_number, const std::string& friendly_name)
{
    const std::string interface = composite_interface_id(product_id, port);
    return com_port_entry(interface, friendly_name, port)
           + parent_property(interface, "USB\\VID_1915&PID_" + product_id + "\\" + serial_number);
}

// The interface's instance part is one Windows makes up; the port keeps it apart from
// other dongles' here.
std::string composite_interface_id(const std::string& product_id, const std::string& port)
{
    return "USB\\VID_1915&PID_" + product_id + "&MI_00\\6&" + port + "&0&0000";
}

std::string removed_device(const std::string& instance_id)
{
    return std::string("[-") + enum_key + instance_id + "]\r\n";
}

std::string dongle_entry(const std::string& port, const std::string& serial_number, const std::string& friendly_name)
{
    return composite_usb_entry("521F", port, serial_number,
                               friendly_name.empty() ? "USB Serial Device (" + port + ")" : friendly_name);
}
