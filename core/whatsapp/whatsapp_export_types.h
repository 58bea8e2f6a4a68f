// The value types of the WhatsApp chat-export parser: the user's answers, what the analysis learns
// and the parsed messages. The import errors, the header records the passes share and the compact
// texts the records are made of have headers of their own, included here.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/date.h"
#include "core/model/raw_value.h"
#include "core/whatsapp/export_parser_records.h"
#include "core/whatsapp/short_text.h"
#include "core/whatsapp/whatsapp_import_error.h"

namespace vellumark::WhatsApp {

using NameSet = std::unordered_set<std::string>;

// ---------------------------------------------------------------------------------------------
// Choice enumerations. Each stores and compares by its raw value; the raw value is the case name.

enum class WhatsAppDateOrder { dayMonthYear, monthDayYear, yearMonthDay };

enum class WhatsAppDayPeriodChoice { beforeNoon, afterNoon, night, midday, notATimeWord };

enum class WhatsAppCalendarChoice { automatic, gregorian, buddhist, hijri, persian };

std::string_view rawValue(WhatsAppDateOrder order);
std::string_view rawValue(WhatsAppDayPeriodChoice choice);
std::string_view rawValue(WhatsAppCalendarChoice choice);

} // namespace vellumark::WhatsApp

// Creation from a raw value, as for every enumeration with raw values: exact, case-sensitive; any
// other text gives nothing.
namespace vellumark {
template <>
std::optional<WhatsApp::WhatsAppDateOrder>
fromRawValue<WhatsApp::WhatsAppDateOrder>(std::string_view raw);
template <>
std::optional<WhatsApp::WhatsAppDayPeriodChoice>
fromRawValue<WhatsApp::WhatsAppDayPeriodChoice>(std::string_view raw);
template <>
std::optional<WhatsApp::WhatsAppCalendarChoice>
fromRawValue<WhatsApp::WhatsAppCalendarChoice>(std::string_view raw);
} // namespace vellumark

namespace vellumark::WhatsApp {

// All cases in declaration order.
template <class Choice> std::span<const Choice> allCases();
template <> std::span<const WhatsAppDateOrder> allCases<WhatsAppDateOrder>();
template <> std::span<const WhatsAppDayPeriodChoice> allCases<WhatsAppDayPeriodChoice>();
template <> std::span<const WhatsAppCalendarChoice> allCases<WhatsAppCalendarChoice>();

// The picker title of a date order, from the "Core" table on every use.
std::string title(WhatsAppDateOrder order);
// The fixed pattern text of a date order ("day/month/year", ...).
std::string_view pattern(WhatsAppDateOrder order);
// Titles of the two answer enumerations: fixed English, not looked up.
std::string_view title(WhatsAppDayPeriodChoice choice);
std::string_view title(WhatsAppCalendarChoice choice);
// The hours (bit h = hour h) that an answer allows for an unknown time word.
std::uint32_t hourMask(WhatsAppDayPeriodChoice choice);

// ---------------------------------------------------------------------------------------------
// The date-order decision.

struct WhatsAppDateOrderDecided {
    WhatsAppDateOrder order = WhatsAppDateOrder::dayMonthYear;
    std::string basis;
    friend bool operator==(const WhatsAppDateOrderDecided&,
                           const WhatsAppDateOrderDecided&) = default;
};

struct WhatsAppDateOrderAmbiguous {
    std::vector<WhatsAppDateOrder> candidates;
    std::optional<WhatsAppDateOrder> suggestion;
    std::string reason;
    friend bool operator==(const WhatsAppDateOrderAmbiguous&,
                           const WhatsAppDateOrderAmbiguous&) = default;
};

struct WhatsAppDateOrderDecision {
    using Decided = WhatsAppDateOrderDecided;
    using Ambiguous = WhatsAppDateOrderAmbiguous;

    std::variant<Decided, Ambiguous> value;

