/*
 * Starts a program in a forked child. The child first moves into a private mount namespace, binds
 * a fixture tree over /sys and puts a /dev of its own in place; it may then change to another user
 * before exec'ing the program. Setup failures in the child go through fail_in_child, so the parent
 * sees exit status 125, with the reason on the child's standard error. As root, the child unshares
 * the mount namespace alone; otherwise it first enters a new user namespace that maps the caller
 * to root. The piped_process base supplies fork, pipes and waiting; this file supplies what the
 * child does before exec.
 */
#include "support/isolated_run.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

void fail_in_child(const std::string& what)
{
    // strerror's reason is added only when errno is non-zero, so a caller whose message already
    // holds the reason clears errno first.
    const std::string message = "isolated run: " + what + (errno ? std::string(": ") + std::strerror(errno) : "") + "\n";
    // Uses write and _exit rather than stdio and exit, so the forked child neither flushes buffers
    // nor runs exit handlers copied from the parent.
    [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, message.data(), message.size());
    _exit(125);
}

namespace {

// Empty on success, else what failed and why.
std::string write_proc_file(const char* file, const std::string& content)
{
    const int fd = open(file, O_WRONLY);
    const bool written = fd >= 0 && write(fd, content.data(), content.size()) >= 0;
    // A failed open and a failed write both report errno; close runs after the message is built,
    // so it cannot change errno first.
    const std::string error = written ? "" : std::string(file) + ": " + std::strerror(errno);
    if (fd >= 0)
        close(fd);
    return error;
}

// Empty on success, else what failed and why.
std::string enter_private_mount_namespace()
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    // Root may unshare the mount namespace directly. Other users need a new user namespace first,
    // inside which they may mount.
    if (uid == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("unshare(CLONE_NEWUSER|CLONE_NEWNS): ") + std::strerror(errno);
        // The order matters: the kernel requires setgroups to be denied before an unprivileged
        // process writes gid_map. Each map makes id 0 inside the namespace the caller's effective
        // id outside, one id wide.
        for (const auto& [file, content] : {std::pair<const char*, std::string>{"/proc/self/setgroups", "deny"},
                                            {"/proc/self/uid_map", "0 " + std::to_string(uid) + " 1"},
                                            {"/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"}}) {
            if (const std::string error = write_proc_file(file, content); !error.empty())
                return error;
        }
    }
    // Without this, mounts made here would show up on the host.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making / private: ") + std::strerror(errno);
    return {};
}

void bind(const fs::path& from, const fs::path& onto)
{
    if (mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0)
        fail_in_child("binding " + from.string() + " onto " + onto.string());
}

void bind_onto_new_file(const fs::path& from, const fs::path& onto)
{
    // A bind mount needs an existing target, and an empty file serves for a device node. In
    // live_dev, that file stays behind on the host, empty.
    const int fd = open(onto.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0)
        fail_in_child("creating " + onto.string());
    close(fd);
    bind(from, onto);
}

// A /dev of the namespace's own, made in `stage`: the nodes a program needs and the
// port nodes of the test.
void populate_dev(const isolated_setup& setup, const fs::path& stage)
{
    // Only these host nodes and the test's ports appear. /dev/pts is bound whole and ptmx is
    // linked into it, so pseudo-terminals still open. An existing ptmx link is accepted.
    for (const char* node : {"null", "zero", "random", "urandom", "tty"})
        bind_onto_new_file(fs::path("/dev") / node, stage / node);
    mkdir((stage / "pts").c_str(), 0755);
    if (mount("/dev/pts", (stage / "pts").c_str(), nullptr, MS_BIND, nullptr) != 0)
        fail_in_child("binding /dev/pts");
    if (symlink("pts/ptmx", (stage / "ptmx").c_str()) != 0 && errno != EEXIST)
        fail_in_child("linking ptmx");
    for (const std::string& port : setup.port_nodes)
        bind_onto_new_file("/dev/null", stage / port);
    for (const bound_port_node& port : setup.bound_port_nodes)
        bind_onto_new_file(port.source, stage / port.name);
}

// Either a tmpfs aside, moved into place, so that nothing is ever created in the
// host's devtmpfs; or the test's live directory, bound with what is bound into it
// (the binds are the namespace's own: on the host its files stay empty).
void replace_dev(const isolated_setup& setup)
{
    if (!setup.live_dev.empty()) {
        populate_dev(setup, setup.live_dev);
        // MS_REC carries the binds just made inside live_dev along onto /dev.
        if (mount(setup.live_dev.c_str(), "/dev", nullptr, MS_BIND | MS_REC, nullptr) != 0)
            fail_in_child("binding " + setup.live_dev.string() + " onto /dev");
        return;
    }
    const fs::path stage = setup.scratch / "dev";
    mkdir(stage.c_str(), 0755);
    if (mount("tmpfs", stage.c_str(), "tmpfs", 0, "mode=755") != 0)
        fail_in_child("mounting a tmpfs for /dev");
    populate_dev(setup, stage);
    // MS_MOVE takes the whole populated tmpfs, binds inside it included, from the stage onto /dev.
    if (mount(stage.c_str(), "/dev", nullptr, MS_MOVE, nullptr) != 0)
        fail_in_child("moving the new /dev into place");
}

