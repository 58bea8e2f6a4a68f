// Hashing of the model records: every field in declaration order, including optionals and lists,
// so that values that compare equal always hash alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

namespace vellumark::recordhash {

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

} // namespace vellumark::recordhash
