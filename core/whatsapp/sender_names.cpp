// Splits the sender off a message and finds senders whose every message begins with the same
// second "Name:" part, so that the import can ask whether that part belongs to the name.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "core/base/grapheme_ranges.h"
#include "core/base/unicode_properties.h"
#include "core/base/utf8.h"
#include "core/whatsapp/detail/parser_text.h"
#include "core/whatsapp/whatsapp_export_parser.h"

namespace vellumark::WhatsApp::WhatsAppExportParser {

namespace {

// Both character limits are counted in grapheme clusters, so a letter with combining accents
// counts once; the window is counted in bytes.
constexpr std::size_t kMaxNameCharacters = 120;
constexpr std::size_t kMaxSecondPartCharacters = 40;
constexpr std::size_t kQuestionWindowBytes = 400;

unsigned char byteAt(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

// Whether the line [.., lineEnd) ends in ">" once trailing LRM and RLM marks are dropped.
bool lineEndsWithAngle(std::string_view bytes, std::size_t lineStart, std::size_t lineEnd) {
    std::size_t end = lineEnd;
    // Each mark is the three bytes E2 80 8E or E2 80 8F. The length test comes first so that no
    // byte before lineStart is read.
    while (end >= lineStart + 3 && byteAt(bytes, end - 3) == 0xE2 &&
           byteAt(bytes, end - 2) == 0x80 &&
           (byteAt(bytes, end - 1) == 0x8E || byteAt(bytes, end - 1) == 0x8F))
        end -= 3;
    return end > lineStart && bytes[end - 1] == '>';
}

// First qualifying colon in [from, lineEnd), or npos.
std::size_t qualifyingColon(std::string_view bytes, std::size_t from, std::size_t lineEnd) {
    // Filled at the first ":<" and then reused, so a line with many of them has its end examined
    // once.
    std::optional<bool> angleLine;
    std::size_t i = from;
    while (i < lineEnd) {
        const void* hit = std::memchr(bytes.data() + i, ':', lineEnd - i);
        if (hit == nullptr)
            return std::string_view::npos;
        i = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
        if (i + 1 == lineEnd)
            return i;
        unsigned char next = byteAt(bytes, i + 1);
        // A space, or the first byte of a character such as the no-break space (C2 A0) or LRM (E2
        // 80 8E). Only that lead byte is tested. The colon in "12:30" is therefore passed over,
        // while the one in "Ann: hi" qualifies.
        if (next == 0x20 || next == 0xC2 || next == 0xE2)
            return i;
        // With no space after it, a colon before "<" counts only if the whole line closes with
        // ">", as in "Ann:<attached>".
        if (next == '<') {
            if (!angleLine)
                angleLine = lineEndsWithAngle(bytes, from, lineEnd);
            if (*angleLine)
                return i;
        }
        ++i;
    }
    return std::string_view::npos;
}

std::size_t lineEndFrom(std::string_view bytes, std::size_t start, std::size_t end) {
    if (start >= end)
        return end;
    const char* from = bytes.data() + start;
    const void* lf = std::memchr(from, '\n', end - start);
    std::size_t stop =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) : end;
    // The search for CR stops at the LF already found, so the earlier of the two ends the line and
    // "\r\n" is cut before the CR.
    const void* cr = std::memchr(from, '\r', stop - start);
    return cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - bytes.data()) : stop;
}

// The bytes decoded with repair and trimmed of spaces and marks; valid text is trimmed in place
// and copied once.
std::string repairedAndTrimmed(std::string_view bytes) {
    if (Utf8::isValid(bytes))
        return std::string(Unicode::trimScalars(bytes, ParserText::isSpaceOrMark));
    return std::string(Unicode::trimScalars(Utf8::repaired(bytes), ParserText::isSpaceOrMark));
}

} // namespace

std::string trimSpacesAndMarks(std::string_view text) {
    return std::string(Unicode::trimScalars(text, ParserText::isSpaceOrMark));
}

