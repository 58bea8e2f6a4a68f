// One message as rows: meta line, bubble with quote, text, unsent notes and attachments, notes
// under the bubble, and the row repeated when the bubble breaks across pages.
#include <algorithm>
#include <cmath>
#include <variant>

#include "core/base/grapheme_ranges.h"
#include "core/base/unicode_properties.h"
#include "core/base/utf16.h"
#include "core/base/utf8.h"
#include "core/export_records/export_support.h"
#include "core/model/redaction_matcher.h"
#include "core/render/document_builder.h"
#include "core/render/page_image.h"
#include "core/render/typesetter.h"

namespace vellumark {

namespace {

constexpr std::string_view dot = "  \u00B7  ";

double lineWidth(const AttributedText& text) {
    if (text.length() == 0)
        return 0;
    return DrawableLine(text, 0, text.length()).width();
}

std::string removingDirectionMarks(std::string_view text) {
    std::string out;
    utf8::forEachScalar(text, [&](char32_t c, std::size_t offset, std::size_t size) {
        if (c == 0x200E || c == 0x200F || (c >= 0x2066 && c <= 0x2069))
            return;
        out.append(text.substr(offset, size));
    });
    return out;
}

std::string trimSpaces(std::string_view text) {
    return std::string(unicode::trimScalars(text, [](char32_t c) {
        return unicode::isWhiteSpace(c) && c != '\n' && c != '\r' && c != 0x2028 && c != 0x2029 && c != 0x85;
    }));
}

// The text cut with "…" to fit the width in the font, isolated; unchanged when it fits.
std::string truncatedToWidth(const DocumentBuilder& builder, const std::string& text, const Font& font, double width) {
    if (builder.oneLineWidth(text, font) <= width)
        return text;
    std::string plain = removingDirectionMarks(text);
    std::vector<std::int64_t> bounds = GraphemeRanges::clusterBoundaries(plain);
    std::size_t n = bounds.size() - 1;
    auto candidate = [&](std::size_t k) {
        return trimSpaces(utf16::substring(plain, Utf16Range{0, bounds[k]})) + "\u2026";
    };
    std::size_t lo = 0, hi = n;
    while (lo < hi) {
        std::size_t mid = (lo + hi + 1) / 2;
        if (lineWidth(AttributedText(candidate(mid), font, Palette::text)) <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    return "\u2068" + candidate(lo) + "\u2069";
}

// The text with the redaction's ranges as black "[Redacted]" runs.
AttributedText redactedBody(std::string_view text, const Redaction* redaction, const Font& font, const Color& color) {
    if (!redaction)
        return attributedText(text, font, color);
    std::vector<Utf16Span> ranges = blackoutRanges(*redaction, text);
    if (ranges.empty())
        return attributedText(text, font, color);
    AttributedText out;
    std::int64_t at = 0;
    for (const Utf16Span& range : ranges) {
        if (range.location > at)
            out.append(attributedText(utf16::substring(text, Utf16Range{at, range.location}), font, color));
        out.append(redactedRun(font, "[Redacted]"));
        at = range.end();
    }
    std::int64_t length = utf16::length(text);
    if (at < length)
        out.append(attributedText(utf16::substring(text, Utf16Range{at, length}), font, color));
    return out;
}

std::string replaceMatches(std::string_view text, const std::vector<std::string>& words) {
    if (words.empty() || text.empty())
        return std::string(text);
    RedactionMatcher matcher(words);
    auto spans = GraphemeRanges::widen(matcher.ranges(text), text);
    return GraphemeRanges::replace(spans, text, "[Redacted]");
}

struct TextItem {
    AttributedText text;
    std::vector<LaidLine> lines;
    bool lead = false;
};
struct ImageItem {
    std::string file;
    double width, height;
    std::string attachmentID;
};
struct RedactedImageItem {
    double width, height;
};
struct UnavailableItem {
    double width, height;
    std::string text;
};
struct GapItem {
    double height;
};
using Item = std::variant<TextItem, ImageItem, RedactedImageItem, UnavailableItem, GapItem>;

double roundHalfAway(double x) {
    return std::round(x);
}

} // namespace

double DocumentBuilder::oneLineWidth(const std::string& text, const Font& font) const {
    // Keyed by font size, weight, slant and families too: the same text is measured in several
    // fonts. The fixed-size parts come first and the text last, so no two keys run together.
    std::string key;
    key.reserve(sizeof font.size + 2 + font.families.size() + text.size());
    key.append(reinterpret_cast<const char*>(&font.size), sizeof font.size);
    key += static_cast<char>((font.bold ? 1 : 0) | (font.italic ? 2 : 0));
    key += font.families;
    key += '\0';
    key += text;
    {
        std::lock_guard lock(widthLock_);
        if (auto found = widths_.find(key); found != widths_.end())
            return found->second;
    }
    double width = lineWidth(AttributedText(text, font, Palette::text));
    std::lock_guard lock(widthLock_);
    widths_.emplace(std::move(key), width);
    return width;
}

std::vector<Row> DocumentBuilder::messageBlock(std::int64_t index, const Message& m) {
    const bool own = m.isFromMe || m.sender.isMe;
    const Redaction* r = redactionOf(m.id);
    std::string_view shown = m.shownText();
    std::vector<std::string> words = r ? redactedWords(r, shown) : std::vector<std::string>{};
    const bool picked = input_.settings.scope.excerpt && input_.settings.scope.excerpt->pickedIDs.contains(m.id);
    const double C = contentWidth();
    const double B = roundHalfAway(0.72 * C);
    const double T = B - 16;
    const std::string time = messageTime(index, m);
    const std::string label = participantLabel(m.sender, own);

    std::vector<Row> rows;
    auto alignedRows = [&](const std::vector<LaidLine>& lines, bool keep) {
        std::vector<Row> out;
        for (const LaidLine& line : lines) {
            double lead = std::max(2.0, line.leading);
            Row row;
            row.height = std::ceil(line.ascent + line.descent + lead);
            double x = own ? g_.marginX + C - line.width : g_.marginX;
            row.ops.emplace_back(TextOp{line.text, {LineSpec{line.location, line.length, x, line.ascent + lead / 2, 0, row.height}}});
            row.keepWithNext = keep;
            out.push_back(std::move(row));
        }
        return out;
    };

    // Meta line.
    AttributedText meta = attributedText(label, fonts_.metaBold, Palette::text);
    meta.append(attributedText(std::string(dot) + serviceName(m.service) + std::string(dot) + time, fonts_.meta,
                               Palette::secondaryText));
    if (picked)
        meta.append(attributedText(std::string(dot) + "Selected", fonts_.metaBold, Palette::text));
    meta.setParagraphDirection(WritingDirection::leftToRight);
    std::vector<Row> metaRows = alignedRows(layoutText(meta, BreakMode::word, C), true);
    if (!metaRows.empty())
        metaRows.front().anchorMessage = index;
    for (Row& row : metaRows)
        rows.push_back(std::move(row));
    rows.push_back(spacerRow(9, true));

    // Items of the bubble.
    std::vector<Item> items;
    auto addContent = [&](Item item) {
        if (!items.empty())
            items.emplace_back(GapItem{5});
        items.push_back(std::move(item));
    };
    auto textItem = [&](AttributedText text, bool lead) {
        auto lines = layoutText(text, BreakMode::word, T);
        return TextItem{std::move(text), std::move(lines), lead};
    };
    auto note = [&](std::string_view text, bool lead) {
        addContent(textItem(attributedText(text, fonts_.bodyItalic, Palette::secondaryText), lead));
    };
    auto body = [&](std::string_view text) {
        addContent(textItem(redactedBody(text, r, fonts_.body, Palette::text), false));
    };
    auto earlier = [&]() {
        std::vector<std::pair<std::string, std::string>> versions;
        bool wholeRedacted = r && r->redactText && r->ranges().empty();
        for (const MessageVersion& version : m.rare().previousVersions) {
            std::string text = wholeRedacted ? "[Redacted]" : replaceMatches(scrub(version.text), words);
            std::string when = version.date ? fmt_.timestamp.stringFromDate(*version.date) : "time not recorded";
            versions.emplace_back(std::move(when), std::move(text));
        }
        return versions;
    };

    // Reply quote.
    if (m.rare().replyToGUID && !m.rare().replyToGUID->empty()) {
        auto found = guidIndex_.find(*m.rare().replyToGUID);
        if (found == guidIndex_.end()) {
            addContent(textItem(attributedText("Reply to a message not included in this export", fonts_.metaItalic,
                                               Palette::secondaryText),
                                true));
        } else {
            const Message& o = input_.selection.messages[static_cast<std::size_t>(found->second)];
            AttributedText quote = attributedText("Reply to " + participantLabel(o.sender, o.isFromMe) + ", " +
                                                      fmt_.timestamp.stringFromDate(o.date) + ": ",
                                                  fonts_.metaItalic, Palette::secondaryText);
            quote.setParagraphDirection(WritingDirection::leftToRight);
            std::string q = !o.text.empty() ? o.text.str() : o.rare().recoveredText.value_or("");
            if (q.empty()) {
                quote.append(attributedText(o.attachments.empty() ? "(no text)" : "(attachment)", fonts_.metaItalic,
                                            Palette::secondaryText));
            } else {
                AttributedText quoted = redactedBody(q, redactionOf(o.id), fonts_.metaItalic, Palette::secondaryText);
                quote.append(attributedText("\u201C", fonts_.metaItalic, Palette::secondaryText));
                if (quoted.length() <= 140) {
                    quote.append(quoted);
                } else {
                    auto bounds = GraphemeRanges::clusterBoundaries(quoted.string());
                    auto it = std::upper_bound(bounds.begin(), bounds.end(), 140);
                    auto k = static_cast<std::int32_t>(*(it - 1));
                    quote.append(quoted.substring(0, k));
                    quote.append(attributedText("\u2026", fonts_.metaItalic, Palette::secondaryText));
                }
                quote.append(attributedText("\u201D", fonts_.metaItalic, Palette::secondaryText));
            }
            // A quote is one line of what was said, its breaks and tabs shown as spaces.
            addContent(textItem(quote.singleLine(), true));
        }
    }

    if (m.isUnsent) {
        std::string head = std::string(m.service == Service::whatsApp ? "Deleted by the sender at " : "Unsent by the sender at ") +
                           timestampText(m.rare().dateUnsent);
        std::optional<std::pair<std::string, std::string>> kept;
        if (!m.text.empty())
            kept.emplace(m.text, "the source");
        else if (m.rare().recoveredText && !m.rare().recoveredText->empty())
            kept.emplace(*m.rare().recoveredText, listPhrase(m.rare().recoveredTextSources));
        if (kept) {
            note(head + ". The text below is still stored in " + kept->second + ":", true);
            body(kept->first);
            if (!m.rare().previousVersions.empty())
                note("Earlier versions recorded before it was unsent:", true);
        } else if (!m.rare().previousVersions.empty()) {
            note(head + ". Earlier versions recorded before it was unsent:", true);
        } else {
            note(head + "; the original text is not available in the sources.", false);
        }
        for (const auto& [when, text] : earlier()) {
            AttributedText version = attributedText("(" + when + ") ", fonts_.metaItalic, Palette::secondaryText);
            version.append(attributedText(text, fonts_.body, Palette::text));
            addContent(textItem(std::move(version), false));
        }
    } else if (m.bodyUndecodable && m.text.empty()) {
        note("[Message text could not be decoded from the source database]", false);
    } else if (!m.text.empty()) {
        body(m.text);
    } else if (m.attachments.empty()) {
        note("(no text)", false);
    }

    // Attachments.
    const double maxH = (g_.size.height - 62 - g_.contentTop) * 0.42;
    for (const Attachment& a : m.attachments) {
        const bool image = a.mimeType.value_or("").rfind("image/", 0) == 0;
        if (r && r->redactAttachments) {
            if (image)
                addContent(RedactedImageItem{std::min(T, 160.0), 90});
            else
                addContent(textItem(redactedRun(fonts_.small, "[Redacted attachment]"), false));
            continue;
        }
        AttributedText caption = attributedText(
            "Attachment: " + attachmentName(a) + std::string(dot) + attachmentSizeText(a) + std::string(dot) +
                (hasAttachmentFile(a) ? attachmentDigestText(a) : std::string("not available in source")),
            image ? fonts_.meta : fonts_.small, Palette::secondaryText);
        caption.setParagraphDirection(WritingDirection::leftToRight);
        std::optional<std::string> file = attachmentFile(a);
        if (!file) {
            noteMissing(a.id);
            addContent(UnavailableItem{std::min(T, 220.0), image ? 60.0 : 30.0, "Attachment not available in source"});
            items.emplace_back(GapItem{3});
            items.emplace_back(textItem(std::move(caption), false));
            continue;
        }
        if (!image) {
            addContent(textItem(std::move(caption), false));
            continue;
        }
        if (auto size = page_image::pixelSize(*file)) {
            double maxW = std::min(T, 0.45 * C);
            double s = std::min({1.0, maxW / static_cast<double>(size->width), maxH / static_cast<double>(size->height)});
            addContent(ImageItem{*file, std::max(1.0, roundHalfAway(size->width * s)),
                                 std::max(1.0, roundHalfAway(size->height * s)), a.id});
        } else {
            noteMissing(a.id);
            addContent(UnavailableItem{std::min(T, 220.0), 60, "Attachment could not be read from the export copy"});
        }
        items.emplace_back(GapItem{3});
        items.emplace_back(textItem(std::move(caption), false));
    }

    // Bubble box.
    double widest = 0;
    for (const Item& item : items) {
        std::visit(
            [&](const auto& value) {
                using V = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<V, TextItem>) {
                    for (const LaidLine& line : value.lines)
                        widest = std::max(widest, line.width);
                } else if constexpr (!std::is_same_v<V, GapItem>) {
                    widest = std::max(widest, value.width);
                }
            },
            item);
    }
    const double W = std::min(widest >= 24 ? std::ceil(widest) : 24.0, T) + 16;
    const double boxX = own ? g_.marginX + C - W : g_.marginX;
    const double contentX = boxX + 8;

    // Continuation row.
    ContinuationRef continuation;
    {
        const std::string prefixText = "(continued) ";
        const std::string suffixText = std::string(dot) + time;
        // The time's width only matters for a label long enough to need cutting: no glyph of the
        // suffix is wider than an em, so a label that fits beside that bound is used whole.
        const double prefixWidth = oneLineWidth(prefixText, fonts_.metaItalic);
        const double suffixBound = static_cast<double>(utf16::length(suffixText)) * fonts_.meta.size;
        double room = C - prefixWidth - suffixBound - 8;
        if (oneLineWidth(label, fonts_.metaBold) > room)
            room = C - prefixWidth - lineWidth(AttributedText(suffixText, fonts_.meta, Palette::text)) - 8;
        AttributedText line = attributedText(prefixText, fonts_.metaItalic, Palette::secondaryText);
        AttributedText suffix = attributedText(suffixText, fonts_.meta, Palette::secondaryText);
        line.append(attributedText(truncatedToWidth(*this, label, fonts_.metaBold, room), fonts_.metaBold, Palette::text));
        line.append(suffix);
        line.setParagraphDirection(WritingDirection::leftToRight);
        auto lines = layoutText(line, BreakMode::word, C);
        if (!lines.empty()) {
            std::vector<Row> first = alignedRows({lines.front()}, false);
            first.front().height += 9;
            continuation = std::make_shared<ContinuationRow>(ContinuationRow{std::move(first.front())});
        }
    }
    const Color color = own ? Palette::outgoingBubble : Palette::incomingBubble;
    const Bubble bubble{index, boxX, W, color, continuation};

    auto placeholder = [&](std::string_view text, const Color& fill, const Color& textColor, Rect rect, bool outline) {
        auto lines = layoutText(attributedText(text, fonts_.smallBold, textColor), BreakMode::word, rect.width - 8);
        double sum = 0;
        for (const LaidLine& line : lines)
            sum += std::ceil(line.ascent + line.descent + std::max(2.0, line.leading));
        double y0 = (rect.height - sum) / 2;
        Row row;
        row.height = rect.height;
        row.ops.emplace_back(FillOp{rect, fill});
        if (outline)
            row.ops.emplace_back(StrokeOp{rect, Palette::secondaryText});
        for (const LaidLine& line : lines) {
            double lead = std::max(2.0, line.leading);
            double height = std::ceil(line.ascent + line.descent + lead);
            row.ops.emplace_back(TextOp{line.text, {LineSpec{line.location, line.length,
                                                             rect.x + (rect.width - line.width) / 2,
                                                             y0 + line.ascent + lead / 2, y0, y0 + height}}});
            y0 += height;
        }
        row.bubble = bubble;
        return row;
    };

    bool leading = true;
    for (Item& item : items) {
        if (auto* text = std::get_if<TextItem>(&item)) {
            for (const LaidLine& line : text->lines) {
                double lead = std::max(2.0, line.leading);
                Row row;
                row.height = std::ceil(line.ascent + line.descent + lead);
                row.ops.emplace_back(TextOp{line.text, {LineSpec{line.location, line.length, contentX, line.ascent + lead / 2, 0, row.height}}});
                row.keepWithNext = text->lead && leading;
                row.bubble = bubble;
                rows.push_back(std::move(row));
            }
            leading = leading && text->lead;
        } else if (auto* gap = std::get_if<GapItem>(&item)) {
            Row row = spacerRow(gap->height, leading);
            row.bubble = bubble;
            rows.push_back(std::move(row));
        } else if (auto* image = std::get_if<ImageItem>(&item)) {
            Row row;
            row.height = image->height;
            row.ops.emplace_back(ImageOp{image->file, Rect{contentX, 0, image->width, image->height}, image->attachmentID});
            row.bubble = bubble;
            rows.push_back(std::move(row));
            leading = false;
        } else if (auto* redacted = std::get_if<RedactedImageItem>(&item)) {
            rows.push_back(placeholder("[Redacted image]", Palette::redactionBox, Palette::white,
                                       Rect{contentX, 0, redacted->width, redacted->height}, false));
            leading = false;
        } else if (auto* missing = std::get_if<UnavailableItem>(&item)) {
            rows.push_back(placeholder(missing->text, Palette::white, Palette::text,
                                       Rect{contentX, 0, missing->width, missing->height}, true));
            leading = false;
        }
    }

    // Notes under the bubble.
    std::vector<std::string> notes;
    if (m.isEdited && !m.isUnsent) {
        notes.push_back("Edited at " + timestampText(m.rare().dateEdited) + ". Text shown is the latest version.");
        for (const auto& [when, text] : earlier())
            notes.push_back("Earlier version (" + when + "): \u201C" + text + "\u201D");
    }
    for (std::string& line : m.readingNotes(input_.options.timeZone))
        notes.push_back(std::move(line));
    if (!m.rare().reactions.empty()) {
        std::string joined;
        for (std::size_t k = 0; k < m.rare().reactions.size(); ++k) {
            if (k)
                joined += "; ";
            joined += replaceMatches(scrub(m.rare().reactions[k]), words);
        }
        notes.push_back("Reactions: " + joined);
    }
    if (!notes.empty()) {
        rows.push_back(spacerRow(9, false));
        for (const std::string& text : notes) {
            for (Row& row : alignedRows(layoutText(attributedText(text, fonts_.metaItalic, Palette::secondaryText),
                                                   BreakMode::word, C),
                                        false)) {
                row.continuation = continuation;
                rows.push_back(std::move(row));
            }
        }
    }
    rows.push_back(spacerRow(notes.empty() ? 14 : 8, false));
    return rows;
}

} // namespace vellumark
