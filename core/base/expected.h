// Result-or-error values: a [[nodiscard]] type with std::expected's interface, so a dropped
// result is a compiler warning. clang 14 (the fuzzing build) cannot compile libstdc++ 12's
// <expected>, so a small equivalent with the same interface stands in there.
//
// A result dropped on purpose is written `ignoreResult(call())`, so the choice is visible.
// VELLUMARK_TRY(expr) returns expr's error from the enclosing function; VELLUMARK_TRY_ASSIGN(decl,
// expr) does the same and otherwise moves expr's value into decl. The enclosing function's error
// type must be constructible from expr's.
#pragma once

#include <type_traits>
#include <utility>
#include <version>

#if defined(__cpp_lib_expected) && !defined(VELLUMARK_OWN_EXPECTED)
#include <expected>

namespace vellumark {
// Gives functions one return type that holds either a value or an error, taken from the standard
// library where its feature macro is present and built here otherwise. A failing function returns
// an Unexpected, which converts into its own Expected with the error rebuilt as that E. The two
// macros at the end rest on this: they test a result and, on failure, return its error wrapped
// anew, so errors climb through callers whose error types differ. In both branches has_value comes
// before * or error(), while value() checks for itself.
template <class T, class E> class [[nodiscard]] Expected : public std::expected<T, E> {
public:
    using std::expected<T, E>::expected;
    // Inherited constructors leave out the base's copy and move constructors, so without this pair
    // a plain std::expected of the same T and E would not convert.
    constexpr Expected(const std::expected<T, E>& other) : std::expected<T, E>(other) {}
    constexpr Expected(std::expected<T, E>&& other) : std::expected<T, E>(std::move(other)) {}

    // Comparisons with an exact match on both sides, so std::expected's own templates (reached
    // only through a derived-to-base conversion) are never ambiguous or self-recursive.
    template <class Other>
    requires std::is_same_v<Other, Expected>
    friend constexpr bool operator==(const Expected& a, const Other& b) {
        return static_cast<const std::expected<T, E>&>(a) ==
               static_cast<const std::expected<T, E>&>(b);
    }
    template <class Value>
    requires(!std::is_same_v<Value, Expected> && !std::is_void_v<T>) friend constexpr bool
    operator==(const Expected& a, const Value& value) {
        // has_value goes first because reading *a while an error is held is undefined.
        return a.has_value() && *a == value;
    }
};
// Writing Unexpected(x) without a type argument, as the macros below do, relies on C++20's
// argument deduction for alias templates.
template <class E> using Unexpected = std::unexpected<E>;
using std::unexpect;
using std::unexpect_t;
} // namespace vellumark

