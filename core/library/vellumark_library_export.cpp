// Export through the library: the conversation is read exactly as for the window, the picks and
// redactions are moved onto the merged messages, the sources read are fingerprinted and the
// export driver writes the folder. Every lease is released and the load counter restored on every
// way out.
#include <chrono>
#include <set>

#include "core/export/export_driver.h"
#include "core/export_records/export_cancellation.h"
#include "core/export_records/export_redaction.h"
#include "core/export_records/vellumark_version.h"
#include "core/library/detail/vellumark_library_tasks.h"
#include "core/library/library_error_mapping.h"
#include "core/library/vellumark_library.h"
#include "core/render/document_builder.h"

namespace vellumark {
namespace {

using SummaryResult = Expected<ExportSummary, LibraryError>;

// Carries an export from the requested conversation to the driver in chained steps, each started
// by the callback of the one before: prepare the sources, read the messages, read the calls if
// wanted, then write. WhatsApp conversations branch off after the preparation and use the same
// writing task at the end. One ExportInputs object is filled along the way and consumed by the
// write. Sources are leased before they are read and stay leased until the write has ended, while
// a shared ExportRun lets later steps notice that sources were closed. Message IDs in the request
// are translated only once the merged list exists.
Date now() {
    using namespace std::chrono;
    // A duration of double keeps the fraction of a second, and system_clock counts from the Unix
    // epoch, so the count serves directly as Unix seconds.
    return Date::fromUnixSeconds(duration<double>(system_clock::now().time_since_epoch()).count());
}

// An absent interval stays absent, which the WhatsApp reader treats as no date limit rather than
// as an empty range.
std::optional<DayRange> dayRange(const std::optional<DateInterval>& interval) {
    if (!interval)
        return std::nullopt;
    return DayRange{interval->lower, interval->upper};
}

// Everything one export gathers before writing. It is held by shared_ptr because the steps that
// fill it and the task that uses it outlive the call that created it. The steps follow one
// another, so it carries no lock.
struct ExportInputs {
    // Still holds the message IDs as they were requested; runDriver works on a translated copy.
    ExportRequest request;
    Conversation conversation;
    // Moved out by runDriver, so nothing may read it after the driver has been called.
    MergedMessages merged;
    std::vector<Call> calls;
    std::vector<SourceInfo> sources;
    std::vector<std::string> notes;
    // Filled during the read for WhatsApp conversations, and at the start of the writing task for
    // the others.
    std::vector<SourceFingerprint> fingerprints;
    // Member sources whose messages could not be read into this export.
    std::vector<LibraryReading::SourceNotRead> notRead;
};

// Runs once per export: the merged list is handed to the driver, which keeps its records
// instead of copying them.
SummaryResult runDriver(ExportInputs& inputs, const ExportCancellationRef& cancellation,
                        MaterializeAttachment materialize, AttachmentRoots roots,
                        const ExportProgress& progress) {
    // Has to come before the driver call, because the translation reads the merged messages and
    // that call moves them away.
    ExportRequest request =
        VellumarkLibrary::resolveRequestIDs(inputs.request, inputs.merged.messages);
    // A cancellation that arrived during the reading or the fingerprinting ends here, before the
    // driver is started.
    if (cancellation->isCancelled())
        return Unexpected(LibraryError::of(LibraryError::Kind::cancelled));
    ExportEnvironment environment;
    environment.redactionTerms = request.redactionTerms;
    environment.cancellation = cancellation;
    environment.materialize = std::move(materialize);
    environment.attachmentRoots = std::move(roots);
    environment.sourceFingerprints = inputs.fingerprints;
    environment.version = VellumarkVersion::current();
    environment.sourceNotes = inputs.notes;
    environment.sourcesNotRead = inputs.notRead;
    ExhibitPdfEngine engine;
    // The call to now() fixes the time of the export at the start of the driver, not at the time
    // of the request.
    auto summary =
        exportConversation(request, inputs.conversation, std::move(inputs.merged), inputs.calls,
                           inputs.sources, now(), environment, progress, engine);
    if (!summary)
        return Unexpected(libraryErrorFromError(summary.error()));
    return std::move(*summary);
}

// The writing task: `prepare` (the fingerprints, when there are any to take) and the driver. A
// stop of the task reaches the export's cancellation flag for as long as the task runs, so every
// check deep inside the export sees it.
std::function<SummaryResult(std::stop_token)>
writingTask(std::shared_ptr<ExportInputs> inputs,
            std::function<Expected<void, LibraryError>()> prepare,
            ExportCancellationRef cancellation, MaterializeAttachment materialize,
            AttachmentRoots roots, ExportProgress progress) {
    // Captures by value, since the task runs after this function has returned. The inputs are
    // shared, so what `prepare` stores in them is what runDriver then reads.
    return [=](std::stop_token token) -> SummaryResult {
        // If the stop was requested before this line, the callback runs at once in the
        // constructor. Its destructor detaches it when the task returns, so a later stop no longer
        // touches the flag.
        std::stop_callback cancelOnStop(token, [&cancellation] { cancellation->cancel(); });
        // An empty function means the fingerprints are already in the inputs. If preparing fails,
        // the driver is not started.
        if (prepare) {
            if (auto prepared = prepare(); !prepared)
                return Unexpected(prepared.error());
        }
        return runDriver(*inputs, cancellation, materialize, roots, progress);
    };
}

} // namespace

// Rewrites the redactions and picks of a request so that they name messages of the merged list.
// Merging can fold several copies of a message into one, so an ID taken from any copy must lead to
// the one that was kept. The request passed in is left unchanged.
ExportRequest VellumarkLibrary::resolveRequestIDs(const ExportRequest& request,
                                                  const std::vector<Message>& messages) {
    std::unordered_map<std::string, std::string> alias;
    for (const Message& message : messages) {
        // A message's own ID and evidence ID are assigned and so replace an earlier entry, while
        // the IDs merged into it are only added where the key is free. With a message "A:1" that
        // absorbed "B:7", both keys lead to "A:1".
        alias[message.id] = message.id;
        alias[message.evidenceID()] = message.id;
        for (const std::string& merged : message.mergedIDs())
            alias.emplace(merged, message.id);
    }
    auto aliasOf = [&](const std::string& id) {
        // An ID that no message knows is kept as it is instead of being dropped.
        auto found = alias.find(id);
        return found == alias.end() ? id : found->second;
    };
    ExportRequest copy = request;
    std::vector<Redaction> moved;
    // Remembers the target messages in the order they first appear, so the result follows the
    // request and not the dictionary's own order.
    std::vector<std::string> order;
    // Taken by value because the request is const and the message ID is changed.
    for (Redaction redaction : request.redactions) {
        redaction.messageID = aliasOf(redaction.messageID);
        if (std::find(order.begin(), order.end(), redaction.messageID) == order.end())
            order.push_back(redaction.messageID);
        moved.push_back(std::move(redaction));
    }
    // Two redactions that now point at the same message become one. Redactions on "A:1" and "B:7"
    // from the example above both move to "A:1", `order` holds that ID once, and the copy ends up
    // with a single redaction for it.
    RedactionDictionary merged = ExportRedaction::mergedByMessage(moved);
    copy.redactions.clear();
    for (const std::string& id : order) {
        if (auto found = merged.find(id); found != merged.end())
            copy.redactions.push_back(found->second);
    }
    // The copy began with the requested picks, so they are cleared before the translated ones go
    // in. Picks of two copies of one message collapse into one.
    copy.pickedMessageIDs.clear();
    for (const std::string& id : request.pickedMessageIDs)
        copy.pickedMessageIDs.insert(aliasOf(id));
    return copy;
}

// Captures the two stores and not the library, so the returned function can be called from the
// writing task without touching the library object.
MaterializeAttachment VellumarkLibrary::materializeFunction() const {
    std::shared_ptr<OpenSourceStore> store = store_;
    std::shared_ptr<WhatsAppExportStore> waStore = waStore_;
    return [store, waStore](const Attachment& attachment) -> std::optional<std::filesystem::path> {
        auto file = materializeIn(*store, *waStore, attachment);
        // A failed lookup and an attachment without a file both come back as nullopt, so the
        // caller cannot tell them apart here.
        return file ? *file : std::nullopt;
    };
}

// Looks the source up at each call, so the answer reflects what the store holds at that moment.
// The result is nullopt when the attachment names no source, the source is not in the store, or it
// has no roots.
AttachmentRoots VellumarkLibrary::attachmentRootsFunction() const {
    std::shared_ptr<OpenSourceStore> store = store_;
    return
        [store](const Attachment& attachment) -> std::optional<std::vector<std::filesystem::path>> {
            if (!attachment.sourceEntryID)
                return std::nullopt;
            auto source = store->source(*attachment.sourceEntryID);
            if (!source || source->attachmentRoots.empty())
                return std::nullopt;
            return source->attachmentRoots;
        };
}

// Starts the export and returns before it is finished; the outcome arrives through `done`. Once
// the load count is raised, each path has to end in one call of `finish`.
void VellumarkLibrary::exportConversation(const ExportRequest& request, ExportProgress progress,
                                          std::stop_token stop,
                                          LibraryCallback<ExportSummary> done) {
    auto row =
        std::find_if(conversations_.begin(), conversations_.end(),
                     [&](const LibraryConversation& c) { return c.id == request.conversationID; });
    if (row == conversations_.end()) {
        // Posted instead of called directly, so `done` does not run inside this call. The weak
        // pointer drops the message if the library has gone by then. The load count has not been
        // raised yet, so there is nothing to restore.
        std::weak_ptr<Shared> alive = shared_;
        main_.post([alive, done] {
            if (alive.lock())
                done(Unexpected(LibraryError::of(LibraryError::Kind::conversationNotFound)));
        });
        return;
    }
    // Copied because the later steps run after this call, when the iterator into conversations_
    // may no longer be valid.
    LibraryConversation found = *row;
    changeLoadCount(+1);
    if (progress)
        progress(0.0, "Reading messages");
    auto run = std::make_shared<ExportRun>();
    // The list holds weak pointers and the callbacks own the run, so a finished export expires by
    // itself. Its leftover entry is removed when the next export starts.
    std::erase_if(exportRuns_, [](const auto& weak) { return weak.expired(); });
    exportRuns_.push_back(run);
    // Lowers the count before calling `done`, so the caller already sees the export as over. Only
    // failures are relabelled: a success passes through even if sources were closed after the
    // write.
    auto finish = [this, done, run](SummaryResult result) {
        // Sources closed under the export leave it without what it read: it is reported as gone,
        // not as a damaged source or a cancellation the user never asked for.
        if (!result && run->sourcesClosed)
            result = Unexpected(LibraryError::of(LibraryError::Kind::sourceNotFound));
        changeLoadCount(-1);
        done(std::move(result));
    };
    prepareSources(
        request.conversationID, request.sourceIDs, [=, this](std::optional<LibraryError> problem) {
            if (problem)
                return finish(Unexpected(*problem));
            // The membership check matters as well as the ID prefix, because
            // exportWhatsAppConversation indexes members_ with this ID and would otherwise insert
            // an empty entry.
            if (WhatsAppLibrary::isWhatsAppConversation(found.id) && members_.contains(found.id))
                return exportWhatsAppConversation(request, found, run, progress, stop, finish);
            auto members = conversationMembers(found.id, request.sourceIDs);
            if (!members)
                return finish(Unexpected(members.error()));
            // From here on the leases belong to this export, and each path must call
            // releaseMembers before it finishes.
            auto leased = std::move(members->leased);
            auto notRead = std::move(members->notRead);
            using Read = Expected<LibraryReading::ConversationRead, LibraryError>;
            std::optional<DayRange> range = dayRange(request.dateRange);
            detached<Read>(
                stop,
                [leased, range](std::stop_token token) {
                    return LibraryReading::readConversation(leased, range, token);
                },
                [=, this](Read read) {
                    // `finish` only relabels failures, so a read that succeeded although its
                    // sources were closed has to be turned into a failure here.
                    if (read && run->sourcesClosed)
                        read = Unexpected(LibraryError::of(LibraryError::Kind::sourceNotFound));
                    if (!read) {
                        LibraryReading::releaseMembers(leased);
                        return finish(Unexpected(read.error()));
                    }
                    // Must run before the notes and the unread sources are moved out of the read
                    // below.
                    LibraryReading::noteSourcesNotRead(*read, notRead);
                    auto inputs = std::make_shared<ExportInputs>();
                    inputs->request = request;
                    inputs->conversation = found.conversation;
                    inputs->conversation.events = read->events;
                    inputs->conversation.earlierEvents = read->earlierEvents;
                    inputs->merged = std::move(read->merged);
                    inputs->notes = std::move(read->notes);
                    inputs->notRead = std::move(read->notRead);
                    // Several members can come from one source, so it is collected once by
                    // pointer. Members from A, A and B give A and B, and each is then
                    // fingerprinted once.
                    std::vector<std::shared_ptr<OpenSource>> toFingerprint;
                    for (const auto& member : leased) {
                        if (std::find(toFingerprint.begin(), toFingerprint.end(), member.source) ==
                            toFingerprint.end())
                            toFingerprint.push_back(member.source);
                    }
                    // The sources are described as they were read, from the leased sources
                    // themselves: a refresh meanwhile may have put others in their place.
                    for (const std::string& id : found.sourceIDs) {
                        auto leasedSource =
                            std::find_if(toFingerprint.begin(), toFingerprint.end(),
                                         [&](const auto& source) { return source->entryID == id; });
                        if (leasedSource != toFingerprint.end())
                            inputs->sources.push_back((*leasedSource)->info());
                    }

                    // Kept as a function because it runs either at once or after the calls have
                    // been read. The members' leases are still held when it starts.
                    auto write = [=, this] {
                        // Runs inside the writing task, ahead of the driver, so the fingerprints
                        // are in the inputs by the time runDriver copies them.
                        auto fingerprint = [inputs,
                                            toFingerprint]() -> Expected<void, LibraryError> {
                            auto fingerprints = sourceFingerprints(toFingerprint);
                            if (!fingerprints)
                                return Unexpected(fingerprints.error());
                            inputs->fingerprints = std::move(*fingerprints);
                            return {};
                        };
                        // Reading the calls may have taken a while, so the closed state is looked
                        // at again before a write is started.
                        if (run->sourcesClosed) {
                            LibraryReading::releaseMembers(leased);
                            return finish(
                                Unexpected(LibraryError::of(LibraryError::Kind::sourceNotFound)));
                        }
                        detached<SummaryResult>(stop,
                                                writingTask(inputs, fingerprint, run->cancellation,
                                                            materializeFunction(),
                                                            attachmentRootsFunction(), progress),
                                                [=](SummaryResult summary) {
                                                    // Leases are given back before the caller hears of
                                                    // the result, whether the write succeeded or failed.
                                                    LibraryReading::releaseMembers(leased);
                                                    finish(std::move(summary));
                                                });
                    };
                    if (!request.includeCalls)
                        return write();
                    std::vector<std::shared_ptr<OpenSource>> callSources;
                    // Calls are sought in the open sources at large, not just in the
                    // conversation's members, but a selection in the request still limits them.
                    for (auto& source : openSourcesInOrder()) {
                        if (request.sourceIDs &&
                            std::find(request.sourceIDs->begin(), request.sourceIDs->end(),
                                      source->entryID) == request.sourceIDs->end())
                            continue;
                        // Only sources that granted a lease are kept, so the release loop
                        // afterwards matches the leases exactly.
                        if (source->lease())
                            callSources.push_back(std::move(source));
                    }
                    using Calls = Expected<LibraryReading::CallsRead, LibraryError>;
                    Conversation conversation = found.conversation;
                    detached<Calls>(
                        stop,
                        [callSources, conversation, range](std::stop_token token) -> Calls {
                            if (token.stop_requested())
                                return Unexpected(LibraryError::of(LibraryError::Kind::cancelled));
                            return LibraryReading::readCalls(callSources, conversation, range,
                                                             token);
                        },
                        [=](Calls calls) {
                            // The call leases end here for success and failure alike. The member
                            // leases last longer, since the write still needs those sources.
                            for (const auto& source : callSources)
                                source->releaseLease();
                            if (!calls) {
                                LibraryReading::releaseMembers(leased);
                                return finish(Unexpected(calls.error()));
                            }
                            inputs->calls = std::move(calls->calls);
                            // Appended, so the notes about the messages stay ahead of those about
                            // the calls.
                            inputs->notes.insert(inputs->notes.end(), calls->notes.begin(),
                                                 calls->notes.end());
                            write();
                        });
                });
        });
}

// The WhatsApp branch of exportConversation. The `done` it receives is that method's `finish`,
// which restores the load count, so each path here must call it once.
void VellumarkLibrary::exportWhatsAppConversation(const ExportRequest& request,
                                                  const LibraryConversation& row,
                                                  std::shared_ptr<ExportRun> run,
                                                  ExportProgress progress, std::stop_token stop,
                                                  LibraryCallback<ExportSummary> done) {
    std::vector<LibraryReading::SourceNotRead> notRead;
    // The items that name a backup hold a lease on it, which this method gives back through
    // `release`. The sources that could not be used are reported in notRead.
    auto items = whatsAppItems(members_[row.id], request.sourceIDs, &notRead);
    // With a selection of sources, an empty result means that none of those chosen could supply
    // the chat; without one, the conversation itself has nothing left to read.
    if (items.empty())
        return done(Unexpected(LibraryError::of(request.sourceIDs
                                                    ? LibraryError::Kind::sourceNotFound
                                                    : LibraryError::Kind::conversationNotFound)));
    auto release = [items] {
        for (const auto& item : items) {
            if (item.backup)
                item.backup->releaseLease();
        }
    };
    auto inputs = std::make_shared<ExportInputs>();
    inputs->request = request;
    inputs->conversation = row.conversation;
    inputs->notRead = notRead;
    // Two items may name the same source, for example two chats of one backup, and the export
    // describes it once.
    std::set<std::string> seen;
    for (const auto& item : items) {
        if (item.exportSource && seen.insert(item.exportSource->entryID()).second)
            inputs->sources.push_back(item.exportSource->info());
        if (item.backup && seen.insert(item.backup->entryID).second)
            inputs->sources.push_back(item.backup->whatsApp->info());
    }
    std::optional<DayRange> range = dayRange(request.dateRange);
    using Read = Expected<bool, LibraryError>;
    detached<Read>(
        stop,
        [items, range, inputs](std::stop_token token) -> Read {
            // The exports are checked before any message is read, so a failed check ends the work
            // early.
            for (const auto& item : items) {
                if (!item.exportSource)
                    continue;
                if (auto unchanged = item.exportSource->checkUnchanged(); !unchanged)
                    return Unexpected(WhatsAppLibrary::importError(unchanged.error()));
            }
            auto read = WhatsAppLibrary::readWhatsAppConversation(items, range, token);
            if (!read)
                return Unexpected(read.error());
            std::vector<SourceFingerprint> fingerprints;
            std::set<std::string> fingerprinted;
            for (const auto& item : items) {
                // An export brings fingerprints it already stores, while a backup's are asked for
                // here and can fail. This is why the writing task below gets no `prepare`
                // function.
                if (item.exportSource &&
                    fingerprinted.insert(item.exportSource->entryID()).second) {
                    const auto& stored = item.exportSource->fingerprints();
                    fingerprints.insert(fingerprints.end(), stored.begin(), stored.end());
                }
                if (item.backup && fingerprinted.insert(item.backup->entryID).second) {
                    auto files = item.backup->whatsAppFingerprintFiles();
                    if (!files)
                        return Unexpected(files.error());
                    fingerprints.insert(fingerprints.end(), files->begin(), files->end());
                }
            }
            inputs->fingerprints = SourceFingerprint::uniqued(fingerprints);
            inputs->merged = std::move(read->merged);
            inputs->notes = std::move(read->notes);
            std::vector<std::string> notReadNotes;
            for (const auto& source : inputs->notRead)
                notReadNotes.push_back(LibraryReading::notReadNote(source));
            // Sources that could not be read are named ahead of the notes on how the rest was
            // read.
            inputs->notes.insert(inputs->notes.begin(), notReadNotes.begin(), notReadNotes.end());
            inputs->conversation.events = std::move(read->events);
            inputs->conversation.earlierEvents = std::move(read->earlierEvents);
            // The value itself carries nothing: the results travel in the shared inputs, and only
            // the failure side is used.
            return true;
        },
        [=, this](Read read) {
            // Data read from sources that were closed meanwhile is discarded, even when the read
            // reported success.
            if (read && run->sourcesClosed)
                read = Unexpected(LibraryError::of(LibraryError::Kind::sourceNotFound));
            if (!read) {
                release();
                return done(Unexpected(read.error()));
            }
            detached<SummaryResult>(stop,
                                    writingTask(inputs, {}, run->cancellation,
                                                materializeFunction(), attachmentRootsFunction(),
                                                progress),
                                    [release, done](SummaryResult summary) {
                                        release();
                                        done(std::move(summary));
                                    });
        });
}

} // namespace vellumark
