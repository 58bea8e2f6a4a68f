// Finished threads are joined when the next task is posted, so the list stays short.
#include "core/library/background_threads.h"

#include <atomic>
#include <memory>

namespace vellumark {

// Each worker pairs its thread with a flag that the thread sets once its task has returned.
// Posting, reaping and stopping share the worker list under one mutex, and a task posted after
// stopping has begun is dropped silently.
BackgroundThreads::~BackgroundThreads() {
    stopAndJoin();
}

void BackgroundThreads::post(std::function<void()> task) {
    std::lock_guard guard(mutex_);
    if (stopped_)
        return;
    reapFinished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Worker{std::jthread([task = std::move(task), done] {
                                  task();
                                  done->store(true, std::memory_order_release);
                              }),
                              done});
}

void BackgroundThreads::postAfter(std::chrono::milliseconds delay, std::function<void()> task) {
    std::stop_token stop = stopToken();
    post([delay, stop, task = std::move(task)] {
        std::mutex m;
        std::condition_variable_any wake;
        std::unique_lock lock(m);
        if (!wake.wait_for(lock, stop, delay, [] { return false; }))
            task();
    });
}

void BackgroundThreads::stopAndJoin() {
    std::list<Worker> running;
    {
        std::lock_guard guard(mutex_);
        stopped_ = true;
        // The list is taken out under the lock but joined without it, so a task that posts while
        // being stopped can take the mutex, find stopped_ set and finish instead of deadlocking.
        running.swap(workers_);
    }
    stopping_.request_stop();
    for (Worker& worker : running) {
        if (worker.thread.joinable())
            worker.thread.join();
    }
}

void BackgroundThreads::reapFinished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load(std::memory_order_acquire)) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace vellumark
