// The flasher's DFU engine on its own command line, in nrfutil's words, with the
// maker's commands (keys and packages): the commands and what each does are listed
// once, in src/dfu/command_line.cpp and src/dfu/maker_commands.cpp, from which
// command_line.cpp runs them and writes the usage text.
//
// Ends with status 0 on success; 1 when the package is unfit or the update fails,
// with the reason on standard error; and 2 for any other command line, which also
// gets the usage text.

#include "dfu/command_line.h"
#include "dfu/maker_commands.h"
#include "platform/program_arguments.h"
#include "shared/text.h"

#include <exception>
#include <filesystem>
#include <iostream>

namespace {

// Standard error, after what standard output holds still: on a terminal that shows
// both, the newline that ends a progress bar cut short comes before the failure, so
// that the failure has a line of its own.
void show_failure(const console& terminal, const std::string& text)
{
    try {
        terminal.out.flush();
    } catch (const std::exception&) {
    }
    std::cerr << text << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments = program_arguments(argc, argv);
    const std::string program =
        arguments.empty() ? "xelt_dfu" : std::filesystem::u8path(arguments[0]).filename().u8string();
    const console terminal = open_console();
    std::vector<dfu_command> commands = engine_commands();
    const std::vector<dfu_command> makers = maker_commands();
    commands.insert(commands.end(), makers.begin(), makers.end());
    try {
        run_dfu_command_line(arguments, terminal, commands);
    } catch (const usage_failure& error) {
        show_failure(terminal, dfu_usage(program, commands) + "\nError: " + error.what());
        return 2;
    } catch (const std::exception& error) {
        show_failure(terminal, "Error: " + printable_text(error.what()));
        return 1;
    }
    return 0;
}
