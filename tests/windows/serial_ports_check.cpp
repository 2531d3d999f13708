// Lists the serial ports as the programs see them under Wine, one line each in
// natural order: device, description, USB serial number, USB vendor and product id
// (1915:521F) and, for the dongle in update mode, "update mode", separated by tabs.

#include "platform/console.h"
#include "ports/dongle_ports.h"
#include "ports/port_list.h"

#include <cstdio>
#include <ostream>

int main()
{
    const console terminal = open_console();
    for (const port_info& port : list_serial_ports()) {
        char ids[16] = "";
        if (port.usb)
            std::snprintf(ids, sizeof ids, "%04X:%04X", port.usb->vendor, port.usb->product);
        terminal.out << port.device << '\t' << port.description << '\t' << port.serial_number << '\t' << ids << '\t'
                     << (is_dongle_in_update_mode(port) ? "update mode" : "") << std::endl;
    }
    return 0;
}
