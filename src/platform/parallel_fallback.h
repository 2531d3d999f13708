#pragma once

#include <exception>
#include <functional>

// Runs `task`, for which the system could not start a thread, on the caller's own
// thread, as both systems' run_in_parallel do. True when it threw: its failure is
// kept in `failed` to be rethrown once the threads already running have ended, and
// no further task is started.
inline bool run_without_thread(const std::function<void()>& task, std::exception_ptr& failed)
{
    try {
        task();
    } catch (...) {
        failed = std::current_exception();
        return true;
    }
    return false;
}
