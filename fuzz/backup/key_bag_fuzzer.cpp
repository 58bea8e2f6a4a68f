// Feeds arbitrary bytes to the keybag parser, then unlocks what it accepts. The derivation runs
// with small counts, and the class keys the input marks are rewrapped under the derived key, so
// that both the failing and the succeeding unwrap run, through the password path as well.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <openssl/evp.h>

#include "core/backup/backup_key_bag.h"

namespace {

// RFC 3394 key wrap with OpenSSL's own implementation, independent of the code under test.
std::vector<std::uint8_t> wrapKey(std::span<const std::uint8_t> kek,
                                  std::span<const std::uint8_t> key) {
    std::vector<std::uint8_t> out(key.size() + 8);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX_set_flags(context, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    int written = 0;
    int finished = 0;
    const bool wrapped =
        EVP_EncryptInit_ex(context, EVP_aes_256_wrap(), nullptr, kek.data(), nullptr) == 1 &&
        EVP_EncryptUpdate(context, out.data(), &written, key.data(),
                          static_cast<int>(key.size())) == 1 &&
        EVP_EncryptFinal_ex(context, out.data() + written, &finished) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!wrapped)
        __builtin_trap();
    out.resize(static_cast<std::size_t>(written + finished));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellumark;
    auto keyBag = BackupKeyBag::parse(std::span<const std::uint8_t>(data, size));
    if (!keyBag) {
        if (description(keyBag.error()).empty())
            __builtin_trap();
        return 0;
    }
    keyBag->iterations = 1 + keyBag->iterations % 3;
    if (keyBag->dpIterations)
        *keyBag->dpIterations = 1 + *keyBag->dpIterations % 3;
    // The salt doubles as the password: bytes the input chose.
    const std::vector<std::uint8_t> password = keyBag->salt;
    auto passcode = keyBag->passcodeKey(password);
    if (!passcode)
        return 0;
    if (passcode->size() != 32)
        __builtin_trap();

    // A class key whose first wrapped byte is even gets a key of 16, 24 or 32 of its own bytes,
    // wrapped under the derived key; the others stay as the input wrote them.
    bool allRewrapped = !keyBag->classKeys.empty();
    bool anyPasscodeWrapped = false;
    for (auto& [protectionClass, classKey] : keyBag->classKeys) {
        anyPasscodeWrapped |= classKey.wrapFlags == BackupKeyBag::passcodeWrapFlag;
        if (classKey.wrappedKey.empty() || (classKey.wrappedKey[0] & 1) != 0) {
            allRewrapped = false;
            continue;
        }
        std::vector<std::uint8_t> key(classKey.wrappedKey);
        key.resize(16 + 8 * ((classKey.wrappedKey[0] >> 1) % 3));
        classKey.wrappedKey = wrapKey(passcode->bytes(), key);
    }
    auto unlocked = keyBag->unlockClassKeys(*passcode);
    // Every key was wrapped under the right key: unwrapping cannot fail as a wrong password.
    if (allRewrapped && anyPasscodeWrapped && !unlocked)
        __builtin_trap();
    auto withPassword = keyBag->unlock(password);
    if (unlocked.has_value() != withPassword.has_value())
        __builtin_trap();
    return 0;
}
