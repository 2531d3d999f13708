/*
 * Parses the DFU program's command line and runs its commands. run_dfu_command_line picks the
 * first command whose words or alias start the arguments after the program's name, and hands that
 * command the rest. Each command's function checks its own options through parse_options before it
 * reads the package or touches a dongle. engine_commands is the table of commands, each with its
 * words, alias, argument line, description and function, and dfu_usage builds the usage text from
 * that same table. Bad input throws usage_failure throughout.
 */
#include "dfu/command_line.h"

#include "dfu/device_list.h"
#include "dfu/dongle_update.h"
#include "dfu/progress_bar.h"
#include "dfu/tray_update.h"
#include "package/dfu_package.h"
#include "package/package_display.h"
#include "shared/text.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>

namespace {

// Each option has a short and a long form, and parsed values are keyed by the long form. A false
// third field marks a flag that takes no value.
const std::vector<command_option> usb_serial_options = {
    {"-pkg", "--package"},
    {"-p", "--port"},
    {"-snr", "--serial-number"},
    {"--all", "--all", false},
    {"-t", "--timeout"},
    {"--json", "--json", false},
};
// What dfu usb-serial cannot do without.
constexpr const char* usb_serial_needs =
    "dfu usb-serial needs -pkg ZIP and one of -p PORT, --all and -snr SERIAL[,SERIAL...]";

const std::vector<command_option> device_list_options = {
    {"-p", "--port"},
    {"--json", "--json", false},
};

// A restart takes the dongle seconds: no time at all is no wait the update could
// meet, whether or not the package makes the dongle restart, and it is refused
// before the package is read.
std::chrono::seconds parse_timeout(const std::string& text)
{
    // Only plain digits are accepted, at most six of them, so std::stoi sees at most 999999 and
    // cannot overflow. "+5", "-1", " 5" and "" are refused, "30" gives 30 s, and "0" or "000"
    // reach the zero check.
    const bool digits = !text.empty() && text.size() <= 6
                        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits)
        throw usage_failure("-t takes a whole number of seconds, not '" + printable_text(text) + "'");
    const std::chrono::seconds timeout(std::stoi(text));
    if (timeout.count() == 0)
        throw usage_failure("-t takes at least 1 second: the dongle needs time to restart between images");
    return timeout;
}

dfu_package read_package(const std::string& zip)
{
    return read_dfu_package(std::filesystem::u8path(zip));
}

// -snr's serial numbers, separated by commas.
std::vector<std::string> parse_serial_numbers(const std::string& text)
{
    std::vector<std::string> serial_numbers;
    // The bound is <= so that a trailing comma makes one more, empty, piece: "A, B" gives "A" and
    // "B", while "A,", "A,,B" and "" are refused. A missing comma gives npos, which min turns into
    // the text's end.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view serial_number = trim(std::string_view(text).substr(start, comma - start));
        if (serial_number.empty())
            throw usage_failure("-snr takes serial numbers separated by commas, not '" + printable_text(text) + "'");
        serial_numbers.emplace_back(serial_number);
        start = comma + 1;
    }
    return serial_numbers;
}

// The dongles -p, --all or -snr names, one of them.
dongle_selection parse_selection(const std::map<std::string, std::string>& options)
{
    // Exactly one of the three must be given: none, or any two together, is refused.
    if (options.count("--port") + options.count("--all") + options.count("--serial-number") != 1)
        throw usage_failure(usb_serial_needs);
    // --json is refused with -p, because the single-port path writes only console lines.
    if (options.count("--json") != 0 && options.count("--port") != 0)
        throw usage_failure("--json goes with --all or -snr");
    const auto serial_numbers = options.find("--serial-number");
    // The first field is --all's presence; the serial numbers list stays empty unless -snr was
    // given.
    return {options.count("--all") != 0,
            serial_numbers != options.end() ? parse_serial_numbers(serial_numbers->second) : std::vector<std::string>{}};
}

