// One file attached to a message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/model/record_hash.h"

namespace vellumark {

struct Attachment {
    // What a reader hands over; `isAvailable` left out means "readable exactly when located".
    struct Init {
        std::string id;
        std::string filename;
        std::optional<std::string> mimeType;
        std::optional<std::int64_t> byteCount;
        std::optional<std::filesystem::path> localURL;
        std::optional<bool> isAvailable;
        std::optional<std::string> storedPath;
        std::optional<std::string> sourceEntryID;
    };

    Attachment() = default;
    explicit Attachment(Init init);

    // Identifier of the attachment within its source.
    std::string id;
    std::string filename;
    std::optional<std::string> mimeType;
    // Size in bytes as the source records it.
    std::optional<std::int64_t> byteCount;
    // Where the file can be read now; absent when it was not located.
    std::optional<std::filesystem::path> localURL;
    bool isAvailable = false;
    // The path exactly as the source stores it.
    std::optional<std::string> storedPath;
    // The library source entry that can produce the file.
    std::optional<std::string> sourceEntryID;

    // The media type begins with "image/" (case-sensitive; an absent type is not an image).
    bool isImage() const;

    static constexpr auto fieldList() {
        return std::tuple{RecordHash::field("id", &Attachment::id),
                          RecordHash::field("filename", &Attachment::filename),
                          RecordHash::field("mimeType", &Attachment::mimeType),
                          RecordHash::field("byteCount", &Attachment::byteCount),
                          RecordHash::field("localURL", &Attachment::localURL),
                          RecordHash::field("isAvailable", &Attachment::isAvailable),
                          RecordHash::field("storedPath", &Attachment::storedPath),
                          RecordHash::field("sourceEntryID", &Attachment::sourceEntryID)};
    }
    friend bool operator==(const Attachment& lhs, const Attachment& rhs) {
        return RecordHash::equalRecords(lhs, rhs);
    }
};

} // namespace vellumark

template <> struct std::hash<vellumark::Attachment> {
    std::size_t operator()(const vellumark::Attachment& a) const noexcept {
        return vellumark::RecordHash::hashRecord(a);
    }
};
