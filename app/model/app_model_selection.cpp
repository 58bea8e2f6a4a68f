// The sidebar and conversation selection, the password sheet's presentations, the conversation
// list with its source descriptions, and the date range with its time zone.
#include <algorithm>
#include <memory>
#include <utility>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include "core/base/unicode_properties.h"

#include "app/model/app_model.h"
#include "app/model/source_descriptions.h"
#include "app/model/text_helpers.h"
#include "app/model/time_zones.h"

namespace vellumark {

// ---- selection

void AppModel::setSidebarSelection(std::optional<std::string> selection) {
    if (selection == sidebarSelection_)
        return;
    // Asked before anything changes, so a refusal leaves the sidebar as it was. The stored call
    // repeats this one, and leaveConversation runs it with leaveAllowed_ set, which lets it pass.
    if (sidebarSelectionLeavesConversation(selection) &&
        !mayLeaveConversation([this, selection] { setSidebarSelection(selection); }))
        return;
    sidebarSelection_ = std::move(selection);
    emit sidebarSelectionChanged();
    sidebarSelectionDidSet();
}

void AppModel::sidebarSelectionDidSet() {
    std::optional<SourceEntry> source = selectedSource();
    // Choosing a locked source brings up the password sheet; the selection itself stays until
    // recheckSidebarSelection decides about it.
    if (source && source->isLocked)
        setUnlockSource(source);
    std::optional<LibraryConversation> open = selectedConversation();
    if (open && source &&
        std::find(open->sourceIDs.begin(), open->sourceIDs.end(), source->id) ==
            open->sourceIDs.end()) {
        // Leaving was already cleared in setSidebarSelection. This call reloads through
        // selectedConversationIDDidSet, so returning avoids a second reload.
        setSelectedConversationID(std::nullopt);
        return;
    }
    reloadMessages(false);
}

// Foretells whether sidebarSelectionDidSet would close the open conversation. The two conditions
// must stay in step, or the sidebar would change before the user is asked.
bool AppModel::sidebarSelectionLeavesConversation(
    const std::optional<std::string>& selection) const {
    std::optional<LibraryConversation> open = selectedConversation();
    if (!open || !selection)
        return false;
    const auto& sources = library_->sources();
    // An ID that matches no source closes nothing, because selectedSource is then empty and the
    // conversation stays open.
    const bool known = std::any_of(sources.begin(), sources.end(), [&](const SourceEntry& entry) {
        return entry.id == *selection;
    });
    return known && std::find(open->sourceIDs.begin(), open->sourceIDs.end(), *selection) ==
                        open->sourceIDs.end();
}

// True lets the caller carry on. False means the call was stored for later, and the caller must
// return without having changed anything.
bool AppModel::mayLeaveConversation(std::function<void()> leave) {
    if (!redactionsUnsaved_ || leaveAllowed_)
        return true;
    // A later leave replaces a waiting one: the answer is for the last thing the user asked.
    pendingLeave_ = std::move(leave);
    emit confirmLeaveConversationChanged();
    return false;
}

void AppModel::leaveConversation() {
    // Taken out of the member before it runs, so the waiting question is already settled while the
    // call changes the selection.
    std::function<void()> leave = std::exchange(pendingLeave_, nullptr);
    if (!leave)
        return;
    // Set just around the call, which may pass mayLeaveConversation more than once: a sidebar
    // change can close the conversation as well. Afterwards the next leave asks again.
    leaveAllowed_ = true;
    leave();
    leaveAllowed_ = false;
    emit confirmLeaveConversationChanged();
}

void AppModel::stayInConversation() {
    if (!pendingLeave_)
        return;
    // Dropping the stored call is enough, since the setters ask before they change the selection.
    pendingLeave_ = nullptr;
    emit confirmLeaveConversationChanged();
}

void AppModel::setSelectedConversationID(std::optional<std::string> id) {
    if (id == selectedConversationID_)
        return;
    // With no conversation open there is nothing to lose, so opening the first one never asks.
    if (selectedConversationID_ &&
        !mayLeaveConversation([this, id] { setSelectedConversationID(id); }))
        return;
    selectedConversationID_ = std::move(id);
    emit selectedConversationIDChanged();
    // The history is looked up by conversation ID, so the undo and redo state and titles can
    // differ as soon as the ID changes.
    emit undoStateChanged();
    selectedConversationIDDidSet();
}

void AppModel::selectedConversationIDDidSet() {
    selection_.setSelected({});
    if (!picked_.empty()) {
        picked_.clear();
        emit pickedChanged();
    }
    recomputeExcerpt();
    recomputeTargets();
    setDroppedPickCount(0);
    if (isPicking_)
        setIsPicking(false);
    loadSavedRedactions();
    // The rows on screen were read for the conversation left behind. They go now rather than when
    // the new rows arrive, so nothing done in between can act on them under the new conversation:
    // a redaction written into its file, an export asked for in its name.
    publishLoad({}, {}, std::nullopt);
    if (auto open = selectedConversation()) {
        // With a date range in use, each of the two calls below would start a reload of its own,
        // the first with a new start and an old end. The single reload at the end covers both.
        suppressReload_ = true;
        // A conversation without a first or last date takes the clock's time for it, so the range
        // always has two ends.
        setRangeDate(open->conversation.firstDate.value_or(clock_()), true);
        setRangeDate(open->conversation.lastDate.value_or(clock_()), false);
        suppressReload_ = false;
    }
    reloadMessages(true);
}

void AppModel::setUnlockSource(std::optional<SourceEntry> source) {
    // Only going from no source to a source counts as a new presentation. Swapping the source
    // while the sheet is up keeps the number, so its dismissal still matches.
    bool opened = source.has_value() && !unlockSource_.has_value();
    unlockSource_ = std::move(source);
    if (opened)
        ++unlockPresentation_;
    emit unlockSourceChanged();
}

void AppModel::dismissUnlockSheet(int presentation) {
    // A late dismissal of an earlier sheet carries an old number and is ignored. If sheet 4 is up,
    // a call with 3 does not close it.
    if (presentation != unlockPresentation_)
        return;
    if (unlockSource_)
        setUnlockSource(std::nullopt);
    recheckSidebarSelection();
    std::weak_ptr<int> alive = alive_;
    // The check is repeated in a posted task, which may run after the model is gone, hence the
    // alive test.
    main_->post([this, alive] {
        if (!alive.expired())
            recheckSidebarSelection();
    });
}

void AppModel::recheckSidebarSelection() {
    // While a source still waits for its password the selection is left alone, so the sidebar does
    // not jump away under the open sheet.
    if (unlockSource_ || !sidebarSelection_ || *sidebarSelection_ == allSources)
        return;
    for (const SourceEntry& entry : library_->sources()) {
        if (entry.id != *sidebarSelection_)
            continue;
        // The sheet is gone but the source is still locked, so the sidebar falls back to all
        // sources.
        if (entry.isLocked)
            setSidebarSelection(std::string(allSources));
        return;
    }
}

void AppModel::clickMessage(const std::string& id, bool command, bool shift) {
    // Ignores clicks on rows that do not belong to the selected conversation or are no longer
    // loaded.
    if (!showsSelectedConversation() || !indexByID_.contains(id))
        return;
    selection_.click(id, command, shift, messageIDs());
}

// ---- conversation list and sources

std::optional<SourceEntry> AppModel::selectedSource() const {
    // No selection, all sources and an ID the library does not know give the same empty result,
    // which callers treat as no restriction to one source.
    if (!sidebarSelection_ || *sidebarSelection_ == allSources)
        return std::nullopt;
    for (const SourceEntry& entry : library_->sources())
        if (entry.id == *sidebarSelection_)
            return entry;
    return std::nullopt;
}

// Returns a copy, and nothing when the library no longer lists the selected ID. A set
// selectedConversationID_ therefore does not guarantee a result.
std::optional<LibraryConversation> AppModel::selectedConversation() const {
    if (!selectedConversationID_)
        return std::nullopt;
    for (const LibraryConversation& row : library_->conversations())
        if (row.id == *selectedConversationID_)
            return row;
    return std::nullopt;
}

namespace {

icu::UnicodeString lowered(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Lower case depends on the user's locale, as with the Turkish dotless i. The searched text
    // and the needle both pass through here, so they are folded alike.
    s.toLower(icu::Locale::getDefault());
    return s;
}

// The needle must already come from lowered; only the text is folded here.
bool containsIgnoringCase(std::string_view text, const icu::UnicodeString& needle) {
    return lowered(text).indexOf(needle) >= 0;
}

} // namespace

std::vector<LibraryConversation> AppModel::filteredConversations() const {
    std::optional<SourceEntry> source = selectedSource();
    std::vector<LibraryConversation> out;
    for (const LibraryConversation& row : library_->conversations())
        if (!source || std::find(row.sourceIDs.begin(), row.sourceIDs.end(), source->id) !=
                           row.sourceIDs.end())
            out.push_back(row);
    // Every row left holds the selected source, so a read of it would ask for just that one.
    std::optional<std::vector<std::string>> readSources;
    if (source)
        readSources = std::vector<std::string>{source->id};
    for (LibraryConversation& row : out) {
        auto read = readCounts_.find({row.id, readSources});
        // The number read replaces the listed one only while the list still says what it said at
        // that read. With 120 listed and 118 read the row shows 118; once the library lists 125,
        // the old read no longer counts and 125 is shown.
        if (read != readCounts_.end() && read->second.listed == row.conversation.messageCount)
            row.conversation.messageCount = read->second.read;
    }
    std::string_view trimmed =
        Unicode::trimScalars(search_, [](char32_t c) { return c == U' ' || c == U'\t'; });
    if (trimmed.empty())
        return out;
    // Folded once here rather than for each row.
    icu::UnicodeString needle = lowered(trimmed);
    std::erase_if(out, [&](const LibraryConversation& row) {
        if (containsIgnoringCase(row.conversation.title, needle))
            return false;
        // One matching handle or display name keeps the row. A missing name counts as empty text,
        // which cannot contain the needle, as that is not empty here.
        for (const Participant& p : row.conversation.participants)
            if (containsIgnoringCase(p.handle, needle) ||
                containsIgnoringCase(p.displayName.value_or(""), needle))
                return false;
        return true;
    });
    return out;
}

std::string AppModel::sourceDescription(const std::string& sourceID) const {
    const auto& sources = library_->sources();
    auto entry = std::find_if(sources.begin(), sources.end(),
                              [&](const SourceEntry& e) { return e.id == sourceID; });
    // A source the library does not list is described by its ID, so the text is not left blank.
    if (entry == sources.end())
        return sourceID;
    bool isBackup = entry->kind.kindCase == SourceEntry::Kind::Case::iPhoneBackup;
    bool encrypted = entry->kind.isEncryptedBackup();
    bool namesake = false;
    bool namesakeAlike = false;
    // Looks for other sources with the same title, and for those that also agree on encryption.
    // The title alone is enough when there are none.
    for (const SourceEntry& other : sources) {
        if (other.id == entry->id || other.title != entry->title)
            continue;
        namesake = true;
        if (other.kind.isEncryptedBackup() == encrypted)
            namesakeAlike = true;
    }
    if (!namesake)
        return entry->title;
    std::string base;
    if (isBackup)
        base = localized(encrypted ? "%@, encrypted backup" : "%@, unencrypted backup",
                         {entry->title});
    else
        // Not a backup: the kind of source and the end of its file name tell namesakes apart.
        base = entry->title + " (" + lastCharacters(entry->kind.url.filename().string(), 12) + ")";
    // Needed when the encryption does not tell the backups apart either. Two encrypted ones titled
    // "Phone" become "Phone, encrypted backup" followed by an ellipsis and the last six characters
    // of each file name.
    if (isBackup && namesakeAlike)
        base += " \u2026" + lastCharacters(entry->kind.url.filename().string(), 6);
    return base;
}

// Names the one source to read, or nothing for all sources of the conversation. A selected source
// that does not hold the conversation also gives nothing.
std::optional<std::vector<std::string>> AppModel::loadSourceIDs() const {
    std::optional<LibraryConversation> open = selectedConversation();
    if (!open)
        return std::nullopt;
    std::optional<SourceEntry> source = selectedSource();
    if (source && std::find(open->sourceIDs.begin(), open->sourceIDs.end(), source->id) !=
                      open->sourceIDs.end())
        return std::vector<std::string>{source->id};
    return std::nullopt;
}

std::string AppModel::readSourcesText() const {
    std::optional<LibraryConversation> open = selectedConversation();
    if (!open)
        return {};
    std::vector<std::string> ids = loadSourceIDs().value_or(open->sourceIDs);
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0)
            out += " + ";
        out += sourceDescription(ids[i]);
    }
    return out;
}

