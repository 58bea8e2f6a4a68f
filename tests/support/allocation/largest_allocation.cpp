// operator new and delete over malloc and free, noting the largest size asked while a watch is
// on. The aligned forms are left as they are: they pair with their own delete.
#include "tests/support/allocation/largest_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Serves the program's operator new and delete from malloc and free, and keeps the greatest size
// requested during a watch. Constructing a LargestAllocation zeroes the record before raising the
// flag, its destructor lowers the flag, and bytes() reads the record. Both variables are shared by
// the whole program, so a second watch resets the first one's record and, when it ends, stops it
// too.
std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};

void* allocate(std::size_t size) noexcept {
    if (watching.load(std::memory_order_relaxed)) {
        std::size_t seen = largest.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends once another thread has recorded a size
        // at least as large.
        while (size > seen && !largest.compare_exchange_weak(seen, size))
            ;
    }
    // malloc(0) may return null, which allocateOrThrow would take for exhausted memory.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateOrThrow(std::size_t size) {
    if (void* memory = allocate(size))
        return memory;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

namespace vellumark::Fixtures {

LargestAllocation::LargestAllocation() {
    largest.store(0);
    watching.store(true);
}

LargestAllocation::~LargestAllocation() {
    watching.store(false);
}

std::size_t LargestAllocation::bytes() const {
    return largest.load();
}

} // namespace vellumark::Fixtures
