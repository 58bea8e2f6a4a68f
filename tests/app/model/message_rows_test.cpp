// The rows the model hands to the export sheet and the redaction edits: positions into the loaded
// list, which stay the rows of the list they were taken from when a reload replaces it.
#include <gtest/gtest.h>

#include "model_fixture.h"

namespace vellumark::Fixtures {
namespace {

std::vector<std::string> idsOf(const MessageRows& rows) {
    std::vector<std::string> out;
    for (const Message& m : rows)
        out.push_back(m.id);
    return out;
}

TEST(MessageRows, RowsTakenBeforeAReloadKeepTheirRecordsAndEditOnlyLoadedRows) {
    ModelFixture f;
    f.library->setConversations({makeConversation("a", {"s1"})});
    f.open("a", makeMessages(10));
    AppModel& model = f.model();
    model.clickMessage("m7", true, false);
    model.clickMessage("m2", true, false);
    const MessageRows targets = model.targetMessages();
    const MessageRows all = model.exportMessages(true);

    // The reload brings a shorter list: m7 is gone, m2 is there with new text.
    std::vector<Message> shorter = makeMessages(3);
    shorter[2].text = "changed";
    model.setMessages(std::move(shorter));

    EXPECT_EQ(idsOf(targets), (std::vector<std::string>{"m2", "m7"}));
    EXPECT_EQ(targets[0].text, "message 2");
    ASSERT_EQ(all.size(), 10u);
    EXPECT_EQ(all[9].id, "m9");
    const std::vector<Message> copied = targets;
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_EQ(copied[1].id, "m7");

    // An edit acts on the rows that are still loaded.
    model.redactText(targets);
    EXPECT_TRUE(model.manualRedactions().contains("guid:g2"));
    EXPECT_FALSE(model.manualRedactions().contains("guid:g7"));
    EXPECT_EQ(model.redactionsForExport(model.exportMessages(false)).size(), 1u);
}

TEST(MessageRows, ExcerptRowsFollowTheListOrderAndARowActionOutsideTheSelectionKeepsItsMessage) {
    ModelFixture f;
    f.library->setConversations({makeConversation("a", {"s1"})});
    f.open("a", makeMessages(20));
    AppModel& model = f.model();
    model.setContext(1);
    model.togglePick("guid:g12");
    model.togglePick("guid:g3");
    EXPECT_EQ(idsOf(model.exportMessages(false)),
              (std::vector<std::string>{"m2", "m3", "m4", "m11", "m12", "m13"}));
    EXPECT_EQ(model.exportMessages(true).size(), 20u);

    Message gone = makeMessage(40, "not loaded");
    const MessageRows alone = model.messagesForRowAction(gone);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].text, "not loaded");
    model.redactText(alone);
    EXPECT_TRUE(model.manualRedactions().empty());
}

} // namespace
} // namespace vellumark::Fixtures
