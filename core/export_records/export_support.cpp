// Source labels, owner handles and the digest entry point of the export.
#include "core/export_records/export_support.h"

#include <algorithm>

#include <unicode/unistr.h>

#include "core/base/grapheme_ranges.h"
#include "core/base/text_join.h"
#include "core/base/unicode_properties.h"
#include "core/base/utf8.h"
#include "core/export_records/export_text.h"
#include "core/model/handle_identity.h"

namespace vellumark {

using ExportText::firstCharacters;
using ExportText::isSpaceOrTab;
using ExportText::lowerCased;
using TextParts::lastPathComponent;

namespace {} // namespace

// Words the labels for sources and system versions, picks out the owner's handles, and passes file
// hashing on to fileSha256Hex. Owner handles are first filtered by cleanedOwnerHandle; ownerHandle
// then stops at the first usable one, while ownerHandles gathers them all, drops those that mean
// the same handle and formats the rest with displayHandle. Both read the sources before the
// messages, so a source's handle takes precedence. No state is kept between calls.
Expected<std::string, FileHashError> ExportHasher::fileSHA256(const std::filesystem::path& file,
                                                              const HashStop& stop) {
    return fileSha256Hex(file, stop);
}

std::string exportLabel(const SourceInfo& source, bool encrypted) {
    // Only the two backup kinds leave the switch; the others have a complete label already and
    // ignore the encrypted flag. There is no default, so a new kind needs a case of its own here.
    switch (source.kind) {
    case SourceKind::macMessages:
        return "Messages on this Mac";
    case SourceKind::whatsAppMac:
        return "WhatsApp for Mac";
    case SourceKind::whatsAppExport:
        return source.label.empty() ? "WhatsApp chat export file" : source.label;
    case SourceKind::iPhoneBackup:
    case SourceKind::whatsAppBackup:
        break;
    }
    std::string base =
        source.kind == SourceKind::iPhoneBackup ? "iPhone backup" : "WhatsApp in iPhone backup";
    std::vector<std::string> details;
    if (encrypted)
        details.emplace_back("encrypted");
    std::string folder = lastPathComponent(source.path);
    if (!folder.empty()) {
        bool cut = false;
        // The ellipsis appears only when the name was shortened. An encrypted iPhone backup in a
        // folder "ABCDEFGHIJ" reads "iPhone backup (encrypted, ID ABCDEFGH…)".
        std::string shown = firstCharacters(folder, 8, &cut);
        details.push_back("ID " + shown + (cut ? "\u2026" : ""));
    }
    if (details.empty())
        return base;
    std::string joined;
    for (const auto& detail : details)
        joined += (joined.empty() ? "" : ", ") + detail;
    return base + " (" + joined + ")";
}

std::optional<std::string> systemLabel(const SourceInfo& source) {
    if (!source.systemVersion)
        return std::nullopt;
    std::string trimmed(Unicode::trimScalars(*source.systemVersion, isSpaceOrTab));
    if (trimmed.empty())
        return std::nullopt;
    std::string prefix;
    switch (source.kind) {
    case SourceKind::iPhoneBackup:
    case SourceKind::whatsAppBackup:
        prefix = "iOS";
        break;
    case SourceKind::macMessages:
    case SourceKind::whatsAppMac:
        prefix = "macOS";
        break;
    case SourceKind::whatsAppExport:
        // A chat export file does not tell which system wrote it, so its version is given without
        // a prefix.
        return trimmed;
    }
    // The comparison ignores case and avoids a doubled name: "17.2" from a backup becomes "iOS
    // 17.2", while "ios 17.2" is returned as written.
    if (lowerCased(trimmed).starts_with(lowerCased(prefix)))
        return trimmed;
    return prefix + " " + trimmed;
}

std::optional<std::string> cleanedOwnerHandle(const std::optional<std::string>& handle) {
    if (!handle)
        return std::nullopt;
    std::string trimmed(Unicode::trimWhiteSpace(*handle));
    if (trimmed.empty() || lowerCased(trimmed) == "me")
        return std::nullopt;
    return trimmed;
}

bool isFromOwner(const Message& message) {
    return message.isFromMe || message.sender.isMe;
}

std::optional<std::string> ownerHandle(const std::vector<SourceInfo>& sources,
                                       const std::vector<Message>& messages) {
    // The handle is returned trimmed but not reformatted, unlike the results of ownerHandles.
    for (const SourceInfo& source : sources) {
        if (auto handle = cleanedOwnerHandle(source.ownerHandle))
            return handle;
    }
    for (const Message& message : messages) {
        if (!isFromOwner(message))
            continue;
        if (auto handle = cleanedOwnerHandle(message.sender.handle))
            return handle;
    }
    return std::nullopt;
}

std::vector<std::string> ownerHandles(const std::vector<SourceInfo>& sources,
                                      const std::vector<Message>& messages) {
    std::vector<std::string> candidates;
    // Exact repeats are dropped here, which spares the costlier comparison below from running for
    // every message of the owner.
    auto add = [&](const std::optional<std::string>& handle) {
        if (auto cleaned = cleanedOwnerHandle(handle);
            cleaned &&
            std::find(candidates.begin(), candidates.end(), *cleaned) == candidates.end())
            candidates.push_back(*cleaned);
    };
    for (const SourceInfo& source : sources)
        add(source.ownerHandle);
    for (const Message& message : messages) {
        if (isFromOwner(message))
            add(message.sender.handle);
    }
    std::vector<std::string> kept;
    std::vector<std::string> result;
    for (const std::string& candidate : candidates) {
        std::string canonical = HandleIdentity::canonical(candidate);
        bool same = std::any_of(kept.begin(), kept.end(), [&](const std::string& form) {
            // Two spellings count as one handle if their canonical forms are equal or sameHandle
            // accepts them. The first one met wins, and kept holds canonical forms while result
            // holds the text to show.
            return form == canonical || HandleIdentity::sameHandle(form, canonical);
        });
        if (same)
            continue;
        kept.push_back(canonical);
        result.push_back(displayHandle(candidate));
    }
    return result;
}

std::string displayHandle(std::string_view handle) {
    std::string t(Unicode::trimWhiteSpace(handle));
    // An address with "@" is kept whole, since dots and hyphens are part of it.
    if (t.find('@') != std::string::npos)
        return t;
    std::string d;
    Utf8::forEachScalar(t, [&](char32_t scalar, std::size_t offset, std::size_t length) {
        // Drops the usual phone number separators, including the no-break, thin and narrow
        // no-break spaces. Other characters are copied with all their bytes.
        switch (scalar) {
        case U' ':
        case U'-':
        case U'(':
        case U')':
        case U'.':
        case U'\u00A0':
        case U'\u2009':
        case U'\u202F':
            return;
        default:
            d.append(t, offset, length);
        }
    });
    std::string_view r = d;
    if (r.starts_with('+'))
        r.remove_prefix(1);
    // The plus sign is skipped for the test only and stays in d. "+1 (555) 010-0199" becomes
    // "+15550100199", while "Front Desk" contains letters and so comes back trimmed with its
    // space. A lone "+" also comes back unchanged.
    bool digits =
        !r.empty() && std::all_of(r.begin(), r.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digits ? d : t;
}

} // namespace vellumark
