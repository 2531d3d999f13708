#include "dfu_tool.h"

#include "../failure.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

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
// Empty and relative entries (which would mean the working directory) are skipped.
std::string find_on_path(const std::string& name, int& reason)
{
    reason = ENOENT;
    const std::string path = search_path();
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view directory(path.data() + start, end - start);
        start = end + 1;
        if (directory.empty() || directory.front() != '/')
            continue;
        std::string candidate(directory);
        candidate += '/';
        candidate += name;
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

    pid_t child = 0;
    const int error = posix_spawn(&child, executable.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0)
        throw failure("cannot start " + tool + " (" + executable + "): " + std::strerror(error));

    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            throw failure("lost track of " + tool + ": " + std::strerror(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        throw failure(tool + " exited with status " + std::to_string(WEXITSTATUS(status)));
    if (WIFSIGNALED(status))
        throw failure(tool + " was ended by signal " + signal_name(WTERMSIG(status)));
}
