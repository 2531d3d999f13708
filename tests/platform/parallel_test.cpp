#include "platform/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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
