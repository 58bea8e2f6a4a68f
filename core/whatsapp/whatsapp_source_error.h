// The error of opening, building and reading an imported WhatsApp export: an import error of the
// export itself, or the failure of a file, the temporary storage or hashing met on the way.
// Cancellation is its own case and survives every wrapping.
#pragma once

#include <string>

#include "core/base/cancellation.h"
#include "core/base/file_sha256.h"
#include "core/storage/safe_file.h"
#include "core/storage/temporary_storage.h"
#include "core/whatsapp/whatsapp_export_types.h"

namespace vellumark::WhatsApp {

struct WhatsAppSourceError {
    enum class Kind { import, file, temporaryStorage, hashing, cancelled };

    Kind kind = Kind::import;
    WhatsAppImportError importError;
    SafeFileError fileError;
    TemporaryStorageError storageError;
    FileHashError hashError;

    WhatsAppSourceError() = default;
    // An import error that says the work was cancelled becomes the cancellation case.
    WhatsAppSourceError(WhatsAppImportError error)
        : kind(error.isCancelled() ? Kind::cancelled : Kind::import),
          importError(std::move(error)) {}
    WhatsAppSourceError(SafeFileError error) : kind(Kind::file), fileError(std::move(error)) {}
    WhatsAppSourceError(TemporaryStorageError error)
        : kind(Kind::temporaryStorage), storageError(std::move(error)) {}
    WhatsAppSourceError(FileHashError error) : kind(Kind::hashing), hashError(std::move(error)) {}
    WhatsAppSourceError(Cancelled)
        : kind(Kind::cancelled), importError(WhatsAppImportError::cancelled()) {}

    bool isCancelled() const { return kind == Kind::cancelled; }

    friend bool operator==(const WhatsAppSourceError&, const WhatsAppSourceError&) = default;
};

// One English sentence (an import error gives its own explanation).
std::string description(const WhatsAppSourceError& error);

} // namespace vellumark::WhatsApp