std::vector<std::string> AppModel::sourceWarnings() const {
    std::optional<LibraryConversation> open = selectedConversation();
    if (!open)
        return {};
    std::vector<std::string> out;
    // Warnings follow the sources actually read, so choosing one source in the sidebar hides those
    // of the others.
    for (const std::string& id : loadSourceIDs().value_or(open->sourceIDs))
        for (const SourceEntry& entry : library_->sources())
            if (entry.id == id) {
                std::string description = sourceDescription(id);
                for (const std::string& warning : entry.warnings)
                    out.push_back(sourceWarningText(warning, description));
                break;
            }
    return out;
}

// ---- date range and time zone

void AppModel::setUseDateRange(bool value) {
    if (value == useDateRange_)
        return;
    useDateRange_ = value;
    emit dateRangeChanged();
    reloadMessages(false);
}

void AppModel::setRangeDate(Date date, bool isStart) {
    (isStart ? rangeStart_ : rangeEnd_) = date;
    emit dateRangeChanged();
    // A new date changes the rows only when the range is in use. selectedConversationIDDidSet
    // suppresses the reload while it sets both ends.
    if (useDateRange_ && !suppressReload_)
        reloadMessages(false);
}

void AppModel::setRangeDay(Date dayDate, bool isStart) {
    auto zone = TimeZones::resolve(timeZoneID_);
    // Keeps the day as seen in the chosen zone and moves the time to noon, so a date picked at
    // 23:10 becomes 12:00 of that day. Noon also leaves room for a later zone change: noon in UTC
    // is 17:00 of the same day at UTC+5.
    DayComponents day = DateRanges::dayComponents(dayDate, *zone);
    Date noon = DateRanges::noonOfDay(day, *zone);
    // The calendar could not form the day (it gave its fallback): keep the picked date.
    if (DateRanges::dayComponents(noon, *zone) != day)
        noon = dayDate;
    (isStart ? rangeStart_ : rangeEnd_) = noon;
    emit dateRangeChanged();
    if (useDateRange_ && !suppressReload_)
        reloadMessages(false);
}

