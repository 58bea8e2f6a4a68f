// Property lists (XML or binary) parsed by libplist, with typed, checked access to their values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/date.h"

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

    std::optional<std::string> string() const;
    std::optional<std::vector<std::uint8_t>> data() const;
    // The whole range of dates, also beyond 2038 and before 1970.
    std::optional<Date> date() const;
    // An integer value (negative integers included) or, for a real, its integral part when it
    // fits.
    std::optional<std::int64_t> integer() const;
    // A boolean, or a number taken as true when it is not zero.
    std::optional<bool> boolean() const;
    std::optional<std::uint64_t> uid() const;

    void* node() const { return node_; }

private:
    void* node_ = nullptr;
};

// Owns the parsed tree.
class PropertyList {
public:
    // Bytes that are no property list give nothing.
    static std::optional<PropertyList> parse(std::span<const std::uint8_t> bytes);

    PropertyListValue root() const { return PropertyListValue(root_.get()); }

private:
    struct Deleter {
        void operator()(void* node) const;
    };
    std::unique_ptr<void, Deleter> root_;
};

} // namespace vellumark
