// What the Redact a Word sheet shows and does with the typed word: the word itself, the
// "Only the …" choice, the explanation of the chosen scope and the result sentence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/redaction_logic.h"

namespace vellumark::RedactWordPresenter {

// The word a field's text stands for: the text without surrounding white space and line
// breaks; empty when there is nothing to redact.
std::string wordToRedact(std::string_view fieldText);
// Redact is enabled unless the field holds only spaces and tabs.
bool canRedact(std::string_view fieldText);

// "Only the 3 selected messages" (or picked messages while picking with nothing selected).
std::string onlyChoiceTitle(std::int64_t count, bool picked);

// What the chosen scope does, under the two choices.
std::string explanation(bool onlySelected);

// The sentence after a redaction. `counting` is whether the model is still counting a saved
// word's occurrences: the sentence then says so and the final one follows with `savedSentence`.
std::string resultSentence(std::string_view word, bool onlySelected,
                           const RedactionLogic::Hits& hits, bool counting);
std::string savedSentence(std::string_view word, const RedactionLogic::Hits& hits);

} // namespace vellumark::RedactWordPresenter
