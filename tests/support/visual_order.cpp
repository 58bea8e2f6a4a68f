// The line put in visual order by ICU's implementation of the bidirectional algorithm.
#include "tests/support/visual_order.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/ubidi.h>
#include <unicode/unistr.h>

namespace vellumark::Fixtures {

// Converts the UTF-8 line to UTF-16, resolves it as one paragraph and writes the characters back
// in drawn order. One status goes through the ICU calls, which do nothing once an earlier one has
// failed, so the single check near the end covers them all.
VisualLine visualOrder(std::string_view line) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(line.data(), static_cast<int32_t>(line.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, decltype(&ubidi_close)> bidi(ubidi_openSized(text.length(), 0, &status),
                                                        &ubidi_close);
    ubidi_setPara(bidi.get(), text.getBuffer(), text.length(), UBIDI_DEFAULT_LTR, nullptr, &status);
    VisualLine out;
    out.leftToRight = ubidi_getParaLevel(bidi.get()) == UBIDI_LTR;
    // The extra unit leaves room for the terminating null that ICU adds when it fits.
    std::vector<UChar> visual(static_cast<std::size_t>(text.length()) + 1);
    const int32_t length =
        ubidi_writeReordered(bidi.get(), visual.data(), static_cast<int32_t>(visual.size()),
                             UBIDI_DO_MIRRORING | UBIDI_REMOVE_BIDI_CONTROLS, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    // EXPECT_TRUE does not stop the function, so a negative length must not reach the string.
    icu::UnicodeString(visual.data(), std::max(length, 0)).toUTF8String(out.text);
    return out;
}

} // namespace vellumark::Fixtures
