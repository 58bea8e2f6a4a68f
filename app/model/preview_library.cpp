// Fixed tables of sample data; the pauses stand in for the work of the real library, except in the
// export, which is the real one.
#include "app/model/preview_library.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/export/export_driver.h"
#include "core/export_records/export_cancellation.h"
#include "core/export_records/vellumark_version.h"
#include "core/library/library_error_mapping.h"
#include "core/library/vellumark_library.h"
#include "core/library/whatsapp_library.h"
#include "core/render/document_builder.h"

#include "app/model/qt_executors.h"

namespace vellumark {
namespace {

using std::chrono::milliseconds;

// Answers library calls from built-in contacts and generated messages. A refresh or a successful
// unlock fills the source and conversation lists; message reads and exports then build a
// conversation's messages from its row and keep them in a cache shared by both. Completions are
// posted to the main executor, while opening a chat export and writing an exhibit run on the
// background one. Tasks that may outlive the library hold a weak reference to alive_ and check it
// on the main executor before they touch members or hand over a result.
struct SampleContact {
    const char* id;
    const char* name;
    const char* handle;
    std::int64_t messages;
    std::vector<std::string> sources;
};

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid.
const std::vector<SampleContact>& sampleContacts() {
    static const std::vector<SampleContact> contacts = {
        {"c-robin", "Robin Hale", "+1 555 0100", 6000, {"mac", "iphone-1"}},
        {"c-kit", "Kit Moreno", "kit.moreno@example.com", 140, {"iphone-1"}},
        {"c-school", "Lakeside School Office", "+1 555 0142", 18, {"mac"}},
    };
    return contacts;
}

// Held apart from the other contacts because its conversation is listed only once unlocked_ is
// set.
const SampleContact& lockedContact() {
    static const SampleContact contact{"c-ash", "Ash Porter", "+1 555 0177", 60, {"iphone-2"}};
    return contact;
}

// generate picks a text with i % 8, so removing an entry without changing that divisor would read
// past the end.
constexpr const char* sampleTexts[] = {
    "Can you confirm pickup on Friday at 5?",   "I will be there at 5:15, traffic is bad.",
    "The school called about the forms again.", "Please stop texting me after 10pm.",
    "Here is the photo of the receipt.",        "OK. I'll send the money on Monday.",
    "That is not what we agreed in March.",     "Thanks for letting me know.",
};

Date baseDate() {
    return Date::fromUnixSeconds(PreviewLibrary::baseUnixSeconds);
}

// The last date is the first plus one spacing per message. With 18 messages the final one, index
// 17, falls 17 spacings after the start and the row's last date 18, so the row's dates enclose
// every generated message.
LibraryConversation conversationOf(const SampleContact& contact, Date first) {
    LibraryConversation row;
    row.id = contact.id;
    row.sourceIDs = contact.sources;
    Conversation& c = row.conversation;
    c.id = contact.id;
    c.title = contact.name;
    c.participants = {Participant{contact.handle, std::string(contact.name), false}};
    c.isGroup = false;
    c.messageCount = contact.messages;
    c.firstDate = first;
    c.lastDate =
        first.addingSeconds(static_cast<double>(contact.messages) * PreviewLibrary::messageSpacing);
    c.source = SourceKind::iPhoneBackup;
    return row;
}

} // namespace

PreviewLibrary::PreviewLibrary(std::shared_ptr<Executor> main, std::shared_ptr<Executor> background)
    : main_(std::move(main)), background_(std::move(background)) {
    // A caller may pass no background executor; the later posts to it rely on one being there.
    if (!background_)
        background_ = std::make_shared<WorkerExecutor>(1);
}

void PreviewLibrary::setChangeObserver(std::function<void(LibraryProperty)> observer) {
    observer_ = std::move(observer);
}

// Callers change the member first and announce second, so an observer that reads the property back
// sees the new value.
void PreviewLibrary::announce(LibraryProperty property) {
    if (observer_)
        observer_(property);
}

// Replaces both lists whole, so references into the old rows do not survive a call. It reads
// unlocked_ for the locked flag of "iphone-2" and for the extra conversation, so that flag must be
// set before the call.
void PreviewLibrary::loadSampleData() {
    sources_ = {
        {"mac",
         SourceEntry::Kind::macMessages("/sample/chat.db"),
         "Messages on this Mac",
         "macOS 27.0",
         false,
         std::nullopt,
         {}},
        {"iphone-1",
         SourceEntry::Kind::iPhoneBackup("/sample/backup1", false),
         "Sample iPhone",
         "iOS 27.0 \u00b7 backed up 14 Oct 2026",
         false,
         std::nullopt,
         {}},
        {"iphone-2",
         SourceEntry::Kind::iPhoneBackup("/sample/backup2", true),
         "Old iPhone",
         "iOS 26.4 \u00b7 backed up 2 Mar 2026",
         !unlocked_,
         std::nullopt,
         {}},
    };
    announce(LibraryProperty::sources);
    std::vector<LibraryConversation> rows;
    for (const SampleContact& contact : sampleContacts())
        rows.push_back(conversationOf(contact, baseDate()));
    if (unlocked_) {
        // Starts 90 days before the base date (7,776,000 seconds) and is then given a last date 60
        // days before it, replacing the one computed from the message count. It therefore ends
        // before the other conversations begin.
        LibraryConversation ash =
            conversationOf(lockedContact(), baseDate().addingSeconds(-7'776'000));
        ash.conversation.lastDate = baseDate().addingSeconds(-5'184'000);
        rows.push_back(std::move(ash));
    }
    // Newest conversation first. Rows with equal dates keep their table order, and a row without a
    // last date sorts as the oldest.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return a.conversation.lastDate.value_or(Date::distantPast()) >
               b.conversation.lastDate.value_or(Date::distantPast());
    });
    conversations_ = std::move(rows);
    announce(LibraryProperty::conversations);
}

