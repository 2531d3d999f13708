#include "windows_instance_id.h"

#include "shared/text.h"

#include <algorithm>

namespace {

// A USB device's instance ID, or one of its interfaces'.
struct usb_instance_id {
    std::string_view product; // "VID_1915&PID_521F"
    bool is_interface;        // the product followed by "&MI_00"
    std::string_view instance;
};

// Nothing for IDs of other enumerators: ACPI\PNP0501\1 is a UART on the mainboard,
// and FTDIBUS\VID_0403+PID_6001+A12345A\0000 is the FTDI driver's own naming, whose
// third field is the adapter's serial number with a channel letter added by the driver.
std::optional<usb_instance_id> read_usb_instance_id(std::string_view id)
{
    const std::size_t first = id.find('\\');
    const std::size_t second = first == std::string_view::npos ? first : id.find('\\', first + 1);
    if (second == std::string_view::npos || id.find('\\', second + 1) != std::string_view::npos
        || lowercase(id.substr(0, first)) != "usb")
        return std::nullopt;
    std::string_view product = id.substr(first + 1, second - first - 1);
    const std::size_t last = product.rfind('&');
    const bool is_interface = last != std::string_view::npos && lowercase(product.substr(last + 1, 3)) == "mi_";
    if (is_interface)
        product = product.substr(0, last);
    return usb_instance_id{product, is_interface, id.substr(second + 1)};
}

// The '&' marks an instance part that Windows made up, for a device without a serial
// number; an interface's is always made up.
std::string serial_number_in(const usb_instance_id& usb)
{
    if (usb.is_interface || usb.instance.empty() || usb.instance.find('&') != std::string_view::npos)
        return {};
    return std::string(usb.instance);
}

} // namespace

std::string usb_serial_number(std::string_view id,
                              const std::function<std::optional<std::string>()>& read_parent_id)
{
    const auto usb = read_usb_instance_id(id);
    if (!usb)
        return {};
    if (!usb->is_interface)
        return serial_number_in(*usb);
    const auto parent_id = read_parent_id();
    const auto parent = parent_id ? read_usb_instance_id(*parent_id) : std::nullopt;
    if (!parent || lowercase(parent->product) != lowercase(usb->product))
        return {};
    return serial_number_in(*parent);
}

std::optional<usb_ids> usb_ids_in(std::string_view id)
{
    const std::size_t first = id.find('\\');
    if (first == std::string_view::npos)
        return std::nullopt;
    const std::string_view device_id = id.substr(first + 1, id.find('\\', first + 1) - first - 1);
    std::optional<std::uint16_t> vendor;
    std::optional<std::uint16_t> product;
    for (std::size_t start = 0; start <= device_id.size();) {
        const std::size_t end = std::min(device_id.find_first_of("&+", start), device_id.size());
        const std::string_view field = device_id.substr(start, end - start);
        const std::string prefix = lowercase(field.substr(0, 4));
        if (prefix == "vid_")
            vendor = parse_four_hex_digits(field.substr(4));
        else if (prefix == "pid_")
            product = parse_four_hex_digits(field.substr(4));
        start = end + 1;
    }
    if (!vendor || !product)
        return std::nullopt;
    return usb_ids{*vendor, *product};
}
