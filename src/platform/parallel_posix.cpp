#include "parallel.h"

#include "parallel_fallback.h"

#include <pthread.h>

namespace {

extern "C" void* run_task(void* task)
{
    (*static_cast<const std::function<void()>*>(task))();
    return nullptr;
}

class locked {
public:
    explicit locked(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
    ~locked() { pthread_mutex_unlock(&mutex_); }
    locked(const locked&) = delete;
    locked& operator=(const locked&) = delete;

private:
    pthread_mutex_t& mutex_;
};

} // namespace

void run_in_parallel(const std::vector<std::function<void()>>& tasks)
{
    std::vector<pthread_t> threads;
    threads.reserve(tasks.size()); // a thread started is a thread joined: no allocation may fail between
    std::exception_ptr failed_here;
    for (const std::function<void()>& task : tasks) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, run_task, const_cast<std::function<void()>*>(&task)) == 0) {
            threads.push_back(thread);
            continue;
        }
        // A thread the system cannot start runs its task here: later, but it runs.
        if (run_without_thread(task, failed_here))
            break;
    }
    // The running tasks use what the caller holds, which its failure would destroy.
    for (const pthread_t thread : threads)
        pthread_join(thread, nullptr);
    if (failed_here)
        std::rethrow_exception(failed_here);
}

struct exclusive_section::system_lock {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};

exclusive_section::exclusive_section() : lock_(std::make_unique<system_lock>()) {}

exclusive_section::~exclusive_section()
{
    pthread_mutex_destroy(&lock_->mutex);
}

void exclusive_section::run(const std::function<void()>& step)
{
    const locked hold(lock_->mutex);
    step();
}
