// First match wins, as the library's boundary promises: own errors pass, backup errors keep
// their own sentence as the detail, refused access is noAccess whatever the source.
#include "core/library/library_error_mapping.h"

#include "core/base/casing.h"

namespace vellumark {
namespace {

// Lowercasing first makes the search ignore ASCII case, so "Malformed database schema" and "SCHEMA
// error" both match.
bool mentionsSchema(std::string_view text) {
    return Casing::asciiLowercased(text).find("schema") != std::string::npos;
}

} // namespace

LibraryError sourceUnreadable(std::string detail, bool isBackup) {
    return isBackup ? LibraryError::backupUnreadable(std::move(detail))
                    : LibraryError::messagesUnreadable(std::move(detail));
}

// Already the library's own type, so it passes through unchanged, detail and title included. The
// flag is unnamed because the kind has been decided.
LibraryError libraryErrorFromError(const LibraryError& error, bool) {
    return error;
}

// The flag is ignored because this error type already implies a backup: whatever has no kind of
// its own becomes backupUnreadable.
LibraryError libraryErrorFromError(const IPhoneBackupError& error, bool) {
    using Kind = IPhoneBackupError::Kind;
    switch (error.kind) {
    case Kind::passwordRequired:
        return LibraryError::of(LibraryError::Kind::passwordRequired);
    case Kind::wrongPassword:
        return LibraryError::of(LibraryError::Kind::wrongPassword);
    // A backup closed under a running request is reported like a source that has gone, which asks
    // the user to refresh the list.
    case Kind::closed:
        return LibraryError::of(LibraryError::Kind::sourceNotFound);
    case Kind::cancelled:
        return LibraryError::of(LibraryError::Kind::cancelled);
    // Takes every kind not named above, including one added later, and keeps its sentence as the
    // detail.
    default:
        return LibraryError::backupUnreadable(description(error));
    }
}

LibraryError libraryErrorFromError(const BackupLocatorError& error, bool) {
    if (error.kind == BackupLocatorError::Kind::permissionDenied)
        return LibraryError::of(LibraryError::Kind::noAccess);
    return LibraryError::backupUnreadable(description(error));
}

LibraryError libraryErrorFromError(const std::error_code& error, bool isBackup) {
    // Access is tested before the general case, otherwise a refused folder would be shown as a
    // damaged source and the user would not learn that permissions are the cause.
    if (BackupLocator::classifyAccessError(error) == AccessErrorKind::permissionDenied)
        return LibraryError::of(LibraryError::Kind::noAccess);
    return sourceUnreadable(error.message(), isBackup);
}

LibraryError libraryErrorFromError(const SQLiteReaderError& error, bool isBackup) {
    // Must come first: past this point a cancelled read would be reported as an unreadable source.
    if (error.isCancellation())
        return LibraryError::of(LibraryError::Kind::cancelled);
    return sourceUnreadable(describeStoreError(error), isBackup);
}

LibraryError libraryErrorFromError(const MessagesDatabaseError& error, bool isBackup) {
    return sourceUnreadable(describeStoreError(error), isBackup);
}

// The two database cases hand their nested error back to this overload set, so the rules for that
// type apply and isBackup still picks between the backup and the Mac wording.
LibraryError libraryErrorFromError(const MessagesOpenError& error, bool isBackup) {
    switch (error.kind) {
    case MessagesOpenError::Kind::accessDenied:
        return LibraryError::of(LibraryError::Kind::noAccess);
    case MessagesOpenError::Kind::notAMessagesDatabase:
        return libraryErrorFromError(error.schema, isBackup);
    case MessagesOpenError::Kind::database:
        return libraryErrorFromError(error.database, isBackup);
    }
    // Only a kind outside the three cases above gets here; its own sentence becomes the detail.
    return sourceUnreadable(description(error), isBackup);
}

LibraryError libraryErrorFromError(const ExportFailure& failure, bool) {
    switch (failure.kind) {
    case ExportFailure::Kind::cancelled:
        return LibraryError::of(LibraryError::Kind::cancelled);
    case ExportFailure::Kind::nothingToExport:
        return LibraryError::of(LibraryError::Kind::nothingToExport);
    case ExportFailure::Kind::exportFailed:
        // Leaves the switch for the shared return below, which also serves any value outside the
        // enum.
        break;
    }
    return LibraryError::exportFailed(failure.reason);
}

// Gives the detail kept beside the user-facing sentence, not the sentence itself. copyFailed
// passes its message through untouched, while openFailed replaces the message with one of two
// fixed texts.
std::string describeStoreError(const SQLiteReaderError& error) {
    using Kind = SQLiteReaderError::Kind;
    switch (error.kind) {
    case Kind::fileNotFound:
        return "the database file is missing";
    case Kind::copyFailed:
        return error.message;
    case Kind::openFailed:
        // The message text is the only thing consulted to tell the two apart: one that contains
        // "schema" in any ASCII case gives the first wording, any other the second.
        return mentionsSchema(error.message) ? "the database has a schema Vellumark does not read"
                                             : "the database is damaged or not a database";
    default:
        return description(error);
    }
}

std::string describeStoreError(const MessagesDatabaseError& error) {
    return error.detail;
}

} // namespace vellumark
