#include "dfu/maker_commands.h"

#include "package/key_texts.h"
#include "package/signing.h"
#include "platform/new_file.h"
#include "shared/text.h"

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <system_error>

namespace {

// No key file is this large; a larger one is something else.
constexpr std::size_t key_file_limit = 64 * 1024;

// The whole of a file the user names, at most `limit` bytes. Throws a failure
// that begins "the WHAT 'NAME' ".
std::string read_input_file(const std::string& name, const std::string& what, std::size_t limit)
{
    const std::string lead = "the " + what + " " + quoted_name(name) + " ";
    std::ifstream in(std::filesystem::u8path(name), std::ios::binary);
    if (!in)
        throw failure(lead + "cannot be opened (" + std::generic_category().message(errno) + ")");
    std::string bytes;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > limit)
            throw failure(lead + "is larger than any " + what + " (" + std::to_string(limit) + " bytes)");
    }
    if (in.bad())
        throw failure(lead + "cannot be read (" + std::generic_category().message(errno) + ")");
    return bytes;
}

// The value of a choice option, one of `choices`, in click's words when it is not.
std::string choose(const std::map<std::string, std::string>& options, const std::string& name,
                   const std::vector<std::string>& choices)
{
    const std::string& value = options.at(name);
    std::string listed;
    for (const std::string& choice : choices) {
        if (value == choice)
            return value;
        listed += (listed.empty() ? "'" : ", '") + choice + "'";
    }
    throw usage_failure("Invalid value for '" + name + "': '" + printable_text(value) + "' is not one of " + listed
                        + ".");
}

// When `keys display --format code` writes the file, in local time, as nrfutil does.
std::string time_now_text()
{
    const std::time_t now = std::time(nullptr);
    char text[48];
    std::strftime(text, sizeof text, "%Y-%m-%d (YY-MM-DD) at %H:%M:%S", std::localtime(&now));
    return text;
}

void warn_of_well_known_key(std::string_view public_point, const console& terminal)
{
    if (is_well_known_key(public_point))
        terminal.out << "Warning: the key is nrfutil's example key, whose private half everyone has: whatever it "
                        "signs, anyone could have signed. Do not use it for a product.\n";
}

void generate_key(const command_arguments& arguments, const console& terminal)
{
    const parsed_command_line given = parse_command_line({}, arguments);
    if (given.operands.size() != 1 || given.operands[0].empty())
        throw usage_failure("keys generate takes one KEY_FILE");
    const std::string& file = given.operands[0];
    // Never over another file: it may be the key that a product's bootloader holds.
    write_new_file(std::filesystem::u8path(file), private_key_pem(generate_signing_key()));
    terminal.out << "Generated private key and stored it in: " << file << "\n" << std::flush;
}

const std::vector<command_option> key_display_options = {
    {"--key", "--key"},
    {"--format", "--format"},
    {"--out_file", "--out_file"},
};

void display_key(const command_arguments& arguments, const console& terminal)
{
    const parsed_command_line given = parse_command_line(key_display_options, arguments);
    if (given.operands.size() != 1 || given.operands[0].empty() || given.options.count("--key") == 0
        || given.options.count("--format") == 0)
        throw usage_failure("keys display takes KEY_FILE --key pk|sk --format hex|code|pem");
    const std::string key_choice = choose(given.options, "--key", {"pk", "sk"});
    std::string format = choose(given.options, "--format", {"hex", "code", "pem", "dbgcode"});
    const bool debug = format == "dbgcode";
    if (debug)
        format = "code";
    if (format == "code" && key_choice == "sk")
        throw usage_failure("Displaying the private key as code is not available.");
    const std::string& file = given.operands[0];
    const std::string text = read_input_file(file, "key file", key_file_limit);
    signing_key key;
    try {
        key = read_signing_key(text);
    } catch (const failure& error) {
        throw failure("the key file " + quoted_name(file) + " cannot be used: " + error.what());
    }
    warn_of_well_known_key(key.public_point, terminal);
    std::string shown;
    if (key_choice == "pk") {
        shown = format == "hex"  ? public_key_hex_text(key.public_point)
                : format == "pem" ? public_key_pem(key.public_point)
                                  : public_key_code(key.public_point, debug, time_now_text());
    } else {
        shown = "\nWARNING: Security risk! Do not share the private key.\n\n"
                + (format == "hex" ? private_key_hex_text(key.secret) : private_key_pem(key));
    }
    const auto out_file = given.options.find("--out_file");
    if (out_file == given.options.end()) {
        terminal.out << shown << "\n" << std::flush;
        return;
    }
    // As nrfutil, over an older file of that name (a build makes dfu_public_key.c
    // anew), but a new file all the same, which only its owner may read.
    const std::filesystem::path out_path = std::filesystem::u8path(out_file->second);
    std::error_code ignored;
    std::filesystem::remove(out_path, ignored);
    write_new_file(out_path, shown);
}

} // namespace

std::vector<dfu_command> maker_commands()
{
    return {
        {{"keys", "generate"},
         "",
         "KEY_FILE",
         "writes a new private (signing) key, ECDSA P-256, to the new file\n"
         "KEY_FILE in PEM, as nrfutil does; it never writes over a file.\n",
         generate_key},
        {{"keys", "display"},
         "",
         "KEY_FILE --key pk|sk --format hex|code|pem [--out_file FILE]",
         "shows the public key (pk) or the private key (sk) of the\n"
         "private key in KEY_FILE: as hex, as the bootloader's dfu_public_key.c (code,\n"
         "pk only) or in PEM; --out_file writes it to the new file FILE instead.\n",
         display_key},
    };
}
