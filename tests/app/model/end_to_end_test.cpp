// The model over the sample library, as the window drives it: refresh, open a conversation,
// narrow it to one source, pick with context, redact a word everywhere, prepare an export.
#include <gtest/gtest.h>

#include "app/model/preview_library.h"
#include "model_fixture.h"

namespace vellumark::Fixtures {
namespace {

// Drives one AppModel over a PreviewLibrary on two hand-run executors, so delays and background
// work move only when the test moves them. State carries over from step to step: the refresh lists
// the conversations, opening one loads 6000 messages, choosing a source narrows them to 3000, and
// a pick with context leaves the five that the export and its redactions are compared on. The
// model answers some calls before their work is done, so the queues are settled before a step's
// final result is checked.
TEST(EndToEnd, SampleConversationFromRefreshToExportRedactions) {
    auto main = std::make_shared<ManualExecutor>();
    auto background = std::make_shared<ManualExecutor>();
    auto library = std::make_shared<PreviewLibrary>(main);
    ScratchDir scratch;
    AppModel model(AppModel::Dependencies{library,
                                          main,
                                          background,
                                          std::make_shared<MemorySettingsStore>(),
                                          scratch / "Redactions",
                                          {},
                                          [] {
                                              return std::string("UTC");
                                          }});
    // Tasks on one executor may post to the other, so passes repeat until one finds both queues
    // idle. Ten passes is the limit, which keeps endless reposting from hanging the test. Time
    // does not move here: a delayed task needs advanceBy first.
    auto settle = [&] {
        for (int i = 0; i < 10; ++i)
            if (main->runAll() + background->runAll() == 0)
                return;
    };
    model.refresh();
    main->advanceBy(std::chrono::milliseconds(300));
    settle();
    ASSERT_EQ(library->conversations().size(), 3u);

    model.setSelectedConversationID("c-robin");
    main->advanceBy(AppModel::loadDebounce);
    settle();
    ASSERT_EQ(model.messages().size(), 6000u);
    EXPECT_FALSE(model.isLoadingMessages());
    EXPECT_EQ(model.readSourcesText(), "Messages on this Mac + Sample iPhone");

    model.setSidebarSelection("iphone-1");
    settle();
    EXPECT_EQ(model.messages().size(), 3000u);

    model.requestPicking(true);
    model.setContext(2);
    // With two neighbours on each side, index 10 brings in 8 to 12, hence five messages.
    model.togglePick(model.messages()[10].evidenceID());
    EXPECT_EQ(model.excerptCount(), 5);

    RedactionLogic::Hits hits = model.redactWordEverywhere("receipt");
    EXPECT_EQ(hits.total(), 0); // still counting
    settle();
    ASSERT_EQ(model.termHits().size(), 1u);
    EXPECT_GT(model.termHits()[0].second.text, 0);

    std::vector<Message> exported = model.exportMessages(false);
    ASSERT_EQ(exported.size(), 5u);
    std::vector<Redaction> redactions = model.redactionsForExport(exported);
    std::set<std::string> withWord;
    for (const Message& m : exported)
        if (m.text.find("receipt") != std::string::npos)
            withWord.insert(m.evidenceID());
    std::set<std::string> redacted;
    for (const Redaction& r : redactions)
        redacted.insert(r.messageID);
    // Two empty sets would also be equal, so the comparison below means something only if the
    // excerpt holds the word.
    EXPECT_FALSE(withWord.empty());
    // Equality checks both directions: no message with the word is missed, and none without it is
    // redacted.
    EXPECT_EQ(redacted, withWord);
    EXPECT_TRUE(std::filesystem::exists(model.redactionStore().fileURL("c-robin")));
}

} // namespace
} // namespace vellumark::Fixtures
