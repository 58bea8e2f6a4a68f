// Setting texts apart for bidirectional display: names between isolates, and texts that close
// every direction control they leave open, matched as the bidirectional algorithm matches them.
#include <string>

#include <gtest/gtest.h>

#include "core/base/bidi_isolation.h"

namespace vellumark {
namespace {

TEST(BidiIsolation, IsolatesANameAndLeavesAnEmptyOneEmptyWhenAsked) {
    EXPECT_EQ(isolated("\u05D3\u05E0\u05D4"), "\u2068\u05D3\u05E0\u05D4\u2069");
    // The plain form wraps even an empty text, so the result is a bare pair of controls; the other
    // form returns an empty text without them.
    EXPECT_EQ(isolated(""), "\u2068\u2069");
    EXPECT_EQ(isolatedUnlessEmpty("Ana"), isolated("Ana"));
    EXPECT_EQ(isolatedUnlessEmpty(""), "");
}

TEST(BidiIsolation, ClosesWhatATextLeavesOpen) {
    struct Case {
        const char* why;
        std::string text;
        std::string closers;
    };
    // Isolates (U+2066 to U+2068) end with U+2069, embeddings and overrides with U+202C, and
    // closers come in reverse order of opening. In "innermost first" the text opens U+202B, U+2068
    // and U+202A, so U+202C, U+2069 and U+202C follow.
    const Case cases[] = {
        {"nothing opened", "Family \u05D0", ""},
        {"an isolate left open", "\u2067\u05D0\u05D1", "\u2069"},
        {"each kind of isolate", "\u2066a\u2068b", "\u2069\u2069"},
        {"each embedding and override", "\u202Aa\u202Bb\u202Dc\u202Ed", "\u202C\u202C\u202C\u202C"},
        {"closed already", "\u2067\u05D0\u2069 \u202Bb\u202C", ""},
        {"innermost first", "\u202B\u2068a\u202Ab", "\u202C\u2069\u202C"},
        {"an isolate's end closes what was opened inside it", "\u2067\u202Ba\u2069\u202Bb",
         "\u202C"},
        {"an embedding's end cannot close an isolate", "\u2068a\u202C", "\u2069"},
        {"an embedding's end inside an isolate leaves the embedding outside open",
         "\u202Ba\u2066b\u202C", "\u2069\u202C"},
        {"closers that close nothing", "\u2069\u202Ca\u202Cb\u2069", ""},
        {"a line break closes nothing", "\u2067\u05D0\n\u05D1", "\u2069"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Comparing with the text plus its closers also proves that the text itself comes back
        // unchanged, stray closers included.
        EXPECT_EQ(withOpenBidiClosed(c.text), c.text + c.closers);
    }
}

} // namespace
} // namespace vellumark
