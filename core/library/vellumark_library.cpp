// The facade's state lives on the main thread; background work gets copies of what it needs and
// hands its result back through the main executor. Results that arrive after the library is gone
// are dropped.
#include "core/library/vellumark_library.h"

#include <algorithm>
#include <limits>
#include <set>

#include <sys/stat.h>

#include "core/library/detail/vellumark_library_tasks.h"
#include "core/library/library_error_mapping.h"
#include "core/library/source_opening.h"
#include "core/storage/safe_file.h"
#include "core/storage/temporary_storage.h"

namespace vellumark {

// What one refresh carries from step to step. It is held by shared pointer because each background
// step's continuation captures it, and it reaches the library's own fields only in finishApply.
struct VellumarkLibrary::RefreshState {
    DiscoveryResult result;
    // The locations as they were when the refresh began, so a folder changed meanwhile does not
    // mix into the sources still to be opened.
    LibraryLocations locations;
    std::map<std::string, DiscoveredSource> discovered;
    std::vector<LibraryError> problems;
    // Why an opening failed, by entry id; finishApply copies it into entries that have no reason
    // yet.
    std::map<std::string, std::string> reasons;
};

namespace {

using OpenResult = Expected<std::shared_ptr<OpenSource>, LibraryError>;

// For these kinds openNext shows the error's bare detail as the reason, and for the others the
// full description.
bool isUnreadableCase(const LibraryError& error) {
    return error.kind == LibraryError::Kind::backupUnreadable ||
           error.kind == LibraryError::Kind::messagesUnreadable;
}

// Expects only sources whose lease() succeeded, each listed once per lease taken, so that leases
// and releases balance.
void releaseAll(const std::vector<std::shared_ptr<OpenSource>>& leased) {
    for (const auto& source : leased)
        source->releaseLease();
}

// 1,048,576 bytes, used by both ways of copying an attachment.
constexpr std::size_t copyBufferSize = 1024 * 1024;

constexpr std::string_view lockedReason = "it is locked; unlock it with its backup password";
constexpr std::string_view goneReason = "it is no longer available";

// Gives a phrase rather than a sentence, because markNotRead sets it in brackets inside a longer
// sentence. A wrong password and a missing one read the same here.
std::string notReadReason(const LibraryError& error) {
    switch (error.kind) {
    case LibraryError::Kind::passwordRequired:
    case LibraryError::Kind::wrongPassword:
        return std::string(lockedReason);
    case LibraryError::Kind::noAccess:
        return "access to it was refused";
    case LibraryError::Kind::sourceNotFound:
        return std::string(goneReason);
    case LibraryError::Kind::backupUnreadable:
    case LibraryError::Kind::messagesUnreadable:
        // Without a detail the switch is left and the general description below is used, so the
        // reason is not blank.
        if (!error.detail.empty())
            return error.detail;
        break;
    default:
        break;
    }
    std::string sentence = description(error);
    // The closing full stop goes, as the surrounding sentence brings its own: "... are left out
    // (reason)."
    if (sentence.ends_with('.'))
        sentence.pop_back();
    return sentence;
}

} // namespace

// With no background executor passed in, the library makes its own threads and background_ refers
// to them. ownThreads_ therefore has to be declared before background_ in the class, since members
// are initialised in order of declaration.
VellumarkLibrary::VellumarkLibrary(LibraryLocations locations, Executor& mainExecutor,
                                   Executor* backgroundExecutor)
    : main_(mainExecutor),
      ownThreads_(backgroundExecutor ? nullptr : std::make_unique<BackgroundThreads>()),
      background_(backgroundExecutor ? *backgroundExecutor : *ownThreads_),
      shared_(std::make_shared<Shared>()), locations_(std::move(locations)),
      store_(std::make_shared<OpenSourceStore>()),
      waStore_(std::make_shared<WhatsAppExportStore>()) {}

VellumarkLibrary::~VellumarkLibrary() {
    // The order matters. Dropping shared_ first makes results still waiting in the main queue fail
    // their weak lock, then the library's own threads are joined, and only then are the sources
    // closed, when those threads can no longer be reading them.
    shared_.reset();
    if (ownThreads_)
        ownThreads_->stopAndJoin();
    store_->closeAllSources();
}

void VellumarkLibrary::setChangeObserver(std::function<void(LibraryField)> observer) {
    observer_ = std::move(observer);
}

void VellumarkLibrary::announce(LibraryField field) {
    // Runs the observer at once, inside the setter that changed the field, so the observer already
    // sees the new value.
    if (observer_)
        observer_(field);
}

void VellumarkLibrary::setSources(std::vector<SourceEntry> value) {
    // The list is replaced as a whole and announced even when nothing in it differs. Changes to
    // sources_ go through here, so that the observer hears of them.
    sources_ = std::move(value);
    announce(LibraryField::sources);
}

void VellumarkLibrary::setConversations(std::vector<LibraryConversation> value) {
    conversations_ = std::move(value);
    announce(LibraryField::conversations);
}

void VellumarkLibrary::setAccessStatus(AccessStatus value) {
    accessStatus_ = value;
    announce(LibraryField::accessStatus);
}

void VellumarkLibrary::setHasRefreshed(bool value) {
    hasRefreshed_ = value;
    announce(LibraryField::hasRefreshed);
}

void VellumarkLibrary::setLastError(std::optional<LibraryError> value) {
    lastError_ = std::move(value);
    announce(LibraryField::lastError);
}

void VellumarkLibrary::changeLoadCount(int delta) {
    // Loads nest: a refresh counts 1, the rebuild inside it makes 2, and isLoading_ turns false
    // only when both have been taken back. Each +1 needs its -1 on every path, failures included.
    loadCount_ += delta;
    isLoading_ = loadCount_ > 0;
    announce(LibraryField::isLoading);
}

// MARK: refresh

void VellumarkLibrary::refresh(std::function<void()> done) {
    // Held until the rebuild has ended, so isLoading_ does not flicker between discovery, opening
    // and indexing.
    changeLoadCount(+1);
    // The background task works on a copy, because locations_ belongs to the main thread and may
    // change while discovery runs.
    LibraryLocations copy = locations_;
    inBackground<DiscoveryResult>(
        [copy] { return SourceDiscovery::discoverSources(copy); },
        [this, copy, done](DiscoveryResult result) {
            auto state = std::make_shared<RefreshState>();
            state->result = std::move(result);
            state->locations = copy;
            // The steps run strictly one after another: discovery, dropping stale sources, opening
            // new ones, publishing the entries, then rebuilding the conversations from what is
            // open.
            applyDiscovery(state, [this, state, done] {
                rebuildConversations(state->problems, [this, state, done] {
                    // The rebuild has just set lastError_ from the collected problems. Refused
                    // access is reported only if none of them took that place.
                    if (state->result.accessDenied && !lastError_)
                        setLastError(LibraryError::of(LibraryError::Kind::noAccess));
                    changeLoadCount(-1);
                    if (done)
                        done();
                });
            });
        });
}

void VellumarkLibrary::applyDiscovery(std::shared_ptr<RefreshState> state,
                                      std::function<void()> done) {
    // emplace keeps the first entry if two share an id.
    for (const DiscoveredSource& found : state->result.sources)
        state->discovered.emplace(found.entry.id, found);

    for (const std::string& id : store_->order()) {
        auto open = store_->source(id);
        auto fresh = state->discovered.find(id);
        // An open source is kept only if discovery found it again with the same fingerprint and it
        // is still usable. A backup made anew has another fingerprint, so its old source is
        // removed here and openNext can open the new state.
        bool stays = open && fresh != state->discovered.end() &&
                     fresh->second.fingerprint == open->fingerprint && open->isUsable();
        if (!stays)
            store_->remove(id);
    }
    // Discovery's problems go first, and rebuildConversations takes the front one as lastError_,
    // so they win over problems met while opening.
    state->problems = state->result.problems;
    openNext(std::move(state), 0, std::move(done));
}

// Opens the sources one at a time. The loop skips entries that need no opening, starts a
// background task for the first that does and returns; the result resumes at index + 1. With a
// locked, an already open and a new entry, 0 and 1 are skipped, 2 is opened, and the call with 3
// goes on to finishApply.
void VellumarkLibrary::openNext(std::shared_ptr<RefreshState> state, std::size_t index,
                                std::function<void()> done) {
    const auto& list = state->result.sources;
    for (; index < list.size(); ++index) {
        const DiscoveredSource& element = list[index];
        if (element.unreadable) {
            state->problems.push_back(*element.unreadable);
            continue;
        }
        // Sources that applyDiscovery kept are already in the store, and locked ones wait for
        // unlock(), which brings the password.
        if (store_->source(element.entry.id) || element.entry.isLocked)
            continue;
        // The task gets its own copy of the entry and locations, so it does not reach into state,
        // which the main thread goes on changing.
        DiscoveredSource copy = element;
        LibraryLocations locations = state->locations;
        inBackground<OpenResult>(
            [copy, locations] {
                return SourceOpening::openDiscoveredSource(copy, nullptr, locations);
            },
            [this, state, index, done, id = element.entry.id](OpenResult opened) {
                if (opened) {
                    store_->add(std::move(*opened));
                } else {
                    const LibraryError& error = opened.error();
                    state->problems.push_back(error);
                    // Refused access is recorded as a problem but leaves no reason on the entry;
                    // finishApply shows it through the access status instead.
                    if (error.kind != LibraryError::Kind::noAccess)
                        state->reasons[id] =
                            isUnreadableCase(error) ? error.detail : description(error);
                }
                openNext(state, index + 1, done);
            });
        return;
    }
    finishApply(std::move(state), std::move(done));
}

void VellumarkLibrary::finishApply(std::shared_ptr<RefreshState> state,
                                   std::function<void()> done) {
    // Replaced only now, when the openings are over; until then the other methods go on using the
    // previous discovery.
    discovered_ = state->discovered;
    std::vector<SourceEntry> entries;
    for (const DiscoveredSource& element : state->result.sources) {
        SourceEntry entry = element.entry;
        auto open = store_->source(entry.id);
        // Discovery may list an encrypted backup as locked although it was unlocked earlier and
        // stayed open through the refresh. An open source settles it.
        if (open)
            entry.isLocked = false;
        // A reason given by discovery itself takes precedence over one from the attempt to open.
        if (!entry.unreadableReason) {
            if (auto reason = state->reasons.find(entry.id); reason != state->reasons.end())
                entry.unreadableReason = reason->second;
        }
        entry.warnings = open ? sourceReadIssues(*open) : std::vector<std::string>{};
        entries.push_back(std::move(entry));
    }
    // Imported WhatsApp exports are not part of the discovery result, so they are added again
    // after it. Otherwise every refresh would drop them from the list.
    entries.insert(entries.end(), waEntries_.begin(), waEntries_.end());
    setSources(std::move(entries));
    // Refused access counts only while there are no imported exports. With access denied and one
    // export present, sources_ is not empty and the status becomes granted.
    if (state->result.accessDenied && waEntries_.empty())
        setAccessStatus(AccessStatus::needsFullDiskAccess);
    else if (sources_.empty())
        setAccessStatus(AccessStatus::nothingFound);
    else
        setAccessStatus(AccessStatus::granted);
    setHasRefreshed(true);
    done();
}

void VellumarkLibrary::reloadConversations(std::function<void()> done) {
    // No earlier problems are passed on, so lastError_ afterwards tells only of this build and is
    // cleared if it had none.
    rebuildConversations({}, std::move(done));
}

void VellumarkLibrary::rebuildConversations(std::vector<LibraryError> problems,
                                            std::function<void()> done) {
    changeLoadCount(+1);
    // Every source the build reads is leased for the whole build.
    std::vector<std::shared_ptr<OpenSource>> leased;
    // A source that refuses its lease is left out of the index. The order follows the sidebar, and
    // the build receives the sources in that order.
    for (auto& source : openSourcesInOrder()) {
        if (source->lease())
            leased.push_back(std::move(source));
    }
    // Taken on the main thread, so the background build works with the exports present at this
    // moment.
    std::vector<WhatsAppExportStore::Source> exports = waStore_->sources();
    inBackground<ConversationIndex>(
        [leased, exports] {
            ConversationIndex index = ConversationIndexing::buildConversationIndex(leased);
            ConversationIndex whatsApp = WhatsAppLibrary::indexBackupChats(leased, exports);
            index.conversations.insert(index.conversations.end(), whatsApp.conversations.begin(),
                                       whatsApp.conversations.end());
            // Moves the chat members over by conversation id; an id already present takes the
            // WhatsApp list.
            for (auto& [id, members] : whatsApp.members)
                index.members[id] = std::move(members);
            index.problems.insert(index.problems.end(), whatsApp.problems.begin(),
                                  whatsApp.problems.end());
            // Sorting waits until the WhatsApp chats have been appended, because two lists put end
            // to end are not in display order.
            LibraryConversation::sortForDisplay(index.conversations);
            return index;
        },
        [this, leased, problems = std::move(problems), done](ConversationIndex index) mutable {
            // The leases are given back before any field is set, so observers and done run with
            // the sources free again.
            releaseAll(leased);
            setConversations(std::move(index.conversations));
            members_ = std::move(index.members);
            // The caller's problems stay in front, so after a refresh lastError_ is the first
            // problem of discovery or opening, and an indexing problem only if there was none.
            problems.insert(problems.end(), index.problems.begin(), index.problems.end());
            setLastError(problems.empty() ? std::nullopt : std::optional(problems.front()));
            changeLoadCount(-1);
            if (done)
                done();
        });
}

// MARK: unlock and folders

void VellumarkLibrary::unlock(const std::string& sourceID, SecureBytes password,
                              LibraryCallback<void> done) {
    // Posts the early answers through the main executor, so the caller is not called back from
    // inside unlock() itself. The weak pointer drops the answer if the library is gone by then.
    auto reply = [this, done](Expected<void, LibraryError> result) {
        std::weak_ptr<Shared> alive = shared_;
        main_.post([alive, done, result] {
            if (alive.lock())
                done(result);
        });
    };
    // Only entries with a backup summary can be unlocked, so the Mac's own entry gives
    // sourceNotFound as well.
    auto found = discovered_.find(sourceID);
    if (found == discovered_.end() || !found->second.backup)
        return reply(Unexpected(LibraryError::of(LibraryError::Kind::sourceNotFound)));
    // A source that is already open counts as success, and the password is not checked against it.
    if (store_->source(sourceID))
        return reply({});
    changeLoadCount(+1);
    DiscoveredSource element = found->second;
    LibraryLocations locations = locations_;
    // Copies of the task closure share this one password instead of duplicating its bytes, and it
    // is released with the last of them.
    auto secret = std::make_shared<SecureBytes>(std::move(password));
    inBackground<OpenResult>(
        [element, locations, secret] {
            return SourceOpening::openDiscoveredSource(element, secret.get(), locations);
        },
        [this, sourceID, done](OpenResult opened) {
            if (!opened) {
                changeLoadCount(-1);
                return done(Unexpected(libraryErrorFromError(opened.error(), true)));
            }
            // A refresh or closeAll may have removed the entry while the backup was being
            // unlocked. The source that has just opened is then closed instead of being stored
            // under an id nobody lists.
            if (!discovered_.contains(sourceID)) {
                (*opened)->close();
                changeLoadCount(-1);
                return done(Unexpected(LibraryError::of(LibraryError::Kind::sourceNotFound)));
            }
            auto stored = store_->add(std::move(*opened));
            auto entry = std::find_if(sources_.begin(), sources_.end(),
                                      [&](const SourceEntry& e) { return e.id == sourceID; });
            // The iterator is only tested, not used afterwards, because setEntry replaces sources_
            // and so ends its validity.
            if (entry != sources_.end()) {
                setEntry(sourceID, [](SourceEntry& e) { e.isLocked = false; });
                std::vector<std::string> issues = sourceReadIssues(*stored);
                setEntry(sourceID, [&](SourceEntry& e) { e.warnings = issues; });
            }
            // The answer waits for the rebuild, so when done runs the conversations of the
            // unlocked backup are already listed.
            rebuildConversations({}, [this, done] {
                changeLoadCount(-1);
                done({});
            });
        });
}

void VellumarkLibrary::setEntry(const std::string& id,
                                const std::function<void(SourceEntry&)>& change) {
    // Works on a copy and puts it back through setSources, so the observer is told of the change.
    // Only the first entry with the id is altered; an unknown id changes nothing but is still
    // announced.
    std::vector<SourceEntry> entries = sources_;
    for (SourceEntry& entry : entries) {
        if (entry.id == id) {
            change(entry);
            break;
        }
    }
    setSources(std::move(entries));
}

void VellumarkLibrary::addBackupFolder(const std::filesystem::path& folder) {
    // Both sides are standardized before the comparison, so two spellings of one folder are not
    // listed twice. The refresh runs even when the folder was already there.
    std::filesystem::path standard = LibraryLocations::standardized(folder);
    auto& folders = locations_.extraBackupFolders;
    bool listed = std::any_of(folders.begin(), folders.end(), [&](const auto& f) {
        return LibraryLocations::standardized(f) == standard;
    });
    if (!listed)
        folders.push_back(standard);
    refresh();
}

void VellumarkLibrary::removeBackupFolder(const std::filesystem::path& folder) {
    std::filesystem::path standard = LibraryLocations::standardized(folder);
    // Removes each listed folder whose standardized form matches, whichever spelling it was stored
    // under.
    std::erase_if(locations_.extraBackupFolders,
                  [&](const auto& f) { return LibraryLocations::standardized(f) == standard; });
    refresh();
}

void VellumarkLibrary::setMessagesFolder(const std::optional<std::filesystem::path>& folder) {
    // nullopt takes the choice back. openMacSource then also looks for the home folder's call
    // history again, which it leaves aside while a folder is chosen.
    locations_.messagesFolder =
        folder ? std::optional(LibraryLocations::standardized(*folder)) : std::nullopt;
    refresh();
}

void VellumarkLibrary::setAddressBookFolder(const std::optional<std::filesystem::path>& folder) {
    locations_.addressBookFolder =
        folder ? std::optional(LibraryLocations::standardized(*folder)) : std::nullopt;
    refresh();
}

void VellumarkLibrary::setFolders(const std::optional<std::filesystem::path>& messagesFolder,
                                  const std::optional<std::filesystem::path>& addressBookFolder,
                                  const std::vector<std::filesystem::path>& backupFolders) {
    // Replaces all three settings before the single refresh at the end, where the separate setters
    // would start one refresh each.
    locations_.messagesFolder = messagesFolder
                                    ? std::optional(LibraryLocations::standardized(*messagesFolder))
                                    : std::nullopt;
    locations_.addressBookFolder =
        addressBookFolder ? std::optional(LibraryLocations::standardized(*addressBookFolder))
                          : std::nullopt;
    locations_.extraBackupFolders.clear();
    for (const auto& folder : backupFolders)
        locations_.extraBackupFolders.push_back(LibraryLocations::standardized(folder));
    refresh();
}

// MARK: reading

void VellumarkLibrary::prepareSources(const std::string& conversationID,
                                      const std::optional<std::vector<std::string>>& sourceIDs,
                                      std::function<void(std::optional<LibraryError>)> done) {
    // Collects the sources behind a conversation and has those that became unusable reopened
    // before a read. An unknown conversation leaves the list empty, so done is called without a
    // problem and the reading method reports that it was not found.
    auto found = members_.find(conversationID);
    auto ids = std::make_shared<std::vector<std::string>>();
    if (found != members_.end()) {
        for (const ConversationMember& member : found->second) {
            if (sourceIDs &&
                std::find(sourceIDs->begin(), sourceIDs->end(), member.entryID) == sourceIDs->end())
                continue;
            // One source can hold several chats of the conversation, but it needs to be checked
            // only once.
            if (std::find(ids->begin(), ids->end(), member.entryID) == ids->end())
                ids->push_back(member.entryID);
        }
    }
    prepareNext(ids, 0, std::make_shared<std::optional<LibraryError>>(), locations_,
                std::move(done));
}

void VellumarkLibrary::prepareNext(std::shared_ptr<std::vector<std::string>> ids, std::size_t index,
                                   std::shared_ptr<std::optional<LibraryError>> problem,
                                   LibraryLocations locations,
                                   std::function<void(std::optional<LibraryError>)> done) {
    // Keeps the first problem only. The holder is shared, so it lasts through the background steps
    // between one index and the next.
    auto note = [problem](LibraryError error) {
        if (!*problem)
            *problem = std::move(error);
    };
    // Goes through the ids the way openNext goes through its list: on to the next source in the
    // loop, or by way of a background reopening that resumes at index + 1.
    for (; index < ids->size(); ++index) {
        const std::string& id = (*ids)[index];
        auto open = store_->source(id);
        // A source missing from the store is no problem here; conversationMembers later names it
        // as not read.
        if (!open || open->isUsable())
            continue;
        // Taken out before the reopening is tried, so that a failure leaves no unusable source in
        // the store. `open` still keeps the object alive for the check of its backup below.
        store_->remove(id);
        auto discovered = discovered_.find(id);
        if (discovered == discovered_.end()) {
            note(LibraryError::of(LibraryError::Kind::sourceNotFound));
            continue;
        }
        // Reopening here has no password to offer, so an encrypted backup is shown as locked again
        // and waits for unlock().
        if (open->backup && open->backup->isEncrypted()) {
            LibraryError locked = LibraryError::of(LibraryError::Kind::passwordRequired);
            markNotRead(id, locked);
            note(std::move(locked));
            continue;
        }
        DiscoveredSource element = discovered->second;
        inBackground<OpenResult>(
            [element, locations] {
                return SourceOpening::openDiscoveredSource(element, nullptr, locations);
            },
            [this, ids, index, problem, locations, done, id, note](OpenResult opened) {
                if (opened) {
                    // The reopened source may have other issues than the old one, so the entry's
                    // warnings are replaced with its own.
                    auto stored = store_->add(std::move(*opened));
                    std::vector<std::string> issues = sourceReadIssues(*stored);
                    setEntry(id, [&](SourceEntry& e) { e.warnings = issues; });
                } else {
                    markNotRead(id, opened.error());
                    note(opened.error());
                }
                prepareNext(ids, index + 1, problem, locations, done);
            });
        return;
    }
    // Reached once no further source needs reopening; without a single id this happens inside the
    // caller's own call.
    done(*problem);
}

std::size_t VellumarkLibrary::sidebarPosition(const std::string& entryID) const {
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        if (sources_[i].id == entryID)
            return i;
    }
    // Sources missing from the list get the largest position and so sort behind the listed ones.
    return std::numeric_limits<std::size_t>::max();
}

