// The merge against the reference copy of the merge as it stood before it grouped on indices:
// random member lists, built to collide (shared GUIDs, texts alike up to normalization, senders
// spelled several ways, times around the two-second window and the bucket edges, ids repeated
// within and across lists), must merge to the same messages, in the same order,
// with the same copy counts, sources, aliases and duplicate total.
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/library/library_merge.h"
#include "core/model/record_coding.h"

#include "tests/core/library/merged_tables.h"
#include "tests/core/library/reference_merge.h"

namespace vellumark {
namespace {

class RandomLists {
public:
    explicit RandomLists(std::uint32_t seed) : random_(seed) {}

    std::vector<std::vector<Message>> make() {
        std::vector<std::vector<Message>> lists(pick(1, 4));
        for (std::size_t p = 0; p < lists.size(); ++p) {
            const int count = pick(0, 30);
            for (int n = 0; n < count; ++n)
                lists[p].push_back(message(p));
        }
        return lists;
    }

private:
    std::mt19937 random_;

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }
    template <class T> const T& oneOf(const std::vector<T>& values) {
        return values[static_cast<std::size_t>(pick(0, static_cast<int>(values.size()) - 1))];
    }

    std::string id(std::size_t list) {
        // Some ids repeat inside a list, some are shared by lists, some carry no row number.
        const std::string prefix =
            chance(15) ? std::string("x") : std::string(1, static_cast<char>('a' + list));
        if (chance(5))
            return oneOf<std::string>({prefix + ":", prefix + ":1x", "plain", prefix + ":+-3"});
        return prefix + ":" + std::to_string(pick(-2, 25));
    }

    std::optional<std::string> guid() {
        if (chance(40))
            return std::nullopt;
        if (chance(5))
            return std::string();
        return "G" + std::to_string(pick(0, 12));
    }

    double date() {
        // Quarter seconds over a short span: many copies fall within two seconds of each other,
        // on both sides of a bucket edge; now and then an odd fraction.
        double date = 100.0 + pick(0, 60) * 0.25;
        if (chance(10))
            date += pick(1, 999) / 1000.0;
        return date;
    }

    ReactionEvent reaction() {
        ReactionEvent::Init init;
        if (chance(50))
            init.guid = "R" + std::to_string(pick(0, 3));
        init.date = Date(100.0 + pick(0, 20));
        init.actorHandle = oneOf<std::string>({"+15550002", "+1 555 0002", "+15550003"});
        if (chance(70))
            init.actorName = oneOf<std::string>({"Carla", "Bo", "Unknown"});
        init.isFromMe = chance(15);
        init.kind = 2000 + pick(0, 5);
        init.isRemoval = chance(10);
        return ReactionEvent(init);
    }

