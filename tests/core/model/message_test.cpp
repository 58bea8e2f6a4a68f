// Message identity (evidence key, merged ids, identifiers), earlier texts, the shown text and the
// defaults of attachments and reaction events.
#include <stdexcept>
#include <unordered_set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/model/message.h"
#include "core/model/record_coding.h"
#include "core/model/source_info.h"

namespace vellumark {
namespace {

// An empty guid counts as none, so "" gives id:42 just as a missing one does. Otherwise the guid
// is used unchanged, case included: ABC and abc are different keys.
TEST(Message, EvidenceIDFollowsTheGUIDElseTheID) {
    struct Case {
        std::optional<std::string> guid;
        std::string expected;
    };
    std::vector<Case> cases{
        {std::nullopt, "id:42"},
        {"", "id:42"},
        {"ABC", "guid:ABC"},
        // No trimming: a guid of spaces is still a guid.
        {"  ", "guid:  "},
        {"abc", "guid:abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Message message({.id = "42", .guid = c.guid});
        EXPECT_EQ(message.evidenceID(), c.expected);
        // Readers can build the key without a message, so the static function must agree with what
        // the constructor fills in.
        EXPECT_EQ(Message::makeEvidenceID(c.guid, "42"), c.expected);
        EXPECT_EQ(message.mergedIDs(), std::vector<std::string>{"42"});
    }
}

// Defaults apply only to fields left out. An empty evidenceID and an empty mergedIDs list are
// given values and stay empty, although id and guid would yield guid:G and {"7"}.
TEST(Message, GivenEvidenceIDAndMergedIDsAreKeptAsGiven) {
    Message empty(
        {.id = "7", .guid = "G", .evidenceID = "", .mergedIDs = std::vector<std::string>{}});
    EXPECT_EQ(empty.evidenceID(), "");
    EXPECT_TRUE(empty.mergedIDs().empty());

    Message merged({.id = "7",
                    .guid = "G",
                    .evidenceID = "guid:OTHER",
                    .mergedIDs = std::vector<std::string>{"7", "p:3"}});
    EXPECT_EQ(merged.evidenceID(), "guid:OTHER");
    EXPECT_EQ(merged.mergedIDs(), (std::vector<std::string>{"7", "p:3"}));

    // The fields readers fill afterwards start empty.
    EXPECT_FALSE(merged.writtenTime || merged.writtenZone || merged.rare().readerNote);
    EXPECT_TRUE(merged.rare().reactionEvents.empty());
    EXPECT_TRUE(merged.rare().recoveredTextSources.empty());
}

// Only construction from fields derives the identifiers. Assigning id and guid to a default-made
// message does not, so code that fills one in steps must set both identifiers or call
// followIdentifierRules.
TEST(Message, DefaultMadeMessageHasNoEvidenceIDOrMergedIDsUntilGiven) {
    Message message;
    message.id = "x";
    message.guid = "G";
    EXPECT_EQ(message.evidenceID(), "");
    EXPECT_TRUE(message.mergedIDs().empty());

    message.setEvidenceID("guid:G");
    message.setMergedIDs({"x"});
    EXPECT_EQ(message.evidenceID(), "guid:G");
    EXPECT_EQ(message.mergedIDs(), std::vector<std::string>{"x"});

    // A source giving the message its library-wide id: both follow the rules from it again.
    Message given({.id = "7", .evidenceID = "guid:OTHER", .mergedIDs = std::vector<std::string>{}});
    given.id = "s:7";
    // Must come after the new id is set, as it derives from the current fields. It overwrites what
    // was given: without a guid, guid:OTHER becomes id:s:7.
    given.followIdentifierRules();
    EXPECT_EQ(given.evidenceID(), "id:s:7");
    EXPECT_EQ(given.mergedIDs(), std::vector<std::string>{"s:7"});
}

TEST(Message, CopiesOwnTheirRareFields) {
    Message original({.id = "1", .dateEdited = Date(4.0), .reactions = {"Loved by Me"}});
    original.editRare().readerNote = "note";

    Message copied(original);
    Message assigned;
    assigned = original;
    // The second round compares assigned with original after copied has been changed, so the loop
    // would also notice rare fields shared between the two copies.
    for (Message* copy : {&copied, &assigned}) {
        EXPECT_EQ(*copy, original);
        copy->editRare().reactions.push_back("Liked by Anna");
        copy->editRare().readerNote.reset();
    }
    EXPECT_EQ(original.rare().reactions, std::vector<std::string>{"Loved by Me"});
    EXPECT_EQ(original.rare().readerNote, "note");

    Message moved(std::move(copied));
    // Two, because the loop added one reaction to copied before it was moved from.
    EXPECT_EQ(moved.rare().reactions.size(), 2u);
    assigned = moved;
    EXPECT_EQ(assigned, moved);
}

TEST(Message, GivenIdentifiersTravelWithCopiesAndMovesAndEachCopyOwnsThem) {
    const std::vector<std::string> ids{"7", "p:3"};
    Message original({.id = "7", .guid = "G", .evidenceID = "guid:OTHER", .mergedIDs = ids});
    Message copied(original);
    Message assigned;
    assigned = original;
    Message moved(Message{original});
    Message moveAssigned;
    moveAssigned = Message{original};
    for (Message* other : {&copied, &assigned, &moved, &moveAssigned}) {
        EXPECT_EQ(*other, original);
        EXPECT_EQ(other->mergedIDs(), ids);
        EXPECT_EQ(other->evidenceID(), "guid:OTHER");
        EXPECT_TRUE(other->hasIdentifier("p:3"));
    }
    copied.setMergedIDs({"7", "q:1"});
    // Drops the given identifiers of this copy alone: the evidence id follows the guid G again,
    // and p:3 is no longer an identifier. original still has both afterwards, so the copies cannot
    // be sharing them.
    assigned.followIdentifierRules();
    EXPECT_EQ(original.mergedIDs(), ids);
    EXPECT_EQ(copied.mergedIDs(), (std::vector<std::string>{"7", "q:1"}));
    EXPECT_EQ(assigned.mergedIDs(), std::vector<std::string>{"7"});
    EXPECT_EQ(assigned.evidenceID(), "guid:G");
    EXPECT_FALSE(assigned.hasIdentifier("p:3"));
}

TEST(Message, WrittenTimesReadInPlaceStayReadableInCopiesAndMovedTexts) {
    auto file = std::make_shared<std::string>("12/03/2021, 14:05 - A: hi\nEurope/Berlin");
    Message original({.id = "1"});
    // The time is the first 17 bytes and the zone the last 13. Both are views into the string, so
    // the message takes a share in it to keep them readable.
    original.setWrittenInPlace(file, std::string_view(*file).substr(0, 17),
                               std::string_view(*file).substr(file->size() - 13));
    // Tells whether any message still holds the string without holding it itself. Once file is
    // reset, the messages are its only owners.
    std::weak_ptr<std::string> watched = file;
    file.reset();

    Message copied(original);
    Message assigned;
    assigned = original;
    // A text taken out of its message owns its bytes: nothing keeps the file for it.
    SourceText taken = std::move(Message(original).writtenTime);
    EXPECT_TRUE(copied.writtenTime.readsInPlace());
    EXPECT_FALSE(taken.readsInPlace());
    original = Message();
    EXPECT_FALSE(watched.expired());

    Message moved(std::move(copied));
    for (const Message* message : {&moved, &assigned}) {
        EXPECT_EQ(message->writtenTime, "12/03/2021, 14:05");
        EXPECT_EQ(message->writtenZone, "Europe/Berlin");
    }
    EXPECT_EQ(taken, "12/03/2021, 14:05");

    // Equal to the same texts owned, and coded alike.
    Message owned({.id = "1"});
    owned.writtenTime = "12/03/2021, 14:05";
    owned.writtenZone = std::string("Europe/Berlin");
    EXPECT_EQ(owned, moved);
    EXPECT_EQ(std::hash<Message>{}(owned), std::hash<Message>{}(moved));
    moved = Message();
    assigned = Message();
    // copied and taken are still in scope here. The string can only be gone if the moved-from
    // message gave up its share and the text taken out never had one.
    EXPECT_TRUE(watched.expired());
}

TEST(Message, TextsReadInPlaceStayReadableInCopiesMovesAndAfterTheSourceCloses) {
    const std::string line = "a line long enough to live on the heap if it were copied";
    auto file = std::make_shared<std::string>("12/03/2021, 14:05 - A: " + line + "\nUTC");
    const std::string_view bytes(*file);
    Message original({.id = "1"});
    original.setWrittenInPlace(file, bytes.substr(0, 17), bytes.substr(bytes.size() - 3));
    // The text starts at byte 23: 17 for the time and 6 for " - A: ". This call passes no owner,
    // so it has to follow setWrittenInPlace, which hands the message its share of the string.
    original.setTextInPlace(bytes.substr(23, line.size()));
    std::weak_ptr<std::string> watched = file;
    file.reset();
    EXPECT_TRUE(original.text.readsInPlace());

    Message copied(original);
    Message assigned;
    assigned = original;
    Message movedFrom(original);
    Message moved(std::move(movedFrom));
    Message moveAssigned;
    moveAssigned = Message(original);
    // A text taken out of its message owns its bytes: nothing keeps the file for it.
    MessageText taken = std::move(Message(original).text);
    // Copying the text alone also makes it own its bytes; only a copy of the whole message may go
    // on reading in place, since it shares the string too.
    MessageText copiedOut = original.text;
    const std::string converted = original.text;
    EXPECT_FALSE(taken.readsInPlace());
    EXPECT_FALSE(copiedOut.readsInPlace());
    for (const Message* message : {&copied, &assigned, &moved, &moveAssigned})
        EXPECT_TRUE(message->text.readsInPlace());
    original = Message();
    EXPECT_FALSE(watched.expired());

    // Equal, hashed and coded like the same text owned.
    Message owned({.id = "1", .text = line});
    owned.writtenTime = "12/03/2021, 14:05";
    owned.writtenZone = "UTC";
    EXPECT_FALSE(owned.text.readsInPlace());
    for (const Message* message : {&copied, &assigned, &moved, &moveAssigned}) {
        EXPECT_EQ(message->text, line);
        EXPECT_EQ(message->shownText(), line);
        EXPECT_EQ(*message, owned);
        EXPECT_EQ(std::hash<Message>{}(*message), std::hash<Message>{}(owned));
        // How a text is held must not show in the record, or one message would be coded in two
        // ways depending on how it was read.
        EXPECT_EQ(RecordCoding::encode(*message), RecordCoding::encode(owned));
    }
    copied = Message();
    assigned = Message();
    moved = Message();
    moveAssigned = Message();
    // taken and copiedOut are still alive, as is movedFrom, so none of them may hold the string.
    // The texts are then read once more below, when only bytes of their own can answer.
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(taken, line);
    EXPECT_EQ(copiedOut, line);
    EXPECT_EQ(converted, line);

    auto decoded = RecordCoding::decode<Message>(RecordCoding::encode(owned));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->text, line);
}

TEST(Message, TextReadInPlaceNeedsTheBytesKeeper) {
    Message message({.id = "1", .text = "kept"});
    // Without a share in the bytes the message could not keep the view readable, so the call
    // throws. It must do so before touching the text, which still reads kept.
    EXPECT_THROW(message.setTextInPlace("elsewhere"), std::logic_error);
    EXPECT_EQ(message.text, "kept");
}

// Texts of every form: inside the record (up to fifteen bytes), on the heap, and read in place
// (through a message, above). Each reads, copies, moves and compares like the std::string.
TEST(MessageText, ReadsCopiesMovesAndComparesLikeTheString) {
    // Fifteen and sixteen bytes lie on either side of the limit for texts inside the record. The
    // text with three leading zero bytes has a size of 6 and would read as empty if the end were
    // found by a terminator.
    const std::vector<std::string> texts{"",
                                         "a",
                                         "fifteen bytes!!",
                                         "sixteen bytes!!!",
                                         std::string(3, '\0') + "nul",
                                         "caf\u00E9 \U0001F600 and a longer tail for the heap"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        MessageText made(text);
        EXPECT_EQ(made.view(), text);
        EXPECT_EQ(made.size(), text.size());
        EXPECT_EQ(made.empty(), text.empty());
        EXPECT_FALSE(made.readsInPlace());
        MessageText copy(made);
        MessageText moved(std::move(copy));
        MessageText assigned;
        assigned = moved;
        // Starts with a heap text, so the move below has to replace storage already in use, by a
        // short text in some rows and a long one in others.
        MessageText moveAssigned("something else entirely, long enough for the heap");
        moveAssigned = std::move(assigned);
        for (const MessageText* form : {&made, &moved, &moveAssigned}) {
            EXPECT_EQ(*form, text);
            EXPECT_EQ(std::string(*form), text);
            EXPECT_EQ(*form, MessageText(text));
        }
        // A moved-from text is promised to be empty, which is more than std::string guarantees.
        EXPECT_TRUE(copy.empty());
        EXPECT_TRUE(assigned.empty());
        EXPECT_EQ(made + "!", text + "!");
        EXPECT_EQ("<" + made, "<" + text);
        MessageText grown(made);
        // Adds nine bytes, so the fifteen-byte text grows to 24 and has to leave the record for
        // the heap, while "a" grows to 10 and still fits.
        grown += " and more";
        EXPECT_EQ(grown, text + " and more");
    }
    EXPECT_LT(MessageText("abc"), MessageText("abd"));
    // Compares a text inside the record with one on the heap, so the order must come from the
    // bytes and not from the form.
    EXPECT_LT(MessageText("fifteen bytes!!"), MessageText("sixteen bytes!!!"));
    EXPECT_EQ(MessageText("hello world").substr(6), "world");
    EXPECT_EQ(MessageText("hello world").find("wor"), 6u);
}

// A participant's display name: absent, empty or given, it reads, copies, moves, compares and
// codes like the std::optional<std::string> it stands for, and a copy owns its text.
TEST(OptionalString, ReadsCopiesMovesAndComparesLikeTheOptional) {
    // Absent and empty are separate values here and must stay apart through every step below.
    const std::vector<std::optional<std::string>> values{
        std::nullopt, "", "Ann", "a display name long enough for the heap \u00E9"};
    for (const std::optional<std::string>& value : values) {
        SCOPED_TRACE(value.value_or("(nullopt)"));
        const OptionalString made(value);
        EXPECT_EQ(made.has_value(), value.has_value());
        EXPECT_EQ(static_cast<bool>(made), value.has_value());
        EXPECT_EQ(made, value);
        EXPECT_EQ(std::optional<std::string>(made), value);
        EXPECT_EQ(made.value_or("fallback"), value.value_or("fallback"));
        EXPECT_EQ(made == std::nullopt, !value);
        EXPECT_EQ(made == "Ann", value == "Ann");
        EXPECT_EQ(made == std::string("Ann"), value == std::string("Ann"));
        if (value) {
            EXPECT_EQ(*made, *value);
            EXPECT_EQ(made->size(), value->size());
            EXPECT_EQ(made.value(), *value);
            EXPECT_EQ(made.view(), std::optional<std::string_view>(*value));
        } else {
            EXPECT_THROW((void)made.value(), std::bad_optional_access);
            EXPECT_EQ(made.view(), std::nullopt);
        }

        OptionalString copy(made);
        OptionalString moved(std::move(copy));
        OptionalString assigned = "something else";
        assigned = moved;
        for (const OptionalString* form : {&moved, &assigned})
            EXPECT_EQ(*form, made);
        // Differs from std::optional, which still has a value after being moved from: here the
        // source becomes absent.
        EXPECT_FALSE(copy.has_value());
        if (value) {
            *assigned += "!";
            EXPECT_EQ(*assigned, *value + "!");
            EXPECT_EQ(*moved, *value);
        }

        Participant participant{"h", value, false};
        Participant other = participant;
        EXPECT_EQ(other, participant);
        EXPECT_EQ(std::hash<Participant>{}(other), std::hash<Participant>{}(participant));
        // Switches between present and absent, so the name differs from the participant's in each
        // row.
        other.displayName = value ? std::nullopt : std::optional<std::string>("Ann");
        EXPECT_NE(other, participant);
        EXPECT_EQ(participant.displayName, value);
        const nlohmann::json coded = RecordCoding::encode(participant);
        // An absent name leaves its key out, while an empty one is written as an empty string.
        // That is how the two are still told apart after decoding.
        EXPECT_EQ(coded.contains("displayName"), value.has_value());
        // Goes through the dumped text instead of handing over the json object, so escaping and
        // UTF-8 are covered as well.
        auto decoded = RecordCoding::decode<Participant>(nlohmann::json::parse(coded.dump()));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, participant);
        EXPECT_EQ(decoded->displayName, value);
    }
    OptionalString reset("Ann");
    reset.reset();
    EXPECT_EQ(reset, std::nullopt);
    EXPECT_NE(OptionalString(""), OptionalString());
}

// Identifiers match whole and with their case. G1 alone is refused because the guid counts only in
// its prefixed form, and id:m1 because the message has a guid, which makes guid:G1 its evidence
// id.
TEST(Message, HasIdentifierAcceptsItsIDEvidenceIDAndMergedIDs) {
    Message message({.id = "m1", .guid = "G1", .mergedIDs = std::vector<std::string>{"m1", "w:9"}});
    struct Case {
        std::string identifier;
        bool expected;
    };
    std::vector<Case> cases{
        {"m1", true},       {"guid:G1", true}, {"w:9", true}, {"M1", false},
        {"GUID:G1", false}, {"G1", false},     {"", false},   {"id:m1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(message.hasIdentifier(c.identifier), c.expected);
    }
}

// The texts are a view of previousVersions, so setting them replaces the whole list and loses its
// dates: the version from Date(5.0) is gone and the two new ones have none.
TEST(Message, PreviousTextsReplaceVersionsWithUndatedOnes) {
    Message message({.id = "1", .previousVersions = {MessageVersion{Date(5.0), "old"}}});
    EXPECT_EQ(message.previousTexts(), std::vector<std::string>{"old"});

    message.setPreviousTexts({"first", "second"});
    ASSERT_EQ(message.rare().previousVersions.size(), 2u);
    EXPECT_EQ(message.rare().previousVersions[0], (MessageVersion{std::nullopt, "first"}));
    EXPECT_EQ(message.rare().previousVersions[1], (MessageVersion{std::nullopt, "second"}));
    EXPECT_EQ(message.previousTexts(), (std::vector<std::string>{"first", "second"}));
}

// The recovered text is used only when the message's own text is empty, so it does not replace
// "hello". With both empty or missing the result is an empty text, not an error.
TEST(Message, ShownTextFallsBackToTheRecoveredText) {
    struct Case {
        std::string text;
        std::optional<std::string> recovered;
        std::string expected;
    };
    std::vector<Case> cases{
        {"hello", "recovered", "hello"},
        {"", "recovered", "recovered"},
        {"", std::nullopt, ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + "|" + c.recovered.value_or("<none>"));
        Message message({.id = "1", .text = c.text, .recoveredText = c.recovered});
        EXPECT_EQ(message.shownText(), c.expected);
        EXPECT_EQ(Message(message).shownText(), c.expected);
    }
}

// The order of reactions counts, and an empty note or name differs from an absent one. Code that
// compares messages to find changes therefore sees a note set to "" as a change.
TEST(Message, EqualityAndHashingCoverEveryField) {
    Message base({.id = "1", .text = "hi", .reactions = {"Loved by Me", "Liked by Anna"}});
    Message same = base;
    EXPECT_EQ(base, same);
    EXPECT_EQ(std::hash<Message>{}(base), std::hash<Message>{}(same));

    Message reordered = base;
    reordered.editRare().reactions = {"Liked by Anna", "Loved by Me"};
    EXPECT_NE(base, reordered);

    Message noted = base;
    noted.editRare().readerNote = "";
    EXPECT_NE(base, noted);

    Participant absentName{"+15551234567", std::nullopt, false};
    Participant emptyName{"+15551234567", "", false};
    EXPECT_NE(absentName, emptyName);

    std::unordered_set<Message> set{base, same, reordered};
    // base and same are equal and share one place; reordered takes the other.
    EXPECT_EQ(set.size(), 2u);
}

// Two texts and whether they are one text under canonical equivalence.
struct TextPair {
    std::string name;
    std::string lhs;
    std::string rhs;
    bool equivalent;
};

// Shared by the two tests below. The list is built on the first call and lives until the program
// ends, so the reference stays valid.
const std::vector<TextPair>& textPairs() {
    // Equivalence here is the canonical one of Unicode. The marks U+0323 and U+0302 may come in
    // either order, as normalising sorts them alike. The ligature U+FB01 equals "fi" only under
    // compatibility, which does not count, and case is not folded, unlike in handles.
    static const std::vector<TextPair> pairs{
        {"same bytes", "jos\u00E9", "jos\u00E9", true},
        {"precomposed and decomposed", "jos\u00E9", "jose\u0301", true},
        {"marks in either order", "a\u0323\u0302", "a\u0302\u0323", true},
        {"accent dropped", "jos\u00E9", "jose", false},
        {"no case folding", "Jos\u00E9", "jose\u0301", false},
        {"compatibility form is another text", "\uFB01", "fi", false},
    };
    return pairs;
}

// Equal values must hash alike or unordered containers would keep both. Unequal ones may collide,
// so nothing is asked of their hashes.
template <class T> void expectEquivalence(const T& lhs, const T& rhs, bool equivalent) {
    EXPECT_EQ(lhs == rhs, equivalent);
    EXPECT_EQ(rhs == lhs, equivalent);
    if (equivalent) {
        EXPECT_EQ(std::hash<T>{}(lhs), std::hash<T>{}(rhs));
    }
}

// Each block puts the pair into one text field and keeps the others equal, so the result depends
// on that field alone. A type that compared or hashed its bytes directly would fail on the
// decomposed row.
TEST(MessageRecords, TextsCompareAndHashByCanonicalEquivalence) {
    for (const TextPair& pair : textPairs()) {
        SCOPED_TRACE(pair.name);
        {
            SCOPED_TRACE("participant handle and name");
            expectEquivalence(Participant{pair.lhs, std::nullopt, false},
                              Participant{pair.rhs, std::nullopt, false}, pair.equivalent);
            expectEquivalence(Participant{"h", pair.lhs, false}, Participant{"h", pair.rhs, false},
                              pair.equivalent);
        }
        {
            SCOPED_TRACE("message text, sender and merged ids");
            expectEquivalence(Message({.id = "1", .text = pair.lhs}),
                              Message({.id = "1", .text = pair.rhs}), pair.equivalent);
            expectEquivalence(Message({.id = "1", .sender = {pair.lhs, std::nullopt, false}}),
                              Message({.id = "1", .sender = {pair.rhs, std::nullopt, false}}),
                              pair.equivalent);
            expectEquivalence(
                Message({.id = "1", .mergedIDs = std::vector<std::string>{"1", pair.lhs}}),
                Message({.id = "1", .mergedIDs = std::vector<std::string>{"1", pair.rhs}}),
                pair.equivalent);
        }
        {
            SCOPED_TRACE("attachment, version, reaction and source");
            expectEquivalence(Attachment({.id = "a", .filename = pair.lhs}),
                              Attachment({.id = "a", .filename = pair.rhs}), pair.equivalent);
            expectEquivalence(MessageVersion{std::nullopt, pair.lhs},
                              MessageVersion{std::nullopt, pair.rhs}, pair.equivalent);
            expectEquivalence(ReactionEvent({.actorHandle = "h", .kind = 2006, .emoji = pair.lhs}),
                              ReactionEvent({.actorHandle = "h", .kind = 2006, .emoji = pair.rhs}),
                              pair.equivalent);
            expectEquivalence(SourceInfo{.label = pair.lhs}, SourceInfo{.label = pair.rhs},
                              pair.equivalent);
        }
        {
            SCOPED_TRACE("identifiers");
            // The three messages hold the text in different places. The guid keeps it out of this
            // one's evidence id, which is guid:G; the second has it only among its merged ids, the
            // third only as its evidence id.
            Message byID({.id = pair.lhs, .guid = "G"});
            Message byMergedID({.id = "1", .mergedIDs = std::vector<std::string>{"1", pair.lhs}});
            Message byEvidenceID({.id = "1", .evidenceID = pair.lhs});
            EXPECT_EQ(byID.hasIdentifier(pair.rhs), pair.equivalent);
            EXPECT_EQ(byMergedID.hasIdentifier(pair.rhs), pair.equivalent);
            EXPECT_EQ(byEvidenceID.hasIdentifier(pair.rhs), pair.equivalent);
        }
    }
}

TEST(Message, TextsInPlaceAndOwnedAreOneTextUnderCanonicalEquivalence) {
    for (const TextPair& pair : textPairs()) {
        SCOPED_TRACE(pair.name);
        auto file = std::make_shared<std::string>(pair.lhs);
        Message inPlace({.id = "1"});
        // The two empty views are there only so that the message gets its share of the string,
        // without which setTextInPlace throws.
        inPlace.setWrittenInPlace(file, std::string_view(*file).substr(0, 0),
                                  std::string_view(*file).substr(0, 0));
        inPlace.setTextInPlace(*file);
        Message owned({.id = "1", .text = pair.rhs});
        // Matches the empty time and zone given in place above, so the text is all that can differ
        // between the two messages.
        owned.writtenTime = "";
        owned.writtenZone = "";
        expectEquivalence(inPlace, owned, pair.equivalent);
    }
}

TEST(ReactionEvent, PartOutsideTheItemLimitBecomesZero) {
    struct Case {
        std::int64_t part;
        std::int64_t stored;
    };
    // 0 to 10000 are kept. A part beyond the limit is not cut back to it but becomes 0, so 10001
    // gives 0 and not 10000.
    std::vector<Case> cases{{-5, 0}, {-1, 0}, {0, 0}, {3, 3}, {10000, 10000}, {10001, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        // The constructor applies the same rule as clampedPart, so a part given at construction is
        // never stored out of range.
        EXPECT_EQ(ReactionEvent({.kind = 2000, .part = c.part}).part, c.stored);
        EXPECT_EQ(ReactionEvent::clampedPart(c.part), c.stored);
    }
}

TEST(Attachment, AvailabilityAndImageTest) {
    struct Case {
        std::string name;
        std::optional<std::filesystem::path> localURL;
        std::optional<bool> isAvailable;
        std::optional<std::string> mimeType;
        bool expectedAvailable;
        bool expectedImage;
    };
    // Availability is the given value if there is one, and otherwise whether a localURL is
    // present. The test creates no file, so the path is enough. isImage goes by the MIME type
    // alone, which must start with a lower-case "image/": the row without a type is no image
    // although its file name is a.png, and the first row is one although it has no file.
    std::vector<Case> cases{
        {"no file", std::nullopt, std::nullopt, "image/png", false, true},
        {"located", "/tmp/a.png", std::nullopt, "image/jpeg", true, true},
        {"given false wins", "/tmp/a.png", false, "video/mp4", false, false},
        {"given true wins", std::nullopt, true, std::nullopt, true, false},
        {"upper-case type", std::nullopt, std::nullopt, "IMAGE/PNG", false, false},
        {"type without slash", std::nullopt, std::nullopt, "image", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attachment attachment({.id = "a",
                               .filename = "a.png",
                               .mimeType = c.mimeType,
                               .localURL = c.localURL,
                               .isAvailable = c.isAvailable});
        EXPECT_EQ(attachment.isAvailable, c.expectedAvailable);
        EXPECT_EQ(attachment.isImage(), c.expectedImage);
    }
}

} // namespace
} // namespace vellumark
