// Text rules of the chat database reader.
#include "core/whatsapp/detail/chat_store_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

#include <unicode/uchar.h>

#include "core/base/casing.h"
#include "core/base/unicode_properties.h"
#include "core/base/utf8.h"

namespace vellumark::WhatsAppDetail {

bool hasSuffix(std::string_view jid, std::string_view suffix) {
    return jid.size() > suffix.size() && jid.ends_with(suffix) &&
           jid[jid.size() - suffix.size() - 1] == '@';
}

bool isAllNumeric(std::string_view text) {
    if (text.empty())
        return false;
    // The walk has no early exit here, so the flag makes the remaining scalars pass by unchecked.
    // Whatever has a Unicode numeric value counts, "½" as well as "7".
    bool numeric = true;
    Utf8::forEachScalar(text, [&](char32_t scalar, std::size_t offset, std::size_t) {
        if (!numeric)
            return;
        if (scalar >= U'0' && scalar <= U'9')
            return;
        bool damaged = scalar == Utf8::replacementCharacter && !Utf8::decode(text, offset).valid;
        if (damaged || u_getNumericValue(static_cast<UChar32>(scalar)) == U_NO_NUMERIC_VALUE)
            numeric = false;
    });
    return numeric;
}

// Splits the shortest round-trip form into digits and exponent, then places the point itself:
// 1234.5 becomes digits "12345" with exponent 3.
std::string shortestDecimal(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";

    // The shortest digits that read back as the value, in scientific form: "d.ddde-XX".
    char buffer[64];
    auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
    bool negative = scientific.starts_with('-');
    if (negative)
        scientific.remove_prefix(1);
    std::size_t e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e)) {
        if (c != '.')
            digits.push_back(c);
    }
    std::string_view exponentText = scientific.substr(e + 1);
    // from_chars does not accept a leading plus sign.
    if (exponentText.starts_with('+'))
        exponentText.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);

    std::string out = negative ? "-" : "";
    // 1e16 gives "1e+16" and 0.00001 gives "1e-05"; the exponent is padded to two digits.
    if (exponent < -4 || exponent >= 16) {
        out.push_back(digits.front());
        if (digits.size() > 1)
            out.append(".").append(digits, 1);
        out.append(exponent < 0 ? "e-" : "e+");
        if (std::abs(exponent) < 10)
            out.push_back('0');
        return out.append(std::to_string(std::abs(exponent)));
    }
    // 0.00012 has exponent -4, so three zeros go between "0." and "12".
    if (exponent < 0)
        return out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
    // A whole number still gets a fraction: 100000 has the one digit "1", five zeros of padding
    // and ".0".
    auto integerDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integerDigits)
        return out.append(digits).append(integerDigits - digits.size(), '0').append(".0");
    return out.append(digits, 0, integerDigits).append(".").append(digits, integerDigits);
}

// "a/b//" gives "b", and a path of slashes alone gives an empty view.
std::string_view lastPathComponent(std::string_view path) {
    while (path.ends_with('/'))
        path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A leading dot marks no extension and a final dot has none after it, so ".nomedia" and "a." both
// give an empty text.
std::string lowercasedExtension(std::string_view fileName) {
    std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == fileName.size())
        return {};
    return Casing::asciiLowercased(fileName.substr(dot + 1));
}

} // namespace vellumark::WhatsAppDetail
