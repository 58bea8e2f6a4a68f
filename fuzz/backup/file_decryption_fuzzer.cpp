// Decrypts files the way extraction does: the input's plain text is encrypted here with AES-CBC
// under the harness's own key, with its padding kept, damaged or left out as the input asks, and
// the decrypted copy must give the plain text back wherever the padding or the size says it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <unistd.h>

#include "core/backup/backup_crypto.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> encryptCBC(std::span<const std::uint8_t> key,
                                     std::span<const std::uint8_t> plain) {
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cbc()
                               : key.size() == 24 ? EVP_aes_192_cbc()
                                                  : EVP_aes_256_cbc();
    const std::uint8_t iv[16] = {};
    std::vector<std::uint8_t> out(plain.size() + 16);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    int finished = 0;
    const bool encrypted = EVP_EncryptInit_ex(context, cipher, nullptr, key.data(), iv) == 1 &&
                           EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
                           EVP_EncryptUpdate(context, out.data(), &written, plain.data(),
                                             static_cast<int>(plain.size())) == 1 &&
                           EVP_EncryptFinal_ex(context, out.data() + written, &finished) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!encrypted)
        __builtin_trap();
    out.resize(static_cast<std::size_t>(written + finished));
    return out;
}

const fs::path& workFolder() {
    static const fs::path folder = [] {
        fs::path made =
            fs::temp_directory_path() / ("file-decryption-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(made);
        return made;
    }();
    return folder;
}

std::vector<std::uint8_t> readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellumark;
    if (size < 2)
        return 0;
    // First byte: key length, padding and expected size; second: the chunk size.
    const std::uint8_t shape = data[0];
    const std::size_t keyLength = 16 + 8 * ((shape & 3) % 3);
    const unsigned padding = (shape >> 2) & 3;   // 0 valid, 1 damaged, 2 none, 3 raw input
    const unsigned sizeGiven = (shape >> 4) & 3; // 0 none, 1 exact, 2 smaller, 3 larger
    const std::size_t chunkSize = std::size_t{1} + data[1] * 61;
    const std::span<const std::uint8_t> plain(data + 2, size - 2);

    std::vector<std::uint8_t> key(keyLength);
    for (std::size_t i = 0; i < keyLength; ++i)
        key[i] = static_cast<std::uint8_t>(i * 7 + 1);

    std::vector<std::uint8_t> padded(plain.begin(), plain.end());
    std::vector<std::uint8_t> cipherText;
    if (padding == 3) {
        cipherText.assign(plain.begin(), plain.end());
    } else {
        if (padding != 2 || padded.size() % 16 != 0) {
            const std::size_t pad = 16 - padded.size() % 16;
            padded.insert(padded.end(), pad, static_cast<std::uint8_t>(pad));
            if (padding == 1)
                padded.back() = static_cast<std::uint8_t>(17 + data[1] % 200);
        }
        cipherText = encryptCBC(key, padded);
    }

    std::optional<std::int64_t> expectedSize;
    const auto plainSize = static_cast<std::int64_t>(plain.size());
    if (sizeGiven == 1)
        expectedSize = plainSize;
    else if (sizeGiven == 2)
        expectedSize = plainSize / 2;
    else if (sizeGiven == 3)
        expectedSize = plainSize + 100;

    const fs::path source = workFolder() / "source";
    const fs::path destination = workFolder() / "destination";
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(cipherText.data()),
                  static_cast<std::streamsize>(cipherText.size()));
    }
    std::error_code ignored;
    fs::remove(destination, ignored);
    auto decrypted =
        BackupCrypto::decryptFileAESCBC(source, destination, key, expectedSize, chunkSize);
    if (!decrypted) {
        if (description(decrypted.error()).empty())
            __builtin_trap();
        // Whole blocks under a valid key always decrypt; only their length can be refused.
        if (padding != 3 && cipherText.size() % 16 == 0 && !cipherText.empty())
            __builtin_trap();
        return 0;
    }
    const auto output = readAll(destination);
    // With valid padding the padding is cut; with damaged padding the exact size decides.
    if ((padding == 0 && sizeGiven <= 1) || (padding == 1 && sizeGiven == 1)) {
        if (output != std::vector<std::uint8_t>(plain.begin(), plain.end()))
            __builtin_trap();
    }
    if (!cipherText.empty() && padding != 3) {
        const auto last = std::span(padded).last(16);
        if (auto length = BackupCrypto::pkcs7PaddingLength(last);
            padding == 0 && length != padded.size() - plain.size())
            __builtin_trap();
    }
    return 0;
}