std::vector<ConversationMember>
VellumarkLibrary::memberOrder(std::vector<ConversationMember> members) const {
    auto position = [this](const std::string& id) {
        return sidebarPosition(id);
    };
    // The sort is stable, so chats of the same source keep their order. If the sidebar shows the
    // Mac before a backup, members given as backup, Mac first chat, Mac second chat become Mac
    // first chat, Mac second chat, backup.
    std::stable_sort(members.begin(), members.end(),
                     [&](const ConversationMember& a, const ConversationMember& b) {
                         return position(a.entryID) < position(b.entryID);
                     });
    return members;
}

void VellumarkLibrary::markNotRead(const std::string& entryID, const LibraryError& error) {
    const bool locked = error.kind == LibraryError::Kind::passwordRequired ||
                        error.kind == LibraryError::Kind::wrongPassword;
    const std::string reason = notReadReason(error);
    setEntry(entryID, [&](SourceEntry& entry) {
        // A locked source can be opened later with a password, so it gets the lock and no
        // unreadable reason. In both cases the sentence below replaces the earlier warnings, as
        // they spoke of a source that was being read.
        if (locked)
            entry.isLocked = true;
        else
            entry.unreadableReason = reason;
        entry.warnings = {"Not read, so its messages are left out (" + reason + ")."};
    });
}

