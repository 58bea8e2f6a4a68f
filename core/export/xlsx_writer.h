// A workbook writer of our own: every part of an Office Open XML spreadsheet generated as text and
// streamed into the ZIP writer, large sheets row by row from a provider, each sheet with a bold
// header row, a frozen pane, fixed widths and an autofilter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/timezone.h>

#include "core/base/date.h"
#include "core/base/expected.h"
#include "core/export_records/export_cancellation.h"
#include "core/export_records/export_error.h"

namespace vellumark {

class ZipFileWriter;

struct XLSXCell {
    enum class Kind { text, number, date, time, dateTime, duration, empty };
    Kind kind = Kind::empty;
    std::string text;
    double value = 0;
    // A text that reads left to right whatever its first letter: the cell's reading order says
    // so, since a spreadsheet otherwise takes a cell's direction from its first strong letter.
    bool leftToRight = false;

    static XLSXCell makeText(std::string text) { return {Kind::text, std::move(text), 0}; }
    static XLSXCell makeLeftToRightText(std::string text) {
        return {Kind::text, std::move(text), 0, true};
    }
    static XLSXCell makeNumber(double value) { return {Kind::number, {}, value}; }
    static XLSXCell makeDate(Date date) {
        return {Kind::date, {}, date.secondsSinceReferenceDate()};
    }
    static XLSXCell makeTime(Date date) {
        return {Kind::time, {}, date.secondsSinceReferenceDate()};
    }
    static XLSXCell makeDateTime(Date date) {
        return {Kind::dateTime, {}, date.secondsSinceReferenceDate()};
    }
    static XLSXCell makeDuration(double seconds) { return {Kind::duration, {}, seconds}; }
    static XLSXCell makeEmpty() { return {}; }

    friend bool operator==(const XLSXCell&, const XLSXCell&) = default;
};

struct XLSXColumn {
    std::string title;
    double width = 10;
    bool wrap = false;
    friend bool operator==(const XLSXColumn&, const XLSXColumn&) = default;
};

struct XLSXSheet {
    using Row = std::vector<XLSXCell>;
    using Provider = std::function<Row(std::int64_t)>;

    std::string name;
    std::vector<XLSXColumn> columns;
    std::vector<Row> rows;
    std::optional<std::int64_t> providedCount;
    Provider provider;

    static XLSXSheet withRows(std::string name, std::vector<XLSXColumn> columns,
                              std::vector<Row> rows);
    static XLSXSheet withProvider(std::string name, std::vector<XLSXColumn> columns,
                                  std::int64_t count, Provider provider);

    std::int64_t rowCount() const;
    Row row(std::int64_t index) const;
};

struct XLSXWriter {
    // The zone date and time cells and the entries' timestamps are expressed in.
    std::string timeZone = "UTC";
    Date modified;
    std::optional<std::string> title;
    std::string creator;
    ExportCancellationRef cancellation;

    // Writes the workbook to `target` through a hidden part file beside it that takes the
    // target's name in one atomic rename, so an old workbook stays whole until the new one is.
    Expected<void, ExportError> write(const std::vector<XLSXSheet>& sheets,
                                      const std::filesystem::path& target) const;

    // Text and value rules.
    static std::string cellText(std::string_view text);
    static bool needsEscaping(std::string_view text);
    static void escapeXML(std::string_view text, std::string& out);
    static std::vector<std::string> sheetNames(const std::vector<std::string>& wished);
    static std::string sheetName(std::size_t position, std::string_view wished,
                                 std::set<std::string>& taken);
    static std::string columnName(std::size_t index);
    static std::string numberText(double value);
    // The spreadsheet day number of an instant in the zone; NaN for a date that is not finite.
    static double dayNumber(Date date, const icu::TimeZone& zone);
    static std::string rangeReference(const XLSXSheet& sheet, bool absolute);

private:
    Expected<void, ExportError> writeParts(ZipFileWriter& zip, const std::vector<XLSXSheet>& sheets,
                                           const icu::TimeZone& zone) const;
    Expected<void, ExportError> writeSheet(ZipFileWriter& zip, const XLSXSheet& sheet, bool first,
                                           const icu::TimeZone& zone) const;
};

} // namespace vellumark