    static WhatsAppDateOrderDecision decided(WhatsAppDateOrder order, std::string basis) {
        return {Decided{order, std::move(basis)}};
    }
    static WhatsAppDateOrderDecision ambiguous(std::vector<WhatsAppDateOrder> candidates,
                                               std::optional<WhatsAppDateOrder> suggestion,
                                               std::string reason) {
        return {Ambiguous{std::move(candidates), suggestion, std::move(reason)}};
    }
    bool isDecided() const { return std::holds_alternative<Decided>(value); }
    const Decided* asDecided() const { return std::get_if<Decided>(&value); }
    const Ambiguous* asAmbiguous() const { return std::get_if<Ambiguous>(&value); }

    friend bool operator==(const WhatsAppDateOrderDecision&,
                           const WhatsAppDateOrderDecision&) = default;
};

// ---------------------------------------------------------------------------------------------
// Questions and answers.

struct WhatsAppColonName {
    std::string shortName; // the sender as first read
    std::string longName;  // shortName, ": " and the constant second part
    std::int64_t count = 0;
    friend bool operator==(const WhatsAppColonName&, const WhatsAppColonName&) = default;
};

struct WhatsAppExampleDate {
    std::int64_t first = 0;
    std::int64_t second = 0;
    std::int64_t year = 0;
    std::string header;
    friend bool operator==(const WhatsAppExampleDate&, const WhatsAppExampleDate&) = default;
};

struct WhatsAppParseOptions {
    std::optional<WhatsAppDateOrder> dateOrder;
    // Zone identifier (IANA) in which the written wall-clock times are read.
    std::string timeZone = "UTC";
    WhatsAppCalendarChoice calendar = WhatsAppCalendarChoice::automatic;
    // Keyed by the word exactly as the analysis reported it.
    std::map<std::string, WhatsAppDayPeriodChoice> dayPeriods;
    NameSet colonNames;
    bool readLooseLines = false;
    friend bool operator==(const WhatsAppParseOptions&, const WhatsAppParseOptions&) = default;
};

struct WhatsAppSenderCount {
    std::string name;
    std::int64_t count = 0;
    friend bool operator==(const WhatsAppSenderCount&, const WhatsAppSenderCount&) = default;
};

struct WhatsAppExportAnalysis {
    std::int64_t headerCount = 0;
    std::int64_t lineCount = 0;
    std::vector<WhatsAppSenderCount> senders;
    WhatsAppDateOrderDecision dateOrder;
    std::vector<std::string> unknownTimeMarkers;
    std::vector<std::string> notes;
    bool uses12HourClock = false;
    std::optional<WhatsAppExampleDate> exampleDate;
    std::optional<std::int64_t> unsupportedCalendarYear;
    std::int64_t unreadHeaderLines = 0;
    std::optional<std::string> unreadHeaderExample;
    bool needsManualFormat = false;
    std::vector<WhatsAppColonName> colonNameQuestions;
    friend bool operator==(const WhatsAppExportAnalysis&, const WhatsAppExportAnalysis&) = default;
};

// ---------------------------------------------------------------------------------------------
// Parsed lines.

struct WhatsAppLineKind {
    enum class Case : std::uint8_t {
        text,
        system,
        deleted,
        mediaOmitted,
        attachment,
        location,
        poll
    };

    Case kind = Case::text;
    CompactString marker; // only for mediaOmitted: the marker as recognised

    static WhatsAppLineKind text() { return {Case::text, {}}; }
    static WhatsAppLineKind system() { return {Case::system, {}}; }
    static WhatsAppLineKind deleted() { return {Case::deleted, {}}; }
    static WhatsAppLineKind mediaOmitted(std::string marker) {
        return {Case::mediaOmitted, CompactString(std::move(marker))};
    }
    static WhatsAppLineKind attachment() { return {Case::attachment, {}}; }
    static WhatsAppLineKind location() { return {Case::location, {}}; }
    static WhatsAppLineKind poll() { return {Case::poll, {}}; }