LibraryReading::SourceNotRead VellumarkLibrary::notReadSource(const std::string& entryID) const {
    auto entry = std::find_if(sources_.begin(), sources_.end(),
                              [&](const SourceEntry& e) { return e.id == entryID; });
    const bool listed = entry != sources_.end();
    LibraryReading::SourceNotRead notRead;
    // A source that is not open can still be described from its discovery. Failing that, the label
    // is the title in the list, and as a last resort the id.
    if (auto found = discovered_.find(entryID); found != discovered_.end())
        notRead.source = SourceOpening::describeDiscovered(found->second);
    else
        notRead.source.label = listed ? entry->title : entryID;
    // The lock is looked at first, then the entry's recorded reason. A source with neither, or one
    // that is not listed, counts as gone.
    if (listed && entry->isLocked)
        notRead.reason = lockedReason;
    else if (listed && entry->unreadableReason)
        notRead.reason = *entry->unreadableReason;
    else
        notRead.reason = goneReason;
    return notRead;
}

Expected<VellumarkLibrary::MemberSelection, LibraryError>
VellumarkLibrary::conversationMembers(const std::string& conversationID,
                                      const std::optional<std::vector<std::string>>& sourceIDs) {
    // Chooses the members the filter allows, puts them in sidebar order and leases each one's
    // source. On success the caller holds these leases and must give them back, which the readers
    // do through LibraryReading::releaseMembers.
    auto found = members_.find(conversationID);
    if (found == members_.end())
        return Unexpected(LibraryError::of(LibraryError::Kind::conversationNotFound));
    std::vector<ConversationMember> chosen;
    for (const ConversationMember& member : found->second) {
        if (!sourceIDs ||
            std::find(sourceIDs->begin(), sourceIDs->end(), member.entryID) != sourceIDs->end())
            chosen.push_back(member);
    }
    MemberSelection selection;
    std::vector<std::string> leftOut;
    for (const ConversationMember& member : memberOrder(std::move(chosen))) {
        auto source = store_->source(member.entryID);
        // The lease is taken per member, so a source with two chats in the conversation is leased
        // twice.
        if (source && source->lease()) {
            selection.leased.push_back({std::move(source), member.chatID});
            continue;
        }
        // A source with several chats is named once among those left out.
        if (std::find(leftOut.begin(), leftOut.end(), member.entryID) == leftOut.end())
            leftOut.push_back(member.entryID);
    }
    // No lease is held at this point, so nothing has to be given back. With a filter the sources
    // are to blame, without one the conversation.
    if (selection.leased.empty())
        return Unexpected(LibraryError::of(sourceIDs ? LibraryError::Kind::sourceNotFound
                                                     : LibraryError::Kind::conversationNotFound));
    // A member source that is no longer open (it failed to reopen, went locked or vanished) is
    // read around, never silently: the read says which source it left out.
    for (const std::string& id : leftOut)
        selection.notRead.push_back(notReadSource(id));
    return selection;
}

