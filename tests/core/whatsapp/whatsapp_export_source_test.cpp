// Building an imported export (records, attachments within the .zip limits, notes, description,
// fingerprints, conversation) and serving its attachment files through the extraction cache.
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/sha256.h"
#include "core/whatsapp/import_texts.h"
#include "core/whatsapp/whatsapp_export_parser.h"
#include "core/whatsapp/whatsapp_export_source.h"

#include "tests/core/storage/storage_test_environment.h"
#include "tests/support/whatsapp_export_fixture.h"
#include "tests/support/whatsapp_export_texts.h"
#include "tests/support/zip_builder.h"

namespace vellumark::WhatsApp {
namespace {

using Fixtures::attachedLine;
using Fixtures::WhatsAppExportFixture;
using Fixtures::ZipBuilder;
using Source = std::shared_ptr<WhatsAppExportSource>;

// A file that can't be opened reads as an empty string, so comparing the result with non-empty
// contents also catches a missing file.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file a lookup gave, or nothing (a failed lookup is reported).
std::optional<std::filesystem::path>
urlOf(const Expected<std::optional<std::filesystem::path>, WhatsAppSourceError>& result) {
    // EXPECT_TRUE records the failure but doesn't stop, so a failed lookup also ends as nothing.
    // Comparing the result with std::nullopt therefore needs this check to tell "no such file"
    // from an error.
    EXPECT_TRUE(result) << (result ? "" : description(result.error()));
    return result ? *result : std::nullopt;
}

// Sets the process-wide attachment limits for one test and puts the defaults back afterwards.
class ScopedLimits {
public:
    // The current limits are read in the initialisers, before the body overwrites them. The
    // settings belong to the whole process, so without saving them one test's small limits would
    // carry over into the tests that run after it.
    ScopedLimits(std::uint64_t each, std::uint64_t total)
        : each_(WhatsAppZipArchive::attachmentLimit()),
          total_(WhatsAppZipArchive::totalAttachmentLimit()) {
        WhatsAppZipArchive::setAttachmentLimit(each);
        WhatsAppZipArchive::setTotalAttachmentLimit(total);
    }
    // Restoring in the destructor also covers a test that leaves early through a failed ASSERT.
    ~ScopedLimits() {
        WhatsAppZipArchive::setAttachmentLimit(each_);
        WhatsAppZipArchive::setTotalAttachmentLimit(total_);
    }

private:
    std::uint64_t each_;
    std::uint64_t total_;
};

// Makes the least an attachment lookup needs: a path as the export stores it. The copy into
// filename must come before the move, because path can't be relied on after it.
Attachment stored(std::string path) {
    Attachment attachment;
    attachment.id = "a";
    attachment.filename = path;
    attachment.storedPath = std::move(path);
    return attachment;
}

// The helpers form a chain: open() reads an export, build() makes a source from it, and
// zipSource() does both for a fixture. A failure on the way is recorded and comes back as a null
// pointer, so a test must ASSERT on the result before using it.
class ExportSourceTest : public Fixtures::PrivateStorageTest {
protected:
    WhatsAppExportFile::Opened open(const std::filesystem::path& url) {
        auto file = WhatsAppExportFile::open(url);
        EXPECT_TRUE(file) << (file ? "" : description(file.error()));
        return file ? *file : nullptr;
    }
    // The time zone is fixed so that expected dates and notes don't depend on the machine running
    // the test. "wa-entry" is the entry id that shows up at the front of record ids below. The
    // file is dereferenced at once, so it must not be null.
    Source build(const WhatsAppExportFile::Opened& file, std::optional<std::string> owner = {}) {
        WhatsAppParseOptions options;
        options.timeZone = "Europe/Berlin";
        auto source = WhatsAppExportSource::build(*file, options, std::move(owner), "wa-entry");
        EXPECT_TRUE(source);
        return source ? *source : nullptr;
    }
    // A failed open stops here with null, since build() would dereference the missing file.
    Source zipSource(const WhatsAppExportFixture& fixture) {
        auto file = open(fixture.writeZip(scratch.path(), "export.zip"));
        return file ? build(file) : nullptr;
    }
    // Lists the extraction folders in this process's temporary session directory. If there is no
    // session directory the list is empty, which reads the same as nothing having been extracted.
    std::vector<std::filesystem::path> mediaFolders() {
        std::vector<std::filesystem::path> folders;
        auto session = TemporaryStorage::sessionDirectory();
        if (!session)
            return folders;
        for (const auto& item : std::filesystem::directory_iterator(*session))
            if (item.path().filename().string().starts_with("whatsapp-media-"))
                folders.push_back(item.path());
        return folders;
    }
};

TEST_F(ExportSourceTest, BuildsRecordsNotesAndTheConversationFromAZip) {
    // One system line followed by five messages, with Ann and Bo taking turns. The last three
    // cover an attachment that is in the .zip, one the chat marks as omitted, and one that is
    // named but absent.
    const std::string chat = "31/01/2024, 09:59 - Ann created group \"Choir\"\n" +
                             Fixtures::twoPersonChat({"hello", "hi Ann", attachedLine("IMG-1.jpg"),
                                                      "<Media omitted>", attachedLine("gone.pdf")});
    const auto path = WhatsAppExportFixture()
                          .add("_chat.txt", chat)
                          .add("Media/IMG-1.jpg", "jpeg bytes")
                          .writeZip(scratch.path(), "WhatsApp Chat - Choir.zip");
    auto file = open(path);
    ASSERT_TRUE(file);
    Source source = build(file, "Bo");
    ASSERT_TRUE(source);

    // The guid is built from the first 16 hex digits of the chat text's SHA-256 and the item's
    // index, so it follows the contents. The id uses the entry id with the same index instead.
    const std::string prefix = "wa:" + sha256Hex(chat).substr(0, 16) + ":";
    ASSERT_EQ(source->events().size(), 1u);
    const ConversationEvent& event = source->events()[0];
    const auto& items = source->parsed().items;
    // System lines and messages share one numbering, the parser's. The event is items[0], so the
    // first message is items[1] and not items[0].
    EXPECT_EQ(event.id, "wa-entry:" + std::to_string(items[0].index));
    EXPECT_EQ(event.guid, prefix + std::to_string(items[0].index));
    EXPECT_EQ(event.kind, ConversationEvent::Kind::system);
    EXPECT_EQ(event.systemText, "Ann created group \"Choir\"");

    const auto& messages = source->messages();
    ASSERT_EQ(messages.size(), 5u);
    const Message& first = messages[0];
    EXPECT_EQ(first.id, "wa-entry:" + std::to_string(items[1].index));
    EXPECT_EQ(first.evidenceID(), "guid:" + prefix + std::to_string(items[1].index));
    EXPECT_EQ(first.mergedIDs(), std::vector<std::string>{first.id});
    EXPECT_EQ(first.service, Service::whatsApp);
    EXPECT_EQ(first.source, SourceKind::whatsAppExport);
    EXPECT_EQ(first.writtenTime, "31/01/2024, 10:00");
    EXPECT_EQ(first.writtenZone, "Europe/Berlin");
    EXPECT_FALSE(first.isFromMe);
    EXPECT_TRUE(messages[1].isFromMe);
    EXPECT_TRUE(messages[1].sender.isMe);

    ASSERT_EQ(messages[2].attachments.size(), 1u);
    const Attachment& photo = messages[2].attachments[0];
    // An attachment's id is its message's id, then "#" and its position in that message, counted
    // from zero.
    EXPECT_EQ(photo.id, messages[2].id + "#0");
    EXPECT_EQ(photo.filename, "IMG-1.jpg");
    // The filename is the name written in the chat, while storedPath is the full path inside the
    // .zip. Later lookups go by the stored path.
    EXPECT_EQ(photo.storedPath, "Media/IMG-1.jpg");
    EXPECT_EQ(photo.mimeType, "image/jpeg");
    // "jpeg bytes" is 10 characters long.
    EXPECT_EQ(photo.byteCount, 10);
    EXPECT_TRUE(photo.isAvailable);
    // Building extracts nothing, so there is no local file yet. One is made when attachmentURL()
    // is asked for it.
    EXPECT_EQ(photo.localURL, std::nullopt);
    EXPECT_EQ(photo.sourceEntryID, "wa-entry");

    // An omitted marker still gives the message an attachment, so a reader sees that something was
    // there, but it has no stored path to look up.
    ASSERT_EQ(messages[3].attachments.size(), 1u);
    EXPECT_FALSE(messages[3].attachments[0].isAvailable);
    EXPECT_EQ(messages[3].attachments[0].storedPath, std::nullopt);
    ASSERT_EQ(messages[4].attachments.size(), 1u);
    // There are no bytes to inspect for gone.pdf, so the type can only come from its name.
    EXPECT_EQ(messages[4].attachments[0].mimeType, "application/pdf");
    EXPECT_FALSE(messages[4].attachments[0].isAvailable);

    const std::vector<std::string>& notes = source->notes();
    // A note must match in full, so a change of wording or of a count in the source has to be made
    // here too.
    auto has = [&](std::string_view text) {
        return std::find(notes.begin(), notes.end(), text) != notes.end();
    };
    EXPECT_TRUE(has(WhatsAppStrings::exportFileCaveat));
    EXPECT_TRUE(has("The times in a WhatsApp export file have no time zone. Vellumark read them "
                    "as local time in Europe/Berlin."));
    EXPECT_TRUE(has("The owner of the phone was set to \u201CBo\u201D by the user; the export "
                    "itself does not record this."));
    EXPECT_TRUE(
        has("This file gives times to the minute. Seconds shown as :00 were not recorded."));
    // This count is for gone.pdf alone. The omitted marker has its own note below and is not added
    // here.
    EXPECT_TRUE(has("1 attachment(s) named in the chat are not in the file (an export without "
                    "media, or files not included)."));
    EXPECT_TRUE(has("1 attachment(s) are marked as omitted in the chat (the export was made "
                    "without media); each is shown as an attachment that is not available."));

    const SourceInfo& info = source->info();
    EXPECT_EQ(info.kind, SourceKind::whatsAppExport);
    EXPECT_EQ(info.label, "WhatsApp chat export file (.zip)");
    EXPECT_EQ(info.path, path.string());
    EXPECT_TRUE(info.capturedAt.has_value());
    EXPECT_EQ(info.ownerHandle, "Bo");
    // A .zip gives two fingerprints in a fixed order: the container file first, then the unpacked
    // chat text. A plain .txt gives just one, as a later test shows.
    ASSERT_EQ(source->fingerprints().size(), 2u);
    EXPECT_EQ(source->fingerprints()[0].fileName, "WhatsApp Chat - Choir.zip");
    EXPECT_EQ(source->fingerprints()[0].sha256, file->preview.sha256);
    EXPECT_EQ(source->fingerprints()[1].fileName, "chat text inside the .zip");
    EXPECT_EQ(source->fingerprints()[1].sha256, sha256Hex(chat));

    const Conversation& conversation = source->conversation();
    EXPECT_EQ(conversation.id, "wa-export:wa-entry");
    EXPECT_EQ(conversation.title, "Choir");
    EXPECT_EQ(conversation.participants,
              (std::vector<Participant>{{"Ann", std::nullopt, false}, {"Bo", std::nullopt, true}}));
    // The line about creating a group doesn't make this a group: there are just two participants.
    // The chat with three senders further down is one.
    EXPECT_FALSE(conversation.isGroup);
    // The system line is not counted as a message, but it does count for the dates: firstDate is
    // that of the 09:59 event, a minute before the first message.
    EXPECT_EQ(conversation.messageCount, 5);
    EXPECT_EQ(conversation.firstDate, items.front().date);
    EXPECT_EQ(conversation.lastDate, items.back().date);
}

// Each of the four names tests one way of matching the chat's bare file name against full paths in
// the .zip.
TEST_F(ExportSourceTest, MatchesAttachmentNamesAndCountsWhatWasNotFound) {
    const std::string chat =
        Fixtures::twoPersonChat({attachedLine("IMG-1.jpg"), attachedLine("IMG-2.jpg"),
                                 attachedLine("img-3.jpg"), attachedLine("top.jpg")});
    // IMG-1.jpg and top.jpg each exist twice, and the copy with fewer folders above it is used:
    // one folder against two, and none against one. The two copies of IMG-2.jpg are equally deep,
    // so neither is chosen. IMG-3.JPG differs from the chat's name in letter case alone and still
    // matches.
    Source source = zipSource(WhatsAppExportFixture()
                                  .add("_chat.txt", chat)
                                  .add("Media/IMG-1.jpg", "1")
                                  .add("Other/Deep/IMG-1.jpg", "11")
                                  .add("a/IMG-2.jpg", "2")
                                  .add("b/IMG-2.jpg", "22")
                                  .add("IMG-3.JPG", "3")
                                  .add("Folder/top.jpg", "44")
                                  .add("top.jpg", "4"));
    ASSERT_TRUE(source);
    std::vector<std::optional<std::string>> storedPaths;
    for (const Message& message : source->messages())
        storedPaths.push_back(message.attachments.at(0).storedPath);
    EXPECT_EQ(storedPaths, (std::vector<std::optional<std::string>>{"Media/IMG-1.jpg", std::nullopt,
                                                                    "IMG-3.JPG", "top.jpg"}));
    // A match that ignores case keeps the chat's spelling in filename, while storedPath has the
    // spelling of the .zip, which is the one needed to find the entry.
    EXPECT_EQ(source->messages()[2].attachments[0].filename, "img-3.jpg");
    const auto& notes = source->notes();
    auto has = [&](std::string_view text) {
        return std::find(notes.begin(), notes.end(), text) != notes.end();
    };
    // Three of the four names were matched. The remaining one, IMG-2.jpg, is counted twice: in
    // this note as missing and in the next as ambiguous.
    EXPECT_TRUE(has("1 attachment(s) named in the chat are not in the file (an export without "
                    "media, or files not included)."));
    EXPECT_TRUE(has("1 attachment(s) name a file that exists more than once in the .zip under "
                    "different folders; none of them was used, so each is shown as missing."));
    EXPECT_TRUE(has("1 attachment(s) were matched to a file whose name differs from the chat only "
                    "in upper and lower case."));
}

TEST_F(ExportSourceTest, MessagesReadTheirWrittenTimesFromTheChatAndOutliveTheSource) {
    const std::string chat = Fixtures::whatsAppChat({
        "31/01/2024, 10:00 - Ann: one",
        "31/01/2024, 10:01 - Bo: two",
    });
    Source source = zipSource(WhatsAppExportFixture().add("_chat.txt", chat));
    ASSERT_TRUE(source);
    ASSERT_EQ(source->messages().size(), 2u);
    // No message holds a copy of its written time or zone, and no rare part for them.
    for (const Message& message : source->messages()) {
        // readsInPlace() tells that the value refers to the shared chat text rather than to its
        // own copy, which keeps records small in a long chat.
        EXPECT_TRUE(message.writtenTime.readsInPlace());
        EXPECT_TRUE(message.writtenZone.readsInPlace());
        EXPECT_FALSE(message.rare().readerNote);
    }

    // Copies and moved copies still read them once the source and its chat text are gone.
    std::vector<Message> copies = source->messages();
    // copies[1] is moved from here, so from now on its time is read through moved alone.
    Message moved = std::move(copies[1]);
    Message assigned;
    assigned = copies[0];
    // The opened file was local to zipSource() and is gone already, so this drops the last handle
    // the test itself has. Whatever the messages read from has to be kept alive by the messages.
    source.reset();
    EXPECT_EQ(copies[0].writtenTime, "31/01/2024, 10:00");
    EXPECT_EQ(copies[0].writtenZone, "Europe/Berlin");
    EXPECT_EQ(moved.writtenTime, "31/01/2024, 10:01");
    EXPECT_EQ(assigned.writtenTime, "31/01/2024, 10:00");
    // The note names the zone the written time was read in, Europe/Berlin, and not the "UTC"
    // passed in.
    EXPECT_EQ(assigned.readingNotes("UTC"),
              std::vector<std::string>{
                  "Written in the chat file as 31/01/2024, 10:00, read as Europe/Berlin."});
}

TEST_F(ExportSourceTest, MessagesReadTheirTextsInPlaceAndARangeMakesOnlyItsRecords) {
    const std::string longText = "one line of text that is far too long to live inside the record";
    // The three messages are on three different days, so a range of one second can hold at most
    // one of them.
    const std::string chat = Fixtures::whatsAppChat({
        "31/01/2024, 10:00 - Ann: " + longText,
        "01/02/2024, 10:01 - Bo: <Media omitted>",
        "02/02/2024, 10:02 - Ann: ok",
    });
    Source source = zipSource(WhatsAppExportFixture().add("_chat.txt", chat));
    ASSERT_TRUE(source);
    ASSERT_EQ(source->messageCount(), 3u);
    // No range means the whole chat, and the records made this way must equal those from
    // messages().
    const std::vector<Message> all = source->messagesWithin(std::nullopt);
    ASSERT_EQ(all, source->messages());
    EXPECT_TRUE(all[0].text.readsInPlace());
    EXPECT_EQ(all[0].text, longText);
    // Even a text of two characters refers to the chat rather than being copied.
    EXPECT_TRUE(all[2].text.readsInPlace());
    EXPECT_EQ(all[2].text, "ok");
    EXPECT_EQ(all[1].text, "<Media omitted>");

    // The range starts exactly at the message's own date, so this also checks that the start
    // belongs to the range.
    const std::vector<Message> middle =
        source->messagesWithin(DayRange{all[1].date, all[1].date.addingSeconds(1)});
    ASSERT_EQ(middle.size(), 1u);
    EXPECT_EQ(middle[0], all[1]);
    // A range that begins after the last message gives an empty list, not an error and not the
    // whole chat.
    EXPECT_TRUE(
        source->messagesWithin(DayRange{all[2].date.addingSeconds(1), all[2].date.addingSeconds(2)})
            .empty());

    // Records made for a reader, and texts taken out of them, outlive the source.
    std::vector<Message> kept = source->messagesWithin(std::nullopt);
    // The text is moved out of kept[0], so that record's text isn't read again; the checks after
    // the reset use taken and the other two records.
    MessageText taken = std::move(kept[0].text);
    source.reset();
    EXPECT_EQ(taken, longText);
    EXPECT_EQ(kept[2].text, "ok");
    EXPECT_EQ(kept[1].text, "<Media omitted>");
    EXPECT_EQ(kept[2], all[2]);
}

// The source packs the parser's items and keeps the ones that do not pack whole; what it gives
// back, and the messages it makes, are what the parser made, whichever way an item was kept.
TEST_F(ExportSourceTest, KeepsEveryParsedItemAsTheParserMadeIt) {
    // 300 different senders, on top of Ann and Bo. The minute is 10 + n % 50, so it stays between
    // 10 and 59 and always has two digits: n = 49 gives 59 and n = 50 goes back to 10. The times
    // therefore repeat and run backwards, while the items keep the order of the file.
    std::vector<std::string> crowd;
    for (int n = 0; n < 300; ++n)
        crowd.push_back("31/01/2024, 10:" + std::to_string(10 + n % 50) + " - Person " +
                        std::to_string(n) + ": hello " + std::to_string(n));
    // One line for each shape an item can take: text before the first message, a system line, text
    // over two lines, an edited message, attached and omitted media, direction marks, and an empty
    // text. With the day first, 12/31/24 can't be a date because there is no month 31, so the
    // pasted line looks like a header without being a valid one.
    const std::vector<std::string> lines = {
        "12/31/24 10:00 - header-like preamble",
        "31/01/2024, 09:59 - Ann created group \"Choir\"",
        "31/01/2024, 10:00 - Ann: hello",
        "31/01/2024, 10:00 - Bo: second line follows\nand here it is",
        "31/01/2024, 10:01 - Bo: changed my mind <This message was edited>",
        "31/01/2024, 10:02 - Ann: IMG-1.jpg (file attached)",
        "31/01/2024, 10:03 - Bo: <Media omitted>",
        "31/01/2024, 10:04 - Ann: \u200Esee this \u200Eimage omitted",
        "31/01/2024, 10:05 - Bo: two\n12/31/24, 10:00 - pasted line",
        "31/01/2024, 10:06 - Ann: ",
    };
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string_view lineBreak;
    };
    // The usual lines come first, so they are checked again in a source that also has to cope with
    // too many senders.
    std::vector<std::string> crowded = lines;
    crowded.insert(crowded.end(), crowd.begin(), crowd.end());
    const Case cases[] = {
        {"lines as the file has them", lines, "\n"},
        {"carriage returns, so the parser makes every text", lines, "\r\n"},
        {"more senders than the table of senders holds", crowded, "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string chat = Fixtures::whatsAppChat(c.lines, c.lineBreak);
        auto file = open(WhatsAppExportFixture()
                             .add("_chat.txt", chat)
                             .add("IMG-1.jpg", "jpeg bytes")
                             .writeZip(scratch.path(), "kept.zip"));
        ASSERT_TRUE(file);
        // The same options go to the parser and to the source. Any difference between them, the
        // date order for example, would make the two results incomparable.
        WhatsAppParseOptions options;
        options.timeZone = "Europe/Berlin";
        options.dateOrder = WhatsAppDateOrder::dayMonthYear;
        // This separate parse is the reference. It gets the names of the files in the export, as
        // the parser needs them to recognise attachments.
        auto parsed =
            WhatsAppExportParser::parse(file->raw, options, file->attachmentIndex.baseNames());
        ASSERT_TRUE(parsed) << description(parsed.error());
        auto built = WhatsAppExportSource::build(*file, options, std::nullopt, "wa-entry");
        ASSERT_TRUE(built);
        Source source = *built;
        // Lets go of the opened file before comparing, so neither the reference nor the source may
        // depend on the test holding it.
        file.reset();

        const std::vector<Message>& messages = source->messages();
        std::size_t next = 0;
        for (const WhatsAppParsedItem& item : parsed->items) {
            // An item without a sender is a system line and makes no message. Skipping it without
            // advancing next keeps items and messages paired by order.
            if (!item.sender)
                continue;
            // Stops the test before it reads past the end if the source made too few messages. The
            // check after the loop catches too many.
            ASSERT_LT(next, messages.size());
            const Message& message = messages[next++];
            EXPECT_EQ(message.id, "wa-entry:" + std::to_string(item.index));
            EXPECT_EQ(message.sender.handle, item.sender->view());
            EXPECT_EQ(message.date, item.date);
            EXPECT_EQ(message.isEdited, item.isEdited);
            EXPECT_EQ(message.writtenTime, item.writtenTime.view());
            EXPECT_EQ(message.rare().readerNote, item.readerNote.toOptional());
            // Only plain text items are compared here. For other kinds the parsed text is still
            // covered by the comparison of the whole parse result below.
            if (item.kind.kind == WhatsAppLineKind::Case::text) {
                EXPECT_EQ(message.text, item.text.view());
            }
        }
        EXPECT_EQ(next, messages.size());
        EXPECT_EQ(source->messageCount(), messages.size());
        EXPECT_EQ(source->parsed(), *parsed);
        // The items given back read their texts where the parser's did.
        ASSERT_EQ(source->parsed().items.size(), parsed->items.size());
        for (std::size_t i = 0; i < parsed->items.size(); ++i)
            EXPECT_EQ(source->parsed().items[i].text.isView(), parsed->items[i].text.isView()) << i;
    }
}

TEST_F(ExportSourceTest, IPhoneDocumentAndCaptionedMediaBecomeMessagesWithTheirFiles) {
    // 13/01/22 can only be read with the day first, which settles the order for 11/01/22 as well;
    // build() sets no date order.
    const std::string chat = Fixtures::whatsAppChat({
        "[11/01/22, 4:19:15 PM] Name: \u200EReport.pdf \u2022 \u200E14 pages "
        "\u200E<attached: 00000002-Report.pdf>",
        "[13/01/22, 4:20:00 PM] Ann: see this \u200Eimage omitted",
    });
    Source source = zipSource(
        WhatsAppExportFixture().add("_chat.txt", chat).add("00000002-Report.pdf", "%PDF-1.4"));
    ASSERT_TRUE(source);
    ASSERT_EQ(source->messages().size(), 2u);
    EXPECT_TRUE(source->events().empty());
    const Message& document = source->messages()[0];
    EXPECT_EQ(document.sender.handle, "Name");
    // The attached marker and the direction mark at the start are removed from the text, but the
    // mark before "14 pages" stays because it is inside the text.
    EXPECT_EQ(document.text, "Report.pdf \u2022 \u200E14 pages");
    ASSERT_EQ(document.attachments.size(), 1u);
    EXPECT_EQ(document.attachments[0].storedPath, "00000002-Report.pdf");
    EXPECT_TRUE(document.attachments[0].isAvailable);
    const Message& photo = source->messages()[1];
    EXPECT_EQ(photo.sender.handle, "Ann");
    EXPECT_EQ(photo.text, "see this");
    ASSERT_EQ(photo.attachments.size(), 1u);
    // The export gives no file name for omitted media, so the marker's own words serve as the
    // name.
    EXPECT_EQ(photo.attachments[0].filename, "image omitted");
    EXPECT_FALSE(photo.attachments[0].isAvailable);
}

TEST_F(ExportSourceTest, AZipExportKeepsToTheAttachmentLimits) {
    // Scaled down: 128 MiB per attachment, 1 GiB in all. The sizes are declared, not written.
    ScopedLimits limits(128ull << 20, 1ull << 30);
    std::vector<std::string> lines;
    ZipBuilder builder;
    const std::string filler(540'000, 'f');
    for (int i = 1; i <= 10; ++i) {
        std::string name = "file-" + std::to_string(i) + ".bin";
        lines.push_back(attachedLine(name));
        // The first file declares 134,217,729 bytes, one over the limit, the next eight declare
        // exactly 134,217,728, and the last is empty.
        std::uint64_t size = i == 1 ? (128ull << 20) + 1 : i == 10 ? 0 : 128ull << 20;
        builder.add({.name = name, .data = i == 10 ? "" : filler, .size = size});
    }
    builder.deflated("_chat.txt", Fixtures::twoPersonChat(lines));
    auto file = open(scratch.write("limits.zip", builder.build()));
    ASSERT_TRUE(file);
    Source source = build(file);
    ASSERT_TRUE(source);
    std::vector<bool> available;
    for (const Message& message : source->messages())
        available.push_back(message.attachments.at(0).isAvailable);
    // The first is one byte too large; eight fill the budget exactly; the ninth is over it,
    // and the empty tenth still fits.
    EXPECT_EQ(available,
              (std::vector<bool>{false, true, true, true, true, true, true, true, true, true}));
    // A refused file keeps its declared size but isn't charged to the total. Files 2 to 9 then add
    // up to exactly 1,073,741,824 bytes, and reaching the limit is allowed. The empty file adds
    // nothing and fits too.
    EXPECT_EQ(source->messages()[0].attachments[0].byteCount, (128ll << 20) + 1);
    const auto& notes = source->notes();
    auto has = [&](std::string_view text) {
        return std::find(notes.begin(), notes.end(), text) != notes.end();
    };
    EXPECT_TRUE(has("1 attachment(s) are larger than 128 MB and were not embedded; each is shown "
                    "as missing in this document. The original file is still in the .zip you "
                    "exported from WhatsApp."));

    // A ninth full-size file after the eight is over the budget.
    ZipBuilder more;
    std::vector<std::string> nine;
    // Here all nine are within the limit for one file. The first eight use up the total, and the
    // ninth would bring it to 1,207,959,552 bytes.
    for (int i = 1; i <= 9; ++i) {
        std::string name = "part-" + std::to_string(i) + ".bin";
        nine.push_back(attachedLine(name));
        more.add({.name = name, .data = filler, .size = 128ull << 20});
    }
    more.deflated("_chat.txt", Fixtures::twoPersonChat(nine));
    auto budget = open(scratch.write("budget.zip", more.build()));
    ASSERT_TRUE(budget);
    Source over = build(budget);
    ASSERT_TRUE(over);
    EXPECT_FALSE(over->messages()[8].attachments[0].isAvailable);
    EXPECT_TRUE(over->messages()[7].attachments[0].isAvailable);
    EXPECT_NE(std::find(over->notes().begin(), over->notes().end(),
                        "The attachments in this export add up to more than 1 GB. 1 later "
                        "attachment(s) were not extracted and are shown as missing."),
              over->notes().end());
}

TEST_F(ExportSourceTest, OwnerGroupAndUnchangedCheck) {
    const std::string chat = "31/01/2024, 10:00 - Ann: one\n31/01/2024, 10:01 - Bo: two\n"
                             "31/01/2024, 10:02 - Cy: three\n";
    const auto text = scratch.write("group.txt", chat);
    auto file = open(text);
    ASSERT_TRUE(file);
    // "Nobody" is not a sender in this chat. The build still succeeds, but no message is marked as
    // the owner's.
    Source source = build(file, "Nobody");
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->conversation().isGroup);
    for (const Message& message : source->messages())
        EXPECT_FALSE(message.isFromMe);
    EXPECT_EQ(source->info().label, "WhatsApp chat export file (.txt)");
    ASSERT_EQ(source->fingerprints().size(), 1u);
    EXPECT_EQ(source->fingerprints()[0].sha256, sha256Hex(chat));
    EXPECT_TRUE(source->checkUnchanged());

    // Rewritten with other contents of another size: the check fails.
    std::ofstream(text, std::ios::app) << "31/01/2024, 10:03 - Ann: added\n";
    auto changed = source->checkUnchanged();
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), WhatsAppImportError::fileChanged());

