// One message as rows: meta line, bubble with quote, text, unsent notes and attachments, notes
// under the bubble, and the row repeated when the bubble breaks across pages.
#include <algorithm>
#include <cmath>
#include <variant>

#include "core/base/bidi_isolation.h"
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

// The measures of a message's block, in points.
// Room between a bubble's edge and its content, on each side.
constexpr double bubblePadding = 8;
// Space under the meta line, and above the notes under the bubble.
constexpr double metaGap = 9;
// Space between two items of the bubble.
constexpr double itemGap = 5;

double lineWidth(const AttributedText& text) {
    if (text.length() == 0)
        return 0;
    return DrawableLine(text, 0, text.length()).width();
}

std::string removingDirectionMarks(std::string_view text) {
    std::string out;
    Utf8::forEachScalar(text, [&](char32_t c, std::size_t offset, std::size_t size) {
        if (c == 0x200E || c == 0x200F || (c >= 0x2066 && c <= 0x2069))
            return;
        out.append(text.substr(offset, size));
    });
    return out;
}

std::string trimSpaces(std::string_view text) {
    return std::string(Unicode::trimScalars(text, [](char32_t c) {
        return Unicode::isWhiteSpace(c) && c != '\n' && c != '\r' && c != 0x2028 && c != 0x2029 &&
               c != 0x85;
    }));
}

