// The lower layers' errors turned into the library's one error at its boundary: backups, the
// backup scan, file errors, the Messages database, the snapshot reader and the export of an
// exhibit. A cancellation stays a cancellation. WhatsApp's errors map beside the rest of WhatsApp
// in the library (WhatsAppLibrary::importError, sourceError).
#pragma once

#include <string>
#include <system_error>

#include "core/backup/backup_locator.h"
#include "core/backup/iphone_backup_error.h"
#include "core/export/export_driver.h"
#include "core/library/library_error.h"
#include "core/messages/messages_database_error.h"
#include "core/storage/sqlite_reader_error.h"

namespace vellumark {

LibraryError libraryErrorFromError(const LibraryError& error, bool isBackup);
LibraryError libraryErrorFromError(const IPhoneBackupError& error, bool isBackup);
LibraryError libraryErrorFromError(const BackupLocatorError& error, bool isBackup);
// A refused access (EACCES, EPERM) is noAccess; any other file error is unreadable.
LibraryError libraryErrorFromError(const std::error_code& error, bool isBackup);
LibraryError libraryErrorFromError(const SQLiteReaderError& error, bool isBackup);
LibraryError libraryErrorFromError(const MessagesDatabaseError& error, bool isBackup);
LibraryError libraryErrorFromError(const MessagesOpenError& error, bool isBackup);

// A source that could not be read, with `detail` as the reason: backupUnreadable for a backup,
// else messagesUnreadable.
LibraryError sourceUnreadable(std::string detail, bool isBackup);

// An export that did not finish: a cancellation stays one, an empty selection is nothingToExport,
// and anything else is exportFailed with the export's sentence. `isBackup` plays no part.
LibraryError libraryErrorFromError(const ExportFailure& failure, bool isBackup = false);

// The detail text of an error met while reading a database.
std::string describeStoreError(const SQLiteReaderError& error);
std::string describeStoreError(const MessagesDatabaseError& error);

} // namespace vellumark
