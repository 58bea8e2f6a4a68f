// Senders and colon names, and the classification of message bodies and their markers.
#include <gtest/gtest.h>

#include "core/whatsapp/whatsapp_export_parser.h"

namespace vellumark::WhatsApp {
namespace {

namespace P = WhatsAppExportParser;
using Kind = WhatsAppLineKind::Case;

// Each row gives a line and the split it must produce, or no sender. A colon ends a name when a
// space, the end of the line or an attachment marker follows it, so "Ann:hello" is refused and
// "Ann:" is taken. A quotation mark inside the name refuses it, invisible marks and a no-break
// space around it are dropped, and 120 letters pass while 121 are too many.
TEST(WhatsAppSenders, SplitsTheSenderOffTheText) {
    struct Case {
        std::string text;
        std::optional<std::string> sender;
        std::string body; // from the body start to the line end
        // Names already settled as containing a colon. Without one, "Dr: Ann Lee: hi" splits at
        // the first colon; with "Dr: Ann Lee" listed, the same line splits after the second.
        NameSet confirmed = {};
    };
    const std::vector<Case> cases = {
        {"Ann: hello", "Ann", " hello"},
        {"Ann:hello", std::nullopt, ""},
        {"Ann:", "Ann", ""},
        {"Ann:<attached: 00000012-PHOTO.jpg>", "Ann", "<attached: 00000012-PHOTO.jpg>"},
        {"Ann:<b> hi", std::nullopt, ""},
        {"Messages and calls are end-to-end encrypted.", std::nullopt, ""},
        {"Bob \u201CThe Builder\u201D: hi", std::nullopt, ""},
        {"Bob \"The: hi", std::nullopt, ""},
        {"Dr: Ann Lee: hi", "Dr", " Ann Lee: hi"},
        {"Dr: Ann Lee: hi", "Dr: Ann Lee", " hi", {"Dr: Ann Lee"}},
        {"\u200E\uFEFFAnn\u00A0: hi", "Ann", " hi"},
        {"Ann: first line\nsecond: line", "Ann", " first line"},
        {std::string(120, 'a') + ": hi", std::string(120, 'a'), " hi"},
        {std::string(121, 'a') + ": hi", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto split = P::splitSender(c.text, 0, c.text.size(), c.confirmed);
        ASSERT_EQ(split.has_value(), c.sender.has_value());
        if (!split)
            continue;
        EXPECT_EQ(split->sender, *c.sender);
        // The body keeps the space after the colon. In "Ann: hello" it runs from 4 to 10, six
        // bytes. For "Ann:" both offsets are 4, which substr accepts because the start may equal
        // the length.
        EXPECT_EQ(c.text.substr(split->bodyStart, split->lineEnd - split->bodyStart), c.body);
    }
}

P::Candidate candidateAt(std::size_t bodyStart, std::size_t prevLineEnd) {
    P::Candidate c;
    c.bodyStart = static_cast<std::int64_t>(bodyStart);
    c.prevLineEnd = static_cast<std::int64_t>(prevLineEnd);
    return c;
}

// One candidate per line, the header being empty.
std::vector<P::Candidate> lineCandidates(const std::string& text) {
    std::vector<P::Candidate> out;
    std::size_t start = 0;
    // The first line has no line before it and gets 0. With "Bo: x" as the first line, the second
    // candidate starts at 6 and has 5, the offset of the newline, as its previous line end. A
    // final newline adds no empty candidate, because start then equals the size.
    std::size_t previousEnd = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(candidateAt(start, previousEnd));
        previousEnd = end;
        start = end + 1;
    }
    return out;
}

// A question is raised when each message of a sender carries the same second part before another
// colon, as that part may belong to the name. One message without it or with another part, or a
// single message in all, raises none. The second part must also look like a name: a lower-case
// start, a digit or five words rule it out, while letters without case are accepted.
TEST(WhatsAppSenders, ColonNameQuestions) {
    struct Case {
        const char* name;
        std::string text;
        // Each entry holds the short name, the name with its second part and the number of
        // messages that carry it.
        std::vector<WhatsAppColonName> questions;
    };
    const std::vector<Case> cases = {
        {"every message",
         "Dr: Ann Lee: a\nBo: x\nDr: Ann Lee: b\nDr: Ann Lee: c\n",
         {{"Dr", "Dr: Ann Lee", 3}}},
        {"one lacks it", "Dr: Ann Lee: a\nDr: b\nDr: Ann Lee: c\n", {}},
        {"lower case", "Dr: ann: a\nDr: ann: b\n", {}},
        {"digit", "Dr: Ann2: a\nDr: Ann2: b\n", {}},
        {"seen once", "Dr: Ann Lee: a\n", {}},
        {"caseless letters",
         "Li: \u674E\u56DB: a\nLi: \u674E\u56DB: b\n",
         {{"Li", "Li: \u674E\u56DB", 2}}},
        {"five words", "Dr: A B C D E: a\nDr: A B C D E: b\n", {}},
        {"a second part differs after two alike",
         "Dr: Ann Lee: a\nDr: Ann Lee: b\nDr: Bo Ray: c\nDr: Ann Lee: d\n",
         {}},
        {"another sender's parts differ",
         "Bo: Re: a\nDr: Ann Lee: a\nBo: Fw: b\nDr: Ann Lee: b\n",
         {{"Dr", "Dr: Ann Lee", 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [settled, questions] = P::colonNameQuestions(c.text, lineCandidates(c.text));
        EXPECT_TRUE(settled.empty());
        EXPECT_EQ(questions, c.questions);
    }
}

// Stop is requested before the first call, so the outcome does not depend on timing. The second
// call shows that the same input runs to its end when no stop was requested.
TEST(WhatsAppSenders, ColonNameQuestionsStopWhenAsked) {
    std::string text;
    for (int i = 0; i < 40'000; ++i)
        text += "Dr: Part " + std::to_string(i) + ": text\n";
    const std::vector<P::Candidate> candidates = lineCandidates(text);
    std::stop_source source;
    source.request_stop();
    auto stopped = P::colonNameQuestions(text, candidates, source.get_token());
    ASSERT_FALSE(stopped.has_value());
    EXPECT_TRUE(stopped.error().isCancelled());
    auto finished = P::colonNameQuestions(text, candidates, std::stop_source().get_token());
    ASSERT_TRUE(finished.has_value());
    // Every line has a different second part, "Part 0", "Part 1" and so on, so no question comes
    // out.
    EXPECT_TRUE(finished->second.empty());
}

// One call of classifyBody and the item it must return. The rows fill the fields by position and
// leave off trailing ones, so a new field belongs at the end, with a default; placed in the middle
// it would shift the values of the rows.
struct BodyCase {
    const char* name;
    std::string body;
    // Passed on as classifyBody's second argument. When it is true the colon no longer names a
    // sender: "Alice: hi" becomes a system line with its whole text kept.
    bool leadingMark = false;
    bool bracket = false;
    Kind kind = Kind::text;
    std::optional<std::string> sender;
    std::string text;
    std::optional<std::string> attachment = std::nullopt;
    // The marker in lower case and without its angle brackets, so "Medien" in brackets gives
    // "medien" and an empty pair gives an empty marker. It is compared only for omitted media.
    std::string marker = "";
    bool edited = false;
    // Expected for text that starts with a left-to-right mark but matches no listed marker, as
    // "foo bar" does; a listed one such as "image omitted" is classified at once and leaves this
    // false.
    bool lrm = false;
    // The words in brackets after a file name when they are not a listed marker. The line is still
    // read as an attachment, and the words are handed back for the caller to see.
    std::optional<std::string> tentative = std::nullopt;
};

TEST(WhatsAppBodies, Classifies) {
    // The files the export contains. An .exe counts as an attachment only when listed, so
    // setup.exe is taken and tool.exe stays text, while photo.jpg needs only its marker. IMG-1.jpg
    // is taken with no marker, because the whole body is a listed name.
    const NameSet names = {"IMG-1.jpg", "setup.exe", "notes"};
    const std::vector<BodyCase> cases = {
        {"plain", "Alice: hello\nsecond line", false, false, Kind::text, "Alice",
         "hello\nsecond line"},
        {"listed media behind a mark", "Alice: \u200Eimage omitted", false, true,
         Kind::mediaOmitted, "Alice", "image omitted", std::nullopt, "image omitted"},
        {"unlisted word behind a mark", "Alice: \u200Efoo bar", false, true, Kind::text, "Alice",
         "foo bar", std::nullopt, "", false, true},
        {"mark after the header", "Alice: hi", true, true, Kind::system, std::nullopt, "Alice: hi"},
        {"angle attachment", "Alice: <attached: photo.jpg>", false, true, Kind::attachment, "Alice",
         "", "photo.jpg"},
        {"bracket attachment with caption", "Alice: photo.jpg (file attached)\ncaption", false,
         false, Kind::attachment, "Alice", "caption", "photo.jpg"},
        {"unlisted marker", "Alice: photo.jpg (datei beigef\u00FCgt)", false, false,
         Kind::attachment, "Alice", "", "photo.jpg", "", false, false, "datei beigef\u00FCgt"},
        {"exe not listed", "Alice: tool.exe (file attached)", false, false, Kind::text, "Alice",
         "tool.exe (file attached)"},
        {"exe in the export", "Alice: setup.exe (file attached)", false, false, Kind::attachment,
         "Alice", "", "setup.exe"},
        {"bare name in the export", "Alice: IMG-1.jpg", false, false, Kind::attachment, "Alice", "",
         "IMG-1.jpg"},
        {"a path is only text", "Alice: <attached: ../../etc/passwd.txt>", false, false, Kind::text,
         "Alice", "<attached: ../../etc/passwd.txt>"},
        {"a backslash path is only text", "Alice: ..\\..\\boot.ini.txt (file attached)", false,
         false, Kind::text, "Alice", "..\\..\\boot.ini.txt (file attached)"},
        {"dot dot", "Alice: <attached: ..>", false, false, Kind::text, "Alice", "<attached: ..>"},
        {"deleted", "Alice: This message was deleted.", false, false, Kind::deleted, "Alice",
         "This message was deleted."},
        {"edited", "Alice: hello <This message was edited>", false, false, Kind::text, "Alice",
         "hello", std::nullopt, "", true},
        {"poll", "Alice: POLL:\nLunch?\nOPTION: pizza (1 vote)", false, false, Kind::poll, "Alice",
         "POLL:\nLunch?\nOPTION: pizza (1 vote)"},
        {"poll emoji", "Alice: \U0001F4CA Lunch?\nOPTION: pizza", false, false, Kind::poll, "Alice",
         "\U0001F4CA Lunch?\nOPTION: pizza"},
        {"location", "Alice: location: https://maps.google.com/?q=1,2", false, false,
         Kind::location, "Alice", "location: https://maps.google.com/?q=1,2"},
        {"location without link", "Alice: location: home", false, false, Kind::text, "Alice",
         "location: home"},
        {"system line", "Bob added Carol", false, false, Kind::system, std::nullopt,
         "Bob added Carol"},
        {"angle word", "Alice: <Medien>", false, false, Kind::mediaOmitted, "Alice", "<Medien>",
         std::nullopt, "medien"},
        {"angle with space", "Alice: <media here>", false, false, Kind::text, "Alice",
         "<media here>"},
        {"empty angle", "Alice: <>", false, false, Kind::mediaOmitted, "Alice", "<>", std::nullopt,
         ""},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.name);
        WhatsAppParsedItem item = P::classifyBody(c.body, c.leadingMark, c.bracket, names, {});
        EXPECT_EQ(item.kind.kind, c.kind);
        EXPECT_EQ(item.sender, c.sender);
        EXPECT_EQ(item.text, c.text);
        EXPECT_EQ(item.attachmentName, c.attachment);
        if (c.kind == Kind::mediaOmitted) {
            EXPECT_EQ(item.kind.marker, c.marker);
        }
        EXPECT_EQ(item.isEdited, c.edited);
        EXPECT_EQ(item.lrmCandidate, c.lrm);
        EXPECT_EQ(item.tentativeMarker, c.tentative);
    }
}

// Lines as real exports write them. The iPhone puts a left-to-right mark before what WhatsApp
// itself wrote: before a marker it appends to a caption or a document's title, and before a
// marker that stands alone.
TEST(WhatsAppBodies, RealExportLines) {
    const NameSet names = {"00000002-Report.pdf"};
    struct Case {
        const char* name;
        std::string body;
        Kind kind;
        std::optional<std::string> sender;
        std::string text;
        std::optional<std::string> attachment = std::nullopt;
        std::string marker = "";
        // True only when text stands before an omitted-media marker: item.text is then the
        // caption, and the marker appears in kind.marker alone. Attachments leave it false even
        // with a caption.
        bool captioned = false;
        bool edited = false;
    };
    const std::vector<Case> cases = {
        {"document with its title and page count",
         "Name: \u200EReport.pdf \u2022 \u200E14 pages \u200E<attached: 00000002-Report.pdf>",
         Kind::attachment, "Name", "Report.pdf \u2022 \u200E14 pages", "00000002-Report.pdf"},
        {"document in Indonesian, not in the export",
         "Budi: \u200Elaporan.pdf \u2022 \u200E7 halaman \u200E<terlampir: 00000006-laporan.pdf>",
         Kind::attachment, "Budi", "laporan.pdf \u2022 \u200E7 halaman", "00000006-laporan.pdf"},
        {"caption before an attached video",
         "Ann: mdr \u200E<attached: 00000015-VIDEO-2026-09-12-10-48-00.mp4>", Kind::attachment,
         "Ann", "mdr", "00000015-VIDEO-2026-09-12-10-48-00.mp4"},
        {"caption before a French attachment",
         "Ann: regarde \u200E<pi\u00E8ce jointe : 00000014-PHOTO-2026-09-12-10-47-00.jpg>",
         Kind::attachment, "Ann", "regarde", "00000014-PHOTO-2026-09-12-10-47-00.jpg"},
        {"caption before omitted media", "Ann: see this \u200Eimage omitted", Kind::mediaOmitted,
         "Ann", "see this", std::nullopt, "image omitted", true},
        {"caption before French omitted media", "Ann: le voil\u00E0 \u200Evid\u00E9o absente",
         Kind::mediaOmitted, "Ann", "le voil\u00E0", std::nullopt, "vid\u00E9o absente", true},
        {"two-line caption", "Ann: first\nsecond \u200Eimage omitted", Kind::mediaOmitted, "Ann",
         "first\nsecond", std::nullopt, "image omitted", true},
        {"typed words without the mark stay text", "Ann: see this image omitted", Kind::text, "Ann",
         "see this image omitted"},
        {"an unlisted phrase after the mark stays text",
         "Ann: rappelle \u200EAppel vocal manqu\u00E9", Kind::text, "Ann",
         "rappelle \u200EAppel vocal manqu\u00E9"},
        {"a marker in the middle of a line stays text", "Ann: see \u200Eimage omitted and more",
         Kind::text, "Ann", "see \u200Eimage omitted and more"},
        {"Indonesian omitted media", "Bu RT: <Media tidak disertakan>", Kind::mediaOmitted, "Bu RT",
         "<Media tidak disertakan>", std::nullopt, "media tidak disertakan"},
        {"Russian omitted media",
         "\u0412\u043B\u0430\u0434\u0438\u043A: <\u0411\u0435\u0437 "
         "\u043C\u0435\u0434\u0438\u0430\u0444\u0430\u0439\u043B\u043E\u0432>",
         Kind::mediaOmitted, "\u0412\u043B\u0430\u0434\u0438\u043A",
         "<\u0411\u0435\u0437 \u043C\u0435\u0434\u0438\u0430\u0444\u0430\u0439\u043B\u043E\u0432>",
         std::nullopt,
         "\u0431\u0435\u0437 \u043C\u0435\u0434\u0438\u0430\u0444\u0430\u0439\u043B\u043E\u0432"},
        {"Russian omitted media opened with a single angle quote",
         "Vlad: \u2039\u0411\u0435\u0437 "
         "\u043C\u0435\u0434\u0438\u0430\u0444\u0430\u0439\u043B\u043E\u0432>",
         Kind::mediaOmitted, "Vlad",
         "\u2039\u0411\u0435\u0437 "
         "\u043C\u0435\u0434\u0438\u0430\u0444\u0430\u0439\u043B\u043E\u0432>",
         std::nullopt,
         "\u0431\u0435\u0437 \u043C\u0435\u0434\u0438\u0430\u0444\u0430\u0439\u043B\u043E\u0432"},
        {"Persian omitted media",
         "Ali: \u2039\u0631\u0633\u0627\u0646\u0647 \u062D\u0630\u0641 \u0634\u062F>",
         Kind::mediaOmitted, "Ali",
         "\u2039\u0631\u0633\u0627\u0646\u0647 \u062D\u0630\u0641 \u0634\u062F>", std::nullopt,
         "\u0631\u0633\u0627\u0646\u0647 \u062D\u0630\u0641 \u0634\u062F"},
        {"Spanish deleted", "Ana: Este mensaje fue eliminado.", Kind::deleted, "Ana",
         "Este mensaje fue eliminado."},
        {"Spanish deleted behind the mark keeps the deleter",
         "Ana: \u200EEste mensaje fue eliminado.", Kind::deleted, "Ana",
         "Este mensaje fue eliminado."},
        {"Indonesian deleted behind the mark keeps the deleter",
         "Budi: \u200EPesan ini telah dihapus", Kind::deleted, "Budi", "Pesan ini telah dihapus"},
        {"Indonesian edited", "Budi: oke <Pesan ini diedit>", Kind::text, "Budi", "oke",
         std::nullopt, "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WhatsAppParsedItem item = P::classifyBody(c.body, false, true, names, {});
        EXPECT_EQ(item.kind.kind, c.kind);
        EXPECT_EQ(item.sender, c.sender);
        EXPECT_EQ(item.text, c.text);
        EXPECT_EQ(item.attachmentName, c.attachment);
        if (c.kind == Kind::mediaOmitted) {
            EXPECT_EQ(item.kind.marker, c.marker);
        }
        EXPECT_EQ(item.captioned, c.captioned);
        EXPECT_EQ(item.isEdited, c.edited);
        // Also holds for rows whose text starts with the mark, because those match a listed
        // marker, and for the row with an unlisted phrase, because a word stands before its mark.
        EXPECT_FALSE(item.lrmCandidate);
        // The analysis counts a sender whose text starts with the mark only when WhatsApp wrote
        // the marker.
        std::string_view after = std::string_view(c.body).substr(c.body.find(": ") + 1);
        // The view starts at the space after the sender's colon, so the test has to look past
        // spaces and marks and also find a marker that closes a caption. Each body needs a colon
        // and a space: without them find gives npos, and adding 1 wraps to 0.
        EXPECT_EQ(P::isContentMarker(after), c.kind != Kind::text);
    }
}

TEST(WhatsAppBodies, LineTests) {
    // The header and name take 25 bytes and the run of x ends before offset 79, so the two-byte
    // letter fills offsets 79 and 80. With the body at 20, sixty more bytes end at 80, between its
    // two halves.
    std::string excerptText = "31/12/2024, 10:30 - Ann: " + std::string(54, 'x') + "\u00E9yz";
    P::Candidate c;
    c.lineStart = 0;
    c.bodyStart = 20;
    // 60 bytes past the body would cut the two-byte letter: the excerpt stops before it.
    EXPECT_EQ(P::headerExcerpt(excerptText, c), "31/12/2024, 10:30 - Ann: " + std::string(54, 'x'));
    std::string marked = "  \u200Eimage omitted";
    EXPECT_TRUE(P::startsWithLeftToRightMark(marked, 0, marked.size()));
    // The mark takes three bytes in UTF-8, so 4 is the full length. Leading spaces are skipped, as
    // the line above shows, but a letter before the mark is not.
    EXPECT_FALSE(P::startsWithLeftToRightMark("x\u200E", 0, 4));
    EXPECT_TRUE(P::isContentMarker("<attached: a.jpg>"));
    EXPECT_TRUE(P::isContentMarker("Image omitted"));
    EXPECT_TRUE(P::isContentMarker("This message was deleted."));
    EXPECT_FALSE(P::isContentMarker("hello"));
    // No names are listed here, so the length decides: 196 letters and ".jpg" make 200 bytes and
    // are refused, while 199 are accepted.
    EXPECT_FALSE(P::isAttachmentFileName(std::string(196, 'a') + ".jpg", {}));
    EXPECT_TRUE(P::isAttachmentFileName(std::string(195, 'a') + ".jpg", {}));
}

} // namespace
} // namespace vellumark::WhatsApp
