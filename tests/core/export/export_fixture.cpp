// The fixture's texts are chosen so that each redaction rule has something to hide.
#include "tests/core/export/export_fixture.h"

#include <fstream>

#include "core/base/sha256.h"

namespace vellumark::Fixtures {

namespace {

// Builds one group conversation in memory, with small attachment files on disk, and gives the
// exporter a renderer that needs no drawing. ExportFixture::make writes the files first, then
// fills in messages, events, calls and sources, and last the request, whose redactions refer back
// to those messages by id or guid. StandInRenderer::render takes nothing from the fixture itself:
// it numbers whatever messages the selection holds, so its pages and Bates numbers follow from
// their order.
Message message(std::string id, double unixSeconds, Participant sender, bool fromMe,
                std::string text) {
    Message::Init init;
    init.id = std::move(id);
    // Built from init.id because id has already been moved from. Later code relies on the prefix:
    // m0 becomes G-m0, the guid that m7 replies to.
    init.guid = "G-" + init.id;
    init.date = Date::fromUnixSeconds(unixSeconds);
    init.sender = std::move(sender);
    init.isFromMe = fromMe;
    init.service = Service::iMessage;
    init.text = std::move(text);
    return Message(std::move(init));
}

// The path is stored without a look at the disk, so an attachment can name a file that does not
// exist. The size is 1234 whatever the file holds.
Attachment file(std::string id, std::string name, std::optional<std::filesystem::path> path,
                std::string mime) {
    Attachment::Init init;
    init.id = std::move(id);
    init.filename = std::move(name);
    init.mimeType = std::move(mime);
    init.localURL = std::move(path);
    init.byteCount = 1234;
    return Attachment(std::move(init));
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

} // namespace

// Needs a folder that holds no earlier fixture: create_symlink below throws when link.jpg already
// exists.
ExportFixture ExportFixture::make(const std::filesystem::path& folder) {
    ExportFixture f;
    f.attachmentFolder = folder / "source";
    const double t0 = 1709467200; // 2024-03-03 12:00 UTC
    Participant anna{"+44 7700 900123", std::string(secretName) + " Smith", false};
    Participant owner{"me", std::nullopt, true};
    Participant ben{"ben@example.com", "Ben", false};

    // The length 15 counts the 4 leading bytes and the 11 characters after them, without the
    // closing null.
    writeFile(f.attachmentFolder / "photo.jpg", std::string("\xFF\xD8\xFF\xE0 jpeg bytes", 15));
    writeFile(f.attachmentFolder / "notes.pdf", "%PDF-1.4 tiny");
    writeFile(f.attachmentFolder / "plan.txt", "plain text attachment");
    writeFile(f.attachmentFolder / "trip.mov", "movie bytes");
    std::filesystem::create_symlink(f.attachmentFolder / "photo.jpg",
                                    f.attachmentFolder / "link.jpg");

    std::vector<Message> list;
    list.push_back(message("m0", t0, anna, false, "Hello from the harbour"));
    list.back().attachments.push_back(
        file("a0", "photo.jpg", f.attachmentFolder / "photo.jpg", "image/jpeg"));
    list.back().attachments.push_back(
        file("a1", "notes.pdf", f.attachmentFolder / "notes.pdf", "application/pdf"));
    list.push_back(
        message("m1", t0 + 60, owner, true, "We fly to " + std::string(secretWord) + " on Friday"));
    list.back().editRare().reactions = {"Loved by Ben"};
    list.push_back(message("m2", t0 + 120, ben, false, "Bring the plan\r\nand\tthe map\x01"));
    // The secret word is only in the attachment's given name; the file on disk is plan.txt.
    list.back().attachments.push_back(file("a2", std::string(secretWord) + " plan.txt",
                                           f.attachmentFolder / "plan.txt", "text/plain"));
    // No gone.jpg is written above, so a3 has a path with nothing behind it, while a4 reaches a0's
    // photo through a symbolic link.
    list.back().attachments.push_back(
        file("a3", "gone.jpg", f.attachmentFolder / "gone.jpg", "image/jpeg"));
    list.back().attachments.push_back(
        file("a4", "link.jpg", f.attachmentFolder / "link.jpg", "image/jpeg"));
    list.push_back(message("m3", t0 + 180, anna, false, "Edited text now"));
    list.back().isEdited = true;
    // The earlier version, dated ten seconds before the message, holds a secret word that the
    // current text lacks, so hiding it means redacting the history too.
    list.back().editRare().previousVersions = {MessageVersion{
        Date::fromUnixSeconds(t0 + 170), "first draft about " + std::string(secretWord)}};
    // The message's own text is empty; its words exist only as recovered text.
    list.push_back(message("m4", t0 + 240, anna, false, ""));
    list.back().isUnsent = true;
    list.back().editRare().recoveredText = "taken back";
    list.back().editRare().recoveredTextSources = {SourceKind::macMessages};
    list.push_back(message("m5", t0 + 300, owner, true, "The code is 4711, keep it"));
    list.push_back(message("m6", t0 + 360, ben, false, "Video attached"));
    list.back().attachments.push_back(
        file("a5", "trip.mov", f.attachmentFolder / "trip.mov", "video/quicktime"));
    list.push_back(message("m7", t0 + 420, anna, false, "Reply to the harbour one"));
    list.back().editRare().replyToGUID = "G-m0";
    // The first escape takes exactly four hex digits, so the e of evil is not part of it. The text
    // ends in 0xC3, which opens a two-byte UTF-8 sequence, and a bracket that cannot continue it.
    list.push_back(message("m8", t0 + 480, ben, false, "\u202Eevil\u202C text and broken \xC3("));
    list.push_back(message("m9", t0 + 86400 * 2, anna, false, "Two days later"));
    // Copied, not moved: list[5] is read again below for the checksum of m5's text.
    f.merged.messages = list;
    // m0 was found twice, on the Mac and in the backup; m5 once had another id.
    MergeFacts twice(SourceKind::macMessages);
    twice.addCopy(SourceKind::iPhoneBackup);
    // The 0 here and the 5 below are positions in the message list, so a message inserted before
    // them would shift both to the wrong one.
    f.merged.setFacts(0, twice);
    f.merged.aliases.add("old-m5", 5);

    f.conversation.id = "c1";
    f.conversation.title = "Trip with " + std::string(secretName);
    f.conversation.isGroup = true;
    f.conversation.participants = {anna, ben, owner};
    ConversationEvent renamed;
    renamed.id = "e0";
    // Falls between m1 at 60 seconds and m2 at 120.
    renamed.date = Date::fromUnixSeconds(t0 + 90);
    renamed.kind = ConversationEvent::Kind::renamed;
    renamed.actor = ben;
    renamed.newTitle = "Trip";
    ConversationEvent left;
    left.id = "e1";
    left.date = Date::fromUnixSeconds(t0 + 86400);
    left.kind = ConversationEvent::Kind::memberLeft;
    left.actor = anna;
    ConversationEvent early;
    early.id = "e-early";
    early.date = Date::fromUnixSeconds(t0 - 86400);
    early.kind = ConversationEvent::Kind::memberAdded;
    early.actor = ben;
    early.target = anna;
    f.conversation.events = {renamed, left};
    f.conversation.earlierEvents = {early};

    // The list is not in time order: c-early at 30 seconds belongs between m0 and m1, c-late at
    // 200 between m3 and m4.
    f.calls = {
        Call{"c-late", Date::fromUnixSeconds(t0 + 200), 95, CallDirection::outgoing, ben,
             "FaceTime Audio"},
        Call{"c-early", Date::fromUnixSeconds(t0 + 30), 0, CallDirection::missed, anna, "Phone"}};

    SourceInfo mac;
    mac.kind = SourceKind::macMessages;
    mac.label = "Messages on this Mac";
    mac.path = "/home/user/Library/Messages/chat.db";
    mac.systemVersion = "14.2";
    mac.ownerHandle = "+44 7700 900999";
    SourceInfo backup;
    backup.kind = SourceKind::iPhoneBackup;
    backup.label = "iPhone";
    backup.path = "/backups/00008110-001A2B3C4D5E";
    backup.deviceName = std::string(secretName) + "'s iPhone";
    backup.capturedAt = Date::fromUnixSeconds(t0 + 86400 * 3);
    f.sources = {mac, backup};

    ExportRequest& r = f.request;
    r.conversationID = "c1";
    // Noon UTC is 13:00 in Berlin in early March, so m0 and m9 keep their UTC dates, 3 and 5
    // March.
    r.options.timeZone = "Europe/Berlin";
    r.options.exhibitLabel = "B-7";
    r.options.caseName = "Case 12";
    r.destinationFolder = folder / "out";
    r.includeCalls = true;
    r.includeTextAppendix = true;
    r.redactionTerms = {std::string(secretWord), std::string(secretName)};
    // The end is exclusive: the first digit is at offset 12 and the comma at 16. Changing m5's
    // text means measuring the range again.
    Redaction spans("m5", {{12, 16}}, true, false); // "4711"
    spans.textSHA256 = sha256Hex(list[5].text);
    // A key that names no message is dropped; m3 is named by its evidence key.
    r.redactions = {spans, Redaction("nobody", {}, true, false),
                    Redaction("guid:G-m3", {}, true, false), Redaction("m6", {}, false, true)};

    f.environment.redactionTerms = r.redactionTerms;
    // Copies of the fixture share this object, so cancelling through one cancels for the others.
    f.environment.cancellation = std::make_shared<ExportCancellation>();
    f.environment.version = {"2.1", "57"};
    f.environment.sourceNotes = {"iPhone: the call history could not be read for " +
                                 std::string(secretName)};
    f.environment.sourceFingerprints = {
        {mac.path, "chat.db", std::string(64, 'a'), false, std::nullopt, std::nullopt},
        {backup.path, "sms.db", std::string(64, 'b'), true, std::string(64, 'c'), "3d/3d0d"}};
    return f;
}

// The failing behaviours return before progress is reported or a file is written.
Expected<RenderResult, ExhibitRenderError> StandInRenderer::render(
    const ExhibitPDFRenderer&, const ExportSelection& selection, const std::vector<SourceInfo>&,
    const ExhibitOptions&, const std::vector<Redaction>&, const RenderAttachments&,
    const std::filesystem::path& pdf, const std::function<void(double)>& progress) const {
    if (behaviour == Behaviour::fail)
        return Unexpected(
            ExhibitRenderError{ExhibitRenderError::Kind::cannotCreatePDFContext, pdf});
    if (behaviour == Behaviour::failWith)
        return Unexpected(failure);
    if (behaviour == Behaviour::cancel)
        return Unexpected(ExhibitRenderError{ExhibitRenderError::Kind::cancelled, pdf});
    progress(0.5);
    RenderResult result;
    // With skipFile the result still reports success and page numbers, but nothing is written at
    // the PDF's path.
    if (behaviour != Behaviour::skipFile) {
        std::ofstream out(pdf, std::ios::binary);
        out << "%PDF-1.4\n% stand-in exhibit\n%%EOF\n";
    }
    // One page per message, in selection order: with all ten messages, m0 gets page 1 and VM1001,
    // m9 page 10 and VM1010.
    std::int64_t page = 1;
    for (const Message& m : selection.messages) {
        result.messagePages[m.id] = page;
        result.messageBates[m.id] = "VM" + std::to_string(1000 + page);
        ++page;
    }
    for (const ConversationEvent& e : selection.conversation.events)
        result.messagePages[e.id] = 1;
    // The counter ends one past the last page, at 11 after ten messages, hence the minus one here
    // and in the range.
    result.pageCount = page - 1;
    result.batesRange = BatesRange{"VM1001", "VM" + std::to_string(1000 + page - 1)};
    // Reported for any selection, although make does write a1's file; a3 is the one whose file is
    // absent.
    result.missingAttachmentIDs = {"a1"};
    progress(1.0);
    return result;
}

} // namespace vellumark::Fixtures
