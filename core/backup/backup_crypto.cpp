// Everything runs on OpenSSL's EVP interface. The key unwrap is written out as its loop over
// single AES blocks, so that a wrong key shows up as the failed integrity value and nothing else.
#include "core/backup/backup_crypto.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumark {

namespace {

// Lets a unique_ptr own the context, so that each early return below releases it. The library's
// free function also clears the key schedule held inside.
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// The library's most recent error code, never 0 so that a failure is not mistaken for success.
std::int32_t libraryStatus() {
    const unsigned long code = ERR_get_error();
    // Empties this thread's error queue, so that what is left in it is not reported for a later,
    // unrelated failure.
    ERR_clear_error();
    const auto status = static_cast<std::int32_t>(ERR_GET_REASON(code));
    return status == 0 ? -1 : status;
}

// The default branch takes 32 and any other length, so the key length must be checked first;
// aesDecryptBlock and aesKeyUnwrap do so before they ask for a context.
const EVP_CIPHER* ecbCipher(std::size_t keyLength) {
    switch (keyLength) {
    case 16:
        return EVP_aes_128_ecb();
    case 24:
        return EVP_aes_192_ecb();
    default:
        return EVP_aes_256_ecb();
    }
}

// As with ecbCipher, the length must already have passed isValidAESKeyLength.
const EVP_CIPHER* cbcCipher(std::size_t keyLength) {
    switch (keyLength) {
    case 16:
        return EVP_aes_128_cbc();
    case 24:
        return EVP_aes_192_cbc();
    default:
        return EVP_aes_256_cbc();
    }
}

// ECB carries nothing over from one block to the next, so a single context can serve all the
// runBlock calls of an unwrap. The key is set up once instead of once per block.
Expected<CipherContext, BackupCryptoError> makeECBContext(std::span<const std::uint8_t> key,
                                                          AESOperation operation) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) {
        return Unexpected(BackupCryptoError::commonCrypto(libraryStatus()));
    }
    const int encrypt = operation == AESOperation::encrypt ? 1 : 0;
    // Padding is turned off because a padded decryption holds back its last block, and runBlock
    // expects 16 bytes out for 16 bytes in.
    if (EVP_CipherInit_ex(context.get(), ecbCipher(key.size()), nullptr, key.data(), nullptr,
                          encrypt) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        return Unexpected(BackupCryptoError::commonCrypto(libraryStatus()));
    }
    return context;
}

// Both pointers must have 16 bytes behind them; no length is passed that could be checked.
Expected<void, BackupCryptoError> runBlock(EVP_CIPHER_CTX* context, const std::uint8_t* input,
                                           std::uint8_t* output) {
    int produced = 0;
    if (EVP_CipherUpdate(context, output, &produced, input, 16) != 1) {
        return Unexpected(BackupCryptoError::commonCrypto(libraryStatus()));
    }
    if (produced != 16) {
        // Status 0 marks a failure without a library error: the call succeeded but gave an
        // unexpected number of bytes. libraryStatus never returns 0, so the two cases stay
        // distinct.
        return Unexpected(BackupCryptoError::commonCrypto(0));
    }
    return {};
}

// Error texts carry the bare file name and leave out the folders above it.
std::string lastComponent(const std::filesystem::path& path) {
    return path.filename().string();
}

// Keeps the last 16 bytes of a stream that arrives in pieces of any size.
class TailBlock {
public:
    void append(const std::uint8_t* bytes, std::size_t count) {
        // A piece of 16 bytes or more replaces the tail entirely, so what was held before no
        // longer matters.
        if (count >= 16) {
            std::memcpy(tail_.data(), bytes + count - 16, 16);
            length_ = 16;
            return;
        }
        // Keeps as many of the newest old bytes as still fit. With 16 held and 5 arriving, keep is
        // 11: bytes 5 to 15 move to the front and the new 5 follow. The ranges can overlap, hence
        // memmove.
        const std::size_t keep = std::min<std::size_t>(length_, 16 - count);
        std::memmove(tail_.data(), tail_.data() + length_ - keep, keep);
        std::memcpy(tail_.data() + keep, bytes, count);
        length_ = keep + count;
    }
    // The view points into this object and changes with the next append. It is shorter than 16
    // bytes until that many have arrived, and pkcs7PaddingLength then finds no padding.
    std::span<const std::uint8_t> bytes() const { return {tail_.data(), length_}; }

private:
    std::array<std::uint8_t, 16> tail_{};
    std::size_t length_ = 0;
};

} // namespace