void VellumarkLibrary::readMerged(const std::string& conversationID, std::optional<DayRange> range,
                                  std::optional<std::vector<std::string>> sourceIDs,
                                  std::stop_token stop,
                                  LibraryCallback<LibraryReading::ConversationRead> done) {
    using Read = Expected<LibraryReading::ConversationRead, LibraryError>;
    prepareSources(conversationID, sourceIDs,
                   [this, conversationID, range, sourceIDs, stop, done](auto problem) {
                       // A source that just failed to reopen fails this read. It has left the
                       // store by now, so a later read goes around it and lists it as not read.
                       if (problem)
                           return done(Unexpected(*problem));
                       // A WhatsApp id that is no longer in members_ goes on to
                       // conversationMembers, which answers conversationNotFound.
                       if (WhatsAppLibrary::isWhatsAppConversation(conversationID) &&
                           members_.contains(conversationID))
                           return readWhatsApp(conversationID, range, sourceIDs, true, stop, done);
                       auto members = conversationMembers(conversationID, sourceIDs);
                       if (!members)
                           return done(Unexpected(members.error()));
                       auto leased = std::move(members->leased);
                       auto notRead = std::move(members->notRead);
                       // Both closures hold the leased members: the first to read them, the second
                       // to release them whatever the outcome. The release comes before done, so
                       // done can start another operation on the same sources.
                       detached<Read>(
                           stop,
                           [leased, range](std::stop_token token) {
                               return LibraryReading::readConversation(leased, range, token);
                           },
                           [leased, notRead, done](Read read) {
                               LibraryReading::releaseMembers(leased);
                               // The sources left out can only be noted on a read that succeeded;
                               // a failed one carries just its error.
                               if (read)
                                   LibraryReading::noteSourcesNotRead(*read, notRead);
                               done(std::move(read));
                           });
                   });
}

