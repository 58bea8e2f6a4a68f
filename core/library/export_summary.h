// What a finished export produced, for the export sheet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vellumark {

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
