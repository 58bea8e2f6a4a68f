// Equality and hashing of the model records: every field in declaration order, including
// optionals and lists, with texts compared and hashed by canonical equivalence ("é" as one scalar
// or as "e" plus a combining accent is the same text), so that values that compare equal always
// hash alike. The stored bytes are never changed.
//
// A record lists its fields once, with the names its keyed JSON form uses:
//     static constexpr auto fieldList() {
//         return std::tuple{RecordHash::field("handle", &Participant::handle), ...};
//     }
// Equality, hashing and the JSON coding are all built from that one list, so a field added to
// it reaches every one of them:
//     friend bool operator==(const Participant& a, const Participant& b) {
//         return RecordHash::equalRecords(a, b);
//     }
//     std::hash<Participant>: return RecordHash::hashRecord(p);
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/nfc.h"

namespace vellumark::RecordHash {

inline void mix(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T> void combine(std::size_t& seed, const T& value) {
    if constexpr (IsOptional<T>::value) {
        mix(seed, value.has_value() ? 1 : 0);
        if (value)
            combine(seed, *value);
    } else if constexpr (IsVector<T>::value) {
        mix(seed, value.size());
        for (const auto& element : value)
            combine(seed, element);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        mix(seed, Nfc::hash(value));
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        mix(seed, std::filesystem::hash_value(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        // +0.0 and -0.0 compare equal, so they must hash alike.
        mix(seed, std::hash<T>{}(value == T(0) ? T(0) : value));
    } else {
        mix(seed, std::hash<T>{}(value));
    }
}

template <class... T> std::size_t fields(const T&... values) {
    std::size_t seed = 0;
    (combine(seed, values), ...);
    return seed;
}

// The equality that matches combine(): texts by canonical equivalence (equal bytes decide at
// once), optionals equal when both absent or both present and equal, lists element by element.
template <class T> bool equalValues(const T& lhs, const T& rhs) {
    if constexpr (IsOptional<T>::value) {
        if (lhs.has_value() != rhs.has_value())
            return false;
        return !lhs || equalValues(*lhs, *rhs);
    } else if constexpr (IsVector<T>::value) {
        return std::equal(lhs.begin(), lhs.end(), rhs.begin(), rhs.end(),
                          [](const auto& a, const auto& b) { return equalValues(a, b); });
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        return Nfc::equal(lhs, rhs);
    } else {
        return lhs == rhs;
    }
}

// One named field of a record: its key and where it lives.
template <class Record, class Member> struct RecordField {
    using Value = Member;
    const char* name;
    Member Record::*member;

    const Member& get(const Record& record) const { return record.*member; }
    void set(Record& record, Member&& value) const { record.*member = std::move(value); }
};

template <class Record, class Member>
constexpr RecordField<Record, Member> field(const char* name, Member Record::*member) {
    return {name, member};
}

// A field the record keeps in its own way (behind a pointer, or derived from other fields while
// it follows their rule): read through `get`, which may answer by value, and written through
// `set`. It keys, compares, hashes and codes exactly like a member field of type `Value`.
template <class Record, class Value_, class Get> struct AccessedField {
    using Value = Value_;
    const char* name;
    Get getter;
    void (*setter)(Record&, Value&&);

    decltype(auto) get(const Record& record) const { return getter(record); }
    void set(Record& record, Value&& value) const { setter(record, std::move(value)); }
};

template <class Value, class Record, class Get>
constexpr AccessedField<Record, Value, Get> accessedField(const char* name, Get get,
                                                          void (*set)(Record&, Value&&)) {
    return {name, get, set};
}

// Calls visit(name, value) for every field of `record` in list order.
template <class Record, class Visit> void forEachField(const Record& record, Visit&& visit) {
    std::apply([&](const auto&... fields) { (visit(fields.name, fields.get(record)), ...); },
               Record::fieldList());
}

template <class Record> bool equalRecords(const Record& lhs, const Record& rhs) {
    return std::apply(
        [&](const auto&... fields) {
            return (equalValues(fields.get(lhs), fields.get(rhs)) && ...);
        },
        Record::fieldList());
}

template <class Record> std::size_t hashRecord(const Record& record) {
    std::size_t seed = 0;
    forEachField(record, [&seed](const char*, const auto& value) { combine(seed, value); });
    return seed;
}

} // namespace vellumark::RecordHash
