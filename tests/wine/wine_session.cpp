#include "wine_session.h"

#include "support/scoped_temp_dir.h"

#include <algorithm>
#include <csignal>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const fs::path wine = WINE_PATH;
const fs::path wineserver = WINESERVER_PATH;

std::string utf16le_with_bom(const std::string& utf8)
{
    std::string out = "\xff\xfe";
    for (std::size_t i = 0; i < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        char32_t code = length == 1 ? byte : byte & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += length;
        auto put = [&out](char32_t unit) {
            out += static_cast<char>(unit & 0xFF);
            out += static_cast<char>(unit >> 8);
        };
        if (code >= 0x10000) {
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put(code);
        }
    }
    return out;
}

process_options in_a_session_of_its_own(bool drop_carriage_returns)
{
    process_options options;
    options.new_session = true;
    options.drop_carriage_returns = drop_carriage_returns;
    return options;
}

// How a helper of Wine's ran: whether it could be started at all (the errno of
// the start otherwise), and whether it then ended with status 0.
struct helper_run {
    int start_error = 0;
    bool succeeded = false;
};

// Runs a helper of Wine's to its end, its output discarded, or its standard error
// (and that of what it leaves running) added to `errors`.
helper_run run_helper(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                      const fs::path& errors = "/dev/null")
{
    piped_process helper([&] {
        const std::vector<char*> argv = c_strings(command);
        const std::vector<char*> envp = c_strings(environment);
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        for (const int stream : {STDIN_FILENO, STDOUT_FILENO})
            dup2(null, stream);
        dup2(open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600), STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
    });
    helper_run run;
    run.start_error = helper.start_error();
    run.succeeded = run.start_error == 0 && helper.finish().exit_status == 0;
    return run;
}

} // namespace

std::optional<std::string> wine_unavailable()
{
    if (access(wine.c_str(), X_OK) != 0)
        return "Wine's 32-bit loader is not installed (" + wine.string()
               + ", Debian's wine32:i386): the shipped 32-bit executables cannot run here";
    // The loader is itself a 32-bit program: whether it starts tells whether this
    // kernel runs 32-bit code at all (IA-32 emulation may be built out or switched off).
    if (const int error = run_helper({wine.string(), "--version"}, {"PATH=/usr/bin:/bin"}).start_error)
        return "this kernel does not run 32-bit programs (" + wine.string() + ": " + std::strerror(error)
               + "): the shipped 32-bit executables cannot run here";
    if (!fs::is_directory(WINE_PREFIX_TEMPLATE))
        return std::string("the Wine prefix template was not made (test windows_wine_prefix)");
    return std::nullopt;
}

std::string windows_path(const fs::path& path)
{
    std::string text = "Z:" + fs::absolute(path).string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

wine_program::wine_program(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                           const fs::path& working_directory, int terminal_fd)
    : piped_process(
          [&] {
              const std::vector<char*> argv = c_strings(command);
              const std::vector<char*> envp = c_strings(environment);
              if (terminal_fd >= 0) {
                  dup2(terminal_fd, STDIN_FILENO);
                  dup2(terminal_fd, STDOUT_FILENO);
              }
              dup2(STDOUT_FILENO, STDERR_FILENO);
              if (chdir(working_directory.c_str()) == 0)
                  execve(argv[0], argv.data(), envp.data());
          },
          in_a_session_of_its_own(true))
{
}

wine_session::wine_session(const fs::path& directory) : prefix_(directory / "prefix")
{
    fs::copy(WINE_PREFIX_TEMPLATE, prefix_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // Kept running until the session ends, so that programs start without one of
    // their own; should the test die first, it goes ten seconds after its last program.
    run_helper({wineserver.string(), "-p10"}, environment(), server_messages_file());
}

fs::path wine_session::server_messages_file() const
{
    return prefix_.parent_path() / "wineserver.log";
}

std::string wine_session::server_messages() const
{
    return read_file(server_messages_file());
}

wine_session::~wine_session()
{
    run_helper({wineserver.string(), "-k"}, environment());
}

std::vector<std::string> wine_session::environment(const std::vector<std::string>& extra) const
{
    std::vector<std::string> variables = {
        "WINEPREFIX=" + prefix_.string(), "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree=;mshtml=", "LC_ALL=C.UTF-8",
        "HOME=" + prefix_.parent_path().string(), "PATH=/usr/bin:/bin"};
    variables.insert(variables.end(), extra.begin(), extra.end());
    return variables;
}

void wine_session::map_com_port(const std::string& port, const fs::path& device) const
{
    std::string name = port;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // Wine resolves dosdevices/comN at every open: it leads to a link of the test's
    // own, which a later mapping re-points at the next device.
    const fs::path stable_link = prefix_.parent_path() / (name + "-device");
    fs::remove(stable_link);
    fs::create_symlink(device, stable_link);
    const fs::path dos_device = prefix_ / "dosdevices" / name;
    if (!fs::is_symlink(dos_device))
        fs::create_symlink(stable_link, dos_device);
}

void wine_session::import_registry(const std::string& entries) const
{
    const fs::path file = prefix_.parent_path() / "import.reg";
    write_file(file, utf16le_with_bom("Windows Registry Editor Version 5.00\r\n\r\n" + entries));
    if (!run_helper({wine.string(), "reg", "import", windows_path(file)}, environment()).succeeded)
        throw std::runtime_error("wine reg import failed");
}

std::unique_ptr<wine_program> wine_session::start(const std::vector<std::string>& command,
                                                 const std::vector<std::string>& extra_environment,
                                                 const fs::path& working_directory, int terminal_fd) const
{
    std::vector<std::string> wine_command = {wine.string()};
    wine_command.insert(wine_command.end(), command.begin(), command.end());
    return std::make_unique<wine_program>(wine_command, environment(extra_environment), working_directory,
                                          terminal_fd);
}

process_ending wine_session::run(const std::vector<std::string>& command,
                                       const std::vector<std::string>& extra_environment,
                                       const fs::path& working_directory, const std::string& input) const
{
    const auto program = start(command, extra_environment, working_directory);
    program->send(input);
    return program->finish();
}

terminal_holder::terminal_holder(const fs::path& slave)
    : holder_(
          [&] {
              // Not an exec: whatever the test holds open (a pipe whose end another
              // process waits for) must not stay open here.
              close_range(3, ~0u, 0);
              std::signal(SIGHUP, SIG_IGN);
              const int terminal = open(slave.c_str(), O_RDWR);
              if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0)
                  _exit(1);
              for (;;)
                  pause();
          },
          in_a_session_of_its_own(false))
{
}
