// Feeds arbitrary bytes to the keyed-archive resolver as the file index's record column would.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/backup/detail/keyed_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto record = vellumark::BackupDetail::decodeMBFile(bytes);
        record && record->protectionClass && record->encryptionKey) {
        // A record with a class of its own and a key is what extraction reads.
        if (record->encryptionKey->size() > 1'048'576)
            __builtin_trap();
    }
    // Walk every object's class and data the way a decoder could, to reach every reference.
    if (auto archive = vellumark::BackupDetail::KeyedArchive::parse(bytes)) {
        for (std::uint64_t index = 0; index < 64; ++index) {
            const auto object = archive->object(index);
            if (!object.exists()) {
                break;
            }
            archive->className(object);
            archive->dataObject(object);
            archive->resolve(object["NS.data"]);
        }
    }
    return 0;
}
