// Sentences of the export-source error: each wrapped error speaks for itself.
#include "core/whatsapp/whatsapp_source_error.h"

namespace vellumark::WhatsApp {

// Turns an export-source error into one sentence by switching on its kind. An import error or a
// cancellation is answered by the description of importError, the three other kinds put the
// description of their wrapped error in brackets, and a kind outside the enumeration reaches the
// last sentence.
std::string description(const WhatsAppSourceError& error) {
    switch (error.kind) {
    case WhatsAppSourceError::Kind::import:
    case WhatsAppSourceError::Kind::cancelled:
        return description(error.importError);
    case WhatsAppSourceError::Kind::file:
        return "The file could not be written or read (" + description(error.fileError) + ").";
    case WhatsAppSourceError::Kind::temporaryStorage:
        return "The folder for extracted attachments could not be made (" +
               description(error.storageError) + ").";
    case WhatsAppSourceError::Kind::hashing:
        return "The file could not be read to take its fingerprint (" +
               description(error.hashError) + ").";
    }
    return "The WhatsApp export could not be read.";
}

} // namespace vellumark::WhatsApp
