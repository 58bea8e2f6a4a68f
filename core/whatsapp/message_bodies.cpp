// Classifies the body of one message: sender and text, or a marker that WhatsApp writes in place
// of content (deleted, omitted media, attached file, location, poll, edited).
#include <algorithm>
#include <unordered_set>

#include "core/base/casing.h"
#include "core/base/grapheme_ranges.h"
#include "core/base/unicode_properties.h"
#include "core/base/utf8.h"
#include "core/whatsapp/detail/parse_steps.h"
#include "core/whatsapp/detail/parser_text.h"
#include "core/whatsapp/import_texts.h"
#include "core/whatsapp/whatsapp_export_parser.h"

namespace vellumark::WhatsApp::WhatsAppExportParser {

namespace {

using Casing::lowercased;
using ParserText::scalarCount;

constexpr std::size_t kMaxAttachmentLineBytes = 1600;
constexpr std::size_t kMaxAttachmentLineCharacters = 400;
constexpr std::size_t kMaxAngleColonPosition = 30;
constexpr std::size_t kMaxMarkerCharacters = 40;
constexpr std::size_t kMaxFileNameCharacters = 200;
// Lower-casing can shrink a text at most threefold (U+212A KELVIN SIGN to "k"), so a text longer
// than this cannot lower-case into any marker.
constexpr std::size_t kMarkerCompareBytes = 3 * 160 + 16;

const std::unordered_set<std::string, WhatsAppStrings::TextHash, std::equal_to<>>& extensions() {
    static const std::unordered_set<std::string, WhatsAppStrings::TextHash, std::equal_to<>> set = {
        "jpg", "jpeg", "png",  "gif", "webp", "heic", "heif", "bmp",   "tif",     "tiff", "mp4",
        "mov", "m4v",  "3gp",  "avi", "mkv",  "webm", "opus", "ogg",   "oga",     "m4a",  "aac",
        "mp3", "wav",  "amr",  "caf", "pdf",  "doc",  "docx", "xls",   "xlsx",    "ppt",  "pptx",
        "txt", "csv",  "zip",  "rar", "7z",   "vcf",  "apk",  "pages", "numbers", "key",  "rtf",
        "odt", "ods",  "html", "xml", "json", "ics",  "md"};
    return set;
}

bool containsLineBreak(std::string_view text) {
    return text.find('\n') != std::string_view::npos;
}

std::string_view firstLine(std::string_view text) {
    std::size_t lf = text.find('\n');
    return lf == std::string_view::npos ? text : text.substr(0, lf);
}

// Removes `count` scalars from the end of `text`.
std::string dropLastScalars(std::string_view text, std::size_t count) {
    std::size_t end = text.size();
    while (count > 0 && end > 0) {
        --end;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        --count;
    }
    return std::string(text.substr(0, end));
}

// The last `count` scalars of `text` (all of it when shorter).
std::string_view lastScalars(std::string_view text, std::size_t count) {
    std::size_t start = text.size();
    while (count > 0 && start > 0) {
        --start;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        --count;
    }
    return text.substr(start);
}

bool allAlphabetic(std::string_view text) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        ParserText::Scalar s = ParserText::decodeAt(text, offset);
        if (!ParserText::isAlphabetic(s.value))
            return false;
        offset += s.length;
    }
    return true;
}

constexpr std::string_view kSingleAngleQuote = "\u2039";
constexpr std::string_view kLeftToRightMark = "\u200E";

// Some exports open a marker with U+2039 and close it with ">" ("\u2039Без медиафайлов>"): read
// as the "<" it stands for.
void openWithAngle(std::string& form) {
    if (form.starts_with(kSingleAngleQuote) && form.ends_with('>'))
        form.replace(0, kSingleAngleQuote.size(), "<");
}

// The lower-case form of `text` trimmed of "." and spaces, empty when too long to be a marker.
std::optional<std::string> markerForm(std::string_view text) {
    std::string_view trimmed = ParserText::trimChars(text, ". ");
    if (trimmed.size() > kMarkerCompareBytes)
        return std::nullopt;
    std::string form(ParserText::trimChars(lowercased(trimmed), ". "));
    openWithAngle(form);
    return form;
}

// Whether a marker form (lower-case, trimmed) names omitted media in the table, with or without
// its angle brackets.
bool isListedMediaMarker(std::string_view form) {
    std::string marker(ParserText::trimChars(form, "<>"));
    const auto& media = WhatsApp::WhatsAppStrings::mediaOmittedMarkers();
    return media.contains(marker) || media.contains("<" + marker + ">");
}