void prepare_namespace(const isolated_setup& setup)
{
    if (const std::string error = enter_private_mount_namespace(); !error.empty()) {
        // The message already names errno's reason, and errno may have changed since, so it is
        // cleared.
        errno = 0;
        fail_in_child(error);
    }
    // Recursive, so mounts beneath the fixture tree come along.
    if (mount(setup.sysfs.c_str(), "/sys", nullptr, MS_BIND | MS_REC, nullptr) != 0)
        fail_in_child("binding the sysfs fixture onto /sys");
    replace_dev(setup);
}

// In a child just started: enters the prepared namespace and becomes the program.
[[noreturn]] void become_program(const isolated_setup& setup)
{
    std::vector<std::string> argv_strings{setup.program.string()};
    argv_strings.insert(argv_strings.end(), setup.arguments.begin(), setup.arguments.end());
    // argv and envp point into argv_strings and setup.environment, which outlive execve; each list
    // ends with a null pointer.
    const std::vector<char*> argv = c_strings(argv_strings);
    const std::vector<char*> envp = c_strings(setup.environment);
    prepare_namespace(setup);
    if (chdir(setup.working_directory.c_str()) != 0)
        fail_in_child("chdir");
    // Groups, then gid, then uid: after setuid the process could no longer change its groups or
    // gid. The same id serves as both user and group.
    if (setup.user && (setgroups(0, nullptr) != 0 || setgid(*setup.user) != 0 || setuid(*setup.user) != 0))
        fail_in_child("changing the user");
    if (setup.just_before_exec)
        setup.just_before_exec();
    // execve returns only on failure.
    execve(argv[0], argv.data(), envp.data());
    fail_in_child("execve " + argv_strings[0]);
}

} // namespace

std::optional<std::string> isolation_unavailable()
{
    // Tried once per process, in a throwaway child, so this process never changes namespace. The
    // child reports its error on standard output, and every later call reuses the cached answer.
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        piped_process attempt([] {
            const std::string error = enter_private_mount_namespace();
            [[maybe_unused]] ssize_t ignored = write(STDOUT_FILENO, error.data(), error.size());
            _exit(error.empty() ? 0 : 1);
        });
        const process_ending ending = attempt.finish();
        if (ending.exit_status == 0)
            return std::nullopt;
        return "private mount namespaces are not permitted here ("
               + (ending.output.empty() ? std::string("unknown") : ending.output) + ")";
    }();
    return reason;
}

std::optional<std::string> mount_tiny_file_system(const fs::path& where)
{
    // Static: the first call moves this whole process into the namespace, and later calls only add
    // mounts. A failure on the first call is returned on every call.
    static const std::string entered = enter_private_mount_namespace();
    if (!entered.empty())
        return entered;
    if (mount("tmpfs", where.c_str(), "tmpfs", 0, "size=16k") != 0)
        return std::string("mounting a tmpfs: ") + std::strerror(errno);
    return std::nullopt;
}

isolated_program::isolated_program(const isolated_setup& setup)
    : piped_process([&setup] { become_program(setup); }, errors_to(setup.scratch / "stderr"))
{
}

process_ending run_isolated(const isolated_setup& setup, const std::string& input)
{
    isolated_program program(setup);
    program.send(input);
    return program.finish();
}

process_ending run_isolated_on_this_terminal(const isolated_setup& setup)
{
    // As system(3) does: Ctrl+C and Ctrl+\ are for the program, which shares the
    // terminal's foreground process group; this process waits for it to end.
    struct sigaction ignore {};
    // SIG_IGN survives execve, so the child restores the saved handlers before becoming the
    // program, and the parent restores them after the wait.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previous_interrupt {};
    struct sigaction previous_quit {};
    sigaction(SIGINT, &ignore, &previous_interrupt);
    sigaction(SIGQUIT, &ignore, &previous_quit);

    process_options on_this_terminal;
    on_this_terminal.on_this_terminal = true;
    piped_process program(
        [&] {
            sigaction(SIGINT, &previous_interrupt, nullptr);
            sigaction(SIGQUIT, &previous_quit, nullptr);
            become_program(setup);
        },
        on_this_terminal);
    const process_ending ending = program.wait_for_end();

    sigaction(SIGINT, &previous_interrupt, nullptr);
    sigaction(SIGQUIT, &previous_quit, nullptr);
    return ending;
}
