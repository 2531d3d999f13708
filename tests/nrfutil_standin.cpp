// Stands in for the DFU tool in end-to-end tests. It records what it was given
// into the directory named by STANDIN_RECORD: its argument vector (argv, NUL
// separated), its working directory (cwd), its executable (exe), a copy of the
// package it was pointed at (package) and the permissions of the package's
// directory in octal (package_dir_mode), its process id (pid); for the benchmark, the moment it started
// (started_ns, CLOCK_MONOTONIC), its parent's peak resident memory so far
// (parent_peak_kib) and the bytes of all files under $TMPDIR (temp_bytes).
// Then it ends as STANDIN_END says:
// "exit N", "signal N", "wait" (until a signal ends it), "wait ignoring SIGTERM and
// SIGHUP" (until another signal ends it), or with status 0.

#include "support/program_texts.h"

#include <csignal>
#include <cstdint>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void record(const fs::path& file, const std::string& content)
{
    std::ofstream(file, std::ios::binary) << content;
}

std::string parent_peak_kib()
{
    std::ifstream status("/proc/" + std::to_string(getppid()) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::to_string(std::stol(line.substr(6)));
    }
    return "";
}

std::uintmax_t bytes_under(const char* directory)
{
    std::uintmax_t bytes = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(directory ? directory : "/tmp", error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->is_regular_file(error))
            bytes += entry->file_size(error);
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    timespec started{};
    clock_gettime(CLOCK_MONOTONIC, &started);
    std::cout << standin_running << std::flush;

    if (const char* record_dir = std::getenv("STANDIN_RECORD")) {
        const fs::path dir = record_dir;
        record(dir / "pid", std::to_string(getpid()));
        record(dir / "started_ns", std::to_string(started.tv_sec * 1'000'000'000LL + started.tv_nsec));
        record(dir / "parent_peak_kib", parent_peak_kib());
        record(dir / "temp_bytes", std::to_string(bytes_under(std::getenv("TMPDIR"))));
        std::string arguments;
        for (int i = 0; i < argc; ++i)
            arguments += std::string(argv[i]) + '\0';
        record(dir / "argv", arguments);
        record(dir / "cwd", fs::current_path().string());
        record(dir / "exe", fs::read_symlink("/proc/self/exe").string());
        if (argc > 4) {
            std::error_code ignored;
            fs::copy_file(argv[4], dir / "package", fs::copy_options::overwrite_existing, ignored);
            const auto permissions = fs::status(fs::absolute(argv[4]).parent_path()).permissions();
            char octal[8];
            std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(permissions));
            record(dir / "package_dir_mode", octal);
        }
    }

    const std::string end = std::getenv("STANDIN_END") ? std::getenv("STANDIN_END") : "";
    if (end.rfind("exit ", 0) == 0)
        return std::stoi(end.substr(5));
    if (end.rfind("signal ", 0) == 0) {
        const int signal_number = std::stoi(end.substr(7));
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
    }
    if (end == "wait ignoring SIGTERM and SIGHUP") {
        std::signal(SIGTERM, SIG_IGN);
        std::signal(SIGHUP, SIG_IGN);
    }
    if (end.rfind("wait", 0) == 0) {
        std::cout << standin_waiting << std::flush;
        for (;;)
            pause();
    }
    return 0;
}
