// Random UUIDs: the version 4 text form, and two calls never giving the same name.
#include <string>

#include <gtest/gtest.h>

#include "core/base/uuid.h"

namespace vellumark {
namespace {

TEST(Uuid, VersionFourUpperCaseText) {
    const std::string first = Uuid::randomString();
    const std::string second = Uuid::randomString();
    EXPECT_NE(first, second);
    for (const std::string& text : {first, second}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(text.size(), 36u);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                EXPECT_EQ(text[i], '-');
                continue;
            }
            EXPECT_TRUE((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F'));
        }
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    }
}

} // namespace
} // namespace vellumark
