// Property lists (XML or binary) parsed by libplist, with typed, checked access to their values.
// Every list from outside goes through here, so the measuring step and the library's workarounds
// live in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/base/date.h"
#include "core/base/property_list_limits.h"

namespace vellumark {

// A borrowed view of one value inside a parsed property list; empty when a key was missing.
class PropertyListValue {
public:
    PropertyListValue() = default;
    explicit PropertyListValue(void* node) : node_(node) {}

    bool exists() const { return node_ != nullptr; }
    bool isDictionary() const;
    bool isArray() const;
    bool isString() const;
    bool isData() const;
    bool isDate() const;
    bool isUID() const;

    // The member of a dictionary; empty for other values or a missing key.
    PropertyListValue operator[](const char* key) const;
    std::size_t arraySize() const;
    PropertyListValue arrayItem(std::size_t index) const;

    // Text repaired to valid UTF-8: lists from outside may hold any bytes in a string.
    std::optional<std::string> string() const;
    std::optional<std::vector<std::uint8_t>> data() const;
    // The bytes of a data value where the tree holds them; valid while the list lives.
    std::optional<std::span<const std::uint8_t>> dataBytes() const;
    // The whole range of dates, also beyond 2038 and before 1970.
    std::optional<Date> date() const;
    // An integer value (negative integers included) or, for a real, its integral part when it
    // fits.
    std::optional<std::int64_t> integer() const;
    // An integer (negative integers included) or a real, as a double.
    std::optional<double> number() const;
    // A boolean, or a number taken as true when it is not zero.
    std::optional<bool> boolean() const;
    std::optional<std::uint64_t> uid() const;

    // The members of a dictionary in their stored order, keys repaired to valid UTF-8; empty for
    // other values.
    std::vector<std::pair<std::string, PropertyListValue>> dictionaryEntries() const;

    void* node() const { return node_; }

private:
    void* node_ = nullptr;
};

// Owns the parsed tree.
class PropertyList {
public:
    // The parser recurses once per level and copies an object for every reference to it, so a
    // small crafted list could exhaust the stack or expand without end. Lists are measured
    // before they are parsed and refused beyond these limits.
    static constexpr std::size_t maximumDepth = 256;
    static constexpr std::uint64_t maximumNodes = std::uint64_t{1} << 20;
    static constexpr PropertyListLimits defaultLimits{maximumDepth, maximumNodes};

    // Bytes that are no property list give nothing, and so do lists beyond the limits or with a
    // dictionary key the library cannot hand out (see isWithinLimits).
    static std::optional<PropertyList> parse(std::span<const std::uint8_t> bytes,
                                             const PropertyListLimits& limits = defaultLimits);

    PropertyListValue root() const { return PropertyListValue(root_.get()); }

private:
    struct Deleter {
        void operator()(void* node) const;
    };
    std::unique_ptr<void, Deleter> root_;
};

} // namespace vellumark
