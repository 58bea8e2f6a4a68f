// Leaving a conversation whose redactions could not be saved loses them, so every way of leaving
// it waits for the user's answer: leave (they go), stay (everything stays as it was). With the
// redactions saved, nothing waits.
#include <fstream>

#include <gtest/gtest.h>

#include "model_fixture.h"

namespace vellumark::Fixtures {
namespace {

// Two backups and an imported chat; "a" (read from both backups) is open with its first message
// picked and redacted. With `saveFails`, a file stands where the redaction folder belongs, so
// that redaction is on screen only.
struct LeaveFixture : ModelFixture {
    // Sets up an open conversation with one pick and one redaction, then lets each test try to
    // leave it and answer the model's question. Sources and conversations come first so that "a"
    // can be opened, and the blocking file is written before the redaction so that its save fails.
    // The leave paths run against a fresh fixture each time: the test performs the leave, checks
    // whether the model asks, then calls stayInConversation or leaveConversation and compares what
    // remains. The last tests cover removal, import, refresh and a second leave, which reach the
    // same question by other routes.
    explicit LeaveFixture(bool saveFails) {
        SourceEntry chat = makeBackup("w", "Chat with Sam", "/w/chat.txt", false);
        chat.kind = SourceEntry::Kind::whatsAppExport("/w/chat.txt");
        library->setSources({makeBackup("s1", "A", "/b/aaaaaaa1", false),
                             makeBackup("s2", "B", "/b/bbbbbbb2", false), chat});
        library->setConversations({makeConversation("a", {"s1", "s2"}),
                                   makeConversation("b", {"s1"}), makeConversation("c", {"s2"}),
                                   makeConversation("wa", {"w"})});
        open("a", makeMessages(3));
        if (saveFails)
            std::ofstream(scratch / "Redactions") << "in the way";
        model().setIsPicking(true);
        model().togglePick(model().messages()[0].evidenceID());
        model().redactText({model().messages()[0]});
        settle();
    }