void update_over_usb_serial(const command_arguments& arguments, const console& terminal)
{
    const auto options = parse_options(usb_serial_options, arguments);
    // Checked before the selection, so that a missing package gets the full message even when the
    // dongle options are also wrong.
    if (options.count("--package") == 0)
        throw usage_failure(usb_serial_needs);
    const dongle_selection selection = parse_selection(options);
    const auto timeout = options.find("--timeout");
    const std::chrono::seconds restart_timeout =
        timeout != options.end() ? parse_timeout(timeout->second) : default_restart_timeout;
    // Whole in memory, and every image checked, before the port is opened: nothing
    // on disk is held during the transfer, and a package the dongle would refuse,
    // or one whose application would not follow its SoftDevice, never reaches it.
    const dfu_package package = read_package(options.at("--package"));
    const auto port = options.find("--port");
    // Without -p the selection is --all or -snr, so the multi-dongle update handles it, writing
    // either JSON events or console lines.
    if (port == options.end()) {
        update_dongles(package, selection, restart_timeout, terminal,
                       options.count("--json") != 0 ? tray_output::json_events : tray_output::console);
        return;
    }
    // A single port is updated with console events, and "Device programmed." is shown only once
    // update_dongle has returned without throwing.
    update_dongle(package, port->second, restart_timeout, *console_events(package, terminal));
    show_outcome(terminal, "Device programmed.");
}

void list_dongles(const command_arguments& arguments, const console& terminal)
{
    const auto options = parse_options(device_list_options, arguments);
    const auto port = options.find("--port");
    list_devices(port != options.end() ? std::optional<std::string>(port->second) : std::nullopt,
                 options.count("--json") != 0, terminal);
}

void display_package(const command_arguments& arguments, const console& terminal)
{
    // Exactly one argument is taken, and it must not be empty.
    if (arguments.size() != 1 || arguments[0].empty())
        throw usage_failure("pkg display takes one ZIP");
    terminal.out << describe_dfu_package(read_package(arguments[0]), arguments[0]) << std::flush;
}

void show_version(const command_arguments& arguments, const console& terminal)
{
    if (!arguments.empty())
        throw usage_failure("version takes nothing more");
    // In nrfutil version's words; the version is the build's (the top CMakeLists.txt).
    terminal.out << "xelt_dfu version " XELT_PROGRAM_VERSION "\n" << std::flush;
}

} // namespace

std::vector<dfu_command> engine_commands()
{
    // The order matters: run_dfu_command_line runs the first command that matches, and dfu_usage
    // lists the commands in this order.
    return {
        {{"dfu", "usb-serial"},
         "",
         "-pkg ZIP (-p PORT | --all | -snr SERIAL[,SERIAL...]) [-t SECONDS] [--json]",
         "updates an nRF52 dongle in update mode (its DFU bootloader)\n"
         "over USB serial with the DFU package ZIP, made by nrfutil: its SoftDevice,\n"
         "bootloader and application, whichever the package holds. PORT is the\n"
         "dongle's serial port, such as /dev/ttyACM0 or COM7. Between images the\n"
         "dongle restarts; -t is how long to wait for it to come back in update mode\n"
         "(at least 1 second, whatever the package; default: "
             + std::to_string(default_restart_timeout.count()) + " seconds).\n"
         "With --all it updates every dongle in update mode, with -snr (or\n"
         "--serial-number) those with the USB serial numbers SERIAL, all at once;\n"
         "--json writes JSON events for scripts instead of lines.\n",
         update_over_usb_serial},
        {{"device", "list"},
         "",
         "[-p PORT] [--json]",
         "lists every dongle in update mode with its port, its USB serial\n"
         "number and what it holds, as its bootloader tells; -p asks that port alone;\n"
         "--json writes one JSON array for scripts.\n",
         list_dongles},
        {{"pkg", "display"},
         "",
         "ZIP",
         "checks the DFU package ZIP as an update does and shows its\n"
         "images and their init packets, as nrfutil pkg display does.\n",
         display_package},
        {{"version"}, "--version", "", "shows this program's version.\n", show_version},
    };
}

