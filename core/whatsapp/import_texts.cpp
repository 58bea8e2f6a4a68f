// Texts of the WhatsApp import and the choice enumerations' labels and error sentences.
#include "core/whatsapp/import_texts.h"

#include <array>
#include <memory>

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>

#include "core/base/casing.h"
#include "core/base/locale_numbers.h"
#include "core/base/text_join.h"
#include "core/whatsapp/core_text_lookup.h"
#include "core/whatsapp/detail/parser_text.h"
#include "core/whatsapp/detail/word_tables.h"
#include "core/whatsapp/whatsapp_export_parser.h"

namespace vellumark::WhatsApp {

namespace {

using ParserText::decimal;
using TextParts::joined;

// Turns the import's errors, choices and findings into the words a user reads. An error goes
// through title and description, which switch on its kind and leave the longer sentences to
// WhatsAppStrings, where the arguments are filled in. The choice enumerations map to raw names and
// back through a table of cases for each type, and hourMask turns a day-period choice into a set
// of hours. Texts without arguments are looked up on first use and then shared, so a later change
// of language does not reach them. Notes and warnings are joined in English without a lookup.
constexpr std::string_view kNoMessages =
    "No WhatsApp messages were found in this file. Check that it is a chat export (.txt) or the "
    ".zip from Export Chat. Chats exported as \u201CWithout media\u201D still contain text.";
constexpr std::string_view kZipDamaged =
    "This .zip looks damaged or incomplete. Export the chat from WhatsApp again, or copy the file "
    "again from your phone, and try once more.";
constexpr std::string_view kZipTooCompressed =
    "The chat text in this .zip is packed far tighter than a real WhatsApp chat ever is, so "
    "Vellumark did not open it. If the file came from WhatsApp, export the chat again and choose "
    "the new file.";
constexpr std::string_view kFileChanged =
    "The file has changed since it was imported, so what would be printed no longer matches what "
    "was read. Remove the chat from the list and import the file again.";
// The first placeholder takes the size of the chat text and the second the limit, both as whole
// megabytes. The caller rounds the size up, so a file just over the limit does not read as "300
// MB, more than the 300 MB".
constexpr std::string_view kTooLarge =
    "The chat text in this file is %@ MB, more than the %@ MB Vellumark reads. A WhatsApp chat is "
    "far smaller than that, even after many years. Export a shorter period or one chat at a time.";
// Takes the attachment's name, its size and the limit, in that order. A translation has to keep
// all three placeholders.
constexpr std::string_view kAttachmentTooLarge =
    "The attachment \u201C%@\u201D is %@ MB, more than the %@ MB Vellumark takes from a .zip for "
    "one file. The original file is still in the .zip you exported from WhatsApp.";
constexpr std::string_view kUnsupportedCalendar =
    "The dates in this file use a calendar Vellumark cannot read (a year written as %@). On the "
    "phone, change the calendar to Gregorian (Settings > General > Language & Region), export the "
    "chat again and import the new file.";
// The placeholder takes a sample of the date as the file writes it, so the user can see which form
// was refused.
constexpr std::string_view kUnreadableFormat =
    "This looks like a WhatsApp chat, but its dates are written in a way Vellumark cannot take "
    "apart (\u201C%@\u201D), so it was not imported rather than guessed. On the phone, set the "
    "date "
    "format to numbers, in Settings under Language & Region (or Date & Time on Android), export "
    "the chat again and import the new file. The chat itself is not affected.";

// This number only fills in the sentence and refuses nothing itself. It has to agree with the
// limit applied where the chat text is read, and it counts millions of bytes, as description does
// when it works out the size.
constexpr std::int64_t kLimitMegabytes = 300;

// A localised static text: looked up once, kept for the process.
#define VM_STATIC_TEXT(name, english)                                                              \
    const std::string& name() {                                                                    \
        static const std::string text = CoreText::text(english);                                   \
        return text;                                                                               \
    }

} // namespace

// ---- Choice enumerations ----------------------------------------------------------------------

namespace {
// The cases fromRawValue can find and allCases lists, in this order. A new enumerator has to be
// added here as well as in the switches below, or its raw name would be written but not read back.
constexpr std::array<WhatsAppDateOrder, 3> kDateOrders = {WhatsAppDateOrder::dayMonthYear,
                                                          WhatsAppDateOrder::monthDayYear,
                                                          WhatsAppDateOrder::yearMonthDay};
constexpr std::array<WhatsAppDayPeriodChoice, 5> kDayPeriodChoices = {
    WhatsAppDayPeriodChoice::beforeNoon, WhatsAppDayPeriodChoice::afterNoon,
    WhatsAppDayPeriodChoice::night, WhatsAppDayPeriodChoice::midday,
    WhatsAppDayPeriodChoice::notATimeWord};
constexpr std::array<WhatsAppCalendarChoice, 5> kCalendarChoices = {
    WhatsAppCalendarChoice::automatic, WhatsAppCalendarChoice::gregorian,
    WhatsAppCalendarChoice::buddhist, WhatsAppCalendarChoice::hijri,
    WhatsAppCalendarChoice::persian};

// Compares raw with the rawValue of each listed case, so names are spelled in one place only and
// reading cannot drift from writing. The match is exact: "dayMonthYear" is found, while
// "daymonthyear" and an empty string give nullopt.
template <class Choice, std::size_t N>
std::optional<Choice> findRaw(const std::array<Choice, N>& cases, std::string_view raw) {
    for (Choice c : cases) {
        if (rawValue(c) == raw)
            return c;
    }
    return std::nullopt;
}
} // namespace

// The names fromRawValue reads back. They are identifiers and not labels: changing one makes a
// value kept under the old name unreadable, and translating one would break the round trip.
std::string_view rawValue(WhatsAppDateOrder order) {
    switch (order) {
    case WhatsAppDateOrder::dayMonthYear:
        return "dayMonthYear";
    case WhatsAppDateOrder::monthDayYear:
        return "monthDayYear";
    case WhatsAppDateOrder::yearMonthDay:
        return "yearMonthDay";
    }
    // Reached only by a value outside the enumeration. The switch has no default label, so a
    // compiler that checks switches can point out an enumerator added without a name.
    return {};
}

std::string_view rawValue(WhatsAppDayPeriodChoice choice) {
    switch (choice) {
    case WhatsAppDayPeriodChoice::beforeNoon:
        return "beforeNoon";
    case WhatsAppDayPeriodChoice::afterNoon:
        return "afterNoon";
    case WhatsAppDayPeriodChoice::night:
        return "night";
    case WhatsAppDayPeriodChoice::midday:
        return "midday";
    case WhatsAppDayPeriodChoice::notATimeWord:
        return "notATimeWord";
    }
    return {};
}

std::string_view rawValue(WhatsAppCalendarChoice choice) {
    switch (choice) {
    case WhatsAppCalendarChoice::automatic:
        return "automatic";
    case WhatsAppCalendarChoice::gregorian:
        return "gregorian";
    case WhatsAppCalendarChoice::buddhist:
        return "buddhist";
    case WhatsAppCalendarChoice::hijri:
        return "hijri";
    case WhatsAppCalendarChoice::persian:
        return "persian";
    }
    return {};
}

} // namespace vellumark::WhatsApp