void VellumarkLibrary::readWhatsApp(const std::string& conversationID,
                                    std::optional<DayRange> range,
                                    std::optional<std::vector<std::string>> sourceIDs,
                                    bool needsItems, std::stop_token stop,
                                    LibraryCallback<LibraryReading::ConversationRead> done) {
    using Read = Expected<LibraryReading::ConversationRead, LibraryError>;
    // The members are copied out, since members_ is replaced by each rebuild. A conversation that
    // has gone gives an empty list, and needsItems then decides whether that is an error.
    auto found = members_.find(conversationID);
    std::vector<ConversationMember> members =
        found == members_.end() ? std::vector<ConversationMember>{} : found->second;
    std::vector<LibraryReading::SourceNotRead> notRead;
    auto items = whatsAppItems(members, sourceIDs, &notRead);
    if (items.empty() && needsItems)
        return done(
            Unexpected(LibraryError::of(sourceIDs ? LibraryError::Kind::sourceNotFound
                                                  : LibraryError::Kind::conversationNotFound)));
    detached<Read>(
        stop,
        [items, range](std::stop_token token) -> Read {
            auto read = WhatsAppLibrary::readWhatsAppConversation(items, range, token);
            if (!read)
                return Unexpected(read.error());
            // Puts the WhatsApp result into the same shape as a Messages read, so messages() and
            // events() handle both alike.
            return LibraryReading::ConversationRead{std::move(read->merged),
                                                    std::move(read->notes),
                                                    std::move(read->events),
                                                    std::move(read->earlierEvents),
                                                    {}};
        },
        [items, notRead, done](Read read) {
            // Only items from a backup hold a lease; for an imported export item.backup is null.
            for (const auto& item : items) {
                if (item.backup)
                    item.backup->releaseLease();
            }
            if (read)
                LibraryReading::noteSourcesNotRead(*read, notRead);
            done(std::move(read));
        });
}

void VellumarkLibrary::messages(const std::string& conversationID, std::optional<DayRange> range,
                                std::optional<std::vector<std::string>> sourceIDs,
                                std::stop_token stop, LibraryCallback<std::vector<Message>> done) {
    // Does the complete merged read and passes on only its messages.
    readMerged(conversationID, range, std::move(sourceIDs), stop,
               [done](Expected<LibraryReading::ConversationRead, LibraryError> read) {
                   if (!read)
                       return done(Unexpected(read.error()));
                   done(std::move(read->merged.messages));
               });
}