    // Building works from what was read when the file was opened, so it still succeeds after the
    // file on disk has changed.
    Source unowned = build(file);
    ASSERT_TRUE(unowned);
    EXPECT_NE(std::find(unowned->notes().begin(), unowned->notes().end(),
                        "The export does not say who exported it, so no message is marked as "
                        "sent by the owner; every message shows its sender."),
              unowned->notes().end());
}

// The expected names follow two limits at once, 100 characters and 200 bytes. The extension is
// kept and the part before it is shortened, by whole characters only.
TEST_F(ExportSourceTest, SafeFileNames) {
    const std::string emoji = "\xf0\x9f\x98\x80";                              // 4 bytes
    const std::string family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9"; // man ZWJ woman
    std::string hundredEmoji;
    for (int i = 0; i < 100; ++i)
        hundredEmoji += emoji;
    std::string hundredCJK;
    for (int i = 0; i < 100; ++i)
        hundredCJK += "\xe6\xbc\xa2";
    // Separators, control characters and invisible formatting characters each become "_". Leading
    // dots are dropped, and a name with nothing left becomes "file". 100 emoji with ".jpg" keep 49
    // of them, 196 bytes plus 4; 100 three-byte characters keep 66, as a 67th would need 201
    // bytes. The literal is split after \x01 because the "e" that follows would otherwise be read
    // as another hex digit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"photo.jpg", "photo.jpg"},
        {"a:b\\c/d\x01"
         "e\x7f.jpg",
         "a_b_c_d_e_.jpg"},
        {".hidden.jpg", "hidden.jpg"},
        {"...", "file"},
        {"", "file"},
        {std::string(150, 'a'), std::string(100, 'a')},
        {std::string(146, 'a') + ".jpg", std::string(96, 'a') + ".jpg"},
        {"evil\xe2\x80\xaegpj.exe", "evil_gpj.exe"},
        {"ok\xe2\x80\x8b.jpg", "ok_.jpg"},
        {hundredEmoji + ".jpg", hundredEmoji.substr(0, 196) + ".jpg"},
        {hundredCJK, hundredCJK.substr(0, 198)},
        {family, "\xf0\x9f\x91\xa8_\xf0\x9f\x91\xa9"},
    };
    for (const auto& [name, expected] : cases) {
        std::string safe = WhatsAppExportSource::safeFileName(name);
        EXPECT_EQ(safe, expected) << name;
        // Leaves 8 bytes of a 255-byte file name for the number and dash that extraction puts in
        // front, as in "1-photo.jpg".
        EXPECT_LE(safe.size() + 8, 255u);
    }
}

