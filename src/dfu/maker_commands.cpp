/*
 * Carries the maker's commands: making and showing signing keys, and generating and verifying DFU
 * packages, as nrfutil's commands do. Each command reads its arguments through parse_command_line
 * and checks them in the command's own order. It reads input files through read_input_file, within
 * a size limit, and hands the parsed request to the package and signing code. Usage errors throw
 * usage_failure in click's words; file and key problems throw failure with the file's name.
 * maker_commands joins them to the command line with their usage text.
 */
#include "dfu/maker_commands.h"

#include "package/key_texts.h"
#include "package/dfu_package.h"
#include "package/package_generation.h"
#include "package/package_verification.h"
#include "package/signing.h"
#include "platform/new_file.h"
#include "shared/text.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <system_error>

namespace {

// No key file is this large; a larger one is something else.
constexpr std::size_t key_file_limit = 64 * 1024;
// Nor an image file: an Intel HEX of an nRF52840's whole flash is about 3 MiB.
constexpr std::size_t image_file_limit = 16 * 1024 * 1024;

// The whole of a file the user names, at most `limit` bytes. Throws a failure
// that begins "the WHAT 'NAME' ".
std::string read_input_file(const std::string& name, const std::string& what, std::size_t limit)
{
    // Every failure message below begins with this lead, so the message names which file failed
    // and what it was meant to be.
    const std::string lead = "the " + what + " " + quoted_name(name) + " ";
    // u8path reads the name as UTF-8, so a name with non-ASCII characters opens the same file on
    // every platform.
    std::ifstream in(std::filesystem::u8path(name), std::ios::binary);
    if (!in)
        throw failure(lead + "cannot be opened (" + std::generic_category().message(errno) + ")");
    std::string bytes;
    char buffer[65536];
    // read fails on the last, short chunk, so the gcount test still appends those final bytes; the
    // loop stops when a read yields nothing.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        // Checked after each chunk, so a larger file is refused after at most one chunk beyond the
        // limit, rather than being read whole first.
        if (bytes.size() > limit)
            throw failure(lead + "is larger than any " + what + " (" + std::to_string(limit) + " bytes)");
    }
    // End of file also sets failbit, so only badbit marks a real read error.
    if (in.bad())
        throw failure(lead + "cannot be read (" + std::generic_category().message(errno) + ")");
    return bytes;
}

