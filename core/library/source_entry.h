// One readable source as the source list shows it: the Mac's Messages database, a Finder backup
// or an imported WhatsApp export, with its lock state, unreadable reason and warnings.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/model/record_hash.h"

namespace vellumark {

struct SourceEntry {
    // What the entry reads and where. Two kinds are equal only when the case and every value
    // of it are equal.
    struct Kind {
        enum class Case {
            macMessages,
            iPhoneBackup,
            whatsAppExport,
        };
        Case kindCase = Case::macMessages;
        // The database file, the backup folder or the chosen export.
        std::filesystem::path url;
        // Only an iPhone backup can be encrypted.
        bool isEncrypted = false;

        static Kind macMessages(std::filesystem::path databaseURL) {
            return {Case::macMessages, std::move(databaseURL), false};
        }
        static Kind iPhoneBackup(std::filesystem::path folderURL, bool isEncrypted) {
            return {Case::iPhoneBackup, std::move(folderURL), isEncrypted};
        }
        static Kind whatsAppExport(std::filesystem::path fileURL) {
            return {Case::whatsAppExport, std::move(fileURL), false};
        }
        bool isEncryptedBackup() const { return kindCase == Case::iPhoneBackup && isEncrypted; }

        friend bool operator==(const Kind&, const Kind&) = default;
    };

    std::string id;
    Kind kind;
    std::string title;
    std::string subtitle;
    // An encrypted backup whose password has not been given yet.
    bool isLocked = false;
    // Why the entry cannot be read; absent when it can.
    std::optional<std::string> unreadableReason;
    // Problems that did not stop reading, as the core words them.
    std::vector<std::string> warnings;

    static constexpr auto fieldList() {
        return std::tuple{RecordHash::field("id", &SourceEntry::id),
                          RecordHash::field("kind", &SourceEntry::kind),
                          RecordHash::field("title", &SourceEntry::title),
                          RecordHash::field("subtitle", &SourceEntry::subtitle),
                          RecordHash::field("isLocked", &SourceEntry::isLocked),
                          RecordHash::field("unreadableReason", &SourceEntry::unreadableReason),
                          RecordHash::field("warnings", &SourceEntry::warnings)};
    }
    friend bool operator==(const SourceEntry& lhs, const SourceEntry& rhs) {
        return RecordHash::equalRecords(lhs, rhs);
    }
};

} // namespace vellumark

template <> struct std::hash<vellumark::SourceEntry::Kind> {
    std::size_t operator()(const vellumark::SourceEntry::Kind& kind) const noexcept {
        std::size_t seed = vellumark::RecordHash::fields(static_cast<int>(kind.kindCase), kind.url);
        if (kind.kindCase == vellumark::SourceEntry::Kind::Case::iPhoneBackup)
            vellumark::RecordHash::mix(seed, kind.isEncrypted ? 1 : 0);
        return seed;
    }
};

template <> struct std::hash<vellumark::SourceEntry> {
    std::size_t operator()(const vellumark::SourceEntry& e) const noexcept {
        return vellumark::RecordHash::hashRecord(e);
    }
};