    // The conversation, the pick and the redaction are all still there.
    void expectUntouched() {
        EXPECT_EQ(model().selectedConversationID(), "a");
        EXPECT_EQ(model().picked().size(), 1u);
        EXPECT_EQ(model().manualRedactions().size(), 1u);
        EXPECT_TRUE(model().showsSelectedConversation());
    }
};

// One way of leaving, with the outcome expected once it is carried out. While the question is
// open, the tests expect the state from before the leave instead.
struct LeavePath {
    const char* name;
    std::function<void(LeaveFixture&)> leave;
    // What the model shows once the leave went ahead.
    std::optional<std::string> conversationAfter;
    // For the first two paths the sidebar stays on all sources; only the third moves it.
    std::optional<std::string> sidebarAfter;
};

// The third path works because "a" is read from s1 and s2 but not from w, so showing w means
// closing "a". Choosing s1 or s2 would only narrow it and belongs in a different test.
std::vector<LeavePath> leavePaths() {
    return {
        {"another conversation", [](LeaveFixture& f) { f.model().setSelectedConversationID("b"); },
         "b", std::string(AppModel::allSources)},
        {"no conversation", [](LeaveFixture& f) { f.model().setSelectedConversationID({}); },
         std::nullopt, std::string(AppModel::allSources)},
        {"a source the conversation is not read from",
         [](LeaveFixture& f) { f.model().setSidebarSelection("w"); }, std::nullopt, "w"},
    };
}

TEST(LeavingUnsavedRedactions, EveryWayOfLeavingWaitsForTheAnswerAndStayingKeepsEverything) {
    for (const LeavePath& path : leavePaths()) {
        SCOPED_TRACE(path.name);
        // Each path needs its own fixture, since an answer to one question changes the state that
        // the next path would start from.
        LeaveFixture f(true);
        ASSERT_TRUE(f.model().redactionsUnsaved());
        path.leave(f);
        f.settle();
        EXPECT_TRUE(f.model().confirmLeaveConversation());
        f.expectUntouched();
        // The sidebar choice is held back too. Otherwise the third path would show w beside a
        // conversation that does not belong to it.
        EXPECT_EQ(f.model().sidebarSelection(), std::string(AppModel::allSources));

        f.model().stayInConversation();
        EXPECT_FALSE(f.model().confirmLeaveConversation());
        // Moves past the debounce so that a load scheduled by the refused leave would show up in
        // messageCalls, which is checked to be empty below.
        f.main->advanceBy(AppModel::loadDebounce);
        f.settle();
        f.expectUntouched();
        EXPECT_TRUE(f.model().redactionsUnsaved());
        EXPECT_TRUE(f.library->messageCalls.empty());
    }
}

TEST(LeavingUnsavedRedactions, LeavingGoesAheadOnceAllowedAndTheRedactionsGoWithIt) {
    for (const LeavePath& path : leavePaths()) {
        SCOPED_TRACE(path.name);
        LeaveFixture f(true);
        path.leave(f);
        // Checked without settling: the question is up as soon as the leaving call returns.
        ASSERT_TRUE(f.model().confirmLeaveConversation());
        f.model().leaveConversation();
        EXPECT_FALSE(f.model().confirmLeaveConversation());
        EXPECT_EQ(f.model().selectedConversationID(), path.conversationAfter);
        EXPECT_EQ(f.model().sidebarSelection(), path.sidebarAfter);
        EXPECT_TRUE(f.model().picked().empty());
        EXPECT_FALSE(f.model().redactionsUnsaved());

        // Coming back finds what the file holds: nothing, since the save never happened.
        f.model().setSidebarSelection(std::string(AppModel::allSources));
        f.open("a", makeMessages(3));
        EXPECT_FALSE(f.model().confirmLeaveConversation());
        EXPECT_TRUE(f.model().manualRedactions().empty());
    }
}

TEST(LeavingUnsavedRedactions, WithTheRedactionsSavedNothingWaits) {
    for (const LeavePath& path : leavePaths()) {
        SCOPED_TRACE(path.name);
        LeaveFixture f(false);
        ASSERT_FALSE(f.model().redactionsUnsaved());
        // The outcome is checked straight after the call, because with nothing to lose the leave
        // is carried out at once.
        path.leave(f);
        EXPECT_FALSE(f.model().confirmLeaveConversation());
        EXPECT_EQ(f.model().selectedConversationID(), path.conversationAfter);
        EXPECT_EQ(f.model().sidebarSelection(), path.sidebarAfter);
    }
}

TEST(LeavingUnsavedRedactions, ChoosingASourceTheConversationIsReadFromIsNoLeave) {
    LeaveFixture f(true);
    // s2 is one of the two sources of "a", so this narrows the view and keeps both the
    // conversation and its unsaved redaction.
    f.model().setSidebarSelection("s2");
    EXPECT_FALSE(f.model().confirmLeaveConversation());
    EXPECT_EQ(f.model().sidebarSelection(), "s2");
    EXPECT_EQ(f.model().selectedConversationID(), "a");
    EXPECT_EQ(f.model().manualRedactions().size(), 1u);
}

TEST(LeavingUnsavedRedactions, RemovingTheOpenChatsSourceAsksAndLeavesItOnlyWhenAllowed) {
    // Saving works at first so that moving from "a" to "wa" raises no question.
    LeaveFixture f(false);
    f.model().setSelectedConversationID("wa");
    f.main->advanceBy(AppModel::loadDebounce);
    f.settle();
    f.library->answerMessages(makeMessages(2));
    f.settle();
    // The redaction of "a" was saved, so a folder may stand at this path. It has to go before a
    // plain file can take its name and make the next save fail.
    std::filesystem::remove_all(f.scratch / "Redactions");
    std::ofstream(f.scratch / "Redactions") << "in the way";
    f.model().redactText({f.model().messages()[1]});
    ASSERT_TRUE(f.model().redactionsUnsaved());
    // A copy, used for both removal requests here and for the second fixture further down.
    const SourceEntry chat = f.library->sources()[2];

    f.model().removeWhatsAppSource(chat);
    f.settle();
    EXPECT_TRUE(f.model().confirmLeaveConversation());
    // The removal must not reach the library while the question is open, or staying would leave
    // the user with a chat whose source is gone.
    EXPECT_TRUE(f.library->removedExports.empty());
    f.model().stayInConversation();
    EXPECT_EQ(f.model().selectedConversationID(), "wa");
    EXPECT_EQ(f.model().manualRedactions().size(), 1u);

    // Staying dropped the first request, so the removal is asked for again before it is allowed.
    f.model().removeWhatsAppSource(chat);
    f.model().leaveConversation();
    f.settle();
    // Requested twice and allowed once, so the library sees a single removal.
    EXPECT_EQ(f.library->removedExports, std::vector<std::string>{"w"});
    EXPECT_EQ(f.model().selectedConversationID(), std::nullopt);
    EXPECT_FALSE(f.model().redactionsUnsaved());

    // A saved conversation's source goes without a question, as before.
    LeaveFixture saved(false);
    saved.model().setSelectedConversationID("wa");
    saved.model().removeWhatsAppSource(chat);
    saved.settle();
    EXPECT_FALSE(saved.model().confirmLeaveConversation());
    EXPECT_EQ(saved.library->removedExports, std::vector<std::string>{"w"});
}

TEST(LeavingUnsavedRedactions, AnImportedChatIsShownOnlyOnceTheUserLetsTheOpenConversationGo) {
    LeaveFixture f(true);
    auto file = std::make_shared<WhatsApp::WhatsAppExportFile>();
    file->url = file->chatFileURL = "/x/chat.txt";
    file->preview.fileName = "chat.txt";
    file->preview.sha256 = file->preview.textSHA256 = std::string(64, 'a');
    file->preview.analysis.headerCount = 10;
    // The date order is already decided, so the import can be confirmed without choosing one.
    file->preview.analysis.dateOrder = WhatsApp::WhatsAppDateOrderDecision::decided(
        WhatsApp::WhatsAppDateOrder::dayMonthYear, "day 13");
    f.model().readWhatsAppFiles({"/x/chat.txt"});
    // Calls the waiting completion directly; the entry itself stays in the queue. The import below
    // is finished in the same way.
    f.library->openCalls.front().done(WhatsApp::WhatsAppExportFile::Opened(file));
    f.settle();
    f.model().confirmWhatsAppImport();
    ASSERT_EQ(f.library->importCalls.size(), 1u);
    // The import returns the source that is already listed as w, so the model can find its
    // conversation "wa" when it wants to show it.
    f.library->importCalls.front().done(f.library->sources()[2]);
    f.settle();
    EXPECT_TRUE(f.model().confirmLeaveConversation());
    // The import is complete and its sheet closes; only the switch to the new chat waits for the
    // answer.
    EXPECT_FALSE(f.model().whatsAppSheetShown());
    f.expectUntouched();
    EXPECT_EQ(f.model().sidebarSelection(), std::string(AppModel::allSources));

    f.model().leaveConversation();
    EXPECT_EQ(f.model().sidebarSelection(), "w");
    EXPECT_EQ(f.model().selectedConversationID(), "wa");
}

TEST(LeavingUnsavedRedactions, ARefreshThatNoLongerListsTheConversationKeepsItsRedactions) {
    LeaveFixture f(true);
    // The entry is copied into the new list before the old one is replaced. After the next line
    // neither "a" nor its two backups are listed.
    f.library->setSources({f.library->sources()[2]});
    f.library->setConversations({makeConversation("wa", {"w"})});
    f.model().refresh();
    f.settle();
    // The user did not ask to leave, so there is no question. The conversation stays selected,
    // since dropping it here would lose the redaction silently.
    EXPECT_FALSE(f.model().confirmLeaveConversation());
    EXPECT_EQ(f.model().selectedConversationID(), "a");
    EXPECT_EQ(f.model().manualRedactions().size(), 1u);
    EXPECT_TRUE(f.model().redactionsUnsaved());
    EXPECT_TRUE(f.model().canRetrySavingRedactions());

    // Leaving it now still asks.
    f.model().setSelectedConversationID("wa");
    EXPECT_TRUE(f.model().confirmLeaveConversation());
    EXPECT_EQ(f.model().selectedConversationID(), "a");
}

TEST(LeavingUnsavedRedactions, ALaterLeaveReplacesTheOneWaiting) {
    LeaveFixture f(true);
    f.model().setSelectedConversationID("b");
    // One leave is held at a time, so "c" takes the place of "b" and the single answer below goes
    // to "c".
    f.model().setSelectedConversationID("c");
    f.model().leaveConversation();
    EXPECT_EQ(f.model().selectedConversationID(), "c");
    // Answered once: nothing is left waiting.
    f.model().leaveConversation();
    EXPECT_EQ(f.model().selectedConversationID(), "c");
}

} // namespace
} // namespace vellumark::Fixtures
