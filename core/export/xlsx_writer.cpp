// Parts are plain text with no whitespace between tags; worksheet rows are handed to the archive
// in chunks of 500 so that neither the rows nor the sheet's XML ever exist in memory as a whole.
#include "core/export/xlsx_writer.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include "core/base/grapheme_ranges.h"
#include "core/base/nfc.h"
#include "core/base/utf16.h"
#include "core/base/utf8.h"
#include "core/base/uuid.h"
#include "core/export/zip_file_writer.h"
#include "core/export_records/export_text.h"
#include "core/export_records/render_texts.h"

namespace vellumark {

using ExportText::firstCharacters;

namespace {

// Excel's limit for the text of one cell. Final lengths are measured in UTF-16 units, so an emoji
// outside the basic plane counts as two.
constexpr std::int64_t cellTextLimit = 32767;
// Twelve ASCII characters, so its byte size equals its UTF-16 length. cellText relies on that when
// it subtracts the marker from the limit.
constexpr std::string_view truncationMarker = " [truncated]";
// Also the interval at which writeSheet looks for a cancellation.
constexpr std::int64_t rowChunk = 500;
constexpr std::string_view declaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view mainNamespace =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view relationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view packageRelationships =
    "http://schemas.openxmlformats.org/package/2006/relationships";

// Printable ASCII with tabs and line breaks, short enough never to be cut: such a text passes
// every rule unchanged, so one pass over its bytes settles it.
bool plainASCII(std::string_view text) {
    if (static_cast<std::int64_t>(text.size()) > cellTextLimit)
        return false;
    for (char c : text) {
        // The cast matters where char is signed: bytes of 0x80 and above would turn negative and
        // fail the first comparison. DEL (0x7F) is turned away too, because keptScalar drops it.
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x7F || (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r'))
            return false;
    }
    return true;
}

bool keptScalar(char32_t c) {
    // Leaves out what XML 1.0 forbids (most C0 controls, surrogates, U+FFFE and U+FFFF) and also
    // DEL and the C1 controls 0x80 to 0x9F, which XML would allow.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0x7E) ||
           (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || c > 0xFFFF;
}

// The key for comparing sheet names, which a spreadsheet treats as equal regardless of case.
// Normalizing after lowercasing makes a composed and a decomposed "é" collide as well.
std::string lowerNFC(std::string_view text) {
    return Nfc::normalized(ExportText::lowerCased(text));
}

// The first `count` characters (grapheme clusters) of a text.
std::string isoTimestamp(Date date) {
    double seconds = std::floor(date.unixSeconds());
    // Checked before the cast, since converting NaN or an out-of-range double to an integer is
    // undefined. Such dates become 1970-01-01T00:00:00Z. The upper bound falls near the year 9892,
    // so later dates never need a fifth year digit.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 2.5e11)
        seconds = 0;
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    ::gmtime_r(&t, &parts);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900,
                       parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

void appendEscapedData(std::string_view text, std::string& out) {
    // Reduced first, escaped second: the length limit then counts real characters, and a cut
    // cannot land inside an entity such as "&amp;".
    XLSXWriter::escapeXML(XLSXWriter::cellText(text), out);
}

// Built on first use and shared by later workbooks. A cell names its style by position in cellXfs,
// so the order there is a contract with cellXML and writeSheet: 0 plain, 1 bold header, 2 date, 3
// time, 4 date and time, 5 duration, 6 wrapped text.
const std::string& stylesXML() {
    static const std::string styles = [] {
        std::string s(declaration);
        s += fmt::format("<styleSheet xmlns=\"{}\">", mainNamespace);
        // Custom number formats start at 164 because lower ids are reserved for built-in ones. The
        // brackets in "[h]" let hours run past a day: 90000 seconds show as 25:00:00 rather than
        // 1:00:00.
        s += "<numFmts count=\"4\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/>"
             "<numFmt numFmtId=\"165\" formatCode=\"hh:mm:ss\"/>"
             "<numFmt numFmtId=\"166\" formatCode=\"yyyy-mm-dd hh:mm:ss\"/>"
             "<numFmt numFmtId=\"167\" formatCode=\"[h]:mm:ss\"/></numFmts>";
        s += "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family "
             "val=\"2\"/></font>"
             "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>";
        // Spreadsheets reserve the first two fills for "none" and "gray125", so both are present
        // although the cell styles use just fill 0.
        s += "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
             "<fill><patternFill patternType=\"gray125\"/></fill></fills>";
        s += "<borders "
             "count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>";
        s += "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
             "borderId=\"0\"/></cellStyleXfs>";
        // The count must match the number of xf entries. New styles belong at the end, or the
        // indexes written into cells point at the wrong formats.
        s += "<cellXfs count=\"9\">"
             "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
             "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
             "applyFont=\"1\"/>"
             "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
             "applyNumberFormat=\"1\"/>"
             "<xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
             "applyNumberFormat=\"1\"/>"
             "<xf numFmtId=\"166\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
             "applyNumberFormat=\"1\"/>"
             "<xf numFmtId=\"167\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
             "applyNumberFormat=\"1\"/>"
             "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
             "applyAlignment=\"1\">"
             "<alignment wrapText=\"1\" vertical=\"top\"/></xf>"
             // 7 and 8: the two text styles again, in left-to-right reading order.
             "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
             "applyAlignment=\"1\"><alignment readingOrder=\"1\"/></xf>"
             "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
             "applyAlignment=\"1\">"
             "<alignment wrapText=\"1\" vertical=\"top\" readingOrder=\"1\"/></xf></cellXfs>";
        s += "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
             "builtinId=\"0\"/></cellStyles>";
        s += "</styleSheet>";
        return s;
    }();
    return styles;
}

const std::string& rootRelsXML() {
    // The entry point of the package: a reader follows these relationships to the workbook and the
    // core properties, so the targets must match the part names used in writeParts.
    static const std::string rels =
        std::string(declaration) +
        fmt::format("<Relationships xmlns=\"{}\">", packageRelationships) +
        fmt::format(
            "<Relationship Id=\"rId1\" Type=\"{}/officeDocument\" Target=\"xl/workbook.xml\"/>",
            relationshipsNamespace) +
        fmt::format("<Relationship Id=\"rId2\" Type=\"{}/metadata/core-properties\" "
                    "Target=\"docProps/core.xml\"/>",
                    packageRelationships) +
        "</Relationships>";
    return rels;
}

std::string contentTypesXML(std::size_t sheetCount) {
    std::string s(declaration);
    s += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" "
         "ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
         "<Override PartName=\"/docProps/core.xml\" "
         "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
         "<Override PartName=\"/xl/styles.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
    // Sheets are numbered from 1 here, in the workbook's relationships and in the part names.
    // Without its override a sheet would fall back to the plain "application/xml" default and not
    // be recognized as a worksheet.
    for (std::size_t n = 1; n <= sheetCount; ++n)
        s += fmt::format(
            "<Override PartName=\"/xl/worksheets/sheet{}.xml\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>",
            n);
    s += "</Types>";
    return s;
}

std::string workbookRelsXML(std::size_t sheetCount) {
    std::string s(declaration);
    s += fmt::format("<Relationships xmlns=\"{}\">", packageRelationships);
    // Sheet n gets "rId" plus n, the id that writeParts puts into the workbook's sheet list; the
    // two must stay in step.
    for (std::size_t n = 1; n <= sheetCount; ++n)
        s += fmt::format(
            "<Relationship Id=\"rId{}\" Type=\"{}/worksheet\" Target=\"worksheets/sheet{}.xml\"/>",
            n, relationshipsNamespace, n);
    // The styles take the first id after the sheets so that none is used twice: with three sheets
    // they get rId4.
    s += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/styles\" Target=\"styles.xml\"/>",
                     sheetCount + 1, relationshipsNamespace);
    s += "</Relationships>";
    return s;
}

Expected<void, ExportError> writePart(ZipFileWriter& zip, std::string_view name,
                                      std::string_view text, Date modified) {
    // For small parts held in memory as a whole. The first failing step returns its error and
    // leaves the archive unfinished; write then discards the part file.
    VELLUMARK_TRY(zip.beginEntry(name, modified));
    VELLUMARK_TRY(zip.write(text));
    return zip.finishEntry();
}

// The day number of the last instant asked for: a row's date and time cells share one. Lives for
// one sheet of one write, so it never outlives its zone.
struct DayNumbers {
    const icu::TimeZone& zone;
    // NaN is unequal to every number, so the first request is computed. A NaN request is likewise
    // recomputed each time instead of matching the stored value.
    double lastSeconds = std::nan("");
    double lastDay = 0;

    double of(double seconds) {
        if (seconds != lastSeconds) {
            lastDay = XLSXWriter::dayNumber(Date(seconds), zone);
            lastSeconds = seconds;
        }
        return lastDay;
    }
};

void cellXML(std::string& out, std::string_view reference, const XLSXCell& cell, bool wrap,
             DayNumbers& days) {
    using Kind = XLSXCell::Kind;
    // The start tag up to its closing ">", without a type for a number.
    auto open = [&](std::string_view type, std::string_view style) {
        // Each cell carries its own reference, such as "C7". That is why the cases below can write
        // nothing at all for a cell without shifting its neighbours.
        out += "<c r=\"";
        out += reference;
        out += '"';
        out += type;
        if (!style.empty()) {
            out += " s=\"";
            out += style;
            out += '"';
        }
        out += '>';
    };
    auto numeric = [&](double value, std::string_view style) {
        // "nan" and "inf" are not valid cell values, so such a number leaves the cell blank. Dates
        // that dayNumber cannot convert arrive here as NaN and end the same way.
        if (!std::isfinite(value))
            return;
        open("", style);
        out += "<v>";
        out += XLSXWriter::numberText(value);
        out += "</v></c>";
    };
    switch (cell.kind) {
    case Kind::text: {
        // Owns the reduced text while the view points into it, so it has to live until the text is
        // escaped. Plain ASCII skips the copy.
        std::string reduced;
        std::string_view text = cell.text;
        if (!plainASCII(text)) {
            reduced = XLSXWriter::cellText(text);
            text = reduced;
        }
        if (text.empty())
            return;
        // 6 wraps; 7 and 8 are the plain and the wrapping text in left-to-right reading order.
        open(" t=\"inlineStr\"", cell.leftToRight ? (wrap ? "8" : "7") : (wrap ? "6" : ""));
        // Without xml:space="preserve" a reader may drop spaces at the start and end of the text.
        out += "<is><t xml:space=\"preserve\">";
        XLSXWriter::escapeXML(text, out);
        out += "</t></is></c>";
        return;
    }
    case Kind::number:
        numeric(cell.value, "");
        return;
    case Kind::date:
        numeric(days.of(cell.value), "2");
        return;
    case Kind::time: {
        // A time is the fraction of a day: day number 45292.75 becomes 0.75, shown as 18:00:00.
        // Subtracting the floor keeps the result from 0 up to 1 for negative day numbers too.
        double day = days.of(cell.value);
        numeric(day - std::floor(day), "3");
        return;
    }
    case Kind::dateTime:
        numeric(days.of(cell.value), "4");
        return;
    case Kind::duration: {
        // Negative durations become 0. NaN fails the comparison, passes through and is left out by
        // numeric. Durations are stored in days: 5400 seconds give 0.0625, shown as 1:30:00.
        double seconds = cell.value <= 0 ? 0 : cell.value;
        numeric(seconds / 86400.0, "5");
        return;
    }
    case Kind::empty:
        return;
    }
}

} // namespace

XLSXSheet XLSXSheet::withRows(std::string name, std::vector<XLSXColumn> columns,
                              std::vector<Row> rows) {
    XLSXSheet sheet;
    sheet.name = std::move(name);
    sheet.columns = std::move(columns);
    // providedCount and provider stay unset, which makes rowCount and row use the stored rows.
    sheet.rows = std::move(rows);
    return sheet;
}

XLSXSheet XLSXSheet::withProvider(std::string name, std::vector<XLSXColumn> columns,
                                  std::int64_t count, Provider provider) {
    XLSXSheet sheet;
    sheet.name = std::move(name);
    sheet.columns = std::move(columns);
    // The count has to be known in advance because the sheet states its range before the first row
    // is asked for. A negative count means no rows.
    sheet.providedCount = std::max<std::int64_t>(count, 0);
    sheet.provider = std::move(provider);
    return sheet;
}

std::int64_t XLSXSheet::rowCount() const {
    // A provided count of 0 still wins over the stored rows: the test is whether a count is set,
    // not whether it is positive.
    return providedCount ? *providedCount : static_cast<std::int64_t>(rows.size());
}

XLSXSheet::Row XLSXSheet::row(std::int64_t index) const {
    // A provider takes precedence and receives the index without a range check; stored rows answer
    // an index outside their range with an empty row.
    if (provider)
        return provider(index);
    if (index < 0 || index >= static_cast<std::int64_t>(rows.size()))
        return {};
    return rows[static_cast<std::size_t>(index)];
}

// Makes text fit for a cell: repair the encoding, show writing-direction overrides, drop
// disallowed characters, then cut. The cut comes last so that it measures the text as it will be
// stored. The result is not yet escaped.
std::string XLSXWriter::cellText(std::string_view input) {
    if (plainASCII(input))
        return std::string(input);
    // Outside text may carry broken UTF-8; XML must not.
    std::string text = Utf8::isValid(input) ? std::string(input) : Utf8::repaired(input);
    text = showBidiOverrides(text);
    // Looks first and copies later, so text with nothing to remove is not rebuilt. Pure ASCII is
    // checked byte by byte without decoding.
    bool removes = false;
    if (!Utf8::isAscii(text)) {
        Utf8::forEachScalar(
            text, [&](char32_t c, std::size_t, std::size_t) { removes |= !keptScalar(c); });
    } else {
        for (unsigned char c : text)
            removes |= !keptScalar(c);
    }
    if (removes) {
        std::string kept;
        kept.reserve(text.size());
        Utf8::forEachScalar(text, [&](char32_t c, std::size_t offset, std::size_t length) {
            if (keptScalar(c))
                kept.append(text, offset, length);
        });
        text = std::move(kept);
    }
    // Every UTF-8 byte is at most one UTF-16 unit, so short texts need no measuring.
    if (static_cast<std::int64_t>(text.size()) <= cellTextLimit ||
        Utf16::length(text) <= cellTextLimit)
        return text;
    // Boundaries are UTF-16 offsets between grapheme clusters; cutting at one keeps an emoji
    // sequence or a letter with its accents whole.
    auto boundaries = GraphemeRanges::clusterBoundaries(text);
    // Leaves room for the marker: 32767 - 12 = 32755 units of text, so the cut text with its
    // marker still fits the limit.
    const std::int64_t budget = cellTextLimit - static_cast<std::int64_t>(truncationMarker.size());
    std::int64_t end = 0;
    // Stops at the last boundary within the budget. A two-unit emoji starting at 32754 would end
    // at 32756, so it is dropped whole and the text ends at 32754. If the first cluster alone is
    // too long, just the marker remains.
    for (std::int64_t boundary : boundaries) {
        if (boundary > budget)
            break;
        end = boundary;
    }
    std::string cut(Utf16::substring(text, Utf16Range{0, end}));
    cut += truncationMarker;
    return cut;
}

bool XLSXWriter::needsEscaping(std::string_view text) {
    // A carriage return is included because an XML parser turns a raw CR, alone or before an LF,
    // into an LF; written as "&#13;" it survives.
    return text.find_first_of("\r\"&'<>") != std::string_view::npos;
}

void XLSXWriter::escapeXML(std::string_view text, std::string& out) {
    // Appends to `out` without clearing it. Text with nothing to escape is added in one piece.
    if (!needsEscaping(text)) {
        out += text;
        return;
    }
    // Going byte by byte is fine for UTF-8: the bytes of multi-byte characters are all 0x80 or
    // above and cannot be mistaken for the ASCII characters below.
    for (char c : text) {
        switch (c) {
        case '\r':
            out += "&#13;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
}

// Turns a wished name into one a spreadsheet accepts: no line breaks or reserved characters, no
// apostrophe or space at the ends before shortening, at most 31 characters, and unique in `taken`.
// The caller passes the same set for all sheets of a workbook.
std::string XLSXWriter::sheetName(std::size_t position, std::string_view wished,
                                  std::set<std::string>& taken) {
    std::string reduced = cellText(wished);
    auto boundaries = GraphemeRanges::clusterBoundaries(reduced);
    std::string replaced;
    // Works on whole characters, so a CR LF pair, which is one grapheme cluster, becomes a single
    // "-". The bound `i + 1` also covers an empty boundary list. Example: "a/b" becomes "a-b".
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        std::string_view character =
            Utf16::substring(reduced, Utf16Range{boundaries[i], boundaries[i + 1]});
        char32_t first = Utf8::decode(character, 0).scalar;
        bool lineBreak =
            (first >= 0x0A && first <= 0x0D) || first == 0x85 || first == 0x2028 || first == 0x2029;
        if (lineBreak ||
            (character.size() == 1 &&
             std::string_view("[]:*?/\\").find(character[0]) != std::string_view::npos))
            replaced += '-';
        else
            replaced += character;
    }
    // A view into `replaced`; the name is copied out of it below. Apostrophes are trimmed because
    // they delimit sheet names in formulas.
    std::string_view trimmed = replaced;
    while (!trimmed.empty() && (trimmed.front() == '\'' || trimmed.front() == ' '))
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && (trimmed.back() == '\'' || trimmed.back() == ' '))
        trimmed.remove_suffix(1);
    // Nothing left means a name from the position, counted from 1: the third sheet becomes
    // "Sheet3". It still passes the check for duplicates.
    std::string name =
        trimmed.empty() ? "Sheet" + std::to_string(position + 1) : std::string(trimmed);
    name = firstCharacters(name, 31);
    if (taken.contains(lowerNFC(name))) {
        for (std::size_t k = 2;; ++k) {
            // The suffix counts toward the 31 characters: " (2)" leaves 27 for the name and "
            // (10)" leaves 26. With "Chat" taken, "chat" becomes "chat (2)". The loop ends because
            // `taken` is finite and each k gives a new suffix.
            std::string suffix = " (" + std::to_string(k) + ")";
            std::size_t room = 31 - std::min<std::size_t>(suffix.size(), 31);
            std::string candidate = firstCharacters(name, room) + suffix;
            if (!taken.contains(lowerNFC(candidate))) {
                name = std::move(candidate);
                break;
            }
        }
    }
    // Stores the comparison key, not the visible name, so later lookups must go through lowerNFC
    // too.
    taken.insert(lowerNFC(name));
    return name;
}

std::vector<std::string> XLSXWriter::sheetNames(const std::vector<std::string>& wished) {
    // Names are settled in order, so the first of several equal wishes keeps it unchanged. The
    // result has one name per wish at the same index, which writeParts depends on.
    std::set<std::string> taken;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < wished.size(); ++i)
        names.push_back(sheetName(i, wished[i], taken));
    return names;
}

std::string XLSXWriter::columnName(std::size_t index) {
    std::string letters;
    // Column letters count in base 26 without a zero digit, hence the n - 1 in both steps below.
    // Index 25 gives "Z"; index 26 starts with n = 27, yields "A", leaves n = 1 and yields another
    // "A": "AA".
    std::uint64_t n = static_cast<std::uint64_t>(index) + 1;
    while (n > 0) {
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
        n = (n - 1) / 26;
    }
    return letters;
}

std::string XLSXWriter::numberText(double value) {
    // Whole values print as plain digits, without a fraction or an exponent. The bound keeps the
    // cast within int64 and sends infinity to the general format; other values such as 0.0625 get
    // the shortest text that reads back as the same double.
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return fmt::format("{}", static_cast<std::int64_t>(value));
    return fmt::format("{}", value);
}

double XLSXWriter::dayNumber(Date date, const icu::TimeZone& zone) {
    // Fractions of a second are dropped, rounding down for instants before 1970 as well.
    double t = std::floor(date.unixSeconds());
    if (!std::isfinite(t))
        return std::nan("");
    std::int32_t raw = 0;
    std::int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    // ICU takes milliseconds; `false` says the instant is in UTC, not local time. The raw offset
    // and the daylight-saving part are added, and if the lookup fails the instant is shown in UTC.
    zone.getOffset(t * 1000.0, false, raw, dst, status);
    double offset = U_SUCCESS(status) ? (static_cast<double>(raw) + dst) / 1000.0 : 0.0;
    // 25569 is the spreadsheet day number of 1970-01-01. For 11:00 UTC on that day in a zone one
    // hour ahead: (39600 + 3600) / 86400 + 25569 = 25569.5, local noon.
    return (t + offset) / 86400.0 + 25569.0;
}

std::string XLSXWriter::rangeReference(const XLSXSheet& sheet, bool absolute) {
    std::string last = columnName(sheet.columns.empty() ? 0 : sheet.columns.size() - 1);
    // One more than the data rows, for the header: 3 columns and 10 rows give "A1:C11", or
    // "$A$1:$C$11" when absolute. A sheet without columns still covers column A.
    std::string rows = std::to_string(sheet.rowCount() + 1);
    if (absolute)
        return "$A$1:$" + last + "$" + rows;
    return "A1:" + last + rows;
}

// Streams the content of one worksheet; the caller opens and closes its archive entry. The schema
// fixes the order of the elements: dimension, views, format, columns, data, filter, margins.
// Moving one can make a spreadsheet report the file as damaged.
Expected<void, ExportError> XLSXWriter::writeSheet(ZipFileWriter& zip, const XLSXSheet& sheet,
                                                   bool first, const icu::TimeZone& zone) const {
    // At least one, so a sheet without column definitions still has a letter for the first cell of
    // each row.
    std::size_t columnCount = std::max<std::size_t>(sheet.columns.size(), 1);
    std::vector<std::string> letters;
    letters.reserve(columnCount);
    for (std::size_t i = 0; i < columnCount; ++i)
        letters.push_back(columnName(i));

    std::string out(declaration);
    out += fmt::format("<worksheet xmlns=\"{}\" xmlns:r=\"{}\">", mainNamespace,
                       relationshipsNamespace);
    out += "<dimension ref=\"" + rangeReference(sheet, false) + "\"/>";
    // The first sheet alone is marked as selected, in line with activeTab="0" in the workbook. Two
    // selected tabs would open as a group, where an edit goes to both.
    out += first ? "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\">"
                 : "<sheetViews><sheetView workbookViewId=\"0\">";
    out +=
        "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
        "<selection pane=\"bottomLeft\" activeCell=\"A2\" sqref=\"A2\"/></sheetView></sheetViews>"
        "<sheetFormatPr defaultRowHeight=\"15\"/>";
    // The schema does not allow an empty <cols> element, so it is left out when there are no
    // columns.
    if (!sheet.columns.empty()) {
        out += "<cols>";
        for (std::size_t n = 1; n <= sheet.columns.size(); ++n)
            out += fmt::format("<col min=\"{}\" max=\"{}\" width=\"{}\" customWidth=\"1\"/>", n, n,
                               numberText(sheet.columns[n - 1].width));
        out += "</cols>";
    }
    out += "<sheetData><row r=\"1\">";
    for (std::size_t i = 0; i < sheet.columns.size(); ++i) {
        std::string title = cellText(sheet.columns[i].title);
        // An empty title leaves its header cell out; the later ones keep their columns through
        // their references.
        if (title.empty())
            continue;
        out +=
            "<c r=\"" + letters[i] + "1\" t=\"inlineStr\" s=\"1\"><is><t xml:space=\"preserve\">";
        escapeXML(title, out);
        out += "</t></is></c>";
    }
    out += "</row>";
    VELLUMARK_TRY(zip.write(out));
    out.clear();
    // A guess at the size of a chunk, to avoid repeated growth: 500 rows of 10 columns reserve
    // 240000 bytes. Longer text simply grows the buffer.
    out.reserve(static_cast<std::size_t>(rowChunk) * 48 * columnCount);

    std::int64_t count = sheet.rowCount();
    std::string reference;
    DayNumbers days{zone};
    for (std::int64_t k = 0; k < count; ++k) {
        // Data starts in row 2, below the header, so index 0 is written as row 2.
        std::string rowNumber = std::to_string(k + 2);
        out += "<row r=\"" + rowNumber + "\">";
        XLSXSheet::Row cells = sheet.row(k);
        // Cells beyond the last column are ignored, which keeps `letters` within bounds and the
        // data inside the stated range. A shorter row leaves its remaining cells blank.
        std::size_t limit = std::min(cells.size(), columnCount);
        for (std::size_t i = 0; i < limit; ++i) {
            reference.assign(letters[i]);
            reference += rowNumber;
            bool wrap = i < sheet.columns.size() && sheet.columns[i].wrap;
            cellXML(out, reference, cells[i], wrap, days);
        }
        out += "</row>";
        // True after rows 500, 1000 and so on. The cancellation is checked before the chunk is
        // written; a remainder of fewer than 500 rows goes out with the closing tags.
        if ((k + 1) % rowChunk == 0) {
            VELLUMARK_TRY(checkCancellation(cancellation));
            VELLUMARK_TRY(zip.write(out));
            out.clear();
        }
    }
    out += "</sheetData><autoFilter ref=\"" + rangeReference(sheet, false) + "\"/>";
    out += "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
           "footer=\"0.3\"/>";
    out += "</worksheet>";
    return zip.write(out);
}

Expected<void, ExportError> XLSXWriter::writeParts(ZipFileWriter& zip,
                                                   const std::vector<XLSXSheet>& sheets,
                                                   const icu::TimeZone& zone) const {
    std::vector<std::string> wished;
    for (const auto& sheet : sheets)
        wished.push_back(sheet.name);
    // Settled once for the whole workbook: the sheet list and the filter names below must use
    // exactly the same names.
    std::vector<std::string> names = sheetNames(wished);

    std::string core(declaration);
    core +=
        "<cp:coreProperties "
        "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
    // An unset title leaves the element out, while the creator is written even when empty.
    if (title) {
        core += "<dc:title>";
        appendEscapedData(*title, core);
        core += "</dc:title>";
    }
    core += "<dc:creator>";
    appendEscapedData(creator, core);
    core += "</dc:creator>";
    std::string stamp = isoTimestamp(modified);
    core += "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" + stamp + "</dcterms:created>";
    core += "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + stamp + "</dcterms:modified>";
    core += "</cp:coreProperties>";

    std::string workbook(declaration);
    workbook += fmt::format("<workbook xmlns=\"{}\" xmlns:r=\"{}\">", mainNamespace,
                            relationshipsNamespace);
    workbook += "<bookViews><workbookView activeTab=\"0\"/></bookViews><sheets>";
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        workbook += "<sheet name=\"";
        escapeXML(names[i], workbook);
        // sheetId and the relationship id count from 1, whereas localSheetId below counts from 0.
        workbook += fmt::format("\" sheetId=\"{}\" r:id=\"rId{}\"/>", i + 1, i + 1);
    }
    workbook += "</sheets><definedNames>";
    // A spreadsheet keeps the range of each autofilter under this reserved hidden name, scoped to
    // its sheet. It has to match the autoFilter range that writeSheet puts into the sheet.
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        std::string quoted;
        // Inside a quoted sheet name an apostrophe is doubled: a sheet called It's gives
        // 'It''s'!$A$1:$C$11. Quoting comes before XML escaping, since it belongs to the formula
        // and not to the markup.
        for (char c : names[i]) {
            quoted += c;
            if (c == '\'')
                quoted += '\'';
        }
        workbook += fmt::format(
            "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"{}\" hidden=\"1\">", i);
        escapeXML("'" + quoted + "'!" + rangeReference(sheets[i], true), workbook);
        workbook += "</definedName>";
    }
    workbook += "</definedNames></workbook>";

