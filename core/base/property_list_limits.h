// How far a property list (XML or binary) would make a parser recurse and expand, read from its
// bytes alone. Parsers recurse once per level of nesting and copy a shared object for every
// reference to it, so a small crafted list can exhaust the stack or expand without end; lists
// are measured with this before any parser sees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vellumark {

struct PropertyListLimits {
    // Containers nested inside each other, the outermost counting as one.
    std::size_t maximumDepth = 0;
    // Values of the tree a parser builds, every reference to a shared object counted again.
    std::uint64_t maximumNodes = 0;
};

// True when every reference of a binary list stays inside its object table, no container holds
// itself, no dictionary key is UTF-16 text holding U+0000 (libplist aborts on reading one), and
// the tree stays within both limits; for any other bytes (XML), when the element
// nesting and the number of elements stay within them. Text that only looks like markup can make
// the estimate larger, never smaller.
bool isWithinLimits(std::span<const std::uint8_t> bytes, const PropertyListLimits& limits);

} // namespace vellumark