// The value of a choice option, one of `choices`, in click's words when it is not.
std::string choose(const std::map<std::string, std::string>& options, const std::string& name,
                   const std::vector<std::string>& choices)
{
    // at throws std::out_of_range when the option is absent, so each caller checks that it was
    // given first.
    const std::string& value = options.at(name);
    std::string listed;
    for (const std::string& choice : choices) {
        if (value == choice)
            return value;
        // Builds the list for the message, for example "'pk', 'sk'" for the choices pk and sk.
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
    // The text holds the date and the time, formatted in local time; the buffer fits the
    // 28-character result.
    std::strftime(text, sizeof text, "%Y-%m-%d (YY-MM-DD) at %H:%M:%S", std::localtime(&now));
    return text;
}

void warn_of_well_known_key(std::string_view public_point, const console& terminal)
{
    // The warning goes to the normal output, and the command still goes on.
    if (is_well_known_key(public_point))
        terminal.out << "Warning: the key is nrfutil's example key, whose private half everyone has: whatever it "
                        "signs, anyone could have signed. Do not use it for a product.\n";
}

void generate_key(const command_arguments& arguments, const console& terminal)
{
    // No option is known, so any argument that starts like an option is a usage error; only
    // operands pass.
    const parsed_command_line given = parse_command_line({}, arguments);
    // An empty operand is refused, as it names no file.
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
    // Both --key and --format must be present before choose, which reads them with at.
    if (given.operands.size() != 1 || given.operands[0].empty() || given.options.count("--key") == 0
        || given.options.count("--format") == 0)
        throw usage_failure("keys display takes KEY_FILE --key pk|sk --format hex|code|pem");
    const std::string key_choice = choose(given.options, "--key", {"pk", "sk"});
    std::string format = choose(given.options, "--format", {"hex", "code", "pem", "dbgcode"});
    // dbgcode is code with the debug flag set, and from here on it goes through the same checks
    // and output as code.
    const bool debug = format == "dbgcode";
    if (debug)
        format = "code";
    // Checked after both choices are known valid, so a wrong value gets click's message first.
    if (format == "code" && key_choice == "sk")
        throw usage_failure("Displaying the private key as code is not available.");
    const std::string& file = given.operands[0];
    // The key file is read only after every argument check has passed.
    const std::string text = read_input_file(file, "key file", key_file_limit);
    signing_key key;
    // The failure is thrown again with the file's name in front, since read_signing_key's message
    // does not say which file it came from.
    try {
        key = read_signing_key(text);
    } catch (const failure& error) {
        throw failure("the key file " + quoted_name(file) + " cannot be used: " + error.what());
    }
    // The warning comes before the key is shown, and it appears even when the key is written to a
    // file.
    warn_of_well_known_key(key.public_point, terminal);
    std::string shown;
    // For pk, hex, pem and code each pick their own writer, and only code takes the time and the
    // debug flag. For sk, only hex has a writer of its own, and pem goes through private_key_pem.
    if (key_choice == "pk") {
        shown = format == "hex"  ? public_key_hex_text(key.public_point)
                : format == "pem" ? public_key_pem(key.public_point)
                                  : public_key_code(key.public_point, debug, time_now_text());
    } else {
        // The private key is always preceded by a warning, also when it goes to --out_file.
        shown = "\nWARNING: Security risk! Do not share the private key.\n\n"
                + (format == "hex" ? private_key_hex_text(key.secret) : private_key_pem(key));
    }
    // Without --out_file the key is printed; with it, nothing is printed apart from the warning
    // about a well-known key.
    const auto out_file = given.options.find("--out_file");
    if (out_file == given.options.end()) {
        terminal.out << shown << "\n" << std::flush;
        return;
    }
    // As nrfutil, over an older file of that name (a build makes dfu_public_key.c
    // anew), but a new file all the same, which only its owner may read.
    const std::filesystem::path out_path = std::filesystem::u8path(out_file->second);
    // A missing older file is no error, so the remove's error is dropped; write_new_file then
    // creates the file afresh.
    std::error_code ignored;
    std::filesystem::remove(out_path, ignored);
    write_new_file(out_path, shown);
}

// Each takes a value, except --debug-mode, which is a switch.
const std::vector<command_option> package_generation_options = {
    {"--debug-mode", "--debug-mode", false},
    {"--application", "--application"},
    {"--application-version", "--application-version"},
    {"--application-version-string", "--application-version-string"},
    {"--bootloader", "--bootloader"},
    {"--bootloader-version", "--bootloader-version"},
    {"--hw-version", "--hw-version"},
    {"--sd-req", "--sd-req"},
    {"--sd-id", "--sd-id"},
    {"--softdevice", "--softdevice"},
    {"--sd-boot-validation", "--sd-boot-validation"},
    {"--app-boot-validation", "--app-boot-validation"},
    {"--key-file", "--key-file"},
};

// The boot validations by the names nrfutil's options take.
const std::vector<std::pair<std::string, boot_validation_type>> boot_validation_names = {
    {"NO_VALIDATION", boot_validation_type::none},
    {"VALIDATE_GENERATED_CRC", boot_validation_type::generated_crc},
    {"VALIDATE_GENERATED_SHA256", boot_validation_type::sha256},
    {"VALIDATE_ECDSA_P256_SHA256", boot_validation_type::ecdsa_p256_sha256},
};

// For base 8, c - '0' < 8 refuses the digits 8 and 9; letters pass only in base 16. An empty text
// is no number.
bool all_digits(std::string_view text, int base)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [base](char c) {
        return (c >= '0' && c <= '9' && c - '0' < base)
               || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    });
}

