// Tasks run outside the lock so that a task may post further tasks.
#include "core/base/executor.h"

#include <algorithm>
#include <utility>

namespace vellumark {

// Two queues share one mutex: tasks_ holds work ready to run, and delayed_ holds work waiting for
// now_ to reach its due time. advanceBy moves due work from the second to the first, and only
// runOne takes work out and calls it, on its caller's thread. Empty functions are dropped on
// entry, so runOne never calls one.
void ManualExecutor::post(std::function<void()> task) {
    if (!task)
        return;
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
}

void ManualExecutor::postAfter(std::chrono::milliseconds delay, std::function<void()> task) {
    if (!task)
        return;
    if (delay.count() <= 0) {
        // post takes mutex_ itself and the mutex is not recursive, so this call has to come before
        // the lock below.
        post(std::move(task));
        return;
    }
    std::lock_guard lock(mutex_);
    delayed_.push_back({now_ + delay, sequence_++, std::move(task)});
}

void ManualExecutor::advanceBy(std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    // A negative interval counts as zero, so the clock never runs backwards.
    now_ += std::max(interval, std::chrono::milliseconds(0));
    // A task due exactly at now_ counts as due: posted at 0 with a delay of 100 ms, it moves once
    // the clock reads 100.
    auto firstDue = std::stable_partition(delayed_.begin(), delayed_.end(),
                                          [&](const Delayed& d) { return d.due > now_; });
    std::vector<Delayed> due(std::make_move_iterator(firstDue),
                             std::make_move_iterator(delayed_.end()));
    delayed_.erase(firstDue, delayed_.end());
    std::sort(due.begin(), due.end(), [](const Delayed& a, const Delayed& b) {
        return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
    });
    for (Delayed& d : due)
        tasks_.push_back(std::move(d.task));
}

std::chrono::milliseconds ManualExecutor::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::size_t ManualExecutor::delayedCount() const {
    std::lock_guard lock(mutex_);
    return delayed_.size();
}

bool ManualExecutor::runOne() {
    std::function<void()> task;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty())
            return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    task();
    return true;
}

std::size_t ManualExecutor::runAll() {
    std::size_t ran = 0;
    while (runOne())
        ++ran;
    return ran;
}

std::size_t ManualExecutor::pendingCount() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

} // namespace vellumark
