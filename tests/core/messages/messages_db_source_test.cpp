// Tests of reading a Messages database as a source: conversations, messages, reactions, group
// events, reading notes, the owner's handle, cancellation and the write-ahead log.
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/messages/messages_db_source.h"

#include "tests/core/storage/storage_test_environment.h"
#include "tests/support/chat_db_builder.h"
#include "tests/support/typedstream_builder.h"

namespace vellumark {
namespace {

using Fixtures::ChatCell;
using Fixtures::ChatDBBuilder;
using Fixtures::ChatDBSchema;
namespace ts = Fixtures::TypedStream;
using Record = MessagesDatabase::MessageRecord;
using Kind = ConversationEvent::Kind;

// The third entry has an empty name, which differs from a handle that is not listed: lookup
// returns "" for the one and no value for the other, and titles have to cope with both.
const std::map<std::string, std::string> contactNames = {
    {"+15550001", "Alice A"},
    {"carol@example.com", "Carol C"},
    {"nameless@example.com", ""},
};

std::optional<std::string> lookup(const std::string& handle) {
    auto found = contactNames.find(handle);
    if (found == contactNames.end())
        return std::nullopt;
    return found->second;
}

// Without an argument the info names no owner, so the source has to find one in the database or do
// without.
SourceInfo macInfo(std::optional<std::string> owner = std::nullopt) {
    SourceInfo info;
    info.kind = SourceKind::macMessages;
    info.label = "This Mac";
    info.ownerHandle = std::move(owner);
    return info;
}

// Shared ground for the tests that need a real file: one database path in the scratch folder, a
// way to open it as a source with the contacts above, and a way to read one conversation. The
// database has to be built and finished before open() is called.
class MessagesDBSourceTest : public Fixtures::PrivateStorageTest {
protected:
    std::filesystem::path dbPath() const { return scratch / "chat.db"; }

    std::shared_ptr<MessagesDBSource> open(std::optional<std::string> ownerHandle = std::nullopt,
                                           SourceInfo info = macInfo(),
                                           MessagesDBSource::AttachmentLocator locator = {}) {
        // An empty locator is replaced by one that decides by path prefix: "/present/" is a file
        // on disk, "/backup/" is available without a local file, and anything else is missing. No
        // file has to exist for this.
        if (!locator) {
            locator = [](const std::string& stored) {
                if (stored.starts_with("/present/"))
                    return MessagesDBSource::AttachmentLocation::file(stored);
                if (stored.starts_with("/backup/"))
                    return MessagesDBSource::AttachmentLocation::available();
                return MessagesDBSource::AttachmentLocation::missing();
            };
        }
        auto source = MessagesDBSource::open(dbPath(), std::move(info), lookup, {},
                                             std::move(ownerHandle), std::move(locator));
        // An ASSERT cannot be used in a function that returns a value, so a failure is recorded
        // here and null is returned. Callers therefore assert on the pointer before they use it.
        EXPECT_TRUE(source.has_value()) << description(source.error());
        return source ? *source : nullptr;
    }