// A number as nrfutil reads it (int_as_text_to_int): hex after 0x, octal after a
// leading 0, else decimal; at most 32 bits, as the init packet holds it. Throws a
// usage_failure in click's words for `option`.
std::uint32_t parse_number(const std::string& text, const std::string& option)
{
    // Needs a digit after the 0x: "0x" alone is not hex, so it is read as octal with the digit "x"
    // and refused.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // A single "0" is decimal zero, while "010" is octal and gives 8.
    const bool octal = !hex && text.size() > 1 && text[0] == '0';
    // For example "0x1F" leaves the digits "1F" in base 16, which gives 31.
    const std::string digits = hex ? text.substr(2) : octal ? text.substr(1) : text;
    const int base = hex ? 16 : octal ? 8 : 10;
    if (!all_digits(digits, base))
        throw usage_failure("Invalid value for '" + option + "': " + printable_text(text) + " is not a valid integer");
    // More than 40 digits skips stoull and is treated as too large, so it gets the size message.
    const unsigned long long value = digits.size() > 40 ? ~0ull : std::stoull(digits, nullptr, base);
    // The range is checked against 32 bits, the width of an init packet field: "0x100000000" is
    // refused, while "0xFFFFFFFF" passes.
    if (digits.size() > 40 || value > 0xFFFFFFFFull)
        throw usage_failure("Invalid value for '" + option + "': " + printable_text(text)
                            + " is larger than an init packet holds (0xFFFFFFFF)");
    return static_cast<std::uint32_t>(value);
}

// "2.7.31" as nrfutil reads --application-version-string: 20731.
std::uint32_t parse_version_string(const std::string& text)
{
    std::vector<std::string> numbers;
    // Splits on every dot, keeping empty pieces: "2.7.31" gives "2", "7" and "31"; "1.2." gives
    // four pieces, one of them empty, which is refused.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t dot = std::min(text.find('.', start), text.size());
        numbers.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
    // At most 9 digits each keeps stoull in range, and also the sum below, which cannot overflow
    // 64 bits.
    const auto wrong = [](const std::string& number) { return !all_digits(number, 10) || number.size() > 9; };
    if (numbers.size() != 3 || std::any_of(numbers.begin(), numbers.end(), wrong))
        throw usage_failure("Invalid value for application-version-string: Must be on the format x.y.z");
    // The pieces are weighted 10000, 100 and 1 without bounding the last two, so "1.2.345" gives
    // 10545.
    const unsigned long long version =
        std::stoull(numbers[0]) * 10000 + std::stoull(numbers[1]) * 100 + std::stoull(numbers[2]);
    // The sum can still pass 32 bits: "999999.0.0" gives 9999990000, which is refused.
    if (version > 0xFFFFFFFFull)
        throw usage_failure("Invalid value for application-version-string: " + printable_text(text)
                            + " is larger than an init packet holds (0xFFFFFFFF)");
    return static_cast<std::uint32_t>(version);
}

// --sd-req's and --sd-id's comma-separated SoftDevice ids.
std::vector<std::uint32_t> parse_id_list(const std::string& text, const std::string& option)
{
    std::vector<std::uint32_t> ids;
    // Splits on every comma as parse_version_string splits on dots, so "0xB6,0xB7" gives two ids.
    // An empty piece, as in "0xB6,", fails in parse_number.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        ids.push_back(parse_number(text.substr(start, comma - start), option));
        start = comma + 1;
    }
    return ids;
}

// The value of an option that nrfutil lets the user give as 'none', as not given.
std::optional<std::string> given_value(const std::map<std::string, std::string>& options, const std::string& name)
{
    const auto option = options.find(name);
    // An option given as "none" counts as absent, the same as an option left out.
    if (option == options.end() || option->second == "none")
        return std::nullopt;
    return option->second;
}