namespace vellumark {
// An explicit specialisation has to stand in a namespace that encloses its primary template, which
// is why namespace WhatsApp is closed before these three and opened again after them. An unknown
// name gives nullopt, and the caller decides what to fall back on.
template <>
std::optional<WhatsApp::WhatsAppDateOrder>
fromRawValue<WhatsApp::WhatsAppDateOrder>(std::string_view raw) {
    return WhatsApp::findRaw(WhatsApp::kDateOrders, raw);
}
template <>
std::optional<WhatsApp::WhatsAppDayPeriodChoice>
fromRawValue<WhatsApp::WhatsAppDayPeriodChoice>(std::string_view raw) {
    return WhatsApp::findRaw(WhatsApp::kDayPeriodChoices, raw);
}
template <>
std::optional<WhatsApp::WhatsAppCalendarChoice>
fromRawValue<WhatsApp::WhatsAppCalendarChoice>(std::string_view raw) {
    return WhatsApp::findRaw(WhatsApp::kCalendarChoices, raw);
}
} // namespace vellumark

namespace vellumark::WhatsApp {

// The span points at a constant array with static storage, so it stays valid for the whole process
// and the caller frees nothing. Its order is the order of the array.
template <> std::span<const WhatsAppDateOrder> allCases<WhatsAppDateOrder>() {
    return kDateOrders;
}
template <> std::span<const WhatsAppDayPeriodChoice> allCases<WhatsAppDayPeriodChoice>() {
    return kDayPeriodChoices;
}
template <> std::span<const WhatsAppCalendarChoice> allCases<WhatsAppCalendarChoice>() {
    return kCalendarChoices;
}

// Returns a string of its own because the label comes from a lookup. The titles of the other two
// choices are views of English literals and pass through no lookup here. Each example uses 31
// December, a day above 12, so the order can be read from the numbers alone.
std::string title(WhatsAppDateOrder order) {
    switch (order) {
    case WhatsAppDateOrder::dayMonthYear:
        return CoreText::text("Day / month / year (for example 31/12/2025)");
    case WhatsAppDateOrder::monthDayYear:
        return CoreText::text("Month / day / year (for example 12/31/2025)");
    case WhatsAppDateOrder::yearMonthDay:
        return CoreText::text("Year / month / day (for example 2025-12-31)");
    }
    return {};
}

// The short English form that dateOrderNote puts into its sentence. It is kept apart from title,
// which is localised and carries an example.
std::string_view pattern(WhatsAppDateOrder order) {
    switch (order) {
    case WhatsAppDateOrder::dayMonthYear:
        return "day/month/year";
    case WhatsAppDateOrder::monthDayYear:
        return "month/day/year";
    case WhatsAppDateOrder::yearMonthDay:
        return "year/month/day";
    }
    return {};
}

std::string_view title(WhatsAppDayPeriodChoice choice) {
    switch (choice) {
    case WhatsAppDayPeriodChoice::beforeNoon:
        return "Morning (AM)";
    case WhatsAppDayPeriodChoice::afterNoon:
        return "Afternoon or evening (PM)";
    case WhatsAppDayPeriodChoice::night:
        return "Night (around midnight)";
    case WhatsAppDayPeriodChoice::midday:
        return "Midday (around noon)";
    case WhatsAppDayPeriodChoice::notATimeWord:
        return "Not about the time of day (24-hour clock)";
    }
    return {};
}

// The number in brackets shows roughly the same year in each calendar, so a user can pick the one
// that resembles the years in the file.
std::string_view title(WhatsAppCalendarChoice choice) {
    switch (choice) {
    case WhatsAppCalendarChoice::automatic:
        return "Work it out from the file";
    case WhatsAppCalendarChoice::gregorian:
        return "Gregorian (2024)";
    case WhatsAppCalendarChoice::buddhist:
        return "Buddhist (2567)";
    case WhatsAppCalendarChoice::hijri:
        return "Hijri (1445)";
    case WhatsAppCalendarChoice::persian:
        return "Persian (1402)";
    }
    return {};
}

// Bit h stands for hour h of the day, so 24 bits are used and bit 0 is the hour that starts at
// midnight. To test an hour, shift 1 left by it and mask: 15 gives 0x008000, which is in afterNoon
// and midday but not in beforeNoon.
std::uint32_t hourMask(WhatsAppDayPeriodChoice choice) {
    switch (choice) {
    case WhatsAppDayPeriodChoice::beforeNoon:
        return 0x000FFF;
    case WhatsAppDayPeriodChoice::afterNoon:
        return 0xFFF000;
    // Night wraps round midnight: 0xFC0000 sets bits 18 to 23 and 0x00003F sets bits 0 to 5, so it
    // covers 18:00 to 05:59 and leaves out the twelve hours between.
    case WhatsAppDayPeriodChoice::night:
        return 0xFC003F;
    // Bits 10 to 15, so 10:00 to 15:59. Midday overlaps both the morning and the afternoon mask,
    // so the masks do not divide the day into separate parts.
    case WhatsAppDayPeriodChoice::midday:
        return 0x00FC00;
    // A word that says nothing about the time of day rules out no hour, so every bit is set. A
    // value outside the enumeration gets the same mask below.
    case WhatsAppDayPeriodChoice::notATimeWord:
        return 0xFFFFFF;
    }
    return 0xFFFFFF;
}

// ---- Import errors ----------------------------------------------------------------------------

namespace {
// Tells the two zip problems apart by the wording of the error's detail, since both share one
// kind. The phrase has to stay in the text of the errors that mean it: if it is reworded there,
// they are shown as a damaged .zip. The search is case-sensitive.
bool notPlausible(const std::string& detail) {
    return detail.find("not plausible") != std::string::npos;
}
} // namespace

// The short heading for an error. It has to choose its branches by the same tests as description,
// or heading and explanation would speak of different problems.
std::string title(const WhatsAppImportError& error) {
    using Kind = WhatsAppImportError::Kind;
    switch (error.kind) {
    case Kind::notReadable:
        return CoreText::text("This file could not be opened");
    case Kind::tooLarge:
        // One kind serves two cases: text is empty when the chat itself is too large and holds the
        // attachment's name when an attachment is.
        return CoreText::text(error.text.empty() ? "This file is too large"
                                                 : "This attachment is too large");
    case Kind::unsupportedTimeMarkers:
        return CoreText::text("The times cannot be read");
    case Kind::severalChatFiles:
        return CoreText::text("Choose one chat");
    case Kind::zipProblem:
        return CoreText::text(notPlausible(error.text) ? "This .zip cannot be opened safely"
                                                       : "This .zip is damaged");
    case Kind::unsupportedCalendar:
    case Kind::unreadableFormat:
        return CoreText::text("The dates cannot be read");
    // Both kinds share a heading because the user sees the same result. Description separates
    // them: one file held no messages, the other archive held no chat text at all.
    case Kind::noMessages:
    case Kind::noChatInArchive:
        return CoreText::text("No chat found in this file");
    case Kind::dateOrderRequired:
        return CoreText::text("Choose the date order");
    case Kind::fileChanged:
        return CoreText::text("The file has changed");
    case Kind::cancelled:
        return CoreText::text("Import cancelled");
    }
    return {};
}

// The full explanation under the heading. Which fields of the error matter depends on its kind:
// number is a size in bytes for tooLarge but a year for unsupportedCalendar, and texts is read
// only for the kinds that list several items.
std::string description(const WhatsAppImportError& error) {
    using Kind = WhatsAppImportError::Kind;
    switch (error.kind) {
    case Kind::notReadable:
        return CoreText::text("The file could not be read (%@).", {error.text});
    case Kind::tooLarge:
        if (!error.text.empty())
            return WhatsAppStrings::attachmentTooLarge(error.text, error.number, error.limit);
        // Rounds bytes up to whole millions: 300'000'001 gives 301'000'000 / 1'000'000 = 301,
        // while exactly 300'000'000 stays 300. Plain division would report both as 300.
        return WhatsAppStrings::tooLarge((error.number + 999'999) / 1'000'000);
    case Kind::unsupportedTimeMarkers:
        return CoreText::text("The times in this file use a word Vellumark does not know (%@), so "
                              "it will not guess the time. Say what the word means in the import "
                              "window.",
                              {joined(error.texts, ", ")});
    case Kind::severalChatFiles:
        return CoreText::text("This holds more than one chat (%@). Choose the .txt of the chat "
                              "you want, on its own.",
                              {joined(error.texts, ", ")});
    case Kind::zipProblem:
        return notPlausible(error.text) ? WhatsAppStrings::zipTooCompressed()
                                        : WhatsAppStrings::zipDamaged();
    case Kind::unsupportedCalendar:
        return WhatsAppStrings::unsupportedCalendar(error.number);
    case Kind::unreadableFormat:
        return WhatsAppStrings::unreadableFormat(error.text);
    case Kind::noMessages:
        return WhatsAppStrings::noMessages();
    case Kind::dateOrderRequired:
        return CoreText::text(
            "The date order of this file is not clear. Choose it and import again.");
    case Kind::noChatInArchive:
        return CoreText::text("This .zip has no chat text file (.txt) in it. Export the chat "
                              "again from WhatsApp and choose the file it makes.");
    case Kind::fileChanged:
        return WhatsAppStrings::fileChanged();
    case Kind::cancelled:
        return CoreText::text("The import was cancelled before it finished.");
    }
    return {};
}

// ---- WhatsAppStrings --------------------------------------------------------------------------

namespace WhatsAppStrings {

// Each use of the macro defines a function with its own local static. The first call does the
// lookup, and the language makes that initialisation happen once even when threads call together.
// The reference returned can be kept without copying. A text with arguments cannot be made this
// way, as its result differs between calls.
VM_STATIC_TEXT(importTitle, "Import a WhatsApp chat")
VM_STATIC_TEXT(importMenuTitle, "Import WhatsApp Chat\u2026")
VM_STATIC_TEXT(iPhoneSteps,
               "From WhatsApp on iPhone (update WhatsApp first): open the chat, tap the name at "
               "the top, scroll down and tap Export Chat. Choose Attach Media (or With Media) to "
               "include photos and videos in a .zip, or Without Media for a .zip with only the "
               "text. Save it to Files or AirDrop it to this Mac, then drop it here.")
VM_STATIC_TEXT(androidSteps,
               "From WhatsApp on Android: open the chat, tap the three dots, then More, then "
               "Export chat. Choose Include media or Without media. Send the file to this Mac "
               "(email, Drive or a cable) and drop it here. Android may split a chat with many "
               "photos into a .txt and a .zip: add the .zip when you have one.")
VM_STATIC_TEXT(exportVersusBackup,
               "An export is a text file the phone made when asked. Its times carry no time zone, "
               "anyone could have edited it, and WhatsApp may leave out older photos and videos. A "
               "phone backup read by Vellumark gives the history that is on the phone, with exact "
               "times and the photos the backup holds. The verification page says which one the "
               "exhibit came from.")
VM_STATIC_TEXT(ownerQuestion, "Which of these people are you? (optional)")
VM_STATIC_TEXT(ownerExplanation,
               "A chat export does not say who exported it. Choose yourself to show your messages "
               "on the right, or leave this empty to show every message with the sender\u2019s "
               "name.")
VM_STATIC_TEXT(dateOrderTitle, "How are the dates written in this file?")
VM_STATIC_TEXT(dateOrderExplanation,
               "Your phone\u2019s region setting decides this. If unsure, look at a date in the "
               "chat above 12, such as 25/03. Vellumark will remember your answer for this file.")
VM_STATIC_TEXT(timeZoneExplanation,
               "Chat exports contain times without a time zone. They are read as local time in the "
               "zone below and the exhibit says so.")
VM_STATIC_TEXT(noMessages, kNoMessages)
VM_STATIC_TEXT(zipDamaged, kZipDamaged)
VM_STATIC_TEXT(zipTooCompressed, kZipTooCompressed)
VM_STATIC_TEXT(fileChanged, kFileChanged)

std::string tooLarge(std::int64_t megabytes) {
    return CoreText::text(kTooLarge, {formattedCount(megabytes), formattedCount(kLimitMegabytes)});
}

// Fills in the sentence for one refused attachment. Both bytes and limit are byte counts, unlike
// the argument of tooLarge, which is already in megabytes.
std::string attachmentTooLarge(std::string_view name, std::int64_t bytes, std::int64_t limit) {
    // The attachment limits are counted in binary megabytes, as the source notes give them.
    constexpr std::int64_t megabyte = 1 << 20;
    // Rounds up by adding one when a remainder is left. With a limit of 104'857'600 bytes, a file
    // one byte larger gives 100 + 1 = 101 MB against 100 MB, so the sentence never shows two equal
    // numbers. Dividing first also avoids the overflow that adding to a very large count could
    // cause.
    const std::int64_t size = bytes / megabyte + (bytes % megabyte > 0 ? 1 : 0);
    return CoreText::text(kAttachmentTooLarge,
                          {name, formattedCount(size), formattedCount(limit / megabyte)});
}

std::string unsupportedCalendar(std::int64_t year) {
    // The year goes through decimal and not through formattedCount, which the sizes and message
    // counts use.
    return CoreText::text(kUnsupportedCalendar, {decimal(year)});
}

std::string unreadableFormat(std::string_view sample) {
    return CoreText::text(kUnreadableFormat, {sample});
}

// Builds the line from parts that are looked up one by one, so each count picks its own singular
// or plural. One message, two people, a .zip and three files give "1 message, 2 people, from a
// .zip with 3 attached files" in English.
std::string previewSummary(std::int64_t messages, std::int64_t people, bool isZip,
                           std::int64_t attachedFiles) {
    std::string messagePart =
        CoreText::text(messages == 1 ? "%@ message" : "%@ messages", {formattedCount(messages)});
    std::string peoplePart =
        CoreText::text(people == 1 ? "%@ person" : "%@ people", {decimal(people)});
    std::string from = CoreText::text(isZip ? "from a .zip" : "from a text file");
    std::string summary = CoreText::text("%@, %@, %@", {messagePart, peoplePart, from});
    // Zero attached files add nothing, not even the space, so the summary ends after the source.
    if (attachedFiles >= 1) {
        summary += ' ';
        summary +=
            CoreText::text(attachedFiles == 1 ? "with %@ attached file" : "with %@ attached files",
                           {formattedCount(attachedFiles)});
    }
    return summary;
}

// Spells out both readings of an ambiguous date. With first = 3 and second = 4 it asks whether the
// date is the 3rd of April or March 4th. Both numbers should lie between 1 and 12, since each is
// used once as a month; any other is written as "month 25".
std::string dateOrderQuestion(const WhatsAppExampleDate& e) {
    return CoreText::text("Is %@ the %@ of %@ or %@ %@?",
                          {WhatsAppExportParser::slashDate(e.first, e.second, e.year),
                           ordinal(e.first), monthName(e.second), monthName(e.first),
                           ordinal(e.second)});
}

// The answer that takes first as the day: 3 and 4 in 2025 give "Day first (3 April 2025)".
// monthFirstChoice swaps the roles and gives "Month first (March 4, 2025)", so the two answers
// match the halves of dateOrderQuestion.
std::string dayFirstChoice(const WhatsAppExampleDate& e) {
    return CoreText::text("Day first (%@ %@ %@)",
                          {decimal(e.first), monthName(e.second), decimal(e.year)});
}

std::string monthFirstChoice(const WhatsAppExampleDate& e) {
    return CoreText::text("Month first (%@ %@, %@)",
                          {monthName(e.first), decimal(e.second), decimal(e.year)});
}

// The sentence is joined piece by piece, so text taken from the file goes in exactly as written
// and a percent sign in it is not read as a placeholder. Showing writtenTime next to dateAsRead
// lets the reader see a swapped day and month.
std::string futureDatesWarning(std::int64_t count, std::int64_t line, std::string_view writtenTime,
                               std::string_view dateAsRead) {
    std::string out = decimal(count);
    out += " message(s) have a date in the future. Line ";
    out += decimal(line);
    out += " of the file says \u201C";
    out += writtenTime;
    out += "\u201D, read as ";
    out += dateAsRead;
    out += ". A date cannot be later than today, so the date format may have been read wrongly: "
           "check the first and last messages against the phone, and set the format by hand if "
           "they are wrong.";
    return out;
}

// The count covers all such messages, while line and writtenTime describe only the first. The
// closing words promise a mark at each message, so they hold only while outOfOrderNote or a
// similar note is shown there.
std::string outOfOrderWarning(std::int64_t count, std::int64_t line, std::string_view writtenTime) {
    std::string out = decimal(count);
    out += " message(s) are out of time order; a pasted text may have been read as a message, or "
           "the date order may be wrong. A date-shaped line inside a message cannot always be told "
           "from a real message. First one, line ";
    out += decimal(line);
    out += " of the file: \u201C";
    out += writtenTime;
    out += "\u201D. Each is marked where it appears.";
    return out;
}

std::string unreadLinesWarning(std::int64_t count, std::int64_t line) {
    std::string out = decimal(count);
    out += " line(s) look like the start of a message but could not be read, so they are shown "
           "inside the message above them with no sender or time of their own. No words were "
           "dropped. The first one is on line ";
    out += decimal(line);
    out += " of the file. Check these against the phone.";
    return out;
}

// The caller joins the names and passes in more how many it left out. A list of "Ann, Bo" with
// more = 3 ends in "Ann, Bo and 3 more"; zero adds nothing.
std::string oneMessageNamesWarning(std::string_view list, std::int64_t more) {
    std::string out = "These names appear on one message only: ";
    out += list;
    if (more >= 1) {
        out += " and ";
        out += decimal(more);
        out += " more";
    }
    out += ". If one of them did not take part in this chat, that line may be text pasted into a "
           "message above it.";
    return out;
}

// Names at most five lines so the note stays short however many there are. The 46 in the sentence
// is plain text and does not follow the rule that picks these lines, so the two have to be changed
// together.
std::string longLoneSendersNote(std::span<const std::int64_t> lines) {
    constexpr std::size_t listed = 5;
    std::string out = decimal(static_cast<std::int64_t>(lines.size()));
    out += " line(s) were read as lines WhatsApp wrote itself, not as messages: the name before "
           "the colon has 46 characters or more and is on no other message, so it is more likely "
           "the start of a text. Line(s) ";
    for (std::size_t i = 0; i < lines.size() && i < listed; ++i) {
        if (i > 0)
            out += ", ";
        out += decimal(lines[i]);
    }
    // The subtraction is on unsigned sizes, so it may run only when there are more than five
    // lines; otherwise it would wrap to a huge number. Seven lines give five numbers and "and 2
    // more", and exactly five give no ending.
    if (lines.size() > listed) {
        out += " and ";
        out += decimal(static_cast<std::int64_t>(lines.size() - listed));
        out += " more";
    }
    out += " of the file. Check them against the phone.";
    return out;
}

// Basis is the reason for the order and goes in brackets after it, as in "day/month/year (basis)."
// It should therefore be a phrase without a full stop.
std::string dateOrderNote(WhatsAppDateOrder order, std::string_view basis) {
    std::string out = "Date order in the export file: ";
    out += pattern(order);
    out += " (";
    out += basis;
    out += ").";
    return out;
}

std::string timeZoneNote(std::string_view timeZoneIdentifier) {
    std::string out = "The times in a WhatsApp export file have no time zone. Vellumark read them "
                      "as local time in ";
    out += timeZoneIdentifier;
    out += ".";
    return out;
}

// Takes the full month names from ICU for a fixed US English locale, so the system's language does
// not change them. January is at index 0. If ICU fails, the empty list is kept for the process and
// monthName falls back to numbers.
const std::vector<std::string>& englishMonthNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        // ICU calls do nothing when they are handed a status that already holds an error, so it
        // has to start as U_ZERO_ERROR.
        UErrorCode status = U_ZERO_ERROR;
        icu::DateFormatSymbols symbols(icu::Locale("en_US"), status);
        if (U_FAILURE(status))
            return out;
        int32_t count = 0;
        // The array belongs to symbols, which is destroyed when the lambda returns, so the names
        // are copied into strings before that.
        const icu::UnicodeString* months = symbols.getMonths(count);
        for (int32_t i = 0; i < count && months; ++i) {
            // toUTF8String appends to its target, so each month needs a fresh string; a shared one
            // would collect the earlier names as well.
            std::string name;
            months[i].toUTF8String(name);
            if (!name.empty())
                out.push_back(std::move(name));
        }
        return out;
    }();
    return names;
}

// Months count from 1, so 3 reads index 2 and gives "March". A month outside 1 to 12, or a list
// with fewer than twelve names, gives "month 13" style text, so the index never leaves the list.
std::string monthName(std::int64_t month) {
    const auto& names = englishMonthNames();
    if (month >= 1 && month <= 12 && names.size() >= 12)
        return names[static_cast<std::size_t>(month - 1)];
    return "month " + decimal(month);
}

std::string ordinal(std::int64_t n) {
    // A remainder in C++ takes the sign of the dividend, so 100 is added and the remainder taken
    // again to bring it into 0 to 99. For n of zero or more this changes nothing.
    std::int64_t lastTwo = ((n % 100) + 100) % 100;
    std::int64_t last = ((n % 10) + 10) % 10;
    std::string suffix = "th";
    // 11, 12 and 13 keep "th" in every hundred, so the last two digits are tested before the last
    // one: 112 gives "112th", while 22 gives "22nd" and 101 gives "101st".
    if (lastTwo < 11 || lastTwo > 13) {
        if (last == 1)
            suffix = "st";
        else if (last == 2)
            suffix = "nd";
        else if (last == 3)
            suffix = "rd";
    }
    return decimal(n) + suffix;
}

bool isSpace(char32_t scalar) {
    return ParserText::isSpace(scalar);
}

// True only when the text begins with a known notice once leading spaces and marks are skipped. A
// message that quotes the notice further on is not taken for one, and a text that is empty or
// holds nothing but spaces and marks gives false.
bool isEncryptionNotice(std::string_view text) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        ParserText::Scalar s = ParserText::decodeAt(text, offset);
        if (!ParserText::isSpaceOrMark(s.value))
            break;
        // Moves on by the bytes of the decoded character, so offset stays on a character boundary.
        // The loop depends on that length being at least one.
        offset += s.length;
    }
    std::string_view rest = text.substr(offset);
    if (rest.empty())
        return false;
    // The longest prefix is well under 400 bytes; lower-casing more would change nothing.
    std::string lower = Casing::lowercased(rest.substr(0, std::min<std::size_t>(rest.size(), 600)));
    // The prefixes are kept in lower case, so only the text has to be converted. A prefix added in
    // mixed case would never match.
    for (std::string_view prefix : WordTables::encryptionNoticePrefixes()) {
        if (ParserText::startsWith(lower, prefix))
            return true;
    }
    return false;
}

