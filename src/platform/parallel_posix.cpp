#include "parallel.h"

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
    for (const std::function<void()>& task : tasks) {
        pthread_t thread;
        // A thread the system cannot start runs its task here: later, but it runs.
        if (pthread_create(&thread, nullptr, run_task, const_cast<std::function<void()>*>(&task)) == 0)
            threads.push_back(thread);
        else
            task();
    }
    for (const pthread_t thread : threads)
        pthread_join(thread, nullptr);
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
