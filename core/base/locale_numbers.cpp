// Counts are formatted by ICU in the process's default locale, which the application sets from
// the user's.
#include "core/base/locale_numbers.h"

#include <memory>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

namespace vellumark {

bool isPosixLocale() {
    return std::string_view(icu::Locale::getDefault().getVariant()) == "POSIX";
}

std::string formattedCount(std::int64_t count) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU's stand-in for the C locale writes 100000 without grouping; counts are grouped anyway.
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(
        isPosixLocale() ? icu::Locale::getEnglish() : icu::Locale::getDefault(), status));
    if (U_FAILURE(status) || !format)
        return std::to_string(count);
    icu::UnicodeString shown;
    format->format(static_cast<int64_t>(count), shown);
    std::string out;
    shown.toUTF8String(out);
    return out;
}

} // namespace vellumark
