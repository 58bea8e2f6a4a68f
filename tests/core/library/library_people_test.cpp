// Who a conversation is with, across two real sources (the Mac's chat.db and a backup's sms.db)
// in one library: a chat whose other member has an empty or blank handle is a conversation of its
// own and its messages are sent by "Unknown", in the list, the read and every output of an export.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "core/base/executor.h"
#include "core/library/vellumark_library.h"

#include "tests/core/storage/storage_test_environment.h"
#include "tests/support/chat_db_builder.h"
#include "tests/support/home_folder_builder.h"
#include "tests/support/shell_command.h"

namespace vellumark {
namespace {

using Fixtures::ChatDBBuilder;

// A one-to-one SMS chat whose only member has the given handle, with one message from them.
void chatWithoutHandle(ChatDBBuilder& builder, const std::string& guid, const std::string& handle,
                       const std::string& text, int date) {
    // The chat's identifier is left empty like the handle, so the row itself holds nothing that
    // says who the other person is.
    std::int64_t chat = builder.chat(
        {{"guid", guid}, {"chat_identifier", ""}, {"style", 45}, {"service_name", "SMS"}});
    std::int64_t person = builder.handle(handle);
    builder.member(chat, person);
    // The message guid is built from the chat guid, so "SMS;-;" gives "SMS;-;-1". Person A's
    // message on the Mac and person B's on the phone therefore share a guid as well as a chat
    // guid, and must still not be taken for one message.
    builder.message({{"guid", guid + "-1"}, {"text", text}, {"date", date}, {"handle_id", person}},
                    chat);
}

// The same group in both sources: a member with an empty handle beside Bob.
void bookClub(ChatDBBuilder& builder) {
    // Guid and identifier are the same in both sources, which lets the two copies become the
    // single row "group:chat200".
    std::int64_t chat = builder.chat({{"guid", "iMessage;+;chat200"},
                                      {"chat_identifier", "chat200"},
                                      {"style", 43},
                                      {"service_name", "iMessage"}});
    std::int64_t nobody = builder.handle("");
    std::int64_t bob = builder.handle("bob@example.com");
    builder.member(chat, nobody);
    builder.member(chat, bob);
    // Both copies carry guid BC1 and date 50. No other chat starts at 50, so the tests find the
    // group by that date.
    builder.message({{"guid", "BC1"}, {"text", "Chapter one"}, {"date", 50}, {"handle_id", bob}},
                    chat);
}

// Fixture that builds a home with a Mac database and a phone backup, then opens one library over
// both. The library's work goes to two hand-driven queues, so a test must call settle() after each
// asynchronous request before it looks at the result.
class LibraryPeopleTest : public Fixtures::PrivateStorageTest {
protected:
    void SetUp() override {
        PrivateStorageTest::SetUp();
        folder = std::make_unique<Fixtures::MacAndPhoneHome>(
            scratch / "home",
            [](ChatDBBuilder& mac) {
                // Person A here and person B on the phone have the same chat guid and the same
                // empty handle. Nothing but the source and the message itself tells them apart.
                chatWithoutHandle(mac, "SMS;-;", "", "From person A", 1000);
                bookClub(mac);
            },
            [](ChatDBBuilder& phone) {
                chatWithoutHandle(phone, "SMS;-;", "", "From person B", 2000);
                // Person C covers the blank case: the handle is a space and a tab instead of an
                // empty string, and the guid differs from person B's by a trailing space.
                chatWithoutHandle(phone, "SMS;-; ", " \t", "From person C", 3000);
                bookClub(phone);
            });
        library = std::make_unique<VellumarkLibrary>(LibraryLocations::underHome(folder->home),
                                                     mainQueue, &backgroundQueue);
        library->refresh();
        settle();
    }
    void TearDown() override {
        // The library goes first, while the queues and the home folder it was given still exist.
        library.reset();
        PrivateStorageTest::TearDown();
    }
    void settle() {
        // A task on one queue may post to the other, so the passes repeat until one runs nothing
        // on either. The counts are added, not joined with ||, so that both queues run in each
        // pass.
        while (mainQueue.runAll() + backgroundQueue.runAll() > 0) {
        }
    }
    // The row whose first date is the given one (each chat without a handle has its own day).
    const LibraryConversation* rowFirstDated(double seconds) const {
        // The result is the address of the listed row, not a copy, and null when no date matches
        // exactly, so callers assert on it first.
        for (const auto& row : library->conversations()) {
            if (row.conversation.firstDate == Date(seconds))
                return &row;
        }
        return nullptr;
    }
    std::vector<Message> read(const std::string& id) {
        // The outer optional stays empty if the callback is not called, which keeps "no answer"
        // apart from "answered with an error".
        std::optional<Expected<std::vector<Message>, LibraryError>> result;
        library->messages(id, std::nullopt, std::nullopt, {},
                          [&](auto r) { result = std::move(r); });
        settle();
        EXPECT_TRUE(result && result->has_value());
        // Either failure gives an empty list, so the caller's size check fails cleanly instead of
        // reading a missing value.
        return result && result->has_value() ? **result : std::vector<Message>{};
    }