// The first scalars (lower-cased) that a deleted or omitted-media marker can begin with, after
// the "." and spaces that the marker test trims. A text that begins otherwise is no marker, and
// the lower-casing of the whole text is spared.
const std::unordered_set<char32_t>& markerInitials() {
    static const std::unordered_set<char32_t> initials = [] {
        std::unordered_set<char32_t> set = {'<', 0x2039};
        auto add = [&](std::string_view marker) {
            std::string_view core = ParserText::trimChars(marker, ". <>");
            if (!core.empty())
                set.insert(ParserText::decodeAt(core, 0).value);
        };
        for (const std::string& m : WhatsAppStrings::deletedMarkers())
            add(m);
        for (const std::string& m : WhatsAppStrings::mediaOmittedMarkers())
            add(m);
        return set;
    }();
    return initials;
}

bool isAscii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

bool isAngle(char c) {
    return c == '<' || c == '>';
}

// The leading bytes (lower-cased) of every marker, with and without its "<" and its ". <>" trim,
// for a quick test of a line's first bytes: ASCII bytes lower-case to themselves whatever follows.
struct MarkerBeginnings {
    // The first two bytes of the forms that begin with two ASCII bytes.
    std::unordered_set<std::uint16_t> pairs;
    // First bytes of forms that do not begin with two ASCII bytes: for these the pair decides
    // nothing.
    std::unordered_set<char> undecided;
    // The first four bytes of the forms that begin with four ASCII bytes. A form that does not
    // cannot equal a text that does.
    std::unordered_set<std::uint32_t> quads;
};

std::uint32_t beginningKey(std::string_view bytes, std::size_t count) {
    std::uint32_t key = 0;
    for (std::size_t i = 0; i < count; ++i)
        key = key << 8 | static_cast<unsigned char>(Casing::asciiLowercase(bytes[i]));
    return key;
}

std::size_t leadingAsciiBytes(std::string_view text, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && n < text.size() && isAscii(text[n]))
        ++n;
    return n;
}

const MarkerBeginnings& markerBeginnings() {
    static const MarkerBeginnings table = [] {
        MarkerBeginnings result;
        auto addForm = [&](std::string_view form) {
            if (form.empty() || !isAscii(form[0]))
                return;
            std::size_t ascii = leadingAsciiBytes(form, 4);
            if (ascii >= 2)
                result.pairs.insert(static_cast<std::uint16_t>(beginningKey(form, 2)));
            else
                result.undecided.insert(Casing::asciiLowercase(form[0]));
            if (ascii == 4)
                result.quads.insert(beginningKey(form, 4));
        };
        auto add = [&](std::string_view marker) {
            addForm(marker);
            if (!marker.empty() && marker.front() == '<')
                addForm(marker.substr(1));
            addForm(ParserText::trimChars(marker, ". <>"));
        };
        for (const std::string& m : WhatsAppStrings::deletedMarkers())
            add(m);
        for (const std::string& m : WhatsAppStrings::mediaOmittedMarkers())
            add(m);
        return result;
    }();
    return table;
}

bool mayBeMarker(std::string_view text) {
    std::string_view core = ParserText::trimChars(text, ". ");
    if (core.empty())
        return true;
    // The text's first ASCII bytes must begin a marker (or the marker inside "<...>") for the text
    // to be one. Angle brackets among them are left to the full test, which trims them. Most chat
    // lines stop here.
    std::size_t ascii = leadingAsciiBytes(core, 4);
    bool angle = false;
    for (std::size_t i = 0; i < ascii; ++i)
        angle = angle || isAngle(core[i]);
    const MarkerBeginnings& table = markerBeginnings();
    if (!angle && ascii == 4)
        return table.quads.contains(beginningKey(core, 4));
    if (!angle && ascii >= 2 && !table.undecided.contains(Casing::asciiLowercase(core[0])))
        return table.pairs.contains(static_cast<std::uint16_t>(beginningKey(core, 2)));
    char32_t scalar = ParserText::decodeAt(core, 0).value;
    return markerInitials().contains(Casing::simpleLowercase(scalar));
}

} // namespace

bool isAttachmentExtension(std::string_view lowerCaseExtension) {
    return extensions().contains(lowerCaseExtension);
}

std::string_view dropLeadingSpaces(std::string_view text) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        ParserText::Scalar s = ParserText::decodeAt(text, offset);
        if (!ParserText::isSpace(s.value))
            break;
        offset += s.length;
    }
    return text.substr(offset);
}