void PreviewLibrary::refresh(std::function<void()> done) {
    isLoading_ = true;
    announce(LibraryProperty::isLoading);
    // The delayed task captures this, which may be gone when it runs. The weak reference is tested
    // before any member is touched.
    std::weak_ptr<int> alive = alive_;
    main_->postAfter(milliseconds(300), [this, alive, done = std::move(done)] {
        if (!alive.expired()) {
            // The lists are filled before loading is announced as over, so an observer that reacts
            // to that finds the new rows.
            loadSampleData();
            isLoading_ = false;
            announce(LibraryProperty::isLoading);
            hasRefreshed_ = true;
            announce(LibraryProperty::hasRefreshed);
        }
        // Runs even when the library is gone, so a caller waiting for the refresh is not left
        // hanging.
        if (done)
            done();
    });
}

void PreviewLibrary::unlock(const std::string&, SecureBytes password,
                            LibraryCompletion<void> done) {
    // The lengths are compared first, which keeps memcmp inside both buffers. Only the yes or no
    // travels into the delayed task, so the password can be wiped now instead of waiting in the
    // queue.
    bool correct = password.size() == samplePassword.size() &&
                   std::memcmp(password.data(), samplePassword.data(), password.size()) == 0;
    password.wipe();
    std::weak_ptr<int> alive = alive_;
    main_->postAfter(milliseconds(600), [this, alive, correct, done = std::move(done)] {
        if (alive.expired())
            return done(Unexpected(LibraryError::of(LibraryError::Kind::cancelled)));
        // A wrong password changes no state, so the caller can simply try again.
        if (!correct)
            return done(Unexpected(LibraryError::of(LibraryError::Kind::wrongPassword)));
        // Set before the reload, which reads it to clear the locked flag and add the extra
        // conversation.
        unlocked_ = true;
        loadSampleData();
        done({});
    });
}

// Reads no folder: the call leaves an error naming it in lastError_, and the sources and
// conversations stay as they were.
void PreviewLibrary::addBackupFolder(const std::filesystem::path& folder) {
    lastError_ = LibraryError::backupUnreadable(folder.string());
    announce(LibraryProperty::lastError);
}