    MessagesDBSource::ChatContents read(MessagesDBSource& source, const std::string& guid,
                                        std::optional<Date> lower = std::nullopt,
                                        std::optional<Date> upper = std::nullopt) {
        // A failed read is recorded as a test failure and gives empty contents, so the caller goes
        // on to its own checks instead of reading an error as a value.
        auto contents = source.chatContents(guid, lower, upper);
        EXPECT_TRUE(contents.has_value()) << description(contents.error());
        return contents ? std::move(*contents) : MessagesDBSource::ChatContents{};
    }
};

// Covers how a chat record becomes a conversation: its title, participants, counts and dates. Two
// records share the GUID "dup" on purpose and must stay two entries with their own members and
// messages.
TEST_F(MessagesDBSourceTest, ConversationListFromChatRecords) {
    {
        ChatDBBuilder builder(dbPath());
        // This chat names its own owner in last_addressed_handle, which has to win over the owner
        // given with the source info.
        std::int64_t family = builder.chat({{"guid", "dup"},
                                            {"display_name", "Family"},
                                            {"style", 43},
                                            {"service_name", "iMessage"},
                                            {"group_id", "GID"},
                                            {"last_addressed_handle", "+15559999"}});
        std::int64_t second = builder.chat({{"guid", "dup"}, {"chat_identifier", "dave"}});
        // A chat without members or messages is still listed, with a count of zero and no dates.
        builder.chat({{"guid", "lonely"}, {"chat_identifier", "id3"}});
        builder.chat({{"guid", "G4"}});
        std::int64_t pair = builder.chat({{"guid", "pair"}, {"chat_identifier", "pair-id"}});
        std::int64_t alice = builder.handle("+15550001");
        std::int64_t bob = builder.handle("bob@example.com");
        std::int64_t carol = builder.handle("carol@example.com");
        std::int64_t dave = builder.handle("dave@example.com");
        builder.member(family, alice);
        builder.member(family, bob);
        builder.member(second, dave);
        builder.member(pair, alice);
        builder.member(pair, bob);
        // Carol writes in this chat without being a member of it, so she has to turn up among the
        // participants through her message.
        builder.message({{"guid", "f1"}, {"text", "a"}, {"date", 100}, {"handle_id", carol}},
                        family);
        builder.message({{"guid", "f2"}, {"text", "b"}, {"date", 300}, {"is_from_me", 1}}, family);
        builder.message({{"guid", "d1"}, {"text", "c"}, {"date", 50}, {"handle_id", dave}}, second);
        builder.finish();
    }
    auto source = open(std::nullopt, macInfo("owner@example.com"));
    ASSERT_TRUE(source);
    auto conversations = source->conversations();
    ASSERT_TRUE(conversations.has_value()) << description(conversations.error());
    // Five chat records give five conversations, the shared GUID notwithstanding, and the checks
    // below rely on them coming in the order in which they were created.
    ASSERT_EQ(conversations->size(), 5u);

    const Conversation& family = (*conversations)[0];
    EXPECT_EQ(family.id, "dup");
    EXPECT_EQ(family.title, "Family");
    EXPECT_TRUE(family.isGroup);
    EXPECT_EQ(family.messageCount, 2);
    // The dates are those of the first and last message of this record alone. The message dated 50
    // belongs to the other "dup" record and must not pull firstDate down.
    EXPECT_EQ(family.firstDate, Date(100));
    EXPECT_EQ(family.lastDate, Date(300));
    EXPECT_EQ(family.source, SourceKind::macMessages);
    EXPECT_EQ(family.groupID, "GID");
    // Members come first, then the owner, then people who wrote without being members. Bob has no
    // contact entry, so his name is absent and not empty.
    EXPECT_EQ(family.participants,
              (std::vector<Participant>{{"+15550001", "Alice A", false},
                                        {"bob@example.com", std::nullopt, false},
                                        {"+15559999", std::nullopt, true},
                                        {"carol@example.com", "Carol C", false}}));

    const Conversation& second = (*conversations)[1];
    EXPECT_EQ(second.id, "dup");
    // The member's handle is preferred to the chat identifier "dave" when there is neither a
    // display name nor a contact name.
    EXPECT_EQ(second.title, "dave@example.com");
    EXPECT_FALSE(second.isGroup);
    // This chat names no owner of its own, so the one from the source info is used.
    EXPECT_EQ(second.participants.back(), (Participant{"owner@example.com", std::nullopt, true}));

    // Without a display name or members the title is the chat identifier; the next chat has no
    // identifier either and falls back to its GUID.
    EXPECT_EQ((*conversations)[2].title, "id3");
    EXPECT_EQ((*conversations)[2].messageCount, 0);
    EXPECT_EQ((*conversations)[2].firstDate, std::nullopt);
    EXPECT_EQ((*conversations)[3].title, "G4");
    // Several members are joined with a comma, a contact name standing next to a bare handle, and
    // this is preferred to the identifier "pair-id".
    EXPECT_EQ((*conversations)[4].title, "Alice A, bob@example.com");

    // The first record of a shared GUID is the one read.
    auto contents = read(*source, "dup");
    ASSERT_EQ(contents.messages.size(), 2u);
    EXPECT_EQ(contents.messages[0].guid, "f1");
    // A GUID that no chat has is not an error: the read succeeds with empty contents.
    EXPECT_EQ(read(*source, "nope"), MessagesDBSource::ChatContents{});

    // Cached: a second listing is the same list.
    EXPECT_EQ(source->conversations(), conversations);
}

// Each case is one chat with its own identifier and members, all written into one database. The
// titles are then compared by position.
TEST_F(MessagesDBSourceTest, ATitleMadeOnlyOfEmptyNamesFallsBackToTheIdentifierThenTheGUID) {
    struct Case {
        const char* guid;
        const char* identifier;
        std::vector<const char*> handles;
        const char* title;
    } cases[] = {
        {"one-empty", "", {""}, "one-empty"},
        {"one-empty-named", "pair-id", {""}, "pair-id"},
        {"two-empty", "", {"", ""}, "two-empty"},
        {"no-members", "", {}, "no-members"},
        // A member whose contact has an empty name adds no separator to the others' names.
        {"one-nameless", "", {"nameless@example.com", "+15550001"}, "Alice A"},
        {"only-nameless", "only-id", {"nameless@example.com"}, "only-id"},
    };
    {
        ChatDBBuilder builder(dbPath());
        for (const auto& c : cases) {
            std::int64_t chat = builder.chat({{"guid", c.guid}, {"chat_identifier", c.identifier}});
            // An empty handle is stored as a real member row, so the title code does meet a member
            // whose text is empty, not merely a chat without members.
            for (const char* handle : c.handles)
                builder.member(chat, builder.handle(handle));
        }
        builder.finish();
    }
    auto source = open(std::nullopt, macInfo("owner@example.com"));
    ASSERT_TRUE(source);
    auto conversations = source->conversations();
    ASSERT_TRUE(conversations.has_value()) << description(conversations.error());
    // The size is asserted before the loop because case i is matched with conversation i. With
    // "one-nameless", the empty name and "Alice A" must give "Alice A" and not ", Alice A".
    ASSERT_EQ(conversations->size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ((*conversations)[i].title, cases[i].title) << cases[i].guid;
}

// Follows single rows through to messages. Seven rows in a chat of one member vary in service,
// edits, GUID and attachments, and an eighth sits in a group where the sender cannot be inferred.
TEST_F(MessagesDBSourceTest, MessagesMappedFromRows) {
    // Row numbers are kept because the expected message ids are made from them.
    std::int64_t unsentRow = 0, plainRow = 0, emptyGUIDRow = 0;
    {
        ChatDBSchema schema;
        // No owner handle anywhere: neither the rows nor the chat name one.
        schema.omittedColumns = {{"message", "destination_caller_id"}, {"message", "account"}};
        ChatDBBuilder builder(dbPath(), schema);
        std::int64_t chat = builder.chat({{"guid", "one"}, {"service_name", "iMessage"}});
        std::int64_t group = builder.chat({{"guid", "group"}, {"style", 43}});
        std::int64_t alice = builder.handle("+15550001");
        builder.member(chat, alice);
        builder.member(group, alice);
        builder.member(group, builder.handle("bob@example.com"));
        // This row has no handle_id, so its sender has to come from the chat. Its empty
        // thread_originator_guid must count as no reply at all.
        plainRow = builder.message({{"guid", "P"},
                                    {"text", "hello"},
                                    {"date", 10},
                                    {"date_read", 11},
                                    {"thread_originator_guid", ""}},
                                   chat);
        builder.message({{"guid", "S"},
                         {"text", "sms"},
                         {"date", 20},
                         {"service", "SMS"},
                         {"is_from_me", 1},
                         {"thread_originator_guid", "P"}},
                        chat);
        // The row still holds text, a body of three meaningless bytes and both dates. As it was
        // retracted, none of the content may reach the message, nor may the body be reported as
        // unreadable.
        unsentRow = builder.message({{"guid", "U"},
                                     {"text", "secret"},
                                     {"attributedBody", ChatCell::Blob{1, 2, 3}},
                                     {"date", 30},
                                     {"date_edited", 31},
                                     {"date_retracted", 32},
                                     {"service", "RCS"}},
                                    chat);
        // A service name the reader does not know gives Service::unknown and no failure.
        builder.message({{"guid", "E"},
                         {"text", "edited"},
                         {"date", 40},
                         {"date_edited", 41},
                         {"service", "Carrier Pigeon"}},
                        chat);
        // An edit date with no text, body or attachment left means that the content was taken
        // away, so this row becomes an unsent message.
        builder.message({{"guid", "V"}, {"date", 50}, {"date_edited", 51}}, chat);
        emptyGUIDRow = builder.message({{"guid", ""}, {"text", "no guid"}, {"date", 60}}, chat);
        std::int64_t withFiles = builder.message({{"guid", "F"}, {"date", 70}}, chat);
        // The transfer name is empty here, so the file name has to be taken from the end of the
        // stored path.
        builder.attach(withFiles, builder.attachment({{"guid", "A1"},
                                                      {"filename", "/present/dir/photo.jpg"},
                                                      {"mime_type", "image/jpeg"},
                                                      {"total_bytes", 7},
                                                      {"transfer_name", ""}}));
        builder.attach(withFiles, builder.attachment({{"guid", ""},
                                                      {"filename", "/backup/x/clip.mov"},
                                                      {"transfer_name", "Clip.mov"}}));
        // With neither a path nor a transfer name, the attachment has nothing to be located by,
        // and its file name has to be made up.
        builder.attach(withFiles, builder.attachment({{"guid", "A3"}, {"filename", nullptr}}));
        builder.message({{"guid", "G1"}, {"text", "who?"}, {"date", 80}}, group);
        builder.finish();
    }
    // The locator notes each path it is asked about, so the test can check which attachments are
    // looked up and in what order.
    std::vector<std::string> asked;
    auto source = open(std::nullopt, macInfo(), [&](const std::string& stored) {
        asked.push_back(stored);
        if (stored.starts_with("/present/"))
            return MessagesDBSource::AttachmentLocation::file(stored);
        return MessagesDBSource::AttachmentLocation::available();
    });
    ASSERT_TRUE(source);
    // The schema has no caller or account column, and neither the info nor the call names an
    // owner, so there is none and the opening succeeds all the same.
    EXPECT_EQ(source->ownerHandle(), std::nullopt);
    EXPECT_EQ(source->info().ownerHandle, std::nullopt);

    auto contents = read(*source, "one");
    ASSERT_EQ(contents.messages.size(), 7u);
    const Message& plain = contents.messages[0];
    // The id joins the source kind and the row number. The evidence id is built from the GUID when
    // there is one, and from this id when there is none, as the message with the empty GUID shows.
    EXPECT_EQ(plain.id, "macMessages:" + std::to_string(plainRow));
    EXPECT_EQ(plain.evidenceID(), "guid:P");
    EXPECT_EQ(plain.mergedIDs(), std::vector<std::string>{plain.id});
    // Incoming without a handle in a chat of one member: that member, named by the contacts.
    EXPECT_EQ(plain.sender, (Participant{"+15550001", "Alice A", false}));
    // The row was written without a service while its chat says iMessage, and that is the result.
    EXPECT_EQ(plain.service, Service::iMessage);
    EXPECT_EQ(plain.rare().dateRead, Date(11));
    EXPECT_EQ(plain.rare().replyToGUID, std::nullopt);

    const Message& sms = contents.messages[1];
    // A sent message without a known owner still has a sender marked as the owner; just its handle
    // is empty.
    EXPECT_EQ(sms.sender, (Participant{"", std::nullopt, true}));
    EXPECT_EQ(sms.service, Service::sms);
    EXPECT_EQ(sms.rare().replyToGUID, "P");

    const Message& unsent = contents.messages[2];
    EXPECT_EQ(unsent.id, "macMessages:" + std::to_string(unsentRow));
    EXPECT_TRUE(unsent.isUnsent);
    EXPECT_FALSE(unsent.isEdited);
    EXPECT_EQ(unsent.text, "");
    // The edit date 31 is dropped for a retracted message, and the retraction date 32 is the one
    // kept, as dateUnsent.
    EXPECT_EQ(unsent.rare().dateEdited, std::nullopt);
    EXPECT_EQ(unsent.rare().dateUnsent, Date(32));
    EXPECT_FALSE(unsent.bodyUndecodable);
    EXPECT_EQ(unsent.service, Service::rcs);

    const Message& edited = contents.messages[3];
    EXPECT_TRUE(edited.isEdited);
    EXPECT_EQ(edited.rare().dateEdited, Date(41));
    EXPECT_EQ(edited.service, Service::unknown);

    const Message& vanished = contents.messages[4];
    EXPECT_TRUE(vanished.isUnsent);
    // There is no retraction date in this row, so the edit date 51 serves as the time at which the
    // content went away.
    EXPECT_EQ(vanished.rare().dateUnsent, Date(51));

    const Message& noGUID = contents.messages[5];
    // An empty GUID is turned into no GUID; kept as "", it would make unrelated messages look
    // alike.
    EXPECT_EQ(noGUID.guid, std::nullopt);
    EXPECT_EQ(noGUID.evidenceID(), "id:macMessages:" + std::to_string(emptyGUIDRow));

    const Message& files = contents.messages[6];
    ASSERT_EQ(files.attachments.size(), 3u);
    EXPECT_EQ(files.attachments[0].id, "A1");
    EXPECT_EQ(files.attachments[0].filename, "photo.jpg");
    EXPECT_EQ(files.attachments[0].localURL, std::filesystem::path("/present/dir/photo.jpg"));
    EXPECT_TRUE(files.attachments[0].isAvailable);
    EXPECT_EQ(files.attachments[0].byteCount, 7);
    // The stored GUID is empty, so an id beginning with "attachment:" is generated. rfind with
    // position 0 looks for the prefix at the very start and nowhere else.
    EXPECT_EQ(files.attachments[1].id.rfind("attachment:", 0), 0u);
    EXPECT_EQ(files.attachments[1].filename, "Clip.mov");
    // Available and having a local file are separate facts: the locator answered available() for
    // this path, so there is no URL although the attachment can be had.
    EXPECT_EQ(files.attachments[1].localURL, std::nullopt);
    EXPECT_TRUE(files.attachments[1].isAvailable);
    EXPECT_EQ(files.attachments[2].filename.rfind("attachment-", 0), 0u);
    EXPECT_FALSE(files.attachments[2].isAvailable);
    EXPECT_EQ(files.attachments[2].storedPath, std::nullopt);
    // Only attachments with a stored path are located.
    EXPECT_EQ(asked, (std::vector<std::string>{"/present/dir/photo.jpg", "/backup/x/clip.mov"}));

    auto group = read(*source, "group");
    ASSERT_EQ(group.messages.size(), 1u);
    // This group has two members and the row names no sender, so picking either would be a guess;
    // the sender is "Unknown".
    EXPECT_EQ(group.messages[0].sender, (Participant{"Unknown", std::nullopt, false}));
}

// A handle of nothing but blanks must be treated like a missing one wherever it can turn up: as a
// member, a writer, a former member, the target of an event and the actor of a reaction.
TEST_F(MessagesDBSourceTest, AnEmptyOrBlankHandleNamesNobody) {
    // Each blank spelling: a one-to-one chat whose only member has it and who wrote, a pair chat
    // that also lists Alice, and a group where it wrote, was added and reacted.
    const std::vector<std::string> blanks = {"", " ", "\t\n", "\u3000\u00A0",
                                             std::string("\0 ", 2)};
    {
        ChatDBBuilder builder(dbPath());
        std::int64_t alice = builder.handle("+15550001");
        std::int64_t bob = builder.handle("bob@example.com");
        // Three chats are made per spelling, always in the order alone, pair, group. The checks
        // below find them at 3 * i, 3 * i + 1 and 3 * i + 2.
        for (std::size_t i = 0; i < blanks.size(); ++i) {
            const std::string n = std::to_string(i);
            // The last spelling is a NUL followed by a space. It is built with an explicit length
            // because a plain C string would end at the NUL and repeat the empty case.
            std::int64_t blank = builder.handle(blanks[i]);
            std::int64_t alone = builder.chat({{"guid", "alone-" + n}, {"style", 45}});
            builder.member(alone, blank);
            builder.message({{"guid", "A" + n}, {"text", "a"}, {"date", 10}, {"handle_id", blank}},
                            alone);
            std::int64_t pair = builder.chat({{"guid", "pair-" + n}, {"style", 45}});
            builder.member(pair, blank);
            builder.member(pair, alice);
            builder.message({{"guid", "P" + n}, {"text", "p"}, {"date", 10}, {"handle_id", blank}},
                            pair);
            // The group has two named members, so a blank writer cannot be put down to a single
            // remaining person as in the pair chat.
            std::int64_t group = builder.chat({{"guid", "group-" + n}, {"style", 43}});
            builder.member(group, alice);
            builder.member(group, bob);
            builder.message({{"guid", "G" + n}, {"text", "g"}, {"date", 10}, {"handle_id", blank}},
                            group);
            // Alice is the actor and the blank handle is the one acted on, which tests the two
            // sides of an event separately.
            builder.message({{"guid", "J" + n},
                             {"date", 20},
                             {"item_type", 1},
                             {"handle_id", alice},
                             {"other_handle", blank}},
                            group);
            // The target names message G of the same group, so the reaction has to appear on that
            // message and not as a message of its own.
            builder.message({{"guid", "R" + n},
                             {"date", 30},
                             {"associated_message_type", 2000},
                             {"associated_message_guid", "p:0/G" + n},
                             {"handle_id", blank}},
                            group);
        }
        builder.finish();
    }
    auto source = open(std::nullopt, macInfo("owner@example.com"));
    ASSERT_TRUE(source);
    auto conversations = source->conversations();
    ASSERT_TRUE(conversations.has_value()) << description(conversations.error());
    // Five spellings with three chats each make 15 conversations; the index arithmetic below
    // depends on none being left out.
    ASSERT_EQ(conversations->size(), 3 * blanks.size());
    const Participant owner{"owner@example.com", std::nullopt, true};
    const Participant alice{"+15550001", "Alice A", false};
    const Participant unknown{"Unknown", std::nullopt, false};
    for (std::size_t i = 0; i < blanks.size(); ++i) {
        const std::string n = std::to_string(i);
        SCOPED_TRACE("blank spelling " + n);
        const Conversation& alone = (*conversations)[3 * i];
        // The blank member is dropped from the list, leaving the owner alone, and the title falls
        // through to the GUID as no name or identifier is left.
        EXPECT_EQ(alone.participants, std::vector<Participant>{owner});
        EXPECT_EQ(alone.title, "alone-" + n);
        EXPECT_FALSE(alone.isGroup);
        const Conversation& pair = (*conversations)[3 * i + 1];
        // With the blank member gone Alice is the one other person. That gives the title, and also
        // the sender of the blank writer's message further down.
        EXPECT_EQ(pair.participants, (std::vector<Participant>{alice, owner}));
        EXPECT_EQ(pair.title, "Alice A");
        // The group's blank writer is no former member.
        EXPECT_EQ((*conversations)[3 * i + 2].participants.size(), 3u);

        auto aloneRead = read(*source, "alone-" + n);
        ASSERT_EQ(aloneRead.messages.size(), 1u);
        // No named member is left to attribute the message to, so the sender is "Unknown".
        EXPECT_EQ(aloneRead.messages[0].sender, unknown);
        auto pairRead = read(*source, "pair-" + n);
        ASSERT_EQ(pairRead.messages.size(), 1u);
        EXPECT_EQ(pairRead.messages[0].sender, alice);
        auto groupRead = read(*source, "group-" + n);
        ASSERT_EQ(groupRead.messages.size(), 1u);
        // Alice and Bob are both possible here, so the blank writer stays unknown, in contrast to
        // the pair chat.
        EXPECT_EQ(groupRead.messages[0].sender, unknown);
        ASSERT_EQ(groupRead.messages[0].rare().reactionEvents.size(), 1u);
        EXPECT_EQ(groupRead.messages[0].rare().reactionEvents[0].actorName, "Unknown");
        // The event survives although its target is blank: the actor is kept and the target is
        // left empty, not filled with "Unknown".
        ASSERT_EQ(groupRead.events.size(), 1u);
        EXPECT_EQ(groupRead.events[0].actor, alice);
        EXPECT_EQ(groupRead.events[0].target, std::nullopt);
    }
}

// A body that was cut short can still give its text, and the message then carries a note. The rows
// set this apart from a whole body, one that cannot be decoded at all, and a damaged one that was
// taken back.
TEST_F(MessagesDBSourceTest, ADamagedBodyGivesTheTextItHoldsWithAReadingNote) {
    {
        ChatDBBuilder builder(dbPath());
        std::int64_t chat = builder.chat({{"guid", "one"}});
        builder.message({{"guid", "D"},
                         {"attributedBody", ts::cutCharacters(157, "Running late, see")},
                         {"date", 10}},
                        chat);
        builder.message(
            {{"guid", "W"}, {"attributedBody", ts::attributedString("whole")}, {"date", 20}}, chat);
        // These three bytes hold no text that could be saved, so the message is marked undecodable
        // and its text stays empty.
        builder.message({{"guid", "X"}, {"attributedBody", ChatCell::Blob{1, 2, 3}}, {"date", 30}},
                        chat);
        // The same kind of damage as in the first row, but with a retraction date, which must
        // suppress the text and the note together.
        builder.message({{"guid", "U"},
                         {"attributedBody", ts::cutCharacters(157, "taken back")},
                         {"date", 40},
                         {"date_edited", 41},
                         {"date_retracted", 42}},
                        chat);
        // The text ends in two spaces. They belong to what was stored and must come through
        // unchanged.
        builder.message({{"guid", "R"},
                         {"attributedBody", ts::cutCharactersBeforeRuns(157, "This is parsing  ")},
                         {"date", 50}},
                        chat);
        builder.finish();
    }
    auto source = open();
    ASSERT_TRUE(source);
    auto contents = read(*source, "one");
    struct Expected {
        std::string text;
        bool undecodable;
        std::vector<std::string> notes;
    };
    const std::vector<std::string> damaged{std::string(MessagesDBSource::damagedBodyNote)};
    std::vector<Expected> expected = {
        {"Running late, see", false, damaged},
        {"whole", false, {}},
        {"", true, {}},
        // A message taken back shows no text, so there is nothing to note.
        {"", false, {}},
        {"This is parsing  ", false, damaged},
    };
    ASSERT_EQ(contents.messages.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const Message& m = contents.messages[i];
        EXPECT_EQ(m.text, expected[i].text);
        // Two different outcomes are kept apart: text saved from a damaged body brings a note and
        // leaves this flag false, whereas an undecodable body sets the flag and adds no note.
        EXPECT_EQ(m.bodyUndecodable, expected[i].undecodable);
        EXPECT_EQ(m.readingNotes("UTC"), expected[i].notes);
    }
}

// One chat is filled with rows before, on, between and after two bounds, and read once with the
// bounds and once without. Dates are offsets from a base, with 10 as the lower and 20 as the upper
// bound.
TEST_F(MessagesDBSourceTest, DateRangeEventsAndOrder) {
    const std::int64_t base = 700'000'000;
    {
        ChatDBBuilder builder(dbPath());
        std::int64_t chat = builder.chat({{"guid", "C"}, {"style", 43}});
        std::int64_t alice = builder.handle("+15550001");
        std::int64_t bob = builder.handle("bob@example.com");
        // A group event before the lower bound is not thrown away but reported apart from the
        // others, unlike the ordinary message one second later.
        builder.message({{"guid", "early-event"},
                         {"date", base + 5},
                         {"item_type", 2},
                         {"group_title", "Old"},
                         {"handle_id", alice}},
                        chat);
        builder.message({{"guid", "early"}, {"text", "too early"}, {"date", base + 6}}, chat);
        builder.message({{"guid", "lower"}, {"text", "at lower"}, {"date", base + 10}}, chat);
        // In nanoseconds: the database sorts it last, the reader puts it in its place.
        builder.message({{"guid", "ns"}, {"text", "nanos"}, {"date", (base + 15) * 1'000'000'000}},
                        chat);
        // Both rows have the same date and the one named "b" is inserted first. The expected order
        // keeps it first, so ties follow the rows and not the GUIDs.
        builder.message({{"guid", "tie-b"}, {"text", "b"}, {"date", base + 12}}, chat);
        builder.message({{"guid", "tie-a"}, {"text", "a"}, {"date", base + 12}}, chat);
        builder.message({{"guid", "added"},
                         {"date", base + 13},
                         {"item_type", 1},
                         {"group_action_type", 0},
                         {"handle_id", alice},
                         {"other_handle", bob}},
                        chat);
        builder.message({{"guid", "upper"}, {"text", "at upper"}, {"date", base + 20}}, chat);
        builder.message({{"guid", "late"}, {"text", "too late"}, {"date", base + 21}}, chat);
        // The date column holds text here, which gives no date. The message cannot be placed in a
        // range, so it is left out of the list and counted.
        builder.message({{"guid", "undated"}, {"text", "no date"}, {"date", "n/a"}}, chat);
        builder.message({{"guid", "undated-event"}, {"item_type", 2}}, chat);
        // An item type of 1 with action 5 matches no known event. The row gives neither an event
        // nor a message, although its date lies inside the range.
        builder.message(
            {{"guid", "no-event"}, {"date", base + 14}, {"item_type", 1}, {"group_action_type", 5}},
            chat);
        builder.message({{"guid", "reaction"},
                         {"date", base + 14},
                         {"associated_message_type", 2000},
                         {"associated_message_guid", "p:0/lower"},
                         {"handle_id", bob}},
                        chat);
        builder.finish();
    }
    auto source = open();
    ASSERT_TRUE(source);
    // Both bounds are inclusive: the rows at exactly base + 10 and base + 20 are expected in the
    // result.
    auto contents = read(*source, "C", Date(base + 10), Date(base + 20));
    std::vector<std::string> order;
    for (const Message& message : contents.messages)
        order.push_back(*message.guid);
    EXPECT_EQ(order, (std::vector<std::string>{"lower", "tie-b", "tie-a", "ns", "upper"}));
    // The stored value was (base + 15) * 1'000'000'000, or 700000015000000000. It must be read as
    // nanoseconds and come out as the same moment as base + 15 seconds.
    EXPECT_EQ(contents.messages[3].date, Date(base + 15));
    // Two rows lack a date, but the count is 1: the undated group event is not a message and is
    // left out of it.
    EXPECT_EQ(contents.undated, 1);
    EXPECT_EQ(contents.oversized, 0);
    ASSERT_EQ(contents.earlierEvents.size(), 1u);
    EXPECT_EQ(contents.earlierEvents[0].kind, Kind::renamed);
    EXPECT_EQ(contents.earlierEvents[0].newTitle, "Old");
    // Of the event rows just "added" remains: one is too early, one has no date and one has an
    // action without meaning.
    ASSERT_EQ(contents.events.size(), 1u);
    EXPECT_EQ(contents.events[0].kind, Kind::memberAdded);
    EXPECT_EQ(contents.events[0].guid, "added");
    EXPECT_EQ(contents.events[0].actor, (Participant{"+15550001", "Alice A", false}));
    EXPECT_EQ(contents.events[0].target, (Participant{"bob@example.com", std::nullopt, false}));
    EXPECT_EQ(contents.events[0].source, SourceKind::macMessages);

    // Reactions stay off the list and land on their target.
    const Message& lower = contents.messages[0];
    ASSERT_EQ(lower.rare().reactionEvents.size(), 1u);
    EXPECT_EQ(lower.rare().reactionEvents[0].actorHandle, "bob@example.com");
    // The summary lines are derived from the event list, so the two fields of a message must not
    // drift apart.
    EXPECT_EQ(lower.rare().reactions, ReactionEvent::summaryLines(lower.rare().reactionEvents));
    EXPECT_FALSE(lower.rare().reactions.empty());

    // Without bounds every dated row is inside; ordinary rows before a bound are gone, not early.
    auto all = read(*source, "C");
    // The seven are early, lower, tie-b, tie-a, ns, upper and late. The message without a date
    // stays out even when no bounds are given.
    EXPECT_EQ(all.messages.size(), 7u);
    EXPECT_EQ(all.events.size(), 2u);
    // Without a lower bound nothing can be earlier than it, so "early-event" moves to the ordinary
    // events and makes them two.
    EXPECT_TRUE(all.earlierEvents.empty());
    // The shorter call has to give the same messages and the same undated count as the full read
    // with equal bounds.
    auto pair = source->messagesWithUndatedCount("C", Date(base + 10), Date(base + 20));
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->first, contents.messages);
    EXPECT_EQ(pair->second, 1);
}

// Feeds single records to collectReactions and checks the map it returns, keyed by the target's
// GUID. No database is needed, so the source is built through its constructor with a null one.
TEST(MessagesDBSourceReactions, CollectedByTargetWithPartsAndRemovals) {
    auto source =
        std::shared_ptr<MessagesDBSource>(new MessagesDBSource(macInfo(), lookup, {}, nullptr));
    struct Case {
        std::string name;
        std::int64_t type;
        std::optional<std::string> stored;
        std::optional<std::string> emoji;
        std::optional<std::string> handle;
        bool fromMe;
        // Expected: the key, or none when the row gives nothing.
        std::optional<std::string> key;
        std::int64_t kind;
        std::int64_t part;
        bool removal;
        std::string actorHandle;
        std::optional<std::string> actorName;
        std::optional<std::string> expectedEmoji;
    };
    // Types 2000 and up add a reaction and 3000 and up remove one; a removal is stored under the
    // kind it undoes, so 3001 becomes kind 2001 with the removal flag. 1999 and 4000 fall outside
    // and give nothing. An emoji is kept for kind 2006 alone: type 3006 keeps it, type 2005 drops
    // it. Rows with no key leave out the remaining fields, as they are not compared.
    std::vector<Case> cases = {
        {"loved part 1", 2001, "p:1/G", std::nullopt, "+15550001", false, "G", 2001, 1, false,
         "+15550001", "Alice A", std::nullopt},
        {"removal", 3001, "p:1/G", std::nullopt, "+15550001", false, "G", 2001, 1, true,
         "+15550001", "Alice A", std::nullopt},
        {"bp prefix", 2000, "bp:G", std::nullopt, "x@example.com", false, "G", 2000, 0, false,
         "x@example.com", std::nullopt, std::nullopt},
        {"empty part", 2000, "p:/G", std::nullopt, std::nullopt, true, "G", 2000, 0, false, "",
         std::nullopt, std::nullopt},
        {"part out of range", 2000, "p:20000/G", std::nullopt, std::nullopt, true, "G", 2000, 0,
         false, "", std::nullopt, std::nullopt},
        {"no slash", 2000, "p:G", std::nullopt, std::nullopt, true, "p:G", 2000, 0, false, "",
         std::nullopt, std::nullopt},
        {"emoji removal", 3006, "G", "🎉", std::nullopt, true, "G", 2006, 0, true, "", std::nullopt,
         "🎉"},
        {"emoji only on 2006", 2005, "G", "🎉", std::nullopt, true, "G", 2005, 0, false, "",
         std::nullopt, std::nullopt},
        {"incoming without handle", 2002, "G", std::nullopt, std::nullopt, false, "G", 2002, 0,
         false, "", "Unknown", std::nullopt},
        {"below range", 1999, "G", std::nullopt, std::nullopt, false, std::nullopt},
        {"above range", 4000, "G", std::nullopt, std::nullopt, false, std::nullopt},
        {"no target", 2000, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Record row;
        row.guid = "R";
        row.date = Date(9);
        row.associatedMessageType = c.type;
        row.associatedMessageGUID = c.stored;
        row.associatedMessageEmoji = c.emoji;
        row.handle = c.handle;
        row.isFromOwner = c.fromMe;
        auto map = source->collectReactions({row});
        // A row that is no reaction, or has no target, must leave the map empty and not add an
        // entry under an empty key.
        if (!c.key) {
            EXPECT_TRUE(map.empty());
            continue;
        }
        ASSERT_EQ(map.size(), 1u);
        ASSERT_TRUE(map.contains(*c.key));
        const ReactionEvent& event = map.at(*c.key).front();
        EXPECT_EQ(event.kind, c.kind);
        EXPECT_EQ(event.part, c.part);
        EXPECT_EQ(event.isRemoval, c.removal);
        // An own reaction has an empty actor handle and no name, because isFromMe already says who
        // it was. An incoming one without a handle also has an empty handle, but is named
        // "Unknown".
        EXPECT_EQ(event.actorHandle, c.actorHandle);
        EXPECT_EQ(event.actorName, c.actorName);
        EXPECT_EQ(event.emoji, c.expectedEmoji);
        EXPECT_EQ(event.guid, "R");
        EXPECT_EQ(event.date, Date(9));
        EXPECT_EQ(event.isFromMe, c.fromMe);
    }

    // Row order is kept under one target; each handle is looked up once.
    int lookups = 0;
    // This second source counts calls to the contact lookup, which can be slow when many reactions
    // come from the same person.
    auto counting = std::shared_ptr<MessagesDBSource>(new MessagesDBSource(
        macInfo(),
        [&](const std::string& handle) {
            ++lookups;
            return lookup(handle);
        },
        {}, nullptr));
    // Three reactions of types 2000, 2001 and 2002 come from one handle and point at one target,
    // so they must share a single key.
    std::vector<Record> rows(3);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].associatedMessageType = 2000 + static_cast<std::int64_t>(i);
        rows[i].associatedMessageGUID = "T";
        rows[i].handle = "+15550001";
    }
    auto map = counting->collectReactions(rows);
    ASSERT_EQ(map.at("T").size(), 3u);
    // The last row is still last in the list. Order matters because a removal has to follow the
    // reaction it takes back.
    EXPECT_EQ(map.at("T")[2].kind, 2002);
    EXPECT_EQ(lookups, 1);
}

// Turns single records into group events, or into none, without a database. Item type and action
// choose the kind; handle, otherHandle and the sent flag decide who acted and on whom.
TEST(MessagesDBSourceGroupEvents, KindsActorsAndTargets) {
    auto source =
        std::shared_ptr<MessagesDBSource>(new MessagesDBSource(macInfo(), lookup, {}, nullptr));
    MessagesDatabase::ChatRecord chat;
    // An owner named by the chat lets the test see whom a sent event is credited to, as the source
    // info here names no owner.
    chat.ownerHandle = "chat-owner@example.com";
    const Participant alice{"+15550001", "Alice A", false};
    const Participant carol{"carol@example.com", "Carol C", false};
    struct Case {
        std::string name;
        std::int64_t item;
        std::int64_t action;
        bool fromMe;
        std::optional<std::string> handle;
        std::optional<std::string> other;
        std::optional<Kind> kind;
        std::optional<Participant> actor;
        std::optional<Participant> target;
    };
    // Type 1 adds with action 0 and removes with action 1. Type 2 is a rename whatever the action,
    // here 9. Type 3 with action 0 depends on the handles: two mean that one person removed the
    // other, a single one means that this person left, even if it stands in otherHandle. Actions 1
    // and 2 of type 3 are photo changes, and a photo change by nobody known keeps its actor empty.
    std::vector<Case> cases = {
        {"added", 1, 0, false, "+15550001", "carol@example.com", Kind::memberAdded, alice, carol},
        {"removed", 1, 1, true, std::nullopt, "carol@example.com", Kind::memberRemoved,
         Participant{"chat-owner@example.com", std::nullopt, true}, carol},
        {"other action", 1, 5, false, "+15550001", std::nullopt, std::nullopt},
        {"renamed", 2, 9, false, "+15550001", std::nullopt, Kind::renamed, alice, std::nullopt},
        {"removed by someone", 3, 0, false, "+15550001", "carol@example.com", Kind::memberRemoved,
         alice, carol},
        {"left", 3, 0, false, "+15550001", std::nullopt, Kind::memberLeft, alice, std::nullopt},
        {"left, named only as the member", 3, 0, false, std::nullopt, "carol@example.com",
         Kind::memberLeft, carol, std::nullopt},
        {"photo", 3, 1, false, std::nullopt, std::nullopt, Kind::photoChanged, std::nullopt,
         std::nullopt},
        {"photo removed", 3, 2, false, "+15550001", std::nullopt, Kind::photoChanged, alice,
         std::nullopt},
        {"other departure action", 3, 3, false, "+15550001", std::nullopt, std::nullopt},
        {"other item type", 4, 0, false, "+15550001", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Record row;
        row.rowID = 77;
        // The GUID is empty in all cases, so each event also shows that an empty one is turned
        // into none.
        row.guid = "";
        row.itemType = c.item;
        row.groupActionType = c.action;
        row.isFromOwner = c.fromMe;
        row.handle = c.handle;
        row.otherHandle = c.other;
        // The title is set whatever the kind, to prove that just a rename carries it over into
        // newTitle.
        row.groupTitle = "Title";
        auto event = source->groupEventForRecord(row, Date(3), chat);
        if (!c.kind) {
            EXPECT_EQ(event, std::nullopt);
            continue;
        }
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(event->kind, *c.kind);
        EXPECT_EQ(event->actor, c.actor);
        EXPECT_EQ(event->target, c.target);
        EXPECT_EQ(event->newTitle,
                  *c.kind == Kind::renamed ? std::optional<std::string>("Title") : std::nullopt);
        // Events use the same id scheme as messages, the source kind followed by the row number.
        EXPECT_EQ(event->id, "macMessages:77");
        EXPECT_EQ(event->guid, std::nullopt);
        EXPECT_EQ(event->date, Date(3));
    }
}

// readIssues reports what would otherwise look like an empty or thin result: tables replaced by
// views, and messages that belong to no conversation.
TEST_F(MessagesDBSourceTest, ReadIssuesNoteUnlinkedRowsAndViews) {
    struct Case {
        std::string name;
        ChatDBSchema schema;
        bool messageWithoutChat;
        std::vector<std::string> expected;
    };
    ChatDBSchema handleView;
    handleView.viewsInPlaceOf = {"handle"};
    // The number in the text is the count of stored message rows, which is one in the cases that
    // use it.
    const std::string unlinked =
        "no readable messages: the database has 1 message row(s), but none of them could be "
        "linked to a conversation (the database may be damaged)";
    // An empty database gets no note, because having no messages is not a sign of damage. When two
    // notes apply, the one about views comes before the one about unlinked rows.
    std::vector<Case> cases = {
        {"empty database", {}, false, {}},
        {"rows linked to no chat", {}, true, {unlinked}},
        {"view and unlinked rows",
         handleView,
         true,
         {"the database has a view in place of the table(s) handle, which Vellumark does not "
          "read; senders, members or attachments may be missing and conversations may be split",
          unlinked}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dbPath());
        {
            ChatDBBuilder builder(dbPath(), c.schema);
            // No chat is passed, so the row is stored without any link to a conversation.
            if (c.messageWithoutChat)
                builder.message({{"text", "orphan"}, {"date", 1}});
            builder.finish();
        }
        auto source = open();
        ASSERT_TRUE(source);
        EXPECT_EQ(source->readIssues().value(), c.expected);
        // The second call must give the same list again, not a longer one with the notes added
        // twice.
        EXPECT_EQ(source->readIssues().value(), c.expected);
        // Closed before the next round removes the database file and builds a new one at the same
        // path.
        source->close();
    }
}

// Two questions are answered per case: which owner the source settles on, and which owner each
// sent message gets. One sent row names its caller, one leaves it to its chat, and one has nothing
// but the source to go by.
TEST_F(MessagesDBSourceTest, OwnerHandleChoiceAndOutgoingSenders) {
    {
        ChatDBBuilder builder(dbPath());
        // The login has the prefix "e:", which has to be gone from the sender's handle further
        // down.
        std::int64_t chat = builder.chat({{"guid", "C"}, {"account_login", "e:chat@example.com"}});
        std::int64_t plain = builder.chat({{"guid", "P"}});
        builder.message({{"guid", "row"},
                         {"date", 1},
                         {"is_from_me", 1},
                         {"destination_caller_id", "row@example.com"}},
                        chat);
        builder.message({{"guid", "chat"}, {"date", 2}, {"is_from_me", 1}}, chat);
        builder.message({{"guid", "me"}, {"date", 3}, {"is_from_me", 1}}, plain);
        builder.finish();
    }
    struct Case {
        std::string name;
        std::optional<std::string> given;
        std::optional<std::string> infoOwner;
        std::string ownerHandle;
        std::string ownerAfter;
    };
    std::vector<Case> cases = {
        {"from the database", std::nullopt, std::nullopt, "row@example.com", "row@example.com"},
        {"from the source info", std::nullopt, "info@example.com", "info@example.com",
         "info@example.com"},
        {"given", "given@example.com", "info@example.com", "given@example.com", "info@example.com"},
        {"given, info empty", "given@example.com", "", "given@example.com", "given@example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = open(c.given, macInfo(c.infoOwner));
        ASSERT_TRUE(source);
        EXPECT_EQ(source->ownerHandle(), c.ownerHandle);
        EXPECT_EQ(source->info().ownerHandle, c.ownerAfter);
        auto chat = read(*source, "C");
        ASSERT_EQ(chat.messages.size(), 2u);
        // The more specific statement wins for each message: the caller in its own row, then the
        // login of its chat, and the source's owner last. So these two senders are the same in all
        // four cases.
        EXPECT_EQ(chat.messages[0].sender, (Participant{"row@example.com", std::nullopt, true}));
        EXPECT_EQ(chat.messages[1].sender, (Participant{"chat@example.com", std::nullopt, true}));
        auto plain = read(*source, "P");
        ASSERT_EQ(plain.messages.size(), 1u);
        // This row and its chat name nobody, so the sender changes with the case and follows the
        // source's owner.
        EXPECT_EQ(plain.messages[0].sender, (Participant{c.ownerHandle, std::nullopt, true}));
        source->close();
    }
}

// A read that is stopped must end with an error that can be told from a real failure, whether the
// stop comes midway or before the start, and must leave the source usable.
TEST_F(MessagesDBSourceTest, CancellationIsItsOwnCase) {
    {
        ChatDBBuilder builder(dbPath());
        std::int64_t chat = builder.chat({{"guid", "C"}});
        std::int64_t alice = builder.handle("+15550001");
        // There are far more rows than the 100 lookups after which the stop is requested, so the
        // read has plenty left to skip.
        for (int i = 0; i < 1200; ++i)
            builder.message({{"text", "m"}, {"date", i}, {"handle_id", alice}}, chat);
        builder.finish();
    }
    // The stop source and the counter are declared before the message source because its lookup
    // refers to both, so they have to outlive it.
    std::stop_source stopper;
    std::atomic<int> calls = 0;
    auto source = MessagesDBSource::open(dbPath(), macInfo(), [&](const std::string&) {
        // The task is cancelled while the rows are being read.
        if (++calls == 100)
            stopper.request_stop();
        // An empty result means that the contact is unknown, so the lookup serves here just as a
        // hook into the running read.
        return std::optional<std::string>();
    });
    ASSERT_TRUE(source.has_value());
    auto contents = (*source)->chatContents("C", std::nullopt, std::nullopt, stopper.get_token());
    ASSERT_FALSE(contents.has_value());
    EXPECT_TRUE(contents.error().isCancellation());
    // Had the read gone through all the rows and noticed the stop at the end, the count could have
    // reached 1200. Staying below shows that it ended early.
    EXPECT_LT(calls.load(), 1200);

    // The token is already stopped when the call is made, so no progress is needed for the
    // cancellation to be reported.
    std::stop_source already;
    already.request_stop();
    auto none = (*source)->chatContents("C", std::nullopt, std::nullopt, already.get_token());
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(none.error().isCancellation());
    // A read that is not cancelled still works afterwards.
    auto again = (*source)->chatContents("C", std::nullopt, std::nullopt);
    ASSERT_TRUE(again.has_value());
    // All rows are there again, so neither of the stopped reads left a partial result behind.
    EXPECT_EQ(again->messages.size(), 1200u);
}

// The token is stopped before each step starts: opening the database, opening the source and
// gathering the notes. Each must report cancellation and not success or some other error.
TEST_F(MessagesDBSourceTest, ACancelledStepIsReportedAsCancelledAndRemembersNothing) {
    {
        // Enough sent rows that the owner-handle count and the summaries run long enough for
        // SQLite to ask whether to stop; the short schema probes before them do not.
        ChatDBBuilder builder(dbPath());
        std::int64_t chat = builder.chat({{"guid", "C"}});
        // The 3000 rows spread over 500 different callers, six rows each, so the count of owner
        // handles has many groups to work through.
        for (int i = 0; i < 3000; ++i) {
            builder.message(
                {{"text", "m"},
                 {"date", i},
                 {"is_from_me", 1},
                 {"destination_caller_id", "owner" + std::to_string(i % 500) + "@example.com"}},
                chat);
        }
        builder.finish();
    }
    std::stop_source cancelled;
    cancelled.request_stop();

    // Opening: the database's own short checks may finish, the task is still cancelled.
    auto database = MessagesDatabase::initCopying(dbPath(), cancelled.get_token());
    ASSERT_FALSE(database.has_value());
    EXPECT_TRUE(database.error().isCancellation()) << description(database.error());

    // The source's opening: the owner-handle search is cancelled, so the opening is.
    auto refused = MessagesDBSource::open(dbPath(), macInfo(), {}, {}, std::nullopt, {}, false,
                                          cancelled.get_token());
    // A cancelled owner search must not be taken for "no owner found", which would let the opening
    // succeed with a wrong answer.
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().isCancellation()) << description(refused.error());

    // Notes: a cancelled summary is no evidence of damage, and nothing is kept for later.
    auto source = open();
    // This source is opened without a token, so its opening is complete and the cancellation below
    // concerns the notes alone.
    ASSERT_TRUE(source);
    auto notes = source->readIssues(cancelled.get_token());
    ASSERT_FALSE(notes.has_value());
    EXPECT_TRUE(notes.error().isCancellation());
    // The same source is asked again without a token. Had the stopped attempt been kept, this call
    // would return its error or a note about unlinked rows.
    auto later = source->readIssues();
    ASSERT_TRUE(later.has_value()) << description(later.error());
    // All rows are linked to the chat and no table was replaced by a view, so the right answer is
    // an empty list.
    EXPECT_EQ(*later, std::vector<std::string>{});
}

// Recent messages can lie in the write-ahead log beside the database and not yet in the main file.
// A sound log must be applied, a damaged one must be reported without stopping the opening. The
// source's life after close() is checked as well.
TEST_F(MessagesDBSourceTest, WriteAheadLogIsAppliedAndDamageReported) {
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged log" : "sound log");
        std::filesystem::remove(dbPath());
        // The log and its index from the round before must go too. Left in place, they would lie
        // beside a newly built database they do not belong to.
        std::filesystem::remove(dbPath().string() + "-wal");
        std::filesystem::remove(dbPath().string() + "-shm");
        {
            ChatDBBuilder builder(dbPath());
            std::int64_t chat = builder.chat({{"guid", "C"}});
            builder.message({{"text", "checkpointed"}, {"date", 1}}, chat);
            // The message before this call is meant for the main file and the one after it for the
            // log, so each part holds one of the two.
            builder.startLog();
            builder.message({{"text", "in the log"}, {"date", 2}}, chat);
            builder.finish();
        }
        // If no log were left on disk, the rest would pass without testing anything, so its
        // presence is asserted first.
        ASSERT_TRUE(std::filesystem::exists(dbPath().string() + "-wal"));
        if (damaged)
            ChatDBBuilder::damageLog(dbPath());
        auto source = open();
        ASSERT_TRUE(source);
        // A damaged log shows up as an issue on a source that did open, so the caller can still
        // read and warn.
        EXPECT_EQ(source->walIssue().has_value(), damaged);
        EXPECT_NE(source->copyURL(), dbPath());
        auto contents = read(*source, "C");
        // Contents are compared for the sound log alone: two messages, the second of which exists
        // nowhere but in the log.
        if (!damaged) {
            ASSERT_EQ(contents.messages.size(), 2u);
            EXPECT_EQ(contents.messages[1].text, "in the log");
        }
        EXPECT_TRUE(source->isUnchanged());
        source->close();
        // After close() the source no longer claims to be unchanged, although the original file
        // was not touched in between.
        EXPECT_FALSE(source->isUnchanged());
        // Closing deletes the private copy; copyURL() still returns the path where it was.
        EXPECT_FALSE(std::filesystem::exists(source->copyURL()));
        // A second close has to be harmless, since callers may close a source that is closed
        // already.
        source->close();
        auto afterClose = source->chatContents("C", std::nullopt, std::nullopt);
        ASSERT_FALSE(afterClose.has_value());
        // Reading after close() is an ordinary error. Reported as a cancellation, it would be
        // passed over as something the user had asked for.
        EXPECT_FALSE(afterClose.error().isCancellation());
    }
}

// The seventh argument asks for opening without a copy. That is refused for a file outside private
// storage and allowed for one inside it.
TEST_F(MessagesDBSourceTest, InPlaceOpeningOnlyForPrivateCopies) {
    ChatDBBuilder(dbPath()).finish();
    // The database itself is sound, so the refusal rests on where the file lies.
    auto outside = MessagesDBSource::open(dbPath(), macInfo(), {}, {}, std::nullopt, {}, true);
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(outside.error().kind, MessagesOpenError::Kind::database);

    auto folder = TemporaryStorage::makeDirectory("sms");
    ASSERT_TRUE(folder.has_value());
    // The copy goes into a folder made by TemporaryStorage, which is what allows the same content
    // to be opened in place now.
    std::filesystem::copy_file(dbPath(), *folder / "sms.db");
    auto inside =
        MessagesDBSource::open(*folder / "sms.db", macInfo(), {}, {}, std::nullopt, {}, true);
    ASSERT_TRUE(inside.has_value()) << description(inside.error());
    // No second copy is made: the path the source reports is the very file it was given.
    EXPECT_EQ((*inside)->copyURL(), *folder / "sms.db");
    (*inside)->close();
    // Unlike a copy the source made itself, a file opened in place is still there after close(),
    // so removing it is left to whoever created it.
    EXPECT_TRUE(std::filesystem::exists(*folder / "sms.db"));
}

} // namespace
} // namespace vellumark