#else
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace vellumark {

// A type of its own lets Expected tell an error from a value even when T and E are the same: for
// Expected<int, int>, 5 is a value and Unexpected(5) an error.
template <class E> class Unexpected {
public:
    constexpr explicit Unexpected(const E& error) : error_(error) {}
    constexpr explicit Unexpected(E&& error) : error_(std::move(error)) {}
    constexpr const E& error() const& { return error_; }
    constexpr E& error() & { return error_; }
    constexpr E&& error() && { return std::move(error_); }
    friend bool operator==(const Unexpected&, const Unexpected&) = default;

private:
    E error_;
};
template <class E> Unexpected(E) -> Unexpected<E>;

// The explicit constructor stops a bare {} from converting to the tag, so it has to be named.
struct unexpect_t {
    explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

namespace ExpectedDetail {
// Keeps the variant's alternatives distinct types when T and E are the same.
template <class E> struct ErrorBox {
    E error;
    friend bool operator==(const ErrorBox&, const ErrorBox&) = default;
};
} // namespace ExpectedDetail

// Index 0 of the variant is the value and index 1 the error; the constructors, has_value and the
// accessors all count on that order.
template <class T, class E> class [[nodiscard]] Expected {
public:
    using value_type = T;
    using error_type = E;

    // Default construction means success: Expected<int, E>{} holds the value 0.
    constexpr Expected() requires std::is_default_constructible_v<T>
        : storage_(std::in_place_index<0>) {}
    // Implicit, so a function can simply return its value. The exclusions leave copies, Unexpected
    // and the in_place tag to their own constructors, which this forwarding template could
    // otherwise outbid when T accepts nearly anything, as std::any does.
    template <class U = T>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Expected> &&
             !std::is_same_v<std::remove_cvref_t<U>, Unexpected<E>> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t>) constexpr Expected(U&& value)
        : storage_(std::in_place_index<0>, std::forward<U>(value)) {}
    // E is built by direct initialisation, so even an explicit constructor of E lets it take in a
    // lower layer's G.
    template <class G>
    constexpr Expected(const Unexpected<G>& error)
        : storage_(std::in_place_index<1>, ExpectedDetail::ErrorBox<E>{E(error.error())}) {}
    template <class G>
    constexpr Expected(Unexpected<G>&& error)
        : storage_(std::in_place_index<1>,
                   ExpectedDetail::ErrorBox<E>{E(std::move(error).error())}) {}
    template <class... Args>
    constexpr explicit Expected(std::in_place_t, Args&&... args)
        : storage_(std::in_place_index<0>, std::forward<Args>(args)...) {}
    template <class... Args>
    constexpr explicit Expected(unexpect_t, Args&&... args)
        : storage_(std::in_place_index<1>,
                   ExpectedDetail::ErrorBox<E>{E(std::forward<Args>(args)...)}) {}

    constexpr bool has_value() const { return storage_.index() == 0; }
    constexpr explicit operator bool() const { return has_value(); }

    constexpr T& value() & { return checkedValue(*this); }
    constexpr const T& value() const& { return checkedValue(*this); }
    constexpr T&& value() && { return std::move(checkedValue(*this)); }
    // std::get still checks the index, so *, -> and error() on the wrong alternative throw
    // std::bad_variant_access, where value() aborts.
    constexpr T& operator*() & { return std::get<0>(storage_); }
    constexpr const T& operator*() const& { return std::get<0>(storage_); }
    constexpr T&& operator*() && { return std::move(std::get<0>(storage_)); }
    constexpr T* operator->() { return &std::get<0>(storage_); }
    constexpr const T* operator->() const { return &std::get<0>(storage_); }

    constexpr E& error() & { return std::get<1>(storage_).error; }
    constexpr const E& error() const& { return std::get<1>(storage_).error; }
    constexpr E&& error() && { return std::move(std::get<1>(storage_).error); }

    template <class U> constexpr T value_or(U&& fallback) const& {
        return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U> constexpr T value_or(U&& fallback) && {
        // *this is an lvalue even in this overload, so without the std::move the value would be
        // copied.
        return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(fallback));
    }

    friend bool operator==(const Expected&, const Expected&) = default;

private:
    // Self deduces to the const or non-const type, so one body serves the three value() overloads.
    // An error here ends the process, where std::expected would throw.
    template <class Self> static constexpr auto& checkedValue(Self& self) {
        if (!self.has_value())
            std::abort();
        return std::get<0>(self.storage_);
    }

    std::variant<T, ExpectedDetail::ErrorBox<E>> storage_;
};

// A variant cannot hold void, so a flag beside an ever-present error takes its place. On success
// error() returns that stored E without complaint, so only has_value tells the two states apart.
template <class E> class [[nodiscard]] Expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    constexpr Expected() = default;
    template <class G>
    constexpr Expected(const Unexpected<G>& error) : error_(E(error.error())), hasError_(true) {}
    template <class G>
    constexpr Expected(Unexpected<G>&& error)
        : error_(E(std::move(error).error())), hasError_(true) {}
    template <class... Args>
    constexpr explicit Expected(unexpect_t, Args&&... args)
        : error_(E(std::forward<Args>(args)...)), hasError_(true) {}

    constexpr bool has_value() const { return !hasError_; }
    constexpr explicit operator bool() const { return has_value(); }
    constexpr void value() const {
        if (hasError_)
            std::abort();
    }
    constexpr void operator*() const {}
    constexpr E& error() & { return error_; }
    constexpr const E& error() const& { return error_; }
    constexpr E&& error() && { return std::move(error_); }

    // Compares error_ as well as the flag; two fresh successes match as long as default-made E
    // values compare equal.
    friend bool operator==(const Expected&, const Expected&) = default;

private:
    // E must be default-constructible here; every error type of the core is.
    E error_{};
    bool hasError_ = false;
};

} // namespace vellumark
#endif

namespace vellumark {
// Drops a result whose failure the caller has decided not to act on.
template <class T, class E> constexpr void ignoreResult(const Expected<T, E>&) {}
} // namespace vellumark

#define VELLUMARK_TRY_CONCAT_INNER(a, b) a##b
#define VELLUMARK_TRY_CONCAT(a, b) VELLUMARK_TRY_CONCAT_INNER(a, b)

// The variadic parameter lets the expression contain bare commas, as in f<A, B>(). If the
// expression names a variable, its error is moved out of it on failure.
#define VELLUMARK_TRY(...)                                                                         \
    do {                                                                                           \
        auto&& vellumarkTryResult_ = (__VA_ARGS__);                                                \
        if (!vellumarkTryResult_)                                                                  \
            return ::vellumark::Unexpected(std::move(vellumarkTryResult_).error());                \
    } while (false)

// Expands to several statements with no block around them, because the declared variable must
// outlive the macro. It therefore cannot be the body of an unbraced if, and two uses on one line
// would clash in name. A comma outside parentheses in the declaration would end that argument
// early.
#define VELLUMARK_TRY_ASSIGN(declaration, ...)                                                     \
    auto VELLUMARK_TRY_CONCAT(vellumarkTryResult_, __LINE__) = (__VA_ARGS__);                      \
    if (!VELLUMARK_TRY_CONCAT(vellumarkTryResult_, __LINE__))                                      \
        return ::vellumark::Unexpected(                                                            \
            std::move(VELLUMARK_TRY_CONCAT(vellumarkTryResult_, __LINE__)).error());               \
    declaration = std::move(*VELLUMARK_TRY_CONCAT(vellumarkTryResult_, __LINE__))
