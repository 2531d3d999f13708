// Lists the serial ports as the programs see them under Wine, one line each in
// natural order: device, description and USB serial number, separated by tabs.

#include "platform/console.h"
#include "ports/port_list.h"

#include <ostream>

int main()
{
    const console terminal = open_console();
    for (const port_info& port : list_serial_ports())
        terminal.out << port.device << '\t' << port.description << '\t' << port.serial_number << std::endl;
    return 0;
}
