// Sentences of the export errors; a file-system failure names the system's reason and the path.
#include "core/export_records/export_error.h"

#include <cstring>

namespace vellumark {

// Turns an export error into one English sentence by its kind. Kinds that concern a particular
// name or path append `detail`, which the factory functions in the header fill; the others are
// fixed text.
std::string description(const ExportError& error) {
    using Kind = ExportError::Kind;
    switch (error.kind) {
    case Kind::cancelled:
        return "The export was cancelled.";
    case Kind::invalidEntryName:
        return "Invalid archive entry name: " + error.detail;
    case Kind::cannotCreateFolder:
        return "Could not create the export folder at " + error.detail + ".";
    case Kind::notAFolder:
        return "The chosen place is not a folder: " + error.detail;
    case Kind::destinationMoved:
        return "The chosen folder was moved or replaced during the export: " + error.detail;
    case Kind::fileNotWritten:
        return "The file was not written: " + error.detail;
    case Kind::archiveTooLarge:
        return "The archive is larger than 4 GB, which needs ZIP64 (not supported).";
    case Kind::tooManyEntries:
        return "The archive has more than 65,535 entries (not supported).";
    case Kind::fileSystem:
        // The system's reason comes first, then the path: ENOENT on "/out/a.zip" gives "No such
        // file or directory: /out/a.zip" on Linux.
        return std::string(std::strerror(error.errorNumber)) + ": " + error.detail;
    case Kind::pdfNotCreated:
        return "The PDF could not be created.";
    case Kind::noSheets:
        return "A workbook needs at least one sheet.";
    case Kind::entryNotOpen:
        return "Archive data was written outside an entry.";
    case Kind::entryAlreadyOpen:
        return "An archive entry was begun while another was open: " + error.detail;
    }
    // The switch has no default, so a compiler can warn when a new kind lacks a sentence; a value
    // outside the enum yields an empty string.
    return {};
}

} // namespace vellumark
