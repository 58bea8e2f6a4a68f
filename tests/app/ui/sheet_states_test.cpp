// The sheets' rules without their widgets: the password sheet, the export sheet's request, run
// and outcomes with the progress throttle, the destination check and the list keyboard.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "app/model/exhibit_memory.h"
#include "app/ui/destination_check.h"
#include "app/ui/export_sheet_state.h"
#include "app/ui/message_list_keys.h"
#include "app/ui/unlock_sheet.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

using Keys = MessageListKeys::Key;

// ---- password sheet

struct UnlockFixture : UiFixture {
    // The backup is listed in the library before it is selected, so the selection names a source
    // that exists. The same entry is kept in the fixture because each sheet is constructed from
    // it.
    UnlockFixture() {
        locked = makeBackup("b1", "Old iPhone", "/b", true, true);
        library->inner().setSources({locked});
        model->setSidebarSelection("b1");
    }
    SourceEntry locked;
};

// The fixture's library records an unlock call and holds its completion until the test calls done.
// That gap between submit and answer is where the working state can be observed.
TEST(UnlockSheetState, WrongPasswordEmptiesTheFieldOtherFailuresKeepIt) {
    struct Case {
        LibraryError error;
        std::string password;
        std::string sentence;
    } cases[] = {
        {LibraryError::of(LibraryError::Kind::wrongPassword), "",
         "That password did not open the backup. Check it and try again. It is the backup "
         "password, not your Apple ID password."},
        {LibraryError::backupUnreadable("damaged"), "hunter2",
         description(LibraryError::backupUnreadable("damaged"))},
    };
    for (const auto& c : cases) {
        UnlockFixture f;
        UnlockSheetState sheet(*f.model, f.locked);
        sheet.appear();
        sheet.password().append("hunter2");
        sheet.passwordEdited();
        sheet.submit();
        sheet.submit(); // a second Return while working starts nothing
        // The second submit must not reach the library, or a single password entry would produce
        // two answers. The assertion also guards the index used below.
        ASSERT_EQ(f.library->unlockCalls.size(), 1u);
        EXPECT_EQ(f.library->unlockCalls[0].passwordText(), "hunter2");
        EXPECT_TRUE(sheet.working());
        EXPECT_FALSE(sheet.canSubmit());
        f.library->unlockCalls[0].done(Unexpected<LibraryError>(c.error));
        EXPECT_FALSE(sheet.working());
        // The case's password is what must remain in the field after the failure: nothing for a
        // wrong password, but the typed text when the backup itself could not be read.
        EXPECT_EQ(sheet.password().view(), c.password);
        EXPECT_EQ(sheet.error(), c.sentence);
    }
}

TEST(UnlockSheetState, SuccessClosesAndCancelSendsTheSelectionBack) {
    UnlockFixture f;
    {
        UnlockSheetState sheet(*f.model, f.locked);
        bool closed = false;
        // The callback is set before the answer arrives, since success reports through it. It
        // refers to a local of this block, so the sheet must not outlive the block.
        sheet.close = [&] {
            closed = true;
        };
        sheet.appear();
        sheet.password().append("kelp");
        sheet.submit();
        f.library->unlockCalls.front().done({});
        EXPECT_TRUE(closed);
        // A successful unlock also clears the typed password from the sheet, not just closes it.
        EXPECT_TRUE(sheet.password().empty());
    }
    {
        // The backup stays locked: cancelling returns the sidebar to All Messages.
        f.model->setUnlockSource(f.locked);
        UnlockSheetState sheet(*f.model, f.locked);
        sheet.appear();
        sheet.cancel();
        // The model is given the chance to finish queued work before the selection is checked.
        f.settle();
        EXPECT_EQ(f.model->unlockSource(), std::nullopt);
        EXPECT_EQ(f.model->sidebarSelection(), std::string(AppModel::allSources));
    }
}

