// A byte semaphore served in order of arrival, whose waits end on a stop request.
#include "core/render/decode_budget.h"

#include <algorithm>

#include <malloc.h>

namespace vellumark {

namespace {
// Many ordinary photos at once; the largest decodes a picture may make (a coded picture's planes
// near the decode byte budget, and the decoder's own as much again) run alone.
constexpr std::int64_t sharedBytes = 512LL * 1024 * 1024;
// Past this, a decode's end gives its memory back to the system. The allocator keeps what a
// thread frees in pieces below 32 MiB (a decoder's tables of a large picture) for that thread's
// next use, so every worker would hold on to its last large decode beside those in flight, and
// the process's peak would grow with its cores. A phone's photo stays below it (a 12-Mpx grid
// asks for 12 MiB, a 12-Mpx single coded picture for 48 MiB).
constexpr std::int64_t returnedBytes = 64LL * 1024 * 1024;
} // namespace

DecodeBudget::Lease::~Lease() {
    if (budget_)
        budget_->release(bytes_);
}

std::optional<DecodeBudget::Lease> DecodeBudget::acquire(std::int64_t bytes,
                                                         const std::stop_token& stop) {
    bytes = std::max<std::int64_t>(bytes, 0);
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    queue_.push_back(ticket);
    const bool admitted = changed_.wait(lock, stop, [&] {
        return queue_.front() == ticket && (inFlight_ == 0 || bytes <= capacity_ - inUse_);
    });
    if (!admitted) {
        queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
        // The next in line may be let in now that this one no longer stands before it.
        changed_.notify_all();
        return std::nullopt;
    }
    queue_.pop_front();
    inUse_ += bytes;
    ++inFlight_;
    // The next in line may fit beside this one.
    changed_.notify_all();
    return Lease(this, bytes);
}

std::optional<DecodeBudget::Lease> DecodeBudget::tryAcquire(std::int64_t bytes) {
    bytes = std::max<std::int64_t>(bytes, 0);
    std::lock_guard lock(mutex_);
    if (!queue_.empty() || (inFlight_ > 0 && bytes > capacity_ - inUse_))
        return std::nullopt;
    inUse_ += bytes;
    ++inFlight_;
    return Lease(this, bytes);
}

void DecodeBudget::release(std::int64_t bytes) {
    // Before the room: the next decode finds the memory back with the system.
    if (bytes >= returnedBytes)
        ::malloc_trim(0);
    {
        std::lock_guard lock(mutex_);
        inUse_ -= bytes;
        --inFlight_;
    }
    changed_.notify_all();
}

std::int64_t DecodeBudget::inUse() const {
    std::lock_guard lock(mutex_);
    return inUse_;
}

int DecodeBudget::inFlight() const {
    std::lock_guard lock(mutex_);
    return inFlight_;
}

int DecodeBudget::waiting() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(queue_.size());
}

DecodeBudget& DecodeBudget::shared() {
    static DecodeBudget budget(sharedBytes);
    return budget;
}

} // namespace vellumark
