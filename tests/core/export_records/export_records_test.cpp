// Excerpts and their left-out counts, the scope's sentences, source labels, owner handles, the
// shared phrases, the version line and the cancellation flag.
#include <limits>
#include <stop_token>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/export_records/excerpt.h"
#include "core/export_records/export_cancellation.h"
#include "core/export_records/export_scope.h"
#include "core/export_records/export_support.h"
#include "core/export_records/render_texts.h"
#include "core/export_records/vellumark_version.h"

namespace vellumark {
namespace {

// Message i has the ID "m" plus i and the date i, so a position in the list can be read straight
// off an ID.
std::vector<Message> numbered(int n) {
    std::vector<Message> list;
    for (int i = 0; i < n; ++i) {
        Message::Init init;
        init.id = "m" + std::to_string(i);
        init.date = Date(i);
        list.emplace_back(init);
    }
    return list;
}

// Runs as "a-b" (first and last index), gaps as "-n".
std::vector<std::string> shape(const Excerpt& excerpt) {
    // Dropping the "m" leaves the index, so messages m0 to m4, one left out and m6 to m10 read as
    // "0-4", "-1", "6-10". A run must not be empty, as its first and last messages are read.
    std::vector<std::string> out;
    for (const auto& segment : excerpt.segments) {
        if (const auto* gap = std::get_if<Excerpt::Omitted>(&segment))
            out.push_back("-" + std::to_string(gap->count));
        else {
            const auto& run = std::get<std::vector<Message>>(segment);
            out.push_back(run.front().id.substr(1) + "-" + run.back().id.substr(1));
        }
    }
    return out;
}

TEST(Excerpt, Windows) {
    struct Case {
        const char* name;
        int n;
        std::set<std::string> picked;
        std::int64_t context;
        std::vector<std::string> shape;
    };
    // A window reaches context messages to both sides of a picked one. With context 2, m2 covers 0
    // to 4 and m8 covers 6 to 10, which leaves 5 and 11 out. Picking m7 instead covers 5 to 9;
    // that touches the first window, so both become one run with no gap of zero between them. The
    // largest context would overflow if it were simply added to index 3.
    const Case cases[] = {
        {"two windows apart", 12, {"m2", "m8"}, 2, {"0-4", "-1", "6-10", "-1"}},
        {"touching windows merge", 12, {"m2", "m7"}, 2, {"0-9", "-2"}},
        {"neighbours with no context", 5, {"m1", "m2"}, 0, {"-1", "1-2", "-2"}},
        {"negative context is 0", 3, {"m1"}, -4, {"-1", "1-1", "-1"}},
        {"context past the list", 4, {"m1"}, 100, {"0-3"}},
        {"huge context never overflows",
         4,
         {"m3"},
         std::numeric_limits<std::int64_t>::max(),
         {"0-3"}},
        {"nothing found", 3, {"zz"}, 1, {"-3"}},
        {"empty list", 0, {"m0"}, 1, {}},
        {"first and last", 5, {"m0", "m4"}, 0, {"0-0", "-3", "4-4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto excerpt = Excerpt::build(numbered(c.n), c.picked, c.context);
        EXPECT_EQ(shape(excerpt), c.shape);
    }
    // An ID that is not in the list is dropped from pickedIDs, so the excerpt does not claim a
    // message it lacks.
    auto excerpt = Excerpt::build(numbered(12), {"m2", "m8", "nope"}, 2);
    EXPECT_EQ(excerpt.pickedIDs, (std::set<std::string>{"m2", "m8"}));
    // A gap is filed under the message that follows it: m5 is missing before m6. The gap after the
    // last run has no such message and goes under "#end".
    EXPECT_EQ(omittedBefore(excerpt),
              (std::map<std::string, std::int64_t>{{"m6", 1}, {"#end", 1}}));
    EXPECT_EQ(excerpt.messages().size(), 10u);
}

TEST(Excerpt, AnExcerptHandingOverItsRecordsGivesTheSameMessagesInOrder) {
    auto list = numbered(12);
    list[3].text = "a text longer than the short string buffer, so moving it shows";
    auto excerpt = Excerpt::build(list, {"m3", "m9"}, 1);
    // The copy has to come first. The call on the moved excerpt takes the records out of it, and
    // the excerpt is not used again until it is done with.
    const std::vector<Message> copied = excerpt.messages();
    const std::vector<Message> moved = std::move(excerpt).messages();
    EXPECT_EQ(moved, copied);
    std::vector<std::string> ids;
    for (const Message& m : moved)
        ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"m2", "m3", "m4", "m8", "m9", "m10"}));
    EXPECT_EQ(moved[1].text, list[3].text);
    EXPECT_TRUE(Excerpt::build(numbered(3), {"zz"}, 1).messages().empty());
}

TEST(Excerpt, OmittedBeforeAddsAdjacentGaps) {
    auto list = numbered(3);
    Excerpt excerpt;
    // The gaps of 2 and 1 have no message between them, so both count toward m2 and add up to 3.
    // The leading gap goes to m0 and the trailing one to "#end".
    excerpt.segments = {Excerpt::Omitted{3},           std::vector<Message>{list[0], list[1]},
                        Excerpt::Omitted{2},           Excerpt::Omitted{1},
                        std::vector<Message>{list[2]}, Excerpt::Omitted{4}};
    EXPECT_EQ(omittedBefore(excerpt),
              (std::map<std::string, std::int64_t>{{"m0", 3}, {"m2", 3}, {"#end", 4}}));
    Excerpt zero;
    // A gap of zero makes no entry, so nothing is marked as omitted there.
    zero.segments = {Excerpt::Omitted{0}};
    EXPECT_TRUE(omittedBefore(zero).empty());
}

TEST(ExportScope, Sentences) {
    ExportScope whole;
    EXPECT_EQ(whole.scopeDescription(1),
              "Complete conversation as stored in the sources (1 message)");
    EXPECT_EQ(whole.scopeDescription(0),
              "Complete conversation as stored in the sources (0 messages)");
    ExportScope ranged;
    ranged.requestedRange = DateInterval{Date(0), Date(10)};
    // Having any source note is what adds the pointer to them; its text does not matter here.
    ranged.sourceNotes = {"x"};
    EXPECT_EQ(ranged.scopeDescription(2), "All messages in the selected date range that could be "
                                          "read (2 messages); see Source notes");
    // The numbers are context, messages shown and messages in the range. Once an excerpt is set,
    // its sentence takes the place of the range's, and the pointer to the notes is gone although
    // the note is still there.
    ranged.excerpt = ExportScope::ExcerptInfo({"a"}, 1, 12, 480);
    EXPECT_EQ(ranged.scopeDescription(12),
              "Excerpt: 12 of 480 messages in the selected date range, with 1 "
              "message of context; omitted messages are marked");
    // Inputs that do not fit together are brought into range. Context -2 becomes 0, the picked
    // total is 2 for two IDs although 1 was passed, and 1 message shown of 0 gives 0 omitted
    // instead of -1.
    ExportScope::ExcerptInfo info({"a", "b"}, -2, 1, 0, 1);
    EXPECT_EQ(info.context, 0);
    EXPECT_EQ(info.pickedTotal, 2);
    EXPECT_EQ(info.omittedCount(), 0);

    ExportScope history;
    history.historyEventCount = 20;
    history.historyEventsNotShown = 3;
    EXPECT_EQ(history.groupHistoryText(),
              "Group history before this excerpt (20 group events dated before "
              "the first exported message; 3 earlier group events not shown)");
    // With no earlier events left out the second clause disappears, and a single event takes the
    // singular.
    history.historyEventCount = 1;
    history.historyEventsNotShown = 0;
    EXPECT_EQ(history.groupHistoryText(), "Group history before this excerpt (1 group event dated "
                                          "before the first exported message)");

    ExportScope calls;
    // The phrase is found inside the note whatever its case. A count of 0 then means unknown, not
    // none, so no number is given; a count of 3 is shown but marked as incomplete.
    calls.sourceNotes = {"Backup: the CALL HISTORY COULD NOT BE READ"};
    EXPECT_EQ(calls.callCountText(0), "Not available (the call history could not be read)");
    EXPECT_EQ(calls.callCountText(3),
              "3 (the call history of some sources could not be read; see Source notes)");
    // This note lacks the phrase about the history not being read, so 0 is reported as a true
    // count.
    calls.sourceNotes = {"calls not available"};
    EXPECT_EQ(calls.callCountText(0), "0");

    // The first note is reworded to the second before repeats are dropped, so one is left. In the
    // other order both would stay and read the same.
    EXPECT_EQ(
        exportSourceNotes(
            {"Calls not available: the call history could not be read, so no calls are included",
             "Calls not available from this source: its call history could not be read"}),
        std::vector<std::string>{
            "Calls not available from this source: its call history could not be read"});
}

TEST(ExportScope, SourceNotesAsTheExportShowsThem) {
    const std::string oldWording =
        "Calls not available: the call history could not be read, so no calls are included";
    const std::string currentWording =
        "Calls not available from this source: its call history could not be read";
    struct Case {
        const char* name;
        std::vector<std::string> notes;
        std::vector<std::string> shown;
    };
    // Repeats keep the place of their first appearance. The old wording is replaced wherever it
    // occurs in a note, with the text around it untouched.
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"kept in order", {"Backup: locked", "Mac: gone"}, {"Backup: locked", "Mac: gone"}},
        {"repeats dropped",
         {"Mac: gone", "Backup: locked", "Mac: gone"},
         {"Mac: gone", "Backup: locked"}},
        {"old wording inside a note",
         {"Phone: " + oldWording + "."},
         {"Phone: " + currentWording + "."}},
        {"old wording twice in a note",
         {oldWording + "; " + oldWording},
         {currentWording + "; " + currentWording}},
        {"old and current wording are one note", {oldWording, currentWording}, {currentWording}},
    };
    for (const Case& c : cases) {
        ExportScope scope;
        scope.sourceNotes = c.notes;
        EXPECT_EQ(scope.displaySourceNotes(), c.shown) << c.name;
        // The scope's own notes stay as they were read.
        EXPECT_EQ(scope.sourceNotes, c.notes) << c.name;
    }
}

