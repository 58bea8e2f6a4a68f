// Start-up, change forwarding, the deferred sheet action, termination, the date range and the
// time zone with its stored setting.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "core/export_records/render_texts.h"

#include "app/model/time_zones.h"
#include "model_fixture.h"

namespace vellumark::Fixtures {
namespace {

TEST(StartUp, TimeZoneComesFromTheSettingElseTheSystem) {
    // Nothing is stored here, so the zone is the one the fixture supplies as the system's.
    ModelFixture plain;
    EXPECT_EQ(plain.model().timeZoneID(), "Europe/Berlin");
    EXPECT_EQ(plain.model().sidebarSelection(), std::string(AppModel::allSources));
    EXPECT_EQ(plain.model().context(), 5);
    EXPECT_EQ(AppModel::current(), &plain.model());

    ModelFixture stored;
    // Stored before the model is first asked for, so that start-up finds it.
    stored.settings->setValue("export.timeZone", "Not/AZone");
    EXPECT_EQ(stored.model().timeZoneID(), "Not/AZone"); // kept as chosen
    EXPECT_FALSE(TimeZones::isKnown("Not/AZone"));
    EXPECT_TRUE(TimeZones::isKnown("America/New_York"));
    // An unknown zone is not read as GMT: the system's zone stands in.
    auto zone = TimeZones::resolve("Not/AZone");
    // createDefault hands over a copy that the caller owns, hence the unique_ptr. The comparison
    // is between the zones themselves, not the pointers.
    std::unique_ptr<icu::TimeZone> system(icu::TimeZone::createDefault());
    EXPECT_TRUE(*zone == *system);
}

// Puts the system zone in place for one test and restores the one before.
struct SystemZone {
    // saved is filled by its member initializer before this body runs, so it holds the earlier
    // zone although it is declared last. adoptDefault takes ownership of the new zone, which is
    // why nothing here deletes it.
    explicit SystemZone(const char* id) {
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(icu::UnicodeString(id)));
    }
    // release() gives the saved zone up to ICU, which owns it from then on. With get() it would be
    // freed twice.
    ~SystemZone() { icu::TimeZone::adoptDefault(saved.release()); }
    std::unique_ptr<icu::TimeZone> saved{icu::TimeZone::createDefault()};
};

// The zone's offsets in winter and in summer, in minutes.
std::pair<int, int> offsets(const icu::TimeZone& zone) {
    // ICU counts in milliseconds, both for the instant passed in and for the two offsets it
    // returns. The false says that the instant is in UTC and not local time.
    auto at = [&](double unixSeconds) {
        int raw = 0;
        int dst = 0;
        UErrorCode status = U_ZERO_ERROR;
        zone.getOffset(unixSeconds * 1000.0, false, raw, dst, status);
        return (raw + dst) / 60'000;
    };
    // The instants fall on 9 January and 2 July 2026. New York gives {-300, -240}, Tokyo {540,
    // 540} and GMT {0, 0}. A single instant would not do, because London, for one, equals GMT in
    // winter.
    return {at(1'768'000'000), at(1'783'000'000)};
}

TEST(DateRange, TheExportGetsAZoneItKnowsAndReadsItAsTheTimelineDoes) {
    // Fixes the fallback zone, so that the expected names do not depend on the machine. The second
    // SystemZone further down is destroyed first and puts New York back, then this one restores
    // the zone from before the test.
    SystemZone system("America/New_York");
    struct Case {
        std::string chosen;
        std::string exported;
    };
    const Case cases[] = {
        {"Asia/Tokyo", "Asia/Tokyo"},
        {"Not/AZone", "America/New_York"},
        {"", "America/New_York"},
    };
    for (const Case& c : cases) {
        ModelFixture f;
        AppModel& model = f.model();
        model.setTimeZoneID(c.chosen);
        EXPECT_EQ(model.timeZoneID(), c.chosen); // the choice itself is kept
        EXPECT_EQ(model.exportTimeZoneID(), c.exported);
        // The two sides reach a zone by different routes, the export from the identifier it is
        // given and the timeline from the user's choice. For Not/AZone both have to arrive at
        // {-300, -240}.
        EXPECT_EQ(offsets(*exportTimeZone(model.exportTimeZoneID())),
                  offsets(*TimeZones::resolve(model.timeZoneID())))
            << c.chosen;
    }
    // Handed over as it stands, the unknown identifier would be read as GMT by the export.
    EXPECT_NE(offsets(*exportTimeZone("Not/AZone")), offsets(*TimeZones::resolve("Not/AZone")));

    // A system zone that has no known name either amounts to UTC on both sides.
    SystemZone unnamed("Not/AZone");
    ModelFixture f;
    f.model().setTimeZoneID("Not/AZone");
    EXPECT_EQ(f.model().exportTimeZoneID(), "UTC");
    EXPECT_EQ(offsets(*exportTimeZone("UTC")), offsets(*TimeZones::resolve("Not/AZone")));
}

TEST(StartUp, LibraryChangesAreForwardedAndADeferredActionNeedsTheModel) {
    ModelFixture f;
    std::vector<LibraryProperty> seen;
    QObject::connect(&f.model(), &AppModel::libraryChanged,
                     [&](LibraryProperty p) { seen.push_back(p); });
    // Even an empty list is announced, and exactly once.
    f.library->setSources({});
    EXPECT_EQ(seen, std::vector<LibraryProperty>{LibraryProperty::sources});

    int ran = 0;
    f.model().performAfterSheetDismissal([&](AppModel&) { ++ran; });
    // One millisecond short of the delay nothing may run; the next one completes the 350 and the
    // action runs once.
    f.main->advanceBy(std::chrono::milliseconds(349));
    f.settle();
    EXPECT_EQ(ran, 0);
    f.main->advanceBy(std::chrono::milliseconds(1));
    f.settle();
    EXPECT_EQ(ran, 1);

    f.model().performAfterSheetDismissal([&](AppModel&) { ++ran; });
    // The action takes the model by reference, so one still waiting when the model goes must be
    // dropped. The full delay then passes and the count stays at 1.
    f.model_.reset();
    f.main->advanceBy(AppModel::sheetDismissalDelay);
    f.settle();
    EXPECT_EQ(ran, 1);
}

TEST(StartUp, TerminatingCancelsTheLoadBeforeClosingTheSources) {
    ModelFixture f;
    f.library->setConversations({makeConversation("a", {"s1"})});
    f.model().setSelectedConversationID("a");
    f.main->advanceBy(AppModel::loadDebounce);
    f.settle();
    // An assertion that stops the test, because front() on an empty list is undefined. The
    // recorded call keeps its stop token, which is how the cancelling is observed below.
    ASSERT_EQ(f.library->messageCalls.size(), 1u);
    f.model().applicationWillTerminate();
    EXPECT_TRUE(f.library->messageCalls.front().stop.stop_requested());
    EXPECT_EQ(f.library->closeAllCount, 1);
}

TEST(StartUp, RefreshReloadsTheOpenConversationWithoutDebounce) {
    ModelFixture f;
    f.library->setConversations({makeConversation("a", {"s1"})});
    f.open("a", makeMessages(2));
    f.model().refresh();
    // The clock is not advanced, so a reload that waited for the debounce would not have reached
    // the library yet.
    f.settle();
    EXPECT_EQ(f.library->refreshCount, 1);
    EXPECT_EQ(f.library->messageCalls.size(), 1u);
    f.model().addBackupFolder("/media/backups");
    EXPECT_EQ(f.library->addedFolders.size(), 1u);
}

TEST(DateRange, RangeTextSubtitleAndReversal) {
    ModelFixture f;
    f.library->setConversations({makeConversation("a", {"s1"})});
    AppModel& model = f.model();
    model.setTimeZoneID("Asia/Tokyo");
    EXPECT_EQ(model.windowSubtitle(), "");
    f.open("a", makeMessages(1));
    EXPECT_EQ(model.windowSubtitle(), "All dates");
    EXPECT_FALSE(model.dateRange());

    // 2024-03-05 20:00 UTC is already 6 March in Tokyo.
    Date evening = Date::fromUnixSeconds(1709668800);
    // The flag picks the end of the range: true sets the first day, false the last. Both get the
    // same instant here, which makes a range of one day.
    model.setRangeDay(evening, true);
    model.setRangeDay(evening, false);
    f.settle();
    EXPECT_TRUE(f.library->messageCalls.empty()); // range off: no reload
    model.setUseDateRange(true);
    f.settle();
    EXPECT_EQ(f.library->messageCalls.size(), 1u);
    // Setting the value it already has starts no second load.
    model.setUseDateRange(true);
    f.settle();
    EXPECT_EQ(f.library->messageCalls.size(), 1u);

    // The default locale belongs to the whole process. It is fixed for the text check, because
    // month names depend on it, and then put back for the tests that follow.
    icu::Locale before = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    EXPECT_EQ(model.dateRangeText(), "6 Mar 2024 to 6 Mar 2024");
    icu::Locale::setDefault(before, status);
    auto range = *model.dateRange();
    // One whole day of Tokyo: from its midnight to the last instant before the next one.
    EXPECT_EQ(range.lowerBound, Date::fromUnixSeconds(1709650800));
    // The upper bound lies just short of the next midnight, so the length is compared with a
    // tolerance of a millisecond.
    EXPECT_NEAR(range.upperBound.secondsSince(range.lowerBound), 86400.0, 0.001);
    EXPECT_FALSE(model.isRangeReversed());
    // Two days earlier is 3 March 20:00 UTC, which is 4 March in Tokyo. The last day now lies
    // before the first, and the text still puts the earlier day in front.
    model.setRangeDay(evening.addingSeconds(-86400 * 2), false);
    EXPECT_TRUE(model.isRangeReversed());
    EXPECT_EQ(model.dateRangeText(), "4 Mar 2024 to 6 Mar 2024");
}

TEST(DateRange, ChangingTheZoneStoresItBumpsTheListAndReloadsOnlyWithTheRangeOn) {
    ModelFixture f;
    f.library->setConversations({makeConversation("a", {"s1"})});
    f.open("a", makeMessages(1));
    AppModel& model = f.model();
    std::int64_t version = model.listVersion();
    model.setTimeZoneID("Europe/Berlin"); // the same zone again
    EXPECT_EQ(f.settings->string("export.timeZone"), "Europe/Berlin");
    // The version rises by one even though the zone is the same as before.
    EXPECT_EQ(model.listVersion(), version + 1);
    f.settle();
    EXPECT_TRUE(f.library->messageCalls.empty());
    model.setUseDateRange(true);
    f.settle();
    // The load started by turning the range on is answered first, so the one call counted at the
    // end belongs to the change of zone.
    f.library->answerMessages(makeMessages(1));
    f.settle();
    model.setTimeZoneID("America/Chicago");
    f.settle();
    EXPECT_EQ(f.library->messageCalls.size(), 1u);
}

TEST(DateRange, ImportZoneMismatchNamesTheFirstImportedSourcesZone) {
    ModelFixture f;
    f.library->setConversations(
        {makeConversation("a", {"s1", "wa-1", "wa-2"}), makeConversation("b", {"s1"})});
    f.open("a", makeMessages(1));
    AppModel& model = f.model();
    EXPECT_FALSE(model.importZoneMismatch());
    // The zones are set in the opposite order to the conversation's sources. The answer follows
    // the sources, where wa-1 comes before wa-2.
    model.setImportZone("wa-2", "Asia/Kolkata");
    model.setImportZone("wa-1", "America/Sao_Paulo");
    EXPECT_EQ(model.importZoneMismatch(), "America/Sao_Paulo");
    model.setTimeZoneID("America/Sao_Paulo");
    // wa-2 still differs with Asia/Kolkata, but the comparison stops at the first imported source,
    // and that one now agrees.
    EXPECT_FALSE(model.importZoneMismatch());
}

} // namespace
} // namespace vellumark::Fixtures