    VELLUMARK_TRY(writePart(zip, "[Content_Types].xml", contentTypesXML(sheets.size()), modified));
    VELLUMARK_TRY(writePart(zip, "_rels/.rels", rootRelsXML(), modified));
    VELLUMARK_TRY(writePart(zip, "docProps/core.xml", core, modified));
    VELLUMARK_TRY(writePart(zip, "xl/workbook.xml", workbook, modified));
    VELLUMARK_TRY(
        writePart(zip, "xl/_rels/workbook.xml.rels", workbookRelsXML(sheets.size()), modified));
    VELLUMARK_TRY(writePart(zip, "xl/styles.xml", stylesXML(), modified));
    // Sheets come last and are streamed in the order of `names`, so sheet i becomes part i + 1, as
    // announced in the content types and relationships.
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        VELLUMARK_TRY(zip.beginEntry(fmt::format("xl/worksheets/sheet{}.xml", i + 1), modified));
        VELLUMARK_TRY(writeSheet(zip, sheets[i], i == 0, zone));
        VELLUMARK_TRY(zip.finishEntry());
    }
    return zip.finish();
}

Expected<void, ExportError> XLSXWriter::write(const std::vector<XLSXSheet>& sheets,
                                              const std::filesystem::path& target) const {
    // A workbook needs at least one sheet; refusing here means no file is created.
    if (sheets.empty())
        return Unexpected(ExportError{ExportError::Kind::noSheets, {}, 0});
    // Declared before the archive writer, so the zone it is given outlives it.
    auto zone = exportTimeZone(timeZone);
    // In the target's own folder, because a rename is atomic just within one file system. The
    // random name keeps two exports to the same target from sharing a part file.
    std::filesystem::path part = target.parent_path() / ("." + Uuid::randomString() + ".xlsx.part");
    auto zip =
        ZipFileWriter::create(part, *zone, {}, [this] { return cancelRequested(cancellation); });
    if (!zip)
        return Unexpected(zip.error());
    auto written = writeParts(**zip, sheets, *zone);
    // Destroys the archive writer before its file is renamed or removed.
    zip->reset();
    // Runs if all parts succeeded, and replaces an existing target. A failed rename becomes the
    // result, with errno read before another call can change it.
    if (written && ::rename(part.c_str(), target.c_str()) != 0)
        written = Unexpected(ExportError::fileSystem(errno, target.string()));
    if (!written) {
        // A failure to delete the part file is ignored so that the caller gets the error that
        // stopped the export.
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        return written;
    }
    return {};
}

} // namespace vellumark
