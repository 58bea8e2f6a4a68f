// The archive comes from a file index we do not control, so nothing in it is trusted: each UID is
// bounds-checked against "$objects", every value's type is checked before it is read, and the
// class of the root must be the one asked for, as a secure decoder would insist.
#include "core/backup/detail/keyed_archive.h"

namespace vellumark::BackupDetail {

// Reads a keyed archive by checking its outer shape once and then following UID references on
// demand. parse keeps the property list together with views of its object table and its top
// dictionary; moving the list leaves the tree in place, so these views stay valid for as long as
// the archive owns it. decodeMBFile runs parse, topObject and className in that order before it
// reads a field, and an empty value from one step makes the next one fail too.
std::optional<KeyedArchive> KeyedArchive::parse(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > maximumSize) {
        return std::nullopt;
    }
    auto list = PropertyList::parse(bytes, {PropertyList::maximumDepth, maximumNodes});
    if (!list) {
        return std::nullopt;
    }
    const PropertyListValue root = list->root();
    if (!root.isDictionary() ||
        root["$archiver"].string() != std::optional<std::string>("NSKeyedArchiver")) {
        return std::nullopt;
    }
    const PropertyListValue objects = root["$objects"];
    const PropertyListValue top = root["$top"];
    if (!objects.isArray() || !top.isDictionary()) {
        return std::nullopt;
    }
    KeyedArchive archive;
    archive.list_ = std::move(*list);
    archive.objects_ = objects;
    archive.top_ = top;
    return archive;
}

PropertyListValue KeyedArchive::object(std::uint64_t index) const {
    if (index >= objects_.arraySize()) {
        return {};
    }
    return objects_.arrayItem(static_cast<std::size_t>(index));
}

PropertyListValue KeyedArchive::resolve(PropertyListValue value) const {
    // An object may itself be a UID, so the chain is followed until another kind of value turns
    // up: UID 3 leading to UID 5 leading to a string takes two lookups. The bound ends a chain
    // that loops, which gives an empty value. An index outside the table gives an empty value as
    // well, which has no UID and so ends the chain.
    for (int depth = 0; depth < maximumDepth; ++depth) {
        auto uid = value.uid();
        if (!uid) {
            return value;
        }
        value = object(*uid);
    }
    return {};
}

PropertyListValue KeyedArchive::topObject(const char* key) const {
    const PropertyListValue reference = top_[key];
    // Only a reference is accepted here: a value stored directly in the top dictionary counts as
    // absent.
    if (!reference.isUID()) {
        return {};
    }
    return resolve(reference);
}

std::optional<std::string> KeyedArchive::className(PropertyListValue object) const {
    if (!object.isDictionary()) {
        return std::nullopt;
    }
    const PropertyListValue classReference = object["$class"];
    if (!classReference.isUID()) {
        return std::nullopt;
    }
    return resolve(classReference)["$classname"].string();
}

std::optional<std::vector<std::uint8_t>> KeyedArchive::dataObject(PropertyListValue value) const {
    const PropertyListValue object = resolve(value);
    if (object.isData()) {
        return object.data();
    }
    const auto name = className(object);
    // className gives nothing for a value that is no dictionary, and nothing compares unequal to
    // both names, so such a value is refused here too.
    if (name != "NSData" && name != "NSMutableData") {
        return std::nullopt;
    }
    return resolve(object["NS.data"]).data();
}

std::optional<BackupMBFileRecord> decodeMBFile(std::span<const std::uint8_t> bytes) {
    auto archive = KeyedArchive::parse(bytes);
    if (!archive) {
        return std::nullopt;
    }
    const PropertyListValue root = archive->topObject("root");
    if (archive->className(root) != "MBFile") {
        return std::nullopt;
    }
    BackupMBFileRecord record;
    // A value of another type than a number makes the record undecodable.
    if (const PropertyListValue size = root["Size"]; size.exists()) {
        auto number = size.integer();
        if (!number) {
            return std::nullopt;
        }
        record.size = *number;
    }
    if (const PropertyListValue protection = root["ProtectionClass"]; protection.exists()) {
        record.protectionClass = protection.integer();
        if (!record.protectionClass) {
            return std::nullopt;
        }
    }
    if (const PropertyListValue key = root["EncryptionKey"]; key.exists()) {
        record.encryptionKey = archive->dataObject(key);
    }
    return record;
}

} // namespace vellumark::BackupDetail
