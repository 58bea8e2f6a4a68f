// Reaction replay and rendering: exclusive kinds replace each other per actor and item, stickers
// accumulate, removals take back the latest match, and the replay runs in date order.
#include <gtest/gtest.h>

#include "core/model/reaction_event.h"

namespace vellumark {
namespace {

// One row of a test table. Its defaults describe a reaction of kind 2000 on item 0 from an actor
// with no handle, no name and no date, so a case spells out just the fields it is about.
// Designated initializers must follow the declaration order, so moving a field here breaks the
// tables below.
struct R {
    std::int64_t kind = 2000;
    std::string handle;
    std::optional<std::string> name;
    bool fromMe = false;
    std::int64_t part = 0;
    std::optional<std::string> emoji;
    bool removal = false;
    std::optional<double> date;
};

// Turns rows into events in the same order, which matters because undated events are replayed in
// input order. A missing date stays missing instead of becoming Date(0), since undated events sort
// ahead of dated ones.
std::vector<ReactionEvent> events(const std::vector<R>& rows) {
    std::vector<ReactionEvent> result;
    for (const R& r : rows) {
        result.push_back(
            ReactionEvent({.date = r.date ? std::optional<Date>(Date(*r.date)) : std::nullopt,
                           .actorHandle = r.handle,
                           .actorName = r.name,
                           .isFromMe = r.fromMe,
                           .kind = r.kind,
                           .part = r.part,
                           .emoji = r.emoji,
                           .isRemoval = r.removal}));
    }
    return result;
}

// Replays each case from nothing and compares the complete list of lines, so a line too many, a
// missing line or a different order fails as well as a wrong wording.
TEST(ReactionSummary, ReplayAndRender) {
    // Shared by most cases. Lines without a stored name end in this handle, so the expected texts
    // are built from the same constant.
    const std::string h = "+15551234567";
    struct Case {
        std::string name;
        std::vector<R> events;
        std::vector<std::string> lines;
    };
    // Cases without dates rely on list order: kind 2001 and then 2000 from one actor leaves
    // "Loved". Items count from zero and are printed one higher, so part 1 reads "(item 2)", while
    // part 0 gets no item number. In "undated first", the like from A and the sticker from B
    // replay before A's dated love, which removes the like and goes to the end, giving B's line
    // and then A's. When a reaction is replaced, the new event's handle and name are shown, so
    // "Anna" is gone once her number reacts again without a name.
    std::vector<Case> cases{
        {"no events", {}, {}},
        {"removals only", {{.handle = h, .removal = true}, {.kind = 2007, .removal = true}}, {}},
        {"owner", {{.handle = h, .name = "Anna", .fromMe = true}}, {"Loved by Me"}},
        {"handle without name, item number",
         {{.kind = 2003, .handle = "H", .part = 2}},
         {"Laughed at (item 3) by H"}},
        {"exclusive replaces",
         {{.kind = 2001, .handle = h, .name = "Anna"}, {.kind = 2000, .handle = h, .name = "Anna"}},
         {"Loved by Anna"}},
        {"different actors both stay",
         {{.kind = 2001, .handle = h}, {.kind = 2000, .handle = "B"}},
         {"Liked by " + h, "Loved by B"}},
        {"different items both stay",
         {{.kind = 2001, .handle = h}, {.kind = 2000, .handle = h, .part = 1}},
         {"Liked by " + h, "Loved (item 2) by " + h}},
        {"one number written two ways is one actor",
         {{.kind = 2001, .handle = "+1 (555) 123-4567", .name = "Anna"},
          {.kind = 2004, .handle = "+15551234567"}},
         {"Emphasized by +15551234567"}},
        {"one address written with either form of an accent is one actor",
         {{.kind = 2001, .handle = "jos\u00E9@example.com"},
          {.kind = 2000, .handle = "JOSE\u0301@example.com"}},
         {"Loved by JOSE\u0301@example.com"}},
        {"emoji removal matches the same emoji written another way",
         {{.kind = 2006, .handle = h, .emoji = "\u00E9", .date = 1},
          {.kind = 2006, .handle = h, .emoji = "e\u0301", .removal = true, .date = 2}},
         {}},
        {"emoji reaction replaces a like",
         {{.kind = 2001, .handle = h}, {.kind = 2006, .handle = h, .emoji = "\U0001F525"}},
         {"Reacted \U0001F525 by " + h}},
        {"stickers accumulate; a removal takes the later",
         {{.kind = 2007, .handle = h, .emoji = "a", .date = 1},
          {.kind = 2007, .handle = h, .emoji = "b", .date = 2},
          {.kind = 2007, .handle = h, .removal = true, .date = 3}},
         {"Sticker by " + h}},
        {"emoji removal with the same emoji",
         {{.kind = 2006, .handle = h, .emoji = "x", .date = 1},
          {.kind = 2006, .handle = h, .emoji = "x", .removal = true, .date = 2}},
         {}},
        {"emoji removal with another emoji removes nothing",
         {{.kind = 2006, .handle = h, .emoji = "x", .date = 1},
          {.kind = 2006, .handle = h, .emoji = "y", .removal = true, .date = 2}},
         {"Reacted x by " + h}},
        {"emoji removal with an emoji does not match an entry without one",
         {{.kind = 2006, .handle = h, .date = 1},
          {.kind = 2006, .handle = h, .emoji = "y", .removal = true, .date = 2}},
         {"Reacted with emoji by " + h}},
        {"emoji removal without an emoji removes the latest of that actor and item",
         {{.kind = 2006, .handle = h, .emoji = "x", .date = 1},
          {.kind = 2007, .handle = h, .date = 2},
          {.kind = 2006, .handle = h, .removal = true, .date = 3}},
         {"Sticker by " + h}},
        {"removal dated before its reaction removes nothing",
         {{.kind = 2000, .handle = h, .date = 10},
          {.kind = 2000, .handle = h, .removal = true, .date = 5}},
         {"Loved by " + h}},
        {"removal of another kind removes nothing",
         {{.kind = 2000, .handle = h, .date = 1},
          {.kind = 2001, .handle = h, .removal = true, .date = 2}},
         {"Loved by " + h}},
        {"undated first, in input order",
         {{.kind = 2000, .handle = "A", .date = 1},
          {.kind = 2001, .handle = "A"},
          {.kind = 2007, .handle = "B"}},
         {"Sticker by B", "Loved by A"}},
        {"owner never replaces another actor with the same handle",
         {{.kind = 2000, .handle = h},
          {.kind = 2001, .handle = h, .fromMe = true},
          {.kind = 2000, .handle = h, .fromMe = true, .removal = true}},
         {"Loved by " + h, "Liked by Me"}},
        {"item numbers",
         {{.kind = 2005, .handle = "A", .part = 1},
          {.kind = 2005, .handle = "B", .part = 10000},
          {.kind = 2005, .handle = "C", .part = 0}},
         {"Questioned (item 2) by A", "Questioned (item 10001) by B", "Questioned by C"}},
        {"unknown actor and unnamed kind",
         {{.kind = 2007}, {.kind = 3000, .handle = "Z"}},
         {"Sticker by Unknown", "Reacted by Z"}},
        {"an empty name is used as it is",
         {{.kind = 2002, .handle = h, .name = ""}},
         {"Disliked by "}},
    };
    // The case name goes into the trace because a failed comparison would otherwise show two lists
    // without saying which row they belong to.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReactionEvent::summaryLines(events(c.events)), c.lines);
    }
}

// With a lookup, the names stored in the events no longer count: "Bob" and "Nobody" both disappear
// from the output. An event the lookup can't name falls back to its handle, and to "Unknown" when
// the handle is empty. The owner still reads "Me".
TEST(ReactionSummary, NamesComeFromTheLookupWhenItHasOne) {
    auto input = events({{.kind = 2000, .handle = "+15551234567", .name = "Stored"},
                         {.kind = 2001, .handle = "bob@example.com", .name = "Bob"},
                         {.kind = 2002, .handle = "", .name = "Nobody"},
                         {.kind = 2003, .handle = "x", .fromMe = true}});
    // Knows a single handle and compares it as plain text. The other events get no value, which
    // drives them into the fallbacks.
    auto lookup = [](const ReactionEvent& event) -> std::optional<std::string> {
        if (event.actorHandle == "+15551234567")
            return "Anna Contact";
        return std::nullopt;
    };
    // The third event has the stored name "Nobody" but an empty handle, and it must read
    // "Unknown", which shows that the stored name isn't used as a last resort.
    EXPECT_EQ(ReactionEvent::summaryLinesWithNames(input, lookup),
              (std::vector<std::string>{"Loved by Anna Contact", "Liked by bob@example.com",
                                        "Disliked by Unknown", "Laughed at by Me"}));
}

// Checks the wording for a kind apart from replay and actor names.
TEST(ReactionSummary, Verbs) {
    struct Case {
        std::int64_t kind;
        std::optional<std::string> emoji;
        std::string verb;
    };
    // Kinds 1999 and 2008 sit just outside the named run of 2000 to 2007 and get the plain
    // "Reacted", even when an emoji is given. The emoji shows up in the wording for 2006 alone; a
    // sticker of kind 2007 that carries "x" is still just "Sticker".
    std::vector<Case> cases{{2000, {}, "Loved"},
                            {2001, {}, "Liked"},
                            {2002, {}, "Disliked"},
                            {2003, {}, "Laughed at"},
                            {2004, {}, "Emphasized"},
                            {2005, {}, "Questioned"},
                            {2006, "\U0001F44D", "Reacted \U0001F44D"},
                            {2006, {}, "Reacted with emoji"},
                            {2007, "x", "Sticker"},
                            {1999, {}, "Reacted"},
                            {2008, "x", "Reacted"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(ReactionEvent::verb(c.kind, c.emoji), c.verb);
    }
}

} // namespace
} // namespace vellumark