TEST_F(ExportSourceTest, ExtractsZipAttachmentsOnceIntoItsOwnFolder) {
    Source source = zipSource(WhatsAppExportFixture()
                                  .add("_chat.txt", Fixtures::twoPersonChat({"hi", "yo"}))
                                  .add("Media/photo.jpg", "photo bytes")
                                  .add("Media/voice:note.opus", "voice"));
    ASSERT_TRUE(source);
    // The folder is made by the first extraction, not by the build.
    EXPECT_TRUE(mediaFolders().empty());
    auto photo = source->attachmentURL(stored("Media/photo.jpg"));
    ASSERT_TRUE(photo);
    ASSERT_TRUE(*photo);
    EXPECT_EQ((*photo)->filename(), "1-photo.jpg");
    EXPECT_EQ(readFile(**photo), "photo bytes");
    auto voice = source->attachmentURL(stored("Media/voice:note.opus"));
    ASSERT_TRUE(voice && *voice);
    // The number goes up with each extraction, which keeps names apart even if two stored paths
    // end in the same file name. The colon is replaced as in the test above.
    EXPECT_EQ((*voice)->filename(), "2-voice_note.opus");
    ASSERT_EQ(mediaFolders().size(), 1u);
    const std::filesystem::path folder = mediaFolders()[0];
    EXPECT_EQ((*photo)->parent_path(), folder);
    EXPECT_EQ(folder.filename().string().size(), std::string("whatsapp-media-").size() + 36);
    // The mask 07777 includes the special mode bits, so the folder must have access for its owner
    // and nothing else set.
    struct stat status {};
    ASSERT_EQ(stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);

    // Asked again: the same file; removed by hand: extracted again under a new number.
    EXPECT_EQ(urlOf(source->attachmentURL(stored("Media/photo.jpg"))), *photo);
    // The cache must notice that its file is gone instead of handing out a dead path. The number 3
    // shows that a new extraction took place.
    std::filesystem::remove(**photo);
    auto again = source->attachmentURL(stored("Media/photo.jpg"));
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->filename(), "3-photo.jpg");

    // An unknown path, or an attachment with no stored path, is an ordinary empty answer and not
    // an error.
    EXPECT_EQ(urlOf(source->attachmentURL(stored("Media/none.jpg"))), std::nullopt);
    EXPECT_EQ(urlOf(source->attachmentURL(Attachment())), std::nullopt);

    // Closing deletes the folder with everything extracted into it, so paths given out earlier
    // stop working. After that lookups give nothing, and closing a second time must do no harm.
    source->close();
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(urlOf(source->attachmentURL(stored("Media/photo.jpg"))), std::nullopt);
    EXPECT_FALSE(source->canExtract());
    source->close();
    // A closed source still copies from its archive.
    EXPECT_EQ(source->copyAttachment(stored("Media/photo.jpg"), scratch / "copy.jpg"), true);
    EXPECT_EQ(readFile(scratch / "copy.jpg"), "photo bytes");
}

