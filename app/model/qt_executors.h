// The executors the running application gives the model: one that runs tasks on the thread of a
// Qt object's event loop (the window's main thread), and worker threads for background work.
#pragma once

#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/executor.h"

namespace vellumark {

// Tasks run in the event loop of the context object's thread; once the object is gone, tasks
// still waiting are dropped.
class QtExecutor final : public Executor {
public:
    explicit QtExecutor(QObject* context) : context_(context) {}
    void post(std::function<void()> task) override;
    void postAfter(std::chrono::milliseconds delay, std::function<void()> task) override;

private:
    QPointer<QObject> context_;
};

// A fixed set of worker threads taking tasks in posting order. Destroying it lets the running
// tasks finish and drops the waiting ones.
class WorkerExecutor final : public Executor {
public:
    explicit WorkerExecutor(unsigned threads = 2);
    ~WorkerExecutor() override;
    WorkerExecutor(const WorkerExecutor&) = delete;
    WorkerExecutor& operator=(const WorkerExecutor&) = delete;

    void post(std::function<void()> task) override;
    void postAfter(std::chrono::milliseconds delay, std::function<void()> task) override;

private:
    void run(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::function<void()>> tasks_;
    struct Delayed {
        std::chrono::steady_clock::time_point due;
        std::function<void()> task;
    };
    std::vector<Delayed> delayed_;
    // Last, so the threads stop before the queues they use go away.
    std::vector<std::jthread> threads_;
};

} // namespace vellumark
