// Redaction edits on the model: what each edit stores, undo and redo per conversation, the file
// written after each edit, the word count in the background and the redactions an export gets.
#include <fstream>

#include <gtest/gtest.h>

#include "model_fixture.h"

namespace vellumark::Fixtures {
namespace {

// Takes the message by value and returns the changed copy. The attachment id is built from the
// message id, so message m2 gets "a-m2".
Message withAttachment(Message message, std::string name) {
    Attachment::Init init;
    init.id = "a-" + message.id;
    init.filename = std::move(name);
    message.attachments.push_back(Attachment(std::move(init)));
    return message;
}

// Opens "a" with four messages chosen for the edits: 0 is plain, 1 has no text, 2 has "Secret"
// only in its file name, and 3 has "secret" and "plan" in its text. The base class is built first,
// so the library is there to fill.
struct RedactionFixture : ModelFixture {
    RedactionFixture() {
        library->setConversations({makeConversation("a", {"s1"}), makeConversation("b", {"s1"})});
        std::vector<Message> messages = makeMessages(4);
        messages[1].text = "";
        messages[2] = withAttachment(messages[2], "IMG_Secret.heic");
        messages[3].text = "the secret plan";
        open("a", messages);
    }
    const std::vector<Message>& loaded() { return model().messages(); }
    std::filesystem::path fileOf(const std::string& id) {
        return model().redactionStore().fileURL(id);
    }
};

TEST(RedactionEdits, EditsStoreTheirRuleAndNoOpEditsLeaveNoTrace) {
    RedactionFixture f;
    AppModel& model = f.model();

    model.redactText({f.loaded()[1]}); // empty text: nothing
    EXPECT_FALSE(model.canUndo());
    EXPECT_FALSE(std::filesystem::exists(f.fileOf("a")));

    model.redactAttachments({f.loaded()[2]});
    model.redactText({f.loaded()[2]});
    // Both edits went into one entry for the message; the second did not replace the first.
    const Redaction& r = model.manualRedactions().at("guid:g2");
    EXPECT_TRUE(r.redactText);
    EXPECT_TRUE(r.redactAttachments);
    EXPECT_TRUE(std::filesystem::exists(f.fileOf("a")));

    model.redactText({f.loaded()[2]}); // again: no second undo step
    // The repeated edit recorded no step, so this undoes the first text redaction. The attachment
    // edit is still there until the next undo.
    model.undo();
    EXPECT_FALSE(model.manualRedactions().at("guid:g2").redactText);
    model.undo();
    EXPECT_TRUE(model.manualRedactions().empty());
    EXPECT_FALSE(model.canUndo());
    // With the last redaction undone the file is removed, not left behind empty.
    EXPECT_FALSE(std::filesystem::exists(f.fileOf("a")));
    EXPECT_EQ(model.redoMenuTitle(), "Redo Redact Attachments");
    model.redo();
    EXPECT_TRUE(model.manualRedactions().at("guid:g2").redactAttachments);
    EXPECT_EQ(model.undoMenuTitle(), "Undo Redact Attachments");
}

// The word is trimmed to "secret" and matched without regard to case: once in the text of message
// 3 and once in IMG_Secret.heic on message 2. A hit in a file name redacts that message's
// attachments.
TEST(RedactionEdits, AWordInChosenMessagesIsTrimmedMatchedAlsoInFileNamesAndNotRepeated) {
    RedactionFixture f;
    AppModel& model = f.model();
    RedactionLogic::Hits hits = model.redactWordInMessages("  secret \n", f.loaded());
    EXPECT_EQ(hits.text, 1);
    EXPECT_EQ(hits.attachmentNames, 1);
    EXPECT_EQ(model.redactedWords("guid:g3"), std::vector<std::string>{"secret"});
    EXPECT_EQ(model.redactedWords("guid:g2"), std::vector<std::string>{"secret"});
    EXPECT_TRUE(model.effectiveRedactions().at("guid:g2").redactAttachments);

    // The same word in capitals is a duplicate, so the list keeps one entry in its first spelling.
    model.redactWordInMessages("SECRET", f.loaded());
    EXPECT_EQ(model.redactedWords("guid:g3"), std::vector<std::string>{"secret"});
    // A word without a match and one that is blank after trimming both return zero hits.
    EXPECT_EQ(model.redactWordInMessages("absent", f.loaded()), RedactionLogic::Hits{});
    EXPECT_EQ(model.redactWordInMessages("   ", f.loaded()), RedactionLogic::Hits{});
}

TEST(RedactionEdits, WordsEverywhereAreCountedInTheBackgroundAndOnlyTheNewestCountApplies) {
    RedactionFixture f;
    AppModel& model = f.model();
    model.redactWordEverywhere("secret");
    EXPECT_TRUE(model.termCounting());
    // A new word has no effect on the effective redactions until its count is done.
    EXPECT_FALSE(model.effectiveRedactions().contains("guid:g3"));
    // Nothing ran on the model's thread: the count waits in the background queue.
    model.redactWordEverywhere("plan");
    f.settle();
    EXPECT_FALSE(model.termCounting());
    // Two counts were started and the newer one covers both words, so its result is complete
    // without the first.
    ASSERT_EQ(model.termHits().size(), 2u);
    EXPECT_EQ(model.termHits()[0].second.text, 1);
    EXPECT_TRUE(model.effectiveRedactions().at("guid:g3").redactText);

    // Already listed in other letters: nothing changes, the counted hits come back.
    RedactionLogic::Hits again = model.redactWordEverywhere("SECRET");
    EXPECT_EQ(again.text, 1);
    EXPECT_EQ(model.redactTerms(), (std::vector<std::string>{"secret", "plan"}));

    // Removing the manual entries leaves the word redacting.
    model.redactText({f.loaded()[3]});
    model.removeRedactions({f.loaded()[3]});
    // The words "secret" and "plan" still apply to message 3, so removing its manual entry does
    // not uncover it.
    EXPECT_TRUE(model.effectiveRedactions().contains("guid:g3"));
}

// The effective redactions wait for the count, but an export must not. redactionsForExport applies
// the new word itself, and only message 3 contains "plan".
TEST(RedactionEdits, AnExportDuringAWordCountStillRedactsTheNewWord) {
    RedactionFixture f;
    AppModel& model = f.model();
    model.redactWordEverywhere("plan");
    ASSERT_TRUE(model.termCounting());
    std::vector<Redaction> forExport = model.redactionsForExport(model.exportMessages(false));
    ASSERT_EQ(forExport.size(), 1u);
    EXPECT_EQ(forExport[0].messageID, "guid:g3");
    EXPECT_TRUE(forExport[0].redactText);
    EXPECT_FALSE(forExport[0].ranges().empty());
    f.settle();
    // Once the count has finished the export gets the same redactions, ranges included, so the
    // timing of an export does not change what is covered.
    EXPECT_EQ(model.redactionsForExport(model.exportMessages(false)), forExport);
}

TEST(RedactionEdits, TheSnapshotHoldsTheOpenConversationsRulesWordsAndTerms) {
    RedactionFixture f;
    AppModel& model = f.model();
    EXPECT_EQ(model.redactionSnapshot(), RedactionSnapshot{});

    model.redactAttachments({f.loaded()[2]});
    model.redactWordInMessages("secret", f.loaded());
    model.redactWordEverywhere("plan");
    f.settle();
    const RedactionSnapshot edited = model.redactionSnapshot();
    // The three kinds of rule are kept apart. Only the attachment edit makes an entry here; the
    // chosen word is listed under manualWords for both messages and the word for everywhere under
    // redactTerms, so redactText stays false.
    ASSERT_EQ(edited.manualRedactions.size(), 1u);
    EXPECT_TRUE(edited.manualRedactions.at("guid:g2").redactAttachments);
    EXPECT_FALSE(edited.manualRedactions.at("guid:g2").redactText);
    EXPECT_EQ(edited.manualWords, (std::map<std::string, std::vector<std::string>>{
                                      {"guid:g2", {"secret"}}, {"guid:g3", {"secret"}}}));
    EXPECT_EQ(edited.redactTerms, std::vector<std::string>{"plan"});

    // Takes back only the last edit, the word for everywhere; the words in chosen messages stay.
    model.undo();
    EXPECT_TRUE(model.redactionSnapshot().redactTerms.empty());
    EXPECT_EQ(model.redactionSnapshot().manualWords, edited.manualWords);
    model.redo();
    EXPECT_EQ(model.redactionSnapshot(), edited);

    // Another conversation has its own; coming back reads the saved one again.
    f.open("b", makeMessages(2));
    EXPECT_EQ(model.redactionSnapshot(), RedactionSnapshot{});
    // These messages have plain texts and no attachment, unlike the ones edited. The snapshot is
    // equal all the same, because the rules are read back as saved and not worked out again from
    // the messages.
    f.open("a", makeMessages(4));
    EXPECT_EQ(model.redactionSnapshot(), edited);
}

TEST(RedactionEdits, UndoActsOnlyOnTheConversationItWasRecordedIn) {
    RedactionFixture f;
    AppModel& model = f.model();
    model.redactText({f.loaded()[0]});

    f.open("b", makeMessages(2));
    // The edit belongs to "a", so "b" opens without redactions and without anything to undo.
    EXPECT_TRUE(model.manualRedactions().empty());
    EXPECT_FALSE(model.canUndo());
    model.undo(); // nothing of "a" may reach "b"
    EXPECT_TRUE(model.manualRedactions().empty());
    EXPECT_FALSE(std::filesystem::exists(f.fileOf("b")));

    f.open("a", makeMessages(2));
    EXPECT_EQ(model.manualRedactions().size(), 1u);
    // The undo history of "a" outlives the visit to "b". Undoing its only edit then removes its
    // file as well.
    ASSERT_TRUE(model.canUndo());
    model.undo();
    EXPECT_TRUE(model.manualRedactions().empty());
    EXPECT_FALSE(std::filesystem::exists(f.fileOf("a")));
}

TEST(RedactionEdits, AnUnreadableFileIsReportedKeptAndNotOverwritten) {
    ModelFixture f;
    f.library->setConversations({makeConversation("a", {"s1"})});
    AppModel& model = f.model();
    auto file = model.redactionStore().fileURL("a");
    // Nothing has been saved yet, so the folder is made by hand. The file has to be there before
    // the conversation opens, because opening reads it.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << R"({"items":[{"ranges":[[0,1]]}]})";

    f.open("a", makeMessages(2));
    ASSERT_TRUE(model.redactionProblem());
    EXPECT_NE(model.redactionProblem()->find(".json.unreadable"), std::string::npos);
    std::filesystem::path kept = file;
    // The += appends to the file name itself; /= would have made a path below it.
    kept += ".unreadable";
    // This edit saves under the normal name. The old bytes must still be in the renamed copy
    // afterwards.
    model.redactText({model.messages()[0]});
    std::ifstream in(kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              R"({"items":[{"ranges":[[0,1]]}]})");
}

TEST(RedactionEdits, AFailedSaveIsShownOnTheModel) {
    ModelFixture f;
    f.library->setConversations({makeConversation("a", {"s1"})});
    // A plain file with the folder's name keeps the store from creating the folder, so the save
    // fails.
    std::ofstream(f.scratch / "Redactions") << "a file where the folder belongs";
    f.open("a", makeMessages(2));
    AppModel& model = f.model();
    model.redactText({model.messages()[0]});
    ASSERT_TRUE(model.redactionProblem());
    EXPECT_TRUE(model.redactionProblem()->starts_with("The redactions could not be saved"));
    // The edit stays in force in memory even though it did not reach the disk.
    EXPECT_TRUE(model.manualRedactions().contains("guid:g0"));
}

TEST(RedactionEdits, AFailedSaveStaysSaidUntilASaveSucceedsOrTheConversationIsLeft) {
    RedactionFixture f;
    AppModel& model = f.model();
    const auto blocker = f.scratch / "Redactions";
    // This works after the conversation was opened because nothing has been saved yet, so no
    // folder of that name exists. The temporary stream closes the file at the end of the
    // statement.
    std::ofstream(blocker) << "a file where the folder belongs";
    int announced = 0;
    // Counts the announcements, to show that the signal comes when the problem changes and not at
    // each attempt.
    QObject::connect(&model, &AppModel::redactionProblemChanged, [&] { ++announced; });

    model.redactText({f.loaded()[0]});
    ASSERT_TRUE(model.redactionProblem());
    EXPECT_TRUE(model.redactionsUnsaved());
    EXPECT_TRUE(model.canRetrySavingRedactions());
    EXPECT_NE(model.redactionProblem()->find("Try Again"), std::string::npos);
    EXPECT_EQ(announced, 1);

    // Trying again while the disk still refuses changes nothing; dismissing cannot hide it.
    model.retrySavingRedactions();
    model.dismissRedactionProblem();
    EXPECT_TRUE(model.redactionsUnsaved());
    ASSERT_TRUE(model.redactionProblem());
    // The retry failed with the same problem and the dismissal was refused, so there was nothing
    // new to announce.
    EXPECT_EQ(announced, 1);

    std::filesystem::remove(blocker);
    model.retrySavingRedactions();
    EXPECT_FALSE(model.redactionProblem());
    EXPECT_FALSE(model.redactionsUnsaved());
    ASSERT_TRUE(std::filesystem::exists(f.fileOf("a")));
    // The second announcement is the problem being cleared by the successful save.
    EXPECT_EQ(announced, 2);

    // Opening another conversation asks first; leaving drops the unsaved redactions and what
    // was said about them.
    std::filesystem::remove_all(blocker);
    // The successful retry turned the path into a real folder with a file in it, hence remove_all
    // just before, where remove was enough the first time.
    std::ofstream(blocker) << "a file where the folder belongs";
    model.redactText({f.loaded()[3]});
    ASSERT_TRUE(model.redactionsUnsaved());
    model.setSelectedConversationID("b");
    // With unsaved redactions the switch only raises the question; leaveConversation is the answer
    // that gives them up.
    ASSERT_TRUE(model.confirmLeaveConversation());
    model.leaveConversation();
    f.open("b", makeMessages(2));
    EXPECT_FALSE(model.redactionProblem());
    EXPECT_FALSE(model.redactionsUnsaved());
}

// The opposite of a failed save: this notice outlasts successful saves, offers no retry and goes
// away when dismissed.
TEST(RedactionEdits, AnUnreadableFileStaysSaidPastLaterSavesUntilDismissed) {
    ModelFixture f;
    f.library->setConversations({makeConversation("a", {"s1"})});
    AppModel& model = f.model();
    auto file = model.redactionStore().fileURL("a");
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "not json";

    f.open("a", makeMessages(2));
    ASSERT_TRUE(model.redactionProblem());
    const std::string unreadable = *model.redactionProblem();
    model.redactText({model.messages()[0]});
    EXPECT_EQ(model.redactionProblem(), unreadable);
    EXPECT_FALSE(model.redactionsUnsaved());
    EXPECT_FALSE(model.canRetrySavingRedactions());

    model.dismissRedactionProblem();
    EXPECT_FALSE(model.redactionProblem());
    // Dismissing takes away only the notice; the file saved by the edit stays.
    EXPECT_TRUE(std::filesystem::exists(file));
}

// Loaded keys come first in list order, g0 and g3, then the others sorted by key, aa and zz.
// Entries and words are merged into one list. The two that are not loaded make up the hidden
// count.
TEST(RedactionEdits, TheRedactionListOrdersLoadedKeysFirst) {
    RedactionFixture f;
    AppModel& model = f.model();
    RedactionSnapshot s;
    s.manualRedactions.emplace("guid:zz", Redaction("guid:zz", {{0, 2}}, true, false));
    s.manualRedactions.emplace("guid:g3", Redaction("guid:g3", {{0, 2}}, true, false));
    s.manualWords["guid:aa"] = {"w"};
    s.manualWords["guid:g0"] = {"w"};
    model.applyRedactionSnapshot(s);
    EXPECT_EQ(model.redactedMessageKeys(),
              (std::vector<std::string>{"guid:g0", "guid:g3", "guid:aa", "guid:zz"}));
    EXPECT_EQ(model.hiddenRedactionCount(), 2);
    // Message 3 was given the range 0 to 2, while message 0 has only a word, so just the first
    // counts as saved by position.
    EXPECT_TRUE(model.isSavedAsCharacterPositions("guid:g3"));
    EXPECT_FALSE(model.isSavedAsCharacterPositions("guid:g0"));
}

} // namespace
} // namespace vellumark::Fixtures
