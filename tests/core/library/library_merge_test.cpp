// The merge of one conversation's copies: matching by GUID and by content within two seconds, the
// row numbers that break ties, and how the copies of one message are combined.
#include <limits>

#include <gtest/gtest.h>

#include "core/library/library_merge.h"

#include "tests/core/library/merged_tables.h"

namespace vellumark {
namespace {

using LibraryMerge::combineDuplicates;
using LibraryMerge::mergeMessages;
using LibraryMerge::parseRowID;

// A message with only the fields the merge matches on. fromMe goes into both the sender and the
// message itself, so the two never disagree; a null guid leaves content as the only way to match.
Message make(std::string id, std::optional<std::string> guid, double date, std::string text,
             std::string sender = "+15550001", bool fromMe = false,
             SourceKind source = SourceKind::iPhoneBackup) {
    Message::Init init;
    init.id = std::move(id);
    init.guid = std::move(guid);
    init.date = Date(date);
    init.text = std::move(text);
    init.sender = Participant{std::move(sender), std::nullopt, fromMe};
    init.isFromMe = fromMe;
    init.source = source;
    return Message(std::move(init));
}

// Runs the merge without a stop token, so a result is always expected. If none comes, the failure
// is recorded and an empty result returned, which lets the calling test go on without reading an
// empty optional.
MergedMessages merge(std::vector<std::vector<Message>> lists) {
    auto merged = mergeMessages(std::move(lists));
    EXPECT_TRUE(merged.has_value());
    return merged ? std::move(*merged) : MergedMessages{};
}

TEST(LibraryMergeTest, RowIDs) {
    // The largest 64-bit value stands for "no row number", which is why the cases below never use
    // it as a real row.
    constexpr std::int64_t none = std::numeric_limits<std::int64_t>::max();
    // The number is read from behind the last colon, or from the whole id when it has none:
    // "a:b:-7" gives -7 and "12" gives 12. One sign is accepted, so "+5" is 5 but "+-5" is no
    // number, and trailing letters, an empty tail or an overflowing value spoil the whole id.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"mac:12", 12},   {"12", 12},
        {"a:b:-7", -7},   {"mac:", none},
        {"mac:1x", none}, {"abc", none},
        {"x:+5", 5},      {"x:+-5", none},
        {"", none},       {"x:99999999999999999999", none},
    };
    for (const auto& [id, expected] : cases)
        EXPECT_EQ(parseRowID(id), expected) << id;
}

TEST(LibraryMergeTest, RowIDsAtTheEdgesOfTheirLength) {
    // Row numbers of up to 18 digits always fit; longer ones fit only up to the largest value.
    constexpr std::int64_t none = std::numeric_limits<std::int64_t>::max();
    // Length alone can't decide: the zero-padded 12 has more than 18 digits and still fits. The
    // limits aren't symmetric either: 9223372036854775808 is one too large, while the same digits
    // with a minus sign are exactly the smallest value. A space after or between the digits makes
    // the tail no number.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"x:0007", 7},
        {"x:999999999999999999", 999'999'999'999'999'999},
        {"x:+999999999999999999", 999'999'999'999'999'999},
        {"x:1000000000000000000", 1'000'000'000'000'000'000},
        {"x:0000000000000000000012", 12},
        {"x:9223372036854775806", 9'223'372'036'854'775'806},
        {"x:9223372036854775808", none},
        {"x:-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"x:12 ", none},
        {"x:1 2", none},
    };
    for (const auto& [id, expected] : cases)
        EXPECT_EQ(parseRowID(id), expected) << id;
}

TEST(LibraryMergeTest, OneListComesBackUnchanged) {
    std::vector<Message> list = {make("a:1", "G1", 10, "one"), make("a:2", "G2", 20, "two")};
    MergedMessages merged = merge({list});
    EXPECT_EQ(merged.messages, list);
    EXPECT_EQ(merged.duplicatesRemoved, 0);
    EXPECT_TRUE(merged.aliases.empty());
    // A message without duplicates still has its entry in the counts and the sources, so a lookup
    // by id works for every message and not only for merged ones.
    EXPECT_EQ(MergedTables::copyCounts(merged).at("a:1"), 1);
    EXPECT_EQ(MergedTables::sources(merged).at("a:2"),
              std::vector<SourceKind>{SourceKind::iPhoneBackup});
}

TEST(LibraryMergeTest, TheSameGUIDInThreeListsIsOneMessage) {
    MergedMessages merged =
        merge({{make("c:5", "G", 10, "hi")},
               {make("b:7", "G", 10, "hi", "+15550001", false, SourceKind::macMessages)},
               {make("a:9", "G", 10, "hi")}});
    ASSERT_EQ(merged.messages.size(), 1u);
    const Message& message = merged.messages.front();
    // The copy from the first list gives the id, although "a:9" and "b:7" would sort before "c:5"
    // as text.
    EXPECT_EQ(message.id, "c:5");
    // The ids of all copies are kept in list order, beginning with the surviving one.
    EXPECT_EQ(message.mergedIDs(), (std::vector<std::string>{"c:5", "b:7", "a:9"}));
    EXPECT_EQ(MergedTables::copyCounts(merged).at("c:5"), 3);
    EXPECT_EQ(merged.duplicatesRemoved, 2);
    // Only the ids that vanished are aliases; the surviving "c:5" has no entry pointing to itself.
    EXPECT_EQ(MergedTables::aliases(merged),
              (std::map<std::string, std::string>{{"b:7", "c:5"}, {"a:9", "c:5"}}));
    // Three copies but two kinds: the first and the third list are both iPhone backups, and a kind
    // is listed once.
    EXPECT_EQ(MergedTables::sources(merged).at("c:5"),
              (std::vector<SourceKind>{SourceKind::iPhoneBackup, SourceKind::macMessages}));
}

// Content matching needs the same sender, the same normalized text and at most two seconds between
// the dates, with the limit included: 10 and 12 join, 10 and 12.001 don't. It never overrules
// GUIDs, so two copies with different GUIDs stay apart even when all else is equal.
TEST(LibraryMergeTest, MatchingByContent) {
    struct Case {
        std::string name;
        Message first;
        Message second;
        bool joins;
    };
    // Handles are compared without the tel: scheme and spaces, but no country code is added, so
    // "5550001" and "+15550001" remain two senders. For own messages the handle doesn't count,
    // since each source may know the owner by another one.
    const std::vector<Case> cases = {
        {"no GUID and a GUID 1.5 s apart", make("a:1", std::nullopt, 10, "hi"),
         make("b:1", "G", 11.5, "hi"), true},
        {"2.5 s apart", make("a:1", std::nullopt, 10, "hi"), make("b:1", "G", 12.5, "hi"), false},
        {"exactly 2.0 s apart", make("a:1", std::nullopt, 10, "hi"),
         make("b:1", std::nullopt, 12, "hi"), true},
        {"2.001 s apart", make("a:1", std::nullopt, 10, "hi"),
         make("b:1", std::nullopt, 12.001, "hi"), false},
        {"two different GUIDs", make("a:1", "G1", 10, "hi"), make("b:1", "G2", 10, "hi"), false},
        {"own messages under different owner handles",
         make("a:1", std::nullopt, 10, "hi", "+15550100", true),
         make("b:1", std::nullopt, 10, "hi", "me@x.org", true), true},
        {"a tel: scheme", make("a:1", std::nullopt, 10, "hi", "tel:+15550001"),
         make("b:1", std::nullopt, 10, "hi", "+1 555 0001"), true},
        {"national and international forms", make("a:1", std::nullopt, 10, "hi", "5550001"),
         make("b:1", std::nullopt, 10, "hi", "+15550001"), false},
        {"different texts", make("a:1", std::nullopt, 10, "hi"),
         make("b:1", std::nullopt, 10, "ho"), false},
        {"composed and decomposed text", make("a:1", std::nullopt, 10, "caf\u00e9"),
         make("b:1", std::nullopt, 10, "cafe\u0301"), true},
    };
    for (const Case& c : cases) {
        // Each copy goes into a list of its own, because copies within one list are never joined
        // and every case would otherwise give two messages.
        MergedMessages merged = merge({{c.first}, {c.second}});
        EXPECT_EQ(merged.messages.size(), c.joins ? 1u : 2u) << c.name;
    }
    // Two copies from the same list never join, even with one GUID.
    MergedMessages sameList = merge({{make("a:1", "G", 10, "hi"), make("a:2", "G", 10, "hi")}});
    EXPECT_EQ(sameList.messages.size(), 2u);
}

TEST(LibraryMergeTest, AlikeCopiesWithoutGUIDsPairInOrder) {
    // Three photos sent one after another with no text: each copy of one list meets the copy of
    // the other list at the same place, so every photo stays with its own message.
    auto photo = [](std::string list, int n, double date) {
        // Every photo message has the same text, the object replacement character, and no GUID, so
        // only date and position can tell which copies belong together.
        Message message = make(list + ":" + std::to_string(n), std::nullopt, date, "\uFFFC");
        Attachment::Init init;
        // The attachment ids differ between the lists while name and size agree. A right pair
        // therefore combines to one attachment, and a wrong pair, such as IMG_1.jpg of 1001 bytes
        // with IMG_2.jpg of 1002, would leave two.
        init.id = list + "-photo-" + std::to_string(n);
        init.filename = "IMG_" + std::to_string(n) + ".jpg";
        init.byteCount = 1000 + n;
        message.attachments = {Attachment(std::move(init))};
        return message;
    };
    struct Case {
        std::string name;
        std::vector<double> first;
        std::vector<double> second;
    };
    // Taking the nearest date would go wrong in the third case: the first copy of the second list,
    // at 11, has the same date as the third copy of the first list, yet it must meet the first
    // one, at 10. In the last case the bucket edge lies between 9.5 and 10, so alike copies fall
    // into different buckets.
    const std::vector<Case> cases = {
        {"the same second", {10, 10, 10}, {10, 10, 10}},
        {"half a second apart", {10, 10.5, 11}, {10, 10.5, 11}},
        {"the second list a second later", {10, 10.5, 11}, {11, 11.5, 12}},
        {"across a bucket boundary", {9.5, 10, 10}, {9.5, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Message> a;
        std::vector<Message> b;
        for (int n = 1; n <= 3; ++n) {
            a.push_back(photo("a", n, c.first[n - 1]));
            b.push_back(photo("b", n, c.second[n - 1]));
        }
        MergedMessages merged = merge({a, b});
        ASSERT_EQ(merged.messages.size(), 3u);
        EXPECT_EQ(merged.duplicatesRemoved, 3);
        for (int n = 1; n <= 3; ++n) {
            const Message& message = merged.messages[n - 1];
            const std::string number = std::to_string(n);
            EXPECT_EQ(message.mergedIDs(),
                      (std::vector<std::string>{"a:" + number, "b:" + number}));
            ASSERT_EQ(message.attachments.size(), 1u);
            EXPECT_EQ(message.attachments[0].filename, "IMG_" + number + ".jpg");
        }
    }
}

TEST(LibraryMergeTest, OrderAndIdentityOfTheMergedList) {
    // The last list is out of date order, 30 before 20, so the expected order 10, 20, 30 can't
    // come from simply taking the lists as they stand.
    MergedMessages merged =
        merge({{make("a:2", "G1", 30, "late")},
               {make("b:1", "G2", 10, "early")},
               {make("c:4", "G1", 30, "late"), make("c:3", std::nullopt, 20, "middle")}});
    std::vector<std::string> ids;
    for (const Message& message : merged.messages)
        ids.push_back(message.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"b:1", "c:3", "a:2"}));
    // A group of copies from lists 2 and 0 takes the id of the copy from list 0.
    EXPECT_EQ(MergedTables::aliases(merged).at("c:4"), "a:2");
}

TEST(LibraryMergeTest, CancellationGivesNoPartialResult) {
    std::vector<Message> list;
    for (int i = 0; i < 3000; ++i)
        list.push_back(make("a:" + std::to_string(i), std::nullopt, i, "m" + std::to_string(i)));
    // The stop is requested before the merge starts, and the list is long enough to reach a
    // cancellation check. The caller must then get no value at all, not the messages merged so
    // far.
    std::stop_source stop;
    stop.request_stop();
    auto merged = mergeMessages({list}, stop.get_token());
    EXPECT_FALSE(merged.has_value());
}

TEST(LibraryMergeTest, CombiningTextsEditsAndUnsending) {
    Message older = make("a:1", std::nullopt, 10, "first text");
    older.editRare().previousVersions = {MessageVersion{Date(5), "draft"}};
    Message newer = make("b:1", "G", 10, "second text");
    newer.editRare().dateEdited = Date(50);
    newer.isEdited = true;
    // The first copy gives the id, whichever copy has a GUID gives that, and the edited copy gives
    // the text. So the result mixes fields from both and is not simply one of them.
    Message combined = combineDuplicates({older, newer});
    EXPECT_EQ(combined.id, "a:1");
    EXPECT_EQ(combined.guid, "G");
    // The evidence id rests on the GUID when there is one, even though the message's own id is
    // "a:1".
    EXPECT_EQ(combined.evidenceID(), "guid:G");
    EXPECT_EQ(combined.text, "second text");
    EXPECT_TRUE(combined.isEdited);
    EXPECT_EQ(combined.rare().dateEdited, Date(50));
    // The text that lost is not dropped: "first text" goes in front of the older "draft", without
    // a date because no copy tells when it was replaced.
    EXPECT_EQ(combined.rare().previousVersions,
              (std::vector<MessageVersion>{{std::nullopt, "first text"}, {Date(5), "draft"}}));

    Message unsent = make("a:2", "U", 10, "");
    unsent.isUnsent = true;
    unsent.editRare().dateUnsent = Date(30);
    Message kept = make("b:2", "U", 10, "still here", "+15550001", false, SourceKind::macMessages);
    // An empty text in an unsent copy is no competing version: the surviving text is taken over
    // and also marked as recovered, with the kind of the copy that still held it. The message
    // stays unsent, with the date from the first copy, and doesn't count as edited.
    Message recovered = combineDuplicates({unsent, kept});
    EXPECT_TRUE(recovered.isUnsent);
    EXPECT_FALSE(recovered.isEdited);
    EXPECT_FALSE(recovered.rare().dateEdited);
    EXPECT_EQ(recovered.text, "still here");
    EXPECT_EQ(recovered.rare().recoveredText, "still here");
    EXPECT_EQ(recovered.rare().recoveredTextSources,
              std::vector<SourceKind>{SourceKind::macMessages});
    EXPECT_EQ(recovered.rare().dateUnsent, Date(30));

    Message noGUID = make("a:3", std::nullopt, 10, "x");
    Message emptyGUID = make("b:3", "", 10, "x");
    // An empty GUID counts as none, so the evidence id falls back to the id of the first copy.
    EXPECT_EQ(combineDuplicates({noGUID, emptyGUID}).evidenceID(), "id:a:3");

    Message waBackup = make("a:4", "W", 10, "one", "+1", false, SourceKind::whatsAppBackup);
    Message waMac = make("b:4", "W", 10, "two", "+1", false, SourceKind::whatsAppMac);
    // Neither copy says it was edited; the differing texts under one GUID are enough between a
    // WhatsApp backup and the Mac database. Against an export, below, the same difference doesn't
    // make the message edited.
    EXPECT_TRUE(combineDuplicates({waBackup, waMac}).isEdited);
    Message waExport = make("b:4", "W", 10, "two", "+1", false, SourceKind::whatsAppExport);
    EXPECT_FALSE(combineDuplicates({waBackup, waExport}).isEdited);
}

TEST(LibraryMergeTest, CombiningSendersAndAttachments) {
    Message mine = make("a:1", "G", 10, "x", "Me", true);
    Message other = make("b:1", "G", 10, "x", "+15550100", true);
    // "Me" is only a placeholder, so a real handle replaces it even when it comes from a later
    // copy.
    EXPECT_EQ(combineDuplicates({mine, other}).sender.handle, "+15550100");

    auto attachment = [](std::string id, std::string name, std::optional<std::int64_t> size,
                         bool onDisk, std::optional<std::string> mime) {
        Attachment a;
        a.id = std::move(id);
        a.filename = std::move(name);
        a.byteCount = size;
        a.mimeType = std::move(mime);
        // The path is built from the stored filename, because name has already been moved from at
        // this point.
        if (onDisk)
            a.localURL = "/files/" + a.filename;
        return a;
    };
    struct Case {
        std::string name;
        Attachment first;
        Attachment second;
        std::size_t count;
    };
    // An equal id is enough to join two attachments. With different ids the name must agree and
    // the sizes must not contradict each other: 100 and 200 are two files, while 100 and an
    // unknown size are one.
    const std::vector<Case> cases = {
        {"same id", attachment("A", "p.jpg", 5, false, "image/jpeg"),
         attachment("A", "p.jpg", 5, true, std::nullopt), 1},
        {"same name, sizes 100 and 200", attachment("A", "p.jpg", 100, false, {}),
         attachment("B", "p.jpg", 200, false, {}), 2},
        {"same name, one size unknown", attachment("A", "p.jpg", 100, false, {}),
         attachment("B", "p.jpg", std::nullopt, false, {}), 1},
    };
    for (const Case& c : cases) {
        Message a = make("a:1", "G", 10, "x");
        a.attachments = {c.first};
        Message b = make("b:1", "G", 10, "x");
        b.attachments = {c.second};
        EXPECT_EQ(combineDuplicates({a, b}).attachments.size(), c.count) << c.name;
    }
    Message a = make("a:1", "G", 10, "x");
    a.attachments = {cases[0].first};
    Message b = make("b:1", "G", 10, "x");
    b.attachments = {cases[0].second};
    // Each copy of the first case lacks something: one has the MIME type but no file, the other
    // the file but no type. The combined attachment must have both, so picking either copy whole
    // would fail here.
    Attachment best = combineDuplicates({a, b}).attachments.at(0);
    EXPECT_TRUE(best.localURL);
    EXPECT_EQ(best.mimeType, "image/jpeg");
}

TEST(LibraryMergeTest, CombiningReactions) {
    auto reaction = [](std::optional<std::string> guid, std::string actor,
                       std::optional<std::string> name, double date) {
        ReactionEvent::Init init;
        init.guid = std::move(guid);
        init.actorHandle = std::move(actor);
        init.actorName = std::move(name);
        // All events share one kind, so only GUID, actor, date and part can set them apart.
        init.kind = 2000;
        init.date = Date(date);
        return ReactionEvent(init);
    };
    Message a = make("a:1", "G", 10, "x");
    a.editRare().reactionEvents = {reaction("R1", "+15550002", "Unknown", 11),
                                   reaction(std::nullopt, "+15550003", "Bo", 12)};
    Message b = make("b:1", "G", 10, "x");
    // The same person as in R1, with the handle spelled with spaces; names are found by handle, so
    // both spellings must lead to one entry. The part set next keeps this reaction apart from R1,
    // and both are expected in the result.
    ReactionEvent later = reaction("R2", "+1 555 0002", "Carla", 13);
    later.part = 1;
    b.editRare().reactionEvents = {reaction("R1", "+15550002", "Carla", 11), later,
                                   reaction(std::nullopt, "+15550003", "Bob", 12)};
    // Five events go in. R1 occurs twice, the pair without GUID differs only in "Bo" and "Bob",
    // and R2 stands alone, which leaves three.
    Message combined = combineDuplicates({a, b});
    // One event per GUID; one event for copies without GUID that differ only in the name.
    EXPECT_EQ(combined.rare().reactionEvents.size(), 3u);
    // The latest name of a handle names all its reactions, "Unknown" never wins.
    ASSERT_EQ(combined.rare().reactions.size(), 3u);
    // Index 0 is R1, dated 11, which the first copy knows only as "Unknown"; index 2 is R2, dated
    // 13. The entry between them belongs to the other handle.
    EXPECT_NE(combined.rare().reactions[0].find("by Carla"), std::string::npos)
        << combined.rare().reactions[0];
    EXPECT_NE(combined.rare().reactions[2].find("by Carla"), std::string::npos)
        << combined.rare().reactions[2];
}

} // namespace
} // namespace vellumark