bool isAttachmentFileName(std::string_view rawName, const NameSet& attachmentNames) {
    std::string_view name = Unicode::trimWhiteSpace(rawName);
    if (name.empty())
        return false;
    // A name read from the text only ever looks a file up among the export's own files: anything
    // that could step out of a folder is refused, even when the caller lists it.
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos || name == "." ||
        name == "..")
        return false;
    if (attachmentNames.contains(std::string(name)))
        return true;
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    std::string extension = lowercased(name.substr(dot + 1));
    return isAttachmentExtension(extension) &&
           !GraphemeRanges::hasMoreClustersThan(name, kMaxFileNameCharacters - 1);
}

std::optional<AttachmentReference> attachmentInLine(std::string_view rawLine,
                                                    const NameSet& attachmentNames) {
    std::string_view view = Unicode::trimScalars(rawLine, ParserText::isSpaceOrMark);
    bool shaped = !view.empty() && ((view.front() == '<' && view.back() == '>') ||
                                    view.back() == ')' || !attachmentNames.empty());
    if (!shaped)
        return std::nullopt;
    std::string line(view);
    if (line.empty() || line.size() >= kMaxAttachmentLineBytes ||
        GraphemeRanges::hasMoreClustersThan(line, kMaxAttachmentLineCharacters - 1))
        return std::nullopt;
    if (line.front() == '<' && line.back() == '>') {
        std::string_view inner = std::string_view(line).substr(1, line.size() - 2);
        std::size_t colon = inner.find(':');
        std::size_t wide = inner.find("\uFF1A");
        std::size_t at = std::min(colon, wide);
        if (at == std::string_view::npos ||
            GraphemeRanges::hasMoreClustersThan(inner.substr(0, at), kMaxAngleColonPosition))
            return std::nullopt;
        std::size_t afterColon = at + (at == colon ? 1 : 3);
        std::string name = trimSpacesAndMarks(inner.substr(afterColon));
        if (!isAttachmentFileName(name, attachmentNames))
            return std::nullopt;
        return AttachmentReference{std::string(Unicode::trimWhiteSpace(name)), std::nullopt};
    }
    if (line.back() == ')') {
        std::size_t open = line.rfind(" (");
        if (open != std::string::npos) {
            std::string_view name = std::string_view(line).substr(0, open);
            std::string_view marker =
                std::string_view(line).substr(open + 2, line.size() - open - 3);
            if (GraphemeRanges::hasMoreClustersThan(marker, 1) &&
                !GraphemeRanges::hasMoreClustersThan(marker, kMaxMarkerCharacters) &&
                marker.find('(') == std::string_view::npos &&
                isAttachmentFileName(name, attachmentNames)) {
                std::string trimmedName(Unicode::trimWhiteSpace(name));
                std::string lowerMarker = lowercased(marker);
                if (attachmentNames.contains(trimmedName) ||
                    WhatsAppStrings::fileAttachedMarkers().contains(lowerMarker))
                    return AttachmentReference{trimmedName, std::nullopt};
                return AttachmentReference{trimmedName, lowerMarker};
            }
        }
    }
    if (attachmentNames.contains(line) && isAttachmentFileName(line, attachmentNames))
        return AttachmentReference{line, std::nullopt};
    return std::nullopt;
}

bool isLocationLine(std::string_view line) {
    // Every form needs "http"; most lines have none and are not lower-cased at all.
    bool hasHTTP = false;
    for (std::size_t i = 0; i + 4 <= line.size() && !hasHTTP; ++i) {
        hasHTTP = (line[i] | 0x20) == 'h' && (line[i + 1] | 0x20) == 't' &&
                  (line[i + 2] | 0x20) == 't' && (line[i + 3] | 0x20) == 'p';
    }
    if (!hasHTTP)
        return false;
    std::string lower = lowercased(line.substr(0, std::min<std::size_t>(line.size(), 4096)));
    bool shaped = ParserText::startsWith(lower, "location:") ||
                  ParserText::startsWith(lower, "live location shared") ||
                  lower.find("maps.google.com/?q=") != std::string::npos ||
                  lower.find("maps.apple.com") != std::string::npos;
    return shaped && lower.find("http") != std::string::npos;
}

bool startsWithLeftToRightMark(std::string_view bytes, std::size_t from, std::size_t to) {
    to = std::min(to, bytes.size());
    std::size_t i = from;
    while (i < to) {
        if (bytes[i] == '\t' || bytes[i] == ' ') {
            ++i;
        } else if (bytes.substr(i, 2) == "\xC2\xA0" && i + 2 <= to) {
            i += 2;
        } else if (bytes.substr(i, 3) == "\xE2\x80\xAF" && i + 3 <= to) {
            i += 3;
        } else {
            break;
        }
    }
    return i + 3 <= to && bytes.substr(i, 3) == "\xE2\x80\x8E";
}

