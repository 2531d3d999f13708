#include "dfu/dongle_runs.h"

#include "support/scoped_temp_dir.h"
#include "support/sysfs_fixture.h"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

std::filesystem::path nrfutil_venv()
{
    return NRFUTIL_VENV;
}

std::optional<std::string> real_nrfutil_unavailable()
{
    if (const auto why = isolation_unavailable())
        return why;
    if (fs::exists(nrfutil_venv() / "installed"))
        return std::nullopt;
    std::string reason = read_file(nrfutil_venv().string() + ".unavailable");
    while (!reason.empty() && reason.back() == '\n')
        reason.pop_back();
    return "nrfutil is not installed in " + nrfutil_venv().string() + ": "
           + (reason.empty() ? "scripts/install-nrfutil has not run" : reason);
}

package_parts read_package_parts(const fs::path& zip, const fs::path& scratch)
{
    const std::vector<std::string> arguments = {
        "/usr/bin/python3", "-c",
        "import json, sys, zipfile\n"
        "package = zipfile.ZipFile(sys.argv[1])\n"
        "parts = json.loads(package.read('manifest.json'))['manifest']['application']\n"
        "open(sys.argv[2], 'wb').write(package.read(parts['dat_file']))\n"
        "open(sys.argv[3], 'wb').write(package.read(parts['bin_file']))\n",
        zip.string(), (scratch / "expected.dat").string(), (scratch / "expected.bin").string()};
    const std::vector<char*> argv = c_strings(arguments);
    pid_t child = 0;
    int status = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0
        || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("cannot read the parts of " + zip.string() + " with Python");
    return {read_file(scratch / "expected.dat"), read_file(scratch / "expected.bin")};
}

simulated_dongle::simulated_dongle(const fs::path& program, const std::vector<std::string>& options,
                                   const fs::path& log)
{
    std::vector<std::string> arguments{program.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const std::vector<char*> argv = c_strings(arguments);

    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const int errors = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
        // A group of its own: Ctrl+C on a terminal is for the program being demonstrated.
        setpgid(0, 0);
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        dup2(errors, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    close(errors);
    input_ = input[1];

    std::string line;
    char byte = 0;
    while (read(output[0], &byte, 1) == 1 && byte != '\n')
        line += byte;
    close(output[0]);
    if (line.empty()) {
        stop();
        throw std::runtime_error("the simulated dongle did not start: " + read_file(log));
    }
    port_ = line;
}

simulated_dongle::~simulated_dongle()
{
    stop();
}

bool simulated_dongle::stop()
{
    if (pid_ < 0)
        return false;
    close(input_);
    input_ = -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

isolated_setup setup_for_transfer(const fs::path& program, const fs::path& port, const fs::path& base,
                                  tool_on_path tool)
{
    for (const char* dir : {"sys", "work", "temp", "bin", "scratch"})
        fs::create_directories(base / dir);
    std::vector<fixture_tty> ttys = machine_without_dongle();
    ttys.push_back(dongle_tty("ttyACM0"));
    write_sysfs_fixture(base / "sys", ttys);

    isolated_setup setup;
    setup.program = program;
    setup.working_directory = base / "work";
    const fs::path tools = tool == tool_on_path::real_nrfutil ? nrfutil_venv() / "bin" : base / "bin";
    setup.environment = {"PATH=" + tools.string() + ":/usr/bin:/bin",
                         "TMPDIR=" + (base / "temp").string(), "LANG=C.UTF-8"};
    setup.sysfs = base / "sys";
    setup.scratch = base / "scratch";
    setup.port_nodes = {"ttyS0", "ttyUSB0"};
    setup.bound_port_nodes = {{"ttyACM0", port}};
    return setup;
}
