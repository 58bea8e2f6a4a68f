// Keyed archives ("$objects", "$top", UID references) resolved on top of a parsed property list,
// and the file record of the backup's file index decoded from one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/property_list.h"

namespace vellumark::BackupDetail {

// Every reference is checked against the object table before it is followed; a reference to a
// reference is followed at most `maximumDepth` times.
class KeyedArchive {
public:
    static constexpr std::size_t maximumSize = 1024 * 1024;
    static constexpr int maximumDepth = 16;
    // A file record holds a dozen values; this bounds what one crafted record can cost.
    static constexpr std::uint64_t maximumNodes = 65'536;

    // Nothing for bytes that are no keyed archive.
    static std::optional<KeyedArchive> parse(std::span<const std::uint8_t> bytes);

    // The object that "$top" files under the key.
    PropertyListValue topObject(const char* key) const;
    // The object at an index of "$objects"; empty when out of range.
    PropertyListValue object(std::uint64_t index) const;
    // A UID value resolved to its object, any other value as it is; empty when a reference is out
    // of range or the chain is too long.
    PropertyListValue resolve(PropertyListValue value) const;
    // The "$classname" of the class an archived object names through "$class".
    std::optional<std::string> className(PropertyListValue object) const;
    // Data stored directly, or an archived NSData or NSMutableData object ("NS.data").
    std::optional<std::vector<std::uint8_t>> dataObject(PropertyListValue value) const;

private:
    PropertyList list_;
    PropertyListValue objects_;
    PropertyListValue top_;
};

struct BackupMBFileRecord {
    // "Size": 0 when the record has none.
    std::int64_t size = 0;
    // "ProtectionClass": none when the record has none, so that the class written in front of
    // the wrapped key is used instead of a class 0 that no keybag holds.
    std::optional<std::int64_t> protectionClass;
    // "EncryptionKey": the file's key wrapped with its class key, behind four bytes of class.
    std::optional<std::vector<std::uint8_t>> encryptionKey;

    friend bool operator==(const BackupMBFileRecord&, const BackupMBFileRecord&) = default;
};

// The "MBFile" object at the archive's root; nothing when the bytes are empty, no keyed archive,
// or their root is another class.
std::optional<BackupMBFileRecord> decodeMBFile(std::span<const std::uint8_t> bytes);

} // namespace vellumark::BackupDetail
