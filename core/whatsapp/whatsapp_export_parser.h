// The WhatsApp chat-export parser: a namespace of pure functions over the decoded text as UTF-8
// bytes and byte offsets. `analyze` finds the headers and the questions the text cannot settle;
// `parse` turns the analysed text and the user's answers into dated items.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/date.h"
#include "core/base/expected.h"
#include "core/whatsapp/whatsapp_export_types.h"

namespace vellumark::WhatsApp::WhatsAppExportParser {

inline constexpr std::int64_t maxMessageBytes = 4'000'000;
inline constexpr std::int64_t maxFileBytes = 300'000'000;

// ---- Text decoding ---------------------------------------------------------------------------

struct DecodedText {
    std::string bytes;
    std::vector<std::string> notes;
};
DecodedText decodeText(std::string_view bytes);
// The same, taking the bytes over: text that is already clean UTF-8 is kept, not copied.
DecodedText decodeText(std::string&& bytes);
bool isValidUTF8(std::string_view bytes);

// ---- Day-period words ------------------------------------------------------------------------

struct WordHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view word) const noexcept {
        return std::hash<std::string_view>{}(word);
    }
};
using HourMaskMap = std::unordered_map<std::string, std::uint32_t, WordHash, std::equal_to<>>;

std::string normalizeTimeWord(std::string_view word);
int hourDistance(std::int64_t hour, std::uint32_t mask);
struct HourResolution {
    std::int64_t hour = 0;
    bool failed = false;
    friend bool operator==(const HourResolution&, const HourResolution&) = default;
};
HourResolution resolveHour(std::int64_t hour, std::uint32_t mask);
HourMaskMap parseHourMaskList(std::string_view text);
// Lookups in lookup form (already normalized); nothing when the word is absent.
std::optional<std::uint32_t> dayPeriodsBeforeTime(std::string_view word);
std::optional<std::uint32_t> dayPeriodsAfterTime(std::string_view word);
const HourMaskMap& dayPeriodsBeforeTimeTable();
const HourMaskMap& dayPeriodsAfterTimeTable();

// ---- Header scanning -------------------------------------------------------------------------

using Scalars = std::span<const char32_t>;

std::optional<Header> scanHeader(Scalars scalars);
std::optional<Header> scanDateFirstHeader(Scalars scalars);
std::optional<Header> scanTimeFirstHeader(Scalars scalars);
std::optional<Header> scanLooseHeader(Scalars scalars);
bool hasDigitNearStart(std::string_view bytes, std::size_t start, std::size_t end);
// Only `period` or `none`; nothing when the word is in neither table.
std::optional<AMPM> lookUpDayPeriod(std::string_view word, bool beforeTimeFirst);
AMPM dayPeriodFromWords(std::span<const std::string> words, std::int64_t hour);
std::optional<int> digitValue(char32_t scalar);
std::optional<std::uint8_t> eraLetter(char32_t scalar);
bool isConnectorWord(std::string_view normalizedWord);
bool isEraWord(std::string_view normalizedWord);
std::optional<int> hijriMonth(std::string_view normalizedName);

// ---- Senders ---------------------------------------------------------------------------------

struct SenderSplit {
    std::string sender;
    std::size_t bodyStart = 0;
    std::size_t lineEnd = 0;
    friend bool operator==(const SenderSplit&, const SenderSplit&) = default;
};
std::optional<SenderSplit> splitSender(std::string_view bytes, std::size_t start, std::size_t end,
                                       const NameSet& confirmedNames);
std::optional<std::string> secondColonName(std::string_view bytes, std::size_t start,
                                           std::size_t lineEnd);
bool isPlausibleSenderName(std::string_view name);
std::string trimSpacesAndMarks(std::string_view text);
std::pair<NameSet, std::vector<WhatsAppColonName>>
colonNameQuestions(std::string_view bytes, std::span<const Candidate> candidates);
// The same, stopping with the cancelled error when `stop` is requested.
Expected<std::pair<NameSet, std::vector<WhatsAppColonName>>, WhatsAppImportError>
colonNameQuestions(std::string_view bytes, std::span<const Candidate> candidates,
                   std::stop_token stop);

// ---- Date order ------------------------------------------------------------------------------

WhatsAppDateOrderDecision decideDateOrder(std::span<const Candidate> candidates,
                                          bool buddhistTwoDigitYears, Date now);
struct YearFirstDecision {
    enum class Case { yearFirst, ambiguous, notYearFirst };
    Case kind = Case::notYearFirst;
    std::string basis;             // yearFirst
    bool suggestYearFirst = false; // ambiguous
    friend bool operator==(const YearFirstDecision&, const YearFirstDecision&) = default;
};
YearFirstDecision decideYearFirst(std::span<const Candidate> candidates, Date now);
WhatsAppDateOrderDecision decideDayMonthOrder(std::span<const Candidate> candidates,
                                              bool buddhistTwoDigitYears);
std::int64_t timeOrderBreaks(WhatsAppDateOrder reading, std::span<const Candidate> candidates,
                             bool buddhistTwoDigitYears);
bool looksLikeBuddhistTwoDigitYears(std::span<const Candidate> candidates, Date now);

// ---- Analysis pass ---------------------------------------------------------------------------

Expected<WhatsAppRawChat, WhatsAppImportError> analyze(std::string_view fileBytes,
                                                       std::stop_token stop = {});
// The same with the current instant given, so that the year rules can be pinned.
Expected<WhatsAppRawChat, WhatsAppImportError> analyze(std::string_view fileBytes,
                                                       std::stop_token stop, Date now);
