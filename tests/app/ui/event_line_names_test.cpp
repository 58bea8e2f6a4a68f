// A group event's line in the timeline: each name isolated, so an event whose actor writes in a
// right-to-left script still reads actor, verb, target, time; a redacted word inside a name is
// still hidden.
#include <gtest/gtest.h>

#include "core/export_records/export_redaction.h"

#include "app/ui/timeline_presenter.h"

namespace vellumark {
namespace {

TEST(EventLine, NamesAreIsolatedAndStillRedacted) {
    const Participant arabic{"+966500000001", "\u0645\u062D\u0645\u062F \u0639\u0644\u064A", false};
    const Participant stone{"+15553333333", "Bob Stone", false};
    const ConversationEvent added{.id = "e1",
                                  .date = Date(1720253100.0),
                                  .kind = ConversationEvent::Kind::memberAdded,
                                  .actor = arabic,
                                  .target = stone};
    const std::string time = TimelinePresenter::timeText(added.date, "UTC");
    struct Case {
        std::vector<std::string> terms;
        std::string expected;
    };
    const std::string placeholder(ExportRedaction::placeholder);
    const std::vector<Case> cases{
        {{},
         "\u2068\u0645\u062D\u0645\u062F \u0639\u0644\u064A\u2069 added \u2068Bob Stone\u2069 "
         "\u00B7 " +
             time},
        {{"Stone"},
         "\u2068\u0645\u062D\u0645\u062F \u0639\u0644\u064A\u2069 added \u2068Bob " + placeholder +
             "\u2069 \u00B7 " + time},
        {{"\u0639\u0644\u064A"},
         "\u2068\u0645\u062D\u0645\u062F " + placeholder +
             "\u2069 added \u2068Bob Stone\u2069 "
             "\u00B7 " +
             time},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terms.empty() ? "no words" : c.terms.front());
        EXPECT_EQ(TimelinePresenter::eventLine(added, c.terms, "UTC"), c.expected);
    }
}

} // namespace
} // namespace vellumark
