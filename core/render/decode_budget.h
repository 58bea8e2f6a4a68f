// The memory that picture decodes in flight may hold together. However many workers decode at
// once, their decodes stay within it: a decode waits for room rather than starting beside the
// others. One larger than the whole budget still runs, alone, once nothing else is in flight;
// decodes are let in in the order they asked, so a large one is not passed over for ever.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace vellumark {

class DecodeBudget {
public:
    explicit DecodeBudget(std::int64_t bytes) : capacity_(bytes) {}
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    // Room held for one decode, given back when it ends; a large decode's memory is given back
    // to the system then too.
    class Lease {
    public:
        Lease(Lease&& other) noexcept
            : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        std::int64_t bytes() const { return bytes_; }

    private:
        friend class DecodeBudget;
        Lease(DecodeBudget* budget, std::int64_t bytes) : budget_(budget), bytes_(bytes) {}
        DecodeBudget* budget_;
        std::int64_t bytes_;
    };

    // Waits for room for `bytes` (its turn, and room, or nothing else in flight); none when
    // `stop` is requested first.
    std::optional<Lease> acquire(std::int64_t bytes, const std::stop_token& stop = {});
    // Room for `bytes` now, when no decode waits for its turn and it fits beside those in flight
    // (or none is); none without waiting otherwise. A decode that holds room asks for more this
    // way, so that it never waits while others wait for what it holds.
    std::optional<Lease> tryAcquire(std::int64_t bytes);

    // Test seams: the tests and benchmarks look at the budget through these; nothing in the
    // program asks.
    std::int64_t capacity() const { return capacity_; }
    // The bytes and the decodes in flight now.
    std::int64_t inUse() const;
    int inFlight() const;
    // How many decodes wait for their turn.
    int waiting() const;

    // The budget the decodes of the whole process share: the exhibit's workers and the window's
    // thumbnails alike.
    static DecodeBudget& shared();

private:
    void release(std::int64_t bytes);

    const std::int64_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::uint64_t> queue_;
    std::uint64_t nextTicket_ = 0;
    std::int64_t inUse_ = 0;
    int inFlight_ = 0;
};

} // namespace vellumark
