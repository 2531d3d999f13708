#include "support/isolated_run.h"

#include "support/scoped_temp_dir.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_in_child(const std::string& what)
{
    const std::string message = "isolated run: " + what + (errno ? std::string(": ") + std::strerror(errno) : "") + "\n";
    [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, message.data(), message.size());
    _exit(125);
}

// Empty on success, else what failed and why.
std::string write_proc_file(const char* file, const std::string& content)
{
    const int fd = open(file, O_WRONLY);
    const bool written = fd >= 0 && write(fd, content.data(), content.size()) >= 0;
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
    if (uid == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("unshare(CLONE_NEWUSER|CLONE_NEWNS): ") + std::strerror(errno);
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
    const int fd = open(onto.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0)
        fail_in_child("creating " + onto.string());
    close(fd);
    bind(from, onto);
}

// A /dev of the namespace's own: built on a tmpfs aside and moved into place, so
// that nothing is ever created in the host's devtmpfs.
void replace_dev(const isolated_setup& setup)
{
    const fs::path stage = setup.scratch / "dev";
    mkdir(stage.c_str(), 0755);
    if (mount("tmpfs", stage.c_str(), "tmpfs", 0, "mode=755") != 0)
        fail_in_child("mounting a tmpfs for /dev");
    for (const char* node : {"null", "zero", "random", "urandom", "tty"})
        bind_onto_new_file(fs::path("/dev") / node, stage / node);
    mkdir((stage / "pts").c_str(), 0755);
    if (mount("/dev/pts", (stage / "pts").c_str(), nullptr, MS_BIND, nullptr) != 0)
        fail_in_child("binding /dev/pts");
    if (symlink("pts/ptmx", (stage / "ptmx").c_str()) != 0)
        fail_in_child("linking ptmx");
    for (const std::string& port : setup.port_nodes)
        bind_onto_new_file("/dev/null", stage / port);
    for (const bound_port_node& port : setup.bound_port_nodes)
        bind_onto_new_file(port.source, stage / port.name);
    if (mount(stage.c_str(), "/dev", nullptr, MS_MOVE, nullptr) != 0)
        fail_in_child("moving the new /dev into place");
}

void prepare_namespace(const isolated_setup& setup)
{
    if (const std::string error = enter_private_mount_namespace(); !error.empty()) {
        errno = 0;
        fail_in_child(error);
    }
    if (mount(setup.sysfs.c_str(), "/sys", nullptr, MS_BIND | MS_REC, nullptr) != 0)
        fail_in_child("binding the sysfs fixture onto /sys");
    replace_dev(setup);
}

std::vector<char*> c_strings(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// In a child just started: enters the prepared namespace and becomes the program.
[[noreturn]] void become_program(const isolated_setup& setup)
{
    std::vector<std::string> argv_strings{setup.program.string()};
    argv_strings.insert(argv_strings.end(), setup.arguments.begin(), setup.arguments.end());
    std::vector<std::string> env_strings = setup.environment;
    std::vector<char*> argv = c_strings(argv_strings);
    std::vector<char*> envp = c_strings(env_strings);
    prepare_namespace(setup);
    if (chdir(setup.working_directory.c_str()) != 0)
        fail_in_child("chdir");
    if (setup.user && (setgroups(0, nullptr) != 0 || setgid(*setup.user) != 0 || setuid(*setup.user) != 0))
        fail_in_child("changing the user");
    if (setup.just_before_exec)
        setup.just_before_exec();
    execve(argv[0], argv.data(), envp.data());
    fail_in_child("execve " + argv_strings[0]);
}

} // namespace

std::optional<std::string> isolation_unavailable()
{
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        int errors[2];
        if (pipe(errors) != 0)
            return std::string("pipe: ") + std::strerror(errno);
        const pid_t child = fork();
        if (child == 0) {
            const std::string error = enter_private_mount_namespace();
            [[maybe_unused]] ssize_t ignored = write(errors[1], error.data(), error.size());
            _exit(error.empty() ? 0 : 1);
        }
        close(errors[1]);
        char buffer[512];
        const ssize_t got = read(errors[0], buffer, sizeof buffer);
        close(errors[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return std::nullopt;
        return "private mount namespaces are not permitted here ("
               + (got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string("unknown")) + ")";
    }();
    return reason;
}

std::optional<std::string> mount_tiny_file_system(const fs::path& where)
{
    static const std::string entered = enter_private_mount_namespace();
    if (!entered.empty())
        return entered;
    if (mount("tmpfs", where.c_str(), "tmpfs", 0, "size=16k") != 0)
        return std::string("mounting a tmpfs: ") + std::strerror(errno);
    return std::nullopt;
}

isolated_program::isolated_program(const isolated_setup& setup) : errors_file_(setup.scratch / "stderr")
{
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const int errors = open(errors_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

    // A program that has ended no longer reads its input; writing to it must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    pid_ = fork();
    if (pid_ == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setpgid(0, 0);
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        dup2(errors, STDERR_FILENO);
        become_program(setup);
    }
    setpgid(pid_, pid_);
    close(input[0]);
    close(output[1]);
    close(errors);
    input_ = input[1];
    output_ = output[0];
}

isolated_program::~isolated_program()
{
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0)
        close(input_);
    if (output_ >= 0)
        close(output_);
}

void isolated_program::send(const std::string& input)
{
    [[maybe_unused]] ssize_t ignored = write(input_, input.data(), input.size());
}

void isolated_program::close_input()
{
    if (input_ >= 0)
        close(input_);
    input_ = -1;
}

bool isolated_program::read_some(int timeout_ms)
{
    pollfd ready{output_, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) <= 0)
        return false;
    char buffer[4096];
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    output_text_.append(buffer, static_cast<std::size_t>(got));
    return true;
}

bool isolated_program::wait_for_output(const std::string& text, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_text_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !read_some(static_cast<int>(left.count())))
            return false;
    }
    return true;
}