// The order matters: the request is sent, the sheet is dismissed and destroyed, and only then does
// the library answer. The library still holds the completion, so this reproduces an unlock that
// outlasts its sheet.
TEST(UnlockSheetState, LateAnswerAfterTheSheetIsGoneChangesNothing) {
    UnlockFixture f;
    auto sheet = std::make_unique<UnlockSheetState>(*f.model, f.locked);
    sheet->password().append("kelp");
    sheet->submit();
    sheet->disappear();
    sheet.reset();
    // Would touch the destroyed sheet if the completion were not guarded.
    f.library->unlockCalls.front().done(
        Unexpected<LibraryError>(LibraryError::of(LibraryError::Kind::wrongPassword)));
    // There is no state left to inspect; reaching this line is the whole result.
    SUCCEED();
}

// ---- export sheet

struct ExportFixture : UiFixture {
    // The conversation is registered before it is opened. Tests below rely on its 30 messages,
    // both for whole-conversation counts and for the indexes they pick or redact.
    ExportFixture() {
        library->inner().setConversations({makeConversation("c", {"s"})});
        open("c", makeMessages(30));
    }
    // The returned object is constructed directly in the caller's variable, with no copy or move,
    // so callbacks tied to the sheet's address stay valid. The scratch folder serves as the parent
    // of the default export destination.
    ExportSheetState sheet() { return ExportSheetState(*model, scratch.path()); }
};

TEST(ExportSheetState, RequestFromTheFormAndThePicks) {
    ExportFixture f;
    f.model->setContext(1);
    f.model->togglePick(f.model->messages()[5].evidenceID());
    auto state = f.sheet();
    state.prepareForm();
    EXPECT_EQ(state.destinationPath(), (f.scratch.path() / "Vellumark Exports").string());
    // One message of context on each side of the pick at index 5 gives messages 4, 5 and 6.
    EXPECT_EQ(state.exportedCount(), 3);
    // The padding shows that text fields are trimmed when the request is made. A case name of
    // white space alone becomes no value, not an empty string, so an export can tell that none was
    // given.
    state.setExhibitLabel("  Exhibit 4 ");
    state.setCaseName("\n");
    state.setBatesPrefix(" SMITH-\t");
    state.setPaperSize("a4");
    auto request = state.makeRequest();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->conversationID, "c");
    EXPECT_EQ(request->pickedMessageIDs,
              std::set<std::string>{f.model->messages()[5].evidenceID()});
    EXPECT_EQ(request->context, 1);
    EXPECT_EQ(request->options.exhibitLabel, "Exhibit 4");
    EXPECT_EQ(request->options.caseName, std::nullopt);
    EXPECT_EQ(request->options.batesPrefix, "SMITH-");
    EXPECT_EQ(request->paperSize, ExhibitPageSize::a4);
    EXPECT_TRUE(request->options.includeVerificationPage);

    // The model still holds its pick and its context of 1, but this scope overrides both in the
    // request: an empty set of picks with context 0 goes with all 30 messages.
    state.setWholeConversation(true);
    EXPECT_EQ(state.exportedCount(), 30);
    request = state.makeRequest();
    EXPECT_TRUE(request->pickedMessageIDs.empty());
    EXPECT_EQ(request->context, 0);
}

TEST(ExportSheetState, RedactedCountFollowsTheScopeAndIsTakenOnlyWhenTheScopeIsSet) {
    ExportFixture f;
    f.model->setContext(1);
    f.model->togglePick(f.model->messages()[5].evidenceID());
    f.model->redactText({f.model->messages()[4]});
    f.model->redactText({f.model->messages()[20]});
    auto state = f.sheet();
    // Redactions exist already, yet the count stays 0 until prepareForm sets the scope for the
    // first time.
    EXPECT_EQ(state.redactedCount(), 0);
    EXPECT_FALSE(state.showsRedactionsRow());

    state.prepareForm();
    EXPECT_EQ(state.redactedCount(), 1); // message 4 is context of the pick; 20 is outside
    EXPECT_TRUE(state.showsRedactionsRow());
    state.setWholeConversation(true);
    EXPECT_EQ(state.redactedCount(), 2);

    // A redaction made while the sheet is open is counted at the next change of scope.
    f.model->redactText({f.model->messages()[6]});
    // The three checks tell an old count from a new one. This 2 is still messages 4 and 20;
    // narrowing the scope recounts to 4 and 6, also 2; widening it again finds 4, 6 and 20.
    EXPECT_EQ(state.redactedCount(), 2);
    state.setWholeConversation(false);
    EXPECT_EQ(state.redactedCount(), 2);
    state.setWholeConversation(true);
    EXPECT_EQ(state.redactedCount(), 3);
}

