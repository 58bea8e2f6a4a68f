// The WhatsApp import flow on the model and the remembered answers per chat text.
#include <gtest/gtest.h>

#include "model_fixture.h"

namespace vellumark::testing {
namespace {

using namespace whatsapp;
namespace WC = WhatsAppChoices;

OpenedWhatsAppExport opened(bool ambiguous, std::string key = std::string(64, 'a')) {
    OpenedWhatsAppExport file;
    file.fileKey = std::move(key);
    file.analysis.headerCount = 10;
    file.analysis.dateOrder =
        ambiguous ? WhatsAppDateOrderDecision::ambiguous(
                        {WhatsAppDateOrder::dayMonthYear, WhatsAppDateOrder::monthDayYear},
                        std::nullopt, "both fit")
                  : WhatsAppDateOrderDecision::decided(WhatsAppDateOrder::dayMonthYear, "day 13");
    file.suggestedOwner = "Robin";
    return file;
}

TEST(WhatsAppChoicesTest, RecordsLiveNinetyDaysAndAtMostFiftyAreKept) {
    MemorySettingsStore settings;
    Date now = Date::fromUnixSeconds(1e9);
    WC::rememberValue("k", settings, now.addingSeconds(-WC::lifetimeSeconds), "Europe/Paris", "zone");
    EXPECT_EQ(WC::rememberedValue("k", "zone", settings, now), nlohmann::json("Europe/Paris"));
    EXPECT_FALSE(WC::rememberedValue("k", "zone", settings, now.addingSeconds(1)));

    settings.setValue("whatsapp.owner.old", "x");
    nlohmann::json store = nlohmann::json::object();
    for (int i = 0; i < 51; ++i)
        store["f" + std::to_string(i)] = {{"at", now.unixSeconds() - 100 + i}, {"entry", "e"}};
    store["noStamp"] = {{"zone", "UTC"}};
    settings.setValue(WC::settingsKey, store);
    EXPECT_TRUE(WC::rememberedValue("noStamp", "zone", settings, now)); // used before a prune
    WC::pruneRememberedChoices(settings, now);
    auto kept = *settings.dictionary(WC::settingsKey);
    EXPECT_EQ(kept.size(), 50u);
    EXPECT_FALSE(kept.contains("f0"));
    EXPECT_FALSE(kept.contains("noStamp"));
    EXPECT_FALSE(settings.value("whatsapp.owner.old"));

    WC::forgetChoices("e", settings);
    EXPECT_TRUE(settings.dictionary(WC::settingsKey)->empty());

    settings.setValue(WC::settingsKey, nlohmann::json{{"k", "not a record"}});
    EXPECT_FALSE(WC::rememberedValue("k", "zone", settings, now));
}

TEST(WhatsAppChoicesTest, StatesTakeRememberedAnswersBeforeTheAnalysis) {
    MemorySettingsStore settings;
    Date now = Date::fromUnixSeconds(1e9);
    auto state = WhatsAppImportState::make(opened(true), settings, now, "Europe/Berlin");
    EXPECT_FALSE(state.dateOrder);
    EXPECT_EQ(state.ownerName, "Robin");
    EXPECT_EQ(state.timeZoneID, "Europe/Berlin");
    EXPECT_FALSE(state.canImport());

    std::string key(64, 'a');
    WC::rememberDateOrder(key, settings, now, WhatsAppDateOrder::monthDayYear);
    WC::rememberOwner(key, settings, now, std::nullopt);
    WC::rememberTimeZone(key, settings, now, "Not/AZone");
    state = WhatsAppImportState::make(opened(false), settings, now, "Europe/Berlin");
    EXPECT_EQ(state.dateOrder, WhatsAppDateOrder::monthDayYear);
    EXPECT_FALSE(state.ownerName); // the empty owner means nobody
    EXPECT_EQ(state.timeZoneID, "Not/AZone");

    OpenedWhatsAppExport words = opened(false, "b");
    words.analysis.unknownTimeMarkers = {"vorm.", "nachm."};
    words.analysis.unsupportedCalendarYear = 2567;
    state = WhatsAppImportState::make(words, settings, now, "UTC");
    state.dayPeriods["vorm."] = WhatsAppDayPeriodChoice::beforeNoon;
    EXPECT_EQ(state.unansweredTimeWords(), std::vector<std::string>{"nachm."});
    state.dayPeriods["nachm."] = WhatsAppDayPeriodChoice::afterNoon;
    EXPECT_FALSE(state.canImport());
    state.calendar = WhatsAppCalendarChoice::buddhist;
    EXPECT_TRUE(state.canImport());
    state.isImporting = true;
    EXPECT_FALSE(state.canImport());
}

TEST(WhatsAppChoicesTest, OwnerChoicesBeyondTwoHundredSenders) {
    WhatsAppExportAnalysis analysis;
    for (int i = 0; i < 201; ++i)
        analysis.senders.push_back({"s" + std::to_string(i), i == 200 ? 1 : 5});
    auto choices = WhatsAppImportState::ownerChoices(analysis, std::string("s200"));
    ASSERT_EQ(choices.size(), 201u);
    EXPECT_EQ(choices[0], "s0");
    EXPECT_EQ(choices[199], "s199");
    EXPECT_EQ(choices[200], "s200");
    analysis.senders.pop_back();
    EXPECT_EQ(WhatsAppImportState::ownerChoices(analysis, std::string("x")).size(), 200u);
}

TEST(WhatsAppFlow, DropsAreFilteredByKind) {
    ScratchDir scratch;
    std::filesystem::create_directories(scratch / "Chat folder");
    struct Case {
        std::vector<std::filesystem::path> dropped;
        bool taken;
        std::size_t passedOn;
    };
    const Case cases[] = {
        {{"/x/a.jpg", "/x/b.png"}, false, 0},
        {{"/x/chat.ZIP", "/x/a.jpg"}, true, 1},
        {{"/x/chat.txt", "/x/a.jpg", "/x/b.opus"}, true, 3},
        {{scratch / "Chat folder"}, true, 1},
    };
    for (const Case& c : cases) {
        ModelFixture f;
        EXPECT_EQ(f.model().importDroppedFiles(c.dropped), c.taken);
        if (c.taken) {
            ASSERT_EQ(f.library->openCalls.size(), 1u);
            EXPECT_EQ(f.library->openCalls.front().urls.size(), c.passedOn);
        }
    }
}

TEST(WhatsAppFlow, ACancelledReadShowsNothingWhenTheLibraryAnswersLate) {
    ModelFixture f;
    AppModel& model = f.model();
    model.readWhatsAppFiles({"/x/chat.zip"});
    EXPECT_TRUE(model.whatsAppReading());
    EXPECT_FALSE(model.canImportWhatsApp());
    model.cancelWhatsAppImport();
    EXPECT_FALSE(model.whatsAppReading());
    f.library->openCalls.front().done(Unexpected(LibraryError::whatsAppImport("bad", "Title")));
    EXPECT_FALSE(model.whatsAppAlert());

    model.readWhatsAppFiles({"/x/chat.zip"});
    f.library->openCalls.back().done(Unexpected(LibraryError::whatsAppImport("Too big.", "This file is too large")));
    EXPECT_EQ(model.whatsAppAlert(), "Too big.");
    EXPECT_EQ(model.whatsAppAlertTitle(), "This file is too large");
    model.dismissWhatsAppAlert();
    model.readWhatsAppFiles({"/x/chat.zip"});
    f.library->openCalls.back().done(Unexpected(LibraryError::of(LibraryError::Kind::sourceNotFound)));
    EXPECT_EQ(model.whatsAppAlertTitle(), "This file could not be imported");
}

TEST(WhatsAppFlow, ASuccessfulImportRemembersTheAnswersAndOpensTheNewChat) {
    ModelFixture f;
    AppModel& model = f.model();
    model.readWhatsAppFiles({"/x/chat.txt"});
    f.library->openCalls.front().done(opened(true));
    ASSERT_TRUE(model.whatsAppImport());
    EXPECT_FALSE(model.whatsAppReading());

    model.confirmWhatsAppImport(); // the order is not chosen yet
    EXPECT_TRUE(f.library->importCalls.empty());
    auto state = *model.whatsAppImport();
    state.dateOrder = WhatsAppDateOrder::monthDayYear;
    model.setWhatsAppImport(state);
    model.confirmWhatsAppImport();
    ASSERT_EQ(f.library->importCalls.size(), 1u);
    EXPECT_TRUE(model.whatsAppImport()->isImporting);

    // A failure keeps the questions with the sentence.
    f.library->importCalls.front().done(Unexpected(LibraryError::whatsAppImport("No chat.", "T")));
    f.library->importCalls.pop_front();
    EXPECT_EQ(model.whatsAppImport()->error, "No chat.");
    EXPECT_FALSE(model.whatsAppImport()->isImporting);

    model.confirmWhatsAppImport();
    SourceEntry entry{"wa-1", SourceEntry::Kind::whatsAppExport("/x/chat.txt"), "Chat", "", false,
                      std::nullopt, {}};
    f.library->setSources({entry});
    f.library->setConversations({makeConversation("wa-export:wa-1", {"wa-1"})});
    f.library->importCalls.front().done(entry);
    EXPECT_FALSE(model.whatsAppImport());
    EXPECT_EQ(model.sidebarSelection(), "wa-1");
    EXPECT_EQ(model.selectedConversationID(), "wa-export:wa-1");
    EXPECT_EQ(model.importZones().at("wa-1"), "Europe/Berlin");
    std::string key(64, 'a');
    Date now = Date(86400.0 * 10);
    EXPECT_EQ(WC::rememberedDateOrder(key, *f.settings, now), WhatsAppDateOrder::monthDayYear);
    EXPECT_EQ(WC::rememberedValue(key, "entry", *f.settings, now), nlohmann::json("wa-1"));

    // Removing it returns the sidebar to all messages and forgets the answers.
    model.removeWhatsAppSource(entry);
    EXPECT_EQ(model.sidebarSelection(), std::string(AppModel::allSources));
    EXPECT_FALSE(WC::rememberedValue(key, "entry", *f.settings, now));
    f.settle();
    EXPECT_EQ(f.library->removedExports, std::vector<std::string>{"wa-1"});
}

} // namespace
} // namespace vellumark::testing
