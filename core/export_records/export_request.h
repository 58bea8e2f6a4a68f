// What an export is asked to contain, the merged messages it is made from, and what it produced.
// The library builds the first two and shows the last; they live here, below the export, so that
// the export can take and give them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/model/exhibit_options.h"
#include "core/model/message.h"
#include "core/model/redaction.h"
#include "core/model/source_kind.h"
#include "core/export_records/exhibit_pdf_renderer.h"
#include "core/export_records/export_scope.h"

namespace vellumark {

struct ExportRequest {
    std::string conversationID;
    std::optional<DateInterval> dateRange;
    // Keys of picked messages: an evidence id, an id or a merged id.
    std::set<std::string> pickedMessageIDs;
    std::int64_t context = 0;
    bool includeCalls = false;
    std::vector<Redaction> redactions;
    ExhibitOptions options;
    ExhibitPageSize paperSize = ExhibitPageSize::usLetter;
    std::filesystem::path destinationFolder;
    std::optional<std::vector<std::string>> sourceIDs;
    std::vector<std::string> redactionTerms;
    bool includeTextAppendix = false;
};

// The merged messages of one conversation in ascending date order.
struct MergedMessages {
    std::vector<Message> messages;
    // Message id to the kinds of the sources it was found in.
    std::map<std::string, std::vector<SourceKind>> sources;
    // Message id to the number of copies folded into it.
    std::map<std::string, std::int64_t> copyCounts;
    // Other keys (ids of folded copies) to the merged message's id.
    std::map<std::string, std::string> aliases;
    // Copies folded away: over all messages, copies less one.
    std::int64_t duplicatesRemoved = 0;
};

struct ExportSummary {
    std::filesystem::path folderURL;
    std::filesystem::path pdfURL;
    std::filesystem::path workbookURL;
    std::int64_t pageCount = 0;
    std::int64_t messageCount = 0;
    std::int64_t attachmentCount = 0;
    std::int64_t missingAttachmentCount = 0;
    // The first and the last Bates number joined by " to "; absent without Bates numbers.
    std::optional<std::string> batesRange;
};

} // namespace vellumark
