// The Redact a Word sheet's decisions without widgets: the word taken from the field, the second
// choice's title, and the result sentence for each scope and outcome.
#include <gtest/gtest.h>

#include "app/ui/redact_word_presenter.h"

namespace vellumark {
namespace {

TEST(RedactWordPresenter, FieldTextGivesTheWordAndEnablesRedact) {
    struct Case {
        const char* field;
        const char* word;
        bool enabled;
    } cases[] = {
        {"", "", false},
        {" \t ", "", false},
        {"  Elm Street \t", "Elm Street", true},
        {"\n12 Elm\n", "12 Elm", true},
        // A no-break space is white space for the word but not a blank to the button.
        {"\u00a0", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(RedactWordPresenter::wordToRedact(c.field), c.word);
        EXPECT_EQ(RedactWordPresenter::canRedact(c.field), c.enabled);
    }
}

TEST(RedactWordPresenter, SecondChoiceCountsSelectedOrPickedMessages) {
    EXPECT_EQ(RedactWordPresenter::onlyChoiceTitle(3, false), "Only the 3 selected messages");
    EXPECT_EQ(RedactWordPresenter::onlyChoiceTitle(1, true), "Only the 1 picked message");
    EXPECT_EQ(RedactWordPresenter::onlyChoiceTitle(0, false), "Only the 0 selected messages");
}

TEST(RedactWordPresenter, ResultSentenceFollowsScopeHitsAndCounting) {
    RedactionLogic::Hits none;
    RedactionLogic::Hits two;
    two.text = 2;
    struct Case {
        const char* name;
        bool onlySelected;
        RedactionLogic::Hits hits;
        bool counting;
        std::string sentence;
    } cases[] = {
        {"only, not found", true, none, false,
         "\"Elm\" was not found in the selected messages, their earlier versions or reactions."},
        {"only, found", true, two, true, "Redacted 2 occurrences."},
        {"everywhere, counting", false, two, true, "Saved. Counting where \"Elm\" occurs\u2026"},
        {"everywhere, counted", false, two, false,
         "Saved. Redacted in the messages shown now: 2 occurrences."},
        {"everywhere, nowhere", false, none, false,
         "Saved. \"Elm\" is not in the messages shown now, and will be redacted wherever it "
         "appears later."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RedactWordPresenter::resultSentence("Elm", c.onlySelected, c.hits, c.counting),
                  c.sentence);
    }
}

} // namespace
} // namespace vellumark
