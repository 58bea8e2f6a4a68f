// The WhatsApp import sheet's decisions without widgets: the decided-date line or the date-order
// question with its example, entries and suggestion, the file line and the Import tooltip.
#include <map>

#include <gtest/gtest.h>

#include "app/ui/whatsapp_sheet_presenter.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

using WhatsApp::WhatsAppDateOrder;
using WhatsApp::WhatsAppDateOrderDecision;
using Entry = WhatsAppSheetPresenter::DateOrderEntry;

const WhatsAppDateOrder dmy = WhatsAppDateOrder::dayMonthYear;
const WhatsAppDateOrder mdy = WhatsAppDateOrder::monthDayYear;
const WhatsAppDateOrder ymd = WhatsAppDateOrder::yearMonthDay;

// Sets only the date order and the example date. All else keeps its default, so an analysis built
// here has no unknown time words and no unsupported calendar year to ask about, and a test that
// needs those adds them itself. Both arguments are taken by value and moved in.
WhatsApp::WhatsAppExportAnalysis analysis(WhatsAppDateOrderDecision decision,
                                          std::optional<WhatsApp::WhatsAppExampleDate> example) {
    WhatsApp::WhatsAppExportAnalysis out;
    out.dateOrder = std::move(decision);
    out.exampleDate = std::move(example);
    return out;
}

// Both leading numbers are 12 or less, so the date is valid either way: 3 April read day first,
// March 4 read month first. The string is the raw line that the question quotes.
const WhatsApp::WhatsAppExampleDate march4{3, 4, 2024, "03/04/2024, 09:15 - Alice: Hi"};

// Each row checks both functions on the same analysis: a decided order gives the line and no
// question, an open one the reverse. Both rows carry the example date, so an example alone must
// not bring up the question.
TEST(WhatsAppSheetPresenter, DecidedOrderIsALineAndAnOpenOneAQuestion) {
    struct Case {
        const char* name;
        WhatsApp::WhatsAppExportAnalysis analysis;
        // Compared as an optional, so an absent line is not the same as an empty one.
        std::optional<std::string> decidedLine;
        bool asks;
    } cases[] = {
        {"decided",
         analysis(WhatsAppDateOrderDecision::decided(mdy, "a date reads 12/31/2024"), march4),
         "Dates read as month/day/year: a date reads 12/31/2024.", false},
        {"open",
         analysis(WhatsAppDateOrderDecision::ambiguous({dmy, mdy}, std::nullopt, "r"), march4),
         std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WhatsAppSheetPresenter::decidedDateLine(c.analysis), c.decidedLine);
        EXPECT_EQ(WhatsAppSheetPresenter::dateOrderQuestion(c.analysis).has_value(), c.asks);
    }
}

