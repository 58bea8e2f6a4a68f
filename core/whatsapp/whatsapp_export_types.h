// The value types of the WhatsApp chat-export parser: the user's answers, what the analysis learns,
// the parsed messages, the import errors, and the compact header records the passes share.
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

namespace vellumark::whatsapp {

using NameSet = std::unordered_set<std::string>;

// ---------------------------------------------------------------------------------------------
// Choice enumerations. Each stores and compares by its raw value; the raw value is the case name.

enum class WhatsAppDateOrder { dayMonthYear, monthDayYear, yearMonthDay };

enum class WhatsAppDayPeriodChoice { beforeNoon, afterNoon, night, midday, notATimeWord };

enum class WhatsAppCalendarChoice { automatic, gregorian, buddhist, hijri, persian };

std::string_view rawValue(WhatsAppDateOrder order);
std::string_view rawValue(WhatsAppDayPeriodChoice choice);
std::string_view rawValue(WhatsAppCalendarChoice choice);

// Creation from a raw value: exact, case-sensitive; any other text gives nothing.
template <class Choice> std::optional<Choice> fromRawValue(std::string_view raw);
template <> std::optional<WhatsAppDateOrder> fromRawValue<WhatsAppDateOrder>(std::string_view raw);
template <>
std::optional<WhatsAppDayPeriodChoice> fromRawValue<WhatsAppDayPeriodChoice>(std::string_view raw);
template <>
std::optional<WhatsAppCalendarChoice> fromRawValue<WhatsAppCalendarChoice>(std::string_view raw);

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

// A text that costs one pointer while it is empty: the marker of a parsed line and the day-period
// word of a header are empty for almost every message of a long chat. Reads as a string view.
class CompactString {
public:
    CompactString() = default;
    explicit CompactString(std::string text)
        : text_(text.empty() ? nullptr : std::make_unique<std::string>(std::move(text))) {}
    CompactString(const CompactString& other)
        : text_(other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr) {}
    CompactString(CompactString&&) noexcept = default;
    CompactString& operator=(const CompactString& other) {
        if (this != &other)
            text_ = other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
        return *this;
    }
    CompactString& operator=(CompactString&&) noexcept = default;

    std::string_view view() const noexcept {
        return text_ ? std::string_view(*text_) : std::string_view();
    }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    bool empty() const noexcept { return text_ == nullptr; }
    std::size_t size() const noexcept { return view().size(); }

    friend bool operator==(const CompactString& a, const CompactString& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const CompactString& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend void PrintTo(const CompactString& text, std::ostream* out) {
        *out << '"' << text.view() << '"';
    }

private:
    std::unique_ptr<std::string> text_;
};

// ---------------------------------------------------------------------------------------------
// Parsed lines.

// A short text kept inside its owner: a written time fits in the 31 bytes of its own footprint, so
// a long chat's items cost no allocation for it. A longer text goes to the heap.
class ShortText {
public:
    static constexpr std::size_t inlineCapacity = 31;

    ShortText() noexcept { setTag(0); }
    ShortText(std::string_view text) { assign(text); }
    ShortText(const std::string& text) { assign(text); }
    ShortText(const char* text) { assign(std::string_view(text)); }
    ShortText(const ShortText& other) { assign(other.view()); }
    ShortText(ShortText&& other) noexcept { take(other); }
    ShortText& operator=(const ShortText& other) {
        if (this != &other) {
            ShortText copy(other);
            release();
            take(copy);
        }
        return *this;
    }
    ShortText& operator=(ShortText&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ShortText& operator=(std::string_view text) { return *this = ShortText(text); }
    ShortText& operator=(const std::string& text) { return *this = ShortText(text); }
    ShortText& operator=(const char* text) { return *this = ShortText(text); }
    ~ShortText() { release(); }

    std::string_view view() const noexcept {
        return tag() == heapTag ? std::string_view(heapData(), heapSize())
                                : std::string_view(bytes_, tag());
    }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    const char* data() const noexcept { return view().data(); }
    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return size() == 0; }