TEST(ExportSupport, SourceLabels) {
    struct Case {
        SourceKind kind;
        std::string label, path;
        bool encrypted;
        std::string expected;
    };
    // The ID is the last part of the path: twelve characters are cut to eight with an ellipsis,
    // exactly eight stay whole, and an empty path gives no ID. A chat export uses its label as it
    // is, spaces included, while Messages on this Mac ignores the label it was given.
    const Case cases[] = {
        {SourceKind::iPhoneBackup, "", "/b/1a2b3c4d5e6f", true,
         "iPhone backup (encrypted, ID 1a2b3c4d\u2026)"},
        {SourceKind::iPhoneBackup, "", "/b/12345678", false, "iPhone backup (ID 12345678)"},
        {SourceKind::iPhoneBackup, "", "", false, "iPhone backup"},
        {SourceKind::iPhoneBackup, "", "", true, "iPhone backup (encrypted)"},
        {SourceKind::whatsAppBackup, "", "/b/x", false, "WhatsApp in iPhone backup (ID x)"},
        {SourceKind::whatsAppExport, "", "/f", false, "WhatsApp chat export file"},
        {SourceKind::whatsAppExport, " Chat ", "/f", false, " Chat "},
        {SourceKind::macMessages, "x", "/f", false, "Messages on this Mac"},
    };
    for (const Case& c : cases) {
        SourceInfo source;
        source.kind = c.kind;
        source.label = c.label;
        source.path = c.path;
        EXPECT_EQ(exportLabel(source, c.encrypted), c.expected);
    }
    // The kind is left at its default here, which is labelled as an iOS source. The prefix is not
    // added twice, whatever its case, and a version of nothing but white space counts as absent.
    SourceInfo backup;
    backup.systemVersion = "17.4";
    EXPECT_EQ(systemLabel(backup), "iOS 17.4");
    backup.systemVersion = "ios 17";
    EXPECT_EQ(systemLabel(backup), "ios 17");
    backup.systemVersion = " \t ";
    EXPECT_EQ(systemLabel(backup), std::nullopt);
    SourceInfo file;
    // A chat export's version is trimmed but gets no iOS prefix.
    file.kind = SourceKind::whatsAppExport;
    file.systemVersion = "  2.24 ";
    EXPECT_EQ(systemLabel(file), "2.24");
}