// The first two rows list their candidates out of display order, {mdy, dmy} and {ymd, dmy, mdy},
// yet expect day first, then month first, then year first. The order therefore has to come from
// the presenter and not from the analysis.
TEST(WhatsAppSheetPresenter, QuestionOffersTheCandidatesInFixedOrderWithTheExampleAndSuggestion) {
    // The entry without an order stands for no answer and leads every list. Its last field is
    // empty, whereas the day-first and month-first entries carry there the object names by which
    // the sheet's tests find their radio buttons.
    const Entry choose{"Choose\u2026", std::nullopt, ""};
    const Entry dayFirst{"Day first (3 April 2024)", dmy, "whatsapp.import.dateOrder.dmy"};
    const Entry monthFirst{"Month first (March 4, 2024)", mdy, "whatsapp.import.dateOrder.mdy"};
    // Without an example from the file the titles use 31 December, whose day is above 12, so the
    // sample itself can be read only one way.
    const Entry genericDay{"Day / month / year (for example 31/12/2025)", dmy,
                           "whatsapp.import.dateOrder.dmy"};
    const Entry genericMonth{"Month / day / year (for example 12/31/2025)", mdy,
                             "whatsapp.import.dateOrder.mdy"};
    const Entry yearFirst{"Year / month / day (for example 2025-12-31)", ymd, ""};
    struct Case {
        const char* name;
        WhatsApp::WhatsAppExportAnalysis analysis;
        std::optional<std::string> exampleLine;
        std::vector<Entry> entries;
        std::optional<std::string> suggestion;
    } cases[] = {
        {"example, two candidates, no year first",
         analysis(WhatsAppDateOrderDecision::ambiguous({mdy, dmy}, std::nullopt, "r"), march4),
         "From your file: \u201c03/04/2024, 09:15 - Alice: Hi\u201d",
         {choose, dayFirst, monthFirst},
         std::nullopt},
        {"no example: generic titles",
         analysis(WhatsAppDateOrderDecision::ambiguous({ymd, dmy, mdy}, std::nullopt, "r"),
                  std::nullopt),
         std::nullopt,
         {choose, genericDay, genericMonth, yearFirst},
         std::nullopt},
        {"suggestion",
         analysis(WhatsAppDateOrderDecision::ambiguous({dmy, mdy}, dmy, "r"), march4),
         "From your file: \u201c03/04/2024, 09:15 - Alice: Hi\u201d",
         {choose, dayFirst, monthFirst},
         "The messages stay in time order only when read as day/month/year, which suggests it, but "
         "only you can be sure."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto question = WhatsAppSheetPresenter::dateOrderQuestion(c.analysis);
        // Stops the test before an empty optional is dereferenced below.
        ASSERT_TRUE(question);
        EXPECT_EQ(question->exampleLine, c.exampleLine);
        EXPECT_EQ(question->entries, c.entries);
        EXPECT_EQ(question->suggestionLine, c.suggestion);
        // Only the presence of a hint is checked, so its wording can change without touching this
        // test.
        EXPECT_FALSE(question->hint.empty());
        // With an example the question is built from its numbers, so the file's 03/04/2024 appears
        // as 3/4/2024 without leading zeros.
        if (c.analysis.exampleDate)
            EXPECT_EQ(question->question, "Is 3/4/2024 the 3rd of April or March 4th?");
        else
            EXPECT_EQ(question->question, "How are the dates written in this file?");
    }
}

// The rows fix which message wins: the date order comes first, then the day-period words in the
// order the analysis lists them, then the calendar. Only when nothing is open does the text depend
// on whether an import is running.
TEST(WhatsAppSheetPresenter, ImportTooltipNamesTheQuestionImportWaitsForThenFollowsTheImport) {
    const auto open =
        analysis(WhatsAppDateOrderDecision::ambiguous({dmy, mdy}, std::nullopt, "r"), march4);
    const auto decided = analysis(WhatsAppDateOrderDecision::decided(dmy, "b"), std::nullopt);
    // Decided dates, with two day-period words and a year of another calendar to answer.
    auto asking = decided;
    // Two words show that they are asked one at a time: with "xq" answered the tooltip moves on to
    // "yq".
    asking.unknownTimeMarkers = {"xq", "yq"};
    asking.unsupportedCalendarYear = 2567;
    using Period = WhatsApp::WhatsAppDayPeriodChoice;
    using Calendar = WhatsApp::WhatsAppCalendarChoice;
    // Keyed by the word exactly as it stands in unknownTimeMarkers.
    const std::map<std::string, Period> bothWords = {{"xq", Period::beforeNoon},
                                                     {"yq", Period::night}};
    struct Case {
        const char* name;
        WhatsApp::WhatsAppExportAnalysis analysis;
        std::optional<WhatsAppDateOrder> answer;
        bool importing;
        std::string tooltip;
        // The last two members have defaults that mean unanswered, an empty map and the automatic
        // calendar, so rows that don't concern them can leave them out. Keep them last, since the
        // rows are filled by position.
        std::map<std::string, Period> periods = {};
        Calendar calendar = Calendar::automatic;
    } cases[] = {
        {"open, unanswered", open, std::nullopt, false, "Choose the date order first"},
        {"open, unanswered while importing", open, std::nullopt, true,
         "Choose the date order first"},
        {"open, answered", open, mdy, false, "Import this chat"},
        {"decided, importing", decided, std::nullopt, true, "Reading the chat"},
        {"decided", decided, std::nullopt, false, "Import this chat"},
        {"no word answered", asking, std::nullopt, false,
         "Choose what \u201cxq\u201d next to the time means first"},
        {"the first word answered",
         asking,
         std::nullopt,
         false,
         "Choose what \u201cyq\u201d next to the time means first",
         {{"xq", Period::afterNoon}}},
        {"the words answered, not the calendar", asking, std::nullopt, false,
         "Choose the calendar the years use first", bothWords},
        {"everything answered", asking, std::nullopt, false, "Import this chat", bothWords,
         Calendar::buddhist},
        {"the calendar answered, not the words",
         asking,
         std::nullopt,
         false,
         "Choose what \u201cxq\u201d next to the time means first",
         {},
         Calendar::gregorian},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new file for each row, so no analysis carries over from the row before.
        auto file = std::make_shared<WhatsApp::WhatsAppExportFile>();
        file->preview.analysis = c.analysis;
        WhatsAppImportState state;
        state.file = file;
        state.dateOrder = c.answer;
        // Only the flag is set and no import runs, which lets a row combine it with an open
        // question: the question's text still wins.
        state.isImporting = c.importing;
        state.dayPeriods = c.periods;
        state.calendar = c.calendar;
        EXPECT_EQ(WhatsAppSheetPresenter::importToolTip(state), c.tooltip);
        // The button is on exactly when the tooltip says what it does.
        EXPECT_EQ(state.canImport(), c.tooltip == "Import this chat");
    }
}

TEST(WhatsAppSheetPresenter, FileSummaryCountsMessagesPeopleAndAttachedFiles) {
    WhatsApp::WhatsAppImportPreview preview;
    // Large enough to need the thousands separator, giving "1,234".
    preview.analysis.headerCount = 1234;
    // The people are counted from this list, and "Me" counts like anyone else, hence 2.
    preview.analysis.senders = {{"Alice", 1000}, {"Me", 234}};
    preview.isZip = true;
    preview.attachmentFileCount = 1;
    EXPECT_EQ(WhatsAppSheetPresenter::fileSummary(preview),
              "1,234 messages, 2 people, from a .zip with 1 attached file");
    // The same preview is reused, so every field the second summary depends on is set again. The
    // counts of one check the singular "message" and "person", and with no zip the attached files
    // drop out of the text.
    preview.isZip = false;
    preview.attachmentFileCount = 0;
    preview.analysis.headerCount = 1;
    preview.analysis.senders = {{"Alice", 1}};
    EXPECT_EQ(WhatsAppSheetPresenter::fileSummary(preview),
              "1 message, 1 person, from a text file");
}

} // namespace
} // namespace vellumark::Fixtures
