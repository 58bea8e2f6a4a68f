// Where results of background work are delivered: the owner of an executor (the window, or a
// test) runs the posted tasks on its own thread. Posting is safe from any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace vellumark {

class Executor {
public:
    virtual ~Executor() = default;
    virtual void post(std::function<void()> task) = 0;
};

// Queues tasks until the test runs them, in the order they were posted.
class ManualExecutor final : public Executor {
public:
    void post(std::function<void()> task) override;

    // Runs the oldest task; false when none was waiting.
    bool runOne();
    // Runs tasks until the queue is empty, including tasks posted meanwhile; returns how many ran.
    std::size_t runAll();
    std::size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

} // namespace vellumark
