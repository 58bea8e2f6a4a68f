// Settings keys: "exhibit.batesNextByPrefix", "exhibit.lastLabel",
// "exhibit.caseNameByConversation", "exhibit.lastCaseName".
#include "app/model/exhibit_memory.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <unicode/locid.h>

#include "core/base/unicode_properties.h"
#include "core/base/utf8.h"

#include "app/model/text_helpers.h"

namespace vellumark::ExhibitMemory {
namespace {

// These names address values already saved in the settings, so renaming one leaves the old values
// unread.
constexpr std::string_view batesKey = "exhibit.batesNextByPrefix";
constexpr std::string_view lastLabelKey = "exhibit.lastLabel";
constexpr std::string_view caseNamesKey = "exhibit.caseNameByConversation";
constexpr std::string_view lastCaseNameKey = "exhibit.lastCaseName";
constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

// White space without line breaks, at both ends.
std::string trimmedLine(std::string_view text) {
    // Line breaks are excluded, so trimming halts at them: " A \n" becomes "A \n", keeping the
    // space before the break.
    auto isBlank = [](char32_t c) {
        return Unicode::isWhiteSpace(c) && c != U'\n' && c != U'\r' && c != U'\v' && c != U'\f' &&
               c != 0x85 && c != 0x2028 && c != 0x2029;
    };
    return std::string(Unicode::trimScalars(text, isBlank));
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // A sum can only overflow when both operands have the same sign, so the sign of `b` alone
    // tells which limit was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? largest : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// A missing key and a value of another type, such as a string or a floating-point number, both
// count as no entry.
std::optional<std::int64_t> integerEntry(const nlohmann::json& dictionary, const std::string& key) {
    auto found = dictionary.find(key);
    if (found == dictionary.end() || !found->is_number_integer())
        return std::nullopt;
    return found->get<std::int64_t>();
}

// Byte offset where the trailing run of Unicode decimal digits starts; the text's size when it
// does not end in one.
std::size_t trailingDigitsStart(std::string_view text) {
    std::size_t start = text.size();
    bool inRun = false;
    // Scans forward and forgets a run as soon as a non-digit follows. In "Ex. 12-034" the start is
    // 4 at the "1", goes back to the size 10 at the "-", and ends as 7.
    Utf8::forEachScalar(text, [&](char32_t c, std::size_t offset, std::size_t) {
        bool digit = Unicode::generalCategory(c) == Unicode::GeneralCategory::decimalNumber;
        if (digit && !inRun)
            start = offset;
        if (!digit)
            start = text.size();
        inRun = digit;
    });
    return start;
}

std::optional<std::int64_t> asciiNumber(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be consumed. Digits of other scripts, which trailingDigitsStart accepts,
    // stop from_chars early, and a number too large for 64 bits sets an error; both give no
    // number.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

} // namespace

// Numbering starts at 1 for a blank prefix or one with no stored entry. The prefix is trimmed as
// in recordBatesAfterExport, so " ABC" and "ABC" share one counter.
std::int64_t nextBatesNumber(const SettingsStore& settings, std::string_view prefix) {
    std::string trimmed = trimmedLine(prefix);
    if (trimmed.empty())
        return 1;
    auto dictionary = settings.dictionary(batesKey);
    if (!dictionary)
        return 1;
    return integerEntry(*dictionary, trimmed).value_or(1);
}

std::optional<std::int64_t> trailingNumber(const std::optional<std::string>& text) {
    if (!text || text->empty())
        return std::nullopt;
    std::string_view view = *text;
    return asciiNumber(view.substr(trailingDigitsStart(view)));
}

// Stores the number after the last one used. With prefix "ABC" and range "ABC000101 to ABC000120",
// the last label is cut to "000120", read as 120, and 121 is stored.
void recordBatesAfterExport(SettingsStore& settings, std::string_view prefix, std::int64_t start,
                            const ExportSummary& summary) {
    std::string trimmed = trimmedLine(prefix);
    if (trimmed.empty())
        return;
    std::optional<std::int64_t> last;
    if (summary.batesRange) {
        std::string_view range = *summary.batesRange;
        std::size_t separator = range.rfind(" to ");
        // A range without the separator is a single label and is used whole; the 4 skips the
        // length of " to ".
        std::string_view label =
            separator == std::string_view::npos ? range : range.substr(separator + 4);
        label = Unicode::trimWhiteSpace(label);
        // Needed for prefixes that end in digits: with prefix "2024", the label "20240007" would
        // otherwise be read as 20240007 instead of 7.
        if (label.starts_with(trimmed))
            label.remove_prefix(trimmed.size());
        last = trailingNumber(std::string(label));
    }
    // Without a readable label the last number is counted from the pages: start 10 with 3 pages
    // gives 12. A page count below 1 counts as one page.
    if (!last)
        last = saturatingAdd(start, std::max<std::int64_t>(summary.pageCount, 1) - 1);
    nlohmann::json dictionary = settings.dictionary(batesKey).value_or(nlohmann::json::object());
    std::int64_t stored = integerEntry(dictionary, trimmed).value_or(1);
    // The counter never moves back. Exporting 1 to 5 again when 121 is stored yields 6, and 121
    // stays.
    dictionary[trimmed] = std::max(saturatingAdd(*last, 1), stored);
    settings.setValue(batesKey, std::move(dictionary));
}

// A blank label is ignored, so the label remembered before it survives.
void rememberExhibitLabel(SettingsStore& settings, std::string_view label) {
    std::string trimmed = trimmedLine(label);
    if (!trimmed.empty())
        settings.setValue(lastLabelKey, trimmed);
}

// Two blank labels do not count as the same.
bool sameLabel(std::string_view a, std::string_view b) {
    std::string trimmed = trimmedLine(a);
    return !trimmed.empty() && trimmed == trimmedLine(b);
}

std::optional<std::string> lastExhibitLabel(const SettingsStore& settings) {
    return settings.string(lastLabelKey);
}

std::string suggestedExhibitLabel(const SettingsStore& settings) {
    auto last = lastExhibitLabel(settings);
    if (!last || last->empty())
        return {};
    return nextExhibitLabel(*last);
}

// Raises a trailing number or, failing that, one or two trailing capitals: "Exhibit 9" gives
// "Exhibit 10" and "Exhibit AZ" gives "Exhibit BA". A label that fits neither pattern comes back
// unchanged.
std::string nextExhibitLabel(std::string_view label) {
    std::size_t digitsStart = trailingDigitsStart(label);
    if (digitsStart < label.size()) {
        // Digits that asciiNumber rejects fall through to the capitals step, which finds no
        // capital at the end and returns the label as it is.
        if (auto n = asciiNumber(label.substr(digitsStart))) {
            if (*n == largest)
                return std::string(label); // no successor
            return std::string(label.substr(0, digitsStart)) + std::to_string(*n + 1);
        }
    }
    std::size_t run = 0;
    while (run < label.size() && run < 3) {
        char c = label[label.size() - 1 - run];
        if (c < 'A' || c > 'Z')
            break;
        ++run;
    }
    // At most two capitals are raised. A longer run such as "ABC" leaves a capital just before
    // them, so the check below returns it unchanged.
    std::size_t take = std::min<std::size_t>(run, 2);
    if (take == 0)
        return std::string(label);
    std::size_t begin = label.size() - take;
    // A letter directly before the capitals means they belong to a word, as in "McD", and are not
    // a counter.
    if (begin > 0) {
        char before = label[begin - 1];
        if ((before >= 'A' && before <= 'Z') || (before >= 'a' && before <= 'z'))
            return std::string(label);
    }
    return std::string(label.substr(0, begin)) + incrementCapitals(label.substr(begin));
}

// Counts like an odometer from the right: each "Z" turns to "A" and carries left, so "AZ" becomes
// "BA".
std::string incrementCapitals(std::string_view capitals) {
    std::string out(capitals);
    for (std::size_t i = out.size(); i-- > 0;) {
        if (out[i] == 'Z') {
            out[i] = 'A';
            continue;
        }
        out[i] = static_cast<char>(out[i] + 1);
        return out;
    }
    // Reached when the carry passes the first letter, so the text grows by one: "ZZ" becomes
    // "AAA".
    return "A" + out;
}

std::string caseNameForConversation(const SettingsStore& settings,
                                    std::string_view conversationID) {
    auto dictionary = settings.dictionary(caseNamesKey);
    if (!dictionary)
        return {};
    auto found = dictionary->find(std::string(conversationID));
    if (found == dictionary->end() || !found->is_string())
        return {};
    return found->get<std::string>();
}

// A blank name erases this conversation's entry but leaves the last case name, which is shared by
// all conversations, as it was.
void rememberCaseName(SettingsStore& settings, std::string_view caseName,
                      std::string_view conversationID) {
    std::string trimmed = trimmedLine(caseName);
    nlohmann::json dictionary =
        settings.dictionary(caseNamesKey).value_or(nlohmann::json::object());
    if (trimmed.empty())
        dictionary.erase(std::string(conversationID));
    else
        dictionary[std::string(conversationID)] = trimmed;
    settings.setValue(caseNamesKey, std::move(dictionary));
    if (!trimmed.empty())
        settings.setValue(lastCaseNameKey, trimmed);
}

std::optional<std::string> lastCaseName(const SettingsStore& settings) {
    return settings.string(lastCaseNameKey);
}

// The comparison is exact, so the region must be an upper-case code; an empty one is not found and
// gives false.
bool isUSLetterRegion(std::string_view region) {
    static constexpr std::string_view regions[] = {"US", "CA", "MX", "PH", "CL",
                                                   "CO", "VE", "GT", "CR", "PR"};
    return std::find(std::begin(regions), std::end(regions), region) != std::end(regions);
}

bool defaultPaperIsUSLetter() {
    // The C locale names no region (ICU reports it as US): A4, as for any locale without one.
    if (isPosixLocale())
        return false;
    return isUSLetterRegion(icu::Locale::getDefault().getCountry());
}

KeyedMessages messagesWithKeys(std::vector<Message> messages, bool picksApply,
                               const std::set<std::string>& picked, std::int64_t context) {
    KeyedMessages out;
    // When picks do not apply, the picked keys stay empty and `context` keeps its default,
    // whatever the caller passed.
    if (picksApply) {
        for (const Message& message : messages)
            if (picked.contains(message.evidenceID()))
                out.pickedKeys.insert(message.evidenceID());
        out.context = context;
    }
    // Moved only after the loop above, which still reads the messages.
    out.messages = std::move(messages);
    return out;
}

} // namespace vellumark::ExhibitMemory