bool isContentMarker(std::string_view text) {
    std::string trimmed = trimSpacesAndMarks(text);
    if (ParserText::startsWith(trimmed, "<") || ParserText::startsWith(trimmed, "POLL:"))
        return true;
    std::string_view head =
        std::string_view(trimmed).substr(0, std::min<std::size_t>(trimmed.size(), 64));
    if (ParserText::startsWith(lowercased(head), "location:"))
        return true;
    if (appendedMarker(trimmed, {}))
        return true;
    std::string_view core = ParserText::trimChars(trimmed, ". <>");
    if (core.size() > kMarkerCompareBytes)
        return false;
    std::string lower(ParserText::trimChars(lowercased(core), ". <>"));
    if (lower.starts_with(kSingleAngleQuote) && trimmed.ends_with('>'))
        lower.erase(0, kSingleAngleQuote.size());
    return isListedMediaMarker(lower) || WhatsAppStrings::deletedMarkers().contains(lower);
}

std::optional<AppendedMarker> appendedMarker(std::string_view text,
                                             const NameSet& attachmentNames) {
    std::size_t mark = text.rfind(kLeftToRightMark);
    if (mark == std::string_view::npos)
        return std::nullopt;
    std::string_view before = text.substr(0, mark);
    std::string_view after = text.substr(mark + kLeftToRightMark.size());
    if (after.find('\n') != std::string_view::npos ||
        Unicode::trimScalars(before, ParserText::isSpaceOrMark).empty())
        return std::nullopt;
    std::string_view tail = Unicode::trimScalars(after, ParserText::isSpaceOrMark);
    AppendedMarker found;
    found.before = before;
    if (tail.size() >= 2 && tail.front() == '<' && tail.back() == '>') {
        auto attachment = attachmentInLine(tail, attachmentNames);
        if (!attachment)
            return std::nullopt;
        found.attachmentName = std::move(attachment->name);
        return found;
    }
    std::optional<std::string> form = markerForm(tail);
    if (!form || form->empty() || !isListedMediaMarker(*form))
        return std::nullopt;
    found.mediaMarker = std::string(ParserText::trimChars(*form, "<>"));
    return found;
}

