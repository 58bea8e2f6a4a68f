// Setting a text apart from the text around it for bidirectional display.
#pragma once

#include <string>
#include <string_view>

namespace vellumark {

// The text between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE: a name in a right-to-left
// script keeps its own direction without turning the text around it.
std::string isolated(std::string_view text);

// As isolated, but an empty text stays empty, for a place that shows nothing rather than an
// invisible pair.
std::string isolatedUnlessEmpty(std::string_view text);

// The text with every isolate, embedding and override it opens and leaves open closed at its
// end, innermost first, so whatever follows it reads in its own direction. Closers that close
// nothing are left as they are; a text that opens nothing comes back unchanged.
std::string withOpenBidiClosed(std::string_view text);

} // namespace vellumark
