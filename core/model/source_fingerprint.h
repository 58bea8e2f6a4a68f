// The SHA-256 of one source file as an export read it, with the rows that show these digests on
// the verification page and in the workbook's summary.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/expected.h"
#include "core/base/file_sha256.h"
#include "core/model/record_coding.h"
#include "core/model/record_hash.h"

namespace vellumark {

// Label, digest, source path.
struct VerificationRow {
    std::string label;
    std::string digest;
    std::string sourcePath;

    friend bool operator==(const VerificationRow&, const VerificationRow&) = default;
};

struct SourceFingerprint {
    // The `path` of the source the file belongs to.
    std::string sourcePath;
    // Last path component of the hashed file.
    std::string fileName;
    std::string sha256;
    // The hashed file is a decrypted working copy of a file of an encrypted backup.
    bool isDecryptedCopy = false;
    // For a decrypted copy: the digest of the file as stored (encrypted) in the backup.
    std::optional<std::string> storedSHA256;
    // For a decrypted copy: the stored file, relative to the backup folder when inside it.
    std::optional<std::string> storedPath;

    static constexpr auto fieldList() {
        return std::tuple{RecordHash::field("sourcePath", &SourceFingerprint::sourcePath),
                          RecordHash::field("fileName", &SourceFingerprint::fileName),
                          RecordHash::field("sha256", &SourceFingerprint::sha256),
                          RecordHash::field("isDecryptedCopy", &SourceFingerprint::isDecryptedCopy),
                          RecordHash::field("storedSHA256", &SourceFingerprint::storedSHA256),
                          RecordHash::field("storedPath", &SourceFingerprint::storedPath)};
    }
    friend bool operator==(const SourceFingerprint& lhs, const SourceFingerprint& rhs) {
        return RecordHash::equalRecords(lhs, rhs);
    }

    // One fingerprint per file, in order; the first file that cannot be hashed ends the call.
    static Expected<std::vector<SourceFingerprint>, FileHashError>
    forFiles(const std::string& sourcePath, const std::vector<std::filesystem::path>& files);

    // Without every fingerprint equal to an earlier one; the rest keep their order.
    static std::vector<SourceFingerprint> uniqued(const std::vector<SourceFingerprint>& list);

    // The source paths that are encrypted backups (they have a decrypted copy).
    static std::set<std::string> decryptedSourcePaths(const std::vector<SourceFingerprint>& list);

    static std::vector<VerificationRow>
    verificationRows(const std::vector<SourceFingerprint>& list);
};

namespace RecordCoding {
nlohmann::json encode(const SourceFingerprint& value);
template <>
Expected<SourceFingerprint, RecordDecodingError>
decode<SourceFingerprint>(const nlohmann::json& json);
} // namespace RecordCoding

} // namespace vellumark

template <> struct std::hash<vellumark::SourceFingerprint> {
    std::size_t operator()(const vellumark::SourceFingerprint& f) const noexcept {
        return vellumark::RecordHash::hashRecord(f);
    }
};