// Each field follows from the row and the message's index, with no randomness, so generating again
// from the same row gives the same messages. An ID that matches no row gives an empty list.
std::vector<Message> PreviewLibrary::generate(const std::string& conversationID) const {
    auto row = std::find_if(conversations_.begin(), conversations_.end(),
                            [&](const LibraryConversation& c) { return c.id == conversationID; });
    if (row == conversations_.end())
        return {};
    Participant contact = row->conversation.participants.empty()
                              ? Participant{"unknown", std::nullopt, false}
                              : row->conversation.participants.front();
    Date start = row->conversation.firstDate.value_or(baseDate());
    std::vector<Message> out;
    // A negative count is raised to zero first; cast directly, it would become a huge size and the
    // reservation would throw.
    out.reserve(
        static_cast<std::size_t>(std::max<std::int64_t>(row->conversation.messageCount, 0)));
    for (std::int64_t i = 0; i < row->conversation.messageCount; ++i) {
        Message::Init init;
        init.id = conversationID + ":" + std::to_string(i);
        init.guid = conversationID + "-guid-" + std::to_string(i);
        init.date = start.addingSeconds(static_cast<double>(i) * messageSpacing);
        // Indexes 1, 4, 7 and so on are the owner's, which leaves two of every three messages to
        // the contact.
        bool fromOwner = i % 3 == 1;
        init.sender = fromOwner ? Participant{"me", std::nullopt, true} : contact;
        init.isFromMe = fromOwner;
        init.service = i % 11 == 0 ? Service::sms : Service::iMessage;
        init.text = sampleTexts[i % 8];
        // Index 4 gets IMG_1004.HEIC and, being even, loses its text, so it is a photo alone.
        // Index 41 gets IMG_1041.HEIC and keeps its text.
        if (i % 37 == 4) {
            Attachment::Init a;
            a.id = conversationID + "-a" + std::to_string(i);
            a.filename = "IMG_" + std::to_string(i + 1000) + ".HEIC";
            a.mimeType = "image/heic";
            a.byteCount = 1'400'000;
            init.attachments.push_back(Attachment(std::move(a)));
            if (i % 2 == 0)
                init.text.clear();
        }
        init.isEdited = i % 29 == 3;
        init.isUnsent = i % 53 == 7;
        // The reaction comes from the other side of the chat: index 2 is the contact's message and
        // reads "Liked by Me", while index 19 is the owner's and names the contact.
        if (i % 17 == 2)
            init.reactions = {"Liked by " + (fromOwner
                                                 ? contact.displayName.value_or(contact.handle)
                                                 : std::string("Me"))};
        // Alternates with the index; the source filter in sampleMessages tests this value.
        init.source = i % 2 == 0 ? SourceKind::iPhoneBackup : SourceKind::macMessages;
        out.push_back(Message(std::move(init)));
    }
    return out;
}

// The whole conversation is generated once and cached unfiltered; the source and date filters run
// on each call, so different queries can share one entry. List order is kept.
std::vector<Message> PreviewLibrary::sampleMessages(const MessageQuery& query) {
    auto cached = cache_.find(query.conversationID);
    if (cached == cache_.end())
        cached = cache_.emplace(query.conversationID, generate(query.conversationID)).first;
    std::vector<Message> out;
    for (const Message& message : cached->second) {
        if (query.sourceIDs) {
            bool kept = std::any_of(query.sourceIDs->begin(), query.sourceIDs->end(),
                                    [&](const std::string& id) {
                                        // Any ID other than "mac" counts as a backup, so
                                        // "iphone-1" and "iphone-2" select the same messages. A
                                        // source list that is present but empty keeps nothing,
                                        // whereas an absent one keeps everything.
                                        SourceKind kind = id == "mac" ? SourceKind::macMessages
                                                                      : SourceKind::iPhoneBackup;
                                        return kind == message.source;
                                    });
            if (!kept)
                continue;
        }
        if (query.dateRange && !query.dateRange->contains(message.date))
            continue;
        out.push_back(message);
    }
    return out;
}

void PreviewLibrary::messages(const MessageQuery& query, std::stop_token,
                              LibraryCompletion<std::vector<Message>> done) {
    // The result is computed while the task is being built, so the query reference is not needed
    // after the return. Only the delivery waits.
    main_->post([done = std::move(done), result = sampleMessages(query)]() mutable {
        done(std::move(result));
    });
}

void PreviewLibrary::events(const MessageQuery&, std::stop_token,
                            LibraryCompletion<std::vector<ConversationEvent>> done) {
    // The sample conversations have no events, so this succeeds with an empty list.
    main_->post([done = std::move(done)] { done(std::vector<ConversationEvent>{}); });
}

void PreviewLibrary::attachmentURL(const Attachment& attachment,
                                   LibraryCompletion<std::optional<std::filesystem::path>> done) {
    // The path is copied into the task because the attachment reference may not last until it
    // runs.
    main_->post([done = std::move(done), url = attachment.localURL] { done(url); });
}

void PreviewLibrary::closeAll() {
    // Drops only generated messages, which the next read builds again. The lists and the unlocked
    // state remain.
    cache_.clear();
}