TEST(ExportSheetState, NoRequestWhileTheChosenConversationLoadsThenItsOwnRedactions) {
    ExportFixture f;
    f.library->inner().setConversations(
        {makeConversation("c", {"s"}), makeConversation("d", {"s"})});
    // "d" has a redaction by selection and a word, saved in its file.
    f.open("d", makeMessages(4));
    // Two kinds of redaction are made on purpose: message 2 is redacted directly, while the term
    // reaches message 3 through its text. Both must come back when the conversation is reopened.
    f.model->redactText({f.model->messages()[2]});
    f.model->redactWordEverywhere("message 3");
    f.settle();
    f.open("c", makeMessages(30));

    // Selecting only starts the change: the load waits for the debounce, so the sheet already
    // carries the new title while the messages of "d" have not arrived. Exporting now could mix
    // one conversation's name with another's content, so both the request and the start are
    // refused.
    f.model->setSelectedConversationID("d");
    auto early = f.sheet();
    early.prepareForm();
    EXPECT_EQ(early.title(), "Export Chat d");
    EXPECT_FALSE(early.canExport());
    EXPECT_FALSE(early.makeRequest().has_value());
    early.startExport();
    EXPECT_TRUE(f.library->exportCalls.empty());

    // The steps follow the load: the clock passes the debounce, settling lets the request go out,
    // the library answers it, and a second settle delivers the messages to the model.
    f.main->advanceBy(AppModel::loadDebounce);
    f.settle();
    f.library->inner().answerMessages(makeMessages(4));
    f.settle();
    auto state = f.sheet();
    state.prepareForm();
    ASSERT_TRUE(state.canExport());
    auto request = state.makeRequest();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->conversationID, "d");
    EXPECT_EQ(request->redactionTerms, std::vector<std::string>{"message 3"});
    // Collecting the IDs in a set makes the check independent of order. The term's hit appears
    // here as a redaction of its own message, in addition to the term listed in the request.
    std::set<std::string> redacted;
    for (const Redaction& redaction : request->redactions)
        redacted.insert(redaction.messageID);
    EXPECT_EQ(redacted, (std::set<std::string>{"guid:g2", "guid:g3"}));
}

TEST(ExportSheetState, ALabelAnExportUsedIsNeverProposedAgain) {
    // Unlike ExportFixture, this one opens no conversation by itself, because the order in which
    // the three are opened and exported decides which labels are offered.
    struct Fixture : UiFixture {
        ExportSheetState sheet() { return ExportSheetState(*model, scratch.path()); }
    } f;
    f.library->inner().setConversations(
        {makeConversation("c", {"s"}), makeConversation("d", {"s"}), makeConversation("e", {"s"})});
    // Runs one complete export. Without a label the form's own suggestion is used, which is how a
    // suggestion becomes a used label.
    auto exportAs = [&](const std::string& conversation, std::optional<std::string> label) {
        f.open(conversation, makeMessages(3));
        auto state = f.sheet();
        state.prepareForm();
        if (label)
            state.setExhibitLabel(*label);
        // The label is read before the run starts, so the value returned is the one this export
        // was started with.
        const std::string used = state.exhibitLabel;
        state.startExport();
        // Earlier exports leave their entries in the list, so the last one belongs to this run.
        f.library->exportCalls.back().done(ExportSummary{});
        return used;
    };
    // The sheet is gone when this returns, so anything a later sheet shows again must have been
    // kept outside it.
    auto opened = [&](const std::string& conversation) {
        f.open(conversation, makeMessages(3));
        auto state = f.sheet();
        state.prepareForm();
        return std::pair{state.exhibitLabel, state.caseName};
    };

    EXPECT_EQ(exportAs("c", "Exhibit 1"), "Exhibit 1");
    // "d" gets as far as a case name with the suggested label, then waits.
    f.open("d", makeMessages(3));
    {
        // Only the case name is edited here. The suggested label must not be stored as if it had
        // been typed, or "d" would keep Exhibit 2 after "e" has used it.
        auto state = f.sheet();
        state.prepareForm();
        EXPECT_EQ(state.exhibitLabel, "Exhibit 2");
        state.setCaseName("Doe v. Doe");
    }
    EXPECT_EQ(exportAs("e", std::nullopt), "Exhibit 2");

    // Exhibit 1 went to "c" and Exhibit 2 to "e", so 3 is next for every conversation, including
    // "c", which has exported before. For "d" the label moves on from 2 to 3 while the typed case
    // name survives.
    EXPECT_EQ(opened("c"), (std::pair<std::string, std::string>{"Exhibit 3", ""}));
    EXPECT_EQ(opened("d"), (std::pair<std::string, std::string>{"Exhibit 3", "Doe v. Doe"}));

    // Typed and then typed back to the suggestion: nothing is kept for the conversation.
    f.open("e", makeMessages(3));
    auto state = f.sheet();
    state.prepareForm();
    state.setExhibitLabel("Exhibit 9");
    // A draft exists only while the form differs from what would be suggested anyway. Exhibit 9
    // creates one, and returning to Exhibit 3 removes it, so the conversation follows later
    // suggestions again.
    EXPECT_TRUE(f.model->exportDraft("e"));
    state.setExhibitLabel("Exhibit 3");
    EXPECT_FALSE(f.model->exportDraft("e"));
}