boot_validation_type parse_boot_validation(const std::map<std::string, std::string>& options, const std::string& name)
{
    // Without the option the boot validation is the generated CRC, as in nrfutil.
    if (options.count(name) == 0)
        return boot_validation_type::generated_crc;
    std::vector<std::string> names;
    for (const auto& known : boot_validation_names)
        names.push_back(known.first);
    // choose refuses a name outside the table, so the find_if below always finds an entry.
    const std::string chosen = choose(options, name, names);
    return std::find_if(boot_validation_names.begin(), boot_validation_names.end(),
                        [&](const auto& known) { return known.first == chosen; })
        ->second;
}

std::optional<image_file> read_image(const std::map<std::string, std::string>& options, const std::string& name,
                                     const std::string& what)
{
    // An image option that is not given yields no image, and no file is read.
    const auto option = options.find(name);
    if (option == options.end())
        return std::nullopt;
    // The image keeps the name as given, together with its bytes, read within the image file
    // limit.
    return image_file{option->second, read_input_file(option->second, what, image_file_limit)};
}

std::string base_name_of(const std::string& name)
{
    // Only the last component of the path goes into the package.
    return std::filesystem::u8path(name).filename().u8string();
}

// Writes the package: a file of that name is replaced, as nrfutil replaces it, and
// one left half-written by a failure is removed.
void write_package(const std::string& name, const std::string& bytes)
{
    const std::filesystem::path path = std::filesystem::u8path(name);
    // trunc replaces an existing file of that name rather than refusing it, unlike write_new_file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing is checked too, since buffered bytes may fail to be written only then.
    if (out)
        out.close();
    if (!out) {
        // errno is read before remove, which may change it.
        const std::string reason = std::generic_category().message(errno);
        std::error_code ignored;
        // Removes the half-written file, so a failure never leaves a package that looks whole.
        std::filesystem::remove(path, ignored);
        throw failure("cannot write the package " + quoted_name(name) + " (" + reason + ")");
    }
}

