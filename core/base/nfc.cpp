// ICU's NFC normalizer works on UTF-8 directly. ASCII text, and text ICU's quick check finds
// already normalized, skip the copy: most names and keys are one or the other.
#include "core/base/nfc.h"

#include <functional>
#include <limits>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include "core/base/utf8.h"

namespace vellumark::Nfc {
namespace {

// ICU counts in 32-bit lengths; a text beyond them is compared by its bytes.
bool fitsIcu(std::string_view text) {
    return text.size() <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
}

const icu::Normalizer2* nfcNormalizer() {
    static const icu::Normalizer2* normalizer = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* instance = icu::Normalizer2::getNFCInstance(status);
        return U_SUCCESS(status) ? instance : nullptr;
    }();
    return normalizer;
}

icu::StringPiece piece(std::string_view text) {
    return {text.data(), static_cast<int32_t>(text.size())};
}

// Valid UTF-8 already in NFC, which can be compared and hashed as it is.
bool isValidNfc(std::string_view text) {
    if (Utf8::isAscii(text))
        return true;
    if (!Utf8::isValid(text))
        return false;
    const icu::Normalizer2* normalizer = nfcNormalizer();
    if (normalizer == nullptr || !fitsIcu(text))
        return true; // without ICU the bytes are the only form there is
    UErrorCode status = U_ZERO_ERROR;
    bool result = normalizer->isNormalizedUTF8(piece(text), status);
    return U_SUCCESS(status) && result;
}

std::string normalizeValid(std::string_view text) {
    const icu::Normalizer2* normalizer = nfcNormalizer();
    if (normalizer == nullptr || !fitsIcu(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    normalizer->normalizeUTF8(0, piece(text), sink, nullptr, status);
    if (U_FAILURE(status))
        return std::string(text);
    return out;
}

} // namespace

std::string normalized(std::string_view text) {
    if (isValidNfc(text))
        return std::string(text);
    if (Utf8::isValid(text))
        return normalizeValid(text);
    return normalizeValid(Utf8::repaired(text));
}

bool isNormalized(std::string_view text) {
    return isValidNfc(text);
}

bool equal(std::string_view lhs, std::string_view rhs) {
    if (lhs == rhs)
        return true;
    bool lhsNormal = isValidNfc(lhs);
    bool rhsNormal = isValidNfc(rhs);
    if (lhsNormal && rhsNormal)
        return false;
    std::string lhsForm = lhsNormal ? std::string(lhs) : normalized(lhs);
    std::string rhsForm = rhsNormal ? std::string(rhs) : normalized(rhs);
    return lhsForm == rhsForm;
}

std::size_t hash(std::string_view text) {
    if (isValidNfc(text))
        return std::hash<std::string_view>{}(text);
    return std::hash<std::string>{}(normalized(text));
}

} // namespace vellumark::Nfc
