// Feeds arbitrary bytes to the keybag parser, and unwraps whatever class keys it accepts with a
// fixed test key, as an unlock with a wrong password would.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/backup/backup_key_bag.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto keyBag = vellumark::BackupKeyBag::parse(std::span<const std::uint8_t>(data, size));
    if (!keyBag) {
        return 0;
    }
    vellumark::SecureBytes passcodeKey(32);
    (void)keyBag->unlockClassKeys(passcodeKey);
    return 0;
}
