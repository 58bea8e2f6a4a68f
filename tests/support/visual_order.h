// How a bidirectional reader lays out one line of text: the tests check that a line reads in
// order where it is shown, not only which characters it holds.
#pragma once

#include <string>
#include <string_view>

namespace vellumark::Fixtures {

struct VisualLine {
    // The paragraph's direction, taken from its first strong letter outside any isolate, as Qt,
    // browsers and text editors take it.
    bool leftToRight = true;
    // The characters from left to right as drawn, mirrored where drawn mirrored, with the
    // direction controls (marks, isolates, embeddings) left out.
    std::string text;
};

VisualLine visualOrder(std::string_view line);

} // namespace vellumark::Fixtures