    Message message(std::size_t list) {
        Message::Init init;
        init.id = id(list);
        init.guid = guid();
        init.date = Date(date());
        init.isFromMe = chance(25);
        init.sender = Participant{oneOf<std::string>({"+15550001", "tel:+15550001", "+1 555 0001",
                                                      "5550001", "me@x.org", "Me", ""}),
                                  chance(30) ? std::optional<std::string>("Alice") : std::nullopt,
                                  init.isFromMe};
        init.text = oneOf<std::string>({"hi", "ho", "caf\u00e9", "cafe\u0301", "", "\uFFFC", "Hi"});
        init.source = oneOf<SourceKind>({SourceKind::iPhoneBackup, SourceKind::macMessages,
                                         SourceKind::whatsAppExport, SourceKind::whatsAppBackup,
                                         SourceKind::whatsAppMac});
        init.service = chance(50) ? Service::iMessage : Service::sms;
        if (chance(15)) {
            init.dateEdited = Date(120.0 + pick(0, 30));
            init.isEdited = true;
        }
        if (chance(10)) {
            init.isUnsent = true;
            init.dateUnsent = Date(130.0 + pick(0, 30));
        }
        if (chance(10))
            init.dateRead = Date(110.0 + pick(0, 30));
        if (chance(10))
            init.replyToGUID = "G" + std::to_string(pick(0, 12));
        if (chance(15))
            init.previousVersions = {MessageVersion{
                chance(50) ? std::optional<Date>(Date(90.0 + pick(0, 9))) : std::nullopt,
                oneOf<std::string>({"draft", "hi", "caf\u00e9"})}};
        if (chance(5))
            init.bodyUndecodable = true;
        if (chance(10))
            init.reactions = {oneOf<std::string>({"Liked by Bo", "Loved by Carla"})};
        if (chance(20)) {
            for (int n = pick(1, 2); n > 0; --n) {
                Attachment::Init attachment;
                attachment.id = "A" + std::to_string(pick(0, 4));
                attachment.filename = "IMG_" + std::to_string(pick(0, 3)) + ".jpg";
                if (chance(60))
                    attachment.byteCount = 1000 + pick(0, 2);
                if (chance(40))
                    attachment.mimeType = "image/jpeg";
                if (chance(40))
                    attachment.localURL = "/files/" + attachment.filename;
                init.attachments.push_back(Attachment(std::move(attachment)));
            }
        }
        if (chance(10))
            init.mergedIDs = std::vector<std::string>{init.id, "old:" + std::to_string(pick(0, 3))};
        Message message(std::move(init));
        if (chance(15)) {
            for (int n = pick(1, 3); n > 0; --n)
                message.editRare().reactionEvents.push_back(reaction());
        }
        if (chance(10))
            message.writtenTime = "12:0" + std::to_string(pick(0, 9));
        if (chance(5))
            message.editRare().readerNote = "note";
        return message;
    }
};

// Record equality compares texts up to normalization, which would hide a text variant chosen
// from another copy; the texts are compared byte for byte besides.
void expectSameMessages(const std::vector<Message>& merged, const std::vector<Message>& reference) {
    ASSERT_EQ(merged.size(), reference.size());
    for (std::size_t k = 0; k < merged.size(); ++k) {
        EXPECT_EQ(merged[k], reference[k])
            << "message " << k << ": " << RecordCoding::encode(merged[k]).dump()
            << "\n  reference: " << RecordCoding::encode(reference[k]).dump();
        EXPECT_EQ(merged[k].text, reference[k].text) << "message " << k;
    }
}

void expectSameMerge(const std::vector<std::vector<Message>>& lists) {
    auto reference = ReferenceMerge::mergeMessages(lists);
    auto merged = LibraryMerge::mergeMessages(lists);
    ASSERT_TRUE(reference.has_value());
    ASSERT_TRUE(merged.has_value());
    expectSameMessages(merged->messages, reference->messages);
    EXPECT_EQ(MergedTables::copyCounts(*merged), reference->copyCounts);
    EXPECT_EQ(MergedTables::sources(*merged), reference->sources);
    EXPECT_EQ(MergedTables::aliases(*merged), reference->aliases);
    // Looked up through any message, even one whose id another group shares, the facts are those
    // the id's entry holds; and each alias is listed once.
    for (std::size_t k = 0; k < merged->messages.size() && k < reference->messages.size(); ++k) {
        const std::string& id = merged->messages[k].id;
        ASSERT_TRUE(reference->copyCounts.contains(id)) << id;
        EXPECT_EQ(merged->factsOf(k).copyCount(), reference->copyCounts.at(id)) << "message " << k;
        EXPECT_EQ(merged->factsOf(k).kinds(), reference->sources.at(id)) << "message " << k;
    }
    EXPECT_EQ(merged->aliases.size(), reference->aliases.size());
    EXPECT_EQ(merged->duplicatesRemoved, reference->duplicatesRemoved);
}

TEST(LibraryMergeDifferentialTest, RandomListsMergeAsTheReferenceDoes) {
    for (std::uint32_t seed = 1; seed <= 250; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomLists random(seed);
        expectSameMerge(random.make());
        if (HasFailure())
            return;
    }
}

TEST(LibraryMergeDifferentialTest, LongOverlappingListsMergeAsTheReferenceDoes) {
    // Three sources that overlap by halves, as a Mac and two backups do, with messages alike in
    // all but GUID now and then: long enough to cross the cancellation checks and to let a list
    // run out before the others.
    std::vector<std::vector<Message>> lists(3);
    std::mt19937 random(7);
    for (std::size_t p = 0; p < lists.size(); ++p) {
        const int first = static_cast<int>(p) * 600;
        for (int i = first; i < first + 1200; ++i) {
            Message::Init init;
            init.id = std::string(1, static_cast<char>('a' + p)) + ":" + std::to_string(i);
            if (random() % 10 != 0)
                init.guid = "G" + std::to_string(i);
            init.date = Date(1000.0 + i * 1.5);
            init.isFromMe = i % 3 == 0;
            init.sender =
                Participant{p == 1 ? "tel:+15550001" : "+15550001", std::nullopt, init.isFromMe};
            init.text = "Message " + std::to_string(i / 2);
            init.source = p == 0 ? SourceKind::macMessages : SourceKind::iPhoneBackup;
            lists[p].push_back(Message(std::move(init)));
        }
    }
    expectSameMerge(lists);
}

TEST(LibraryMergeDifferentialTest, LongIDsAlikeInTheirFirstBytesMergeAsTheReferenceDoes) {
    // Ids that share a long beginning and differ only far into their tails, some of them ending
    // where another goes on, repeated across lists: the result tables must still take the last
    // of each id.
    std::vector<std::vector<Message>> lists(3);
    std::mt19937 random(11);
    const std::string shared = "whatsAppBackup:0123456789abcdef0123456789abcdef:";
    for (std::size_t p = 0; p < lists.size(); ++p) {
        for (int i = 0; i < 300; ++i) {
            Message::Init init;
            const int row = static_cast<int>(random() % 120);
            init.id = shared + std::string(static_cast<std::size_t>(random() % 30), 'z') +
                      std::to_string(row);
            if (random() % 4 == 0)
                init.id.resize(shared.size() + random() % 8);
            if (random() % 3 != 0)
                init.guid = "G" + std::to_string(random() % 200);
            init.date = Date(1000.0 + (random() % 400) * 0.5);
            init.sender = Participant{"+15550001", std::nullopt, false};
            init.text = "Message " + std::to_string(random() % 50);
            init.source = p == 2 ? SourceKind::whatsAppMac : SourceKind::whatsAppBackup;
            lists[p].push_back(Message(std::move(init)));
        }
    }
    expectSameMerge(lists);
}

TEST(LibraryMergeDifferentialTest, ListsLongEnoughToGiveBackRoomMergeAsTheReferenceDoes) {
    // Lists of several megabytes each, so the merge hands back the room they give up while it
    // runs: overlapping in time, a few messages out of date order, ids repeated within a list
    // (whose later copies are never taken), some lists with room to spare and one that runs out
    // long before the others.
    std::mt19937 random(23);
    std::vector<std::vector<Message>> lists(4);
    const int counts[] = {16000, 16000, 12000, 300};
    for (std::size_t p = 0; p < lists.size(); ++p) {
        const int first = static_cast<int>(p) * 5000;
        if (p % 2 == 1)
            lists[p].reserve(static_cast<std::size_t>(counts[p]) * 3 / 2);
        for (int i = first; i < first + counts[p]; ++i) {
            Message::Init init;
            const int row = random() % 50 == 0 ? i - 1 : i;
            init.id = std::string(1, static_cast<char>('a' + p)) + ":" + std::to_string(row);
            if (random() % 8 != 0)
                init.guid = "G" + std::to_string(i);
            const int late = random() % 40 == 0 ? static_cast<int>(random() % 30) : 0;
            init.date = Date(1000.0 + (i - late) * 1.5);
            init.isFromMe = i % 3 == 0;
            init.sender = Participant{"+15550001", std::nullopt, init.isFromMe};
            init.text = "Message " + std::to_string(i / 2);
            init.source = p == 0 ? SourceKind::macMessages : SourceKind::iPhoneBackup;
            lists[p].push_back(Message(std::move(init)));
        }
    }
    expectSameMerge(lists);
}

TEST(LibraryMergeDifferentialTest, ListsAllWithOrAllWithoutGUIDsMergeAsTheReferenceDoes) {
    // Matching by content is needed only when some copy has no GUID: random lists where every
    // copy has one (drawn from a small set, so that copies still meet by GUID), and the same lists
    // where none has.
    for (std::uint32_t seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomLists random(seed);
        std::vector<std::vector<Message>> withGUIDs = random.make();
        std::vector<std::vector<Message>> withoutGUIDs = withGUIDs;
        int drawn = 0;
        for (auto& list : withGUIDs) {
            for (Message& message : list) {
                if (!message.guid)
                    message.guid = "G" + std::to_string(drawn++ % 9);
            }
        }
        for (auto& list : withoutGUIDs) {
            for (Message& message : list)
                message.guid.reset();
        }
        expectSameMerge(withGUIDs);
        expectSameMerge(withoutGUIDs);
        if (HasFailure())
            return;
    }
}

} // namespace
} // namespace vellumark
