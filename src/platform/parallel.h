#pragma once

#include <functional>
#include <memory>
#include <vector>

// Several dongles are served at once, each by a task of its own: on POSIX threads,
// on Windows Win32 threads (the shipped compiler's thread model has no std::thread
// and no std::mutex).

// Runs every task at once, each on a thread of its own, and returns once all have
// ended. A task reports its own failures: one that throws on its thread ends the
// program. A task the system has no thread for runs on the caller's; should it
// throw, no task is started after it, and its failure is rethrown once the tasks
// already running have ended.
void run_in_parallel(const std::vector<std::function<void()>>& tasks);

// Lets one task at a time through, for what the tasks share (the console).
class exclusive_section {
public:
    exclusive_section();
    ~exclusive_section();
    exclusive_section(const exclusive_section&) = delete;
    exclusive_section& operator=(const exclusive_section&) = delete;

    // Runs `step` while no other task runs a step in this section.
    void run(const std::function<void()>& step);

private:
    struct system_lock;
    std::unique_ptr<system_lock> lock_;
};
