// The export pipeline's one error type: archive and file failures, the PDF that could not be made,
// and cancellation, which is its own case and never counts as a failure.
#pragma once

#include <cerrno>
#include <string>

namespace vellumark {

struct ExportError {
    enum class Kind {
        // The export's cancellation flag (or its task's stop request) was seen.
        cancelled,
        invalidEntryName,
        cannotCreateFolder,
        // The chosen destination is a file, a dangling link or lies under a file: `detail` is its
        // path.
        notAFolder,
        // The chosen destination's path no longer leads to the folder the export was begun in
        // (moved, renamed, removed, replaced by another folder of that name, unmounted): `detail`
        // is its path.
        destinationMoved,
        fileNotWritten,
        archiveTooLarge,
        tooManyEntries,
        // A file operation failed: `errorNumber` is the errno, `detail` the path.
        fileSystem,
        // The PDF step could not create its document.
        pdfNotCreated,
        // A workbook needs at least one sheet.
        noSheets,
        // Archive data written with no entry open, or an entry begun inside another.
        entryNotOpen,
        entryAlreadyOpen,
    };

    Kind kind = Kind::fileNotWritten;
    // The entry name, folder path, file path or "deflate", as the case says.
    std::string detail;
    int errorNumber = 0;

    static ExportError cancelled() { return {Kind::cancelled, {}, 0}; }
    static ExportError invalidEntryName(std::string name) {
        return {Kind::invalidEntryName, std::move(name), 0};
    }
    static ExportError cannotCreateFolder(std::string path) {
        return {Kind::cannotCreateFolder, std::move(path), 0};
    }
    static ExportError notAFolder(std::string path) {
        return {Kind::notAFolder, std::move(path), 0};
    }
    static ExportError destinationMoved(std::string path) {
        return {Kind::destinationMoved, std::move(path), 0};
    }
    // `errorNumber`, when known, is the system's reason, so that a full disk or a refused folder
    // is told as such.
    static ExportError fileNotWritten(std::string what, int errorNumber = 0) {
        return {Kind::fileNotWritten, std::move(what), errorNumber};
    }
    static ExportError archiveTooLarge() { return {Kind::archiveTooLarge, {}, 0}; }
    static ExportError tooManyEntries() { return {Kind::tooManyEntries, {}, 0}; }
    static ExportError fileSystem(int errorNumber, std::string path) {
        return {Kind::fileSystem, std::move(path), errorNumber};
    }
    // What a writer's errno means to the export: ECANCELED, a stop the writer heard between its
    // pieces, is the cancellation; anything else is the file system's failure at `path`.
    static ExportError ofWriter(int errorNumber, std::string path) {
        return errorNumber == ECANCELED ? cancelled() : fileSystem(errorNumber, std::move(path));
    }
    static ExportError pdfNotCreated(std::string path) {
        return {Kind::pdfNotCreated, std::move(path), 0};
    }

    bool isCancellation() const { return kind == Kind::cancelled; }

    friend bool operator==(const ExportError&, const ExportError&) = default;
};

// The case's English sentence (never looked up in a string table).
std::string description(const ExportError& error);

} // namespace vellumark
