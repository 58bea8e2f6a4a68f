// The keybag of an encrypted backup: the parameters that turn the backup password into the
// passcode key, and the class keys wrapped with it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/backup/backup_crypto.h"
#include "core/backup/iphone_backup_error.h"
#include "core/base/expected.h"
#include "core/base/secure_bytes.h"

namespace vellumark {

// Unwrapped class keys by protection class.
using ClassKeyMap = std::map<std::uint32_t, SecureBytes>;

// A failed unlock: a wrong password or damaged keybag, or a failed key derivation.
using KeyBagUnlockError = std::variant<IPhoneBackupError, BackupCryptoError>;
std::string description(const KeyBagUnlockError& error);

struct BackupKeyBag {
    // One class block: "UUID", "CLAS", "WRAP", "KTYP" and "WPKY".
    struct ClassKey {
        std::vector<std::uint8_t> uuid;
        std::uint32_t protectionClass = 0;
        // Which keys wrap this one; 0 when the record is missing or not 4 bytes.
        std::uint32_t wrapFlags = 0;
        // 0 when the record is missing or not 4 bytes.
        std::uint32_t keyType = 0;
        // The class key wrapped (AES key wrap) with the passcode key.
        std::vector<std::uint8_t> wrappedKey;

        friend bool operator==(const ClassKey&, const ClassKey&) = default;
    };

    static constexpr std::uint32_t maximumIterations = 1'000'000;
    static constexpr std::uint32_t maximumDPIterations = 20'000'000;
    // Only class keys wrapped with the passcode key alone can be opened with the password.
    static constexpr std::uint32_t passcodeWrapFlag = 2;

    // The header: "VERS", "TYPE", the first "UUID" (the keybag's own) and "WRAP".
    std::optional<std::uint32_t> version;
    std::optional<std::uint32_t> type;
    std::optional<std::vector<std::uint8_t>> uuid;
    std::optional<std::uint32_t> wrapFlags;
    // "SALT" and "ITER": the PBKDF2-HMAC-SHA1 step of the passcode key.
    std::vector<std::uint8_t> salt;
    std::uint32_t iterations = 0;
    // "DPSL" and "DPIC": the PBKDF2-HMAC-SHA256 step before it, when the keybag asks for one.
    std::optional<std::vector<std::uint8_t>> dpSalt;
    std::optional<std::uint32_t> dpIterations;
    // By protection class; a later block of the same class replaces an earlier one.
    std::map<std::uint32_t, ClassKey> classKeys;

    // Parses the tagged records; fails with invalidKeyBag naming the first problem.
    static Expected<BackupKeyBag, IPhoneBackupError> parse(std::span<const std::uint8_t> bytes);

    // PBKDF2-HMAC-SHA256 (when the keybag asks for it), then PBKDF2-HMAC-SHA1: 32 bytes.
    Expected<SecureBytes, BackupCryptoError>
    passcodeKey(std::span<const std::uint8_t> password) const;

    // Unwraps every passcode-wrapped class key; a failed integrity check is a wrong password.
    Expected<ClassKeyMap, IPhoneBackupError> unlockClassKeys(const SecureBytes& passcodeKey) const;

    // passcodeKey then unlockClassKeys, wiping the passcode key on both outcomes.
    Expected<ClassKeyMap, KeyBagUnlockError> unlock(std::span<const std::uint8_t> password) const;

    friend bool operator==(const BackupKeyBag&, const BackupKeyBag&) = default;
};

} // namespace vellumark