// Refuses text that looks like quoted speech before a colon: typographic quotes and corner
// brackets rule a name out at once, straight quotes only when their number is odd. Ann "Annie" Lee
// passes, while a single open quote fails. An empty name passes too, so splitSender tests for that
// itself.
bool isPlausibleSenderName(std::string_view name) {
    std::size_t quotes = 0;
    std::size_t offset = 0;
    while (offset < name.size()) {
        auto byte = static_cast<unsigned char>(name[offset]);
        if (byte < 0x80) {
            if (byte == '\n' || byte == '\r')
                return false;
            quotes += byte == '"' ? 1 : 0;
            ++offset;
            continue;
        }
        ParserText::Scalar s = ParserText::decodeAt(name, offset);
        switch (s.value) {
        case '\n':
        case '\r':
        case 0x00AB:
        case 0x00BB:
        case 0x201C:
        case 0x201D:
        case 0x201E:
        case 0x300C:
        case 0x300D:
            return false;
        case '"':
            ++quotes;
            break;
        default:
            break;
        }
        offset += s.length;
    }
    return quotes % 2 == 0;
}

// Returns the trimmed text between start and the next qualifying colon: " Sales: hi" gives
// "Sales". Nothing but emptiness is checked here; splitSender compares the result with the
// confirmed names, and colonNameQuestions applies its own limits.
std::optional<std::string> secondColonName(std::string_view bytes, std::size_t start,
                                           std::size_t lineEnd) {
    lineEnd = std::min(lineEnd, bytes.size());
    if (start >= lineEnd)
        return std::nullopt;
    std::size_t j = qualifyingColon(bytes, start, lineEnd);
    if (j == std::string_view::npos)
        return std::nullopt;
    std::string part = repairedAndTrimmed(bytes.substr(start, j - start));
    if (part.empty())
        return std::nullopt;
    return part;
}

// Works on the first line of [start, end) only; the offsets returned count from the beginning of
// bytes, and the body keeps its leading space. For "Ann: Sales: hi" at 0 the body starts at 4, or
// at 11 when "Ann: Sales" is a confirmed name.
std::optional<SenderSplit> splitSender(std::string_view bytes, std::size_t start, std::size_t end,
                                       const NameSet& confirmedNames) {
    end = std::min(end, bytes.size());
    if (start >= end)
        return std::nullopt;
    std::size_t lineEnd = lineEndFrom(bytes, start, end);
    std::size_t pos = start;
    while (pos < lineEnd) {
        std::size_t skip = ParserText::skippedMarkLength(bytes, pos, lineEnd);
        if (skip == 0)
            break;
        pos += skip;
    }
    if (pos >= lineEnd)
        return std::nullopt;
    std::size_t colon = qualifyingColon(bytes, pos, lineEnd);
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string name = repairedAndTrimmed(bytes.substr(pos, colon - pos));
    if (name.empty() || GraphemeRanges::hasMoreClustersThan(name, kMaxNameCharacters) ||
        !isPlausibleSenderName(name))
        return std::nullopt;
    std::size_t bodyStart = colon + 1;
    if (bodyStart < lineEnd && !confirmedNames.empty()) {
        if (auto second = secondColonName(bytes, bodyStart, lineEnd)) {
            // Must be joined exactly as in colonNameQuestions, or a name confirmed from a question
            // would not be found. Extra spaces around the second part are already trimmed.
            std::string longName = name + ": " + *second;
            if (confirmedNames.contains(longName)) {
                name = std::move(longName);
                // secondColonName returns the text but not its position, so the same colon is
                // searched for again.
                std::size_t j = qualifyingColon(bytes, bodyStart, lineEnd);
                bodyStart = j == std::string_view::npos ? lineEnd : j + 1;
            }
        }
    }
    return SenderSplit{std::move(name), std::min(bodyStart, lineEnd), lineEnd};
}

namespace {

// What the questions need of one sender: only a sender whose every message has one and the same
// second part is asked about, so the first part seen and whether another one followed suffice.
struct SenderStats {
    std::int64_t messages = 0;
    std::optional<std::string> secondPart;
    // Equals messages only if each message had a second part; colonNameQuestions relies on this.
    std::int64_t secondPartCount = 0;
    bool severalSecondParts = false;
};

// The stop request is looked at once per this many candidates and not before the first, so a
// shorter list runs through without a check.
constexpr std::size_t kCancelCheckCandidates = 32'768;

} // namespace

