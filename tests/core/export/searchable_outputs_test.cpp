// The text copy and the workbook are there to be searched: group event sentences hold the names
// as written (no mark inside or around them), a text-copy sender line with a right-to-left name
// and a number reads in order and is still found by either, and the workbook's event sentences
// read left to right by the cell's reading order, not by a character of their own.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/export/export_driver.h"

#include "tests/core/export/export_fixture.h"
#include "tests/core/export/real_readers.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/visual_order.h"

namespace vellumark {
namespace {

const std::string danaName = "\u05D3\u05E0\u05D4 \u05DB\u05D4\u05DF";
// The name as drawn: its letters run right to left.
const std::string danaShown = "\u05DF\u05D4\u05DB \u05D4\u05E0\u05D3";
const std::string mohammedName = "\u0645\u062D\u0645\u062F \u0627\u0644\u0639\u0644\u064A";
const std::string family = "\u0627\u0644\u0639\u0627\u0626\u0644\u0629";

bool holdsIsolate(std::string_view text) {
    for (std::string_view control : {"\u2066", "\u2067", "\u2068", "\u2069"})
        if (text.find(control) != std::string_view::npos)
            return true;
    return false;
}

// The fixture's conversation with a Hebrew-named sender and group events naming people in
// Arabic, Hebrew and English; one redaction word runs across a name's edge.
Fixtures::ExportFixture namesInEveryDirection(const std::filesystem::path& folder) {
    auto f = Fixtures::ExportFixture::make(folder);
    const Participant dana{"+972501234567", danaName, false};
    const Participant mohammed{"+966500000001", mohammedName, false};
    const Participant ana{"+15550100", "Ana Lima", false};
    const Participant owner{"me", std::nullopt, true};
    const double day = 1709467200 + 86400 * 3;
    Message::Init init;
    init.id = "m-dana";
    init.date = Date::fromUnixSeconds(day + 600);
    init.sender = dana;
    init.service = Service::iMessage;
    init.text = "\u05E9\u05DC\u05D5\u05DD";
    f.merged.messages.emplace_back(std::move(init));
    using Kind = ConversationEvent::Kind;
    auto at = [&](double offset) {
        return Date::fromUnixSeconds(day + offset);
    };
    f.conversation.events.insert(f.conversation.events.end(),
                                 {
                                     {.id = "e-added",
                                      .date = at(10),
                                      .kind = Kind::memberAdded,
                                      .actor = mohammed,
                                      .target = ana},
                                     {.id = "e-me",
                                      .date = at(20),
                                      .kind = Kind::memberAdded,
                                      .actor = owner,
                                      .target = dana},
                                     {.id = "e-renamed",
                                      .date = at(30),
                                      .kind = Kind::renamed,
                                      .actor = owner,
                                      .newTitle = family},
                                     {.id = "e-across",
                                      .date = at(40),
                                      .kind = Kind::memberAdded,
                                      .actor = ana,
                                      .target = mohammed},
                                     {.id = "e-system",
                                      .date = at(50),
                                      .kind = Kind::system,
                                      .source = SourceKind::whatsAppExport,
                                      .systemText = mohammedName + " added Bob Stone"},
                                 });
    f.request.redactionTerms.push_back("Lima added");
    f.environment.redactionTerms = f.request.redactionTerms;
    return f;
}

TEST(SearchableOutputs, PhrasesAcrossNamesAreFoundAsWrittenAndRightToLeftNamesReadInOrder) {
    VELLUMARK_REQUIRE_READERS("grep", "python3", "openpyxl");
    Fixtures::ScratchDir dir;
    auto f = namesInEveryDirection(dir.path());
    Fixtures::StandInRenderer renderer;
    auto summary = exportConversation(
        f.request, f.conversation, f.merged, f.calls, f.sources,
        Date::fromUnixSeconds(1709467200 + 86400 * 4), f.environment,
        [](double, const std::string&) {}, renderer);
    ASSERT_TRUE(summary) << description(summary.error());

    const std::vector<std::string> phrases{
        "added Ana Lima", mohammedName + " added", "Me added " + danaName,
        "named the conversation \u201C" + family + "\u201D",
        // The word across the name's edge leaves the rest of the sentence as it was.
        "Ana [Redacted] " + mohammedName, mohammedName + " added Bob Stone"};

    // The text copy, searched as a user searches it.
    const auto textCopy = summary->folderURL / "Messages as text.txt";
    for (const std::string& phrase : phrases) {
        auto found = Fixtures::runReader({"grep", "-F", "-c", phrase, textCopy.string()});
        ASSERT_TRUE(found);
        EXPECT_EQ(found->status, 0) << phrase << " is not in the text copy";
    }
    std::ifstream in(textCopy, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_FALSE(holdsIsolate(text));
    // The sender line: found by the name alone and by the number alone, and drawn in order,
    // the number after the name with its "+" in front.
    for (const std::string& part : {danaName, std::string("+972501234567")}) {
        auto found = Fixtures::runReader({"grep", "-F", part, textCopy.string()});
        ASSERT_TRUE(found);
        EXPECT_EQ(found->status, 0) << part;
        EXPECT_NE(found->output.find(", iMessage"), std::string::npos) << found->output;
    }
    const auto at = text.find("] " + danaName);
    ASSERT_NE(at, std::string::npos) << text;
    const auto lineStart = text.rfind('\n', at) + 1;
    const std::string line = text.substr(lineStart, text.find('\n', at) - lineStart);
    const Fixtures::VisualLine visual = Fixtures::visualOrder(line);
    EXPECT_TRUE(visual.leftToRight);
    EXPECT_NE(visual.text.find("] " + danaShown + " (+972501234567), iMessage"), std::string::npos)
        << visual.text;
    // A name without a right-to-left letter is written with no mark at all.
    EXPECT_NE(text.find("] Ben (ben@example.com), iMessage"), std::string::npos);

    // The workbook's Text column, read by openpyxl.
    auto read = Fixtures::runReader({Fixtures::python(),
                                     (Fixtures::exportTestFolder() / "check_workbook.py").string(),
                                     summary->workbookURL.string()});
    ASSERT_EQ(read->status, 0) << read->output;
    auto report = nlohmann::json::parse(read->output);
    std::map<std::string, nlohmann::json> eventCells;
    for (auto& row : report["sheets"][1]["rows"]) {
        for (auto& cell : row) {
            if (cell["value"].is_string()) {
                EXPECT_FALSE(holdsIsolate(cell["value"].get<std::string>())) << cell["value"];
            }
        }
        if (row.size() > 18 && row[18]["value"] == "Group event") {
            eventCells[row[7]["value"].get<std::string>()] = row[7];
        } else if (row.size() > 18 && row[18]["value"] == "Message" &&
                   row[7]["value"].is_string()) {
            EXPECT_EQ(row[7]["reading_order"], 0) << row[7]["value"];
        }
    }
    const std::vector<std::pair<std::string, int>> sentences{
        {mohammedName + " added Ana Lima", 1},
        {"Me added " + danaName, 1},
        {"Me named the conversation \u201C" + family + "\u201D", 1},
        {"Ana [Redacted] " + mohammedName, 1},
        // The source's own sentence keeps the direction of its first letter.
        {mohammedName + " added Bob Stone", 0},
    };
    for (const auto& [sentence, readingOrder] : sentences) {
        SCOPED_TRACE(sentence);
        auto cell = eventCells.find(sentence);
        ASSERT_NE(cell, eventCells.end());
        EXPECT_EQ(cell->second["reading_order"], readingOrder);
    }
}

} // namespace
} // namespace vellumark