// The request of pkg generate's command line, checked in nrfutil's order, with
// its defaults and its words for what it refuses.
package_request parse_package_request(const std::map<std::string, std::string>& options, const console& terminal)
{
    const auto has = [&](const char* name) { return options.count(name) != 0; };
    const bool debug = has("--debug-mode");
    // Both boot validations are checked first, so a wrong name is reported before any other error.
    const auto sd_boot_validation = parse_boot_validation(options, "--sd-boot-validation");
    const auto app_boot_validation = parse_boot_validation(options, "--app-boot-validation");
    std::optional<std::uint32_t> hw_version, application_version, bootloader_version;
    if (const auto text = given_value(options, "--hw-version"))
        hw_version = parse_number(*text, "--hw-version");
    if (const auto text = given_value(options, "--application-version"))
        application_version = parse_number(*text, "--application-version");
    if (const auto text = given_value(options, "--bootloader-version"))
        bootloader_version = parse_number(*text, "--bootloader-version");
    // This only checks that the key file exists as a regular file; it is read near the end, after
    // all the usage checks.
    if (has("--key-file") && !std::filesystem::is_regular_file(std::filesystem::u8path(options.at("--key-file"))))
        throw usage_failure("Invalid value for '--key-file': File '" + printable_text(options.at("--key-file"))
                            + "' does not exist.");
    // A bootloader with an application needs a SoftDevice in the same package; otherwise the user
    // is sent to two packages.
    if (has("--bootloader") && has("--application") && !has("--softdevice"))
        throw usage_failure("Invalid combination: use two .zip packages instead.");
    // The version string overrides --application-version; the warning appears only when both were
    // given.
    if (const auto text = options.find("--application-version-string"); text != options.end()) {
        if (application_version)
            terminal.out << "Warning: When both application-version-string and application-version are provided, "
                            "only the string will be used.\n";
        application_version = parse_version_string(text->second);
    }
    const auto sd_req_text = given_value(options, "--sd-req");
    const auto sd_id_text = given_value(options, "--sd-id");
    // These two checks come after the string is parsed, so a version string without --application
    // is refused too.
    if (application_version && !has("--application"))
        throw usage_failure("Application version with no image.");
    if (bootloader_version && !has("--bootloader"))
        throw usage_failure("Bootloader version with no image.");
    std::vector<std::uint32_t> sd_req;
    // Debug mode fills in each version that was not given with 0xFFFFFFFF before the
    // required-option checks, so none of them is then reported missing.
    if (debug) {
        terminal.out << "Warning: the package is made with the debug bit set in its init packets: only a debug "
                        "bootloader takes it, and it is not fit for production.\n";
        // A debug bootloader checks no version: nrfutil's defaults are "any".
        application_version = application_version.value_or(0xFFFFFFFF);
        bootloader_version = bootloader_version.value_or(0xFFFFFFFF);
        hw_version = hw_version.value_or(0xFFFFFFFF);
        // Without --sd-req a debug package requires 0xFFFE; a --sd-req that is given replaces it
        // below.
        if (!sd_req_text)
            sd_req = {0xFFFE};
    }
    // --hw-version is required even when its value is "none", which given_value reads as absent.
    if (!hw_version)
        throw usage_failure("--hw-version required.");
    if (!sd_req_text && !debug)
        throw usage_failure("--sd-req required.");
    if (has("--application") && !application_version)
        throw usage_failure("--application-version or --application-version-string required with application image.");
    if (has("--bootloader") && !bootloader_version)
        throw usage_failure("--bootloader-version required with bootloader image.");
    if (has("--application") && has("--softdevice") && !sd_id_text)
        throw usage_failure("--sd-id required with softdevice and application images.");
    // Checked last, so a command line with no image but other faults gets their messages first.
    if (!has("--application") && !has("--bootloader") && !has("--softdevice"))
        throw usage_failure("pkg generate needs an image: --application, --bootloader or --softdevice");

    package_request request;
    // --sd-id is only checked for presence above; both lists are parsed here, so their format
    // errors come after all the presence checks.
    if (sd_req_text)
        sd_req = parse_id_list(*sd_req_text, "--sd-req");
    request.sd_req = sd_req;
    if (sd_id_text)
        request.sd_id = parse_id_list(*sd_id_text, "--sd-id");
    request.hw_version = *hw_version;
    // An image without a version is refused above, so 0 remains only for an image that is absent.
    request.application_version = application_version.value_or(0);
    request.bootloader_version = bootloader_version.value_or(0);
    request.debug_mode = debug;
    request.sd_boot_validation = sd_boot_validation;
    request.app_boot_validation = app_boot_validation;
    if (has("--key-file")) {
        const std::string& file = options.at("--key-file");
        try {
            // The failure names the key file, as in display_key.
            request.key = read_signing_key(read_input_file(file, "key file", key_file_limit));
        } catch (const failure& error) {
            throw failure("the key file " + quoted_name(file) + " cannot be used: " + error.what());
        }
        warn_of_well_known_key(request.key->public_point, terminal);
    } else {
        // Without a key the package is still made; the warning says that a bootloader checking
        // signatures will refuse it.
        terminal.out << "Warning: no signing key (--key-file): the package is not signed, and open to tampering; "
                        "only a bootloader that checks no signatures takes it.\n";
    }
    // The images are read last, so no large file is read for a command line that is refused.
    request.application = read_image(options, "--application", "application");
    request.bootloader = read_image(options, "--bootloader", "bootloader");
    request.softdevice = read_image(options, "--softdevice", "SoftDevice");
    return request;
}