TEST(ExportSheetState, TheLastLabelAndCaseNameRememberedAreOffered) {
    ExportFixture f;
    {
        auto state = f.sheet();
        state.prepareForm();
        // With nothing remembered, neither hint appears.
        EXPECT_EQ(state.lastLabelNote(), std::nullopt);
        EXPECT_EQ(state.lastCaseNameButton(), std::nullopt);
    }
    // As an export of another conversation leaves them.
    ExhibitMemory::rememberExhibitLabel(*f.settings, "Exhibit 4");
    // The case name is recorded under a different conversation, so the sheet for "c" offers it
    // through a button instead of treating it as its own.
    ExhibitMemory::rememberCaseName(*f.settings, "Doe v. Doe", "other");
    auto state = f.sheet();
    state.prepareForm();
    EXPECT_EQ(state.lastLabelNote(),
              "Last exported: Exhibit 4. Leave empty to name the files after the conversation.");
    EXPECT_EQ(state.lastCaseNameButton(), "Use \"Doe v. Doe\"");
    state.useLastCaseName();
    EXPECT_EQ(state.caseName, "Doe v. Doe");
    // Once the field holds the remembered name, the button has nothing left to offer and
    // disappears.
    EXPECT_EQ(state.lastCaseNameButton(), std::nullopt);
}

TEST(ExportSheetState, BatesNoteWarnsAboutNumbersAlreadyUsed) {
    ExportFixture f;
    ExportSummary summary;
    summary.batesRange = "SMITH-000001 to SMITH-000012";
    // The range ends at 12, so the number remembered for this prefix is 13, which the sheet takes
    // as its start when the prefix is entered.
    ExhibitMemory::recordBatesAfterExport(*f.settings, "SMITH-", 1, summary);
    auto state = f.sheet();
    state.prepareForm();
    EXPECT_EQ(state.batesNote(), std::nullopt); // no prefix yet
    state.setBatesPrefix("SMITH-");
    EXPECT_EQ(state.batesStart, 13);
    EXPECT_EQ(state.batesNote()->first, "Continues after SMITH-000012, the last number used.");
    // Starting at 5 overlaps the used numbers from 5 through 12, and the note names exactly that
    // overlap, not the whole earlier range from 1.
    state.batesStart = 5;
    EXPECT_EQ(state.batesNote()->first, "SMITH-000005 to SMITH-000012 were already used by an "
                                        "earlier export. Bates numbers should not repeat.");
    // The second half of the pair marks the note as a warning, so the sheet can set it apart from
    // plain information.
    EXPECT_TRUE(state.batesNote()->second);
    EXPECT_EQ(state.batesStartText(), "SMITH-000005");
}