TEST(ExportSupport, OwnerHandles) {
    SourceInfo blank;
    // Trimmed and compared without case, "me" is a placeholder and not a handle, so the owner must
    // be found from the sender of a sent message. Without messages there is no answer.
    blank.ownerHandle = " ME ";
    Message::Init init;
    init.id = "1";
    init.isFromMe = true;
    init.sender = {"+44 7700 900123", std::nullopt, true};
    Message sent(init);
    init.sender = {"07700 900123", std::nullopt, true};
    Message national(init);
    EXPECT_EQ(ownerHandle({blank}, {sent}), "+44 7700 900123");
    EXPECT_EQ(ownerHandle({blank}, {}), std::nullopt);
    // The international and the national form are recognised as one number, so the list has one
    // handle, in international form and without spaces. The single-handle function above returns
    // the sender's text as it was written.
    EXPECT_EQ(ownerHandles({blank}, {sent, national}), std::vector<std::string>{"+447700900123"});
    EXPECT_EQ(displayHandle(" a.b@example.com "), "a.b@example.com");
    EXPECT_EQ(displayHandle("+"), "+");
    // Punctuation and spaces go when the text is a phone number. A lone plus sign and a text with
    // the tel: prefix come back unchanged, and the mail address is just trimmed.
    EXPECT_EQ(displayHandle("+1 (555) 010-9999"), "+15550109999");
    EXPECT_EQ(displayHandle("tel:+1 555"), "tel:+1 555");
}

