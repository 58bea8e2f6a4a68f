// The selection stage: which messages, redactions, calls and group events an export takes.
#include <gtest/gtest.h>

#include "core/base/sha256.h"
#include "core/export/export_driver.h"

namespace vellumark {
namespace {

MergedMessages mergedOf(int count) {
    MergedMessages merged;
    for (int i = 0; i < count; ++i) {
        Message::Init init;
        init.id = "m" + std::to_string(i);
        init.date = Date(100.0 * i);
        init.text = "text " + std::to_string(i);
        merged.messages.emplace_back(init);
    }
    return merged;
}

ConversationEvent eventAt(std::string id, double seconds) {
    ConversationEvent e;
    e.id = std::move(id);
    e.date = Date(seconds);
    return e;
}

std::vector<std::string> eventIDs(const ExportSelectionResult& result) {
    std::vector<std::string> ids;
    for (const auto& e : result.selection.conversation.events)
        ids.push_back(e.id);
    return ids;
}

TEST(ExportSelection, GroupEventsAroundAnExcerpt) {
    auto merged = mergedOf(10);
    Conversation conversation;
    for (int i = 0; i < 25; ++i)
        conversation.earlierEvents.push_back(eventAt("old" + std::to_string(i), -1000.0 + i));
    conversation.events = {eventAt("between", 250), eventAt("gap", 450), eventAt("atLast", 600),
                           eventAt("afterLast", 650), eventAt("beforeFirst", 150)};
    // Messages every 100 s from 0; picks m2 and m6 with one message of context export m1-m3 and
    // m5-m7, leaving m4 out in a gap.
    ExportRequest request;
    request.pickedMessageIDs = {"m2", "m6"};
    request.context = 1;
    ExportEnvironment environment;
    auto result =
        selectForExport(request, conversation, merged, {}, RedactionMatcher(), environment);
    ASSERT_TRUE(result);
    auto ids = eventIDs(*result);
    ASSERT_EQ(ids.size(), 20u + 4u);
    // The last 20 of the 25 earlier events; the 5 before them are counted, not shown.
    EXPECT_EQ(ids.front(), "old5");
    EXPECT_EQ(result->scope.historyEventCount, 20);
    EXPECT_EQ(result->scope.historyEventsNotShown, 5);
    // Events between two exported neighbours stay, in list order; the one in the gap (450, after
    // the left-out m4) goes.
    EXPECT_EQ(std::vector<std::string>(ids.begin() + 20, ids.end()),
              (std::vector<std::string>{"between", "atLast", "afterLast", "beforeFirst"}));
}

TEST(ExportSelection, EventsAfterTheLastExportedMessage) {
    auto merged = mergedOf(5);
    Conversation conversation;
    conversation.events = {eventAt("sameTime", 200), eventAt("later", 250),
                           eventAt("afterAll", 900)};
    ExportRequest request;
    request.pickedMessageIDs = {"m2"};
    ExportEnvironment environment;
    auto result =
        selectForExport(request, conversation, merged, {}, RedactionMatcher(), environment);
    ASSERT_TRUE(result);
    EXPECT_EQ(eventIDs(*result), std::vector<std::string>{"sameTime"});

    request.pickedMessageIDs = {"m4"};
    result = selectForExport(request, conversation, merged, {}, RedactionMatcher(), environment);
    ASSERT_TRUE(result);
    // The last exported message is the conversation's last: everything after it is kept, and the
    // events before it become the group history.
    EXPECT_EQ(eventIDs(*result), (std::vector<std::string>{"sameTime", "later", "afterAll"}));
    EXPECT_EQ(result->scope.historyEventCount, 2);

    request.pickedMessageIDs.clear();
    result = selectForExport(request, conversation, merged, {}, RedactionMatcher(), environment);
    ASSERT_TRUE(result);
    EXPECT_EQ(eventIDs(*result), (std::vector<std::string>{"sameTime", "later", "afterAll"}));
    EXPECT_EQ(result->scope.historyEventCount, 0);
}

TEST(ExportSelection, RedactionsWordsAndCalls) {
    auto merged = mergedOf(4);
    merged.messages[1].text = "";
    merged.messages[1].editRare().recoveredText = "the secret plan";
    merged.messages[3].setEvidenceID(merged.messages[0].evidenceID());
    merged.aliases.add("alias-of-m2", 2);
    ExportRequest request;
    request.redactions = {Redaction("alias-of-m2", {}, true, false),
                          Redaction("nowhere", {}, true, false),
                          Redaction("m0", {{0, 4}}, true, false)};
    request.pickedMessageIDs = {merged.messages[0].evidenceID()};
    request.context = 1;
    ExportEnvironment environment;
    environment.sourceNotes = {"a secret note"};
    RedactionMatcher matcher(std::vector<std::string>{"secret", "plan", "unused"});
    std::vector<Call> calls{Call{"early", Date(-1), 0, CallDirection::missed, {}, "x"},
                            Call{"first", Date(0), 0, CallDirection::missed, {}, "x"},
                            Call{"last", Date(100), 0, CallDirection::missed, {}, "x"},
                            Call{"late", Date(101), 0, CallDirection::missed, {}, "x"}};
    auto result = selectForExport(request, Conversation{}, merged, calls, matcher, environment);
    ASSERT_TRUE(result);
    // The evidence key belongs to the first message that carries it.
    EXPECT_EQ(result->scope.excerpt->pickedIDs, std::set<std::string>{"m0"});
    ASSERT_EQ(result->selection.messages.size(), 2u);
    // m2's redaction (by alias) lies outside the excerpt and is not handed on.
    std::vector<std::string> keyed;
    for (const auto& r : result->redactions)
        keyed.push_back(r.messageID);
    EXPECT_EQ(keyed, (std::vector<std::string>{"m0", "m1"}));
    const Redaction& words = result->redactions[1];
    EXPECT_EQ(words.terms, matcher.terms());
    EXPECT_EQ(words.textSHA256, sha256Hex("the secret plan"));
    EXPECT_EQ(words.ranges(), (std::vector<Utf16Range>{{4, 10}, {11, 15}}));
    std::vector<std::string> kept;
    for (const auto& c : result->selection.calls)
        kept.push_back(c.id);
    EXPECT_EQ(kept, (std::vector<std::string>{"first", "last"}));
    EXPECT_EQ(result->scope.sourceNotes, std::vector<std::string>{"a [Redacted] note"});
    EXPECT_EQ(result->scope.redactionTermCount, 3);

    auto cancelled = std::make_shared<ExportCancellation>();
    cancelled->cancel();
    environment.cancellation = cancelled;
    auto stopped = selectForExport(request, Conversation{}, merged, calls, matcher, environment);
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().isCancellation());

    auto empty = selectForExport(ExportRequest{}, Conversation{}, MergedMessages{}, {},
                                 RedactionMatcher(), ExportEnvironment{});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, ExportFailure::Kind::nothingToExport);
}

} // namespace
} // namespace vellumark
