// The WhatsApp import flow on the model and the remembered answers per chat text.
#include <gtest/gtest.h>

#include "app/model/time_zones.h"
#include "model_fixture.h"

namespace vellumark::Fixtures {
namespace {

using namespace WhatsApp;
namespace WC = WhatsAppChoices;

// An opened export as the library hands it over; only its preview matters to the flow.
std::shared_ptr<WhatsAppExportFile> openedFile(bool ambiguous,
                                               std::string key = std::string(64, 'a')) {
    auto file = std::make_shared<WhatsAppExportFile>();
    file->url = file->chatFileURL = "/x/chat.txt";
    file->preview.fileName = "chat.txt";
    // textSHA256 is the key under which the answers for a chat are remembered. Tests that need two
    // separate chats pass different keys, and the default has the 64 characters of a SHA-256 in
    // hex.
    file->preview.sha256 = file->preview.textSHA256 = std::move(key);
    file->preview.analysis.headerCount = 10;
    // An ambiguous order leaves a question open and holds the import back. A decided one lets a
    // test confirm straight away.
    file->preview.analysis.dateOrder =
        ambiguous ? WhatsAppDateOrderDecision::ambiguous(
                        {WhatsAppDateOrder::dayMonthYear, WhatsAppDateOrder::monthDayYear},
                        std::nullopt, "both fit")
                  : WhatsAppDateOrderDecision::decided(WhatsAppDateOrder::dayMonthYear, "day 13");
    file->preview.suggestedOwner = "Robin";
    return file;
}

// Wraps the file in the result type that the library's open callback takes, so a test can pass it
// to done() as a success.
WhatsAppExportFile::Opened opened(bool ambiguous, std::string key = std::string(64, 'a')) {
    return openedFile(ambiguous, std::move(key));
}

TEST(WhatsAppChoicesTest, RecordsLiveNinetyDaysAndAtMostFiftyAreKept) {
    MemorySettingsStore settings;
    Date now = Date::fromUnixSeconds(1e9);
    // The record is stamped exactly one lifetime ago. That age still counts, and one second more
    // makes it expire, so the limit is inclusive.
    WC::rememberValue("k", settings, now.addingSeconds(-WC::lifetimeSeconds), "Europe/Paris",
                      "zone");
    EXPECT_EQ(WC::rememberedValue("k", "zone", settings, now), nlohmann::json("Europe/Paris"));
    EXPECT_FALSE(WC::rememberedValue("k", "zone", settings, now.addingSeconds(1)));

    // A key of its own outside the shared dictionary. Pruning has to clear such keys too, as the
    // check below shows.
    settings.setValue("whatsapp.owner.old", "x");
    nlohmann::json store = nlohmann::json::object();
    // The stamps run from now - 100 for f0 to now - 50 for f50. All are well within the lifetime,
    // so just the limit of fifty can remove one, and f0 is the oldest.
    for (int i = 0; i < 51; ++i)
        store["f" + std::to_string(i)] = {{"at", now.unixSeconds() - 100 + i}, {"entry", "e"}};
    store["noStamp"] = {{"zone", "UTC"}};
    settings.setValue(WC::settingsKey, store);
    EXPECT_TRUE(WC::rememberedValue("noStamp", "zone", settings, now)); // used before a prune
    WC::pruneRememberedChoices(settings, now);
    // 52 records went in. Pruning drops the one without a stamp and the oldest of the 51 others,
    // which leaves 50.
    auto kept = *settings.dictionary(WC::settingsKey);
    EXPECT_EQ(kept.size(), 50u);
    EXPECT_FALSE(kept.contains("f0"));
    EXPECT_FALSE(kept.contains("noStamp"));
    EXPECT_FALSE(settings.value("whatsapp.owner.old"));

    // Records are forgotten by the entry they led to, not by their key. All fifty name "e", so the
    // dictionary ends up empty but is still there to be dereferenced.
    WC::forgetChoices("e", settings);
    EXPECT_TRUE(settings.dictionary(WC::settingsKey)->empty());

    // The braces make an object whose value for k is a plain string. Such a record has to read as
    // nothing remembered and must not throw.
    settings.setValue(WC::settingsKey, nlohmann::json{{"k", "not a record"}});
    EXPECT_FALSE(WC::rememberedValue("k", "zone", settings, now));
}

TEST(WhatsAppChoicesTest, StatesTakeRememberedAnswersBeforeTheAnalysis) {
    MemorySettingsStore settings;
    Date now = Date::fromUnixSeconds(1e9);
    // With nothing remembered, the owner comes from the file's suggestion and the zone from the
    // last argument. The order stays open because the analysis found two that fit, and that alone
    // keeps canImport() false.
    auto state = WhatsAppImportState::make(opened(true), settings, now, "Europe/Berlin");
    EXPECT_FALSE(state.dateOrder);
    EXPECT_EQ(state.ownerName, "Robin");
    EXPECT_EQ(state.timeZoneID, "Europe/Berlin");
    EXPECT_FALSE(state.canImport());

    std::string key(64, 'a');
    // The file passed below has decided on day first, so getting month first back shows that the
    // remembered answer outranks the analysis.
    WC::rememberDateOrder(key, settings, now, WhatsAppDateOrder::monthDayYear);
    WC::rememberOwner(key, settings, now, std::nullopt);
    // An unknown zone is remembered and offered as it was chosen; turning it into one that exists
    // is left to the import.
    WC::rememberTimeZone(key, settings, now, "Not/AZone");
    state = WhatsAppImportState::make(opened(false), settings, now, "Europe/Berlin");
    EXPECT_EQ(state.dateOrder, WhatsAppDateOrder::monthDayYear);
    EXPECT_FALSE(state.ownerName); // the empty owner means nobody
    EXPECT_EQ(state.timeZoneID, "Not/AZone");

    // The new key keeps the answers remembered above out of this state.
    auto words = openedFile(false, "b");
    // Each unknown time word needs its own entry in dayPeriods, and the unsupported year needs a
    // calendar. The import stays blocked until all three are answered. In the Buddhist calendar
    // 2567 is 2024, as that calendar runs 543 years ahead.
    words->preview.analysis.unknownTimeMarkers = {"vorm.", "nachm."};
    words->preview.analysis.unsupportedCalendarYear = 2567;
    state = WhatsAppImportState::make(words, settings, now, "UTC");
    state.dayPeriods["vorm."] = WhatsAppDayPeriodChoice::beforeNoon;
    EXPECT_EQ(state.unansweredTimeWords(), std::vector<std::string>{"nachm."});
    state.dayPeriods["nachm."] = WhatsAppDayPeriodChoice::afterNoon;
    // Both words are answered by now, so the calendar is what still holds it back.
    EXPECT_FALSE(state.canImport());
    state.calendar = WhatsAppCalendarChoice::buddhist;
    EXPECT_TRUE(state.canImport());
    // An import in progress blocks a second one even with every question answered.
    state.isImporting = true;
    EXPECT_FALSE(state.canImport());

    // A state without a file (the window's default value) asks nothing and imports nothing.
    state = WhatsAppImportState::make(nullptr, settings, now, "UTC");
    // The zone still comes from the argument, so a reader of the default state finds a usable
    // value.
    EXPECT_EQ(state.timeZoneID, "UTC");
    EXPECT_FALSE(state.canImport());
    EXPECT_TRUE(state.unansweredTimeWords().empty());
}

TEST(WhatsAppChoicesTest, ARememberedOwnerCountsOnlyAsOneOfTheChatsSenders) {
    struct Case {
        const char* remembered;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"Sam", std::string("Sam")},
        {"", std::nullopt},              // remembered as nobody
        {"Ghost", std::string("Robin")}, // no longer a sender: the suggestion stands
    };
    for (const Case& c : cases) {
        MemorySettingsStore settings;
        Date now = Date::fromUnixSeconds(1e9);
        auto file = openedFile(false);
        // The senders are what a remembered name is checked against: Sam is among them, Ghost is
        // not.
        file->preview.analysis.senders = {{"Robin", 3}, {"Sam", 2}};
        // The dereference looks at the first character, so "" is stored as nobody and not as a
        // sender without a name.
        WC::rememberOwner(file->preview.textSHA256, settings, now,
                          *c.remembered ? std::optional<std::string>(c.remembered) : std::nullopt);
        auto state = WhatsAppImportState::make(file, settings, now, "UTC");
        EXPECT_EQ(state.ownerName, c.expected) << c.remembered;
        if (state.ownerName) {
            // A preselected owner has to be among the names offered, or the user would see a
            // choice that the list does not contain.
            auto choices = WhatsAppImportState::ownerChoices(
                file->preview.analysis, file->preview.suggestedOwner, state.ownerName);
            EXPECT_NE(std::find(choices.begin(), choices.end(), *state.ownerName), choices.end());
        }
    }