std::string headerExcerpt(std::string_view bytes, const Candidate& c) {
    auto start = static_cast<std::size_t>(c.lineStart);
    auto body = std::min(static_cast<std::size_t>(c.bodyStart), bytes.size());
    std::size_t end = body;
    std::size_t limit = std::min(bytes.size(), body + 60);
    while (end < limit && bytes[end] != '\r' && bytes[end] != '\n')
        ++end;
    while (end > start && end < bytes.size() &&
           (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;
    end = std::max(end, start);
    return trimSpacesAndMarks(Utf8::repaired(bytes.substr(start, end - start)));
}

WhatsAppParsedItem classifyBody(std::string_view body, bool leadingMark, bool bracket,
                                const NameSet& attachmentNames, const NameSet& colonNames) {
    return WhatsAppDetail::classifyBody(body, leadingMark, bracket, attachmentNames, colonNames,
                                        false);
}

} // namespace vellumark::WhatsApp::WhatsAppExportParser

namespace vellumark::WhatsAppDetail {

using namespace WhatsApp::WhatsAppExportParser;
using WhatsApp::ChatText;
using WhatsApp::NameSet;
using WhatsApp::WhatsAppLineKind;
using WhatsApp::WhatsAppParsedItem;
using WhatsApp::WhatsAppStrings::editedMarkers;

WhatsAppParsedItem classifyBody(std::string_view body, bool leadingMark, bool bracket,
                                const NameSet& attachmentNames, const NameSet& colonNames,
                                bool bodyOutlivesItem) {
    // A text that lies inside the body is read in place when the body outlives the item;
    // anything the classification changed is a text of its own.
    auto kept = [&](std::string_view text) {
        const bool inside = !text.empty() && text.data() >= body.data() &&
                            text.data() + text.size() <= body.data() + body.size();
        return bodyOutlivesItem && inside ? ChatText::viewOf(text) : ChatText(text);
    };
    WhatsAppParsedItem item;
    std::size_t lf = body.find('\n');
    std::string_view first = lf == std::string_view::npos ? body : body.substr(0, lf);
    std::string_view rest = lf == std::string_view::npos ? std::string_view{} : body.substr(lf + 1);

    if (!(leadingMark && bracket)) {
        if (auto split = splitSender(first, 0, first.size(), colonNames)) {
            // The name is usually written as it stands before the colon.
            std::size_t at = first.substr(0, split->bodyStart).find(split->sender);
            item.sender = at == std::string_view::npos || split->sender.empty()
                              ? ChatText(split->sender)
                              : kept(first.substr(at, split->sender.size()));
            first = first.substr(split->bodyStart);
        }
    }
    std::string_view lead = dropLeadingSpaces(first);
    char32_t firstScalar = lead.empty() ? 0 : ParserText::decodeAt(lead, 0).value;
    item.markedText = ParserText::isDirectionMark(firstScalar);
    bool leftToRightMark = firstScalar == 0x200E;

    if (!item.sender) {
        item.kind = WhatsAppLineKind::system();
        item.text = trimSpacesAndMarks(body);
        return item;
    }

    // The first line after the sender and the rest lie side by side in the body.
    std::string_view joined =
        rest.empty() ? first : body.substr(static_cast<std::size_t>(first.data() - body.data()));
    std::string_view text = Unicode::trimScalars(joined, ParserText::isSpaceOrMark);
    // Set only when the text is no longer the body's own bytes.
    std::string changed;

    // Every edited marker ends in ">", and only the text's tail needs lower-casing.
    if (!text.empty() && text.back() == '>') {
        std::string tail = lowercased(lastScalars(text, 80));
        for (std::string_view marker : editedMarkers()) {
            if (ParserText::endsWith(tail, marker)) {
                changed = trimSpacesAndMarks(dropLastScalars(text, scalarCount(marker)));
                text = changed;
                item.isEdited = true;
                break;
            }
        }
    }

    std::optional<std::string> lowerTrimmed =
        mayBeMarker(text) ? markerForm(text) : std::optional<std::string>{};
    if (lowerTrimmed && WhatsApp::WhatsAppStrings::deletedMarkers().contains(*lowerTrimmed)) {
        item.kind = WhatsAppLineKind::deleted();
        item.text = kept(text);
        return item;
    }

    if (auto attachment = attachmentInLine(firstLine(text), attachmentNames)) {
        item.kind = WhatsAppLineKind::attachment();
        item.attachmentName = attachment->name;
        std::size_t textLF = text.find('\n');
        if (attachment->marker) {
            item.tentativeMarker = attachment->marker;
            item.tentativeText = std::string(text);
        }
        item.text = textLF == std::string_view::npos ? ChatText() : kept(text.substr(textLF + 1));
        return item;
    }

    if (lowerTrimmed) {
        std::string marker(ParserText::trimChars(*lowerTrimmed, "<>"));
        if (!containsLineBreak(marker)) {
            bool listed = isListedMediaMarker(marker);
            bool angleShaped = !listed && text.size() >= 2 && text.front() == '<' &&
                               text.back() == '>' && text.find(':') == std::string_view::npos &&
                               text.size() <= 160 &&
                               !GraphemeRanges::hasMoreClustersThan(text, kMaxMarkerCharacters) &&
                               allAlphabetic(marker);
            if (listed || angleShaped) {
                item.kind = WhatsAppLineKind::mediaOmitted(std::move(marker));
                item.text = kept(text);
                return item;
            }
        }
    }

    // A marker WhatsApp appended to a caption or a document's title keeps the text before it.
    if (auto appended = appendedMarker(text, attachmentNames)) {
        item.text = kept(Unicode::trimScalars(appended->before, ParserText::isSpaceOrMark));
        if (appended->attachmentName) {
            item.kind = WhatsAppLineKind::attachment();
            item.attachmentName = std::move(*appended->attachmentName);
        } else {
            item.kind = WhatsAppLineKind::mediaOmitted(std::move(*appended->mediaMarker));
            item.captioned = true;
        }
        return item;
    }

    if (ParserText::startsWith(text, "POLL:") ||
        (ParserText::startsWith(text, "\xF0\x9F\x93\x8A") &&
         text.find("OPTION:") != std::string_view::npos))
        item.kind = WhatsAppLineKind::poll();
    else if (isLocationLine(firstLine(text)))
        item.kind = WhatsAppLineKind::location();
    else
        item.kind = WhatsAppLineKind::text();
    item.text = kept(text);
    item.lrmCandidate =
        item.kind.kind == WhatsAppLineKind::Case::text && bracket && leftToRightMark;
    return item;
}

} // namespace vellumark::WhatsAppDetail
