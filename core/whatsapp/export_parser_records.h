// The records the parser's passes share: a header as scanned, its compact form placed in the
// file, the format key, a resolved date and the calendars dates are read in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/date.h"
#include "core/whatsapp/short_text.h"

namespace vellumark::WhatsApp {

namespace WhatsAppExportParser {

// How a header line ends: in square brackets, or with a dash, a comma or a colon and a space.
// Stored and compared by its raw value.
enum class HeaderClass : std::uint8_t { bracket = 0, dash = 1, comma = 2, colon = 3 };
// The class whose raw value this is; nothing for a value above 3. Kept with the records'
// interface before any pass calls it.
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

} // namespace vellumark::WhatsApp

template <> struct std::hash<vellumark::WhatsApp::WhatsAppExportParser::AMPM> {
    std::size_t
    operator()(const vellumark::WhatsApp::WhatsAppExportParser::AMPM& a) const noexcept {
        std::size_t h = static_cast<std::size_t>(a.kind);
        h = h * 1000003u ^ a.mask;
        return h * 1000003u ^ std::hash<std::string_view>{}(a.word.view());
    }
};

template <> struct std::hash<vellumark::WhatsApp::WhatsAppExportParser::FormatKey> {
    std::size_t
    operator()(const vellumark::WhatsApp::WhatsAppExportParser::FormatKey& key) const noexcept {
        return static_cast<std::size_t>(key.cls) * 2 + (key.yearFirst ? 1 : 0);
    }
};
