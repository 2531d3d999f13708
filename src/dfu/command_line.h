#pragma once

#include "shared/failure.h"
#include "platform/console.h"

#include <map>
#include <string>
#include <vector>

// A command line that no command of dfu_usage's takes, or one of them takes otherwise.
struct usage_failure : failure {
    using failure::failure;
};

using command_arguments = std::vector<std::string>;

// One command of the command line, all there is to know of it: the words that name
// it, and another word that names it too (or none); its arguments as the usage
// shows them; what it does, in the usage text's lines; and how it runs, given the
// arguments after its words.
struct dfu_command {
    std::vector<std::string> words;
    std::string alias;
    std::string arguments;
    std::string description;
    void (*run)(const command_arguments& arguments, const console& terminal);
};

// The engine's commands, in the usage text's order: updating dongles, listing
// them, showing a package and the version. The flasher hands its update to these
// alone; xelt_dfu adds the maker's (dfu/maker_commands.h), whose code the flasher
// does not carry.
std::vector<dfu_command> engine_commands();

// An option of a command, in nrfutil's short and long forms; it takes a value, or
// is a switch on its own.
struct command_option {
    const char* short_form;
    const char* long_form;
    bool takes_value = true;
};

// A command's arguments: the value of each option by its long form (empty for a
// switch), and the operands (the arguments that are neither), in their order.
struct parsed_command_line {
    std::map<std::string, std::string> options;
    std::vector<std::string> operands;
};

// The options of `known` in `arguments`, in any order, each once, and the operands
// among them. Throws a usage_failure for another option, one given twice, or one
// without its value.
parsed_command_line parse_command_line(const std::vector<command_option>& known, const command_arguments& arguments);

// The options of `known` in `arguments`, as parse_command_line reads them, for a
// command that takes no operand.
std::map<std::string, std::string> parse_options(const std::vector<command_option>& known,
                                                 const command_arguments& arguments);

// The usage text of the DFU command line of `commands`, for `program`: every
// command, and what it does.
std::string dfu_usage(const std::string& program, const std::vector<dfu_command>& commands);

// Runs the DFU command line `arguments` (element 0 names the program), one of
// `commands`, in nrfutil's words. Throws a usage_failure for any other command
// line, and a failure with a sentence the user can act on when the package is
// unfit or the update fails.
void run_dfu_command_line(const std::vector<std::string>& arguments, const console& terminal,
                          const std::vector<dfu_command>& commands);
