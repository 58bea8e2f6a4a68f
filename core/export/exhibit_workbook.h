// What the exhibit workbook contains: the Summary, Messages, Calls and Attachments sheets, their
// columns and the exact text or value of every cell, with redaction applied.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unicode/timezone.h>

#include "core/export/bundle_request.h"
#include "core/export/xlsx_writer.h"
#include "core/model/export_date_formatter.h"
#include "core/model/service.h"

namespace vellumark {

namespace ExhibitWorkbook {

// The Messages sheet reads the selection while it is written: keep it alive until then.
std::vector<XLSXSheet> make(const ExportSelection& selection, const ExhibitOptions& options,
                            const std::vector<Redaction>& redactions,
                            const std::map<std::string, std::vector<SourceKind>>& sources,
                            const std::vector<ExportedAttachment>& attachments,
                            const PDFRenderOutput& pdf, const ExportDocumentInfo& info,
                            Date exportDate, const std::optional<std::string>& pdfFileName);

// "Europe/Berlin (UTC+02:00)" for a summer date.
std::string zoneText(const icu::TimeZone& zone, Date date);

// "yyyy-MM-dd HH:mm:ss zzz" in the zone, whole seconds.
WholeSecondDateFormatter timestampFormatter(const icu::TimeZone& zone);

std::vector<std::pair<std::string, std::string>>
summaryRows(const ExportSelection& selection, const ExhibitOptions& options,
            const RedactionDictionary& resolved, const std::vector<ExportedAttachment>& attachments,
            std::int64_t pageCount, const ExportDocumentInfo& info, Date exportDate,
            const std::optional<std::string>& pdfFileName, const RedactionTerms& terms);

} // namespace ExhibitWorkbook

// The label of a service in the workbook and the text copy ("SMS", "Unknown").
std::string_view exportLabel(Service service);
// The label of a source kind in the workbook ("Mac Messages").
std::string_view exportLabel(SourceKind kind);

} // namespace vellumark
