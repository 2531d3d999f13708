#include "platform/parallel.h"
#include "support/piped_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Each task waits until every task has started: run one after another, the first
// would wait in vain.
TEST(RunInParallel, RunsEveryTaskAtOnce)
{
    constexpr int task_count = 4;
    std::atomic<int> started{0};
    std::atomic<int> saw_all{0};
    std::vector<std::function<void()>> tasks;
    for (int i = 0; i < task_count; ++i) {
        tasks.push_back([&] {
            ++started;
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (started < task_count && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (started == task_count)
                ++saw_all;
        });
    }
    run_in_parallel(tasks);
    EXPECT_EQ(saw_all, task_count);
}

// A system out of threads: the second task gets none, runs on the caller's thread
// and throws. The first task, on its thread, uses what the caller holds, so its
// thread ends before the failure goes on.
TEST(RunInParallel, WaitsForTheRunningTasksBeforeATaskWithoutAThreadFails)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run as a user of its own";
    piped_process child([] {
        // A user with no other process, allowed this process and one thread more.
        const uid_t user = 60000 + static_cast<uid_t>(getpid()) % 5000;
        const rlimit one_thread_more{2, 2};
        if (setgid(user) != 0 || setuid(user) != 0 || setrlimit(RLIMIT_NPROC, &one_thread_more) != 0)
            _exit(100);
        std::atomic<bool> first_ended{false};
        const std::vector<std::function<void()>> tasks{
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                first_ended = true;
            },
            [] { throw std::runtime_error("failed without a thread"); },
            [] { _exit(3); }};
        try {
            run_in_parallel(tasks);
        } catch (const std::runtime_error&) {
            _exit(first_ended ? 0 : 1);
        }
        _exit(2);
    });
    EXPECT_EQ(child.finish().exit_status, 0) << "1: the failure went on with a task still running";
}

TEST(RunInParallel, ReturnsAtOnceForNoTask)
{
    run_in_parallel({});
}

// The count is no atomic: only the section keeps the increments from being lost.
TEST(ExclusiveSection, LetsOneTaskThroughAtATime)
{
    exclusive_section section;
    long count = 0;
    std::vector<std::function<void()>> tasks(4, [&] {
        for (int i = 0; i < 20000; ++i)
            section.run([&] {
                const long seen = count;
                count = seen + 1;
            });
    });
    run_in_parallel(tasks);
    EXPECT_EQ(count, 80000);
}

TEST(ExclusiveSection, OpensAgainAfterAStepThatThrows)
{
    exclusive_section section;
    EXPECT_THROW(section.run([] { throw std::runtime_error("step failed"); }), std::runtime_error);
    bool ran = false;
    section.run([&] { ran = true; });
    EXPECT_TRUE(ran);
}

} // namespace
