// The stand-in result type must behave as std::expected does where the core relies on it.
#define VELLUMARK_OWN_EXPECTED 1
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/expected.h"

namespace vellumark {
namespace {

enum class ParseError { empty, tooLong };

// Accepts 1 to 8 bytes and returns the text twice, so one function yields a value and two distinct
// errors.
Expected<std::vector<std::string>, ParseError> split(const std::string& text) {
    if (text.empty())
        return Unexpected(ParseError::empty);
    if (text.size() > 8)
        return Unexpected(ParseError::tooLong);
    return std::vector<std::string>{text, text};
}

TEST(OwnExpected, CarriesValueOrError) {
    auto value = split("ab");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->size(), 2u);
    EXPECT_EQ((*value)[1], "ab");

    auto empty = split("");
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error(), ParseError::empty);
    EXPECT_EQ(split("123456789").error(), ParseError::tooLong);
}

TEST(OwnExpected, HoldsMoveOnlyValuesAndVoid) {
    Expected<std::unique_ptr<int>, std::string> owned = std::make_unique<int>(7);
    ASSERT_TRUE(owned);
    // Moving the whole result selects the rvalue form of value(), which lets the pointer be moved
    // out; a unique_ptr cannot be copied from an lvalue.
    std::unique_ptr<int> taken = std::move(owned).value();
    EXPECT_EQ(*taken, 7);

    // With no value to carry, default construction means success.
    Expected<void, std::string> ok;
    EXPECT_TRUE(ok);
    Expected<void, std::string> failed = Unexpected(std::string("no"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no");
}

TEST(OwnExpected, ComparesAndFallsBack) {
    Expected<int, ParseError> a = 3;
    Expected<int, ParseError> b = Unexpected(ParseError::empty);
    // The extra parentheses keep the macro from splitting its arguments at the comma between the
    // template arguments.
    EXPECT_EQ(a, (Expected<int, ParseError>(3)));
    EXPECT_NE(a, b);
    // The fallback 9 is returned because b holds an error.
    EXPECT_EQ(b.value_or(9), 9);
}

} // namespace
} // namespace vellumark
