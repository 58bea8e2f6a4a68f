// The largest single allocation made through operator new while a watch is on, on any thread:
// what a decode holds at its largest, whichever library allocated it. The program that compiles
// largest_allocation.cpp has its operator new replaced.
#pragma once

#include <cstddef>

namespace vellumark::Fixtures {

class LargestAllocation {
public:
    LargestAllocation();
    ~LargestAllocation();
    LargestAllocation(const LargestAllocation&) = delete;
    LargestAllocation& operator=(const LargestAllocation&) = delete;

    // The bytes of the largest allocation since the watch began.
    std::size_t bytes() const;
};

} // namespace vellumark::Fixtures
