// Handles are mostly ASCII, and those are canonicalized byte by byte; only text with other
// scalars is decoded and, for lower-casing, handed to ICU.
#include "core/model/handle_identity.h"

#include <array>
#include <cstdint>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/base/casing.h"
#include "core/base/handle_normalizer.h"
#include "core/base/nfc.h"
#include "core/base/utf8.h"

namespace vellumark::HandleIdentity {

// Reduces a handle to one canonical text and decides which texts name the same phone number or
// address. canonical comes first: the functions below it work on its output, apart from those that
// call it themselves. Canonical numbers then divide into international ones with "+" and national
// ones without. nationalCandidates and nationalForms list the ways the part after the calling code
// may be written, nationalMatches looks for a form common to both, and candidateKeys turns the
// forms into keys for Index. Canonicalizer builds on these to give each handle of a set its key;
// its map is filled in the constructor and only read afterwards.
bool isPhoneSeparator(char32_t scalar) {
    switch (scalar) {
    case U'-':
    case U'(':
    case U')':
    case U'.':
    case U'/':
    case U'\u2010':
    case U'\u2011':
    case U'\u2012':
    case U'\u2013':
    case U'\u2014':
        return true;
    default:
        return false;
    }
}

namespace {

// Entries must be lower-case, because only the handle's side is lower-cased before the comparison.
// None is the beginning of another, so their order does not matter, and a handle loses at most
// one.
constexpr std::array<std::string_view, 6> uriSchemes = {
    "tel:", "sms:", "mailto:", "imessage:", "e:", "p:"};

// The codes that callingCodeLength reads as two digits long. Codes starting with 1 or 7 are
// decided before this table is searched, and whatever is not listed counts as three digits long.
constexpr std::array<int, 44> twoDigitCallingCodes = {
    20, 27, 30, 31, 32, 33, 34, 36, 39, 40, 41, 43, 44, 45, 46, 47, 48, 49, 51, 52, 53, 54,
    55, 56, 57, 58, 60, 61, 62, 63, 64, 65, 66, 81, 82, 84, 86, 90, 91, 92, 93, 94, 95, 98};

// Digits dialled before a national number inside one country, for countries where removing a
// single leading zero is not enough. nationalForms handles the plain zero for every calling code.
struct TrunkPrefixes {
    std::string_view callingCode;
    std::string_view prefix;
};
constexpr std::array<TrunkPrefixes, 3> trunkPrefixes = {{{"1", "1"}, {"7", "8"}, {"36", "06"}}};

struct RegionCallingCode {
    std::string_view region;
    std::string_view callingCode;
};
// The array size must equal the number of entries: a larger size would leave empty entries at the
// end, and callingCodeForRegion would match an empty region code to one of them. Regions are
// upper-case, as the search expects. Several regions may share a code.
constexpr std::array<RegionCallingCode, 68> regionCallingCodes = {{
    {"US", "1"},   {"CA", "1"},   {"PR", "1"},   {"GB", "44"},  {"IE", "353"}, {"NO", "47"},
    {"SE", "46"},  {"DK", "45"},  {"FI", "358"}, {"IS", "354"}, {"DE", "49"},  {"AT", "43"},
    {"CH", "41"},  {"NL", "31"},  {"BE", "32"},  {"LU", "352"}, {"FR", "33"},  {"ES", "34"},
    {"PT", "351"}, {"IT", "39"},  {"GR", "30"},  {"PL", "48"},  {"CZ", "420"}, {"SK", "421"},
    {"HU", "36"},  {"RO", "40"},  {"BG", "359"}, {"HR", "385"}, {"SI", "386"}, {"RS", "381"},
    {"EE", "372"}, {"LV", "371"}, {"LT", "370"}, {"UA", "380"}, {"RU", "7"},   {"KZ", "7"},
    {"TR", "90"},  {"IL", "972"}, {"AE", "971"}, {"SA", "966"}, {"QA", "974"}, {"EG", "20"},
    {"ZA", "27"},  {"NG", "234"}, {"KE", "254"}, {"IN", "91"},  {"PK", "92"},  {"BD", "880"},
    {"LK", "94"},  {"CN", "86"},  {"HK", "852"}, {"TW", "886"}, {"JP", "81"},  {"KR", "82"},
    {"SG", "65"},  {"MY", "60"},  {"TH", "66"},  {"VN", "84"},  {"PH", "63"},  {"ID", "62"},
    {"AU", "61"},  {"NZ", "64"},  {"MX", "52"},  {"BR", "55"},  {"AR", "54"},  {"CL", "56"},
    {"CO", "57"},  {"PE", "51"},
}};

bool isASCIIDigit(char32_t scalar) {
    return scalar >= U'0' && scalar <= U'9';
}

bool isASCIIWhitespace(char byte) {
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

bool isASCII(std::string_view text) {
    for (char byte : text) {
        // Where char is signed, bytes from 0x80 up are negative, so without the cast the
        // comparison would never find them.
        if (static_cast<unsigned char>(byte) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Length of the scheme at the front of `text`, compared without regard to ASCII case. The
// schemes are ASCII and no other scalar lower-cases to one of their letters alone, so a byte
// comparison decides as a full lower-casing would.
std::size_t schemeLength(std::string_view text) {
    for (std::string_view scheme : uriSchemes) {
        if (text.size() < scheme.size()) {
            continue;
        }
        bool matches = true;
        for (std::size_t i = 0; i < scheme.size() && matches; ++i) {
            matches = Casing::asciiLowercase(text[i]) == scheme[i];
        }
        if (matches) {
            return scheme.size();
        }
    }
    return 0;
}

std::string_view trimASCII(std::string_view text) {
    while (!text.empty() && isASCIIWhitespace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isASCIIWhitespace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The walk over a trimmed text without "@": digits and one leading "+" are kept, whitespace and
// separators skipped; any other character means the text is not a phone number.
std::optional<std::string> phoneDigitsASCII(std::string_view text) {
    std::string digits;
    digits.reserve(text.size());
    for (char byte : text) {
        if (byte >= '0' && byte <= '9') {
            digits.push_back(byte);
        } else if (byte == '+') {
            // A "+" counts only as the first character kept. One after a digit or after another
            // "+" is dropped without rejecting the text, so "+ +44" gives "+44".
            if (digits.empty()) {
                digits.push_back(byte);
            }
        } else if (!isASCIIWhitespace(byte) && !isPhoneSeparator(char32_t(byte))) {
            // Widening the byte is exact here because canonical sends only ASCII text down this
            // path.
            return std::nullopt;
        }
    }
    return digits;
}

// Turns the international dialling prefix "00" into "+", so "00447700900123" becomes
// "+447700900123": the first zero is overwritten and the second erased. Texts of four characters
// or fewer stay as they are, so "0044" remains a national number.
std::string finishPhoneDigits(std::string digits) {
    if (digits.size() > 4 && digits[0] == '0' && digits[1] == '0') {
        digits[0] = '+';
        digits.erase(1, 1);
    }
    return digits;
}

std::string canonicalASCII(std::string_view handle) {
    std::string_view text = trimASCII(handle);
    text.remove_prefix(schemeLength(text));
    // Trimmed again because removing the scheme can expose whitespace, as in "tel: 07700900123".
    text = trimASCII(text);
    // Tested before the phone walk, so a text with "@" stays an address and is only lower-cased.
    if (text.find('@') != std::string_view::npos) {
        return Casing::asciiLowercased(text);
    }
    auto digits = phoneDigitsASCII(text);
    // A text of separators alone yields no digits, and "+" alone is no number. Both keep their own
    // text instead of collapsing into one empty or bare "+" handle.
    if (!digits || digits->empty() || *digits == "+") {
        return Casing::asciiLowercased(text);
    }
    return finishPhoneDigits(std::move(*digits));
}

// The general path, over scalars. Ill-formed UTF-8 reads as U+FFFD.
std::u32string decodeScalars(std::string_view text) {
    std::u32string scalars;
    scalars.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        UChar32 scalar = 0;
        // The macro moves offset past the bytes it read, also for ill-formed input, so the loop
        // ends.
        U8_NEXT_OR_FFFD(bytes, offset, length, scalar);
        scalars.push_back(static_cast<char32_t>(scalar));
    }
    return scalars;
}

// Uses the Unicode White_Space property, which includes the no-break space U+00A0. The zero width
// space U+200B is not in it; canonicalUnicode removes that one as a format character.
bool isWhitespace(char32_t scalar) {
    return u_isUWhiteSpace(static_cast<UChar32>(scalar));
}

std::u32string_view trimScalars(std::u32string_view text) {
    while (!text.empty() && isWhitespace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isWhitespace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Whether `scalar` joins the character before it (extending marks, joiners, spacing marks).
bool extendsCharacter(char32_t scalar) {
    if (scalar < 0x80) {
        return false;
    }
    auto property =
        u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_GRAPHEME_CLUSTER_BREAK);
    return property == U_GCB_EXTEND || property == U_GCB_ZWJ || property == U_GCB_SPACING_MARK;
}

// The phone walk over user-perceived characters: a digit, "+" or separator counts only when it
// stands alone; a whitespace character is skipped with any marks attached to it.
std::optional<std::string> phoneDigits(std::u32string_view text) {
    std::string digits;
    std::size_t index = 0;
    while (index < text.size()) {
        const char32_t scalar = text[index];
        std::size_t end = index + 1;
        while (end < text.size() && extendsCharacter(text[end])) {
            ++end;
        }
        const bool alone = end == index + 1;
        // Whitespace is tested before the check for attached marks, because a space carrying a
        // mark is still skipped while a digit carrying one rejects the whole text.
        if (isWhitespace(scalar)) {
            index = end;
            continue;
        }
        // A digit followed by the enclosing keycap U+20E3, for example, is a different character
        // to the reader and does not count as a digit.
        if (!alone) {
            return std::nullopt;
        }
        // Only ASCII digits are accepted. A digit of another script is no separator either, so it
        // ends the walk and the handle is kept as lower-cased text.
        if (isASCIIDigit(scalar)) {
            digits.push_back(static_cast<char>(scalar));
        } else if (scalar == U'+') {
            if (digits.empty()) {
                digits.push_back('+');
            }
        } else if (!isPhoneSeparator(scalar)) {
            return std::nullopt;
        }
        index = end;
    }
    return digits;
}

// In NFC, so that an address written with a precomposed and with a decomposed accent gives one
// canonical handle and every map keyed by canonical handles treats the two as one person.
std::string lowercased(std::u32string_view scalars) {
    std::string text;
    for (char32_t scalar : scalars) {
        Utf8::append(text, scalar);
    }
    // Normalization comes last, so the result is in NFC even where lower-casing has changed the
    // sequence of scalars.
    return Nfc::normalized(Casing::lowercased(text));
}

std::string canonicalUnicode(std::string_view handle) {
    const std::u32string decoded = decodeScalars(handle);
    std::u32string_view text = trimScalars(decoded);
    std::size_t scheme = 0;
    for (std::string_view candidate : uriSchemes) {
        if (text.size() < candidate.size()) {
            continue;
        }
        bool matches = true;
        for (std::size_t i = 0; i < candidate.size() && matches; ++i) {
            // The range check must come before the cast: narrowing U+0174 to a char would leave
            // 0x74, the letter "t", and could match a scheme.
            matches = text[i] < 0x80 &&
                      Casing::asciiLowercase(static_cast<char>(text[i])) == candidate[i];
        }
        if (matches) {
            scheme = candidate.size();
            break;
        }
    }
    text.remove_prefix(scheme);
    std::u32string withoutFormat;
    withoutFormat.reserve(text.size());
    for (char32_t scalar : text) {
        // Drops invisible marks such as the directional ones that can surround a copied number.
        // Left in, they would make phoneDigits reject it.
        if (u_charType(static_cast<UChar32>(scalar)) != U_FORMAT_CHAR) {
            withoutFormat.push_back(scalar);
        }
    }
    // Whitespace that stood behind the scheme or inside a pair of format characters is at the edge
    // only now, so a second trim is needed.
    const std::u32string_view trimmed = trimScalars(withoutFormat);
    if (trimmed.find(U'@') != std::u32string_view::npos) {
        return lowercased(trimmed);
    }
    auto digits = phoneDigits(trimmed);
    if (!digits || digits->empty() || *digits == "+") {
        return lowercased(trimmed);
    }
    return finishPhoneDigits(std::move(*digits));
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// National forms without a calling code given by the caller.
std::optional<std::string> internationalFormOfCanonical(const std::string& number,
                                                        std::string_view callingCode) {
    if (isInternational(number)) {
        return number;
    }
    // Numbers under six digits get no international form, so short service numbers are not tied to
    // a country.
    if (!isNational(number) || number.size() < 6) {
        return std::nullopt;
    }
    // The last form is the most reduced one, since nationalForms tries the leading zero first and
    // the trunk prefix after it. With code "36", "0612345678" gives itself, "612345678" and
    // "12345678", hence "+3612345678". Passing false keeps leading digits that merely equal the
    // calling code. The list holds at least the number itself, so back() is valid.
    auto forms = nationalForms(number, callingCode, false);
    std::string result = "+";
    result.append(callingCode);
    result.append(forms.back());
    return result;
}

// A lone "0" is kept, so a number never becomes empty.
std::string_view withoutOneLeadingZero(std::string_view number) {
    if (number.size() > 1 && number.front() == '0') {
        number.remove_prefix(1);
    }
    return number;
}

// The key of a national number that no international number of the set claims.
std::string nationalFallbackKey(const std::string& number,
                                const std::optional<std::string>& callingCode) {
    if (callingCode) {
        if (auto international = internationalFormOfCanonical(number, *callingCode)) {
            return *international;
        }
    }
    std::string_view stripped = withoutOneLeadingZero(number);
    // Removing the zero must leave at least six digits: "0123456" is keyed as "123456", but
    // "012345" keeps its zero.
    if (stripped.size() < 6) {
        return number;
    }
    return std::string(stripped);
}

} // namespace

std::string canonical(std::string_view handle) {
    // ASCII holds no format characters and no other whitespace, so the byte walk is exact.
    if (isASCII(handle)) {
        return canonicalASCII(handle);
    }
    return canonicalUnicode(handle);
}

bool isPhoneLike(std::string_view text) {
    // Only one "+" is removed, so "++44" is not phone-like, and neither is "+" alone.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    for (char byte : text) {
        if (byte < '0' || byte > '9') {
            return false;
        }
    }
    return true;
}

bool isInternational(std::string_view text) {
    return !text.empty() && text.front() == '+' && isPhoneLike(text);
}

bool isNational(std::string_view text) {
    return !text.empty() && text.front() != '+' && isPhoneLike(text);
}

// Works from the leading digits only. The result may exceed the number of digits given: "35"
// yields 3. Callers therefore compare it with the size before cutting.
std::optional<int> callingCodeLength(std::string_view digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    if (digits.front() == '1' || digits.front() == '7') {
        return 1;
    }
    if (digits.size() < 2) {
        return std::nullopt;
    }
    // Only two ASCII digits can name a two-digit code; anything else reads as no code.
    int twoDigits = 0;
    if (isASCIIDigit(char32_t(digits[0])) && isASCIIDigit(char32_t(digits[1]))) {
        twoDigits = (digits[0] - '0') * 10 + (digits[1] - '0');
    }
    const bool isTwoDigitCode = std::find(twoDigitCallingCodes.begin(), twoDigitCallingCodes.end(),
                                          twoDigits) != twoDigitCallingCodes.end();
    return isTwoDigitCode ? 2 : 3;
}

std::optional<std::string> callingCodeOf(std::string_view canonicalHandle) {
    if (!isInternational(canonicalHandle)) {
        return std::nullopt;
    }
    std::string_view digits = canonicalHandle.substr(1);
    auto length = callingCodeLength(digits);
    // At least one digit must follow the code: "+44" has no calling code here, "+441" has "44".
    if (!length || static_cast<std::size_t>(*length) >= digits.size()) {
        return std::nullopt;
    }
    return std::string(digits.substr(0, static_cast<std::size_t>(*length)));
}

std::vector<std::string> nationalCandidates(std::string_view canonicalHandle) {
    if (!isInternational(canonicalHandle)) {
        return {};
    }
    std::string_view digits = canonicalHandle.substr(1);
    auto length = callingCodeLength(digits);
    if (!length || static_cast<std::size_t>(*length) >= digits.size()) {
        return {};
    }
    std::string_view national = digits.substr(static_cast<std::size_t>(*length));
    std::vector<std::string> candidates{std::string(national)};
    // Covers numbers written with the trunk zero after the code. "+44 (0)20 7946 0018" is
    // canonically "+4402079460018", which gives "02079460018" and "2079460018".
    if (national.size() > 1 && national.front() == '0') {
        candidates.emplace_back(national.substr(1));
    }
    return candidates;
}

std::optional<std::string> nationalKey(std::string_view canonicalHandle) {
    if (!isNational(canonicalHandle)) {
        return std::nullopt;
    }
    return std::string(withoutOneLeadingZero(canonicalHandle));
}

// Index::lookup compares only entries that share a key, so a form newly accepted by nationalForms
// needs its key here as well. Extra keys cost a comparison but make no match. The "n:" prefix
// keeps them apart from the "x:" keys in the same map.
std::vector<std::string> candidateKeys(std::string_view canonicalHandle) {
    if (isInternational(canonicalHandle)) {
        auto candidates = nationalCandidates(canonicalHandle);
        for (auto& candidate : candidates) {
            candidate.insert(0, "n:");
        }
        return candidates;
    }
    if (!isNational(canonicalHandle)) {
        return {};
    }
    const std::string_view number = canonicalHandle;
    std::vector<std::string> keys;
    auto add = [&keys](std::string_view national) {
        std::string key = "n:";
        key.append(national);
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            keys.push_back(std::move(key));
        }
    };
    add(number);
    if (number.size() > 1 && number.front() == '0') {
        add(number.substr(1));
    }
    // The calling code is unknown here, so the trunk prefixes "06", "1" and "8" are tried on form
    // alone, the last two only at eleven digits.
    if (number.size() > 2 && startsWith(number, "06")) {
        add(number.substr(2));
    }
    if (number.size() == 11 && (number.front() == '1' || number.front() == '8')) {
        add(number.substr(1));
    }
    // Reads the number as an international one that lost its "+": "447700900123" gets the key
    // "n:7700900123", under which "+447700900123" is filed too.
    std::string asInternational = "+";
    asInternational.append(number);
    for (const auto& candidate : nationalCandidates(asInternational)) {
        add(candidate);
    }
    return keys;
}

// The order of the result matters: the number as given comes first, and
// internationalFormOfCanonical relies on the last entry being the most reduced. Empty and repeated
// forms are left out.
std::vector<std::string> nationalForms(std::string_view nationalNumber,
                                       std::string_view callingCode, bool withoutCallingCode) {
    std::vector<std::string> forms{std::string(nationalNumber)};
    auto add = [&forms](std::string_view form) {
        if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end()) {
            forms.emplace_back(form);
        }
    };
    if (nationalNumber.size() > 1 && nationalNumber.front() == '0') {
        add(nationalNumber.substr(1));
    }
    for (const auto& trunk : trunkPrefixes) {
        if (trunk.callingCode != callingCode) {
            continue;
        }
        // For code "1" the prefix is removed only from eleven digits: "12025550123" gives
        // "2025550123", while a ten-digit number starting with 1 stays whole.
        if (startsWith(nationalNumber, trunk.prefix) &&
            trunk.prefix.size() < nationalNumber.size() &&
            (callingCode != "1" || nationalNumber.size() == 11)) {
            add(nationalNumber.substr(trunk.prefix.size()));
        }
    }
    // At least six digits must remain after the calling code, so with "44" a number needs eight
    // digits or more to be shortened here.
    if (withoutCallingCode && startsWith(nationalNumber, callingCode) &&
        nationalNumber.size() > callingCode.size() + 5) {
        add(nationalNumber.substr(callingCode.size()));
    }
    return forms;
}

std::optional<std::string> internationalForm(std::string_view handle,
                                             std::string_view callingCode) {
    return internationalFormOfCanonical(canonical(handle), callingCode);
}

bool nationalMatches(std::string_view internationalNumber, std::string_view nationalNumber) {
    if (nationalNumber.size() <= 5 || !isInternational(internationalNumber)) {
        return false;
    }
    // The code comes from the international number itself, so its country's trunk rules apply, not
    // those of a default region. "+447700900123" and "07700900123" meet in the form "7700900123".
    auto code = callingCodeOf(internationalNumber);
    if (!code) {
        return false;
    }
    const auto candidates = nationalCandidates(internationalNumber);
    for (const auto& form : nationalForms(nationalNumber, *code, true)) {
        // The length is tested again for each form, because removing a prefix can leave five
        // digits or fewer.
        if (form.size() > 5 &&
            std::find(candidates.begin(), candidates.end(), form) != candidates.end()) {
            return true;
        }
    }
    return false;
}

bool sameHandle(std::string_view first, std::string_view second,
                std::optional<std::string_view> callingCode) {
    const std::string a = canonical(first);
    const std::string b = canonical(second);
    if (a == b) {
        // Two handles that are both empty after canonicalization do not name the same person.
        return !a.empty();
    }
    if (!isPhoneLike(a) || !isPhoneLike(b)) {
        return false;
    }
    const bool aInternational = a.front() == '+';
    const bool bInternational = b.front() == '+';
    // Two complete numbers that differ as text are never matched through their national parts,
    // which can coincide between countries.
    if (aInternational && bInternational) {
        return false;
    }
    if (aInternational) {
        return nationalMatches(a, b);
    }
    if (bInternational) {
        return nationalMatches(b, a);
    }
    // With a calling code both numbers are completed and compared: under "44", "07700900123" and
    // "7700900123" both become "+447700900123". If either is too short for that, the comparison
    // without one leading zero decides.
    if (callingCode) {
        auto aForm = internationalFormOfCanonical(a, *callingCode);
        auto bForm = internationalFormOfCanonical(b, *callingCode);
        if (aForm && bForm) {
            return *aForm == *bForm;
        }
    }
    const std::string_view aKey = withoutOneLeadingZero(a);
    const std::string_view bKey = withoutOneLeadingZero(b);
    return aKey.size() > 5 && aKey == bKey;
}

std::optional<std::string> defaultCallingCode(std::optional<std::string_view> ownerHandle,
                                              const icu::Locale& locale) {
    // An owner handle that is an e-mail address or a national number carries no calling code, so
    // the locale's region is used instead.
    if (ownerHandle) {
        if (auto code = callingCodeOf(canonical(*ownerHandle))) {
            return code;
        }
    }
    const char* region = locale.getCountry();
    if (region == nullptr || *region == '\0') {
        return std::nullopt;
    }
    return callingCodeForRegion(region);
}

// Upper-cases ASCII letters only, independent of any locale, and gives no value for a region that
// is not in the table.
std::optional<std::string> callingCodeForRegion(std::string_view regionCode) {
    std::string upper(regionCode);
    for (char& byte : upper) {
        if (byte >= 'a' && byte <= 'z') {
            byte = char(byte - 'a' + 'A');
        }
    }
    for (const auto& entry : regionCallingCodes) {
        if (entry.region == upper) {
            return std::string(entry.callingCode);
        }
    }
    return std::nullopt;
}

Canonicalizer::Canonicalizer(const std::vector<std::string>& handles,
                             std::optional<std::string> callingCode)
    : callingCode_(std::move(callingCode)) {
    // Takes the member, because the parameter has already been moved from. The first pass must
    // finish before a national number is looked up, or the keys would depend on the order of the
    // handles.
    Index<std::string> internationals(callingCode_);
    for (const auto& handle : handles) {
        std::string number = canonical(handle);
        if (isInternational(number)) {
            internationals.insert(number, number);
        }
    }
    for (const auto& handle : handles) {
        std::string key = canonical(handle);
        if (map_.contains(key)) {
            continue;
        }
        if (!isNational(key)) {
            map_.emplace(key, key);
            continue;
        }
        auto matches = internationals.lookup(key);
        // Exactly one match is required. "07700900123" fits both "+447700900123" and
        // "+337700900123"; with both in the set it takes its fallback key, "+447700900123" under
        // code "44" or "7700900123" without a code.
        if (matches.size() == 1) {
            map_.emplace(std::move(key), std::move(matches.front()));
            continue;
        }
        std::string fallback = nationalFallbackKey(key, callingCode_);
        map_.emplace(std::move(key), std::move(fallback));
    }
}

std::string Canonicalizer::key(std::string_view handle) const {
    std::string number = canonical(handle);
    if (auto found = map_.find(number); found != map_.end()) {
        return found->second;
    }
    if (!isNational(number)) {
        return number;
    }
    // A national handle outside the set is not compared with the set's international numbers, so
    // handles whose keys have to meet belong in the list given to the constructor.
    return nationalFallbackKey(number, callingCode_);
}

} // namespace vellumark::HandleIdentity