void generate_package_command(const command_arguments& arguments, const console& terminal)
{
    const parsed_command_line given = parse_command_line(package_generation_options, arguments);
    // Missing and extra operands get the messages click gives.
    if (given.operands.empty())
        throw usage_failure("Missing argument 'ZIPFILE'.");
    if (given.operands.size() > 1)
        throw usage_failure("Got unexpected extra argument (" + printable_text(given.operands[1]) + ")");
    const std::string& zip = given.operands[0];
    const package_request request = parse_package_request(given.options, terminal);
    // The package is built in memory first and written only when it is whole; the success line is
    // printed only after write_package returns.
    write_package(zip, generate_package(request, base_name_of(zip)));
    terminal.out << "Zip created at " << zip << "\n" << std::flush;
}

const std::vector<command_option> package_verification_options = {
    {"--key", "--key"},
};

// The public key in `file`: a PEM or DER key, public or private, or the
// dfu_public_key.c a bootloader was built with.
std::string read_public_key_file(const std::string& file)
{
    const std::string text = read_input_file(file, "key file", key_file_limit);
    try {
        // A file of C code is read as the dfu_public_key.c format, and anything else as a PEM or
        // DER key.
        return is_public_key_code(text) ? read_public_key_code(text) : read_public_point(text);
    } catch (const failure& error) {
        throw failure("the key file " + quoted_name(file) + " cannot be used: " + error.what());
    }
}

void verify_package_command(const command_arguments& arguments, const console& terminal)
{
    const parsed_command_line given = parse_command_line(package_verification_options, arguments);
    if (given.operands.size() != 1 || given.operands[0].empty())
        throw usage_failure("pkg verify takes one ZIP, and --key KEY_FILE");
    const std::string& zip = given.operands[0];
    const auto key_file = given.options.find("--key");
    // The key file, when given, is read before the package, so a bad key is reported first.
    const std::optional<std::string> key =
        key_file != given.options.end() ? std::optional<std::string>(read_public_key_file(key_file->second))
                                        : std::nullopt;
    const dfu_package package = read_dfu_package(std::filesystem::u8path(zip));
    const package_verification verification = verify_package_signatures(package, zip, key);
    terminal.out << verification.text << std::flush;
    // Thrown after the report is printed, so the user sees every signature's result and the
    // command still ends in failure.
    if (!verification.verified)
        throw failure("the package " + quoted_name(base_name_of(zip)) + " does not verify: " + verification.reason);
}

} // namespace

std::vector<dfu_command> maker_commands()
{
    // Four commands, all under two words and with no alias, in the order the usage text shows
    // them.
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
        {{"pkg", "generate"},
         "",
         "ZIP --hw-version N --sd-req IDS [IMAGES] [--key-file KEY_FILE] [OPTIONS]",
         "makes the DFU package ZIP, as nrfutil pkg generate does, of the\n"
         "IMAGES (Intel HEX or binary files): --application FILE with\n"
         "--application-version N or --application-version-string X.Y.Z;\n"
         "--bootloader FILE with --bootloader-version N; --softdevice FILE; or a\n"
         "SoftDevice and a bootloader, with or without an application (--sd-id IDS:\n"
         "the SoftDevices it runs on). IDS: SoftDevice ids, 0xNN[,0xNN...]. OPTIONS:\n"
         "--debug-mode, --sd-boot-validation TYPE, --app-boot-validation TYPE\n"
         "(NO_VALIDATION, VALIDATE_GENERATED_CRC, VALIDATE_GENERATED_SHA256,\n"
         "VALIDATE_ECDSA_P256_SHA256). Signed with KEY_FILE (keys generate), or not\n"
         "signed; the same inputs give the same ZIP, byte for byte.\n",
         generate_package_command},
        {{"pkg", "verify"},
         "",
         "ZIP [--key KEY_FILE]",
         "checks the DFU package ZIP as an update does, and every signature in\n"
         "it: each init packet's, as the bootloader checks it, and each ECDSA boot\n"
         "validation's. KEY_FILE is the public key (PEM or DER, public or private, or\n"
         "the dfu_public_key.c the bootloader was built with): then every image must\n"
         "be signed with it. Without --key it shows the key that signed the package.\n"
         "Ends with status 0 only when every signature verifies.\n",
         verify_package_command},
    };
}
