// Where results of background work are delivered: the owner of an executor (the window, or a
// test) runs the posted tasks on its own thread. Posting is safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace vellumark {

class Executor {
public:
    virtual ~Executor() = default;
    virtual void post(std::function<void()> task) = 0;
    // Runs the task on the executor's thread once the delay has passed (debounces and other
    // fixed pauses); a delay of zero or less posts at once.
    virtual void postAfter(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// Queues tasks until the test runs them, in the order they were posted.
class ManualExecutor final : public Executor {
public:
    void post(std::function<void()> task) override;
    // Delayed tasks wait on the executor's own clock, which only advanceBy moves.
    void postAfter(std::chrono::milliseconds delay, std::function<void()> task) override;

    // Moves the clock on and queues, in due order (ties in posting order), every delayed task
    // that has come due. Queued tasks still wait for runOne or runAll.
    void advanceBy(std::chrono::milliseconds interval);
    std::chrono::milliseconds now() const;
    std::size_t delayedCount() const;

    // Runs the oldest task; false when none was waiting.
    bool runOne();
    // Runs tasks until the queue is empty, including tasks posted meanwhile; returns how many ran.
    std::size_t runAll();
    std::size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    struct Delayed {
        std::chrono::milliseconds due;
        std::uint64_t sequence;
        std::function<void()> task;
    };
    std::vector<Delayed> delayed_;
    std::chrono::milliseconds now_{0};
    std::uint64_t sequence_ = 0;
};

} // namespace vellumark
