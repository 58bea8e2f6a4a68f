// Choosing another conversation is a boundary: from the moment it is chosen until its own rows
// arrive, nothing done in the window may reach the other conversation's file or an export in its
// name, and the export always matches the read it will make.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "model_fixture.h"

namespace vellumark::Fixtures {
namespace {

// Messages whose keys say which conversation they came from ("guid:a-0", "guid:b-1", ...).
std::vector<Message> rowsOf(const std::string& conversation, int count) {
    std::vector<Message> out;
    for (int i = 0; i < count; ++i) {
        Message::Init init;
        init.id = conversation + ":" + std::to_string(i);
        init.guid = conversation + "-" + std::to_string(i);
        init.date = Date(1000.0 * i);
        init.text = "text " + std::to_string(i) + " of " + conversation;
        out.push_back(Message(std::move(init)));
    }
    return out;
}

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct SwitchFixture : ModelFixture {
    SwitchFixture() {
        library->setSources({makeBackup("s1", "A", "/b/aaaaaaa1", false),
                             makeBackup("s2", "B", "/b/bbbbbbb2", false)});
        library->setConversations(
            {makeConversation("a", {"s1", "s2"}), makeConversation("b", {"s1"})});
        // "b" has a redaction by selection and a word of its own, saved in its file.
        open("b", rowsOf("b", 3));
        model().redactText({model().messages()[1]});
        model().redactWordEverywhere("secret");
        settle();
        bFile = contents(model().redactionStore().fileURL("b"));
        open("a", rowsOf("a", 4));
    }
    std::string bFile;
};

TEST(ConversationSwitch, NothingActsOnTheOldRowsWhileTheChosenConversationLoads) {
    SwitchFixture f;
    AppModel& model = f.model();
    const std::vector<Message> aRows = model.messages();
    ASSERT_TRUE(model.canExport());

    model.setSelectedConversationID("b");
    // The rows of "a" are gone at once; the window shows the load instead.
    EXPECT_TRUE(model.messages().empty());
    EXPECT_EQ(model.loadedConversationID(), std::nullopt);
    EXPECT_FALSE(model.showsSelectedConversation());
    EXPECT_FALSE(model.canExport());
    EXPECT_TRUE(model.isLoadingMessages());

    // Everything the window could still send for a row of "a" does nothing.
    model.clickMessage(aRows[0].id, false, false);
    model.selectAll();
    model.togglePick(aRows[2].evidenceID());
    model.redactText({aRows[0]});
    model.redactAttachments({aRows[0]});
    model.redactWordInMessages("text", aRows);
    model.removeRedactions({aRows[0]});
    EXPECT_TRUE(model.selection().selected().empty());
    EXPECT_TRUE(model.picked().empty());
    EXPECT_TRUE(model.exportMessages(false).empty());

    // "b" finishes loading: its own file is untouched, "a" got none, and what an export is made
    // of carries the redactions of "b".
    f.main->advanceBy(AppModel::loadDebounce);
    f.settle();
    ASSERT_EQ(f.library->messageCalls.size(), 1u);
    EXPECT_EQ(f.library->messageCalls.front().query.conversationID, "b");
    f.library->answerMessages(rowsOf("b", 3));
    f.settle();
    EXPECT_EQ(model.loadedConversationID(), "b");
    EXPECT_TRUE(model.canExport());
    EXPECT_EQ(contents(model.redactionStore().fileURL("b")), f.bFile);
    EXPECT_FALSE(std::filesystem::exists(model.redactionStore().fileURL("a")));
    std::vector<Redaction> forExport = model.redactionsForExport(model.exportMessages(false));
    ASSERT_EQ(forExport.size(), 1u);
    EXPECT_EQ(forExport[0].messageID, "guid:b-1");
    EXPECT_TRUE(forExport[0].redactText);
    EXPECT_EQ(model.redactTerms(), std::vector<std::string>{"secret"});

    // From now on the rows of "b" are the ones acted on, into its file.
    model.redactText({model.messages()[2]});
    EXPECT_TRUE(model.manualRedactions().contains("guid:b-2"));
    EXPECT_NE(contents(model.redactionStore().fileURL("b")), f.bFile);
    EXPECT_FALSE(std::filesystem::exists(model.redactionStore().fileURL("a")));
}

TEST(ConversationSwitch, ExportWaitsForTheRowsOfTheReadItWillMake) {
    struct Case {
        const char* change;
        std::function<void(AppModel&)> apply;
    };
    const Case cases[] = {
        {"date range on",
         [](AppModel& m) {
             m.setUseDateRange(true);
         }},
        {"one source",
         [](AppModel& m) {
             m.setSidebarSelection("s2");
         }},
    };
    for (const Case& c : cases) {
        SwitchFixture f;
        AppModel& model = f.model();
        ASSERT_TRUE(model.canExport()) << c.change;
        c.apply(model);
        f.settle();
        // Same conversation: its rows stay and can be worked on, but an export made from them
        // would miss what the new read brings.
        EXPECT_TRUE(model.showsSelectedConversation()) << c.change;
        EXPECT_FALSE(model.messages().empty()) << c.change;
        EXPECT_FALSE(model.canExport()) << c.change;
        ASSERT_EQ(f.library->messageCalls.size(), 1u) << c.change;
        f.library->answerMessages(rowsOf("a", 2));
        f.settle();
        EXPECT_TRUE(model.canExport()) << c.change;
    }
}

} // namespace
} // namespace vellumark::Fixtures
