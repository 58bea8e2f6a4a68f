// The Redact a Word sheet's texts.
#include "app/ui/redact_word_presenter.h"

#include "core/base/unicode_properties.h"

#include "app/model/text_helpers.h"

namespace vellumark::RedactWordPresenter {

// Turns the typed word, the chosen scope and the hit counts into the sheet's texts, keeping no
// state of its own. The sheet enables its button by canRedact(), passes the trimmed word to the
// model and shows resultSentence(). When that sentence says counting is still going on,
// savedSentence() supplies the final one later.
std::string wordToRedact(std::string_view fieldText) {
    return std::string(
        Unicode::trimScalars(fieldText, [](char32_t c) { return Unicode::isWhiteSpace(c); }));
}

// Trims less than wordToRedact() does: a text can pass here and still trim to an empty word, so
// the caller has to check the word as well.
bool canRedact(std::string_view fieldText) {
    return !Unicode::trimScalars(fieldText, [](char32_t c) {
                return c == U' ' || c == U'\t';
            }).empty();
}

std::string onlyChoiceTitle(std::int64_t count, bool picked) {
    return localized("Only the %@",
                     {countPhrase(count, picked ? "picked message" : "selected message",
                                  formattedCount(count))});
}

std::string explanation(bool onlySelected) {
    if (onlySelected)
        return localized(
            "Blacks out the word in the selected messages, also in their earlier versions and "
            "reactions, and hides attachments whose file name contains it.");
    return localized("The word is saved as a rule for this conversation. It is blacked out in "
                     "every message, also "
                     "in earlier versions, reactions and messages you load later with another date "
                     "range or source, "
                     "and attachments whose file name contains it are hidden. The rule stays until "
                     "you remove it "
                     "in Show Redactions.");
}

std::string resultSentence(std::string_view word, bool onlySelected,
                           const RedactionLogic::Hits& hits, bool counting) {
    // The selected-messages cases come first, so `counting` matters just for a saved word. While
    // it is set, `hits` is left out of the sentence, as the counts are not final.
    if (onlySelected && hits.total() == 0)
        return localized(
            "\"%@\" was not found in the selected messages, their earlier versions or reactions.",
            {word});
    if (onlySelected)
        return localized("Redacted %@.", {RedactionLogic::hitsSummary(hits)});
    if (counting)
        return localized("Saved. Counting where \"%@\" occurs\u2026", {word});
    return savedSentence(word, hits);
}

std::string savedSentence(std::string_view word, const RedactionLogic::Hits& hits) {
    return RedactionLogic::savedWordMessage(word, hits);
}

} // namespace vellumark::RedactWordPresenter
