#include "support/piped_process.h"

#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

std::vector<char*> c_strings(const std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (const std::string& s : strings)
        pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

piped_process::piped_process(const std::function<void()>& become, process_options options) : options_(options)
{
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    // A process that has ended no longer reads its input; writing to it must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    pid_ = fork();
    if (pid_ == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (options_.new_session)
            setsid();
        else
            setpgid(0, 0);
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        become();
        _exit(127);
    }
    // Also here, so that the group exists before the first signal to it.
    if (!options_.new_session)
        setpgid(pid_, pid_);
    close(input[0]);
    close(output[1]);
    input_ = input[1];
    output_ = output[0];
}

piped_process::~piped_process()
{
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close_input();
    if (output_ >= 0)
        close(output_);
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

bool piped_process::read_some(int timeout_ms)
{
    pollfd ready{output_, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) <= 0)
        return false;
    char buffer[4096];
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    for (ssize_t i = 0; i < got; ++i) {
        if (!(options_.drop_carriage_returns && buffer[i] == '\r'))
            output_text_ += buffer[i];
    }
    return true;
}

bool piped_process::wait_for_output(const std::string& text, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_text_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !read_some(static_cast<int>(left.count())))
            return false;
    }
    return true;
}

bool piped_process::has_ended()
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

bool piped_process::still_running_after(std::chrono::milliseconds time)
{
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < deadline) {
        if (has_ended())
            return false;
        usleep(10'000);
    }
    return !has_ended();
}

void piped_process::signal_group(int signal_number)
{
    kill(-pid_, signal_number);
}

process_ending piped_process::finish()
{
    close_input();
    return wait_for_end();
}

process_ending piped_process::wait_for_end()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!has_ended() && std::chrono::steady_clock::now() < deadline)
        read_some(20);
    // Whatever the process left running in its group (a stand-in tool) goes too,
    // and so does a process that overran the deadline.
    kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    while (read_some(0)) {
    }

    process_ending ending;
    ending.output = output_text_;
    if (WIFEXITED(status))
        ending.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        ending.signal = WTERMSIG(status);
    return ending;
}