// A long prefix is shortened in the page footer (never its number), and the sheet says so before
// the export, for the paper chosen.
TEST(ExportSheetState, WarnsWhenThePageFooterWillShortenThePrefix) {
    ExportFixture f;
    // One sheet goes through all the cases, so the note has to follow the current prefix and
    // paper; a result kept from the previous case would fail the next.
    auto state = f.sheet();
    state.prepareForm();
    struct Case {
        std::string prefix;
        std::string paper;
        bool warned;
    };
    // The empty and the six-character prefix fit on the paper they are tried with. The one of 27
    // characters is cut on A4, and the one of 29 on US Letter.
    const std::vector<Case> cases = {
        {"", "usLetter", false},
        {"SMITH-", "a4", false},
        {"SMITH-JONES-ESTATE-2024-CV-", "a4", true},
        {"SUPERIOR-COURT-OF-THE-COUNTY-", "usLetter", true},
    };
    for (const Case& c : cases) {
        state.setBatesPrefix(c.prefix);
        state.setPaperSize(c.paper);
        auto note = state.batesPrefixCutNote();
        EXPECT_EQ(note.has_value(), c.warned) << c.prefix << " on " << c.paper;
        if (note) {
            EXPECT_EQ(*note,
                      "This prefix is too long for the page footer, which shows it shortened with "
                      "\u201C\u2026\u201D; every page keeps its whole Bates number.");
        }
    }
}