void VellumarkLibrary::events(const std::string& conversationID, std::optional<DayRange> range,
                              std::optional<std::vector<std::string>> sourceIDs,
                              std::stop_token stop,
                              LibraryCallback<std::vector<ConversationEvent>> done) {
    using Read = Expected<std::vector<ConversationEvent>, LibraryError>;
    prepareSources(
        conversationID, sourceIDs,
        [this, conversationID, range, sourceIDs, stop, done](auto problem) {
            if (problem)
                return done(Unexpected(*problem));
            // The events of a WhatsApp chat whose items all vanished are none: only
            // reading its messages asks for an item.
            if (WhatsAppLibrary::isWhatsAppConversation(conversationID) &&
                members_.contains(conversationID)) {
                return readWhatsApp(
                    conversationID, range, sourceIDs, false, stop,
                    [done](Expected<LibraryReading::ConversationRead, LibraryError> read) {
                        if (!read)
                            return done(Unexpected(read.error()));
                        done(std::move(read->events));
                    });
            }
            auto members = conversationMembers(conversationID, sourceIDs);
            if (!members)
                return done(Unexpected(members.error()));
            auto leased = std::move(members->leased);
            detached<Read>(
                stop,
                [leased, range](std::stop_token token) -> Read {
                    // One list per chat, in sidebar order. A stop is noticed between chats as well
                    // as inside readChat, and the first chat that fails ends the whole read
                    // without a partial result.
                    std::vector<std::vector<ConversationEvent>> lists;
                    for (const auto& member : leased) {
                        if (token.stop_requested())
                            return Unexpected(LibraryError::of(LibraryError::Kind::cancelled));
                        auto chat = member.source->readChat(member.chatID, range, token);
                        if (!chat)
                            return Unexpected(chat.error());
                        lists.push_back(std::move(chat->events));
                    }
                    // Merging comes first, since unifyHandles works across the combined events of
                    // all members. It also takes messages and earlier events, which this read does
                    // not have, hence the two empty lists.
                    std::vector<ConversationEvent> events = LibraryReading::mergeEvents(lists);
                    std::vector<Message> noMessages;
                    std::vector<ConversationEvent> noEarlier;
                    LibraryReading::unifyHandles(leased, noMessages, events, noEarlier);
                    return events;
                },
                [leased, done](Read read) {
                    LibraryReading::releaseMembers(leased);
                    done(std::move(read));
                });
        });
}

void VellumarkLibrary::calls(const std::string& conversationID, std::optional<DayRange> range,
                             std::optional<std::vector<std::string>> sourceIDs,
                             std::stop_token stop, LibraryCallback<std::vector<Call>> done) {
    using Read = LibraryReading::CallsRead;
    // Looks in conversations_ rather than members_, because readCalls matches calls against the
    // conversation itself and not against chat ids.
    auto found = std::find_if(conversations_.begin(), conversations_.end(),
                              [&](const LibraryConversation& c) { return c.id == conversationID; });
    if (found == conversations_.end()) {
        // Posted rather than called directly, so done does not run before this method has
        // returned.
        std::weak_ptr<Shared> alive = shared_;
        main_.post([alive, done] {
            if (alive.lock())
                done(Unexpected(LibraryError::of(LibraryError::Kind::conversationNotFound)));
        });
        return;
    }
    std::vector<std::shared_ptr<OpenSource>> leased;
    // Every open source the filter allows is asked, not only those with a chat in this
    // conversation, as a call can be recorded where no message is.
    for (auto& source : openSourcesInOrder()) {
        if (sourceIDs &&
            std::find(sourceIDs->begin(), sourceIDs->end(), source->entryID) == sourceIDs->end())
            continue;
        if (source->lease())
            leased.push_back(std::move(source));
    }
    // A copy, because a rebuild may replace conversations_ while the calls are being read.
    Conversation conversation = found->conversation;
    detached<Read>(
        stop,
        [leased, conversation, range](std::stop_token token) {
            return LibraryReading::readCalls(leased, conversation, range, token);
        },
        [leased, done, stop](Read read) {
            releaseAll(leased);
            // CallsRead has no error state of its own, so a stop is checked here; otherwise a list
            // cut short would look complete.
            if (stop.stop_requested())
                return done(Unexpected(LibraryError::of(LibraryError::Kind::cancelled)));
            // Fails only if no source at all could be read. With two sources of which one failed,
            // the other's calls are delivered, and with no failures an empty list is a valid
            // answer.
            if (read.readableSources == 0 && !read.failures.empty())
                return done(Unexpected(read.failures.front()));
            done(std::move(read.calls));
        });
}

// MARK: attachments

std::shared_ptr<OpenSource> VellumarkLibrary::openForAttachment(const Attachment& attachment) {
    // A non-null result comes back leased, and the caller has to release it. Null stands for an
    // attachment without a source, a source that is not open, or one that refused the lease.
    if (!attachment.sourceEntryID)
        return nullptr;
    auto source = store_->source(*attachment.sourceEntryID);
    if (!source || !source->lease())
        return nullptr;
    return source;
}

// Touches only the stores, which guard themselves, so it may run on any thread.
Expected<std::optional<std::filesystem::path>, LibraryError>
VellumarkLibrary::materializeIn(const OpenSourceStore& store, const WhatsAppExportStore& waStore,
                                const Attachment& attachment) {
    // A file on disk that belongs to no source can be returned as it is. The cases after it follow
    // in a fixed order: an imported export, a local file of a source, and last a file the source
    // has to supply.
    if (attachment.localURL && SafeFile::isRegularFile(*attachment.localURL) &&
        !attachment.sourceEntryID)
        return attachment.localURL;
    if (attachment.sourceEntryID) {
        // Exports live in their own store and need no lease, so they are settled before the open
        // sources are asked.
        if (auto exported = waStore.source(*attachment.sourceEntryID)) {
            auto file = exported->attachmentURL(attachment);
            if (!file)
                return Unexpected(WhatsAppLibrary::sourceError(file.error()));
            return *file;
        }
    }
    std::shared_ptr<OpenSource> source =
        attachment.sourceEntryID ? store.source(*attachment.sourceEntryID) : nullptr;
    if (attachment.localURL && SafeFile::isRegularFile(*attachment.localURL)) {
        // A path that came from the Mac's database is checked on the open descriptor first.
        if (!source || source->attachmentRoots.empty() ||
            MessagesDBSource::openAttachmentFile(*attachment.localURL, source->attachmentRoots))
            return attachment.localURL;
    }
    // An empty path means that there is no file to show, which is not an error: the source is
    // closed, the attachment is marked unavailable, or the lease was refused.
    if (!source || !attachment.isAvailable || !source->lease())
        return std::optional<std::filesystem::path>{};
    // The lease covers only the fetching of the file and is given back whether or not that
    // succeeded.
    auto file = source->attachmentFile(attachment);
    source->releaseLease();
    return file;
}

