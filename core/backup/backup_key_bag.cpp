// Every length in the keybag is checked against the bytes left before it is used, in 64-bit
// arithmetic, so a damaged or hostile keybag ends the parse with a sentence and never a read past
// its end.
#include "core/backup/backup_key_bag.h"

#include <string>
#include <string_view>
#include <utility>

namespace vellumark {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Records = std::map<std::string, Bytes>;

// Turns the bytes of a keybag into key derivation settings and wrapped class keys, then opens
// those keys with a password. The input is a flat run of records, each a 4-byte tag, a 4-byte
// big-endian length and the value, and the UUID records alone mark where the header ends and a
// class block starts. Unlocking derives the passcode key from the parsed salts and counts, unwraps
// the class keys with it and leaves the parsed keybag unchanged.
std::uint32_t bigEndian32(const std::uint8_t* bytes) {
    return (static_cast<std::uint32_t>(bytes[0]) << 24) |
           (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

// A missing record and one whose value is not 4 bytes look the same to the caller: a 2-byte ITER
// is reported as "missing ITER". The size check is also what allows bigEndian32 to read four bytes
// without a bound of its own.
std::optional<std::uint32_t> number(const Records& records, const std::string& tag) {
    auto found = records.find(tag);
    if (found == records.end() || found->second.size() != 4) {
        return std::nullopt;
    }
    return bigEndian32(found->second.data());
}

IPhoneBackupError invalid(std::string reason) {
    return IPhoneBackupError::invalidKeyBag(std::move(reason));
}

void closeBlock(std::optional<Records>& block,
                std::map<std::uint32_t, BackupKeyBag::ClassKey>& keys) {
    if (!block) {
        return;
    }
    // The block is taken out and reset before the checks, so it is gone even when they drop it.
    Records records = std::move(*block);
    block.reset();
    auto protectionClass = number(records, "CLAS");
    auto wrappedKey = records.find("WPKY");
    // A block without a 4-byte CLAS or without WPKY is dropped silently; the parse fails over it
    // only when no class key is left at the end.
    if (!protectionClass || wrappedKey == records.end()) {
        return;
    }
    BackupKeyBag::ClassKey key;
    key.uuid = records["UUID"];
    key.protectionClass = *protectionClass;
    key.wrapFlags = number(records, "WRAP").value_or(0);
    key.keyType = number(records, "KTYP").value_or(0);
    key.wrappedKey = wrappedKey->second;
    keys.insert_or_assign(*protectionClass, std::move(key));
}

} // namespace

std::string description(const KeyBagUnlockError& error) {
    if (const auto* backupError = std::get_if<IPhoneBackupError>(&error)) {
        return description(*backupError);
    }
    return description(std::get<BackupCryptoError>(error));
}

Expected<BackupKeyBag, IPhoneBackupError> BackupKeyBag::parse(std::span<const std::uint8_t> bytes) {
    Records header;
    std::optional<Bytes> headerUUID;
    std::optional<Records> block;
    std::map<std::uint32_t, ClassKey> classKeys;

    std::uint64_t offset = 0;
    const std::uint64_t length = bytes.size();
    while (offset < length) {
        if (length - offset < 8) {
            return Unexpected(invalid("truncated record header"));
        }
        const std::uint8_t* record = bytes.data() + offset;
        std::string tag;
        for (int i = 0; i < 4; ++i) {
            if (record[i] >= 0x80) {
                return Unexpected(invalid("non-ASCII tag"));
            }
            tag.push_back(static_cast<char>(record[i]));
        }
        const std::uint64_t valueLength = bigEndian32(record + 4);
        // The check for 8 remaining bytes above keeps this subtraction from wrapping. With 20
        // bytes left, a value of 12 fits and one of 13 is refused.
        if (valueLength > length - offset - 8) {
            return Unexpected(invalid("record " + tag + " overruns the keybag"));
        }
        Bytes value(record + 8, record + 8 + valueLength);
        offset += 8 + valueLength;

        if (tag == "UUID") {
            // The first UUID belongs to the keybag itself and opens no block. The second one
            // starts the first class block, and from then on a UUID closes the block before it.
            if (!headerUUID) {
                headerUUID = std::move(value);
                continue;
            }
            closeBlock(block, classKeys);
            block.emplace();
            (*block)["UUID"] = std::move(value);
            continue;
        }
        // Until a block is open, records go to the header; a repeated tag in the same place keeps
        // its last value.
        Records& target = block ? *block : header;
        target.insert_or_assign(tag, std::move(value));
    }
    // No UUID follows the last block, so it has to be closed here or its key would be lost.
    closeBlock(block, classKeys);

    auto salt = header.find("SALT");
    if (salt == header.end() || salt->second.empty()) {
        return Unexpected(invalid("missing SALT"));
    }
    auto iterations = number(header, "ITER");
    if (!iterations || *iterations == 0) {
        return Unexpected(invalid("missing ITER"));
    }
    if (*iterations > maximumIterations) {
        return Unexpected(
            invalid("ITER " + std::to_string(*iterations) + " exceeds the supported limit"));
    }
    // DPIC is optional, so its absence is no error, but a count that is present must respect the
    // limit because it sets how long the derivation runs.
    auto dpIterations = number(header, "DPIC");
    if (dpIterations && *dpIterations > maximumDPIterations) {
        return Unexpected(
            invalid("DPIC " + std::to_string(*dpIterations) + " exceeds the supported limit"));
    }
    if (classKeys.empty()) {
        return Unexpected(invalid("no class keys"));
    }

    BackupKeyBag keyBag;
    keyBag.version = number(header, "VERS");
    keyBag.type = number(header, "TYPE");
    keyBag.uuid = std::move(headerUUID);
    keyBag.wrapFlags = number(header, "WRAP");
    keyBag.salt = salt->second;
    keyBag.iterations = *iterations;
    if (auto dpSalt = header.find("DPSL"); dpSalt != header.end()) {
        keyBag.dpSalt = dpSalt->second;
    }
    keyBag.dpIterations = dpIterations;
    keyBag.classKeys = std::move(classKeys);
    return keyBag;
}

Expected<SecureBytes, BackupCryptoError>
BackupKeyBag::passcodeKey(std::span<const std::uint8_t> password) const {
    // Without a DPSL, or with a DPIC that is missing or zero, the password goes straight into the
    // SHA-1 step.
    if (dpSalt && dpIterations && *dpIterations != 0) {
        auto intermediate = BackupCrypto::pbkdf2(password, *dpSalt, *dpIterations,
                                                 PseudoRandomFunction::hmacSHA256, 32);
        if (!intermediate) {
            return Unexpected(intermediate.error());
        }
        auto key = BackupCrypto::pbkdf2({intermediate->data(), intermediate->size()}, salt,
                                        iterations, PseudoRandomFunction::hmacSHA1, 32);
        wipeData(*intermediate);
        return key;
    }
    return BackupCrypto::pbkdf2(password, salt, iterations, PseudoRandomFunction::hmacSHA1, 32);
}

Expected<ClassKeyMap, IPhoneBackupError>
BackupKeyBag::unlockClassKeys(const SecureBytes& passcodeKey) const {
    ClassKeyMap unwrapped;
    for (const auto& [protectionClass, classKey] : classKeys) {
        // An exact comparison, not a bit test: a class with flags 3 is skipped, although bit 2 is
        // set in it.
        if (classKey.wrapFlags != passcodeWrapFlag) {
            continue;
        }
        auto key = BackupCrypto::aesKeyUnwrap(classKey.wrappedKey,
                                              {passcodeKey.data(), passcodeKey.size()});
        // A single failure ends the whole unlock. Only a failed integrity check counts as a wrong
        // password; another error, such as a bad input length, is reported as a damaged keybag
        // with the class number.
        if (!key) {
            // The map's destructor wipes what was unwrapped before the failure.
            if (key.error().kind == BackupCryptoError::Kind::integrityCheckFailed) {
                return Unexpected(IPhoneBackupError::wrongPassword());
            }
            return Unexpected(invalid("class " + std::to_string(protectionClass) +
                                      " key: " + description(key.error())));
        }
        unwrapped.insert_or_assign(protectionClass, std::move(*key));
    }
    // Reached with an empty map only when no class carried the passcode flag, since a failed
    // unwrap has already returned.
    if (unwrapped.empty()) {
        return Unexpected(invalid("no password-protected class keys"));
    }
    return unwrapped;
}

Expected<ClassKeyMap, KeyBagUnlockError>
BackupKeyBag::unlock(std::span<const std::uint8_t> password) const {
    auto key = passcodeKey(password);
    if (!key) {
        return Unexpected(KeyBagUnlockError(key.error()));
    }
    auto classKeys = unlockClassKeys(*key);
    // Wiped before the result is examined, so the failure path cannot leave without it.
    wipeData(*key);
    if (!classKeys) {
        return Unexpected(KeyBagUnlockError(classKeys.error()));
    }
    return std::move(*classKeys);
}

} // namespace vellumark