TEST_F(ExportSourceTest, AnAttachmentOverTheLimitIsRefusedAsThatAttachment) {
    Source source = zipSource(WhatsAppExportFixture()
                                  .add("_chat.txt", Fixtures::twoPersonChat({"hi", "yo"}))
                                  .add("Media/photo.jpg", std::string(300'000, 'p')));
    ASSERT_TRUE(source);
    // The limits are lowered after the build, which had accepted the file at 300,000 bytes. The
    // refusal below shows that the limit is checked again when the bytes are asked for.
    ScopedLimits limits(100'000, 4'000'000);
    // The error names the file without its folder. Both ways of getting at the bytes, the cache
    // and the direct copy, must give this same error.
    const WhatsAppSourceError refused =
        WhatsAppImportError::attachmentTooLarge("photo.jpg", 300'000, 100'000);
    auto url = source->attachmentURL(stored("Media/photo.jpg"));
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), refused);
    const auto destination = scratch / "photo.jpg";
    auto copied = source->copyAttachment(stored("Media/photo.jpg"), destination);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), refused);
    EXPECT_EQ(description(copied.error()).find("chat text"), std::string::npos);
    // A refusal leaves nothing behind: no partly written copy, and no extraction folder either.
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_TRUE(mediaFolders().empty());
}

