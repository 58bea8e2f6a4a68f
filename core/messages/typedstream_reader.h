// A bounded reader of typedstream archives, the old non-keyed archive format in which the
// Messages database keeps a message's attributed body. It restores a string or an attributed
// string at the root of an archive and refuses, with an error, everything it cannot vouch for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/base/expected.h"

namespace vellumark {

// Caps on the work one archive may cause. Archives of message bodies hold a handful of objects,
// so the defaults leave a wide margin while keeping a hostile blob cheap to refuse.
struct TypedStreamLimits {
    // Objects, classes and C strings together.
    std::size_t maxTableEntries = 65536;
    std::size_t maxSharedStrings = 65536;
    // Objects inside objects, and arrays or structures inside one another.
    std::size_t maxDepth = 64;
    // Values read plus type-encoding characters parsed and C-string bytes checked; bounds the
    // time a blob can take even when it refers to one long type encoding or string over and over.
    std::size_t maxSteps = 1'000'000;
};

struct TypedStreamError {
    enum class Kind {
        // The archive ends inside a value.
        truncated,
        // Not a little-endian typedstream of streamer version 4.
        badHeader,
        // A byte that cannot start the value expected where it stands.
        badTag,
        // A reference to a string, class or object that was never read, or to one of another kind.
        badReference,
        badTypeEncoding,
        // A class outside the allowed set.
        disallowedClass,
        // String contents that are not UTF-8.
        badString,
        // Well-formed values that do not make the object their class describes.
        unexpectedStructure,
        limitExceeded,
        // The reader ran out of memory.
        resourceFailure,
    };

    Kind kind = Kind::truncated;
    // Where the problem was found, in bytes from the start of the archive.
    std::size_t offset = 0;
    std::string detail;

    friend bool operator==(const TypedStreamError&, const TypedStreamError&) = default;
};

// A short English sentence naming the problem and where it was found.
std::string description(const TypedStreamError& error);

// What an archive holds at its root, as far as the rest of the system needs it.
struct TypedStreamRoot {
    enum class Kind {
        nil,
        string,
        attributedString,
        // An object of an allowed class that is neither a string nor an attributed string.
        otherObject,
    };

    Kind kind = Kind::nil;
    // The root object's class; empty for nil.
    std::string className;
    // The characters of a string root, or the plain string of an attributed string root.
    std::string text;

    friend bool operator==(const TypedStreamRoot&, const TypedStreamRoot&) = default;
};

using TypedStreamClassSet = std::set<std::string, std::less<>>;

namespace TypedStreamReader {

// Reads the header and the root object of a "streamtyped" archive. Every class the archive names
// must be in `allowedClasses`; every length is checked against the bytes left before it is used.
// Never throws.
Expected<TypedStreamRoot, TypedStreamError> readRoot(std::span<const std::uint8_t> archive,
                                                     const TypedStreamClassSet& allowedClasses,
                                                     const TypedStreamLimits& limits = {}) noexcept;

} // namespace TypedStreamReader

namespace SafeUnarchiver {

// The root object of an archive, or nothing when the data is empty or cannot be read for any
// reason. Never throws.
std::optional<TypedStreamRoot>
unarchiveObjectWithData(std::span<const std::uint8_t> data,
                        const TypedStreamClassSet& allowedClasses) noexcept;

} // namespace SafeUnarchiver

} // namespace vellumark
