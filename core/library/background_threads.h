// Background work of the library on threads it starts itself: each task gets its own thread, and
// destruction asks every running task to stop and joins it, so no work outlives the library.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/base/executor.h"

namespace vellumark {

class BackgroundThreads final : public Executor {
public:
    BackgroundThreads() = default;
    ~BackgroundThreads() override;
    BackgroundThreads(const BackgroundThreads&) = delete;
    BackgroundThreads& operator=(const BackgroundThreads&) = delete;

    void post(std::function<void()> task) override;
    void postAfter(std::chrono::milliseconds delay, std::function<void()> task) override;
    // Stops taking tasks, asks the running ones to stop and waits for them.
    void stopAndJoin();
    // Set while the threads are being stopped; long work asks it.
    std::stop_token stopToken() const { return stopping_.get_token(); }

private:
    void reapFinished();

    std::mutex mutex_;
    std::stop_source stopping_;
    bool stopped_ = false;
    struct Worker {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> workers_;
};

} // namespace vellumark
