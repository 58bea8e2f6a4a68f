// The media-type test and the extension table.
#include "core/whatsapp/media_types.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vellumark::MediaTypes {
namespace {

// Recognises bare "type/subtype" texts and finds the usual media type for a file-name extension.
// The first job splits the text at a slash and puts both halves through the same name rule, which
// is built on two ASCII character tests. The second is a binary search in a table fixed at compile
// time. The two jobs share no mutable state and can be called in any order. Types found in the
// table are views of string literals, so they stay valid for the whole run.
bool isNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Punctuation is accepted here but not as a first character, so "x-caf" passes and "-caf" does
// not. Bytes of 0x80 and above match no case, which rules out non-ASCII names.
bool isNameCharacter(char c) {
    if (isNameStart(c))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '&':
    case '-':
    case '^':
    case '_':
    case '.':
    case '+':
        return true;
    default:
        return false;
    }
}

// The empty test has to come first, because front() on an empty view is undefined. The limit of
// 127 counts bytes, which equal characters here since only ASCII can pass.
bool isRestrictedName(std::string_view name) {
    return !name.empty() && name.size() <= 127 && isNameStart(name.front()) &&
           std::all_of(name.begin(), name.end(), isNameCharacter);
}

// Sorted by extension for the binary search below.
constexpr std::array<std::pair<std::string_view, std::string_view>, 61> extensionTypes{{
    {"3g2", "video/3gpp2"},
    {"3gp", "video/3gpp"},
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"aif", "audio/aiff"},
    {"aiff", "audio/aiff"},
    {"amr", "audio/amr"},
    {"apk", "application/vnd.android.package-archive"},
    {"avi", "video/avi"},
    {"bmp", "image/bmp"},
    {"caf", "audio/x-caf"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"epub", "application/epub+zip"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ics", "text/calendar"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"json", "application/json"},
    {"key", "application/vnd.apple.keynote"},
    {"m4a", "audio/mp4"},
    {"m4v", "video/x-m4v"},
    {"md", "text/markdown"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"numbers", "application/vnd.apple.numbers"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ogg", "audio/ogg"},
    {"opus", "audio/opus"},
    {"pages", "application/vnd.apple.pages"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"qt", "video/quicktime"},
    {"rar", "application/vnd.rar"},
    {"rtf", "text/rtf"},
    {"svg", "image/svg+xml"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"txt", "text/plain"},
    {"vcf", "text/vcard"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
}};

} // namespace

bool isPlainMIMEType(std::string_view text) {
    // Only the first slash splits the text. "a/b/c" gives "a" and "b/c", and the second half fails
    // because a slash is not a name character. "image/" fails on its empty second half, and
    // "text/plain; charset=utf-8" fails at the semicolon.
    std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return false;
    return isRestrictedName(text.substr(0, slash)) && isRestrictedName(text.substr(slash + 1));
}

std::optional<std::string_view> preferredMIMEType(std::string_view lowercasedExtension) {
    // An entry inserted out of order stops the build here, where the search would otherwise
    // silently miss some extensions.
    static_assert(std::is_sorted(extensionTypes.begin(), extensionTypes.end()));
    // The search yields the first entry not less than the key, which need not be a match: "jpx"
    // lands on "json". The key is compared byte by byte, so "JPG" or ".jpg" finds nothing.
    auto found = std::lower_bound(
        extensionTypes.begin(), extensionTypes.end(), lowercasedExtension,
        [](const auto& entry, std::string_view key) { return entry.first < key; });
    // The end test must precede the dereference, since a key such as "zzz" sorts after every
    // entry.
    if (found == extensionTypes.end() || found->first != lowercasedExtension)
        return std::nullopt;
    return found->second;
}

} // namespace vellumark::MediaTypes