TEST_F(ExportSourceTest, EvictedFilesStayTwoMinutesWithinTheBudget) {
    // Scaled down: a 500,000-byte budget and entries of 200,000 bytes.
    ScopedLimits limits(500'000, 4'000'000);
    WhatsAppExportFixture fixture;
    fixture.add("_chat.txt", Fixtures::twoPersonChat({"hi", "yo"}));
    for (int i = 1; i <= 6; ++i)
        fixture.add("f" + std::to_string(i) + ".bin",
                    std::string(200'000, static_cast<char>('0' + i)));
    Source source = zipSource(fixture);
    ASSERT_TRUE(source);
    double clock = 1000.0;
    // The lambda refers to the local variable, so adding to clock moves the source's time forward
    // without waiting.
    source->setClock([&clock] { return clock; });
    auto path = [&](int i) {
        auto url = source->attachmentURL(stored("f" + std::to_string(i) + ".bin"));
        EXPECT_TRUE(url && *url);
        return url && *url ? **url : std::filesystem::path();
    };
    const auto first = path(1);
    const auto second = path(2);
    const auto third = path(3);
    // The first was retired to make room, and is still on disk.
    EXPECT_TRUE(std::filesystem::exists(first));
    // A retired file is not brought back: asking for f1 extracts it afresh as number 4, while the
    // old copy stays for whoever still has its path.
    EXPECT_EQ(source->attachmentURL(stored("f1.bin"))->value().filename(), "4-f1.bin");
    // Now f2 is retired too (400,000 bytes retired, f3 and f1 held).
    EXPECT_TRUE(std::filesystem::exists(second));

    // Both files were retired at 1000. At 1119 they are 119 seconds old and stay; at 1120 they
    // reach two minutes and go. Deletion happens during a lookup, so f3 is asked for to trigger
    // it, and being held already it needs no extraction.
    clock += 119.0;
    EXPECT_TRUE(source->attachmentURL(stored("f3.bin")));
    EXPECT_TRUE(std::filesystem::exists(first));
    clock += 1.0;
    EXPECT_TRUE(source->attachmentURL(stored("f3.bin")));
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_TRUE(std::filesystem::exists(third));

    // Retired files over the budget go at once, oldest first, before the new extraction.
    const auto fourth = path(4); // retires f3
    const auto fifth = path(5);  // retires f1
    const auto sixth = path(6);  // retires f4: 600,000 retired, so f3 goes now
    EXPECT_FALSE(std::filesystem::exists(third));
    EXPECT_TRUE(std::filesystem::exists(fourth));
    EXPECT_TRUE(std::filesystem::exists(fifth));
    EXPECT_TRUE(std::filesystem::exists(sixth));
}

TEST_F(ExportSourceTest, CopiesStreamFromTheArchiveAndStopWhenCancelled) {
    Source source = zipSource(WhatsAppExportFixture()
                                  .add("_chat.txt", Fixtures::twoPersonChat({"hi", "yo"}))
                                  .add("Media/photo.jpg", std::string(300'000, 'p')));
    ASSERT_TRUE(source);
    const auto destination = scratch / "exhibit" / "photo.jpg";
    // The test makes the parent folder itself before asking for the copy.
    std::filesystem::create_directories(destination.parent_path());
    EXPECT_EQ(source->copyAttachment(stored("Media/photo.jpg"), destination), true);
    EXPECT_EQ(std::filesystem::file_size(destination), 300'000u);
    // Copying goes straight to the destination and doesn't pass through the extraction cache.
    EXPECT_TRUE(mediaFolders().empty());
    // False means there is no such file to copy, which is kept apart from an error such as the
    // cancellation below.
    EXPECT_EQ(source->copyAttachment(stored("Media/none.jpg"), scratch / "none.jpg"), false);
    EXPECT_EQ(source->copyAttachment(Attachment(), scratch / "none.jpg"), false);

    std::stop_source stop;
    // The stop is requested before the copy starts, so the outcome doesn't depend on timing. The
    // result must be a cancellation error, with no file left at the destination.
    stop.request_stop();
    const auto cancelled = scratch / "exhibit" / "cancelled.jpg";
    auto result = source->copyAttachment(stored("Media/photo.jpg"), cancelled, stop.get_token());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().isCancelled());
    EXPECT_FALSE(std::filesystem::exists(cancelled));
}

TEST_F(ExportSourceTest, FolderAttachmentsStayInsideTheFolder) {
    const auto folder = WhatsAppExportFixture()
                            .add("_chat.txt", Fixtures::twoPersonChat({attachedLine("photo.jpg")}))
                            .add("photo.jpg", "photo")
                            .writeFolder(scratch.path(), "export");
    scratch.write("outside.jpg", "secret");
    // The link itself is inside the export folder, but its target is outside, so checking the
    // path's text alone would not reveal it.
    ASSERT_EQ(symlink((scratch / "outside.jpg").c_str(), (folder / "link.jpg").c_str()), 0);
    auto file = open(folder);
    ASSERT_TRUE(file);
    Source source = build(file);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->messages()[0].attachments[0].storedPath, "photo.jpg");
    // For an export that is a folder, the lookup gives the original file in place, with no
    // extracted copy.
    EXPECT_EQ(urlOf(source->attachmentURL(stored("photo.jpg"))),
              std::optional(folder / "photo.jpg"));

    // One path climbs out with "..", one leaves through the link, and one doesn't exist. All three
    // get the same empty answer, and urlOf() would report it if any gave an error instead.
    for (const char* escape : {"../outside.jpg", "link.jpg", "missing.jpg"}) {
        SCOPED_TRACE(escape);
        EXPECT_EQ(urlOf(source->attachmentURL(stored(escape))), std::nullopt);
        // The name uses the length of the path, 14, 8 or 11, which gives each case its own
        // destination without putting ".." into it.
        const auto destination =
            scratch / (std::string("copy-") + std::to_string(std::strlen(escape)));
        EXPECT_EQ(source->copyAttachment(stored(escape), destination), false);
        EXPECT_FALSE(std::filesystem::exists(destination));
    }
    const auto copy = scratch / "copied.jpg";
    EXPECT_EQ(source->copyAttachment(stored("photo.jpg"), copy), true);
    EXPECT_EQ(readFile(copy), "photo");
}

} // namespace
} // namespace vellumark::WhatsApp