    // Among more than 200 senders, a remembered quiet one is offered beside the busiest.
    MemorySettingsStore settings;
    Date now = Date::fromUnixSeconds(1e9);
    auto file = openedFile(false);
    // Everyone has five messages except s240, who has one and so falls outside the two hundred
    // busiest.
    for (int i = 0; i < 250; ++i)
        file->preview.analysis.senders.push_back({"s" + std::to_string(i), i == 240 ? 1 : 5});
    file->preview.suggestedOwner = "s0";
    WC::rememberOwner(file->preview.textSHA256, settings, now, std::string("s240"));
    auto state = WhatsAppImportState::make(file, settings, now, "UTC");
    EXPECT_EQ(state.ownerName, "s240");
    auto choices = WhatsAppImportState::ownerChoices(file->preview.analysis,
                                                     file->preview.suggestedOwner, state.ownerName);
    // The two hundred busiest plus s240, appended at the end. The suggestion s0 is among the
    // busiest already and adds no entry.
    EXPECT_EQ(choices.size(), 201u);
    EXPECT_EQ(choices.back(), "s240");
}

TEST(WhatsAppChoicesTest, OwnerChoicesBeyondTwoHundredSenders) {
    WhatsAppExportAnalysis analysis;
    // s200 is the quietest of 201 senders and would be cut by the limit if it were not the
    // suggested owner.
    for (int i = 0; i < 201; ++i)
        analysis.senders.push_back({"s" + std::to_string(i), i == 200 ? 1 : 5});
    auto choices = WhatsAppImportState::ownerChoices(analysis, std::string("s200"));
    ASSERT_EQ(choices.size(), 201u);
    EXPECT_EQ(choices[0], "s0");
    // Senders with equal counts keep the order of the analysis, so s0 to s199 fill the first 200
    // places.
    EXPECT_EQ(choices[199], "s199");
    EXPECT_EQ(choices[200], "s200");
    // Exactly 200 senders are left and all of them fit. The suggested x is not a sender, so it is
    // not added.
    analysis.senders.pop_back();
    EXPECT_EQ(WhatsAppImportState::ownerChoices(analysis, std::string("x")).size(), 200u);
}

TEST(WhatsAppFlow, DropsAreFilteredByKind) {
    ScratchDir scratch;
    // The folder is really created, since its name has no extension to be recognised by.
    std::filesystem::create_directories(scratch / "Chat folder");
    struct Case {
        std::vector<std::filesystem::path> dropped;
        bool taken;
        std::size_t passedOn;
    };
    // Pictures alone are refused. An archive is passed on by itself, whatever the case of its
    // extension, and the picture beside it is left out. A chat text takes its media along, so all
    // three paths go through.
    const Case cases[] = {
        {{"/x/a.jpg", "/x/b.png"}, false, 0},
        {{"/x/chat.ZIP", "/x/a.jpg"}, true, 1},
        {{"/x/chat.txt", "/x/a.jpg", "/x/b.opus"}, true, 3},
        {{scratch / "Chat folder"}, true, 1},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, so that openCalls starts empty and its size counts this
        // drop alone.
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
    // The library of the fixture just records the call. The read stays open until the test calls
    // done(), which lets a test choose the moment and the outcome of the answer.
    model.readWhatsAppFiles({"/x/chat.zip"});
    EXPECT_TRUE(model.whatsAppReading());
    EXPECT_FALSE(model.canImportWhatsApp());
    model.cancelWhatsAppImport();
    // Cancelling ends the reading state at once, without waiting for the library to answer.
    EXPECT_FALSE(model.whatsAppReading());
    f.library->openCalls.front().done(Unexpected(LibraryError::whatsAppImport("bad", "Title")));
    EXPECT_FALSE(model.whatsAppAlert());

    model.readWhatsAppFiles({"/x/chat.zip"});
    // back() is the new read, because the cancelled one is still in the list at the front.
    f.library->openCalls.back().done(
        Unexpected(LibraryError::whatsAppImport("Too big.", "This file is too large")));
    EXPECT_EQ(model.whatsAppAlert(), "Too big.");
    EXPECT_EQ(model.whatsAppAlertTitle(), "This file is too large");
    model.dismissWhatsAppAlert();
    model.readWhatsAppFiles({"/x/chat.zip"});
    f.library->openCalls.back().done(
        Unexpected(LibraryError::of(LibraryError::Kind::sourceNotFound)));
    // This error brings no title of its own, so the general one is shown. The title from the
    // previous alert must not linger.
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
    // Confirming with an open question does nothing: no request goes out.
    EXPECT_TRUE(f.library->importCalls.empty());
    // The answers are changed on a copy and handed back whole, as the window does it. Changing the
    // copy alone would not reach the model.
    auto state = *model.whatsAppImport();
    state.dateOrder = WhatsAppDateOrder::monthDayYear;
    model.setWhatsAppImport(state);
    model.confirmWhatsAppImport();
    ASSERT_EQ(f.library->importCalls.size(), 1u);
    EXPECT_EQ(f.library->importCalls.front().options.dateOrder, WhatsAppDateOrder::monthDayYear);
    EXPECT_TRUE(model.whatsAppImport()->isImporting);

    // A failure keeps the questions with the sentence.
    f.library->importCalls.front().done(Unexpected(LibraryError::whatsAppImport("No chat.", "T")));
    // The answered call is taken out, so that front() below is the second attempt.
    f.library->importCalls.pop_front();
    EXPECT_EQ(model.whatsAppImport()->error, "No chat.");
    EXPECT_FALSE(model.whatsAppImport()->isImporting);

    // The answers survived the failure, so confirming again is enough and no question is asked
    // twice.
    model.confirmWhatsAppImport();
    SourceEntry entry{
        "wa-1", SourceEntry::Kind::whatsAppExport("/x/chat.txt"), "Chat", "", false, std::nullopt,
        {}};
    // The library has to list the new source and its conversation before the import answers,
    // because the model looks for the chat to open when the result arrives.
    f.library->setSources({entry});
    f.library->setConversations({makeConversation("wa-export:wa-1", {"wa-1"})});
    f.library->importCalls.front().done(entry);
    EXPECT_FALSE(model.whatsAppImport());
    EXPECT_EQ(model.sidebarSelection(), "wa-1");
    EXPECT_EQ(model.selectedConversationID(), "wa-export:wa-1");
    // The zone was left as offered, so it is the model's own, and it is recorded under the id of
    // the new source.
    EXPECT_EQ(model.importZones().at("wa-1"), "Europe/Berlin");
    std::string key(64, 'a');
    // Has to lie within the ninety days after the answers were stamped, or they would read as
    // expired.
    Date now = Date(86400.0 * 10);
    EXPECT_EQ(WC::rememberedDateOrder(key, *f.settings, now), WhatsAppDateOrder::monthDayYear);
    // The entry ties the remembered answers to the imported source. Removing the source below
    // finds them by it.
    EXPECT_EQ(WC::rememberedValue(key, "entry", *f.settings, now), nlohmann::json("wa-1"));

    // Removing it returns the sidebar to all messages and forgets the answers.
    model.removeWhatsAppSource(entry);
    EXPECT_EQ(model.sidebarSelection(), std::string(AppModel::allSources));
    EXPECT_FALSE(WC::rememberedValue(key, "entry", *f.settings, now));
    // The sidebar and the remembered answers change at once, while the removal in the library is
    // checked after the pending work has run.
    f.settle();
    EXPECT_EQ(f.library->removedExports, std::vector<std::string>{"wa-1"});
}

TEST(WhatsAppFlow, TheGateCountsReadsCancelsAndImports) {
    ModelFixture f;
    AppModel& model = f.model();
    auto gate = [&] {
        return model.whatsAppGate();
    };
    model.readWhatsAppFiles({});
    // The second number counts the reads that were started. The first counts those as well, and
    // also cancels and confirmed imports. A call with no files changes neither.
    EXPECT_EQ(gate(), (WhatsAppFlowGate{0, 0})); // nothing to read
    model.readWhatsAppFiles({"/x/a.zip"});
    EXPECT_EQ(gate(), (WhatsAppFlowGate{1, 1}));
    model.readWhatsAppFiles({"/x/b.zip"}); // a read is running: ignored
    EXPECT_EQ(f.library->openCalls.size(), 1u);
    model.cancelWhatsAppImport();
    EXPECT_TRUE(f.library->openCalls.front().stop.stop_requested());
    // The cancel raises the first number alone, which is what sets a read begun before it apart
    // from one begun after it.
    EXPECT_EQ(gate(), (WhatsAppFlowGate{2, 1}));
    model.readWhatsAppFiles({"/x/a.zip"});
    EXPECT_EQ(gate(), (WhatsAppFlowGate{3, 2}));
    f.library->openCalls.back().done(opened(false));
    // The arrival of the file leaves the gate as it was, as the next comparison still finds {3,
    // 2}.
    ASSERT_TRUE(model.whatsAppImport());
    model.readWhatsAppFiles({"/x/b.zip"}); // the questions are open: ignored
    EXPECT_EQ(gate(), (WhatsAppFlowGate{3, 2}));
    model.confirmWhatsAppImport();
    // The confirmed import is the fourth step: read, cancel, read, import.
    EXPECT_EQ(gate(), (WhatsAppFlowGate{4, 2}));
    // The first read's late success is dropped: its task was cancelled.
    f.library->openCalls.front().done(opened(true, "other"));
    // The late file carries the key "other", so the unchanged key shows that it did not replace
    // the one being imported.
    EXPECT_EQ(model.whatsAppImport()->file->preview.textSHA256, std::string(64, 'a'));
    EXPECT_TRUE(model.whatsAppImport()->isImporting);
}

TEST(WhatsAppFlow, TheImportReadsTheAnswersInAZoneThatExists) {
    struct Case {
        std::string zone;
        std::string expected;
    };
    // The expected zones are asked from TimeZones, because what an unknown or empty name falls
    // back to depends on the system the test runs on.
    const Case cases[] = {
        {"America/Chicago", "America/Chicago"},
        {"Not/AZone", TimeZones::knownIdentifier("Not/AZone")},
        {"", TimeZones::knownIdentifier("")},
    };
    for (const Case& c : cases) {
        ModelFixture f;
        AppModel& model = f.model();
        model.readWhatsAppFiles({"/x/chat.txt"});
        // Kept in a variable so that the test can check below that this very object reaches the
        // library.
        auto file = openedFile(false);
        // Leaves one question that the answers below must settle before the import can start.
        file->preview.analysis.unknownTimeMarkers = {"vorm."};
        f.library->openCalls.front().done(file);
        auto state = *model.whatsAppImport();
        state.timeZoneID = c.zone;
        state.ownerName = "Bo";
        state.dayPeriods["vorm."] = WhatsAppDayPeriodChoice::beforeNoon;
        state.colonNames = {"Dr: Who"};
        model.setWhatsAppImport(state);
        model.confirmWhatsAppImport();
        ASSERT_EQ(f.library->importCalls.size(), 1u);
        const auto& call = f.library->importCalls.front();
        EXPECT_EQ(call.file, file);
        // Only the zone given to the parser is replaced. The state keeps what the user chose, and
        // the checks after the import look for that.
        EXPECT_EQ(call.options.timeZone, c.expected);
        EXPECT_TRUE(TimeZones::isKnown(call.options.timeZone)) << c.zone;
        // The file settled the order: the parser reads it with the file's reason, not as the
        // user's choice.
        EXPECT_FALSE(call.options.dateOrder);
        EXPECT_EQ(call.options.dayPeriods, state.dayPeriods);
        EXPECT_EQ(call.options.colonNames, state.colonNames);
        // Not set by any answer here, so the default has to arrive.
        EXPECT_FALSE(call.options.readLooseLines);
        EXPECT_EQ(call.owner, "Bo");

        // The zone as chosen (unknown or not) is what the import records and remembers.
        SourceEntry entry{"wa-2", SourceEntry::Kind::whatsAppExport("/x/chat.txt"),
                          "Chat", "",
                          false,  std::nullopt,
                          {}};
        f.library->importCalls.front().done(entry);
        EXPECT_EQ(model.importZones().at("wa-2"), c.zone);
        Date now = Date(86400.0 * 10);
        std::string key(64, 'a');
        EXPECT_EQ(WC::rememberedValue(key, "zone", *f.settings, now), nlohmann::json(c.zone));
        // The analysis decided the order, so no order is remembered; owner and entry are.
        EXPECT_FALSE(WC::rememberedValue(key, "order", *f.settings, now));
        // The owner is remembered because it is always an answer of the user or a suggestion the
        // user let stand; here it replaces Robin.
        EXPECT_EQ(WC::rememberedValue(key, "owner", *f.settings, now), nlohmann::json("Bo"));
        // No conversation of that source alone is listed: none opens.
        EXPECT_EQ(model.sidebarSelection(), "wa-2");
        EXPECT_FALSE(model.selectedConversationID());
    }
}

TEST(WhatsAppFlow, ACancelledImportEndsQuietlyAndALateResultLeavesNewerQuestionsAlone) {
    // The three ways a cancelled import can still answer. Each has to leave the same picture, so
    // the same story is run for each of them.
    enum class Late { cancelled, failed, succeeded };
    for (Late late : {Late::cancelled, Late::failed, Late::succeeded}) {
        ModelFixture f;
        AppModel& model = f.model();
        model.readWhatsAppFiles({"/x/one.txt"});
        f.library->openCalls.back().done(opened(false, "one"));
        model.confirmWhatsAppImport();
        // Cancelling asks the library to stop and clears the questions in the same step. A new
        // import is possible right away, although the first one has not answered.
        model.cancelWhatsAppImport();
        EXPECT_TRUE(f.library->importCalls.front().stop.stop_requested());
        EXPECT_FALSE(model.whatsAppImport());
        EXPECT_TRUE(model.canImportWhatsApp());

        // The user goes on with another chat before the first import answers.
        model.readWhatsAppFiles({"/x/two.txt"});
        f.library->openCalls.back().done(opened(false, "two"));
        model.confirmWhatsAppImport();
        // The cancelled call stays in the list, so front() is the first chat and the second import
        // comes after it.
        ASSERT_EQ(f.library->importCalls.size(), 2u);
        auto& first = f.library->importCalls.front();
        SourceEntry entry{"wa-one", SourceEntry::Kind::whatsAppExport("/x/one.txt"),
                          "One",    "",
                          false,    std::nullopt,
                          {}};
        switch (late) {
        case Late::cancelled:
            first.done(Unexpected(LibraryError::of(LibraryError::Kind::cancelled)));
            break;
        case Late::failed:
            first.done(Unexpected(LibraryError::whatsAppImport("Broken.", std::nullopt)));
            break;
        case Late::succeeded:
            first.done(entry);
            break;
        }
        // The second chat's import is still running and its sheet still shows it.
        ASSERT_TRUE(model.whatsAppImport());
        // The keys "one" and "two" tell the chats apart. A result matched just by whether an
        // import is running would have ended the second flow here.
        EXPECT_EQ(model.whatsAppImport()->file->preview.textSHA256, "two");
        EXPECT_TRUE(model.whatsAppImport()->isImporting);
        EXPECT_FALSE(model.whatsAppImport()->error);
        EXPECT_FALSE(model.whatsAppAlert());
        // The cancelled flow is over: even a finished first import opens nothing and leaves no
        // answers behind.
        EXPECT_FALSE(model.importZones().contains("wa-one"));
        EXPECT_EQ(model.sidebarSelection(), std::string(AppModel::allSources));
        // A success normally remembers the answers under the key of its chat, so this is where a
        // late one would show.
        EXPECT_FALSE(WC::rememberedValue("one", "entry", *f.settings, Date(86400.0 * 10)));
    }
}

TEST(WhatsAppFlow, CancelWhileImportingEndsTheFlowAndTheLateResultChangesNothing) {
    enum class Late { cancelled, failed, succeeded };
    for (Late late : {Late::cancelled, Late::failed, Late::succeeded}) {
        ModelFixture f;
        AppModel& model = f.model();
        model.readWhatsAppFiles({"/x/one.txt"});
        f.library->openCalls.back().done(opened(false, "one"));
        model.confirmWhatsAppImport();
        // Makes sure the cancel falls into the import itself and not into the questions before it.
        ASSERT_TRUE(model.whatsAppImport()->isImporting);
        model.cancelWhatsAppImport();
        EXPECT_TRUE(f.library->importCalls.front().stop.stop_requested());
        EXPECT_FALSE(model.whatsAppSheetShown());

        int changes = 0;
        // Connected after the cancel, so the signal of the cancel itself is not counted and any
        // change comes from the late result.
        QObject::connect(&model, &AppModel::whatsAppChanged, [&] { ++changes; });
        SourceEntry entry{"wa-one", SourceEntry::Kind::whatsAppExport("/x/one.txt"),
                          "One",    "",
                          false,    std::nullopt,
                          {}};
        auto& call = f.library->importCalls.front();
        if (late == Late::succeeded)
            call.done(entry);
        else if (late == Late::failed)
            call.done(Unexpected(LibraryError::whatsAppImport("Broken.", std::nullopt)));
        else
            call.done(Unexpected(LibraryError::of(LibraryError::Kind::cancelled)));
        // Not even a signal without a visible effect is allowed, since it would make the window
        // refresh for a flow that is over.
        EXPECT_EQ(changes, 0);
        EXPECT_FALSE(model.whatsAppSheetShown());
        EXPECT_FALSE(model.whatsAppAlert());
        EXPECT_TRUE(model.importZones().empty());
        EXPECT_EQ(model.sidebarSelection(), std::string(AppModel::allSources));
        EXPECT_FALSE(model.selectedConversationID());
        // Robin was the suggested owner and would have been remembered by an import that counted.
        EXPECT_FALSE(WC::rememberedValue("one", "owner", *f.settings, Date(86400.0 * 10)));
    }
}

TEST(WhatsAppFlow, AFailedImportKeepsTheAnswersChangedWhileItRan) {
    ModelFixture f;
    AppModel& model = f.model();
    model.readWhatsAppFiles({"/x/chat.txt"});
    f.library->openCalls.front().done(opened(false));
    model.confirmWhatsAppImport();
    ASSERT_EQ(f.library->importCalls.size(), 1u);
    // The request carries the answers as they were when the import was confirmed; later changes do
    // not reach it.
    EXPECT_EQ(f.library->importCalls.front().owner, "Robin");

    // The copy is taken while the import runs, so isImporting is true in it and goes back to the
    // model that way. The failure has to clear it.
    auto changed = *model.whatsAppImport();
    changed.ownerName = std::nullopt;
    changed.timeZoneID = "America/Chicago";
    changed.dateOrder = WhatsAppDateOrder::monthDayYear;
    model.setWhatsAppImport(changed);
    // The failure may touch the error and the running flag and nothing else. Restoring the state
    // from when the import was confirmed would bring back Robin and the old zone.
    f.library->importCalls.front().done(Unexpected(LibraryError::whatsAppImport("No chat.", "T")));

    const auto& state = *model.whatsAppImport();
    EXPECT_EQ(state.error, "No chat.");
    EXPECT_FALSE(state.isImporting);
    // Nobody is an answer too, so the suggestion must not fill it in again.
    EXPECT_EQ(state.ownerName, std::nullopt);
    EXPECT_EQ(state.timeZoneID, "America/Chicago");
    EXPECT_EQ(state.dateOrder, WhatsAppDateOrder::monthDayYear);
    // The error does not block the next attempt: the user can confirm again at once.
    EXPECT_TRUE(state.canImport());
}

TEST(WhatsAppFlow, ReadFailuresShowTheirTitleAndCancelledReadsNothing) {
    struct Case {
        LibraryError error;
        // Without a value no alert is shown at all.
        std::optional<std::string> alert;
        std::string title;
    };
    // A title or a sentence that the error does not bring is filled in: the general title in one
    // case, the description of the error in the other. A cancelled read has no alert, and its
    // title is just the general one that stands when nothing is shown.
    const Case cases[] = {
        {LibraryError::whatsAppImport("Too big.", "This file is too large"), "Too big.",
         "This file is too large"},
        {LibraryError::whatsAppImport("Read failed.", std::nullopt), "Read failed.",
         "This file could not be imported"},
        {LibraryError::of(LibraryError::Kind::sourceNotFound),
         description(LibraryError::of(LibraryError::Kind::sourceNotFound)),
         "This file could not be imported"},
        {LibraryError::of(LibraryError::Kind::cancelled), std::nullopt,
         "This file could not be imported"},
    };
    for (const Case& c : cases) {
        ModelFixture f;
        AppModel& model = f.model();
        model.readWhatsAppFiles({"/x/chat.zip"});
        f.library->openCalls.front().done(Unexpected(c.error));
        EXPECT_EQ(model.whatsAppAlert(), c.alert);
        EXPECT_EQ(model.whatsAppAlertTitle(), c.title);
        EXPECT_FALSE(model.whatsAppReading());
        EXPECT_FALSE(model.whatsAppImport());
        // Whatever went wrong, the flow is back at its start and the next file can be read, even
        // with the alert still up.
        EXPECT_TRUE(model.canImportWhatsApp());
    }
}

} // namespace
} // namespace vellumark::Fixtures
