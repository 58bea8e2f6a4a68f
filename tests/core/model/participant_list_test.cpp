// A conversation's people, each once, and the owner's handles, from participants, senders,
// group events and sources.
#include <gtest/gtest.h>

#include "core/model/participant_list.h"

namespace vellumark {
namespace {

// Leaving the name out, or passing {} for it, gives no name at all, which is a different value
// from an empty one. The cases use {} to reach isMe while keeping the name absent.
Participant person(std::string handle, std::optional<std::string> name = std::nullopt,
                   bool isMe = false) {
    return Participant{std::move(handle), std::move(name), isMe};
}

// The owner can be marked in two independent ways: by isFromMe on the message or by isMe on the
// sender. The cases use each alone, and either one must send the handle to the owner's side. Every
// message has the same id, so only senders and their order tell messages apart.
Message from(const Participant& sender, bool isFromMe = false) {
    return Message({.id = "m", .sender = sender, .isFromMe = isFromMe});
}

// No handle and an empty handle are separate inputs; the cases pass both, and neither may add an
// owner handle.
SourceInfo owner(std::optional<std::string> handle) {
    return SourceInfo{.label = "source", .ownerHandle = std::move(handle)};
}

ConversationEvent groupEvent(std::optional<Participant> actor, std::optional<Participant> target) {
    return ConversationEvent{.id = "e",
                             .kind = ConversationEvent::Kind::memberAdded,
                             .actor = std::move(actor),
                             .target = std::move(target)};
}

TEST(ParticipantList, OrderAndPreferenceRules) {
    // The cases fill these fields by position, so reordering them changes what each case means.
    struct Case {
        std::string name;
        std::vector<Participant> participants;
        std::vector<Message> messages;
        std::vector<ConversationEvent> earlierEvents;
        std::vector<ConversationEvent> events;
        std::vector<SourceInfo> sources;
        // Expected people keep the form and name of their first appearance: +15550000003 stays
        // nameless although a later message calls the same number "Later".
        std::vector<Participant> others;
        std::vector<std::string> ownHandles;
    };
    std::vector<Case> cases{
        {"empty", {}, {}, {}, {}, {}, {}, {}},
        {"participants, then senders by first message, then event people",
         {person("+15550000001", "Anna")},
         {from(person("+15550000003")), from(person("+15550000002")),
          from(person("+15550000003", "Later"))},
         {groupEvent(person("+15550000004"), std::nullopt)},
         {groupEvent(std::nullopt, person("carl@example.com", "Carl"))},
         {},
         {person("+15550000001", "Anna"), person("+15550000003"), person("+15550000002"),
          person("+15550000004"), person("carl@example.com", "Carl")},
         {}},
        {"one number written internationally and nationally is listed once, first form kept",
         {person("+44 7700 900123", "Intl"), person("07700 900123", "National")},
         {from(person("7700900123", "Sender"))},
         {},
         {},
         {},
         {person("+44 7700 900123", "Intl")},
         {}},
        {"formatting differences are one person; first form and name kept",
         {},
         {from(person("(202) 555-0123", "First")), from(person("2025550123", "Second"))},
         {},
         {},
         {},
         {person("(202) 555-0123", "First")},
         {}},
        {"owner-marked participants enter neither list",
         {person("+15559999999", "Owner", true), person("bob@example.com")},
         {},
         {},
         {},
         {},
         {person("bob@example.com")},
         {}},
        {"owner handles from sources, own messages and owner-marked event people",
         {},
         {from(person("owner@example.com"), true), from(person("+15559999999", {}, true)),
          from(person("+1 555 999 9999"), true)},
         {},
         {groupEvent(person("+15558888888", {}, true), person("+15557777777"))},
         {owner("me@example.com"), owner(std::nullopt), owner("+15550000000")},
         {person("+15557777777")},
         {"+15550000000", "+15559999999", "+15558888888", "me@example.com", "owner@example.com"}},
        {"the word me is never an owner handle; empty senders are never listed",
         {},
         {from(person("ME"), true), from(person("")), from(person("me"), true)},
         {groupEvent(person("Me", {}, true), person(""))},
         {},
         {owner("me"), owner(""), owner("  ")},
         {},
         {}},
        {"an e-mail owner before a phone owner: the phone number comes first",
         {},
         {},
         {},
         {},
         {owner("Owner@Example.com"), owner("tel:+1 555 000 0000")},
         {},
         {"+15550000000", "owner@example.com"}},
        {"an address written with a decomposed accent is the same person",
         {person("jos\u00E9@example.com", "Jos\u00E9")},
         {from(person("JOSE\u0301@example.com", "Other"))},
         {},
         {},
         {owner("Zo\u00EB@example.com"), owner("zoe\u0308@example.com")},
         {person("jos\u00E9@example.com", "Jos\u00E9")},
         {"zo\u00EB@example.com"}},
    };
    for (const Case& c : cases) {
        // The expectations below do not stop the loop, so the case name is what ties a failure to
        // its row.
        SCOPED_TRACE(c.name);
        Conversation conversation{.id = "c", .participants = c.participants};
        conversation.earlierEvents = c.earlierEvents;
        conversation.events = c.events;
        ParticipantList list(conversation, c.messages, c.sources);
        // Comparing whole vectors checks order and the absence of duplicates as well as
        // membership.
        EXPECT_EQ(list.others, c.others);
        EXPECT_EQ(list.ownHandles, c.ownHandles);
    }
}

} // namespace
} // namespace vellumark
