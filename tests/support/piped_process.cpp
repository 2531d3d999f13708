/*
 * Runs a callable in a forked child, with its standard input and output on pipes or left on this
 * terminal, and collects output while waiting for it to end. A third pipe carries the child's
 * errno back if the callable returns, which happens when an exec fails. Normally the child leads a
 * process group of its own, so signals and the final SIGKILL reach whatever it leaves running.
 * Callers send input, close it with finish or close_input, and then wait_for_end reaps the child
 * and gathers the output, the errors file and the exit status or signal.
 */
#include "support/piped_process.h"

#include "support/scoped_temp_dir.h"

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

std::vector<char*> c_strings(const std::vector<std::string>& strings)
{
    // The pointers borrow each string's buffer and are valid only while strings lives unchanged. A
    // null pointer ends the list, as execv and execve expect.
    std::vector<char*> pointers;
    for (const std::string& s : strings)
        pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

piped_process::piped_process(const std::function<void()>& become, process_options options)
    : options_(options), collected_(options.drop_carriage_returns)
{
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int start_errors[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the program. The copies dup2 makes onto 0 and
    // 1 do not carry the flag, so they survive exec.
    if ((!options_.on_this_terminal && (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0))
        || pipe2(start_errors, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    // A process that has ended no longer reads its input; writing to it must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    pid_ = fork();
    if (pid_ == 0) {
        // Signal dispositions and the signal mask are inherited through fork and exec, so the
        // child resets both.
        std::signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!options_.on_this_terminal) {
            // setpgid runs both here and in the parent; whichever runs first creates the group.
            if (options_.new_session)
                setsid();
            else
                setpgid(0, 0);
            dup2(input[0], STDIN_FILENO);
            dup2(output[1], STDOUT_FILENO);
        }
        if (!options_.errors_file.empty()) {
            const int errors = open(options_.errors_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(errors, STDERR_FILENO);
            close(errors);
        }
        // Returns only if the exec failed; errno then goes to the parent, and the child ends with
        // 127.
        become();
        const int error = errno;
        [[maybe_unused]] ssize_t ignored = write(start_errors[1], &error, sizeof error);
        _exit(127);
    }
    // The parent closes its copy of the write end, so its read sees end of file once a successful
    // exec closes the child's copy.
    close(start_errors[1]);
    start_errors_ = start_errors[0];
    if (options_.on_this_terminal)
        return;
    // Also here, so that the group exists before the first signal to it.
    if (!options_.new_session)
        setpgid(pid_, pid_);
    close(input[0]);
    close(output[1]);
    input_ = input[1];
    output_ = output[0];
    collected_.read_from(output_);
}

piped_process::~piped_process()
{
    if (pid_ > 0) {
        // Kills the whole group, so nothing the program started outlives this object. On this
        // terminal, the child stays in this process's group, so only the child is signalled.
        kill(options_.on_this_terminal ? pid_ : -pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close_input();
    if (output_ >= 0)
        close(output_);
    if (start_errors_ >= 0)
        close(start_errors_);
}

int piped_process::start_error()
{
    if (start_errors_ >= 0) {
        int error = 0;
        // Blocks until the child execs or fails. A short read (end of file after a successful
        // exec) leaves start_error_ as it was, and later calls return the remembered value.
        if (read(start_errors_, &error, sizeof error) == static_cast<ssize_t>(sizeof error))
            start_error_ = error;
        close(start_errors_);
        start_errors_ = -1;
    }
    return start_error_;
}

void piped_process::send(const std::string& input)
{
    [[maybe_unused]] ssize_t ignored = write(input_, input.data(), input.size());
}

void piped_process::close_input()
{
    if (input_ >= 0)
        close(input_);
    input_ = -1;
}

bool piped_process::wait_for_output(const std::string& text, std::chrono::milliseconds limit)
{
    return collected_.wait_for(text, limit);
}

std::string piped_process::first_line(std::chrono::milliseconds limit)
{
    if (!wait_for_output("\n", limit))
        return "";
    return collected_.text().substr(0, collected_.text().find('\n'));
}

bool piped_process::has_ended()
{
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped, so wait_status can still collect its status; si_pid stays
    // 0 while the child runs.
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

bool piped_process::still_running_after(std::chrono::milliseconds time)
{
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < deadline) {
        if (has_ended())
            return false;
        // Polls every 10 ms until the time runs out.
        usleep(10'000);
    }
    return !has_ended();
}

void piped_process::signal_group(int signal_number)
{
    kill(-pid_, signal_number);
}

void piped_process::signal_process(int signal_number)
{
    kill(pid_, signal_number);
}

process_ending piped_process::finish()
{
    close_input();
    return wait_for_end();
}

int piped_process::wait_status()
{
    // On this terminal the user decides when the program ends.
    if (!options_.on_this_terminal) {
        // Reads output while waiting, so a child blocked on a full pipe can still end; gives up
        // after 60 seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!has_ended() && std::chrono::steady_clock::now() < deadline)
            collected_.read_some(20);
        // Whatever the process left running in its group (a stand-in tool) goes too,
        // and so does a process that overran the deadline.
        kill(-pid_, SIGKILL);
    }
    int status = 0;
    // Retries when a signal interrupts the wait. Setting pid_ to -1 afterwards keeps the
    // destructor from killing or waiting again.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
}

process_ending piped_process::wait_for_end()
{
    const int status = wait_status();
    // Drains whatever the child wrote before it ended.
    while (collected_.read_some(0)) {
    }

    process_ending ending;
    ending.output = collected_.text();
    if (!options_.errors_file.empty())
        ending.errors = read_file(options_.errors_file);
    if (WIFEXITED(status))
        ending.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        ending.signal = WTERMSIG(status);
    return ending;
}

std::function<void()> becoming(std::vector<std::string> command)
{
    // The closure holds its own copy of the command. execv does not search PATH, so argv[0] must
    // be a path.
    return [command = std::move(command)] {
        const std::vector<char*> argv = c_strings(command);
        execv(argv[0], argv.data());
    };
}

process_ending run_process(const std::vector<std::string>& command, const std::string& input, process_options options)
{
    piped_process process(becoming(command), options);
    process.send(input);
    return process.finish();
}