std::string description(const BackupCryptoError& error) {
    using Kind = BackupCryptoError::Kind;
    switch (error.kind) {
    case Kind::invalidKeyLength:
        return "invalidKeyLength(" + std::to_string(error.value) + ")";
    case Kind::invalidInputLength:
        return "invalidInputLength(" + std::to_string(error.value) + ")";
    case Kind::commonCrypto:
        return "commonCrypto(" + std::to_string(error.value) + ")";
    case Kind::io:
        return "io(\"" + error.text + "\")";
    case Kind::integrityCheckFailed:
        return "integrityCheckFailed";
    }
    // Reached only if the kind holds a value outside the enumerators above.
    return {};
}

// The overload is chosen by the error type that the variant holds at the time.
std::string description(const FileDecryptionError& error) {
    return std::visit([](const auto& e) { return description(e); }, error);
}

namespace BackupCrypto {

bool isValidAESKeyLength(std::size_t length) {
    return length == 16 || length == 24 || length == 32;
}

// Despite the name, the operation argument sets the direction, so this encrypts as well. Each call
// builds a context of its own for its one block.
Expected<std::array<std::uint8_t, 16>, BackupCryptoError>
aesDecryptBlock(std::span<const std::uint8_t> block, std::span<const std::uint8_t> key,
                AESOperation operation) {
    if (!isValidAESKeyLength(key.size())) {
        return Unexpected(
            BackupCryptoError::invalidKeyLength(static_cast<std::int64_t>(key.size())));
    }
    if (block.size() != 16) {
        // Status 0 again: the block has the wrong size and the library was never called.
        return Unexpected(BackupCryptoError::commonCrypto(0));
    }
    auto context = makeECBContext(key, operation);
    if (!context) {
        return Unexpected(context.error());
    }
    std::array<std::uint8_t, 16> output{};
    if (auto result = runBlock(context->get(), block.data(), output.data()); !result) {
        return Unexpected(result.error());
    }
    return output;
}

// The result is 8 bytes shorter than the input, since the first 8 bytes carry the integrity value:
// 40 wrapped bytes give a 32-byte key.
Expected<SecureBytes, BackupCryptoError> aesKeyUnwrap(std::span<const std::uint8_t> wrapped,
                                                      std::span<const std::uint8_t> kek) {
    if (!isValidAESKeyLength(kek.size())) {
        return Unexpected(
            BackupCryptoError::invalidKeyLength(static_cast<std::int64_t>(kek.size())));
    }
    // The shortest valid input is the integrity value plus two 8-byte registers, 24 bytes in all.
    if (wrapped.size() < 24 || wrapped.size() % 8 != 0) {
        return Unexpected(
            BackupCryptoError::invalidInputLength(static_cast<std::int64_t>(wrapped.size())));
    }
    auto context = makeECBContext(kek, AESOperation::decrypt);
    if (!context) {
        return Unexpected(context.error());
    }
    // The number of 8-byte registers after the integrity value; 40 bytes give 40 / 8 - 1 = 4.
    const std::size_t n = wrapped.size() / 8 - 1;
    SecureBytes registers(n * 8);
    std::memcpy(registers.data(), wrapped.data() + 8, n * 8);
    // A and the block buffers hold intermediate key material: they live in wiping storage too.
    SecureBytes work(32);
    // The first 16 bytes of the work area are the cipher's input, with A in front and the current
    // register behind it. The last 16 receive its output, so input and output never overlap.
    std::uint8_t* a = work.data();
    std::uint8_t* block = work.data() + 16;
    std::memcpy(a, wrapped.data(), 8);
    // The wrapping steps are undone in reverse, so both loops run downwards and t falls from 6n to
    // 1, for n = 4 from 24 to 1. The inner index is unsigned and counts from 1, which lets the
    // loop end at 0 without wrapping.
    for (int j = 5; j >= 0; --j) {
        for (std::size_t i = n; i >= 1; --i) {
            std::uint64_t t = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(j) + i;
            // The step number is mixed into A in big-endian order: its lowest byte goes into a[7],
            // the next into a[6].
            for (int byte = 7; byte >= 0; --byte) {
                a[byte] ^= static_cast<std::uint8_t>(t & 0xFF);
                t >>= 8;
            }
            std::memcpy(a + 8, registers.data() + (i - 1) * 8, 8);
            if (auto result = runBlock(context->get(), a, block); !result) {
                return Unexpected(result.error());
            }
            std::memcpy(a, block, 8);
            std::memcpy(registers.data() + (i - 1) * 8, block + 8, 8);
        }
    }
    // After the last step A must hold the default value in all 8 bytes. A wrong key or altered
    // input fails here, and the unwrapped registers are not handed out.
    for (int byte = 0; byte < 8; ++byte) {
        if (a[byte] != defaultKeyWrapIVByte) {
            return Unexpected(BackupCryptoError::integrityCheckFailed());
        }
    }
    return registers;
}

// No padding is an ordinary answer here, not an error; decryptFileAESCBC then turns to the
// expected size.
std::optional<std::size_t> pkcs7PaddingLength(std::span<const std::uint8_t> block) {
    if (block.size() != 16) {
        return std::nullopt;
    }
    const std::size_t n = block[15];
    // A value of 16 means that the whole block is padding, and 0 is never valid.
    if (n < 1 || n > 16) {
        return std::nullopt;
    }
    // All n last bytes must repeat the count: a final 4 needs bytes 12 to 15 to be 4.
    for (std::size_t i = 16 - n; i < 16; ++i) {
        if (block[i] != n) {
            return std::nullopt;
        }
    }
    return n;
}

// The key, the source and the cipher setup are checked before the destination is created, so a
// failure in any of them leaves no output file behind.
Expected<void, FileDecryptionError> decryptFileAESCBC(const std::filesystem::path& source,
                                                      const std::filesystem::path& destination,
                                                      std::span<const std::uint8_t> key,
                                                      std::optional<std::int64_t> expectedSize,
                                                      std::size_t chunkSize) {
    if (!isValidAESKeyLength(key.size())) {
        return Unexpected(FileDecryptionError(
            BackupCryptoError::invalidKeyLength(static_cast<std::int64_t>(key.size()))));
    }
    // Rounds down to whole cipher blocks with a minimum of one: 100 becomes 96, and 5 becomes 16.
    const std::size_t chunk = std::max<std::size_t>(16, chunkSize / 16 * 16);

    auto input = SafeFile::openForReadingNoFollow(source);
    if (!input) {
        return Unexpected(FileDecryptionError(input.error()));
    }
    struct stat sourceStatus {};
    if (::fstat(input->fd(), &sourceStatus) != 0) {
        return Unexpected(FileDecryptionError(SafeFileError::readFailed(errno)));
    }
    const auto size = static_cast<std::int64_t>(sourceStatus.st_size);
    // CBC data comes in whole blocks. An empty file passes this test and gives an empty
    // destination.
    if (size % 16 != 0) {
        return Unexpected(FileDecryptionError(BackupCryptoError::invalidInputLength(size)));
    }

    CipherContext context(EVP_CIPHER_CTX_new());
    const std::array<std::uint8_t, 16> zeroIV{};
    // The library's own padding check is off, because it would turn missing padding into an error.
    // The padding is looked at after the last block instead, where its absence is allowed.
    if (!context ||
        EVP_DecryptInit_ex(context.get(), cbcCipher(key.size()), nullptr, key.data(),
                           zeroIV.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        return Unexpected(FileDecryptionError(BackupCryptoError::commonCrypto(libraryStatus())));
    }

    const std::string destinationName = lastComponent(destination);
    // The destination must not exist yet, and a symbolic link in its place is refused. The mode
    // given to open is still narrowed by the process's umask, so fchmod sets it exactly.
    FileHandle output(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!output.isOpen() || ::fchmod(output.fd(), 0600) != 0) {
        return Unexpected(
            FileDecryptionError(BackupCryptoError::io("cannot create " + destinationName)));
    }

    // One buffer, decrypted in place, kept per thread: a fresh megabyte for every file costs
    // hundreds of page faults, which on a virtual machine is a fifth of the whole decryption.
    thread_local std::vector<std::uint8_t> buffer;
    // The library asks for room for one block more than the input it is given.
    buffer.resize(chunk + 16);
    TailBlock tail;
    std::uint64_t total = 0;
    // Writes what the cipher gave and keeps its last block for the padding check.
    auto keep = [&](std::size_t producedCount) -> Expected<void, FileDecryptionError> {
        if (auto written =
                SafeFile::writeAll(output.fd(), {buffer.data(), producedCount}, destinationName);
            !written) {
            return Unexpected(FileDecryptionError(written.error()));
        }
        tail.append(buffer.data(), producedCount);
        total += producedCount;
        return {};
    };
    for (;;) {
        // Whole chunks (the file's size is a multiple of 16) keep the cipher from holding back a
        // partial block, which in-place decryption must never do between two calls.
        std::size_t filled = 0;
        // A read may return fewer bytes than asked for before the end of the file, so the chunk is
        // filled in a loop. A read interrupted by a signal is simply repeated.
        while (filled < chunk) {
            const ssize_t count = ::read(input->fd(), buffer.data() + filled, chunk - filled);
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return Unexpected(FileDecryptionError(SafeFileError::readFailed(errno)));
            }
            if (count == 0) {
                break;
            }
            filled += static_cast<std::size_t>(count);
        }
        if (filled == 0) {
            break;
        }
        int produced = 0;
        // Input and output are the same address, which the library allows; ranges that overlap
        // only in part are not.
        if (EVP_DecryptUpdate(context.get(), buffer.data(), &produced, buffer.data(),
                              static_cast<int>(filled)) != 1) {
            return Unexpected(
                FileDecryptionError(BackupCryptoError::commonCrypto(libraryStatus())));
        }
        VELLUMARK_TRY(keep(static_cast<std::size_t>(produced)));
        // A chunk that is not full means the end of the file was reached. When the size is an
        // exact multiple of the chunk, the next round reads nothing and ends the loop above
        // instead.
        if (filled < chunk) {
            break;
        }
    }
    int produced = 0;
    // With padding off, this gives no more bytes after whole blocks. It fails if a partial block
    // is left over, as when the file changed length after its size was taken.
    if (EVP_DecryptFinal_ex(context.get(), buffer.data(), &produced) != 1) {
        return Unexpected(FileDecryptionError(BackupCryptoError::commonCrypto(libraryStatus())));
    }
    if (produced > 0) {
        VELLUMARK_TRY(keep(static_cast<std::size_t>(produced)));
    }

    // Valid padding comes before the expected size: 48 bytes ending in four 4s are cut to 44
    // whatever size was given. Without padding, an expected size of 40 cuts to 40, while 60 leaves
    // all 48, as the file is never extended. A negative size is ignored, since the unsigned cast
    // would make it huge.
    std::uint64_t finalLength = total;
    if (auto padding = pkcs7PaddingLength(tail.bytes())) {
        finalLength = total - *padding;
    } else if (expectedSize && *expectedSize >= 0) {
        finalLength = std::min(total, static_cast<std::uint64_t>(*expectedSize));
    }
    if (finalLength != total && ::ftruncate(output.fd(), static_cast<off_t>(finalLength)) != 0) {
        return Unexpected(FileDecryptionError(SafeFileError::writeFailed(destinationName, errno)));
    }
    return {};
}

Expected<SecureBytes, BackupCryptoError> pbkdf2(std::span<const std::uint8_t> password,
                                                std::span<const std::uint8_t> salt,
                                                std::uint32_t rounds, PseudoRandomFunction prf,
                                                std::size_t outputLength) {
    // Zero rounds are refused before the library is called, and the error carries that 0.
    if (rounds == 0) {
        return Unexpected(BackupCryptoError::invalidInputLength(0));
    }
    // The library counts rounds and lengths in int; larger values would wrap.
    if (rounds > static_cast<std::uint32_t>(INT_MAX)) {
        return Unexpected(BackupCryptoError::invalidInputLength(rounds));
    }
    if (password.size() > INT_MAX || salt.size() > INT_MAX || outputLength > INT_MAX) {
        // The error reports the largest of the three lengths, which is sure to be one over the
        // limit.
        return Unexpected(BackupCryptoError::invalidInputLength(
            static_cast<std::int64_t>(std::max({password.size(), salt.size(), outputLength}))));
    }
    // Empty inputs still get a valid pointer.
    static const std::uint8_t empty = 0;
    const auto* passwordBytes = password.empty() ? &empty : password.data();
    const auto* saltBytes = salt.empty() ? &empty : salt.data();
    SecureBytes output(outputLength);
    // Any function other than hmacSHA256 selects SHA-1.
    const EVP_MD* digest = prf == PseudoRandomFunction::hmacSHA256 ? EVP_sha256() : EVP_sha1();
    // The password goes in with its length, so zero bytes inside it count and do not end it.
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(passwordBytes),
                          static_cast<int>(password.size()), saltBytes,
                          static_cast<int>(salt.size()), static_cast<int>(rounds), digest,
                          static_cast<int>(outputLength), output.data()) != 1) {
        return Unexpected(BackupCryptoError::commonCrypto(libraryStatus()));
    }
    return output;
}

} // namespace BackupCrypto

} // namespace vellumark
