// Loading the open conversation: debounce, cancellation, group events, indexes, and what a
// failed or empty load keeps.
#include <gtest/gtest.h>

#include "model_fixture.h"

namespace vellumark::Fixtures {
namespace {

// Follows loads from the choice of a conversation to the published messages. A selection waits for
// the debounce while a reload or a change of source or range does not; either way the read then
// stands in the fake library's queue until the test answers it, and settling lets the model
// publish the result. Picks, event placement and the listed counts are checked after such answers,
// so a test must advance or settle before it answers and settle again before it looks. The helper
// builds the system events that are filed among the messages.
ConversationEvent event(std::string id, double date) {
    ConversationEvent e;
    e.id = std::move(id);
    e.date = Date(date);
    e.kind = ConversationEvent::Kind::system;
    e.systemText = "event " + e.id;
    return e;
}

TEST(Loading, OpeningWaitsForTheDebounceAndASecondChoiceWithinItCancelsTheFirst) {
    ModelFixture f;
    f.library->setConversations({makeConversation("a", {"s1"}), makeConversation("b", {"s1"})});
    AppModel& model = f.model();

    model.setSelectedConversationID("a");
    // The loading state starts with the choice, before the library is asked for anything.
    EXPECT_TRUE(model.isLoadingMessages());
    f.main->advanceBy(std::chrono::milliseconds(100));
    f.settle();
    EXPECT_TRUE(f.library->messageCalls.empty());

    model.setSelectedConversationID("b");
    f.main->advanceBy(std::chrono::milliseconds(100));
    f.settle();
    EXPECT_TRUE(f.library->messageCalls.empty());
    // With "a" chosen at 0 ms and "b" at 100 ms, the wait of "a" would have ended by 200 ms, yet
    // nothing was read. At 250 ms, 150 after the second choice, the only read is for "b".
    f.main->advanceBy(std::chrono::milliseconds(50));
    f.settle();
    ASSERT_EQ(f.library->messageCalls.size(), 1u);
    EXPECT_EQ(f.library->messageCalls.front().query.conversationID, "b");

    f.library->answerMessages(makeMessages(3));
    f.settle();
    EXPECT_EQ(model.messages().size(), 3u);
    EXPECT_FALSE(model.isLoadingMessages());
    EXPECT_EQ(model.indexByKey().find("guid:g2"), 2u);
}

TEST(Loading, ALoadSupersededWhileTheLibraryReadsPublishesNothing) {
    ModelFixture f;
    f.library->setConversations({makeConversation("a", {"s1"})});
    f.open("a", makeMessages(2));
    AppModel& model = f.model();

    // No time is advanced here: a reload reaches the library after settling alone.
    model.reloadMessages(false);
    f.settle();
    model.reloadMessages(false);
    f.settle();
    ASSERT_EQ(f.library->messageCalls.size(), 2u);
    // The first read has been told to stop, but the fake keeps it in the queue, which lets it
    // answer after it was replaced.
    EXPECT_TRUE(f.library->messageCalls.front().stop.stop_requested());
    f.library->answerMessages(makeMessages(7)); // the stale one, answering late
    f.settle();
    EXPECT_EQ(model.messages().size(), 2u);
    // The stale answer must not end the loading state either, because the second read is still
    // out.
    EXPECT_TRUE(model.isLoadingMessages());
    f.library->answerMessages(makeMessages(4));
    f.settle();
    EXPECT_EQ(model.messages().size(), 4u);
    EXPECT_FALSE(model.isLoadingMessages());
}

TEST(Loading, ClosingTheConversationDuringALoadEndsTheLoadingState) {
    ModelFixture f;
    f.library->setConversations({makeConversation("a", {"s1"})});
    AppModel& model = f.model();
    model.setSelectedConversationID("a");
    f.main->advanceBy(AppModel::loadDebounce);
    f.settle();
    ASSERT_TRUE(model.isLoadingMessages());

    model.setSelectedConversationID(std::nullopt);
    // The read was already under way when the conversation closed. Its late answer must neither
    // bring messages back nor restart the loading state.
    f.library->answerMessages(makeMessages(3));
    f.settle();
    EXPECT_FALSE(model.isLoadingMessages());
    EXPECT_TRUE(model.messages().empty());
}

TEST(Loading, GroupEventsAreFiledBeforeTheFirstMessageNotOlderThanThem) {
    ModelFixture f;
    f.library->setConversations({makeConversation("g", {"s1"}, true)});
    AppModel& model = f.model();
    model.setSelectedConversationID("g");
    f.main->advanceBy(AppModel::loadDebounce);
    f.settle();
    // Messages at 0, 1000, 2000.
    f.library->answerMessages(makeMessages(3));
    f.settle();
    ASSERT_EQ(f.library->eventCalls.size(), 1u);
    // Given out of date order on purpose. An event goes before the first message whose date is
    // equal or later: -1 before m0 at 0, 1000 before m1 at 1000, both 1500s before m2 at 2000. At
    // 5000 no such message is left, so that event follows the last one.
    f.library->answerEvents(std::vector<ConversationEvent>{
        event("late", 5000), event("same", 1000), event("between-2", 1500),
        event("between-1", 1500), event("first", -1)});
    f.settle();

    auto ids = [](const std::vector<ConversationEvent>& list) {
        std::vector<std::string> out;
        for (const auto& e : list)
            out.push_back(e.id);
        return out;
    };
    EXPECT_EQ(ids(model.eventsBefore().at("m0")), std::vector<std::string>{"first"});
    EXPECT_EQ(ids(model.eventsBefore().at("m1")), std::vector<std::string>{"same"});
    // Events with the same date keep the order in which the library gave them.
    EXPECT_EQ(ids(model.eventsBefore().at("m2")),
              (std::vector<std::string>{"between-2", "between-1"}));
    EXPECT_EQ(ids(model.eventsAfterLast()), std::vector<std::string>{"late"});

    // With no messages every event comes after the last.
    model.placeEvents({event("x", 1), event("y", 2)}, {});
    EXPECT_TRUE(model.eventsBefore().empty());
    EXPECT_EQ(model.eventsAfterLast().size(), 2u);
}

TEST(Loading, FailedEventsStillShowTheMessagesAndAConversationThatIsNoGroupAsksForNone) {
    ModelFixture f;
    f.library->setConversations(
        {makeConversation("g", {"s1"}, true), makeConversation("p", {"s1"})});
    f.model().setSelectedConversationID("g");
    f.main->advanceBy(AppModel::loadDebounce);
    f.settle();
    f.library->answerMessages(makeMessages(2));
    f.settle();
    // The events fail after the messages have arrived. The messages are shown all the same, and
    // the failure is not reported as a message error.
    f.library->answerEvents(Unexpected(LibraryError::of(LibraryError::Kind::sourceNotFound)));
    f.settle();
    EXPECT_EQ(f.model().messages().size(), 2u);
    EXPECT_FALSE(f.model().messagesError());

    // Opening "p" completes without any answer to events, which shows that the model does not wait
    // for them outside groups.
    f.open("p", makeMessages(2));
    EXPECT_TRUE(f.library->eventCalls.empty());
    EXPECT_TRUE(f.model().eventsBefore().empty());
}

TEST(Loading, AFailedOrEmptyLoadKeepsThePicksAndALaterLoadAppliesThemAgain) {
    ModelFixture f;
    f.library->setConversations({makeConversation("a", {"s1", "s2"})});
    f.open("a", makeMessages(10));
    AppModel& model = f.model();
    model.togglePick("guid:g3");
    model.togglePick("guid:g8");
    model.setContext(1);
    // One neighbour on each side gives 2 to 4 and 7 to 9, six messages in all.
    EXPECT_EQ(model.excerptCount(), 6);

    // A locked source: the load fails.
    model.reloadMessages(false);
    f.settle();
    f.library->answerMessages(Unexpected(LibraryError::of(LibraryError::Kind::passwordRequired)));
    f.settle();
    EXPECT_TRUE(model.messages().empty());
    EXPECT_EQ(model.messagesError(),
              "This backup is protected with a password. Enter the password to unlock it.");
    EXPECT_EQ(model.picked(), (std::set<std::string>{"guid:g3", "guid:g8"}));
    // A failed read says nothing about which messages exist, so no pick may be counted as dropped.
    EXPECT_EQ(model.droppedPickCount(), 0);

    // A narrowed source that holds none of them: empty, picks still kept.
    model.reloadMessages(false);
    f.settle();
    f.library->answerMessages(std::vector<Message>{});
    f.settle();
    EXPECT_EQ(model.picked().size(), 2u);
    EXPECT_FALSE(model.messagesError());

    // The messages are back: the excerpt is there again. Then a load without message 8 drops
    // exactly that pick.
    model.reloadMessages(false);
    f.settle();
    f.library->answerMessages(makeMessages(10));
    f.settle();
    EXPECT_EQ(model.excerptCount(), 6);
    EXPECT_EQ(model.droppedPickCount(), 0);
    model.reloadMessages(false);
    f.settle();
    // Six messages run from g0 to g5, so g3 is found again while g8 is removed and counted. Only a
    // load that returns messages can drop a pick.
    f.library->answerMessages(makeMessages(6));
    f.settle();
    EXPECT_EQ(model.picked(), std::set<std::string>{"guid:g3"});
    EXPECT_EQ(model.droppedPickCount(), 1);
}

TEST(Loading, IndexesPointToTheLaterOfTwoMessagesWithOneKey) {
    ModelFixture f;
    AppModel& model = f.model();
    std::vector<Message> messages = makeMessages(3);
    // Messages 0 and 2 now share a key. The index holds two keys for three messages, and the
    // shared one gives position 2.
    messages[2].setEvidenceID(messages[0].evidenceID());
    model.setMessages(messages);
    EXPECT_EQ(model.indexByKey().find(messages[0].evidenceID()), 2u);
    EXPECT_EQ(model.indexByKey().size(), 2u);
}

TEST(Loading, AReadConversationListsTheCountItsExportHolds) {
    ModelFixture f;
    f.library->setSources(
        {makeBackup("s1", "A", "/b/aaaaaaa1", false), makeBackup("s2", "B", "/b/bbbbbbb2", false)});
    // The library's estimate for a conversation merged from two sources.
    LibraryConversation merged = makeConversation("a", {"s1", "s2"});
    // The estimate of 3 differs from the 4 messages read below, so the test can tell which of the
    // two is listed.
    merged.conversation.messageCount = 3;
    f.library->setConversations({merged});
    AppModel& model = f.model();
    int announced = 0;
    QObject::connect(&model, &AppModel::conversationRowsChanged, [&] { ++announced; });
    // Asks the model anew at every use, so it shows the count as it stands at that moment.
    auto listed = [&] {
        return model.filteredConversations().at(0).conversation.messageCount;
    };
    EXPECT_EQ(listed(), 3);

    f.open("a", makeMessages(4));
    EXPECT_EQ(listed(), 4);
    // The corrected count is announced once, so a view of the list knows to redraw.
    EXPECT_EQ(announced, 1);

    // A date range reads part of it: the list keeps the whole count.
    model.setUseDateRange(true);
    f.settle();
    f.library->answerMessages(makeMessages(1));
    f.settle();
    EXPECT_EQ(listed(), 4);
    model.setUseDateRange(false);
    f.settle();
    f.library->answerMessages(makeMessages(4));
    f.settle();

    // One source shown: the row counts what a read of that source gave, once there was one.
    model.setSidebarSelection("s2");
    // The 4 came from reading both sources and does not apply to s2 alone, so the estimate is
    // shown until s2 has been read.
    EXPECT_EQ(listed(), 3);
    f.settle();
    f.library->answerMessages(makeMessages(2));
    f.settle();
    EXPECT_EQ(listed(), 2);
    model.setSidebarSelection(std::string(AppModel::allSources));
    // Counts are kept for each choice of source: the earlier 4 is back before any new read is
    // answered.
    EXPECT_EQ(listed(), 4);

    // A new estimate from the library outdates the read.
    merged.conversation.messageCount = 5;
    // The same conversation with a different estimate means the library has changed, so the count
    // from the old read is given up.
    f.library->setConversations({merged});
    EXPECT_EQ(listed(), 5);
}

TEST(Loading, TheQueryCarriesTheSidebarSourceAndTheRange) {
    ModelFixture f;
    f.library->setSources(
        {makeBackup("s1", "A", "/b/aaaaaaa1", false), makeBackup("s2", "B", "/b/bbbbbbb2", false)});
    f.library->setConversations({makeConversation("a", {"s1", "s2"})});
    f.open("a", makeMessages(1));
    AppModel& model = f.model();

    model.setSidebarSelection("s2");
    f.settle();
    ASSERT_EQ(f.library->messageCalls.size(), 1u);
    EXPECT_EQ(f.library->messageCalls.back().query.sourceIDs, std::vector<std::string>{"s2"});
    EXPECT_FALSE(f.library->messageCalls.back().query.dateRange);
    // Answering takes the read out of the queue, so the next size check sees only the read that
    // the date range causes.
    f.library->answerMessages(makeMessages(1));

    model.setUseDateRange(true);
    f.settle();
    ASSERT_EQ(f.library->messageCalls.size(), 1u);
    EXPECT_TRUE(f.library->messageCalls.back().query.dateRange);
    f.library->answerMessages(makeMessages(1));

    model.setSidebarSelection(std::string(AppModel::allSources));
    f.settle();
    // All sources is expressed by leaving the list of ids out, not by naming both.
    EXPECT_FALSE(f.library->messageCalls.back().query.sourceIDs);
}

} // namespace
} // namespace vellumark::Fixtures
