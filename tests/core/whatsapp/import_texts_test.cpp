// The import's error texts, questions, summary line and marker tables.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "core/whatsapp/import_texts.h"
#include "core/whatsapp/whatsapp_export_parser.h"

namespace vellumark::WhatsApp {
namespace {

using Error = WhatsAppImportError;

// Numbers in the texts follow ICU's default locale: "1,500 MB" would have another separator under
// a German one. That default belongs to the whole process, so the fixture sets it for one test and
// then puts it back.
class EnglishLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before setDefault, or TearDown would restore en_US instead of the earlier
        // locale.
        saved_ = icu::Locale::getDefault();
        // ICU calls do nothing when handed a status that already holds a failure, so it has to
        // start at zero.
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
    void TearDown() override {
        UErrorCode status = U_ZERO_ERROR;
        // Runs even after a fatal assertion in the test body, so later tests in the process do not
        // inherit the English locale.
        icu::Locale::setDefault(saved_, status);
    }
    icu::Locale saved_;
};

using WhatsAppImportTexts = EnglishLocale;

// TEST_F takes the fixture's name as the suite name, which is why the alias is used here and not
// EnglishLocale.
TEST_F(WhatsAppImportTexts, ErrorTitlesAndExplanations) {
    struct Case {
        Error error;
        std::string title;
        std::string explanationPart;
    };
    // Sizes round up, so a file one byte over the limit reads 301 MB and not "300 MB, more than
    // the 300 MB"; an exact 2,000,000 stays 2. The attachment row divides by 1,048,576:
    // 536,870,912 is exactly 512, and 629,145,601 is one byte over 600, hence 601. Two zipProblem
    // rows differ only in their detail, which selects both title and explanation. The year 14450
    // gets no thousands separator, unlike 1,500 MB.
    const std::vector<Case> cases = {
        {Error::tooLarge(300'000'001), "This file is too large",
         "The chat text in this file is 301 MB, more than the 300 MB Vellumark reads."},
        {Error::tooLarge(1), "This file is too large", "is 1 MB, more than"},
        {Error::tooLarge(2'000'000), "This file is too large", "is 2 MB, more than"},
        {Error::tooLarge(1'500'000'000), "This file is too large", "is 1,500 MB, more than"},
        // An attachment refused for its size speaks of that file and of the per-file limit,
        // in the binary megabytes of the source notes.
        {Error::attachmentTooLarge("IMG-1.jpg", 629'145'601, 536'870'912),
         "This attachment is too large",
         "The attachment \u201CIMG-1.jpg\u201D is 601 MB, more than the 512 MB Vellumark takes "
         "from a .zip for one file."},
        {Error::unsupportedTimeMarkers({"du", "ch"}), "The times cannot be read",
         "does not know (du, ch), so"},
        {Error::unsupportedTimeMarkers({}), "The times cannot be read", "does not know (), so"},
        {Error::zipProblem("the chat text is not plausible"), "This .zip cannot be opened safely",
         "packed far tighter"},
        {Error::zipProblem("bad header"), "This .zip is damaged", "looks damaged or incomplete"},
        {Error::noMessages(), "No chat found in this file", "No WhatsApp messages were found"},
        {Error::noChatInArchive(), "No chat found in this file", "has no chat text file"},
        {Error::unsupportedCalendar(14450), "The dates cannot be read",
         "(a year written as 14450)"},
        {Error::unreadableFormat("Dec 31"), "The dates cannot be read",
         "cannot take apart (\u201CDec 31\u201D)"},
        {Error::notReadable("permission denied"), "This file could not be opened",
         "The file could not be read (permission denied)."},
        {Error::severalChatFiles({"a.txt", "b.txt"}), "Choose one chat", "(a.txt, b.txt)"},
        {Error::dateOrderRequired(), "Choose the date order", "The date order of this file"},
        {Error::fileChanged(), "The file has changed", "The file has changed since"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(title(c.error), c.title);
        // Only a fragment is searched for, so the rest of the wording may change freely. The full
        // text is printed when the fragment is missing.
        EXPECT_NE(description(c.error).find(c.explanationPart), std::string::npos)
            << description(c.error);
    }
    // These two share a title, so the explanation alone tells the user which case it is.
    EXPECT_NE(description(Error::noMessages()), description(Error::noChatInArchive()));
    // Equality covers the marker list as well as the kind of error.
    EXPECT_EQ(Error::unsupportedTimeMarkers({"a"}), Error::unsupportedTimeMarkers({"a"}));
    EXPECT_NE(Error::unsupportedTimeMarkers({"a"}), Error::unsupportedTimeMarkers({"b"}));
}

TEST_F(WhatsAppImportTexts, QuestionsAndSummary) {
    // The first two numbers are in written order, still undecided: day first reads 12 November,
    // month first December 11. The question has to show both readings of the same pair.
    WhatsAppExampleDate example{12, 11, 2025, "12/11/25, 10:30"};
    EXPECT_EQ(WhatsAppStrings::dateOrderQuestion(example),
              "Is 12/11/2025 the 12th of November or December 11th?");
    EXPECT_EQ(WhatsAppStrings::dayFirstChoice(example), "Day first (12 November 2025)");
    EXPECT_EQ(WhatsAppStrings::monthFirstChoice(example), "Month first (December 11, 2025)");
    EXPECT_EQ(WhatsAppStrings::dateOrderQuestion({5, 6, 2024, ""}),
              "Is 5/6/2024 the 5th of June or May 6th?");
    // The arguments are messages, people, whether the source is a .zip, and its attached files.
    // Each count picks its own singular or plural, and a text file's summary leaves out the
    // attached files.
    EXPECT_EQ(WhatsAppStrings::previewSummary(1, 1, false, 0),
              "1 message, 1 person, from a text file");
    EXPECT_EQ(WhatsAppStrings::previewSummary(1234, 2, true, 3),
              "1,234 messages, 2 people, from a .zip with 3 attached files");
    EXPECT_EQ(WhatsAppStrings::previewSummary(2, 2, true, 1),
              "2 messages, 2 people, from a .zip with 1 attached file");

    // 11, 12 and 13 take "th" although 21 and 22 follow their last digit. 111 shows that the last
    // two digits are checked, not just the numbers below 20.
    const std::vector<std::pair<std::int64_t, std::string>> ordinals = {
        {1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},     {11, "11th"},  {12, "12th"},
        {13, "13th"}, {21, "21st"}, {22, "22nd"}, {101, "101st"}, {111, "111th"}};
    for (const auto& [n, text] : ordinals)
        EXPECT_EQ(WhatsAppStrings::ordinal(n), text);
    EXPECT_EQ(WhatsAppStrings::monthName(11), "November");
    // Months outside 1 to 12 get a plain fallback, so a bad number from a file cannot index past
    // the names.
    EXPECT_EQ(WhatsAppStrings::monthName(13), "month 13");
    EXPECT_EQ(WhatsAppStrings::monthName(0), "month 0");
    EXPECT_EQ(WhatsAppStrings::dateOrderNote(WhatsAppDateOrder::monthDayYear, "chosen by the user"),
              "Date order in the export file: month/day/year (chosen by the user).");
    EXPECT_EQ(WhatsAppStrings::timeZoneNote("Europe/Berlin"),
              "The times in a WhatsApp export file have no time zone. Vellumark read them as local "
              "time in Europe/Berlin.");
    // With no zone given, the note falls back to the general explanation.
    EXPECT_EQ(WhatsAppStrings::timeZoneNote(), WhatsAppStrings::timeZoneExplanation());
    EXPECT_EQ(WhatsAppStrings::importMenuTitle(), "Import WhatsApp Chat\u2026");
}

TEST(WhatsAppImportChoices, RawValuesTitlesAndMasks) {
    EXPECT_EQ(fromRawValue<WhatsAppDateOrder>("monthDayYear"), WhatsAppDateOrder::monthDayYear);
    // Raw values must match exactly, including case: "Night" gives nothing while "night" is found.
    EXPECT_FALSE(fromRawValue<WhatsAppDateOrder>("dmy").has_value());
    EXPECT_FALSE(fromRawValue<WhatsAppDayPeriodChoice>("Night").has_value());
    EXPECT_EQ(fromRawValue<WhatsAppDayPeriodChoice>("night"), WhatsAppDayPeriodChoice::night);
    EXPECT_EQ(fromRawValue<WhatsAppCalendarChoice>("persian"), WhatsAppCalendarChoice::persian);
    // Fatal, because front() on an empty list would be undefined.
    ASSERT_EQ(allCases<WhatsAppCalendarChoice>().size(), 5u);
    EXPECT_EQ(allCases<WhatsAppCalendarChoice>().front(), WhatsAppCalendarChoice::automatic);
    // Covers every choice, so a newly listed one without a matching raw value fails here.
    for (WhatsAppDayPeriodChoice c : allCases<WhatsAppDayPeriodChoice>())
        EXPECT_EQ(fromRawValue<WhatsAppDayPeriodChoice>(rawValue(c)), c);
    // Hours 18 to 23 and 0 to 5, the mask that turns a written 9 into 21 and leaves 2 alone in the
    // hour rule.
    EXPECT_EQ(hourMask(WhatsAppDayPeriodChoice::night), 0xFC003Fu);
    EXPECT_EQ(title(WhatsAppCalendarChoice::buddhist), "Buddhist (2567)");
    EXPECT_EQ(title(WhatsAppDateOrder::yearMonthDay),
              "Year / month / day (for example 2025-12-31)");
    EXPECT_EQ(pattern(WhatsAppDateOrder::dayMonthYear), "day/month/year");
    // The two differ only in the last field, so equality must include it. The extra parentheses
    // keep the commas in the braces from splitting the macro's arguments.
    EXPECT_NE((WhatsAppColonName{"Dr", "Dr: Ann Lee", 3}),
              (WhatsAppColonName{"Dr", "Dr: Ann Lee", 2}));
}

TEST(WhatsAppImportTables, MarkersAndKinds) {
    // These counts change with the tables, so adding a marker means updating its number.
    EXPECT_EQ(WhatsAppStrings::deletedMarkers().size(), 69u);
    EXPECT_EQ(WhatsAppStrings::mediaOmittedMarkers().size(), 155u);
    EXPECT_EQ(WhatsAppStrings::fileAttachedMarkers().size(), 41u);
    EXPECT_EQ(WhatsAppStrings::editedMarkers().size(), 27u);
    EXPECT_EQ(WhatsAppStrings::encryptionNoticePrefixes().size(), 39u);
    EXPECT_EQ(WhatsAppStrings::directionMarks().size(), 13u);
    EXPECT_TRUE(WhatsAppStrings::mediaOmittedMarkers().contains("documento omitido"));

    // The leading direction mark and space are skipped, and the notice is matched as a prefix, so
    // the text after it does not matter.
    EXPECT_TRUE(
        WhatsAppStrings::isEncryptionNotice("\u200E Messages and calls are end-to-end encrypted. "
                                            "No one outside of this chat can read"));
    // U+2001 is not a space to isSpace, so it is not skipped and the prefix no longer lines up.
    EXPECT_FALSE(
        WhatsAppStrings::isEncryptionNotice("\u2001Messages and calls are end-to-end encrypted."));
    EXPECT_FALSE(WhatsAppStrings::isEncryptionNotice(""));
    EXPECT_TRUE(WhatsAppStrings::isSpace(U'\u202F'));
    EXPECT_FALSE(WhatsAppStrings::isSpace(U'\u2001'));

    EXPECT_EQ(WhatsAppLineKind::mediaOmitted("image omitted"),
              WhatsAppLineKind::mediaOmitted("image omitted"));
    // The marker text is part of the kind, so two omitted media lines with different markers are
    // not equal.
    EXPECT_NE(WhatsAppLineKind::mediaOmitted("image omitted"),
              WhatsAppLineKind::mediaOmitted("video omitted"));
    EXPECT_NE(WhatsAppLineKind::text(), WhatsAppLineKind::system());
    // Equal kinds must hash alike, or lookups in unordered containers would miss them.
    EXPECT_EQ(std::hash<WhatsAppLineKind>{}(WhatsAppLineKind::mediaOmitted("x")),
              std::hash<WhatsAppLineKind>{}(WhatsAppLineKind::mediaOmitted("x")));
}

} // namespace
} // namespace vellumark::WhatsApp
