// The workbook's cells and Summary rows, read straight from the sheets the content builds.
#include <gtest/gtest.h>

#include "core/export/exhibit_workbook.h"
#include "core/export_records/render_texts.h"

namespace vellumark {
namespace {

// Builds small selections in memory and checks the cells and Summary rows the workbook makes from
// them, without writing a file. message() gives each message the guid "G" plus its id, and the
// replies depend on this to find their original. messageRows() collects the rows of the second
// sheet, and summaryOf() turns the Summary into a map, so that a test can look up a row by its
// label or show that it is absent.
Message message(std::string id, double seconds, std::string text,
                Participant sender = {"+15550100", "Ann", false}) {
    Message::Init init;
    init.id = std::move(id);
    init.guid = "G" + init.id;
    init.date = Date::fromUnixSeconds(seconds);
    init.text = std::move(text);
    init.sender = std::move(sender);
    init.isFromMe = init.sender.isMe;
    init.service = Service::iMessage;
    return Message(init);
}

// This sheet hands out its rows one by one through row(), while the calls sheet is read from its
// stored rows. The caller must make sure first that there are at least two sheets.
std::vector<XLSXSheet::Row> messageRows(const std::vector<XLSXSheet>& sheets) {
    std::vector<XLSXSheet::Row> rows;
    for (std::int64_t k = 0; k < sheets[1].rowCount(); ++k)
        rows.push_back(sheets[1].row(k));
    return rows;
}

TEST(ExhibitWorkbook, MessageCells) {
    ExportSelection selection;
    // One character more than the 120 that a reply quotes, so the quotation has to end in an
    // ellipsis.
    Message quoted = message("q", 0, std::string(121, 'x'));
    Message hidden = message("h", 10, "secret");
    Message replyLong = message("r1", 20, "re");
    replyLong.editRare().replyToGUID = "Gq";
    Message replyHidden = message("r2", 30, "re");
    // Replies to the redacted message: the quotation must hide its text just as the message's own
    // row does.
    replyHidden.editRare().replyToGUID = "Gh";
    Message replyMissing = message("r3", 40, "re");
    // Matches no guid in the selection, so the reply can only say that its original is not
    // included.
    replyMissing.editRare().replyToGUID = "elsewhere";
    // The handle is " ME ", with spaces and capitals, and the row is expected to show the source's
    // owner handle in its place.
    Message fromMe = message("me", 50, "hi", {" ME ", std::nullopt, true});
    Message deleted = message("d", 60, "", {"+1", std::nullopt, false});
    deleted.service = Service::whatsApp;
    deleted.isUnsent = true;
    selection.messages = {quoted, hidden, replyLong, replyHidden, replyMissing, fromMe, deleted};
    ConversationEvent sameTime;
    sameTime.id = "ev";
    sameTime.date = Date::fromUnixSeconds(10);
    selection.conversation.events = {sameTime};
    // The ids run against the expected order: c0 comes first by date, then c2 and c1, which share
    // a time and keep their places. Sorting equal dates by id would swap those two.
    selection.calls = {Call{"c2",
                            Date::fromUnixSeconds(9),
                            5,
                            CallDirection::incoming,
                            {"+1", std::nullopt, false},
                            "Phone"},
                       Call{"c1",
                            Date::fromUnixSeconds(9),
                            -5,
                            CallDirection::outgoing,
                            {"+2", "Bo", false},
                            "Phone"},
                       Call{"c0",
                            Date::fromUnixSeconds(1),
                            90,
                            CallDirection::missed,
                            {"+3", std::nullopt, false},
                            "Phone"}};
    ExhibitOptions options;
    ExportDocumentInfo info;
    SourceInfo source;
    source.ownerHandle = "+449999";
    info.sources = {source};
    // The redaction covers message "h" as a whole, so its text cell reads "[Redacted]".
    auto sheets = ExhibitWorkbook::make(selection, options, {Redaction("h", {}, true, false)}, {},
                                        {}, PDFRenderOutput{}, info, Date(0), std::nullopt);
    ASSERT_EQ(sheets.size(), 4u);
    auto rows = messageRows(sheets);
    // Seven messages and one event, ordered by time: q, h, the event, the three replies, the
    // owner's message and the deleted one. The row numbers below rely on this order.
    ASSERT_EQ(rows.size(), 8u);
    // The event at the same time as "h" follows it; it has 19 cells and no Service or Excerpt.
    EXPECT_EQ(rows[2].size(), 19u);
    EXPECT_EQ(rows[2][18].text, "Group event");
    EXPECT_EQ(rows[2][6].kind, XLSXCell::Kind::empty);
    EXPECT_EQ(rows[2][15].kind, XLSXCell::Kind::empty);
    EXPECT_EQ(rows[0].size(), 20u);
    EXPECT_EQ(rows[1][7].text, "[Redacted]");
    EXPECT_EQ(rows[3][9].text, "Ann, 1970-01-01 00:00:00 UTC: " + std::string(120, 'x') + "\u2026");
    EXPECT_EQ(rows[4][9].text, "Ann, 1970-01-01 00:00:10 UTC: [Redacted]");
    EXPECT_EQ(rows[5][9].text, "A message not included in this export");
    EXPECT_EQ(rows[6][3].text, "Me");
    EXPECT_EQ(rows[6][4].text, "+449999");
    EXPECT_EQ(rows[6][5].text, "Sent");
    EXPECT_EQ(rows[7][12].text, "Deleted: Yes (time not recorded); original text not available");
    EXPECT_EQ(rows[7][15].text, "");

    // Calls sorted by date, equal dates in selection order; a negative duration stays a value.
    const auto& calls = sheets[2].rows;
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0][3].text, "Missed");
    EXPECT_EQ(calls[1][5].text, "+1");
    EXPECT_EQ(calls[2][4].text, "Bo");
    // The call of -5 seconds must still be a duration cell, neither dropped nor turned into text.
    EXPECT_EQ(calls[2][6].kind, XLSXCell::Kind::duration);