namespace {

std::string joined_words(const dfu_command& command)
{
    std::string text;
    for (const std::string& word : command.words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// The command line as the usage's first lines show it, after the program's name.
std::string command_line_of(const dfu_command& command)
{
    return joined_words(command) + (command.arguments.empty() ? "" : " " + command.arguments);
}

// How many of `arguments` (after the program's name) name the command: its words,
// or its alias; 0 when they name another.
std::size_t words_naming(const dfu_command& command, const command_arguments& arguments)
{
    // The alias counts only as the first argument: "--version" names version with 1 word, while
    // "dfu usb-serial -pkg x" names usb-serial with 2 words.
    if (!command.alias.empty() && !arguments.empty() && arguments[0] == command.alias)
        return 1;
    if (arguments.size() >= command.words.size()
        && std::equal(command.words.begin(), command.words.end(), arguments.begin()))
        return command.words.size();
    return 0;
}

// The description's lines, indented, after the command's words on the first.
std::string describe_command(const dfu_command& command)
{
    std::string text = "  " + joined_words(command) + (command.alias.empty() ? "" : " (or " + command.alias + ")")
                       + ": ";
    for (std::size_t line = 0; line < command.description.size();) {
        // Each piece runs through its newline, and every description in engine_commands ends with
        // one. The first piece follows the command's words, and later pieces get a two-space
        // indent.
        const std::size_t end = command.description.find('\n', line) + 1;
        text += (line == 0 ? "" : "  ") + command.description.substr(line, end - line);
        line = end;
    }
    return text;
}

} // namespace

parsed_command_line parse_command_line(const std::vector<command_option>& known, const command_arguments& arguments)
{
    parsed_command_line parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // An argument not starting with "-", or "-" alone, is an operand; any other argument must
        // be a known option.
        if (arguments[i].rfind("-", 0) != 0 || arguments[i] == "-") {
            parsed.operands.push_back(arguments[i]);
            continue;
        }
        const auto option = std::find_if(known.begin(), known.end(), [&](const command_option& form) {
            return arguments[i] == form.short_form || arguments[i] == form.long_form;
        });
        if (option == known.end())
            throw usage_failure("no such option: " + printable_text(arguments[i]));
        // Keyed by the long form, so "-p A --port B" counts as the same option given twice.
        const std::string name = option->long_form;
        if (parsed.options.count(name) != 0)
            throw usage_failure("the option " + name + " is given twice");
        if (!option->takes_value) {
            parsed.options[name] = "";
            continue;
        }
        // The value is the next argument, whatever it starts with: "-p -snr" takes "-snr" as the
        // port. An empty value, or no next argument, is refused.
        if (i + 1 == arguments.size() || arguments[i + 1].empty())
            throw usage_failure("the option " + name + " needs a value");
        parsed.options[name] = arguments[++i];
    }
    return parsed;
}

std::map<std::string, std::string> parse_options(const std::vector<command_option>& known,
                                                 const command_arguments& arguments)
{
    parsed_command_line parsed = parse_command_line(known, arguments);
    // Commands parsed this way take no operands, so a stray word is reported as an unknown option.
    if (!parsed.operands.empty())
        throw usage_failure("no such option: " + printable_text(parsed.operands.front()));
    return parsed.options;
}

std::string dfu_usage(const std::string& program, const std::vector<dfu_command>& commands)
{
    std::string usage;
    // The first line starts with "Usage: ", and each later line is indented by seven spaces to
    // line up under it.
    for (const dfu_command& command : commands)
        usage += (usage.empty() ? "Usage: " : "       ") + program + " " + command_line_of(command) + "\n";
    usage += "\n";
    for (const dfu_command& command : commands)
        usage += describe_command(command);
    return usage;
}

void run_dfu_command_line(const std::vector<std::string>& arguments, const console& terminal,
                          const std::vector<dfu_command>& commands)
{
    // Skips the program's name in arguments[0]; an empty vector gives no arguments, so no command
    // matches.
    const command_arguments given(std::next(arguments.begin(), arguments.empty() ? 0 : 1), arguments.end());
    for (const dfu_command& command : commands) {
        if (const std::size_t named_by = words_naming(command, given)) {
            // The command gets only the arguments after the words that named it.
            command.run(command_arguments(std::next(given.begin(), named_by), given.end()), terminal);
            return;
        }
    }
    std::string lines;
    for (const dfu_command& command : commands)
        lines += (lines.empty() ? "" : ", or: ") + command_line_of(command);
    throw usage_failure("the command line must be: " + lines);
}
