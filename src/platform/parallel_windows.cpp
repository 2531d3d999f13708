#include "parallel.h"

#include "parallel_fallback.h"

#include <windows.h>

#include <process.h>

namespace {

// Started with the C runtime's _beginthreadex, which sets up the runtime's own
// data for the thread (errno, the iostreams' locale), as CreateThread would not.
unsigned __stdcall run_task(void* task)
{
    (*static_cast<const std::function<void()>*>(task))();
    return 0;
}

class locked {
public:
    explicit locked(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
    ~locked() { LeaveCriticalSection(&section_); }
    locked(const locked&) = delete;
    locked& operator=(const locked&) = delete;

private:
    CRITICAL_SECTION& section_;
};

} // namespace

void run_in_parallel(const std::vector<std::function<void()>>& tasks)
{
    std::vector<HANDLE> threads;
    threads.reserve(tasks.size()); // a thread started is a thread waited for: no allocation may fail between
    std::exception_ptr failed_here;
    for (const std::function<void()>& task : tasks) {
        const auto thread = reinterpret_cast<HANDLE>(
            _beginthreadex(nullptr, 0, run_task, const_cast<std::function<void()>*>(&task), 0, nullptr));
        if (thread) {
            threads.push_back(thread);
            continue;
        }
        // A thread the system cannot start runs its task here: later, but it runs.
        if (run_without_thread(task, failed_here))
            break;
    }
    // The running tasks use what the caller holds, which its failure would destroy.
    for (const HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    if (failed_here)
        std::rethrow_exception(failed_here);
}

struct exclusive_section::system_lock {
    CRITICAL_SECTION section;
};

exclusive_section::exclusive_section() : lock_(std::make_unique<system_lock>())
{
    InitializeCriticalSection(&lock_->section);
}

exclusive_section::~exclusive_section()
{
    DeleteCriticalSection(&lock_->section);
}

void exclusive_section::run(const std::function<void()>& step)
{
    const locked hold(lock_->section);
    step();
}