void AppModel::setTimeZoneID(std::string id) {
    // Compared before the move below. Only the signal depends on it; the setting is written and
    // the list refreshed even for the same ID.
    bool changed = id != timeZoneID_;
    timeZoneID_ = std::move(id);
    if (changed)
        emit timeZoneIDChanged();
    settings_->setValue("export.timeZone", timeZoneID_);
    bumpListVersion();
    // Days begin at other moments in another zone, so the same range can take in different
    // messages.
    if (useDateRange_)
        reloadMessages(false);
}

std::string AppModel::exportTimeZoneID() const {
    return TimeZones::knownIdentifier(timeZoneID_);
}

std::optional<DayRange> AppModel::dateRange() const {
    if (!useDateRange_)
        return std::nullopt;
    auto zone = TimeZones::resolve(timeZoneID_);
    // Turns the two stored dates into whole days of the chosen zone, so their time of day does not
    // cut messages off.
    return DateRanges::dayRange(rangeStart_, rangeEnd_, *zone);
}

std::optional<std::string> AppModel::dateRangeText() const {
    std::optional<DayRange> range = dateRange();
    if (!range)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // Locale and pattern are fixed, so the dates read like "5 Mar 2026" whatever the user's
    // language is.
    icu::SimpleDateFormat format(icu::UnicodeString(u"d MMM y"), icu::Locale("en_GB"), status);
    if (U_FAILURE(status))
        return std::nullopt;
    // The format takes ownership of the zone, hence release; deleting it here as well would free
    // it twice.
    format.adoptTimeZone(TimeZones::resolve(timeZoneID_).release());
    auto shown = [&](Date date) {
        icu::UnicodeString text;
        format.format(date.icuDate(), text);
        std::string out;
        text.toUTF8String(out);
        return out;
    };
    // Half a second is taken off so that an upper bound at the midnight after the last day shows
    // that last day: 6 Mar 00:00 becomes 5 Mar 23:59:59.5 and reads as 5 Mar.
    return localized("%@ to %@",
                     {shown(range->lowerBound), shown(range->upperBound.addingSeconds(-0.5))});
}

