// Queued invocations and timers with a context object deliver the functor in that object's
// thread.
#include "app/model/qt_executors.h"

#include <QTimer>
#include <algorithm>

namespace vellumark {

// An empty task, or one posted after the context is gone, is dropped silently. The queued
// connection means a task does not run inside post, even when the caller is already on the
// context's thread.
void QtExecutor::post(std::function<void()> task) {
    if (!task || !context_)
        return;
    QMetaObject::invokeMethod(
        context_.data(), [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

void QtExecutor::postAfter(std::chrono::milliseconds delay, std::function<void()> task) {
    if (!task || !context_)
        return;
    if (delay.count() <= 0)
        return post(std::move(task));
    // The timer is started in the context's own thread, whichever thread posts.
    QPointer<QObject> context = context_;
    // The delay starts counting when this functor runs in the event loop, not when postAfter was
    // called. The context is checked again because it may have gone by then, and `mutable` lets
    // the task be moved on into the timer.
    post([context, delay, task = std::move(task)]() mutable {
        if (context)
            QTimer::singleShot(delay, context.data(), [task = std::move(task)] { task(); });
    });
}

WorkerExecutor::WorkerExecutor(unsigned threads) {
    // At least one thread is started even for 0, as posted tasks would otherwise wait forever.
    for (unsigned i = 0; i < std::max(threads, 1u); ++i)
        threads_.emplace_back([this](std::stop_token stop) { run(stop); });
}

WorkerExecutor::~WorkerExecutor() {
    // Stop is requested from all threads before clear() joins them, so they wind down together
    // instead of one after another.
    for (auto& thread : threads_)
        thread.request_stop();
    wake_.notify_all();
    threads_.clear();
}

void WorkerExecutor::post(std::function<void()> task) {
    if (!task)
        return;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerExecutor::postAfter(std::chrono::milliseconds delay, std::function<void()> task) {
    if (!task)
        return;
    if (delay.count() <= 0)
        return post(std::move(task));
    {
        std::lock_guard lock(mutex_);
        delayed_.push_back({std::chrono::steady_clock::now() + delay, std::move(task)});
    }
    wake_.notify_all();
}

void WorkerExecutor::run(std::stop_token stop) {
    for (;;) {
        // Declared inside the outer loop so that whatever the task captured is released before the
        // worker waits again.
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                // Checked before a task is taken, which is why tasks still waiting at destruction
                // are dropped.
                if (stop.stop_requested())
                    return;
                auto now = std::chrono::steady_clock::now();
                // Delayed tasks that are due go ahead of the queue. Among several due ones the
                // first added is taken, whichever was due earlier.
                auto due = std::find_if(delayed_.begin(), delayed_.end(),
                                        [&](const Delayed& d) { return d.due <= now; });
                if (due != delayed_.end()) {
                    task = std::move(due->task);
                    delayed_.erase(due);
                    break;
                }
                if (!tasks_.empty()) {
                    task = std::move(tasks_.front());
                    tasks_.pop_front();
                    break;
                }
                if (delayed_.empty()) {
                    wake_.wait(lock, stop, [this] { return !tasks_.empty() || !delayed_.empty(); });
                } else {
                    auto next = std::min_element(delayed_.begin(), delayed_.end(),
                                                 [](const Delayed& a, const Delayed& b) {
                                                     return a.due < b.due;
                                                 })
                                    ->due;
                    wake_.wait_until(lock, stop, next, [this] { return !tasks_.empty(); });
                }
            }
        }
        // Runs with the mutex released, so a task may itself post and other workers can go on. A
        // task must not throw: an exception leaving a thread's function ends the process.
        task();
    }
}

} // namespace vellumark