TEST(ExportSheetState, OutcomesOfTheRun) {
    ExportSummary summary;
    summary.folderURL = "/out/Chat c";
    summary.messageCount = 30;
    summary.pageCount = 4;
    summary.batesRange = "DOC-000001 to DOC-000004";
    enum class Answer { summary, cancelled, failed };
    // What the user pressed and what the library answered are separate columns because they can
    // disagree, and the answer decides the outcome. The next number is 5 after a finished export,
    // whose four pages used 1 to 4, and stays 1 when nothing was saved.
    struct Case {
        const char* name;
        bool pressCancel;
        Answer answer;
        ExportSheetState::Phase phase;
        bool notice;
        std::int64_t nextBates;
    } cases[] = {
        {"finished", false, Answer::summary, ExportSheetState::Phase::done, false, 5},
        // A summary means the folder is complete: a late Cancel does not turn it into "nothing
        // saved".
        {"cancel pressed after the library finished", true, Answer::summary,
         ExportSheetState::Phase::done, false, 5},
        {"cancelled", true, Answer::cancelled, ExportSheetState::Phase::form, true, 1},
        {"failed", false, Answer::failed, ExportSheetState::Phase::failed, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportFixture f;
        auto state = f.sheet();
        state.prepareForm();
        state.setBatesPrefix("DOC-");
        state.startExport();
        ASSERT_EQ(f.library->exportCalls.size(), 1u);
        EXPECT_EQ(state.phase(), ExportSheetState::Phase::running);
        if (c.pressCancel) {
            // Cancelling only requests a stop through the token. The run ends when the library
            // answers, which is why a summary can still arrive afterwards.
            state.cancelExport();
            EXPECT_TRUE(f.library->exportCalls[0].stop.stop_requested());
        }
        auto& call = f.library->exportCalls[0];
        if (c.answer == Answer::summary)
            call.done(summary);
        else if (c.answer == Answer::cancelled)
            call.done(Unexpected<LibraryError>(LibraryError::of(LibraryError::Kind::cancelled)));
        else
            call.done(Unexpected<LibraryError>(LibraryError::exportFailed("The disk is full.")));
        // A cancelled run returns to the form with a notice, so the user can start again from
        // there; a failure has a phase of its own and carries its message in failure() instead.
        EXPECT_EQ(state.phase(), c.phase);
        EXPECT_EQ(state.notice().has_value(), c.notice);
        // Numbers are recorded only for a completed export. Recording them at the start would
        // leave gaps after a cancelled or failed run.
        EXPECT_EQ(ExhibitMemory::nextBatesNumber(*f.settings, "DOC-"), c.nextBates);
        if (c.answer == Answer::failed) {
            EXPECT_EQ(state.failure(), "The disk is full.");
        }
        if (c.notice) {
            EXPECT_EQ(*state.notice(), "Export cancelled. Nothing was saved.");
        }
        EXPECT_FALSE(state.isRunning());
    }
}

TEST(ExportSheetState, ClosingTheSheetStopsTheRunAndLateAnswersFindNothing) {
    ExportFixture f;
    // Held by pointer so that the sheet can be destroyed in the middle of the run, while the
    // library keeps the call with its callbacks.
    auto state = std::make_unique<ExportSheetState>(*f.model, f.scratch.path());
    state->prepareForm();
    state->startExport();
    state.reset();
    auto& call = f.library->exportCalls.front();
    // Destroying the sheet must itself request the stop; no cancelExport call was made.
    EXPECT_TRUE(call.stop.stop_requested());
    // Would write into the destroyed sheet if the completions were not guarded.
    call.progress(0.5, "Writing the PDF");
    // Progress travels through the event loop, so a queued update would reach the destroyed sheet
    // only when events are processed.
    QCoreApplication::processEvents();
    call.done(ExportSummary{});
    SUCCEED();
}

TEST(ExportSheetState, ProgressReachesTheSheetOnlyThroughTheThrottle) {
    ExportFixture f;
    auto state = f.sheet();
    state.prepareForm();
    state.startExport();
    auto& call = f.library->exportCalls.front();
    call.progress(0.0, "Reading messages");
    call.progress(0.001, "Reading messages"); // too small a step, too soon
    // Reports take effect only after the event loop has run. The sheet then still shows 0.0, since
    // the step to 0.001 was dropped and not merely delayed.
    QCoreApplication::processEvents();
    EXPECT_EQ(state.step(), "Reading messages");
    EXPECT_DOUBLE_EQ(state.progress(), 0.0);
    call.progress(1.0, "Writing SHA256SUMS.txt");
    QCoreApplication::processEvents();
    // The end passes whatever the time since the last report, so a finished run cannot stay short
    // of full.
    EXPECT_DOUBLE_EQ(state.progress(), 1.0);
}

TEST(ProgressThrottle, PassesTheEndBigStepsAndStaleReports) {
    auto now = std::chrono::steady_clock::time_point{};
    // The throttle reads this variable through the lambda, so time moves only when a step adds to
    // it and the limits can be tested exactly.
    ProgressThrottle throttle([&] { return now; });
    struct Step {
        double value;
        std::chrono::milliseconds after;
        bool passes;
    } steps[] = {
        {0.0, {}, true},
        {0.004, {}, false},
        {0.005, {}, true},
        {0.006, std::chrono::milliseconds(99), false},
        {0.006, std::chrono::milliseconds(1), true},
        {1.0, {}, true},
        {1.0, {}, true},
    };
    // Steps are measured from the last report that passed, not the last one offered: 0.004 is
    // refused, yet 0.005 passes as a full 0.005 beyond 0.0. At 0.006 the step is too small, so
    // time decides: 99 ms is refused and one more makes 100 ms, which shows that a refused report
    // does not restart the wait. The end passes twice, with neither time nor change.
    for (const auto& step : steps) {
        now += step.after;
        EXPECT_EQ(throttle.shouldReport(step.value), step.passes) << step.value;
    }
}

// ---- destination check

TEST(DestinationCheck, CloudFoldersInsideTheHome) {
    // A Documents folder inside the cloud folder is the sign that the home's own Documents is
    // synced. There is no Desktop entry, which is why /h/Desktop counts as local below.
    std::set<std::string> existing = {"/h/Library/Mobile Documents/com~apple~CloudDocs/Documents"};
    DestinationCheck::FileProbe probe;
    probe.resolved = [](const std::filesystem::path& p) -> std::optional<std::filesystem::path> {
        // A link in the home folder that points into the cloud folder.
        if (p == "/h/cloudlink")
            return std::filesystem::path("/h/Library/Mobile Documents/x");
        // Resolving by text alone keeps the test off the real disk; none of these paths needs to
        // exist.
        return p.lexically_normal();
    };
    probe.exists = [&](const std::filesystem::path& p) {
        return existing.contains(p.string());
    };
    probe.isUbiquitous = [](const std::filesystem::path& p) {
        return p == "/h/Synced";
    };
    // /h/DocumentsArchive shows that paths are compared by whole components: as plain text it
    // begins with /h/Documents, but it is a different folder.
    const std::pair<const char*, bool> cases[] = {
        {"/h/Library/Mobile Documents", true},
        {"/h/Library/Mobile Documents/a/b", true},
        {"/h/cloudlink", true},
        {"/h/Documents/Exhibits", true},
        {"/h/DocumentsArchive", false},
        {"/h/Desktop", false},
        {"/h", false},
        {"/media/disk/exports", false},
    };
    for (const auto& [folder, expected] : cases)
        EXPECT_EQ(DestinationCheck::isICloudFolder(folder, "/h", probe), expected) << folder;
    // The probe reads this set by reference, so the new entry takes effect at once. The inner
    // folder neither exists nor is marked as synced itself, so the answer has to come from its
    // parent, as for a destination that is yet to be created.
    existing.insert("/h/Synced");
    EXPECT_TRUE(DestinationCheck::isICloudFolder("/h/Synced/inner", "/h", probe));
}

// ---- keyboard of the message list

TEST(MessageListKeys, MovesSelectsAndTogglesLikeTheList) {
    UiFixture f;
    EXPECT_TRUE(MessageListKeys::press(*f.model, Keys::down, false).handled); // nothing loaded
    // Down counts as handled even with an empty list, but Space and Escape are passed on when they
    // have nothing to act on.
    EXPECT_FALSE(MessageListKeys::press(*f.model, Keys::space, false).handled);
    EXPECT_FALSE(MessageListKeys::press(*f.model, Keys::escape, false).handled);

    f.open("c", makeMessages(5));
    // Bound by reference, so each check below sees the selection as the latest key left it.
    auto& selection = f.model->selection();
    auto outcome = MessageListKeys::press(*f.model, Keys::up, false);
    EXPECT_EQ(outcome.scrollTo, 4u); // nothing focused: Up takes the last row
    EXPECT_EQ(selection.selected(), std::set<std::string>{"m4"});
    MessageListKeys::press(*f.model, Keys::down, false);
    EXPECT_EQ(selection.selected(), std::set<std::string>{"m4"}); // stays on the last row

    MessageListKeys::press(*f.model, Keys::home, false);
    // With true as the last argument a move extends the selection from its anchor, here m0. Down
    // grows the range to m1, and Up shrinks it back instead of selecting a new row.
    MessageListKeys::press(*f.model, Keys::down, true);
    EXPECT_EQ(selection.selected(), (std::set<std::string>{"m0", "m1"}));
    MessageListKeys::press(*f.model, Keys::up, true);
    EXPECT_EQ(selection.selected(), std::set<std::string>{"m0"});
    outcome = MessageListKeys::press(*f.model, Keys::end, true);
    // The range now runs from m0 to m4, and the list is told to align the target row with the
    // bottom of the view.
    EXPECT_EQ(outcome.anchor, MessageListKeys::ScrollAnchor::bottom);
    EXPECT_EQ(selection.selected().size(), 5u);

    // Space toggles the pick while picking, else the selection of the current row.
    f.model->setIsPicking(true);
    MessageListKeys::press(*f.model, Keys::space, false);
    // Picks and selection are separate sets with different keys: evidence IDs for picks, list IDs
    // such as "m4" for the selection. Toggling a pick therefore leaves all five rows selected.
    EXPECT_EQ(f.model->picked(), std::set<std::string>{f.model->messages()[4].evidenceID()});
    EXPECT_EQ(selection.selected().size(), 5u);
    f.model->setIsPicking(false);
    MessageListKeys::press(*f.model, Keys::space, false);
    EXPECT_FALSE(selection.selected().contains("m4"));
    // Deselecting a row with Space still makes it the anchor, so a later range starts from where
    // the user last acted.
    EXPECT_EQ(selection.anchor(), "m4");
    // Escape is handled this time because there is a selection to clear, unlike on the empty list
    // above.
    EXPECT_TRUE(MessageListKeys::press(*f.model, Keys::escape, false).handled);
    EXPECT_TRUE(selection.selected().empty());

    // A plain click on the only selected row clears it but keeps the focus ring there.
    MessageListKeys::click(*f.model, 2, false, false);
    MessageListKeys::click(*f.model, 2, false, false);
    EXPECT_TRUE(selection.selected().empty());
    EXPECT_EQ(selection.focused(), "m2");
}

} // namespace
} // namespace vellumark::Fixtures
