#include "dfu_tool.h"

#include "shared/failure.h"
#include "search_path.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <optional>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string search_path()
{
    if (const char* path = std::getenv("PATH"))
        return path;
    // PATH unset: the system's default search path, as execvp uses it.
    const std::size_t size = confstr(_CS_PATH, nullptr, 0);
    std::string path(size, '\0');
    confstr(_CS_PATH, path.data(), size);
    path.resize(size > 0 ? size - 1 : 0);
    return path;
}

// The first executable regular file `name` in an absolute directory of PATH.
std::string find_on_path(const std::string& name, int& reason)
{
    reason = ENOENT;
    for (const std::string& candidate : candidates_on_search_path(search_path(), name, path_style::posix)) {
        struct stat status {};
        if (stat(candidate.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        reason = EACCES;
    }
    return {};
}

std::string signal_name(int signal_number)
{
    const char* abbreviation = sigabbrev_np(signal_number);
    const std::string name = abbreviation ? std::string("SIG") + abbreviation : std::to_string(signal_number);
    return name + " (" + strsignal(signal_number) + ")";
}

// The signals that end the program while the tool runs and are passed on to it
// first (Ctrl+C reaches both by itself, through the terminal's process group);
// those that the program was started to ignore stay ignored.
sigset_t signals_to_pass_on()
{
    sigset_t passed_on;
    sigemptyset(&passed_on);
    for (const int signal_number : {SIGTERM, SIGHUP}) {
        struct sigaction current {};
        sigaction(signal_number, nullptr, &current);
        if (current.sa_handler != SIG_IGN)
            sigaddset(&passed_on, signal_number);
    }
    return passed_on;
}

// How long the tool has to end after a signal was passed on, before it is killed.
constexpr std::chrono::seconds tool_grace_time(5);

struct tool_ending {
    int status = 0;           // its wait status
    int wait_error = 0;       // why it could not be waited for, or 0
    int passed_on_signal = 0; // the signal passed on to it, or 0
};

timespec time_until(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    return {static_cast<std::time_t>(seconds.count()),
            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
}

// Waits for the tool to end while `awaited` (SIGCHLD and the signals to pass on)
// is blocked. A signal to pass on goes to the tool, which then has the grace time
// to end before it is killed.
tool_ending wait_for_tool(pid_t child, const sigset_t& awaited)
{
    tool_ending ending;
    std::chrono::steady_clock::time_point deadline;
    for (;;) {
        const pid_t ended = waitpid(child, &ending.status, WNOHANG);
        if (ended == child)
            return ending;
        if (ended < 0 && errno != EINTR) {
            ending.wait_error = errno;
            return ending;
        }
        if (ending.passed_on_signal == 0) {
            const int got = sigwaitinfo(&awaited, nullptr);
            if (got > 0 && got != SIGCHLD) {
                ending.passed_on_signal = got;
                kill(child, got);
                deadline = std::chrono::steady_clock::now() + tool_grace_time;
            }
            continue;
        }
        const timespec left = time_until(deadline);
        if (sigtimedwait(&awaited, nullptr, &left) < 0 && errno == EAGAIN) {
            kill(child, SIGKILL);
            while (waitpid(child, &ending.status, 0) < 0 && errno == EINTR) {
            }
            return ending;
        }
    }
}

} // namespace

void run_dfu_tool(const std::vector<std::string>& arguments)
{
    const std::string& tool = arguments.front();
    int reason = 0;
    const std::string executable = find_on_path(tool, reason);
    if (executable.empty())
        throw failure("cannot start " + tool + ": " + std::strerror(reason));

    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // Started with SIGCHLD ignored, the system would reap the tool by itself and
    // its status would be lost; the tool gets the default too.
    std::signal(SIGCHLD, SIG_DFL);
    // Blocked from before the tool starts, so that none of them is missed; the tool
    // starts with the program's own mask.
    sigset_t awaited = signals_to_pass_on();
    sigaddset(&awaited, SIGCHLD);
    sigset_t previous_mask;
    sigprocmask(SIG_BLOCK, &awaited, &previous_mask);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &previous_mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    pid_t child = 0;
    const int error = posix_spawn(&child, executable.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
        throw failure("cannot start " + tool + " (" + executable + "): " + std::strerror(error));
    }

    const tool_ending ending = wait_for_tool(child, awaited);
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    // The tool has ended: now the program ends as the signal would have ended it,
    // through the unpack directory's clean-up where there is one.
    if (ending.passed_on_signal != 0)
        std::raise(ending.passed_on_signal);
    if (ending.wait_error != 0)
        throw failure("lost track of " + tool + ": " + std::strerror(ending.wait_error));
    if (WIFEXITED(ending.status) && WEXITSTATUS(ending.status) != 0)
        throw failure(tool + " exited with status " + std::to_string(WEXITSTATUS(ending.status)));
    if (WIFSIGNALED(ending.status))
        throw failure(tool + " was ended by signal " + signal_name(WTERMSIG(ending.status)));
}
