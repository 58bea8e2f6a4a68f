// Picking with context, the action targets, the timeline's click rules, the sidebar and the
// password sheet's presentations.
#include <gtest/gtest.h>

#include "app/model/text_helpers.h"
#include "model_fixture.h"

namespace vellumark::Fixtures {
namespace {

// Gives message ids such as "m7", not the "guid:g7" keys that picks and excerpts use.
std::vector<std::string> keysOf(const std::vector<Message>& messages) {
    std::vector<std::string> out;
    for (const Message& m : messages)
        out.push_back(m.id);
    return out;
}

// Picks 5 and 8 with context 5 give the windows 0 to 10 and 3 to 13. They overlap, so the excerpt
// is 0 to 13, which is 14 messages and not 22. Pick 19 of 20 stops at the end of the list: 14 to
// 19, six messages.
TEST(Picking, ExcerptWindowsAreClampedMergedAndCountedOnce) {
    struct Case {
        int messages;
        std::vector<int> picks;
        int context;
        int expectedCount;
        std::vector<int> expectedPositions;
    };
    const Case cases[] = {
        {20, {0}, 5, 6, {0, 1, 2, 3, 4, 5}},
        {20, {19}, 5, 6, {14, 15, 16, 17, 18, 19}},
        {4, {1}, 5, 4, {0, 1, 2, 3}},
        {20, {5, 8}, 5, 14, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {20, {7, 12}, 0, 2, {7, 12}},
        {20, {}, 5, 20, {}},
    };
    for (const Case& c : cases) {
        // A fresh model for each case, so no picks carry over from the one before.
        ModelFixture f;
        AppModel& model = f.model();
        model.setMessages(makeMessages(c.messages));
        model.setContext(c.context);
        for (int pick : c.picks)
            model.togglePick("guid:g" + std::to_string(pick));
        EXPECT_EQ(model.excerptCount(), c.expectedCount);
        std::set<std::string> expected;
        for (int p : c.expectedPositions)
            expected.insert("guid:g" + std::to_string(p));
        // Without picks the key set is empty although the count is 20: no picks stands for the
        // whole list, not for nothing.
        EXPECT_EQ(model.excerptKeys(), expected);
        auto exported = model.exportMessages(false);
        EXPECT_EQ(static_cast<int>(exported.size()),
                  c.picks.empty() ? c.messages : c.expectedCount);
        // With true the export takes the whole list, whatever is picked.
        EXPECT_EQ(static_cast<int>(model.exportMessages(true).size()), c.messages);
    }
}

TEST(Picking, TargetsAreTheSelectionOrWhilePickingWithNothingSelectedThePicks) {
    ModelFixture f;
    AppModel& model = f.model();
    model.setMessages(makeMessages(10));
    model.requestPicking(true);
    model.togglePick("guid:g7");
    model.togglePick("guid:g2");
    EXPECT_EQ(model.targetCount(), 2);
    // The picks were made as 7, then 2; the targets come back in list order.
    EXPECT_EQ(keysOf(model.targetMessages()), (std::vector<std::string>{"m2", "m7"}));
    EXPECT_EQ(model.pickedTargetsSuffix(), " (2 picked messages)");

    // A selection outranks the picks: with m5 selected it is the only target and the suffix
    // disappears, but the picks themselves stay.
    model.clickMessage("m5", false, false);
    EXPECT_EQ(model.targetCount(), 1);
    EXPECT_EQ(keysOf(model.targetMessages()), std::vector<std::string>{"m5"});
    EXPECT_EQ(model.pickedTargetsSuffix(), "");
    // A right-click outside the selection acts on that message alone.
    EXPECT_EQ(keysOf(model.messagesForRowAction(*model.messageWithID("m9"))),
              std::vector<std::string>{"m9"});

    // Leaving picking mode with picks asks first; keeping them leaves the excerpt in force.
    model.clickMessage("m5", false, false);
    // The click just before took m5 out of the selection again. The request to leave only raises
    // the question and picking stays on; setIsPicking below is what switches the mode off.
    model.requestPicking(false);
    EXPECT_TRUE(model.isPicking());
    EXPECT_TRUE(model.confirmLeavePicking());
    model.setIsPicking(false);
    // Outside picking mode the picks are no longer targets, yet they still limit what is exported.
    EXPECT_EQ(model.targetCount(), 0);
    EXPECT_EQ(model.exportMessages(false).size(), model.excerptKeys().size());

    model.setIsPicking(true);
    model.setPicked({"guid:g4"});
    EXPECT_EQ(model.pickedTargetsSuffix(), " (1 picked message)");
    // The first toggle removes the pick and the second puts it back, so the set ends as it began.
    model.togglePick("guid:g4");
    model.togglePick("guid:g4");
    EXPECT_EQ(model.picked(), std::set<std::string>{"guid:g4"});
}

// The second argument of clickMessage adds to the selection; the third extends it from the anchor.
TEST(Selection, ClickRules) {
    ModelFixture f;
    AppModel& model = f.model();
    model.setMessages(makeMessages(10));
    SelectionStore& s = model.selection();
    using Set = std::set<std::string>;

    model.clickMessage("m2", false, false);
    EXPECT_EQ(s.selected(), Set{"m2"});
    // A plain click on the only selected message clears the selection. When m3 is clicked further
    // down as one of six selected, it becomes the only one instead.
    model.clickMessage("m2", false, false);
    EXPECT_EQ(s.selected(), Set{});
    model.clickMessage("m2", false, false);
    model.clickMessage("m4", false, true);
    EXPECT_EQ(s.selected(), (Set{"m2", "m3", "m4"}));
    model.clickMessage("m0", false, true); // same anchor: the ranges add up
    EXPECT_EQ(s.selected(), (Set{"m0", "m1", "m2", "m3", "m4"}));
    model.clickMessage("m7", true, false);
    EXPECT_EQ(s.selected(), (Set{"m0", "m1", "m2", "m3", "m4", "m7"}));
    model.clickMessage("m3", false, false);
    EXPECT_EQ(s.selected(), Set{"m3"});

    // An anchor that is no longer loaded: the shift-click acts as a plain click.
    model.setMessages(makeMessages(2));
    // The new list ends at m1, so the selected m3 drops out of the selection with the reload.
    EXPECT_EQ(s.selected(), Set{});
    model.clickMessage("m1", false, true);
    EXPECT_EQ(s.selected(), Set{"m1"});
    EXPECT_EQ(s.anchor(), "m1");
}

TEST(Selection, OpeningAConversationClearsItsStateAndReloadsOnceAfterTheDebounce) {
    ModelFixture f;
    f.library->setConversations({makeConversation("a", {"s1"}), makeConversation("b", {"s1"})});
    f.open("a", makeMessages(5));
    AppModel& model = f.model();
    model.requestPicking(true);
    model.togglePick("guid:g1");
    model.clickMessage("m2", false, false);
    model.setUseDateRange(true);
    // Switching the range on asks for a load of its own. It is answered here so that the call
    // counts below see only what opening "b" causes.
    f.settle();
    f.library->answerMessages(makeMessages(5));
    f.settle();

    model.setSelectedConversationID("b");
    EXPECT_TRUE(model.selection().selected().empty());
    EXPECT_TRUE(model.picked().empty());
    EXPECT_FALSE(model.isPicking());
    EXPECT_TRUE(model.useDateRange());
    // Settling runs queued work but moves no time, so the load for "b" is still held by the
    // debounce. Once that has passed there is exactly one call.
    f.settle();
    EXPECT_TRUE(f.library->messageCalls.empty()); // the range setters did not reload
    f.main->advanceBy(AppModel::loadDebounce);
    f.settle();
    EXPECT_EQ(f.library->messageCalls.size(), 1u);
}

TEST(Sidebar, ChoosingASourceOutsideTheConversationClosesIt) {
    ModelFixture f;
    f.library->setSources(
        {makeBackup("s1", "A", "/b/1", false), makeBackup("s2", "B", "/b/2", false)});
    f.library->setConversations({makeConversation("a", {"s1"})});
    f.open("a", makeMessages(3));
    AppModel& model = f.model();

    // Conversation "a" comes only from s1, so choosing s2 closes it. The list empties without
    // another load.
    model.setSidebarSelection("s2");
    EXPECT_FALSE(model.selectedConversationID());
    f.settle();
    EXPECT_TRUE(model.messages().empty());
    EXPECT_TRUE(f.library->messageCalls.empty());
}

// Each opening of the sheet gets the next number, and a close has to name the number it belongs
// to. That is how closing sheet 1 late leaves sheet 2 open.
TEST(Sidebar, ALockedBackupOpensThePasswordSheetAndALateCloseOfAnOldSheetChangesNothing) {
    ModelFixture f;
    f.library->setSources({makeBackup("s1", "A", "/b/1", true, true)});
    f.library->setConversations({makeConversation("a", {"s1"})});
    AppModel& model = f.model();

    model.setSidebarSelection("s1");
    ASSERT_TRUE(model.unlockSource());
    EXPECT_EQ(model.unlockPresentation(), 1);
    // Closing the current sheet while the source is still locked sends the sidebar back to all
    // sources.
    model.dismissUnlockSheet(1);
    EXPECT_FALSE(model.unlockSource());
    EXPECT_EQ(model.sidebarSelection(), std::string(AppModel::allSources));

    model.setSidebarSelection("s1");
    EXPECT_EQ(model.unlockPresentation(), 2);
    model.dismissUnlockSheet(1); // the first sheet, closing late
    EXPECT_TRUE(model.unlockSource());
    EXPECT_EQ(model.sidebarSelection(), "s1");

    // Unlocked meanwhile: the sidebar stays on the source.
    auto unlocked = f.library->sources();
    unlocked[0].isLocked = false;
    f.library->setSources(unlocked);
    model.dismissUnlockSheet(2);
    f.settle();
    EXPECT_EQ(model.sidebarSelection(), "s1");
}

} // namespace
} // namespace vellumark::Fixtures
