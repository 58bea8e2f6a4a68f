// Worker threads that live as long as their owner and run one batch of work at a time. One pool
// serves a whole rendering (measuring and drawing), so each thread's Pango font map is made once.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <sched.h>

namespace vellumark {

// How many processors this process may run on: its affinity mask when it has one (a process
// pinned to one core, a container limited to a few), else every processor the machine has.
inline unsigned availableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

class WorkerPool {
public:
    explicit WorkerPool(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i)
            workers_.emplace_back([this](std::stop_token stop) { work(stop); });
    }
    ~WorkerPool() {
        for (auto& worker : workers_)
            worker.request_stop();
        wake_.notify_all();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::size_t size() const { return workers_.size(); }

    // Runs body(0) .. body(count - 1) on the workers and returns when all have finished.
    void run(std::size_t count, std::function<void(std::size_t)> body) {
        start(count, std::move(body));
        finish();
    }

    // Begins body(0) .. body(count - 1) on the workers and returns at once; the pool keeps its
    // own copy of body. Each start is ended by a finish before the pool is used again.
    void start(std::size_t count, std::function<void(std::size_t)> body) {
        std::unique_lock lock(mutex_);
        started_ = std::move(body);
        body_ = &started_;
        count_ = count;
        next_ = 0;
        done_ = 0;
        ++generation_;
        wake_.notify_all();
    }

    // Whether the batch begun by start has finished.
    bool done() {
        std::lock_guard lock(mutex_);
        return done_ == count_;
    }

    // Returns when the batch begun by start has finished.
    void finish() {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return done_ == count_; });
        body_ = nullptr;
        started_ = nullptr;
    }

private:
    void work(std::stop_token stop) {
        std::uint64_t seen = 0;
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, stop, [&] { return generation_ != seen && body_ && next_ < count_; });
            if (stop.stop_requested())
                return;
            while (body_ && next_ < count_) {
                std::size_t index = next_++;
                const auto* body = body_;
                lock.unlock();
                (*body)(index);
                lock.lock();
                if (++done_ == count_)
                    finished_.notify_all();
            }
            seen = generation_;
        }
    }

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable finished_;
    const std::function<void(std::size_t)>* body_ = nullptr;
    std::function<void(std::size_t)> started_;
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::size_t done_ = 0;
    std::uint64_t generation_ = 0;
    std::vector<std::jthread> workers_;
};

} // namespace vellumark