void PreviewLibrary::openWhatsAppExport(
    const std::vector<std::filesystem::path>& urls, std::stop_token stop,
    LibraryCompletion<WhatsApp::WhatsAppExportFile::Opened> done) {
    // The same reader as the core library's, off the calling thread; the result comes back on
    // it. A stop asked for before it is delivered turns any result into the cancellation.
    background_->post([urls, stop, main = main_, done = std::move(done)]() mutable {
        // This task uses its own copies and the captured main executor, never a member, so it
        // needs no check that the library still exists.
        auto opened = WhatsApp::WhatsAppExportFile::open(urls, stop);
        LibraryResult<WhatsApp::WhatsAppExportFile::Opened> result =
            opened ? LibraryResult<WhatsApp::WhatsAppExportFile::Opened>(std::move(*opened))
                   : Unexpected(WhatsAppLibrary::sourceError(opened.error()));
        main->post([stop, done = std::move(done), result = std::move(result)]() mutable {
            if (stop.stop_requested())
                return done(Unexpected(LibraryError::of(LibraryError::Kind::cancelled)));
            done(std::move(result));
        });
    });
}

void PreviewLibrary::importWhatsAppExport(const WhatsApp::WhatsAppExportFile::Opened&,
                                          const WhatsApp::WhatsAppParseOptions&,
                                          std::optional<std::string>, std::stop_token,
                                          LibraryCompletion<SourceEntry> done) {
    // Refuses every import without looking at the file or options; the refusal is posted so that
    // it arrives after the call has returned.
    main_->post([done = std::move(done)] {
        done(Unexpected(LibraryError::whatsAppImport(std::string(importRefusal), std::nullopt)));
    });
}

void PreviewLibrary::removeWhatsAppExport(const std::string&, std::function<void()> done) {
    // Nothing was imported, so there is nothing to remove and only the completion is posted.
    if (done)
        main_->post(std::move(done));
}

void PreviewLibrary::exportConversation(const ExportRequest& request, ExportProgress progress,
                                        std::stop_token stop,
                                        LibraryCompletion<ExportSummary> done) {
    // Called directly, before this function returns, unlike the completion.
    if (progress)
        progress(0, "Reading messages");
    auto row =
        std::find_if(conversations_.begin(), conversations_.end(),
                     [&](const LibraryConversation& c) { return c.id == request.conversationID; });
    if (row == conversations_.end()) {
        main_->post([done = std::move(done)] {
            done(Unexpected(LibraryError::of(LibraryError::Kind::conversationNotFound)));
        });
        return;
    }
    // The sample conversation goes through the real export: the folder holds a real exhibit of
    // the messages the window showed, with the generated photos listed as missing.
    std::optional<DayRange> range;
    if (request.dateRange)
        range = DayRange{request.dateRange->lower, request.dateRange->upper};
    // Shared pointers let the background task keep the messages, request and conversation alive by
    // copying pointers rather than records.
    auto merged = std::make_shared<MergedMessages>();
    // Each sample message was found once, in its own source: the merge records nothing more.
    merged->messages = sampleMessages({request.conversationID, range, request.sourceIDs});
    auto resolved = std::make_shared<ExportRequest>(
        VellumarkLibrary::resolveRequestIDs(request, merged->messages));
    // Copied from the row because a refresh can replace conversations_ while the export is still
    // running.
    auto conversation = std::make_shared<Conversation>(row->conversation);
    std::weak_ptr<int> alive = alive_;
    background_->post([=, main = main_, done = std::move(done)]() mutable {
        auto cancellation = std::make_shared<ExportCancellation>(stop);
        ExportEnvironment environment;
        environment.redactionTerms = resolved->redactionTerms;
        environment.cancellation = cancellation;
        environment.version = VellumarkVersion::current();
        // No store was read, so the exhibit names none and says where its messages came from.
        environment.sourceNotes = {std::string(sampleSourceNote)};
        using namespace std::chrono;
        // Taken when the background task starts, not when the export was asked for.
        Date now =
            Date::fromUnixSeconds(duration<double>(system_clock::now().time_since_epoch()).count());
        ExhibitPdfEngine engine;
        // The namespace qualifier matters: inside this member function the bare name would find
        // the member itself.
        auto summary = vellumark::exportConversation(*resolved, *conversation, *merged, {}, {}, now,
                                                     environment, progress, engine);
        LibraryResult<ExportSummary> result =
            summary ? LibraryResult<ExportSummary>(std::move(*summary))
                    : Unexpected(libraryErrorFromError(summary.error()));
        main->post([alive, done = std::move(done), result = std::move(result)]() mutable {
            // If the library went away meanwhile, the caller gets the cancellation even when the
            // export itself succeeded.
            if (alive.expired())
                return done(Unexpected(LibraryError::of(LibraryError::Kind::cancelled)));
            done(std::move(result));
        });
    });
}

} // namespace vellumark