// The text cut with "…" to fit the width in the font, isolated; unchanged when it fits.
std::string truncatedToWidth(const DocumentBuilder& builder, const std::string& text,
                             const Font& font, double width) {
    if (builder.oneLineWidth(text, font) <= width)
        return text;
    std::string plain = removingDirectionMarks(text);
    std::vector<std::int64_t> bounds = GraphemeRanges::clusterBoundaries(plain);
    std::size_t n = bounds.size() - 1;
    auto candidate = [&](std::size_t k) {
        return trimSpaces(Utf16::substring(plain, Utf16Range{0, bounds[k]})) + "\u2026";
    };
    std::size_t lo = 0, hi = n;
    while (lo < hi) {
        std::size_t mid = (lo + hi + 1) / 2;
        if (lineWidth(AttributedText(candidate(mid), font, Palette::text)) <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    return isolated(candidate(lo));
}

// The text with the redaction's ranges as black "[Redacted]" runs.
AttributedText redactedBody(std::string_view text, const Redaction* redaction, const Font& font,
                            const Color& color) {
    if (!redaction)
        return attributedText(text, font, color);
    std::vector<Utf16Span> ranges = blackoutRanges(*redaction, text);
    if (ranges.empty())
        return attributedText(text, font, color);
    AttributedText out;
    std::int64_t at = 0;
    for (const Utf16Span& range : ranges) {
        if (range.location > at)
            out.append(attributedText(Utf16::substring(text, Utf16Range{at, range.location}), font,
                                      color));
        out.append(redactedRun(font, "[Redacted]"));
        at = range.end();
    }
    std::int64_t length = Utf16::length(text);
    if (at < length)
        out.append(attributedText(Utf16::substring(text, Utf16Range{at, length}), font, color));
    return out;
}

std::string replaceMatches(std::string_view text, const std::vector<std::string>& words) {
    if (words.empty() || text.empty())
        return std::string(text);
    RedactionMatcher matcher(words);
    auto spans = GraphemeRanges::widen(matcher.ranges(text), text);
    return GraphemeRanges::replace(spans, text, "[Redacted]");
}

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

// What one message's block is built from, step by step: the message, the widths it is laid out
// at, its rows so far and the items of its bubble.
struct DocumentBuilder::MessageBlock {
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

    std::int64_t index = 0;
    const Message& message;
    bool own = false;
    const Redaction* redaction = nullptr;
    // The redaction's words, taken out of earlier versions and reactions too.
    std::vector<std::string> redactedWords;
    double contentWidth = 0;
    // The widest a line inside the bubble may be.
    double textWidth = 0;
    std::string time;
    std::string label;

    std::vector<Row> rows;
    std::vector<Item> items;
    ContinuationRef continuation;
    std::optional<Bubble> bubble;
    double contentX = 0;

    // The text laid out as lines of the bubble.
    TextItem textItem(DocumentBuilder& builder, AttributedText text, bool lead) const {
        auto lines = builder.layoutText(text, BreakMode::word, textWidth);
        return TextItem{std::move(text), std::move(lines), lead};
    }
    // Adds an item, apart from the one before it.
    void addContent(Item item) {
        if (!items.empty())
            items.emplace_back(GapItem{itemGap});
        items.push_back(std::move(item));
    }
};

std::vector<Row> DocumentBuilder::messageBlock(std::int64_t index, const Message& message) {
    // The widest a bubble may be, as a share of the content width.
    constexpr double bubbleWidthShare = 0.72;
    const bool own = message.isFromMe || message.sender.isMe;
    MessageBlock block{
        .index = index, .message = message, .own = own, .redaction = redactionOf(message.id)};
    if (block.redaction)
        block.redactedWords = redactedWords(block.redaction, message.shownText());
    block.contentWidth = contentWidth();
    const double bubbleWidth = roundHalfAway(bubbleWidthShare * block.contentWidth);
    block.textWidth = bubbleWidth - 2 * bubblePadding;
    block.time = messageTime(index, message);
    block.label = participantLabel(message.sender, own);

    addMetaLine(block);
    addReplyQuote(block);
    addMessageText(block);
    addAttachments(block);
    placeBubble(block);
    addBubbleRows(block);
    addNotesUnderBubble(block);
    return std::move(block.rows);
}

std::vector<Row> DocumentBuilder::alignedRows(const MessageBlock& block,
                                              const std::vector<LaidLine>& lines, bool keep) const {
    std::vector<Row> out;
    for (const LaidLine& line : lines) {
        double x = block.own ? g_.marginX + block.contentWidth - line.width : g_.marginX;
        out.push_back(lineRow(line, x, keep));
    }
    return out;
}

void DocumentBuilder::addNote(MessageBlock& block, std::string_view text, bool lead) {
    block.addContent(block.textItem(
        *this, attributedText(text, fonts_.bodyItalic, Palette::secondaryText), lead));
}

void DocumentBuilder::addBody(MessageBlock& block, std::string_view text) {
    block.addContent(block.textItem(
        *this, redactedBody(text, block.redaction, fonts_.body, Palette::text), false));
}

std::vector<std::pair<std::string, std::string>>
DocumentBuilder::earlierVersions(const MessageBlock& block) const {
    std::vector<std::pair<std::string, std::string>> versions;
    const Redaction* redaction = block.redaction;
    bool wholeRedacted = redaction && redaction->redactText && redaction->ranges().empty();
    for (const MessageVersion& version : block.message.rare().previousVersions) {
        std::string text =
            wholeRedacted ? "[Redacted]" : replaceMatches(scrub(version.text), block.redactedWords);
        std::string when =
            version.date ? fmt_.timestamp.stringFromDate(*version.date) : "time not recorded";
        versions.emplace_back(std::move(when), std::move(text));
    }
    return versions;
}

// The sender, the service and the time, over the bubble.
void DocumentBuilder::addMetaLine(MessageBlock& block) {
    const bool picked = input_.settings.scope.excerpt &&
                        input_.settings.scope.excerpt->pickedIDs.contains(block.message.id);
    AttributedText meta = attributedText(block.label, fonts_.metaBold, Palette::text);
    meta.append(attributedText(std::string(dot) + serviceName(block.message.service) +
                                   std::string(dot) + block.time,
                               fonts_.meta, Palette::secondaryText));
    if (picked)
        meta.append(attributedText(std::string(dot) + "Selected", fonts_.metaBold, Palette::text));
    meta.setParagraphDirection(WritingDirection::leftToRight);
    std::vector<Row> metaRows =
        alignedRows(block, layoutText(meta, BreakMode::word, block.contentWidth), true);
    if (!metaRows.empty())
        metaRows.front().anchorMessage = block.index;
    for (Row& row : metaRows)
        block.rows.push_back(std::move(row));
    block.rows.push_back(spacerRow(metaGap, true));
}

// The message this one replies to, as one line at the top of the bubble.
void DocumentBuilder::addReplyQuote(MessageBlock& block) {
    // A quoted reply is cut after this many UTF-16 units.
    constexpr std::int32_t quotedLength = 140;
    const Message& message = block.message;
    if (!message.rare().replyToGUID || message.rare().replyToGUID->empty())
        return;
    auto found = guidIndex_.find(*message.rare().replyToGUID);
    if (found == guidIndex_.end()) {
        block.addContent(
            block.textItem(*this,
                           attributedText("Reply to a message not included in this export",
                                          fonts_.metaItalic, Palette::secondaryText),
                           true));
        return;
    }
    const Message& original = input_.selection.messages[static_cast<std::size_t>(found->second)];
    AttributedText quote =
        attributedText("Reply to " + participantLabel(original.sender, original.isFromMe) + ", " +
                           fmt_.timestamp.stringFromDate(original.date) + ": ",
                       fonts_.metaItalic, Palette::secondaryText);
    quote.setParagraphDirection(WritingDirection::leftToRight);
    std::string said =
        !original.text.empty() ? original.text.str() : original.rare().recoveredText.value_or("");
    if (said.empty()) {
        quote.append(attributedText(original.attachments.empty() ? "(no text)" : "(attachment)",
                                    fonts_.metaItalic, Palette::secondaryText));
    } else {
        AttributedText quoted =
            redactedBody(said, redactionOf(original.id), fonts_.metaItalic, Palette::secondaryText);
        quote.append(attributedText("\u201C", fonts_.metaItalic, Palette::secondaryText));
        if (quoted.length() <= quotedLength) {
            quote.append(quoted);
        } else {
            auto bounds = GraphemeRanges::clusterBoundaries(quoted.string());
            auto after = std::upper_bound(bounds.begin(), bounds.end(), quotedLength);
            auto cut = static_cast<std::int32_t>(*(after - 1));
            quote.append(quoted.substring(0, cut));
            quote.append(attributedText("\u2026", fonts_.metaItalic, Palette::secondaryText));
        }
        quote.append(attributedText("\u201D", fonts_.metaItalic, Palette::secondaryText));
    }
    // A quote is one line of what was said, its breaks and tabs shown as spaces.
    block.addContent(block.textItem(*this, quote.singleLine(), true));
}

// The text, or what stands for it: an unsent message's notes and the versions kept of it.
void DocumentBuilder::addMessageText(MessageBlock& block) {
    const Message& message = block.message;
    if (message.isUnsent) {
        std::string head =
            std::string(message.service == Service::whatsApp ? "Deleted by the sender at "
                                                             : "Unsent by the sender at ") +
            timestampText(message.rare().dateUnsent);
        std::optional<std::pair<std::string, std::string>> kept;
        if (!message.text.empty())
            kept.emplace(message.text, "the source");
        else if (message.rare().recoveredText && !message.rare().recoveredText->empty())
            kept.emplace(*message.rare().recoveredText,
                         listPhrase(message.rare().recoveredTextSources));
        if (kept) {
            addNote(block, head + ". The text below is still stored in " + kept->second + ":",
                    true);
            addBody(block, kept->first);
            if (!message.rare().previousVersions.empty())
                addNote(block, "Earlier versions recorded before it was unsent:", true);
        } else if (!message.rare().previousVersions.empty()) {
            addNote(block, head + ". Earlier versions recorded before it was unsent:", true);
        } else {
            addNote(block, head + "; the original text is not available in the sources.", false);
        }
        for (const auto& [when, text] : earlierVersions(block)) {
            AttributedText version =
                attributedText("(" + when + ") ", fonts_.metaItalic, Palette::secondaryText);
            version.append(attributedText(text, fonts_.body, Palette::text));
            block.addContent(block.textItem(*this, std::move(version), false));
        }
    } else if (message.bodyUndecodable && message.text.empty()) {
        addNote(block, "[Message text could not be decoded from the source database]", false);
    } else if (!message.text.empty()) {
        addBody(block, message.text);
    } else if (message.attachments.empty()) {
        addNote(block, "(no text)", false);
    }
}

// Each attachment: its picture or a placeholder, and its caption.
void DocumentBuilder::addAttachments(MessageBlock& block) {
    // The largest a picture is drawn: a share of the content width, and of the page's room
    // between the content's top and the footer.
    constexpr double pictureWidthShare = 0.45;
    constexpr double pictureHeightShare = 0.42;
    // Placeholders: a redacted picture, and an attachment that is not available (a picture's and
    // another file's heights); neither is wider than the bubble's text.
    constexpr double redactedPictureWidth = 160.0;
    constexpr double redactedPictureHeight = 90;
    constexpr double unavailableWidth = 220.0;
    constexpr double unavailablePictureHeight = 60.0;
    constexpr double unavailableFileHeight = 30.0;
    // Space between a picture or placeholder and its caption.
    constexpr double captionGap = 3;
    const double textWidth = block.textWidth;
    const double tallestPicture = (g_.bottomLimit() - g_.contentTop) * pictureHeightShare;
    for (const Attachment& attachment : block.message.attachments) {
        const bool image = attachment.isImage();
        if (block.redaction && block.redaction->redactAttachments) {
            if (image)
                block.addContent(MessageBlock::RedactedImageItem{
                    std::min(textWidth, redactedPictureWidth), redactedPictureHeight});
            else
                block.addContent(block.textItem(
                    *this, redactedRun(fonts_.small, "[Redacted attachment]"), false));
            continue;
        }
        AttributedText caption = attributedText(
            "Attachment: " + attachmentName(attachment) + std::string(dot) +
                attachmentSizeText(attachment) + std::string(dot) +
                (hasAttachmentFile(attachment) ? attachmentDigestText(attachment)
                                               : std::string("not available in source")),
            image ? fonts_.meta : fonts_.small, Palette::secondaryText);
        caption.setParagraphDirection(WritingDirection::leftToRight);
        std::optional<std::string> file = attachmentFile(attachment);
        if (!file) {
            noteMissing(attachment.id);
            block.addContent(MessageBlock::UnavailableItem{std::min(textWidth, unavailableWidth),
                                                           image ? unavailablePictureHeight
                                                                 : unavailableFileHeight,
                                                           "Attachment not available in source"});
            block.items.emplace_back(MessageBlock::GapItem{captionGap});
            block.items.emplace_back(block.textItem(*this, std::move(caption), false));
            continue;
        }
        if (!image) {
            block.addContent(block.textItem(*this, std::move(caption), false));
            continue;
        }
        if (auto size = PageImages::pixelSize(*file)) {
            double widest = std::min(textWidth, pictureWidthShare * block.contentWidth);
            double scale = std::min({1.0, widest / static_cast<double>(size->width),
                                     tallestPicture / static_cast<double>(size->height)});
            block.addContent(MessageBlock::ImageItem{
                *file, std::max(1.0, roundHalfAway(size->width * scale)),
                std::max(1.0, roundHalfAway(size->height * scale)), attachment.id});
        } else {
            noteMissing(attachment.id);
            block.addContent(MessageBlock::UnavailableItem{
                std::min(textWidth, unavailableWidth), unavailablePictureHeight,
                "Attachment could not be read from the export copy"});
        }
        block.items.emplace_back(MessageBlock::GapItem{captionGap});
        block.items.emplace_back(block.textItem(*this, std::move(caption), false));
    }
}

// The bubble's box around its widest item, and the row repeated over it where it breaks across
// pages.
void DocumentBuilder::placeBubble(MessageBlock& block) {
    // The narrowest a bubble's content is taken to be, so a one-letter message still has a bubble.
    constexpr double narrowestBubbleContent = 24;
    // Room kept beside the continuation row's text.
    constexpr double continuationSlack = 8;
    const double contentWidth = block.contentWidth;
    double widest = 0;
    for (const MessageBlock::Item& item : block.items) {
        std::visit(
            [&](const auto& value) {
                using V = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<V, MessageBlock::TextItem>) {
                    for (const LaidLine& line : value.lines)
                        widest = std::max(widest, line.width);
                } else if constexpr (!std::is_same_v<V, MessageBlock::GapItem>) {
                    widest = std::max(widest, value.width);
                }
            },
            item);
    }
    const double boxWidth =
        std::min(widest >= narrowestBubbleContent ? std::ceil(widest) : narrowestBubbleContent,
                 block.textWidth) +
        2 * bubblePadding;
    const double boxX = block.own ? g_.marginX + contentWidth - boxWidth : g_.marginX;
    block.contentX = boxX + bubblePadding;

    {
        const std::string prefixText = "(continued) ";
        const std::string suffixText = std::string(dot) + block.time;
        // The time's width only matters for a label long enough to need cutting: no glyph of the
        // suffix is wider than an em, so a label that fits beside that bound is used whole.
        const double prefixWidth = oneLineWidth(prefixText, fonts_.metaItalic);
        const double suffixBound =
            static_cast<double>(Utf16::length(suffixText)) * fonts_.meta.size;
        double room = contentWidth - prefixWidth - suffixBound - continuationSlack;
        if (oneLineWidth(block.label, fonts_.metaBold) > room)
            room = contentWidth - prefixWidth -
                   lineWidth(AttributedText(suffixText, fonts_.meta, Palette::text)) -
                   continuationSlack;
        AttributedText line = attributedText(prefixText, fonts_.metaItalic, Palette::secondaryText);
        AttributedText suffix = attributedText(suffixText, fonts_.meta, Palette::secondaryText);
        line.append(attributedText(truncatedToWidth(*this, block.label, fonts_.metaBold, room),
                                   fonts_.metaBold, Palette::text));
        line.append(suffix);
        line.setParagraphDirection(WritingDirection::leftToRight);
        auto lines = layoutText(line, BreakMode::word, contentWidth);
        if (!lines.empty()) {
            std::vector<Row> first = alignedRows(block, {lines.front()}, false);
            first.front().height += metaGap;
            block.continuation =
                std::make_shared<ContinuationRow>(ContinuationRow{std::move(first.front())});
        }
    }
    const Color color = block.own ? Palette::outgoingBubble : Palette::incomingBubble;
    block.bubble = Bubble{block.index, boxX, boxWidth, color, block.continuation};
}

// A box standing for an attachment, its text centred in it.
Row DocumentBuilder::placeholderRow(const MessageBlock& block, std::string_view text,
                                    const Color& fill, const Color& textColor, Rect rect,
                                    bool outline) {
    // Room the text keeps from the sides of its box, both sides together.
    constexpr double placeholderTextInset = 8;
    auto lines = layoutText(attributedText(text, fonts_.smallBold, textColor), BreakMode::word,
                            rect.width - placeholderTextInset);
    double sum = 0;
    for (const LaidLine& line : lines)
        sum += std::ceil(line.ascent + line.descent + std::max(minimumLeading, line.leading));
    double y0 = (rect.height - sum) / 2;
    Row row;
    row.height = rect.height;
    row.ops.emplace_back(FillOp{rect, fill});
    if (outline)
        row.ops.emplace_back(StrokeOp{rect, Palette::secondaryText});
    for (const LaidLine& line : lines) {
        double lead = std::max(minimumLeading, line.leading);
        double height = std::ceil(line.ascent + line.descent + lead);
        row.ops.emplace_back(
            TextOp{line.text,
                   {LineSpec{line.location, line.length, rect.x + (rect.width - line.width) / 2,
                             y0 + line.ascent + lead / 2, y0, y0 + height}}});
        y0 += height;
    }
    row.bubble = block.bubble;
    return row;
}

// The bubble's items as rows; the leading items (a quote, an unsent message's notes) are kept
// with what follows them.
void DocumentBuilder::addBubbleRows(MessageBlock& block) {
    const double contentX = block.contentX;
    std::vector<Row>& rows = block.rows;
    bool leading = true;
    for (MessageBlock::Item& item : block.items) {
        if (auto* text = std::get_if<MessageBlock::TextItem>(&item)) {
            for (const LaidLine& line : text->lines) {
                Row row = lineRow(line, contentX, text->lead && leading);
                row.bubble = block.bubble;
                rows.push_back(std::move(row));
            }
            leading = leading && text->lead;
        } else if (auto* gap = std::get_if<MessageBlock::GapItem>(&item)) {
            Row row = spacerRow(gap->height, leading);
            row.bubble = block.bubble;
            rows.push_back(std::move(row));
        } else if (auto* image = std::get_if<MessageBlock::ImageItem>(&item)) {
            Row row;
            row.height = image->height;
            row.ops.emplace_back(ImageOp{
                image->file, Rect{contentX, 0, image->width, image->height}, image->attachmentID});
            row.bubble = block.bubble;
            rows.push_back(std::move(row));
            leading = false;
        } else if (auto* redacted = std::get_if<MessageBlock::RedactedImageItem>(&item)) {
            rows.push_back(
                placeholderRow(block, "[Redacted image]", Palette::redactionBox, Palette::white,
                               Rect{contentX, 0, redacted->width, redacted->height}, false));
            leading = false;
        } else if (auto* missing = std::get_if<MessageBlock::UnavailableItem>(&item)) {
            rows.push_back(placeholderRow(block, missing->text, Palette::white, Palette::text,
                                          Rect{contentX, 0, missing->width, missing->height},
                                          true));
            leading = false;
        }
    }
}

// Edits, reading notes and reactions under the bubble, then the space under the block.
void DocumentBuilder::addNotesUnderBubble(MessageBlock& block) {
    // Space under a block, and under a block that ends with notes.
    constexpr double blockGap = 14;
    constexpr double blockGapAfterNotes = 8;
    const Message& message = block.message;
    std::vector<std::string> notes;
    if (message.isEdited && !message.isUnsent) {
        notes.push_back("Edited at " + timestampText(message.rare().dateEdited) +
                        ". Text shown is the latest version.");
        for (const auto& [when, text] : earlierVersions(block))
            notes.push_back("Earlier version (" + when + "): \u201C" + text + "\u201D");
    }
    for (std::string& line : message.readingNotes(input_.options.timeZone))
        notes.push_back(std::move(line));
    if (!message.rare().reactions.empty()) {
        std::string joined;
        for (std::size_t k = 0; k < message.rare().reactions.size(); ++k) {
            if (k)
                joined += "; ";
            joined += replaceMatches(scrub(message.rare().reactions[k]), block.redactedWords);
        }
        notes.push_back("Reactions: " + joined);
    }
    if (!notes.empty()) {
        block.rows.push_back(spacerRow(metaGap, false));
        for (const std::string& text : notes) {
            for (Row& row : alignedRows(
                     block,
                     layoutText(attributedText(text, fonts_.metaItalic, Palette::secondaryText),
                                BreakMode::word, block.contentWidth),
                     false)) {
                row.continuation = block.continuation;
                block.rows.push_back(std::move(row));
            }
        }
    }
    block.rows.push_back(spacerRow(notes.empty() ? blockGap : blockGapAfterNotes, false));
}

} // namespace vellumark
