// Files of a backup named by domain and relative path, the rows of its file index, and the file
// ID under which a backup stores each file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumark {

struct BackupPath {
    static constexpr std::string_view homeDomain = "HomeDomain";
    static constexpr std::string_view mediaDomain = "MediaDomain";

    std::string domain;
    std::string relativePath;

    static BackupPath messagesDatabase();
    static BackupPath callHistory();
    static BackupPath addressBook();
    static BackupPath addressBookImages();

    // A Messages attachment path ("~/Library/SMS/Attachments/...") as a MediaDomain path;
    // nothing when nothing usable is left or a component is "..".
    static std::optional<BackupPath> forAttachmentPath(std::string_view path);

    std::string description() const { return domain + "/" + relativePath; }
    // SHA-1 of domain + "-" + relativePath in lower-case hexadecimal.
    std::string fileID() const;

    friend bool operator==(const BackupPath&, const BackupPath&) = default;
    friend auto operator<=>(const BackupPath&, const BackupPath&) = default;
};

std::string sha1HexString(std::span<const std::uint8_t> digest);

struct BackupFileEntry {
    std::string fileID;
    std::string domain;
    std::string relativePath;
    // 1 a regular file, 2 a folder; other values are other kinds of item.
    std::int64_t flags = 0;
    std::optional<std::int64_t> size;
    std::optional<std::uint32_t> protectionClass;
    // The file's key wrapped with its class key, behind four bytes of protection class.
    std::optional<std::vector<std::uint8_t>> encryptionKey;

    BackupPath path() const { return {domain, relativePath}; }
    bool isRegularFile() const { return flags == 1; }
    // Only tests ask this, to check how a folder's row is read.
    bool isDirectory() const { return flags == 2; }

    friend bool operator==(const BackupFileEntry&, const BackupFileEntry&) = default;
};

} // namespace vellumark

template <> struct std::hash<vellumark::BackupPath> {
    std::size_t operator()(const vellumark::BackupPath& path) const noexcept;
};
template <> struct std::hash<vellumark::BackupFileEntry> {
    std::size_t operator()(const vellumark::BackupFileEntry& entry) const noexcept;
};
