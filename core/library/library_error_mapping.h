// The lower layers' errors turned into the library's one error at its boundary: backups, the
// backup scan, the Messages database, the snapshot reader and WhatsApp exports. A cancellation
// stays a cancellation.
#pragma once

#include <string>
#include <system_error>

#include "core/backup/backup_locator.h"
#include "core/backup/iphone_backup_error.h"
#include "core/library/library_error.h"
#include "core/messages/messages_database_error.h"
#include "core/storage/sqlite_reader_error.h"
#include "core/whatsapp/whatsapp_source_error.h"

namespace vellumark {

LibraryError libraryErrorFromError(const LibraryError& error, bool isBackup);
LibraryError libraryErrorFromError(const IPhoneBackupError& error, bool isBackup);
LibraryError libraryErrorFromError(const BackupLocatorError& error, bool isBackup);
// A refused access (EACCES, EPERM) is noAccess; any other file error is unreadable.
LibraryError libraryErrorFromError(const std::error_code& error, bool isBackup);
LibraryError libraryErrorFromError(const SQLiteReaderError& error, bool isBackup);
LibraryError libraryErrorFromError(const MessagesDatabaseError& error, bool isBackup);
LibraryError libraryErrorFromError(const MessagesOpenError& error, bool isBackup);
// Opening or building an export: whatsAppImport with the error's sentence, and its title when the
// export itself was the problem (a failed file or hash read has none). `isBackup` plays no part.
LibraryError libraryErrorFromError(const WhatsApp::WhatsAppSourceError& error,
                                   bool isBackup = false);

// The detail text of an error met while reading a database.
std::string describeStoreError(const SQLiteReaderError& error);
std::string describeStoreError(const MessagesDatabaseError& error);

} // namespace vellumark
