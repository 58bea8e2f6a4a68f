// Fingerprint lists and their keyed JSON form ("isDecryptedCopy" may be missing in older files).
#include "core/model/source_fingerprint.h"

#include <unordered_set>

#include <nlohmann/json.hpp>

namespace vellumark {

// Turns source files into fingerprints, reduces lists of them, lays them out as table rows, and
// writes and reads single fingerprints as JSON objects. forFiles makes plain fingerprints only:
// the decrypted flag is false and the stored digest and path are empty. verificationRows passes
// its list through uniqued first, which relies on the hash and equality declared in the header.
// encode and decode must agree on the key names and on which keys may be left out.
Expected<std::vector<SourceFingerprint>, FileHashError>
SourceFingerprint::forFiles(const std::string& sourcePath,
                            const std::vector<std::filesystem::path>& files) {
    std::vector<SourceFingerprint> result;
    result.reserve(files.size());
    for (const auto& file : files) {
        // An error leaves the function here, so digests already gathered are dropped and the
        // caller gets no partial list.
        VELLUMARK_TRY_ASSIGN(std::string digest, fileSha256Hex(file));
        // The values are positional and must follow the field order of SourceFingerprint. Files
        // a/x.db and b/x.db with the same content give equal fingerprints, which uniqued later
        // merges.
        result.push_back({sourcePath, file.filename().string(), std::move(digest), false,
                          std::nullopt, std::nullopt});
    }
    return result;
}

std::vector<SourceFingerprint>
SourceFingerprint::uniqued(const std::vector<SourceFingerprint>& list) {
    std::unordered_set<SourceFingerprint> seen;
    std::vector<SourceFingerprint> result;
    for (const auto& fingerprint : list) {
        // second is false when an equal fingerprint is already in the set, so A, B, A gives A, B.
        if (seen.insert(fingerprint).second)
            result.push_back(fingerprint);
    }
    return result;
}

std::set<std::string>
SourceFingerprint::decryptedSourcePaths(const std::vector<SourceFingerprint>& list) {
    std::set<std::string> paths;
    for (const auto& fingerprint : list) {
        if (fingerprint.isDecryptedCopy)
            paths.insert(fingerprint.sourcePath);
    }
    return paths;
}

std::vector<VerificationRow>
SourceFingerprint::verificationRows(const std::vector<SourceFingerprint>& list) {
    std::vector<VerificationRow> rows;
    for (const auto& f : uniqued(list)) {
        if (!f.isDecryptedCopy) {
            rows.push_back({f.fileName, f.sha256, f.sourcePath});
            continue;
        }
        std::string stored = f.fileName + " (as stored, encrypted";
        // File "a.db" stored as "3d/f1" reads "a.db (as stored, encrypted; file 3d/f1)"; a
        // missing, empty or identical stored path adds no file part.
        if (f.storedPath && !f.storedPath->empty() && *f.storedPath != f.fileName)
            stored += "; file " + *f.storedPath;
        stored += ")";
        rows.push_back({std::move(stored), f.storedSHA256.value_or("Not recorded"), f.sourcePath});
        rows.push_back({f.fileName + " (decrypted by Vellumark)", f.sha256, f.sourcePath});
    }
    return rows;
}

namespace RecordCoding {

nlohmann::json encode(const SourceFingerprint& value) {
    nlohmann::json json = nlohmann::json::object();
    json["sourcePath"] = value.sourcePath;
    json["fileName"] = value.fileName;
    json["sha256"] = value.sha256;
    json["isDecryptedCopy"] = value.isDecryptedCopy;
    // Absent values are left out rather than written as null; decode accepts both forms.
    if (value.storedSHA256)
        json["storedSHA256"] = *value.storedSHA256;
    if (value.storedPath)
        json["storedPath"] = *value.storedPath;
    return json;
}

template <>
Expected<SourceFingerprint, RecordDecodingError>
decode<SourceFingerprint>(const nlohmann::json& json) {
    using Kind = RecordDecodingError::Kind;
    // The key is empty because the value as a whole has the wrong type, not one member.
    if (!json.is_object())
        return Unexpected(RecordDecodingError{Kind::wrongType, ""});
    // A null is found but is no string, so it fails as wrongType, not as missingKey.
    auto requiredText = [&](const char* key,
                            std::string& out) -> Expected<void, RecordDecodingError> {
        auto it = json.find(key);
        if (it == json.end())
            return Unexpected(RecordDecodingError{Kind::missingKey, key});
        if (!it->is_string())
            return Unexpected(RecordDecodingError{Kind::wrongType, key});
        out = it->get<std::string>();
        return {};
    };
    auto optionalText =
        [&](const char* key,
            std::optional<std::string>& out) -> Expected<void, RecordDecodingError> {
        auto it = json.find(key);
        if (it == json.end() || it->is_null())
            return {};
        if (!it->is_string())
            return Unexpected(RecordDecodingError{Kind::wrongType, key});
        out = it->get<std::string>();
        return {};
    };
    SourceFingerprint value;
    VELLUMARK_TRY(requiredText("sourcePath", value.sourcePath));
    VELLUMARK_TRY(requiredText("fileName", value.fileName));
    VELLUMARK_TRY(requiredText("sha256", value.sha256));
    // Missing or null keeps the default false, while a number such as 1 is an error.
    if (auto it = json.find("isDecryptedCopy"); it != json.end() && !it->is_null()) {
        if (!it->is_boolean())
            return Unexpected(RecordDecodingError{Kind::wrongType, "isDecryptedCopy"});
        value.isDecryptedCopy = it->get<bool>();
    }
    VELLUMARK_TRY(optionalText("storedSHA256", value.storedSHA256));
    VELLUMARK_TRY(optionalText("storedPath", value.storedPath));
    return value;
}

} // namespace RecordCoding
} // namespace vellumark
