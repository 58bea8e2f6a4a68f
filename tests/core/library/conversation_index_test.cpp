// Grouping chats of several sources into conversations, their merged participants, and the
// de-duplication of group events.
#include <gtest/gtest.h>

#include "core/library/conversation_index.h"
#include "core/library/library_reading.h"

namespace vellumark {
namespace {

using namespace ConversationIndexing;

// Checks which chats from different sources form one conversation and what the joined result
// shows. Two builders make the raw participants and chats, and a canonicalizer built from handles
// decides when two spellings mean one person. Grouping returns indices into the list of chats, a
// separate call gives the id of the conversation a chat belongs to, and another joins the
// participants of a group. Group events take their own path through LibraryReading::mergeEvents,
// which matches by GUID or by a key holding the rounded time. The tests share no state.
Participant person(std::string handle, std::optional<std::string> name = std::nullopt,
                   bool me = false) {
    return Participant{std::move(handle), std::move(name), me};
}

Conversation chat(std::string id, std::vector<Participant> participants, bool group = false,
                  std::optional<std::string> identifier = std::nullopt) {
    Conversation c;
    c.id = std::move(id);
    c.participants = std::move(participants);
    c.isGroup = group;
    c.chatIdentifier = std::move(identifier);
    c.messageCount = 1;
    return c;
}

TEST(ConversationIndexTest, GuidParts) {
    // An id is split only when it has exactly three parts between semicolons, and then the third
    // is taken. ";;" has three empty parts and so gives an empty string, while two or four parts
    // return the id whole.
    const std::vector<std::pair<std::string, std::string>> cases = {{"iMessage;+;chat1", "chat1"},
                                                                    {"SMS;+;chat1", "chat1"},
                                                                    {"a;b", "a;b"},
                                                                    {"a;b;c;d", "a;b;c;d"},
                                                                    {";;", ""},
                                                                    {"plain", "plain"}};
    for (const auto& [id, part] : cases)
        EXPECT_EQ(chatGUIDPart(id), part) << id;
}

TEST(ConversationIndexTest, Grouping) {
    HandleIdentity::Canonicalizer canonicalizer({"+15550001", "5550001"}, "1");
    std::vector<Conversation> chats = {
        chat("iMessage;-;+15550001", {person("+15550001"), person("+15550100", {}, true)}),
        chat("SMS;-;5550001", {person("5550001")}),
        chat("iMessage;+;chat7", {person("a@x.org"), person("b@x.org")}, true, "chat7"),
        chat("SMS;+;chat7", {person("a@x.org")}, true),
        chat("other", {person("a@x.org"), person("b@x.org")}),
        chat("empty", {}),
        chat("g3", {person("c@x.org")}, true, "chat7"),
    };
    // This list runs parallel to the chats: entry i names the source and the chat id of chat i, so
    // both must keep the same length and order.
    std::vector<ConversationMember> members = {{"mac", "1"}, {"b", "2"},   {"mac", "3"}, {"b", "4"},
                                               {"mac", "5"}, {"mac", "6"}, {"b", "7"}};
    auto groups = groupConversations(chats, members, canonicalizer);
    // Chats 0 and 1 join because 5550001 and +15550001 are one person. Chats 2 and 3 share the
    // GUID part chat7 across services, and 6 joins them through its identifier although its id is
    // g3. Chat 4 has the same two people as 2 but is not a group, so it stays alone, as does 5,
    // which has nobody.
    EXPECT_EQ(groups, (std::vector<std::vector<std::size_t>>{{0, 1}, {2, 3, 6}, {4}, {5}}));
    // The prefix tells what the chat was matched by: one other person, a group's GUID part, or
    // nothing, in which case source and chat id keep it unique.
    EXPECT_EQ(mergedConversationID(chats[0], "mac", "1", canonicalizer), "with:+15550001");
    EXPECT_EQ(mergedConversationID(chats[2], "mac", "3", canonicalizer), "group:chat7");
    EXPECT_EQ(mergedConversationID(chats[4], "mac", "5", canonicalizer), "chat:mac:5");
    EXPECT_EQ(mergedConversationID(chats[5], "mac", "6", canonicalizer), "chat:mac:6");
}

TEST(ConversationIndexTest, MergedParticipantsAndNames) {
    Conversation first =
        chat("1", {person("+15550001"), person("me@x.org", {}, true), person("+15550009")});
    Conversation second = chat("2", {person("+1 555 0001", "Alice"), person("+15550002", "Bob"),
                                     person("+15550100", {}, true)});
    auto merged = mergeConversationGroup({first, second}, second);
    EXPECT_EQ(merged,
              (std::vector<Participant>{person("+1 555 0001", "Alice"), person("+15550002", "Bob"),
                                        person("+15550100", {}, true), person("+15550009")}));
    EXPECT_EQ(participantTitle(second), "Alice, Bob");
    EXPECT_EQ(otherParticipants(first), std::vector<Participant>{person("+15550001")});
}

TEST(ConversationIndexTest, AChatWithSomeoneWithoutAHandleIsNeverMergedByIt) {
    // Handles that say nothing of a person once made canonical.
    for (const std::string handle : {"", "  ", "\u200E", "tel:"}) {
        SCOPED_TRACE("handle \"" + handle + "\"");
        HandleIdentity::Canonicalizer canonicalizer({handle}, "1");
        const Participant me = person("+15550100", {}, true);
        // The first two chats have the same id in two sources, and that id ends in an empty GUID
        // part. Neither the blank handle nor the blank part may serve as a match, or strangers'
        // messages would end up in one conversation.
        std::vector<Conversation> chats = {chat("SMS;-;", {person(handle), me}),
                                           chat("SMS;-;", {person(handle), me}),
                                           chat("iMessage;-;", {person(handle), me})};
        std::vector<ConversationMember> members = {
            {"mac", "SMS;-;"}, {"phone", "SMS;-;"}, {"phone", "iMessage;-;"}};
        EXPECT_EQ(groupConversations(chats, members, canonicalizer),
                  (std::vector<std::vector<std::size_t>>{{0}, {1}, {2}}));
        // The sole key left is the chat's own source and id, which no chat of another source can
        // share.
        EXPECT_EQ(conversationMatchKeys(chats[1], "phone", "SMS;-;", canonicalizer),
                  std::vector<std::string>{"chat:phone:SMS;-;"});
        EXPECT_EQ(mergedConversationID(chats[0], "mac", "SMS;-;", canonicalizer),
                  "chat:mac:SMS;-;");
    }
}

TEST(ConversationIndexTest, ParticipantsWithoutAHandleAreListedOnceAndLeftOutOfTheTitle) {
    // The same group in two sources, each listing one member without a handle or name.
    const Participant nobody = person("");
    const Participant bob = person("+15550002", "Bob");
    const Participant me = person("+15550100", {}, true);
    // The blank participant stands twice in this one chat, so repeats must go within a chat as
    // well as between chats.
    Conversation mac = chat("g", {nobody, bob, me, person("")}, true, "chat9");
    Conversation phone = chat("g", {nobody, bob, me}, true, "chat9");
    auto merged = mergeConversationGroup({mac, phone}, mac);
    EXPECT_EQ(merged, (std::vector<Participant>{nobody, bob, me}));
    Conversation shown = mac;
    shown.participants = merged;
    // A participant with neither name nor handle adds nothing to the title, not even a separator;
    // with nobody else left the title is empty.
    EXPECT_EQ(participantTitle(shown), "Bob");
    EXPECT_EQ(participantTitle(chat("x", {nobody, person(""), me})), "");
    // Written differently, they stay apart.
    EXPECT_EQ(mergeConversationGroup({chat("y", {person(""), person(" "), me})},
                                     chat("y", {person(""), person(" "), me})),
              (std::vector<Participant>{person(""), person(" "), me}));
}

TEST(ConversationIndexTest, GroupEventsMergeByGuidOrByRoundedKey) {
    auto event = [](std::optional<std::string> guid, double date, std::string actor,
                    std::string text) {
        ConversationEvent e;
        // The events share one id, so the id cannot be what merges them: the last case still gives
        // two.
        e.id = "e";
        e.guid = std::move(guid);
        e.date = Date(date);
        e.kind = ConversationEvent::Kind::renamed;
        e.actor = Participant{std::move(actor), std::nullopt, false};
        e.newTitle = "Trip";
        e.systemText = std::move(text);
        return e;
    };
    struct Case {
        std::string name;
        ConversationEvent first;
        ConversationEvent second;
        std::size_t count;
    };
    // A shared GUID wins even with 49 seconds and different actors between the events. Without
    // one, 9.8 and 10.2 both round to 10 and merge, while 10.2 and 10.8 round to 10 and 11 and
    // stay apart, though they are closer to each other than a second.
    const std::vector<Case> cases = {
        {"same GUID", event("E", 1, "+1", "a"), event("E", 50, "+2", "b"), 1},
        {"9.8 s and 10.2 s, one actor written two ways", event({}, 9.8, " tel:+1 555 0001", "a"),
         event({}, 10.2, "+15550001", "b"), 1},
        {"10.2 s and 10.8 s", event({}, 10.2, "+1", "a"), event({}, 10.8, "+1", "a"), 2},
    };
    for (const Case& c : cases) {
        auto merged = LibraryReading::mergeEvents({{c.first}, {c.second}});
        // The event from the earlier list is the one kept, so its text wins when the texts differ.
        EXPECT_EQ(merged.size(), c.count) << c.name;
        EXPECT_EQ(merged.front().systemText, c.first.systemText) << c.name;
    }
    ConversationEvent half = event({}, 10.5, "+1", "");
    // The literal is split because a hex escape takes as many hex digits as follow; written in one
    // piece, the 11 would become part of the escape. Before the minus sign below no split is
    // needed. Halves round away from zero: 10.5 gives 11 and -10.5 gives -11.
    EXPECT_NE(LibraryReading::eventKey(half).find("\x1f"
                                                  "11\x1f"),
              std::string::npos);
    half.date = Date(-10.5);
    EXPECT_NE(LibraryReading::eventKey(half).find("\x1f-11\x1f"), std::string::npos);
}

} // namespace
} // namespace vellumark
