// A text as Pango shapes it: its UTF-8 bytes with isolate controls for its direction runs, and
// the mapping between those bytes and the text's UTF-16 units.
#include <algorithm>

#include "core/base/utf16.h"
#include "core/base/utf8.h"
#include "core/render/detail/pango_text.h"

namespace vellumark {

namespace RenderDetail {

ShapedText shapeText(const AttributedText& text) {
    ShapedText out;
    const std::string& source = text.string();
    out.bytes.reserve(source.size() + 8);
    out.unitToByte.reserve(static_cast<std::size_t>(text.length()) + 1);
    out.byteToUnit.reserve(source.size() + 9);

    // Direction runs become isolates Pango understands; closers come before openers at one unit.
    struct Mark {
        std::int32_t unit;
        int order; // 0 closer, 1 opener
        const char* bytes;
    };
    std::vector<Mark> marks;
    for (const auto& run : text.directions()) {
        if (run.length <= 0)
            continue;
        marks.push_back({run.location, 1,
                         run.direction == WritingDirection::rightToLeft ? "\u2067" : "\u2066"});
        marks.push_back({run.location + run.length, 0, "\u2069"});
    }
    // A paragraph direction that covers only the first paragraph is kept with a direction mark.
    const auto& paragraphs = text.paragraphs();
    bool whole = !paragraphs.empty() && paragraphs.back().location == 0 &&
                 paragraphs.back().length >= text.length();
    if (!whole && !paragraphs.empty()) {
        if (auto first = text.paragraphDirectionAt(0))
            marks.push_back({0, -1, *first == WritingDirection::rightToLeft ? "\u200F" : "\u200E"});
    }
    std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) {
        return a.unit != b.unit ? a.unit < b.unit : a.order < b.order;
    });

    std::size_t nextMark = 0;
    std::int32_t unit = 0;
    auto emitMarks = [&] {
        while (nextMark < marks.size() && marks[nextMark].unit <= unit) {
            std::string_view mark = marks[nextMark].bytes;
            for (std::size_t i = 0; i < mark.size(); ++i)
                out.byteToUnit.push_back(unit);
            out.bytes += mark;
            ++nextMark;
        }
    };
    Utf8::forEachScalar(source, [&](char32_t scalar, std::size_t offset, std::size_t size) {
        emitMarks();
        auto at = static_cast<std::int32_t>(out.bytes.size());
        out.unitToByte.push_back(at);
        if (scalar >= 0x10000)
            out.unitToByte.push_back(at);
        for (std::size_t i = 0; i < size; ++i)
            out.byteToUnit.push_back(unit);
        out.bytes.append(source, offset, size);
        unit += static_cast<std::int32_t>(Utf16::width(scalar));
    });
    emitMarks();
    out.unitToByte.push_back(static_cast<std::int32_t>(out.bytes.size()));
    out.byteToUnit.push_back(unit);
    return out;
}

} // namespace RenderDetail

} // namespace vellumark
