// Raw texts of the model enumerations: each case round-trips, and anything else (other case,
// spacing, the case name where the raw text differs) gives no value.
#include <gtest/gtest.h>

#include "core/model/call.h"
#include "core/model/conversation_event.h"
#include "core/model/service.h"
#include "core/model/source_kind.h"

namespace vellumark {
namespace {

// The text is only a view, so it must outlive the case; the string literals used here last for the
// whole program.
template <class Enum> struct RawCase {
    Enum value;
    std::string_view raw;
};

// Callers must name Enum explicitly, because it cannot be deduced from the nested braces they
// pass.
template <class Enum>
void expectRoundTrips(const std::vector<RawCase<Enum>>& cases,
                      const std::vector<std::string_view>& unknown) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(rawValue(c.value), c.raw);
        // The parsed result is an optional compared with a plain value, so a text that is not
        // recognised fails the expectation instead of reading an empty optional.
        EXPECT_EQ(fromRawValue<Enum>(c.raw), c.value);
    }
    // Unrecognised text must give an empty optional, not a fallback case or an exception.
    for (std::string_view text : unknown) {
        SCOPED_TRACE(text);
        EXPECT_EQ(fromRawValue<Enum>(text), std::nullopt);
    }
}

TEST(RawValue, SourceKind) {
    // " macMessages" shows that surrounding blanks are not trimmed before matching.
    expectRoundTrips<SourceKind>({{SourceKind::iPhoneBackup, "iPhoneBackup"},
                                  {SourceKind::macMessages, "macMessages"},
                                  {SourceKind::whatsAppExport, "whatsAppExport"},
                                  {SourceKind::whatsAppBackup, "whatsAppBackup"},
                                  {SourceKind::whatsAppMac, "whatsAppMac"}},
                                 {"iphoneBackup", "MacMessages", " macMessages", ""});
    // The order of the kinds is checked too, so adding or moving one means updating this list. The
    // extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(allSourceKinds, (std::array{SourceKind::iPhoneBackup, SourceKind::macMessages,
                                          SourceKind::whatsAppExport, SourceKind::whatsAppBackup,
                                          SourceKind::whatsAppMac}));
}

// Here "sms", "rcs" and "whatsApp" are enumerator names but not raw texts, so they must fail.
// "unknown" is a real raw text, yet unrecognised input such as "Unknown" gives no value rather
// than Service::unknown.
TEST(RawValue, Service) {
    expectRoundTrips<Service>({{Service::iMessage, "iMessage"},
                               {Service::sms, "SMS"},
                               {Service::rcs, "RCS"},
                               {Service::unknown, "unknown"},
                               {Service::whatsApp, "WhatsApp"}},
                              {"sms", "imessage", "rcs", "Unknown", "whatsApp", ""});
}

TEST(RawValue, ConversationEventKind) {
    using Kind = ConversationEvent::Kind;
    // "member_left" checks that a different word separator is not accepted for "memberLeft".
    expectRoundTrips<Kind>({{Kind::renamed, "renamed"},
                            {Kind::memberAdded, "memberAdded"},
                            {Kind::memberRemoved, "memberRemoved"},
                            {Kind::memberLeft, "memberLeft"},
                            {Kind::photoChanged, "photoChanged"},
                            {Kind::system, "system"}},
                           {"Renamed", "memberadded", "member_left", ""});
}

// A missed call is a value of its own beside incoming and outgoing, so its text must not parse as
// incoming.
TEST(RawValue, CallDirection) {
    expectRoundTrips<CallDirection>({{CallDirection::incoming, "incoming"},
                                     {CallDirection::outgoing, "outgoing"},
                                     {CallDirection::missed, "missed"}},
                                    {"Missed", "INCOMING", ""});
}

} // namespace
} // namespace vellumark
