#include "serial_ports_linux.h"

#include "shared/text.h"
#include "file_descriptor.h"

#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute without surrounding blanks; nothing when
// the file is missing, unreadable or empty. Attributes are small regular files:
// anything else (a FIFO, which would block the search) is none, and of a longer
// file only the start is read.
std::optional<std::string> read_attribute(const fs::path& file)
{
    const file_descriptor attribute(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!attribute.is_open())
        return std::nullopt;
    char buffer[4096];
    struct stat status {};
    const ssize_t got = fstat(attribute.get(), &status) == 0 && S_ISREG(status.st_mode)
                            ? read(attribute.get(), buffer, sizeof buffer)
                            : -1;
    if (got <= 0)
        return std::nullopt;
    const std::string_view content(buffer, static_cast<std::size_t>(got));
    const std::string_view line = trim(content.substr(0, content.find('\n')));
    if (line.empty())
        return std::nullopt;
    return std::string(line);
}

std::optional<fs::path> resolve(const fs::path& link)
{
    std::error_code error;
    fs::path target = fs::canonical(link, error);
    if (error)
        return std::nullopt;
    return target;
}

// As pyserial's list_ports_linux has it: a USB port is described by its
// product string, joined by " - " with the interface's string when there is one.
std::string describe_usb_port(const std::string& name, const fs::path& interface_dir)
{
    const auto product = read_attribute(interface_dir.parent_path() / "product");
    const auto interface = read_attribute(interface_dir / "interface");
    if (product && interface)
        return *product + " - " + *interface;
    if (product)
        return *product;
    if (interface)
        return *interface;
    return name;
}

// The USB device's idVendor and idProduct; nothing unless both read as ids.
std::optional<usb_ids> read_usb_ids(const fs::path& usb_device)
{
    const auto vendor = read_attribute(usb_device / "idVendor");
    const auto product = read_attribute(usb_device / "idProduct");
    const auto vendor_id = vendor ? parse_four_hex_digits(*vendor) : std::nullopt;
    const auto product_id = product ? parse_four_hex_digits(*product) : std::nullopt;
    if (!vendor_id || !product_id)
        return std::nullopt;
    return usb_ids{*vendor_id, *product_id};
}

// Nothing for ttys that are not serial ports: virtual terminals have no device,
// and serial8250 registers placeholder ports (ttyS4..ttyS31) on the platform bus
// whether or not a UART exists behind them.
std::optional<port_info> describe_tty(const fs::path& tty)
{
    const std::string name = tty.filename().string();
    const auto device = resolve(tty / "device");
    if (!device)
        return std::nullopt;
    const auto subsystem_dir = resolve(*device / "subsystem");
    const std::string subsystem = subsystem_dir ? subsystem_dir->filename().string() : std::string();
    if (subsystem == "platform")
        return std::nullopt;

    if (subsystem == "usb" || subsystem == "usb-serial") {
        // A CDC ACM tty's device is the USB interface; a USB-serial adapter's tty
        // hangs from a port one level below it. The USB device is the interface's parent.
        const fs::path interface_dir = subsystem == "usb" ? *device : device->parent_path();
        const fs::path usb_device = interface_dir.parent_path();
        return port_info{"/dev/" + name, describe_usb_port(name, interface_dir),
                         read_attribute(usb_device / "serial").value_or(""), read_usb_ids(usb_device)};
    }
    if (subsystem == "pnp" || subsystem == "amba")
        return port_info{"/dev/" + name, name};
    return port_info{"/dev/" + name, "n/a"};
}

} // namespace

std::vector<port_info> enumerate_serial_ports_in(const fs::path& sysfs)
{
    std::vector<port_info> ports;
    std::error_code error;
    fs::directory_iterator tty(sysfs / "class" / "tty", error);
    for (; !error && tty != fs::directory_iterator(); tty.increment(error)) {
        if (auto port = describe_tty(tty->path()))
            ports.push_back(std::move(*port));
    }
    return ports;
}

std::vector<port_info> enumerate_serial_ports()
{
    return enumerate_serial_ports_in("/sys");
}

port_name_case system_port_name_case()
{
    return port_name_case::exact;
}
