// The checks run on an attributed body before and instead of the archive reader. The scans read
// only the bytes their rules name, with every position checked against the blob's end.
#include "core/messages/attributed_body_decoder.h"

#include <algorithm>
#include <cstddef>

#include "core/base/unicode_properties.h"
#include "core/base/utf8.h"

namespace vellumark::AttributedBodyDecoder {
namespace {

constexpr std::uint8_t length16Marker = 0x81;
constexpr std::uint8_t length32Marker = 0x82;
constexpr std::uint8_t newMarker = 0x84;
constexpr std::string_view stringClassName = "NSString";
// Where the first string's characters are searched for after its class name.
constexpr std::size_t stringSearchWindow = 16;

std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::uint64_t littleEndian(std::span<const std::uint8_t> blob, std::size_t from,
                           std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= std::uint64_t(blob[from + i]) << (8 * i);
    return value;
}

struct LengthField {
    std::uint64_t length = 0;
    std::size_t start = 0;
};

// The length at `at` in the form both scans share: 0x81 and 0x82 announce a 2- or 4-byte
// length, any other byte is the length itself. None when the announced bytes are missing.
std::optional<LengthField> readLength(std::span<const std::uint8_t> blob, std::size_t at) {
    std::uint8_t marker = blob[at];
    std::size_t n = blob.size();
    if (marker == length32Marker) {
        if (at + 4 >= n)
            return std::nullopt;
        return LengthField{littleEndian(blob, at + 1, 4), at + 5};
    }
    if (marker == length16Marker) {
        if (at + 2 >= n)
            return std::nullopt;
        return LengthField{littleEndian(blob, at + 1, 2), at + 3};
    }
    return LengthField{marker, at + 1};
}

bool startsLikeClassName(std::string_view name) {
    char first = name.front();
    return (first >= 'A' && first <= 'Z') || first == '_';
}

bool isIdentifierByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool isTypeEncoding(std::string_view name) {
    const auto& characters = typeEncodingCharacters();
    bool onlyTypeCharacters = std::all_of(name.begin(), name.end(), [&](char c) {
        return characters.test(static_cast<unsigned char>(c));
    });
    return onlyTypeCharacters && !(name.size() > 1 && startsLikeClassName(name));
}

bool isBlankOrReplacement(char32_t scalar) {
    return scalar == objectReplacementCharacter || Unicode::isWhiteSpace(scalar);
}

} // namespace

const TypedStreamClassSet& allowedClasses() {
    static const TypedStreamClassSet classes = {
        "NSAttributedString",
        "NSMutableAttributedString",
        "NSString",
        "NSMutableString",
        "NSObject",
        "NSDictionary",
        "NSMutableDictionary",
        "NSArray",
        "NSMutableArray",
        "NSNumber",
        "NSValue",
        "NSData",
        "NSMutableData",
        "NSURL",
        "NSDate",
        "NSNull",
    };
    return classes;
}

const std::bitset<256>& typeEncodingCharacters() {
    static const std::bitset<256> characters = [] {
        std::bitset<256> set;
        for (char c : std::string_view("@#:*%+!^?cCsSiIlLqQfdvBb0123456789"))
            set.set(static_cast<unsigned char>(c));
        return set;
    }();
    return characters;
}

bool hasTypedStreamHeader(std::span<const std::uint8_t> blob) {
    return blob.size() > typedStreamHeader.size() &&
           std::equal(typedStreamHeader.begin(), typedStreamHeader.end(), blob.begin());
}

namespace {

// The length field of the first string's characters, found by the byte scan; the length is
// not yet checked against the blob.
std::optional<LengthField> firstStringLength(std::span<const std::uint8_t> blob) {
    std::size_t found = asText(blob).find(stringClassName);
    if (found == std::string_view::npos)
        return std::nullopt;
    std::size_t n = blob.size();
    std::size_t i = found + stringClassName.size();
    std::size_t limit = std::min(i + stringSearchWindow, n - 1);
    while (i < limit && !(blob[i] == 0x01 && blob[i + 1] == '+'))
        ++i;
    if (i >= limit)
        return std::nullopt;
    std::size_t lengthAt = i + 2;
    if (lengthAt >= n)
        return std::nullopt;
    return readLength(blob, lengthAt);
}

} // namespace

std::optional<std::string> scanTypedStreamString(std::span<const std::uint8_t> blob) {
    auto field = firstStringLength(blob);
    if (!field || field->length > blob.size() - field->start)
        return std::nullopt;
    std::string_view characters = asText(blob).substr(field->start, field->length);
    if (!Utf8::isValid(characters))
        return std::nullopt;
    return std::string(characters);
}

std::optional<std::set<std::string>> classNames(std::span<const std::uint8_t> blob) {
    std::set<std::string> names;
    std::size_t n = blob.size();
    std::size_t pos = 0;
    while (pos + 2 < n) {
        std::size_t q = pos + 2;
        if (blob[pos] != newMarker || blob[pos + 1] != newMarker || blob[q] == newMarker) {
            ++pos;
            continue;
        }
        if (blob[q] >= 0x80 && blob[q] != length16Marker && blob[q] != length32Marker)
            return std::nullopt;
        auto field = readLength(blob, q);
        if (!field || field->length == 0 || field->length > n - field->start)
            return std::nullopt;
        std::string_view name = asText(blob).substr(field->start, field->length);
        pos = field->start + name.size();
        if (isTypeEncoding(name))
            continue;
        if (!startsLikeClassName(name) || !std::all_of(name.begin(), name.end(), isIdentifierByte))
            return std::nullopt;
        names.insert(Utf8::repaired(name));
    }
    return names;
}

std::optional<std::string> unarchiveText(std::span<const std::uint8_t> blob) {
    auto root = SafeUnarchiver::unarchiveObjectWithData(blob, allowedClasses());
    if (!root)
        return std::nullopt;
    if (root->kind != TypedStreamRoot::Kind::string &&
        root->kind != TypedStreamRoot::Kind::attributedString)
        return std::nullopt;
    return std::move(root->text);
}

std::optional<std::string> decodeAttributedBody(std::span<const std::uint8_t> blob) {
    if (!hasTypedStreamHeader(blob) || blob.back() != endMarker)
        return std::nullopt;
    if (!scanTypedStreamString(blob))
        return std::nullopt;
    auto names = classNames(blob);
    if (!names || names->empty())
        return std::nullopt;
    const auto& allowed = allowedClasses();
    if (!std::all_of(names->begin(), names->end(),
                     [&](const std::string& name) { return allowed.contains(name); }))
        return std::nullopt;
    if (!names->contains("NSAttributedString") && !names->contains("NSMutableAttributedString"))
        return std::nullopt;
    return unarchiveText(blob);
}

std::string cleanMessageText(std::string_view text) {
    if (text.find("\xEF\xBF\xBC") == std::string_view::npos)
        return std::string(text);
    // One pass finds both blank runs without keeping the scalars: texts of the database can be
    // tens of megabytes long.
    constexpr std::size_t none = std::string_view::npos;
    bool inLeadingRun = true;
    bool leadingRunHasReplacement = false;
    std::size_t leadingRunEnd = 0;
    std::size_t trailingRunStart = none;
    bool trailingRunHasReplacement = false;
    Utf8::forEachScalar(text, [&](char32_t scalar, std::size_t offset, std::size_t length) {
        bool blank = isBlankOrReplacement(scalar);
        if (inLeadingRun && blank) {
            leadingRunHasReplacement |= scalar == objectReplacementCharacter;
            leadingRunEnd = offset + length;
            return;
        }
        inLeadingRun = false;
        if (!blank) {
            trailingRunStart = none;
            trailingRunHasReplacement = false;
            return;
        }
        if (trailingRunStart == none)
            trailingRunStart = offset;
        trailingRunHasReplacement |= scalar == objectReplacementCharacter;
    });
    std::size_t first = leadingRunHasReplacement ? leadingRunEnd : 0;
    std::size_t last = trailingRunHasReplacement ? trailingRunStart : text.size();

    std::string cleaned;
    cleaned.reserve(last - first);
    std::string_view kept = text.substr(first, last - first);
    Utf8::forEachScalar(kept, [&](char32_t scalar, std::size_t offset, std::size_t length) {
        if (scalar != objectReplacementCharacter)
            cleaned.append(kept.substr(offset, length));
    });
    return cleaned;
}

namespace {

// The characters of a string cut short, out of the bytes that follow its length: they end at the
// first byte that cannot continue them, normally the 0x86 that ends the string object. That byte
// is a UTF-8 continuation byte, so a cut inside a character may complete the character with it;
// then the byte after it is what cannot continue, and the character is the cut one, left out.
std::string_view charactersOfCutString(std::string_view following) {
    std::size_t end = Utf8::validPrefixLength(following);
    bool swallowedTheEnd = end > 0 && end < following.size() &&
                           static_cast<std::uint8_t>(following[end]) != endMarker &&
                           static_cast<std::uint8_t>(following[end - 1]) == endMarker;
    if (swallowedTheEnd)
        end = Utf8::validPrefixLength(following.substr(0, end - 1));
    return following.substr(0, end);
}

} // namespace

std::optional<std::string> recoverCutString(std::span<const std::uint8_t> blob) {
    if (!hasTypedStreamHeader(blob) || blob.back() != endMarker)
        return std::nullopt;
    auto field = firstStringLength(blob);
    std::size_t markerAt = blob.size() - 1;
    if (!field || field->length <= blob.size() - field->start || field->start >= markerAt)
        return std::nullopt;
    std::string_view characters =
        charactersOfCutString(asText(blob).substr(field->start, markerAt - field->start));
    if (characters.empty())
        return std::nullopt;
    return std::string(characters);
}

std::optional<std::string> recoveredMessageText(std::span<const std::uint8_t> blob) {
    auto text = recoverCutString(blob);
    if (!text)
        return std::nullopt;
    std::string cleaned = cleanMessageText(*text);
    if (cleaned.empty())
        return std::nullopt;
    return cleaned;
}

std::optional<std::string> messageText(std::span<const std::uint8_t> blob) {
    auto text = decodeAttributedBody(blob);
    if (!text)
        text = scanTypedStreamString(blob);
    if (!text)
        return std::nullopt;
    return cleanMessageText(*text);
}

} // namespace vellumark::AttributedBodyDecoder