    friend bool operator==(const ShortText& a, const ShortText& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const ShortText& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(const ShortText& a, const std::string& b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend bool operator==(const ShortText& a, const char* b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend std::ostream& operator<<(std::ostream& out, const ShortText& text) {
        return out << text.view();
    }
    friend void PrintTo(const ShortText& text, std::ostream* out) {
        *out << '"' << text.view() << '"';
    }

private:
    static constexpr unsigned char heapTag = 0xFF;

    unsigned char tag() const noexcept {
        return static_cast<unsigned char>(bytes_[inlineCapacity]);
    }
    void setTag(unsigned char tag) noexcept { bytes_[inlineCapacity] = static_cast<char>(tag); }
    const char* heapData() const noexcept {
        const char* data;
        std::memcpy(&data, bytes_, sizeof data);
        return data;
    }
    std::size_t heapSize() const noexcept {
        std::size_t size;
        std::memcpy(&size, bytes_ + sizeof(char*), sizeof size);
        return size;
    }

    void assign(std::string_view text) {
        if (text.size() <= inlineCapacity) {
            if (!text.empty())
                std::memcpy(bytes_, text.data(), text.size());
            setTag(static_cast<unsigned char>(text.size()));
            return;
        }
        char* data = new char[text.size()];
        std::memcpy(data, text.data(), text.size());
        std::size_t size = text.size();
        std::memcpy(bytes_, &data, sizeof data);
        std::memcpy(bytes_ + sizeof data, &size, sizeof size);
        setTag(heapTag);
    }
    void take(ShortText& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.setTag(0);
    }
    void release() noexcept {
        if (tag() == heapTag)
            delete[] heapData();
        setTag(0);
    }

    // Inline: the text in the first bytes and its length in the last. On the heap: the pointer
    // and the length in the first sixteen bytes and heapTag in the last.
    alignas(8) char bytes_[inlineCapacity + 1];
};
static_assert(sizeof(ShortText) == 32);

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

// An optional text that costs one pointer while it is absent. A long chat holds one parsed item
// per message and most of them carry none of these texts, so the item stays small; otherwise it
// reads like std::optional<std::string>.
class OptionalText {
public:
    OptionalText() = default;
    OptionalText(std::nullopt_t) noexcept {}
    explicit OptionalText(std::string text)
        : text_(std::make_unique<std::string>(std::move(text))) {}
    OptionalText(const OptionalText& other)
        : text_(other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr) {}
    OptionalText(OptionalText&&) noexcept = default;
    OptionalText& operator=(const OptionalText& other) {
        if (this != &other)
            text_ = other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
        return *this;
    }
    OptionalText& operator=(OptionalText&&) noexcept = default;
    OptionalText& operator=(std::nullopt_t) noexcept {
        text_.reset();
        return *this;
    }
    OptionalText& operator=(std::string text) {
        if (text_)
            *text_ = std::move(text);
        else
            text_ = std::make_unique<std::string>(std::move(text));
        return *this;
    }
    OptionalText& operator=(const char* text) { return *this = std::string(text); }
    OptionalText& operator=(const std::optional<std::string>& text) {
        if (text)
            return *this = *text;
        text_.reset();
        return *this;
    }

    bool has_value() const noexcept { return text_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    std::string& operator*() noexcept { return *text_; }
    const std::string& operator*() const noexcept { return *text_; }
    std::string* operator->() noexcept { return text_.get(); }
    const std::string* operator->() const noexcept { return text_.get(); }
    const std::string& value() const {
        if (!text_)
            throw std::bad_optional_access();
        return *text_;
    }
    std::string value_or(std::string_view fallback) const {
        return text_ ? *text_ : std::string(fallback);
    }
    void reset() noexcept { text_.reset(); }
    std::optional<std::string> toOptional() const {
        return text_ ? std::optional<std::string>(*text_) : std::nullopt;
    }

    friend bool operator==(const OptionalText& a, const OptionalText& b) {
        return a.text_ ? (b.text_ && *a.text_ == *b.text_) : !b.text_;
    }
    friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) {
        return a.text_ ? (b && *a.text_ == *b) : !b;
    }
    friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a.text_; }
    friend void PrintTo(const OptionalText& text, std::ostream* out) {
        if (text.text_)
            *out << '"' << *text.text_ << '"';
        else
            *out << "(nullopt)";
    }

private:
    std::unique_ptr<std::string> text_;
};

struct WhatsAppParsedItem {
    std::int64_t index = 0;
    std::int64_t line = 0;
    Date date = Date::fromUnixSeconds(0);
    std::optional<std::string> sender;
    std::string text;
    WhatsAppLineKind kind;
    OptionalText attachmentName;
    ShortText writtenTime;
    OptionalText readerNote;
    OptionalText tentativeMarker;
    OptionalText tentativeText;
    // The flags sit together so that the item has no padding between them.
    bool isEdited = false;
    bool markedText = false;
    bool minuteOnly = false;
    bool wasTruncated = false;
    bool lrmCandidate = false;
    friend bool operator==(const WhatsAppParsedItem&, const WhatsAppParsedItem&) = default;
};

struct WhatsAppParsedChat {
    std::vector<WhatsAppParsedItem> items;
    WhatsAppDateOrder order = WhatsAppDateOrder::dayMonthYear;
    std::string orderBasis;
    std::string timeZone;
    std::vector<std::string> participants;
    std::vector<std::string> notes;
    std::int64_t lineCount = 0;
    std::vector<std::string> warnings;
    friend bool operator==(const WhatsAppParsedChat&, const WhatsAppParsedChat&) = default;
};

// ---------------------------------------------------------------------------------------------
// Import errors.

struct WhatsAppImportError {
    enum class Kind : std::uint8_t {
        notReadable,
        tooLarge,
        unsupportedTimeMarkers,
        severalChatFiles,
        zipProblem,
        unsupportedCalendar,
        unreadableFormat,
        noMessages,
        dateOrderRequired,
        noChatInArchive,
        fileChanged,
        // The caller's stop token asked the work to end; not a failure of the file.
        cancelled,
    };

    Kind kind = Kind::noMessages;
    std::string text;               // notReadable, zipProblem, unreadableFormat
    std::int64_t number = 0;        // tooLarge (bytes), unsupportedCalendar (year as written)
    std::vector<std::string> texts; // unsupportedTimeMarkers, severalChatFiles

    static WhatsAppImportError notReadable(std::string reason) {
        return {Kind::notReadable, std::move(reason), 0, {}};
    }
    static WhatsAppImportError tooLarge(std::int64_t bytes) {
        return {Kind::tooLarge, {}, bytes, {}};
    }
    static WhatsAppImportError unsupportedTimeMarkers(std::vector<std::string> words) {
        return {Kind::unsupportedTimeMarkers, {}, 0, std::move(words)};
    }
    static WhatsAppImportError severalChatFiles(std::vector<std::string> names) {
        return {Kind::severalChatFiles, {}, 0, std::move(names)};
    }
    static WhatsAppImportError zipProblem(std::string detail) {
        return {Kind::zipProblem, std::move(detail), 0, {}};
    }
    static WhatsAppImportError unsupportedCalendar(std::int64_t year) {
        return {Kind::unsupportedCalendar, {}, year, {}};
    }
    static WhatsAppImportError unreadableFormat(std::string sample) {
        return {Kind::unreadableFormat, std::move(sample), 0, {}};
    }
    static WhatsAppImportError noMessages() { return {Kind::noMessages, {}, 0, {}}; }
    static WhatsAppImportError dateOrderRequired() { return {Kind::dateOrderRequired, {}, 0, {}}; }
    static WhatsAppImportError noChatInArchive() { return {Kind::noChatInArchive, {}, 0, {}}; }
    static WhatsAppImportError fileChanged() { return {Kind::fileChanged, {}, 0, {}}; }
    static WhatsAppImportError cancelled() { return {Kind::cancelled, {}, 0, {}}; }

    bool isCancelled() const { return kind == Kind::cancelled; }

    // The short title and the user-facing explanation, looked up in the "Core" table.
    std::string title() const;
    std::string description() const;

    friend bool operator==(const WhatsAppImportError&, const WhatsAppImportError&) = default;
};

// ---------------------------------------------------------------------------------------------
// The parser's shared records.

namespace WhatsAppExportParser {

enum class HeaderClass : std::uint8_t { bracket = 0, dash = 1, comma = 2, colon = 3 };
std::optional<HeaderClass> headerClassFromRawValue(std::uint8_t raw);

// How a header's time is qualified by a day-period word.
struct AMPM {
    enum class Case : std::uint8_t { none, period, unknown };
    Case kind = Case::none;
    std::uint32_t mask = 0; // period: bit h = hour h allowed (low 24 bits)
    CompactString word;     // unknown: the word or words as written

    static AMPM none() { return {}; }
    static AMPM period(std::uint32_t mask) { return {Case::period, mask, {}}; }
    static AMPM unknown(std::string word) {
        return {Case::unknown, 0, CompactString(std::move(word))};
    }
    bool isPeriod() const { return kind == Case::period; }
    bool isUnknown() const { return kind == Case::unknown; }
    bool isNone() const { return kind == Case::none; }

    friend bool operator==(const AMPM&, const AMPM&) = default;
};

struct Header {
    std::int64_t n1 = 0, n2 = 0, n3 = 0;
    std::int64_t d1 = 0, d3 = 0;
    std::int64_t hour = 0, minute = 0, second = -1;
    std::uint8_t era = 0;
    bool namedMonth = false;
    AMPM ampm;
    std::string markerWord;
    HeaderClass cls = HeaderClass::dash;
    std::int64_t bodyScalars = 0;
    friend bool operator==(const Header&, const Header&) = default;
};

struct Candidate {
    std::int64_t lineStart = 0;
    std::int64_t bodyStart = 0;
    std::int64_t prevLineEnd = 0;
    std::int64_t line = 0;
    std::int32_t n1 = 0, n2 = 0, n3 = 0;
    std::uint8_t d1 = 0, d3 = 0;
    std::int16_t hour = 0, minute = 0, second = -1;
    // The small fields fill the gap before the day-period word: one candidate per message line.
    HeaderClass cls = HeaderClass::dash;
    bool leadingMark = false;
    std::uint8_t era = 0;
    bool namedMonth = false;
    AMPM ampm;
    friend bool operator==(const Candidate&, const Candidate&) = default;
};

struct FormatKey {
    HeaderClass cls = HeaderClass::dash;
    bool yearFirst = false;
    friend bool operator==(const FormatKey&, const FormatKey&) = default;
};

// A candidate's own key: its class and whether its first number is a year.
FormatKey formatKey(const Candidate& candidate);

struct Resolved {
    Candidate c;
    Date date;
    friend bool operator==(const Resolved&, const Resolved&) = default;
};

enum class CalendarKind : std::int64_t { gregorian = 0, islamic = 1, persian = 2 };

} // namespace WhatsAppExportParser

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
    std::string bytes; // the decoded text, UTF-8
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

} // namespace vellumark::whatsapp

template <> struct std::hash<vellumark::whatsapp::WhatsAppLineKind> {
    std::size_t operator()(const vellumark::whatsapp::WhatsAppLineKind& kind) const noexcept {
        std::size_t h = static_cast<std::size_t>(kind.kind);
        if (kind.kind == vellumark::whatsapp::WhatsAppLineKind::Case::mediaOmitted)
            h ^= std::hash<std::string_view>{}(kind.marker.view()) * 31;
        return h;
    }
};

template <> struct std::hash<vellumark::whatsapp::WhatsAppColonName> {
    std::size_t operator()(const vellumark::whatsapp::WhatsAppColonName& name) const noexcept {
        std::size_t h = std::hash<std::string>{}(name.shortName);
        h = h * 1000003u ^ std::hash<std::string>{}(name.longName);
        return h * 1000003u ^ std::hash<std::int64_t>{}(name.count);
    }
};

template <> struct std::hash<vellumark::whatsapp::WhatsAppExportParser::AMPM> {
    std::size_t
    operator()(const vellumark::whatsapp::WhatsAppExportParser::AMPM& a) const noexcept {
        std::size_t h = static_cast<std::size_t>(a.kind);
        h = h * 1000003u ^ a.mask;
        return h * 1000003u ^ std::hash<std::string_view>{}(a.word.view());
    }
};

template <> struct std::hash<vellumark::whatsapp::WhatsAppExportParser::FormatKey> {
    std::size_t
    operator()(const vellumark::whatsapp::WhatsAppExportParser::FormatKey& key) const noexcept {
        return static_cast<std::size_t>(key.cls) * 2 + (key.yearFirst ? 1 : 0);
    }
};