// The entries are whole code points and not UTF-8 bytes, so text has to be decoded before it is
// looked up here.
const std::unordered_set<char32_t>& directionMarks() {
    static const std::unordered_set<char32_t> marks = {0xFEFF, 0x200E, 0x200F, 0x202A, 0x202B,
                                                       0x202C, 0x202D, 0x202E, 0x2066, 0x2067,
                                                       0x2068, 0x2069, 0x061C};
    return marks;
}

namespace {
// Copies each word into a string the set owns and drops duplicates. TextSet has a transparent hash
// and comparison, so a string_view can be looked up without first building a string.
TextSet makeSet(std::span<const std::string_view> words) {
    TextSet set;
    for (std::string_view w : words)
        set.emplace(w);
    return set;
}
} // namespace

// A lookup here matches the whole text and not a part of it, and the entries are in lower case, so
// the caller has to lower-case and trim what it looks up.
const TextSet& deletedMarkers() {
    static const TextSet set = makeSet(WordTables::deletedMarkers());
    return set;
}

const TextSet& mediaOmittedMarkers() {
    static const TextSet set = makeSet(WordTables::mediaOmittedMarkers());
    return set;
}

const TextSet& fileAttachedMarkers() {
    static const TextSet set = makeSet(WordTables::fileAttachedMarkers());
    return set;
}

// Hands out the word table itself instead of a set, so the caller goes through it in table order
// and gets no hashed lookup.
std::span<const std::string_view> editedMarkers() {
    return WordTables::editedMarkers();
}

std::span<const std::string_view> encryptionNoticePrefixes() {
    return WordTables::encryptionNoticePrefixes();
}

} // namespace WhatsAppStrings

} // namespace vellumark::WhatsApp