// Both again, taking over a file read into a std::string: a file in clean UTF-8 (the usual case)
// becomes the raw chat's text without a second copy in memory. Only a std::string rvalue chooses
// these; a literal or a string that the caller keeps is read through a view as above.
Expected<WhatsAppRawChat, WhatsAppImportError> analyzeTakingBytes(std::string fileBytes,
                                                                  std::stop_token stop = {});
Expected<WhatsAppRawChat, WhatsAppImportError> analyzeTakingBytes(std::string fileBytes,
                                                                  std::stop_token stop, Date now);
template <class Bytes>
requires std::same_as<Bytes, std::string> Expected<WhatsAppRawChat, WhatsAppImportError>
analyze(Bytes&& fileBytes, std::stop_token stop = {}) {
    return analyzeTakingBytes(std::move(fileBytes), std::move(stop));
}
template <class Bytes>
requires std::same_as<Bytes, std::string> Expected<WhatsAppRawChat, WhatsAppImportError>
analyze(Bytes&& fileBytes, std::stop_token stop, Date now) {
    return analyzeTakingBytes(std::move(fileBytes), std::move(stop), now);
}
std::optional<std::string> unreadableDateSample(std::string_view decodedBytes);
WhatsAppExportAnalysis buildAnalysis(std::string_view bytes, std::span<const Candidate> candidates,
                                     std::span<const Candidate> looseCandidates,
                                     std::optional<FormatKey> dominant, std::int64_t lineCount,
                                     std::vector<std::string> notes, const NameSet& colonNames,
                                     std::vector<WhatsAppColonName> colonNameQuestions,
                                     bool buddhistTwoDigitYears, Date now);

// ---- Reading notes ---------------------------------------------------------------------------

std::vector<std::string> markSuspiciousDates(std::vector<WhatsAppParsedItem>& items,
                                             std::string_view timeZone);
std::vector<std::string> markSuspiciousDates(std::vector<WhatsAppParsedItem>& items,
                                             std::string_view timeZone, Date now);
std::vector<std::string> oneMessageNames(const std::vector<WhatsAppParsedItem>& items);

// ---- Message bodies --------------------------------------------------------------------------

WhatsAppParsedItem classifyBody(std::string_view body, bool leadingMark, bool bracket,
                                const NameSet& attachmentNames, const NameSet& colonNames);
struct AttachmentReference {
    std::string name;
    std::optional<std::string> marker;
    friend bool operator==(const AttachmentReference&, const AttachmentReference&) = default;
};
std::optional<AttachmentReference> attachmentInLine(std::string_view line,
                                                    const NameSet& attachmentNames);
// A marker that WhatsApp on the iPhone appends to a caption or a document's title, after a
// left-to-right mark, at the end of the text: "see this \u200Eimage omitted", "Report.pdf \u2022
// \u200E14 pages \u200E<attached: 00000002-Report.pdf>". Either an attachment in angle brackets
// or an omitted-media marker of the table.
struct AppendedMarker {
    // The caption or title, as it stands before the mark.
    std::string_view before;
    std::optional<std::string> attachmentName;
    // Lower-case, without angle brackets.
    std::optional<std::string> mediaMarker;
};
std::optional<AppendedMarker> appendedMarker(std::string_view text, const NameSet& attachmentNames);
bool isAttachmentFileName(std::string_view name, const NameSet& attachmentNames);
bool isLocationLine(std::string_view line);
std::string_view dropLeadingSpaces(std::string_view text);
bool startsWithLeftToRightMark(std::string_view bytes, std::size_t from, std::size_t to);
bool isContentMarker(std::string_view text);
std::string headerExcerpt(std::string_view bytes, const Candidate& candidate);
bool isAttachmentExtension(std::string_view lowerCaseExtension);

// ---- Parse pass ------------------------------------------------------------------------------

Expected<WhatsAppParsedChat, WhatsAppImportError> parse(const WhatsAppRawChat& raw,
                                                        const WhatsAppParseOptions& options,
                                                        const NameSet& attachmentNames,
                                                        std::stop_token stop = {});
// The same pass for a raw chat the caller no longer needs: its header lists are given back as
// soon as the dates are read, so they are never in memory together with the items. The raw chat
// is left valid but without its header lists and its text. Either way the parsed chat shares the
// raw chat's text (`fileText`) and its items read from it in place.
Expected<WhatsAppParsedChat, WhatsAppImportError> parse(WhatsAppRawChat&& raw,
                                                        const WhatsAppParseOptions& options,
                                                        const NameSet& attachmentNames,
                                                        std::stop_token stop = {});
// Both again with the current instant given, so that the future-date notes can be pinned.
Expected<WhatsAppParsedChat, WhatsAppImportError> parse(const WhatsAppRawChat& raw,
                                                        const WhatsAppParseOptions& options,
                                                        const NameSet& attachmentNames,
                                                        std::stop_token stop, Date now);
Expected<WhatsAppParsedChat, WhatsAppImportError> parse(WhatsAppRawChat&& raw,
                                                        const WhatsAppParseOptions& options,
                                                        const NameSet& attachmentNames,
                                                        std::stop_token stop, Date now);
struct YearReading {
    std::int64_t year = 0;
    CalendarKind kind = CalendarKind::gregorian;
    friend bool operator==(const YearReading&, const YearReading&) = default;
};
YearReading readYear(std::int32_t number, std::uint8_t digits, const WhatsAppParseOptions& options,
                     const Candidate& candidate, const WhatsAppRawChat& raw);
ShortText writtenTime(std::string_view bytes, const Candidate& candidate);
ShortText writtenTime(std::string_view bytes, std::int64_t lineStart, std::int64_t bodyStart);
std::string slashDate(std::int64_t a, std::int64_t b, std::int64_t c);

} // namespace vellumark::WhatsApp::WhatsAppExportParser