Expected<std::optional<std::filesystem::path>, LibraryError>
VellumarkLibrary::materializeAttachment(const Attachment& attachment) {
    // Does its work on the calling thread; attachmentURL is the way to have it done in the
    // background.
    return materializeIn(*store_, *waStore_, attachment);
}

Expected<bool, LibraryError>
VellumarkLibrary::copyAttachment(const Attachment& attachment,
                                 const std::filesystem::path& destination) {
    // Sources with attachment roots, which openMacSource sets, copy through MessagesDBSource so
    // that the roots are applied. With no roots the file is copied plainly. Either failure becomes
    // exportFailed.
    auto copied =
        [&](const std::filesystem::path& from,
            const std::vector<std::filesystem::path>& roots) -> Expected<bool, LibraryError> {
        auto result = roots.empty() ? SafeFile::copyFile(from, destination, copyBufferSize)
                                    : MessagesDBSource::copyAttachmentFile(from, roots, destination,
                                                                           copyBufferSize);
        if (!result)
            return Unexpected(LibraryError::exportFailed(description(result.error())));
        return true;
    };
    std::shared_ptr<OpenSource> source =
        attachment.sourceEntryID ? store_->source(*attachment.sourceEntryID) : nullptr;
    std::vector<std::filesystem::path> roots =
        source ? source->attachmentRoots : std::vector<std::filesystem::path>{};
    // A file already on disk is copied straight away, without leasing or extracting anything.
    if (attachment.localURL && SafeFile::isRegularFile(*attachment.localURL))
        return copied(*attachment.localURL, roots);
    if (attachment.sourceEntryID) {
        if (auto exported = waStore_->source(*attachment.sourceEntryID)) {
            auto written = exported->copyAttachment(attachment, destination);
            if (!written)
                return Unexpected(WhatsAppLibrary::sourceError(written.error()));
            return *written;
        }
    }
    // false means that there was nothing to copy, as opposed to an error, where a copy was tried
    // and failed.
    if (!attachment.sourceEntryID || !attachment.isAvailable)
        return false;
    auto leased = openForAttachment(attachment);
    if (!leased)
        return false;
    auto file = leased->attachmentFile(attachment);
    // Stays false if the source has no file for the attachment. The single release below serves
    // all three outcomes, and it comes after the copy, so the source stays leased while its file
    // is being read.
    Expected<bool, LibraryError> result = false;
    if (!file)
        result = Unexpected(file.error());
    else if (*file)
        result = copied(**file, roots);
    leased->releaseLease();
    return result;
}

void VellumarkLibrary::attachmentURL(const Attachment& attachment,
                                     LibraryCallback<std::optional<std::filesystem::path>> done) {
    using Result = Expected<std::optional<std::filesystem::path>, LibraryError>;
    std::shared_ptr<OpenSource> source =
        attachment.sourceEntryID ? store_->source(*attachment.sourceEntryID) : nullptr;
    // Leased on the main thread before the task is queued, so the source is held while the task
    // waits its turn. materializeIn takes a second lease of its own; this one is returned in the
    // continuation, and only if it was granted.
    bool leased = source && source->lease();
    // The task captures the two stores by shared pointer and not the library, which may be
    // destroyed while it runs.
    inBackground<Result>([store = store_, waStore = waStore_,
                          attachment] { return materializeIn(*store, *waStore, attachment); },
                         [source, leased, done](Result result) {
                             if (leased)
                                 source->releaseLease();
                             done(std::move(result));
                         });
}

// MARK: WhatsApp

std::vector<WhatsAppLibrary::Item>
VellumarkLibrary::whatsAppItems(const std::vector<ConversationMember>& members,
                                const std::optional<std::vector<std::string>>& sourceIDs,
                                std::vector<LibraryReading::SourceNotRead>* notRead) {
    // Turns members into items in sidebar order. An export is taken as a whole, a backup with its
    // chat id and a lease that the caller must release.
    std::vector<ConversationMember> chosen;
    for (const ConversationMember& member : members) {
        if (!sourceIDs ||
            std::find(sourceIDs->begin(), sourceIDs->end(), member.entryID) != sourceIDs->end())
            chosen.push_back(member);
    }
    std::vector<WhatsAppLibrary::Item> items;
    std::vector<std::string> leftOut;
    for (const ConversationMember& member : memberOrder(std::move(chosen))) {
        if (auto exported = waStore_->source(member.entryID)) {
            items.push_back({exported, nullptr, {}});
            continue;
        }
        auto source = store_->source(member.entryID);
        // An open backup alone is not enough: its WhatsApp database must have opened too. The
        // lease comes last in the test, so none is taken for a source that is then passed over.
        if (source && source->whatsApp && source->lease()) {
            items.push_back({nullptr, source, member.chatID});
            continue;
        }
        // A caller without notRead does not want the report. Otherwise each source is named once,
        // however many of its chats were left out.
        if (!notRead || std::find(leftOut.begin(), leftOut.end(), member.entryID) != leftOut.end())
            continue;
        leftOut.push_back(member.entryID);
        LibraryReading::SourceNotRead left = notReadSource(member.entryID);
        // Here the backup itself is open, so the general reason from notReadSource would mislead.
        // The problem kept by openWhatsAppInBackup says what went wrong.
        if (source && !source->whatsApp)
            left.reason = "WhatsApp in this backup could not be read: " +
                          source->whatsAppProblem.value_or("its chat database is no longer there");
        notRead->push_back(std::move(left));
    }
    return items;
}