TEST(RenderTexts, Phrases) {
    // The arguments are the total, those not available and those redacted; the exported number is
    // what remains, 5 - 1 - 2 = 2. Parts that are zero are left out of the sentence.
    EXPECT_EQ(attachmentCountText(5, 1, 2),
              "5 attachments: 2 exported, 1 not available in source, 2 redacted (not exported)");
    EXPECT_EQ(attachmentCountText(0, 0, 0), "0 attachments");
    EXPECT_EQ(attachmentCountText(1, 0, 0), "1 attachment: 1 exported");
    // Here 3 - 2 - 2 would be -1, so the exported count is held at 0.
    EXPECT_EQ(attachmentCountText(3, 2, 2),
              "3 attachments: 0 exported, 2 not available in source, 2 redacted (not exported)");
    // A kind that appears twice is named once, at its first place. An empty list still gives a
    // phrase that fits into a sentence.
    EXPECT_EQ(listPhrase(
                  {SourceKind::iPhoneBackup, SourceKind::whatsAppBackup, SourceKind::iPhoneBackup}),
              "the iPhone backup and WhatsApp in the iPhone backup");
    EXPECT_EQ(listPhrase({}), "another source");
    // The two overrides, U+202E and U+202D, are spelled out; the embedding U+202B is not an
    // override and stays.
    EXPECT_EQ(showBidiOverrides("a\u202Eb\u202Dc\u202Bd"), "a[U+202E]b[U+202D]c\u202Bd");
    auto formatters = RenderFormatters::make("Europe/Berlin");
    // Date(0) is the start of 2001 in UTC, which is 01:00 on the same day in Berlin.
    EXPECT_EQ(formatters.date.stringFromDate(Date(0)), "1 Jan 2001");
}

TEST(VellumarkVersion, LinesAndBundleCheck) {
    std::string v = "2.1", b = "57";
    // The strings are passed by pointer because a bundle may lack them. The identifier is matched
    // without regard to case.
    auto version = VellumarkVersion::fromBundle("org.Vellumark.app", &v, &b);
    EXPECT_EQ(version.description(), "Vellumark 2.1 (57)");
    EXPECT_EQ(version.detailedDescription(), "Vellumark 2.1 (build 57), VellumarkCore 1.1.2");
    // A foreign bundle's version and build are both ignored, as they describe another program.
    // With a matching identifier and just the version missing, the build number 57 is kept.
    EXPECT_EQ(VellumarkVersion::fromBundle("org.example", &v, &b).description(),
              "Vellumark development (0)");
    EXPECT_EQ(VellumarkVersion::fromBundle("vellumark", nullptr, &b),
              (VellumarkVersion{"development", "57"}));
    EXPECT_EQ(RecordCoding::decode<VellumarkVersion>(RecordCoding::encode(version)), version);
}

TEST(ExportCancellation, FlagAndTaskBothCancel) {
    ExportCancellation flag;
    EXPECT_TRUE(flag.check());
    // Cancelling raises no error by itself; the work learns of it the next time it asks through
    // isCancelled or check.
    flag.cancel();
    EXPECT_TRUE(flag.isCancelled());
    auto checked = flag.check();
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().isCancellation());

    std::stop_source task;
    // This one is tied to a stop token and is cancelled through the stop source, without a call to
    // cancel() on the object.
    ExportCancellation byTask(task.get_token());
    EXPECT_FALSE(byTask.isCancelled());
    task.request_stop();
    EXPECT_TRUE(byTask.isCancelled());
    EXPECT_FALSE(byTask.check());
}

} // namespace
} // namespace vellumark