bool AppModel::isRangeReversed() const {
    if (!useDateRange_)
        return false;
    auto zone = TimeZones::resolve(timeZoneID_);
    DayComponents a = DateRanges::dayComponents(rangeStart_, *zone);
    DayComponents b = DateRanges::dayComponents(rangeEnd_, *zone);
    // Compares calendar days and not moments. A start at 18:00 and an end at 09:00 on the same day
    // are not reversed.
    return std::tie(a.year, a.month, a.day) > std::tie(b.year, b.month, b.day);
}

std::string AppModel::windowSubtitle() const {
    if (!selectedConversation())
        return {};
    return dateRangeText().value_or(localized("All dates"));
}

void AppModel::setImportZone(const std::string& sourceID, std::string zoneID) {
    importZones_[sourceID] = std::move(zoneID);
    emit importZonesChanged();
}

std::optional<std::string> AppModel::importZoneMismatch() const {
    std::optional<LibraryConversation> open = selectedConversation();
    if (!open)
        return std::nullopt;
    // The first source with a known import zone decides, and later ones are not looked at. If the
    // first has none, the second has "Europe/Paris" and the chosen zone is "Europe/London", the
    // result is "Europe/Paris".
    for (const std::string& id : open->sourceIDs) {
        auto found = importZones_.find(id);
        if (found == importZones_.end())
            continue;
        if (found->second == timeZoneID_)
            return std::nullopt;
        return found->second;
    }
    return std::nullopt;
}

} // namespace vellumark