    // The queues are declared before the library, so they are destroyed after it and its pointer
    // to the background queue stays valid.
    ManualExecutor mainQueue;
    ManualExecutor backgroundQueue;
    std::unique_ptr<Fixtures::MacAndPhoneHome> folder;
    std::unique_ptr<VellumarkLibrary> library;
};

TEST_F(LibraryPeopleTest, ChatsWithoutAHandleStayApartAndTheirMessagesAreFromUnknown) {
    ASSERT_EQ(library->sources().size(), 2u);
    // Person A on the Mac, person B and person C on the phone, and the book club of both.
    ASSERT_EQ(library->conversations().size(), 4u);
    struct Case {
        double firstDate;
        std::string text;
    };
    const Case cases[] = {
        {1000, "From person A"}, {2000, "From person B"}, {3000, "From person C"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const LibraryConversation* row = rowFirstDated(c.firstDate);
        ASSERT_NE(row, nullptr);
        // A single source shows that the equal guids of persons A and B did not merge their chats.
        EXPECT_EQ(row->sourceIDs.size(), 1u);
        EXPECT_TRUE(row->id.starts_with("chat:")) << row->id;
        EXPECT_EQ(row->conversation.messageCount, 1);
        EXPECT_FALSE(row->conversation.title.empty());
        // An empty participant list passes too. What may not appear is an entry for the other
        // person, such as one with an empty handle.
        for (const Participant& participant : row->conversation.participants)
            EXPECT_TRUE(participant.isMe) << participant.handle;
        std::vector<Message> messages = read(row->id);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, c.text);
        EXPECT_EQ(messages[0].sender, (Participant{"Unknown", std::nullopt, false}));
    }
}

TEST_F(LibraryPeopleTest, AGroupMemberWithoutAHandleIsNoParticipantInEitherSource) {
    const LibraryConversation* club = rowFirstDated(50);
    ASSERT_NE(club, nullptr);
    EXPECT_EQ(club->id, "group:chat200");
    EXPECT_EQ(club->sourceIDs.size(), 2u);
    // The title comes from Bob alone, with no gap or separator left by the member without a
    // handle.
    EXPECT_EQ(club->conversation.title, "bob@example.com");
    ASSERT_FALSE(club->conversation.participants.empty());
    EXPECT_EQ(club->conversation.participants.front(),
              (Participant{"bob@example.com", std::nullopt, false}));
    for (const Participant& participant : club->conversation.participants)
        EXPECT_TRUE(participant.isMe || !participant.handle.empty());
}

TEST_F(LibraryPeopleTest, TheExportOfAChatWithoutAHandleNamesUnknownAsTheSender) {
    // Without the tool the whole test is skipped, including the checks of the text file.
    if (Fixtures::runShellCommand("command -v pdftotext").first != 0)
        GTEST_SKIP() << "pdftotext is not installed";
    const LibraryConversation* personA = rowFirstDated(1000);
    ASSERT_NE(personA, nullptr);
    ExportRequest request;
    request.conversationID = personA->id;
    request.destinationFolder = scratch / "exports";
    request.includeTextAppendix = true;
    request.options.includeCoverPage = true;
    std::filesystem::create_directories(request.destinationFolder);
    std::optional<Expected<ExportSummary, LibraryError>> summary;
    library->exportConversation(request, {}, {}, [&](auto r) { summary = std::move(r); });
    settle();
    ASSERT_TRUE(summary.has_value());
    ASSERT_TRUE(summary->has_value()) << description(summary->error());
    EXPECT_EQ((*summary)->messageCount, 1);

    std::ifstream in((*summary)->folderURL / "Messages as text.txt", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find(" UTC] Unknown, SMS, PDF page "), std::string::npos) << text;
    EXPECT_NE(text.find("From person A"), std::string::npos) << text;
    EXPECT_EQ(text.find("From person B"), std::string::npos) << text;
    // This is what a header would contain if the sender's name were empty: the closing bracket, a
    // space, then the comma.
    EXPECT_EQ(text.find("] , "), std::string::npos) << text;

    auto [status, pdf] =
        Fixtures::runShellCommand("pdftotext -layout '" + (*summary)->pdfURL.string() + "' -");
    ASSERT_EQ(status, 0) << pdf;
    // The cover's participants and the message's header both name the sender.
    const auto participants = pdf.find("Participants");
    ASSERT_NE(participants, std::string::npos) << pdf;
    // The search is cut to the one line that starts at "Participants". Otherwise the "Unknown" in
    // the message header further down would satisfy the check by itself.
    const std::string line = pdf.substr(participants, pdf.find('\n', participants) - participants);
    EXPECT_NE(line.find("Unknown"), std::string::npos) << line;
    // The date is 1000 seconds after the start of 2001 in UTC, which is 16 minutes and 40 seconds
    // past midnight.
    EXPECT_NE(pdf.find("Unknown · SMS · Mon 1 Jan 2001, 00:16:40 UTC"), std::string::npos) << pdf;
    EXPECT_EQ(pdf.find("From person B"), std::string::npos) << pdf;
}

} // namespace
} // namespace vellumark
