// A header class is stored and compared by its raw value: each class keeps its number, and a
// number no class has gives none.
#include <optional>

#include <gtest/gtest.h>

#include "core/whatsapp/export_parser_records.h"

namespace vellumark::WhatsApp {
namespace {

using WhatsAppExportParser::HeaderClass;
using WhatsAppExportParser::headerClassFromRawValue;

TEST(WhatsAppHeaderClass, EachRawValueGivesItsClassAndValuesAboveThreeGiveNone) {
    struct Case {
        std::uint8_t raw;
        std::optional<HeaderClass> expected;
    };
    const Case cases[] = {
        {0, HeaderClass::bracket}, {1, HeaderClass::dash}, {2, HeaderClass::comma},
        {3, HeaderClass::colon},   {4, std::nullopt},      {5, std::nullopt},
        {128, std::nullopt},       {255, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.raw));
        const std::optional<HeaderClass> made = headerClassFromRawValue(c.raw);
        EXPECT_EQ(made, c.expected);
        if (made) {
            EXPECT_EQ(static_cast<std::uint8_t>(*made), c.raw) << "the class keeps its raw value";
        }
    }
}

} // namespace
} // namespace vellumark::WhatsApp
