// A value bound to a statement parameter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace vellumark {

// Holds one of four kinds of parameter value and makes it usable as a key in hashed containers.
// The static factories fill a variant whose active alternative is the kind, so no separate tag can
// fall out of step with the payload. Equality compares kind first and then payload, and the hash
// below follows the same two parts. A default-made value is null.
class SQLiteValue {
public:
    enum class Kind { integer, real, text, null };

    SQLiteValue() = default;
    static SQLiteValue integer(std::int64_t value) { return SQLiteValue(Storage(value)); }
    static SQLiteValue real(double value) { return SQLiteValue(Storage(value)); }
    static SQLiteValue text(std::string value) { return SQLiteValue(Storage(std::move(value))); }
    static SQLiteValue null() { return SQLiteValue(); }

    // The variant's index is cast straight to Kind, so a string, at index 2, reports Kind::text.
    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    // Each accessor is meaningful only for its own kind.
    std::int64_t integerValue() const { return std::get<std::int64_t>(storage_); }
    double realValue() const { return std::get<double>(storage_); }
    const std::string& textValue() const { return std::get<std::string>(storage_); }

    friend bool operator==(const SQLiteValue&, const SQLiteValue&) = default;

private:
    // The order matches Kind.
    using Storage = std::variant<std::int64_t, double, std::string, std::monostate>;
    explicit SQLiteValue(Storage storage) : storage_(std::move(storage)) {}

    Storage storage_{std::monostate{}};

    friend struct std::hash<SQLiteValue>;
};

} // namespace vellumark

template <> struct std::hash<vellumark::SQLiteValue> {
    std::size_t operator()(const vellumark::SQLiteValue& value) const noexcept {
        std::size_t payload = std::visit(
            [](const auto& held) -> std::size_t {
                using Held = std::decay_t<decltype(held)>;
                // 0.0 and -0.0 compare equal, so both are hashed as 0.0.
                if constexpr (std::is_same_v<Held, std::monostate>)
                    return 0;
                else if constexpr (std::is_same_v<Held, double>)
                    return std::hash<double>{}(held == 0.0 ? 0.0 : held);
                else
                    return std::hash<Held>{}(held);
            },
            value.storage_);
        // The index keeps kinds with equal payload hashes apart: null gives 0 * 31 + 3 = 3.
        return payload * 31 + value.storage_.index();
    }
};
