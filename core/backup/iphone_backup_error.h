// The one error type of an opened backup, with its fixed English sentences, and the wiping of
// key material that every step of the key chain shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/secure_bytes.h"

namespace vellumark {

struct IPhoneBackupError {
    enum class Kind {
        missingManifest,
        invalidKeyBag,
        manifestUnreadable,
        fileNotFound,
        notARegularFile,
        missingFileData,
        invalidFileID,
        fileKeyUnavailable,
        extractionFailed,
        passwordRequired,
        wrongPassword,
        closed,
        // The task asking stopped it; not a failure of the backup.
        cancelled,
    };

    Kind kind = Kind::closed;
    // The file name of missingManifest, or the reason of invalidKeyBag, manifestUnreadable,
    // fileKeyUnavailable and extractionFailed.
    std::string detail;
    // The file of fileNotFound and notARegularFile.
    std::string domain;
    std::string relativePath;
    // The stored file of missingFileData, invalidFileID, fileKeyUnavailable and extractionFailed.
    std::string fileID;

    static IPhoneBackupError missingManifest(std::string name);
    static IPhoneBackupError invalidKeyBag(std::string reason);
    static IPhoneBackupError manifestUnreadable(std::string reason);
    static IPhoneBackupError fileNotFound(std::string domain, std::string relativePath);
    static IPhoneBackupError notARegularFile(std::string domain, std::string relativePath);
    static IPhoneBackupError missingFileData(std::string fileID);
    static IPhoneBackupError invalidFileID(std::string fileID);
    static IPhoneBackupError fileKeyUnavailable(std::string fileID, std::string reason);
    static IPhoneBackupError extractionFailed(std::string fileID, std::string reason);
    static IPhoneBackupError passwordRequired() { return {Kind::passwordRequired}; }
    static IPhoneBackupError wrongPassword() { return {Kind::wrongPassword}; }
    static IPhoneBackupError closed() { return {Kind::closed}; }
    static IPhoneBackupError cancelled() { return {Kind::cancelled}; }

    friend bool operator==(const IPhoneBackupError&, const IPhoneBackupError&) = default;
};

// The sentence shown to the user; it never holds key material or the password.
std::string description(const IPhoneBackupError& error);

// Overwrites the bytes with zeros in a way the optimizer keeps, then leaves the value empty.
void wipeData(SecureBytes& bytes);
void wipeData(std::vector<std::uint8_t>& bytes);
void wipeOptionalData(std::optional<SecureBytes>& bytes);

} // namespace vellumark