std::pair<NameSet, std::vector<WhatsAppColonName>>
colonNameQuestions(std::string_view bytes, std::span<const Candidate> candidates) {
    auto questions = colonNameQuestions(bytes, candidates, std::stop_token{});
    // A default stop_token never reports a stop, and cancellation is the one error the other
    // overload returns, so the result holds a value.
    return std::move(*questions);
}

Expected<std::pair<NameSet, std::vector<WhatsAppColonName>>, WhatsAppImportError>
colonNameQuestions(std::string_view bytes, std::span<const Candidate> candidates,
                   std::stop_token stop) {
    std::vector<std::string> order;
    std::unordered_map<std::string, SenderStats> stats;
    const NameSet none;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        if (k > 0 && k % kCancelCheckCandidates == 0 && stop.stop_requested())
            return Unexpected(WhatsAppImportError::cancelled());
        const Candidate& c = candidates[k];
        // A message reaches to the prevLineEnd of the next candidate, the last one to the end of
        // the file, so candidates must be in file order.
        std::size_t messageEnd = k + 1 < candidates.size()
                                     ? static_cast<std::size_t>(candidates[k + 1].prevLineEnd)
                                     : bytes.size();
        std::size_t start = static_cast<std::size_t>(c.bodyStart);
        std::size_t windowEnd = std::min(messageEnd, start + kQuestionWindowBytes);
        // Called without confirmed names so that a second part stays in the body, where it is
        // looked for below.
        auto split = splitSender(bytes, start, windowEnd, none);
        if (!split)
            continue;
        auto [it, inserted] = stats.try_emplace(split->sender);
        // The map has no stable order; this list makes the questions follow each sender's first
        // message.
        if (inserted)
            order.push_back(split->sender);
        SenderStats& sender = it->second;
        ++sender.messages;
        // The message is already counted, but a sender with differing second parts is dropped
        // later, so the search can be spared.
        if (sender.severalSecondParts)
            continue;
        if (auto second = secondColonName(bytes, split->bodyStart, split->lineEnd)) {
            if (!sender.secondPart)
                sender.secondPart = std::move(*second);
            else if (*sender.secondPart != *second)
                sender.severalSecondParts = true;
            ++sender.secondPartCount;
        }
    }
    std::vector<WhatsAppColonName> questions;
    for (const std::string& sender : order) {
        const SenderStats& s = stats[sender];
        if (!s.secondPart || s.severalSecondParts)
            continue;
        const std::string& part = *s.secondPart;
        const std::int64_t count = s.secondPartCount;
        // With three messages and two second parts the sender is not asked about, nor is one with
        // a single message.
        if (count != s.messages || count < 2)
            continue;
        if (GraphemeRanges::hasMoreClustersThan(part, kMaxSecondPartCharacters))
            continue;
        if (part.find_first_of("0123456789?!<>/\\@#") != std::string::npos)
            continue;
        std::vector<std::string_view> words;
        std::size_t i = 0;
        while (i < part.size()) {
            std::size_t space = part.find(' ', i);
            if (space == std::string::npos)
                space = part.size();
            // Runs of spaces yield no empty words: "Sales  Team" counts as two.
            if (space > i)
                words.push_back(std::string_view(part).substr(i, space - i));
            i = space + 1;
        }
        if (words.empty() || words.size() > 4)
            continue;
        // The words are not empty, so there is a first character to decode; the later words may
        // begin with anything.
        char32_t first = ParserText::decodeAt(words.front(), 0).value;
        if (!ParserText::isUpperCaseLetterOrCaseless(first))
            continue;
        questions.push_back({sender, sender + ": " + part, count});
    }
    // The name set is returned empty: nothing is confirmed here, the long names are only offered
    // as questions.
    return std::pair{NameSet{}, std::move(questions)};
}

} // namespace vellumark::WhatsApp::WhatsAppExportParser
