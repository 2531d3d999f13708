#include "unpacking.h"

#include "shared/failure.h"
#include "file_descriptor.h"
#include "new_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every signal whose default action ends the program and that can be caught,
// except those of a crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT,
// SIGSYS: the program's state is not to be trusted then) and the real-time ones.
constexpr int cleanup_signals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM,
                                   SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR,  SIGIO,   SIGSTKFLT};

// What the signal handler has to remove: the files first, then the directory. It
// is only changed while the cleanup signals are blocked, so the handler never
// sees it half-changed, and the handler only reads it.
struct unpacked_paths {
    std::string directory;
    std::vector<std::string> files;
    struct sigaction previous[std::size(cleanup_signals)];
};

unpacked_paths& paths_to_remove_on_signal()
{
    static unpacked_paths paths;
    return paths;
}

void remove_unpacked_paths() noexcept
{
    const unpacked_paths& paths = paths_to_remove_on_signal();
    for (const std::string& file : paths.files)
        unlink(file.c_str());
    if (!paths.directory.empty())
        rmdir(paths.directory.c_str());
}

extern "C" void remove_and_end_by(int signal_number)
{
    remove_unpacked_paths();
    std::signal(signal_number, SIG_DFL);
    // Still blocked while the handler runs: delivered, with its default action, on return.
    std::raise(signal_number);
}

// Blocks the cleanup signals for as long as it lives.
class signals_blocked {
public:
    signals_blocked()
    {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int signal_number : cleanup_signals)
            sigaddset(&blocked, signal_number);
        sigprocmask(SIG_BLOCK, &blocked, &previous_);
    }
    ~signals_blocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    signals_blocked(const signals_blocked&) = delete;
    signals_blocked& operator=(const signals_blocked&) = delete;

private:
    sigset_t previous_;
};

void install_cleanup_handlers()
{
    struct sigaction action {};
    action.sa_handler = remove_and_end_by;
    sigemptyset(&action.sa_mask);
    for (int signal_number : cleanup_signals)
        sigaddset(&action.sa_mask, signal_number);
    unpacked_paths& paths = paths_to_remove_on_signal();
    for (std::size_t i = 0; i < std::size(cleanup_signals); ++i) {
        sigaction(cleanup_signals[i], nullptr, &paths.previous[i]);
        // A signal the program was started to ignore stays ignored.
        if (paths.previous[i].sa_handler != SIG_IGN)
            sigaction(cleanup_signals[i], &action, nullptr);
    }
}

void restore_signal_handlers()
{
    const unpacked_paths& paths = paths_to_remove_on_signal();
    for (std::size_t i = 0; i < std::size(cleanup_signals); ++i)
        sigaction(cleanup_signals[i], &paths.previous[i], nullptr);
}

std::string temporary_directory()
{
    const char* configured = std::getenv("TMPDIR");
    return configured && *configured ? configured : P_tmpdir;
}

std::string system_reason()
{
    return std::strerror(errno);
}

// Where others may write and the sticky bit does not protect the entries, another
// user could swap the package between its unpacking and the hand-off.
void check_temporary_directory(const std::string& directory)
{
    struct stat status {};
    if (stat(directory.c_str(), &status) == 0 && (status.st_mode & S_IWOTH) && !(status.st_mode & S_ISVTX))
        throw failure("the temporary directory '" + directory + "' is writable by others and not sticky");
}

} // namespace

void unpack_directory::remove()
{
    if (!path_)
        return;
    const signals_blocked blocked;
    remove_unpacked_paths();
    restore_signal_handlers();
    paths_to_remove_on_signal() = unpacked_paths{};
    path_.reset();
}

std::filesystem::path create_unpack_directory()
{
    const signals_blocked blocked;
    unpacked_paths& paths = paths_to_remove_on_signal();
    if (!paths.directory.empty())
        throw failure("the embedded files are unpacked already");

    const std::string parent = temporary_directory();
    check_temporary_directory(parent);
    std::string directory = parent + "/xelt_flasher-XXXXXX";
    if (!mkdtemp(directory.data()))
        throw failure("cannot create a directory in '" + parent + "': " + system_reason());
    if (directory.front() != '/') {
        // A relative TMPDIR: the DFU tool gets a path that still holds if it changes directory.
        char* absolute = realpath(directory.c_str(), nullptr);
        if (absolute) {
            directory = absolute;
            std::free(absolute);
        }
    }
    paths.directory = directory;
    install_cleanup_handlers();
    return directory;
}

void write_unpacked_file(const std::filesystem::path& directory, const embedded_file& file)
{
    const std::string path = directory.string() + "/" + std::string(file.name);
    {
        const signals_blocked blocked;
        paths_to_remove_on_signal().files.push_back(path);
    }
    write_new_file(path, file.bytes);
}
