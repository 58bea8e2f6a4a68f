// Worker threads that live as long as their owner and run one batch of work at a time, so each
// thread's Pango font map is made once instead of once per batch.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace vellumark::render_detail {

// Hands the indexes of a batch to waiting threads through one shared counter, so a slow index does
// not hold up the others. run() publishes the batch under the mutex and blocks; each work() loop
// claims an index, calls the body unlocked, and counts it done. Calls to run() must not overlap,
// since they share that state.
class BlockPool {
public:
    explicit BlockPool(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i)
            workers_.emplace_back([this](std::stop_token stop) { work(stop); });
    }
    ~BlockPool() {
        for (auto& worker : workers_)
            worker.request_stop();
        wake_.notify_all();
    }
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    void run(std::size_t count, const std::function<void(std::size_t)>& body) {
        std::unique_lock lock(mutex_);
        body_ = &body;
        count_ = count;
        next_ = 0;
        done_ = 0;
        ++generation_;
        wake_.notify_all();
        // With a count of 3 this waits for the third finished call, not the third claim; an empty
        // batch returns at once.
        finished_.wait(lock, [&] { return done_ == count_; });
        body_ = nullptr;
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
                // The body stays valid while unlocked: run() cannot return before this index is
                // counted.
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
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::size_t done_ = 0;
    std::uint64_t generation_ = 0;
    // Declared last, so destroyed first: the threads join while the mutex and conditions still
    // exist.
    std::vector<std::jthread> workers_;
};


} // namespace vellumark::render_detail
