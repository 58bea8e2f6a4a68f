// Recording and replay of line layouts.
#include "core/render/layout_tape.h"

namespace vellumark {

// Breaks a text into lines, either afresh or from what an earlier pass stored. Recording appends
// an entry per call and puts its lines in one flat list; replay takes entries by position, without
// searching, so calls must come in the recorded order. A call that does not match turns replay
// off, and later ones break afresh until a reset.
std::vector<LaidLine> LayoutTape::layout(const TextRef& text, BreakMode breakMode, double width) {
    const std::int32_t length = text ? text->length() : 0;
    const auto modeByte = static_cast<std::uint8_t>(breakMode);
    switch (mode) {
    case Mode::off:
        return breakLines(text, breakMode, width);
    case Mode::record: {
        std::vector<LaidLine> lines = breakLines(text, breakMode, width);
        if (length > longText) {
            // The marker keeps the cursor in step, though the long text's lines are broken again
            // in replay.
            entries_.push_back(Entry{-1, 0, 0, 0, 0});
            return lines;
        }
        entries_.push_back(Entry{length, width, modeByte, static_cast<std::int32_t>(packed_.size()),
                                 static_cast<std::int32_t>(lines.size())});
        for (const LaidLine& line : lines)
            packed_.push_back(Packed{line.location, line.length, line.width, line.ascent,
                                     line.descent, line.leading});
        return lines;
    }
    case Mode::replay:
        break;
    }
    if (cursor_ >= entries_.size()) {
        mode = Mode::off;
        return breakLines(text, breakMode, width);
    }
    const Entry& entry = entries_[cursor_++];
    if (entry.length == -1 && length > longText)
        return breakLines(text, breakMode, width);
    // The characters are not compared, and the width must be exactly equal: 200 against 200.5 ends
    // the replay.
    if (entry.length != length || entry.width != width || entry.mode != modeByte) {
        mode = Mode::off;
        return breakLines(text, breakMode, width);
    }
    replayed_ += entry.count;
    std::vector<LaidLine> lines;
    lines.reserve(static_cast<std::size_t>(entry.count));
    for (std::int32_t i = 0; i < entry.count; ++i) {
        const Packed& p = packed_[static_cast<std::size_t>(entry.first + i)];
        lines.push_back(
            LaidLine{text, p.location, p.length, p.width, p.ascent, p.descent, p.leading});
    }
    return lines;
}

void LayoutTape::merge(const LayoutTape& other) {
    const auto shift = static_cast<std::int32_t>(packed_.size());
    for (Entry entry : other.entries_) {
        // With 10 lines already here, the other tape's entry at 3 moves to 13; a marker owns no
        // lines.
        if (entry.length != -1)
            entry.first += shift;
        entries_.push_back(entry);
    }
    packed_.insert(packed_.end(), other.packed_.begin(), other.packed_.end());
}

// Entries and lines are kept, so replay starts again from the first.
void LayoutTape::reset(Mode newMode) {
    mode = newMode;
    cursor_ = 0;
    replayed_ = 0;
}

} // namespace vellumark
