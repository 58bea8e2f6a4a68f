// Looks for traces of a misread export after parsing: dates in the future, messages that jump
// back in time against their neighbours, and names that appear on a single message.
#include <algorithm>
#include <chrono>
#include <memory>
#include <unordered_map>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "core/whatsapp/detail/parser_text.h"
#include "core/whatsapp/import_texts.h"
#include "core/whatsapp/whatsapp_export_parser.h"

namespace vellumark::WhatsApp::WhatsAppExportParser {

namespace {

// A second note is appended after a space instead of replacing the first. An item that is both in
// the future and out of order thus carries both texts, future note first, because
// markSuspiciousDates makes that pass first.
void addReaderNote(WhatsAppParsedItem& item, std::string_view note) {
    if (!item.readerNote) {
        item.readerNote = std::string(note);
        return;
    }
    *item.readerNote += ' ';
    *item.readerNote += note;
}

// Returns an empty text when ICU cannot build the format, so the caller's warning is still made,
// just without the readable date.
std::string formatReadDate(Date date, std::string_view timeZone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString("d MMM yyyy, HH:mm"), icu::Locale("en_GB"),
                                 status);
    if (U_FAILURE(status))
        return {};
    // The format takes ownership of the zone, so nothing is deleted here. For an id it does not
    // know, ICU returns its unknown zone, which behaves like GMT, and not null.
    format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
        icu::StringPiece(timeZone.data(), static_cast<int32_t>(timeZone.size())))));
    icu::UnicodeString out;
    format.format(date.icuDate(), out);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

} // namespace

std::vector<std::string> markSuspiciousDates(std::vector<WhatsAppParsedItem>& items,
                                             std::string_view timeZone) {
    return markSuspiciousDates(items, timeZone, Date::now());
}

std::vector<std::string> markSuspiciousDates(std::vector<WhatsAppParsedItem>& items,
                                             std::string_view timeZone, Date now) {
    std::vector<std::string> warnings;
    // One day of slack: a date exactly 24 hours ahead still passes, one second more is marked.
    Date limit = now.addingSeconds(86'400);
    std::int64_t future = 0;
    // Points into items, which stays valid because the passes below change items in place and
    // never resize the vector.
    const WhatsAppParsedItem* firstFuture = nullptr;
    for (WhatsAppParsedItem& item : items) {
        if (item.date > limit) {
            addReaderNote(item, WhatsAppStrings::futureDateNote);
            if (future++ == 0)
                firstFuture = &item;
        }
    }
    if (firstFuture) {
        warnings.push_back(
            WhatsAppStrings::futureDatesWarning(future, firstFuture->line, firstFuture->writtenTime,
                                                formatReadDate(firstFuture->date, timeZone)));
    }

    // Marks are gathered before any note is written, since a step can mark the item before it. An
    // item marked from both sides is still counted and noted once.
    std::vector<bool> marked(items.size(), false);
    for (std::size_t i = 1; i < items.size(); ++i) {
        // Steps back of up to ten minutes are accepted: 12:00 followed by 11:50 gives -600 and
        // passes, 11:49 gives -660 and is looked at.
        if (items[i].date.secondsSince(items[i - 1].date) >= -600)
            continue;
        // Decides which of the two neighbours is out of place. In 10:00, 15:00, 10:05 the last
        // fits the first, so 15:00 is marked; in 10:00, 10:05, 08:00 the last is marked itself.
        // The second item has nothing two places back, so it takes the mark.
        if (i >= 2 && !(items[i].date < items[i - 2].date))
            marked[i - 1] = true;
        else
            marked[i] = true;
    }
    std::int64_t count = 0;
    const WhatsAppParsedItem* firstMarked = nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!marked[i])
            continue;
        if (count++ == 0)
            firstMarked = &items[i];
        // An item without a sender counts in the warning and may supply its line, but gets no
        // note.
        if (items[i].sender)
            addReaderNote(items[i], WhatsAppStrings::outOfOrderNote);
    }
    if (firstMarked) {
        warnings.push_back(
            WhatsAppStrings::outOfOrderWarning(count, firstMarked->line, firstMarked->writtenTime));
    }
    return warnings;
}

std::vector<std::string> oneMessageNames(const std::vector<WhatsAppParsedItem>& items) {
    // The keys are views into the senders of items, so items must stay unchanged while the map is
    // in use.
    std::unordered_map<std::string_view, std::int64_t> counts;
    std::int64_t withSender = 0;
    for (const WhatsAppParsedItem& item : items) {
        if (item.sender) {
            ++counts[*item.sender];
            ++withSender;
        }
    }
    if (withSender < 4)
        return {};
    std::vector<const WhatsAppParsedItem*> once;
    for (const WhatsAppParsedItem& item : items) {
        // Each sender was counted above, so this lookup adds no entry and counts.size() remains
        // the number of distinct names.
        if (item.sender && counts[*item.sender] == 1)
            once.push_back(&item);
    }
    if (once.empty())
        return {};
    auto distinct = static_cast<std::int64_t>(counts.size());
    auto collected = static_cast<std::int64_t>(once.size());
    // Gives up when more than three quarters of the names occur once, as that is then normal for
    // the chat. Three of four names still warn (12 < 12 is false), four of five do not (15 < 16).
    if (distinct * 3 < collected * 4)
        return {};
    std::string list;
    for (std::size_t i = 0; i < once.size() && i < 5; ++i) {
        if (i > 0)
            list += ", ";
        list += "\u201C" + once[i]->sender->str() + "\u201D (line " +
                ParserText::decimal(once[i]->line) + ")";
    }
    // The list names the first five in item order; with seven names, more is 2.
    std::int64_t more = collected > 5 ? collected - 5 : 0;
    return {WhatsAppStrings::oneMessageNamesWarning(list, more)};
}

} // namespace vellumark::WhatsApp::WhatsAppExportParser