    friend bool operator==(const WhatsAppLineKind& a, const WhatsAppLineKind& b) {
        return a.kind == b.kind && (a.kind != Case::mediaOmitted || a.marker == b.marker);
    }
};

// One per message of a long chat, so its fields are packed: the texts are read in place from the
// chat file the parsed chat holds (see ChatText), the counters sit beside them and the flags take
// one byte. A file of at most 300 MB has fewer lines than a 32-bit counter holds.
struct WhatsAppParsedItem {
    std::int32_t index = 0;
    OptionalChatText sender;
    std::int32_t line = 0;
    ChatText text;
    ChatText writtenTime;
    bool isEdited : 1 = false;
    bool markedText : 1 = false;
    bool minuteOnly : 1 = false;
    bool wasTruncated : 1 = false;
    bool lrmCandidate : 1 = false;
    // Omitted media whose `text` is the caption written before the marker, not the marker.
    bool captioned : 1 = false;
    Date date = Date::fromUnixSeconds(0);
    WhatsAppLineKind kind;
    OptionalText attachmentName;
    OptionalText readerNote;
    OptionalText tentativeMarker;
    OptionalText tentativeText;
    friend bool operator==(const WhatsAppParsedItem&, const WhatsAppParsedItem&) = default;
};
static_assert(sizeof(WhatsAppParsedItem) <= 104);

struct WhatsAppParsedChat {
    // The decoded chat file the items' texts read from. It never changes and moves with the chat,
    // so the items' views stay valid for as long as the chat (or a copy of it) lives.
    std::shared_ptr<const std::string> fileText;
    std::vector<WhatsAppParsedItem> items;
    WhatsAppDateOrder order = WhatsAppDateOrder::dayMonthYear;
    std::string orderBasis;
    std::string timeZone;
    std::vector<std::string> participants;
    std::vector<std::string> notes;
    std::int64_t lineCount = 0;
    std::vector<std::string> warnings;
    // Two chats are equal when what they say is; where their file text lies does not count.
    friend bool operator==(const WhatsAppParsedChat& a, const WhatsAppParsedChat& b) {
        return a.items == b.items && a.order == b.order && a.orderBasis == b.orderBasis &&
               a.timeZone == b.timeZone && a.participants == b.participants && a.notes == b.notes &&
               a.lineCount == b.lineCount && a.warnings == b.warnings;
    }
};

// ---------------------------------------------------------------------------------------------
// The result of the analysis pass.

// What an analysis note is about, so that the parse pass can carry some of them into the chat.
enum class WhatsAppNoteKind : std::uint8_t {
    decoding,
    linesBeforeFirstMessage,
    otherStyleDates,
    largeChat,
};

struct WhatsAppRawChat {
    SharedText bytes; // the decoded text, UTF-8, shared with the chats parsed from it
    std::vector<WhatsAppExportParser::Candidate> candidates;
    std::vector<WhatsAppExportParser::Candidate> looseCandidates;
    bool buddhistTwoDigitYears = false;
    NameSet colonNames;
    std::vector<std::string> decodeNotes;
    std::int64_t lineCount = 0;
    WhatsAppExportAnalysis analysis;
    std::optional<WhatsAppExportParser::FormatKey> dominant;
    // The kind of each of `analysis.notes`, in the same order.
    std::vector<WhatsAppNoteKind> noteKinds;
    friend bool operator==(const WhatsAppRawChat&, const WhatsAppRawChat&) = default;
};

} // namespace vellumark::WhatsApp

template <> struct std::hash<vellumark::WhatsApp::WhatsAppLineKind> {
    std::size_t operator()(const vellumark::WhatsApp::WhatsAppLineKind& kind) const noexcept {
        std::size_t h = static_cast<std::size_t>(kind.kind);
        if (kind.kind == vellumark::WhatsApp::WhatsAppLineKind::Case::mediaOmitted)
            h ^= std::hash<std::string_view>{}(kind.marker.view()) * 31;
        return h;
    }
};

template <> struct std::hash<vellumark::WhatsApp::WhatsAppColonName> {
    std::size_t operator()(const vellumark::WhatsApp::WhatsAppColonName& name) const noexcept {
        std::size_t h = std::hash<std::string>{}(name.shortName);
        h = h * 1000003u ^ std::hash<std::string>{}(name.longName);
        return h * 1000003u ^ std::hash<std::int64_t>{}(name.count);
    }
};
