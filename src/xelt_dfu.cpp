// The flasher's DFU engine on its own command line, as nrfutil's subcommands:
//
//     xelt_dfu dfu usb-serial -pkg ZIP -p PORT
//     xelt_dfu pkg display ZIP
//     xelt_dfu version
//
// Shows the progress and "Device programmed.", the package as nrfutil shows it, or
// the program's version as nrfutil shows its own ("xelt_dfu version 1.0.0"); or the
// reason of the failure on standard error. Ends with status 0 on success, 1 when
// the package is unfit or the update fails, and 2 for any other command line, which
// also gets the usage text.

#include "dfu/command_line.h"
#include "platform/program_arguments.h"
#include "shared/text.h"

#include <exception>
#include <filesystem>
#include <iostream>

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments = program_arguments(argc, argv);
    const std::string program =
        arguments.empty() ? "xelt_dfu" : std::filesystem::u8path(arguments[0]).filename().u8string();
    const console terminal = open_console();
    try {
        run_dfu_command_line(arguments, terminal);
    } catch (const usage_failure& error) {
        std::cerr << dfu_usage(program) << "\nError: " << error.what() << std::endl;
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "Error: " << printable_text(error.what()) << std::endl;
        return 1;
    }
    return 0;
}
