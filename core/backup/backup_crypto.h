// The primitives of the backup key chain: PBKDF2 for the password, AES key unwrap for class and
// file keys, and streaming AES-CBC decryption of stored files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "core/base/expected.h"
#include "core/base/secure_bytes.h"
#include "core/storage/safe_file.h"

namespace vellumark {

struct BackupCryptoError {
    enum class Kind {
        invalidKeyLength,
        invalidInputLength,
        commonCrypto,
        io,
        integrityCheckFailed,
    };

    Kind kind = Kind::integrityCheckFailed;
    // The offending length of invalidKeyLength and invalidInputLength, the library status of
    // commonCrypto.
    std::int64_t value = 0;
    // The sentence of io.
    std::string text;

    static BackupCryptoError invalidKeyLength(std::int64_t length) {
        return {Kind::invalidKeyLength, length};
    }
    static BackupCryptoError invalidInputLength(std::int64_t length) {
        return {Kind::invalidInputLength, length};
    }
    static BackupCryptoError commonCrypto(std::int32_t status) {
        return {Kind::commonCrypto, status};
    }
    static BackupCryptoError io(std::string text) { return {Kind::io, 0, std::move(text)}; }
    static BackupCryptoError integrityCheckFailed() { return {Kind::integrityCheckFailed}; }

    friend bool operator==(const BackupCryptoError&, const BackupCryptoError&) = default;
};

// The case name, followed by its value in parentheses when it carries one: the form in which
// another error's reason embeds it, e.g. "invalidKeyLength(12)" or "integrityCheckFailed".
std::string description(const BackupCryptoError& error);

// Reading the encrypted file or writing the decrypted one can also fail as a safe-file error.
using FileDecryptionError = std::variant<BackupCryptoError, SafeFileError>;
std::string description(const FileDecryptionError& error);

enum class AESOperation { decrypt, encrypt };
enum class PseudoRandomFunction { hmacSHA256, hmacSHA1 };

namespace BackupCrypto {

inline constexpr std::size_t blockSize = 16;
inline constexpr std::uint8_t defaultKeyWrapIVByte = 0xA6;

bool isValidAESKeyLength(std::size_t length);

// One AES block in ECB mode. The block must be exactly 16 bytes.
Expected<std::array<std::uint8_t, 16>, BackupCryptoError>
aesDecryptBlock(std::span<const std::uint8_t> block, std::span<const std::uint8_t> key,
                AESOperation operation = AESOperation::decrypt);

// AES key unwrap (the index form of the published algorithm) with its integrity check.
Expected<SecureBytes, BackupCryptoError> aesKeyUnwrap(std::span<const std::uint8_t> wrapped,
                                                      std::span<const std::uint8_t> kek);

// The PKCS#7 padding length (1 to 16) of a final 16-byte block, none when it is not valid.
std::optional<std::size_t> pkcs7PaddingLength(std::span<const std::uint8_t> block);

// Streams an AES-CBC file (zero initial vector) into a new file created exclusively with mode
// 0600, then cuts the padding, or, without valid padding, the bytes beyond the expected size.
// An existing file or link at the destination is never replaced. A partial destination is left
// for the caller to remove.
Expected<void, FileDecryptionError> decryptFileAESCBC(const std::filesystem::path& source,
                                                      const std::filesystem::path& destination,
                                                      std::span<const std::uint8_t> key,
                                                      std::optional<std::int64_t> expectedSize,
                                                      std::size_t chunkSize);

Expected<SecureBytes, BackupCryptoError> pbkdf2(std::span<const std::uint8_t> password,
                                                std::span<const std::uint8_t> salt,
                                                std::uint32_t rounds, PseudoRandomFunction prf,
                                                std::size_t outputLength);

} // namespace BackupCrypto

} // namespace vellumark
