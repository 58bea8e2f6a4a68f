// The fixed places of the databases a backup holds, an attachment's stored path turned into its
// place in the media domain (never climbing out with ".."), and the file ID: the SHA-1 of
// "domain-relativePath" in lower-case hex.
#include "core/backup/backup_path.h"

#include <openssl/evp.h>

#include "core/base/hex.h"
#include "core/base/unicode_properties.h"
#include "core/model/record_hash.h"

namespace vellumark {

BackupPath BackupPath::messagesDatabase() {
    return {std::string(homeDomain), "Library/SMS/sms.db"};
}
BackupPath BackupPath::callHistory() {
    return {std::string(homeDomain), "Library/CallHistoryDB/CallHistory.storedata"};
}
BackupPath BackupPath::addressBook() {
    return {std::string(homeDomain), "Library/AddressBook/AddressBook.sqlitedb"};
}
BackupPath BackupPath::addressBookImages() {
    return {std::string(homeDomain), "Library/AddressBook/AddressBookImages.sqlitedb"};
}

// Strips one known prefix and any slashes left over. "~/Library/SMS/Attachments/ab/x.jpg" and
// "/var/mobile/Library/SMS/Attachments/ab/x.jpg" both give "Library/SMS/Attachments/ab/x.jpg" in
// MediaDomain. A path outside these prefixes is kept as it is, apart from its leading slashes.
std::optional<BackupPath> BackupPath::forAttachmentPath(std::string_view path) {
    std::string_view rest = Unicode::trimWhiteSpace(path);
    for (std::string_view prefix : {"~/", "/private/var/mobile/", "/var/mobile/"}) {
        if (rest.starts_with(prefix)) {
            rest.remove_prefix(prefix.size());
            break;
        }
    }
    while (rest.starts_with('/')) {
        rest.remove_prefix(1);
    }
    if (rest.empty()) {
        return std::nullopt;
    }
    std::size_t start = 0;
    // The test is "<=" so that an empty last component is visited too; start then becomes size + 1
    // and ends the loop. In "a/.." the second pass covers positions 2 to 4 and refuses the path,
    // while "a..b" passes because whole components are compared.
    while (start <= rest.size()) {
        const std::size_t end = std::min(rest.find('/', start), rest.size());
        if (rest.substr(start, end - start) == "..") {
            return std::nullopt;
        }
        start = end + 1;
    }
    return BackupPath{std::string(mediaDomain), std::string(rest)};
}

std::string BackupPath::fileID() const {
    // The separator is a hyphen here, not the slash of description(); with any other separator the
    // hash would name no stored file.
    const std::string text = domain + "-" + relativePath;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-1 fills 20 bytes of the larger buffer and sets length to 20, so the ID has 40 hex
    // digits.
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
    return sha1HexString({digest, length});
}

std::string sha1HexString(std::span<const std::uint8_t> digest) {
    return Hex::encode(digest);
}

} // namespace vellumark

std::size_t
std::hash<vellumark::BackupPath>::operator()(const vellumark::BackupPath& path) const noexcept {
    return vellumark::RecordHash::fields(path.domain, path.relativePath);
}

std::size_t std::hash<vellumark::BackupFileEntry>::operator()(
    const vellumark::BackupFileEntry& e) const noexcept {
    return vellumark::RecordHash::fields(e.fileID, e.domain, e.relativePath, e.flags, e.size,
                                         e.protectionClass, e.encryptionKey);
}
