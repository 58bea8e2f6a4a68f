// The sentences of the backup's errors and the wiping of key material.
#include "core/backup/iphone_backup_error.h"

#include <utility>

#include <openssl/crypto.h>

namespace vellumark {

namespace {

// Fills only the kind and the detail. The domain, relativePath and fileID stay empty, so a factory
// whose sentence names a file sets those fields on the result afterwards.
IPhoneBackupError make(IPhoneBackupError::Kind kind, std::string detail) {
    IPhoneBackupError error{kind};
    error.detail = std::move(detail);
    return error;
}

} // namespace

IPhoneBackupError IPhoneBackupError::missingManifest(std::string name) {
    return make(Kind::missingManifest, std::move(name));
}
IPhoneBackupError IPhoneBackupError::invalidKeyBag(std::string reason) {
    return make(Kind::invalidKeyBag, std::move(reason));
}
IPhoneBackupError IPhoneBackupError::manifestUnreadable(std::string reason) {
    return make(Kind::manifestUnreadable, std::move(reason));
}
// Domain and path are stored apart and joined with a slash only in description, so a caller can
// still compare or reuse either one.
IPhoneBackupError IPhoneBackupError::fileNotFound(std::string domain, std::string relativePath) {
    IPhoneBackupError error{Kind::fileNotFound};
    error.domain = std::move(domain);
    error.relativePath = std::move(relativePath);
    return error;
}
IPhoneBackupError IPhoneBackupError::notARegularFile(std::string domain, std::string relativePath) {
    IPhoneBackupError error{Kind::notARegularFile};
    error.domain = std::move(domain);
    error.relativePath = std::move(relativePath);
    return error;
}
IPhoneBackupError IPhoneBackupError::missingFileData(std::string fileID) {
    IPhoneBackupError error{Kind::missingFileData};
    error.fileID = std::move(fileID);
    return error;
}
// Keeps the rejected text exactly as it was given, whatever its length or characters.
IPhoneBackupError IPhoneBackupError::invalidFileID(std::string fileID) {
    IPhoneBackupError error{Kind::invalidFileID};
    error.fileID = std::move(fileID);
    return error;
}
IPhoneBackupError IPhoneBackupError::fileKeyUnavailable(std::string fileID, std::string reason) {
    IPhoneBackupError error = make(Kind::fileKeyUnavailable, std::move(reason));
    error.fileID = std::move(fileID);
    return error;
}
// The reason is already a finished text here: extraction passes in the description of the step
// that failed, so the kind of that inner error does not survive.
IPhoneBackupError IPhoneBackupError::extractionFailed(std::string fileID, std::string reason) {
    IPhoneBackupError error = make(Kind::extractionFailed, std::move(reason));
    error.fileID = std::move(fileID);
    return error;
}

// Each sentence reads just the fields its factory sets. For example, fileNotFound("HomeDomain",
// "a/b.db") gives "The backup does not contain HomeDomain/a/b.db."
std::string description(const IPhoneBackupError& error) {
    using Kind = IPhoneBackupError::Kind;
    // There is no default case, so a compiler with switch warnings enabled can point out a new
    // Kind that has no sentence yet.
    switch (error.kind) {
    case Kind::missingManifest:
        return "The backup is incomplete: " + error.detail + " is missing.";
    case Kind::invalidKeyBag:
        return "The backup encryption data is not valid: " + error.detail;
    case Kind::manifestUnreadable:
        return "The backup file index could not be read: " + error.detail;
    case Kind::fileNotFound:
        return "The backup does not contain " + error.domain + "/" + error.relativePath + ".";
    case Kind::notARegularFile:
        return error.domain + "/" + error.relativePath + " is not a regular file.";
    case Kind::missingFileData:
        return "The backup is missing the data for file " + error.fileID + ".";
    case Kind::invalidFileID:
        return "The backup contains an invalid file ID: " + error.fileID;
    case Kind::fileKeyUnavailable:
        return "The key for file " + error.fileID + " is not available: " + error.detail;
    case Kind::extractionFailed:
        return "File " + error.fileID + " could not be extracted: " + error.detail;
    case Kind::passwordRequired:
        return "This backup is encrypted. Enter the backup password set on the iPhone.";
    case Kind::wrongPassword:
        return "The backup password is not correct.";
    case Kind::closed:
        return "The backup has been closed.";
    case Kind::cancelled:
        return "Reading the backup was cancelled.";
    }
    // Reached only if the kind holds a value outside the enumeration.
    return {};
}

void wipeData(SecureBytes& bytes) {
    bytes.clear();
}

// A vector's clear only resets the size and leaves the old bytes in memory, so the overwrite must
// come first, while size() still counts them.
void wipeData(std::vector<std::uint8_t>& bytes) {
    if (!bytes.empty()) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
    bytes.clear();
}

// The optional keeps holding a value, now an empty one. A later test for presence therefore still
// succeeds and does not mean that a usable key is there.
void wipeOptionalData(std::optional<SecureBytes>& bytes) {
    if (bytes) {
        wipeData(*bytes);
    }
}

} // namespace vellumark