void VellumarkLibrary::openWhatsAppExport(
    const std::vector<std::filesystem::path>& urls, std::stop_token stop,
    LibraryCallback<WhatsApp::WhatsAppExportFile::Opened> done) {
    using Result = Expected<WhatsApp::WhatsAppExportFile::Opened, LibraryError>;
    // Only reads the chosen files. Nothing appears in the library until the result is passed to
    // importWhatsAppExport.
    detached<Result>(
        stop,
        [urls](std::stop_token token) -> Result {
            auto opened = WhatsApp::WhatsAppExportFile::open(urls, token);
            if (!opened)
                return Unexpected(WhatsAppLibrary::sourceError(opened.error()));
            return *opened;
        },
        std::move(done));
}

void VellumarkLibrary::importWhatsAppExport(WhatsApp::WhatsAppExportFile::Opened opened,
                                            WhatsApp::WhatsAppParseOptions options,
                                            std::optional<std::string> ownerName,
                                            std::stop_token stop,
                                            LibraryCallback<SourceEntry> done) {
    using Built = Expected<WhatsAppExportStore::Source, LibraryError>;
    // The id comes from the export's preview before anything is built, because the build needs it.
    // An import with an id already listed replaces the entry below instead of adding a second one.
    std::string entryID = WhatsAppLibrary::exportEntryID(opened->preview);
    detached<Built>(
        stop,
        [opened, options, ownerName, entryID](std::stop_token token) -> Built {
            auto built =
                WhatsApp::WhatsAppExportSource::build(*opened, options, ownerName, entryID, token);
            if (!built)
                return Unexpected(WhatsAppLibrary::importError(built.error()));
            return *built;
        },
        [this, opened, done, stop](Built built) {
            // A last look at the stop, since it may have come after the build had finished.
            // Nothing has been added yet, so a cancelled import leaves the library as it was.
            if (built && stop.stop_requested())
                built = Unexpected(LibraryError::of(LibraryError::Kind::cancelled));
            if (!built)
                return done(Unexpected(built.error()));
            waStore_->add(*built);
            SourceEntry entry = WhatsAppLibrary::exportEntry(*opened, **built);
            // The entry goes into two lists: waEntries_, from which finishApply restores it after
            // each refresh, and sources_, which shows it now. Both drop an older entry with the
            // same id first.
            std::erase_if(waEntries_, [&](const SourceEntry& e) { return e.id == entry.id; });
            waEntries_.push_back(entry);
            std::vector<SourceEntry> entries = sources_;
            std::erase_if(entries, [&](const SourceEntry& e) { return e.id == entry.id; });
            entries.push_back(entry);
            setSources(std::move(entries));
            // One imported export is enough to use the library, so the access status no longer
            // asks for anything, even if no refresh has run.
            setAccessStatus(AccessStatus::granted);
            setHasRefreshed(true);
            rebuildConversations({}, [done, entry] { done(entry); });
        });
}

void VellumarkLibrary::removeWhatsAppExport(const std::string& sourceID,
                                            std::function<void()> done) {
    waStore_->remove(sourceID);
    // It must leave waEntries_ as well as sources_, or the next refresh would bring it back into
    // the list.
    std::erase_if(waEntries_, [&](const SourceEntry& e) { return e.id == sourceID; });
    std::vector<SourceEntry> entries = sources_;
    std::erase_if(entries, [&](const SourceEntry& e) { return e.id == sourceID; });
    setSources(std::move(entries));
    rebuildConversations({}, std::move(done));
}

// MARK: lifecycle

void VellumarkLibrary::closeAll() {
    // An export cannot finish once its sources are gone: it stops and leaves nothing behind.
    for (const auto& weak : exportRuns_) {
        // The runs are held weakly, so one that has already ended no longer locks and is skipped.
        // Those still going are stopped before the sources they read are closed.
        if (auto run = weak.lock())
            run->stopForClosing();
    }
    exportRuns_.clear();
    store_->closeAllSources();
    waStore_->closeAll();
    waEntries_.clear();
    // With this empty, an unlock still under way finds its entry gone when it returns and closes
    // the source it opened.
    discovered_.clear();
    members_.clear();
    setSources({});
    setConversations({});
}

std::vector<std::shared_ptr<OpenSource>> VellumarkLibrary::openSourcesInOrder() const {
    // Sorts the store's sources by their place in the sidebar, as memberOrder does for members, so
    // that indexing and the reading of calls go through them in the order the user sees.
    std::vector<std::shared_ptr<OpenSource>> open = store_->openSources();
    auto position = [this](const std::string& id) {
        return sidebarPosition(id);
    };
    std::stable_sort(open.begin(), open.end(), [&](const auto& a, const auto& b) {
        return position(a->entryID) < position(b->entryID);
    });
    return open;
}

std::vector<std::string> VellumarkLibrary::allWarnings() const {
    std::vector<std::string> warnings;
    for (const SourceEntry& entry : sources_) {
        // Each warning is prefixed with its source's title, since the sources are no longer told
        // apart once the list is flat.
        for (const std::string& warning : entry.warnings)
            warnings.push_back(entry.title + ": " + warning);
    }
    return warnings;
}

int VellumarkLibrary::removeAbandonedSessions() {
    return TemporaryStorage::removeAbandonedSessions();
}

Expected<std::vector<SourceFingerprint>, LibraryError>
VellumarkLibrary::sourceFingerprints(const std::vector<std::shared_ptr<OpenSource>>& sources) {
    std::vector<SourceFingerprint> list;
    // The same source may be passed several times, for instance once per chat, and is
    // fingerprinted only once. Different sources can still share a fingerprint, which uniqued
    // removes at the end.
    std::set<const OpenSource*> visited;
    for (const auto& source : sources) {
        if (!visited.insert(source.get()).second)
            continue;
        auto fingerprints = source->fingerprints();
        // One source that cannot be fingerprinted fails the whole list, so the caller does not
        // take a partial list for a full one.
        if (!fingerprints)
            return Unexpected(fingerprints.error());
        list.insert(list.end(), fingerprints->begin(), fingerprints->end());
    }
    return SourceFingerprint::uniqued(list);
}

} // namespace vellumark