bool isolated_program::has_ended()
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

bool isolated_program::still_running_after(std::chrono::milliseconds time)
{
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < deadline) {
        if (has_ended())
            return false;
        usleep(10'000);
    }
    return !has_ended();
}

void isolated_program::signal_group(int signal_number)
{
    kill(-pid_, signal_number);
}

program_ending isolated_program::finish()
{
    close_input();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!has_ended() && std::chrono::steady_clock::now() < deadline)
        read_some(50);
    // Whatever the program left running in its group (a stand-in tool) goes too.
    kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    while (read_some(1000)) {
    }

    program_ending ending;
    ending.output = output_text_;
    ending.errors = read_file(errors_file_);
    if (WIFEXITED(status))
        ending.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        ending.signal = WTERMSIG(status);
    return ending;
}

program_ending run_isolated(const isolated_setup& setup, const std::string& input)
{
    isolated_program program(setup);
    program.send(input);
    return program.finish();
}

program_ending run_isolated_on_this_terminal(const isolated_setup& setup)
{
    // As system(3) does: Ctrl+C and Ctrl+\ are for the program, which shares the
    // terminal's foreground process group; this process waits for it to end.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previous_interrupt {};
    struct sigaction previous_quit {};
    sigaction(SIGINT, &ignore, &previous_interrupt);
    sigaction(SIGQUIT, &ignore, &previous_quit);

    const pid_t child = fork();
    if (child == 0) {
        sigaction(SIGINT, &previous_interrupt, nullptr);
        sigaction(SIGQUIT, &previous_quit, nullptr);
        become_program(setup);
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    sigaction(SIGINT, &previous_interrupt, nullptr);
    sigaction(SIGQUIT, &previous_quit, nullptr);

    program_ending ending;
    if (child < 0)
        return ending;
    if (WIFEXITED(status))
        ending.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        ending.signal = WTERMSIG(status);
    return ending;
}
