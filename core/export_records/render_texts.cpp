// Shared wording of the exhibit's outputs.
#include "core/export_records/render_texts.h"

#include <algorithm>

#include <unicode/unistr.h>

namespace vellumark {

// Supplies the zone, the date formatters and the wording that the outputs of an export have in
// common. The text functions keep no state and build each phrase from their arguments alone, so
// equal input reads the same in every output.
std::unique_ptr<icu::TimeZone> exportTimeZone(std::string_view identifier) {
    return std::unique_ptr<icu::TimeZone>(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
            icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size())))));
}

RenderFormatters RenderFormatters::make(std::string_view zoneIdentifier) {
    std::shared_ptr<const icu::TimeZone> zone = exportTimeZone(zoneIdentifier);
    return RenderFormatters{zone, makeExportDateFormatter(ExportDatePatterns::timestamp, *zone),
                            makeExportDateFormatter(ExportDatePatterns::day, *zone),
                            makeExportDateFormatter(ExportDatePatterns::date, *zone),
                            makeExportDateFormatter(ExportDatePatterns::month, *zone)};
}

namespace {

std::string_view phrase(SourceKind kind) {
    switch (kind) {
    case SourceKind::iPhoneBackup:
        return "the iPhone backup";
    case SourceKind::macMessages:
        return "Messages on this Mac";
    case SourceKind::whatsAppExport:
        return "the WhatsApp export file";
    case SourceKind::whatsAppBackup:
        return "WhatsApp in the iPhone backup";
    case SourceKind::whatsAppMac:
        return "WhatsApp for Mac";
    }
    return "another source";
}

} // namespace

std::string listPhrase(const std::vector<SourceKind>& kinds) {
    std::vector<std::string_view> phrases;
    for (SourceKind kind : kinds) {
        // Repeats are found by comparing the wording, not the kind, so two kinds with the same
        // phrase appear once. The order of first appearance is kept.
        if (std::find(phrases.begin(), phrases.end(), phrase(kind)) == phrases.end())
            phrases.push_back(phrase(kind));
    }
    if (phrases.empty())
        return "another source";
    std::string text;
    for (std::string_view p : phrases)
        text += (text.empty() ? "" : " and ") + std::string(p);
    return text;
}

std::string attachmentCountText(std::int64_t total, std::int64_t missing, std::int64_t redacted) {
    std::string text = std::to_string(total) + (total == 1 ? " attachment" : " attachments");
    if (total < 1)
        return text;
    // Held at zero so that overlapping counts cannot print a negative number: 2 in total with 2
    // missing and 1 redacted gives 0 exported, not -1.
    std::int64_t exported = std::max<std::int64_t>(total - missing - redacted, 0);
    text += ": " + std::to_string(exported) + " exported";
    if (missing >= 1)
        text += ", " + std::to_string(missing) + " not available in source";
    if (redacted >= 1)
        text += ", " + std::to_string(redacted) + " redacted (not exported)";
    return text;
}

std::string showBidiOverrides(std::string_view text) {
    // U+202D is E2 80 AD, U+202E is E2 80 AE in UTF-8.
    if (text.find("\xE2\x80") == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Other punctuation, such as the curly apostrophe E2 80 99, shares the first two bytes and
        // passes the quick test above, so the third byte decides here. The length test comes first
        // to keep a sequence cut off at the end of the text from being read past; its bytes are
        // copied as they are.
        if (i + 2 < text.size() && text[i] == '\xE2' && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xAD' || text[i + 2] == '\xAE')) {
            out += text[i + 2] == '\xAD' ? "[U+202D]" : "[U+202E]";
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

} // namespace vellumark