    auto berlin = exportTimeZone("Europe/Berlin");
    // The offset is the one in force at the given time. This is 1 July 2024, when Berlin has
    // summer time; in winter it would be +01:00.
    EXPECT_EQ(ExhibitWorkbook::zoneText(*berlin, Date::fromUnixSeconds(1719792000)),
              "Europe/Berlin (UTC+02:00)");
    auto india = exportTimeZone("Asia/Kolkata");
    EXPECT_EQ(ExhibitWorkbook::zoneText(*india, Date(0)), "Asia/Kolkata (UTC+05:30)");
}

std::map<std::string, std::string> summaryOf(const ExportSelection& selection,
                                             const ExhibitOptions& options,
                                             const RedactionDictionary& resolved,
                                             const ExportDocumentInfo& info, std::int64_t pages,
                                             std::optional<std::string> pdf) {
    std::map<std::string, std::string> rows;
    for (auto& [item, value] : ExhibitWorkbook::summaryRows(selection, options, resolved, {}, pages,
                                                            info, Date(0), pdf, info.terms))
        rows.emplace(item, value);
    return rows;
}

TEST(ExhibitWorkbook, SummaryRows) {
    ExportSelection selection;
    selection.messages = {message("a", 0, "x", {"me", std::nullopt, true})};
    selection.conversation.participants = {{"+1", "Ann", false}, {"me", std::nullopt, true}};
    ExhibitOptions options;
    // An empty label leaves the row out, whereas the single space set further down counts as a
    // label and is shown as it is.
    options.exhibitLabel = "";
    ExportDocumentInfo info;
    info.terms = RedactionTerms({"word"});
    info.scope.redactionTermCount = 1;
    info.sources = {SourceInfo{}};
    // The path ends in the redacted word, so the checksum row must hide that part and keep the
    // rest.
    info.fingerprints = {{"/not/a/source/word", "f.db", "d", false, std::nullopt, std::nullopt}};
    auto rows = summaryOf(selection, options, {}, info, 1, "x.pdf");
    EXPECT_FALSE(rows.contains("Exhibit label"));
    EXPECT_FALSE(rows.contains("Case"));
    EXPECT_FALSE(rows.contains("Excerpt"));
    EXPECT_FALSE(rows.contains("Merging"));
    EXPECT_EQ(rows["Date range selected"], "None (whole conversation)");
    EXPECT_EQ(rows["Redactions"], "None; 1 redacted word(s) removed everywhere");
    // The owner comes first, although the selection lists Ann before.
    EXPECT_EQ(rows["Participants"], "Me (owner of the sources)\nAnn (+1)");
    EXPECT_EQ(rows["PDF"], "x.pdf (1 pages)");
    EXPECT_EQ(rows["Source database SHA-256"], "f.db, /not/a/source/[Redacted]: d");

    options.exhibitLabel = " ";
    // The Merging row is absent with one source and appears with the second.
    info.sources.push_back(SourceInfo{});
    // Two picked ids, up to 3 messages of context, and 10 of 40 messages shown, which leaves 30
    // omitted in the sentence below.
    info.scope.excerpt = ExportScope::ExcerptInfo({"a", "b"}, 3, 10, 40);
    rows = summaryOf(selection, options, {}, info, 0, std::nullopt);
    EXPECT_EQ(rows["Exhibit label"], " ");
    EXPECT_EQ(rows["Merging"].substr(0, 2), "0 ");
    EXPECT_EQ(
        rows["Excerpt"],
        "10 of 40 messages shown: 2 picked (\"Picked\" in the Excerpt column) with up to 3 "
        "message(s) of context (\"Context\"); 30 message(s) omitted. The PDF marks each gap.");
    // Without a PDF name the row is left out altogether.
    EXPECT_FALSE(rows.contains("PDF"));
}

} // namespace
} // namespace vellumark
