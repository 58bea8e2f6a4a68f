// Start-up, the library's change forwarding, refresh, the deferred sheet action, termination and
// the sheet flags of the application model.
#include "app/model/app_model.h"

#include <QCoreApplication>
#include <QPointer>

#include "core/storage/temporary_storage.h"

#include "app/model/exhibit_memory.h"
#include "app/model/text_helpers.h"
#include "app/model/time_zones.h"

namespace vellumark {
namespace {
// Wires the model to its library, selection and settings, and stops outstanding work when the
// application quits or the model is destroyed. Callbacks capture `this` together with a weak copy
// of `alive_` and test that copy before touching the model, so a late one leaves it alone. The
// sheet flags and the search share one setter helper that signals real changes only. Export drafts
// live in memory by conversation id and are relabelled after an export.
QPointer<AppModel>& currentModel() {
    static QPointer<AppModel> model;
    return model;
}
} // namespace

void AppModel::sweepAbandonedSessions() {
    TemporaryStorage::removeAbandonedSessions();
}

// The QPointer clears itself when its QObject is destroyed, so this gives null afterwards without
// the destructor having to reset it.
AppModel* AppModel::current() {
    return currentModel().data();
}

AppModel::AppModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), library_(std::move(dependencies.library)),
      main_(std::move(dependencies.mainExecutor)),
      background_(std::move(dependencies.backgroundExecutor)),
      settings_(std::move(dependencies.settings)),
      redactionStore_(std::move(dependencies.redactionFolder)),
      clock_(std::move(dependencies.clock)),
      systemTimeZoneID_(std::move(dependencies.systemTimeZoneID)) {
    // Both fallbacks must be in place before the range and the zone are set below: calling an
    // empty std::function throws.
    if (!clock_)
        clock_ = [] {
            using namespace std::chrono;
            return Date::fromUnixSeconds(
                duration<double>(system_clock::now().time_since_epoch()).count());
        };
    if (!systemTimeZoneID_)
        systemTimeZoneID_ = &TimeZones::systemZoneID;
    rangeStart_ = clock_();
    rangeEnd_ = rangeStart_;
    // A saved zone wins, but value_or evaluates its argument first, so the system zone is asked
    // for in either case.
    timeZoneID_ = settings_->string("export.timeZone").value_or(systemTimeZoneID_());
    whatsAppAlertTitle_ = localized("This file could not be imported");

    std::weak_ptr<int> alive = alive_;
    selection_.setOnChange([this, alive] {
        if (!alive.expired())
            recomputeTargets();
    });
    library_->setChangeObserver([this, alive](LibraryProperty property) {
        if (!alive.expired())
            emit libraryChanged(property);
    });
    // The first model stays current while it lives; a second one built meanwhile does not replace
    // it.
    if (!currentModel())
        currentModel() = this;
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &AppModel::applicationWillTerminate);
}

AppModel::~AppModel() {
    // Expires the guard first, so a callback set off by the steps below already finds the model
    // gone. The library is shared and may outlive the model, hence the observer is taken out too.
    alive_.reset();
    loadStop_.request_stop();
    termStop_.request_stop();
    whatsAppTask_.request_stop();
    library_->setChangeObserver({});
}

void AppModel::refresh(std::function<void()> done) {
    std::weak_ptr<int> alive = alive_;
    library_->refresh([this, alive, done = std::move(done)] {
        if (!alive.expired())
            reloadMessages(false);
        // Runs even when the model is gone, so `done` must not count on it. The reload has been
        // asked for by then, but its messages may still be on their way.
        if (done)
            done();
    });
}

void AppModel::addBackupFolder(const std::filesystem::path& folder) {
    if (folder.empty())
        return;
    library_->addBackupFolder(folder);
}

void AppModel::performAfterSheetDismissal(std::function<void(AppModel&)> action) {
    std::weak_ptr<int> alive = alive_;
    main_->postAfter(sheetDismissalDelay, [this, alive, action = std::move(action)] {
        if (!alive.expired() && action)
            action(*this);
    });
}

void AppModel::applicationWillTerminate() {
    loadStop_.request_stop();
    termStop_.request_stop();
    library_->closeAll();
}

namespace {
// Stores the value before emitting, so a slot that reads the property sees the new one; setting an
// equal value stays silent.
template <class T, class Signal> void assign(AppModel* model, T& field, T value, Signal signal) {
    if (field == value)
        return;
    field = std::move(value);
    emit(model->*signal)();
}
} // namespace

void AppModel::setShowExport(bool value) {
    assign(this, showExport_, value, &AppModel::sheetsChanged);
}
void AppModel::setShowRedactWord(bool value) {
    assign(this, showRedactWord_, value, &AppModel::sheetsChanged);
}
void AppModel::setShowRedactionList(bool value) {
    assign(this, showRedactionList_, value, &AppModel::sheetsChanged);
}
void AppModel::setShowBackupGuide(bool value) {
    assign(this, showBackupGuide_, value, &AppModel::sheetsChanged);
}

std::optional<AppModel::ExportDraft>
AppModel::exportDraft(const std::string& conversationID) const {
    auto found = exportDrafts_.find(conversationID);
    if (found == exportDrafts_.end())
        return std::nullopt;
    return found->second;
}

void AppModel::setExportDraft(const std::string& conversationID, ExportDraft draft) {
    exportDrafts_[conversationID] = std::move(draft);
}

void AppModel::removeExportDraft(const std::string& conversationID) {
    exportDrafts_.erase(conversationID);
}

// The exported conversation's own draft goes first, so the loop cannot relabel it. The suggestion
// is read once: if two other drafts propose the used label, both get the same new one. The
// iterator is advanced by hand because erasing invalidates it.
void AppModel::exhibitExported(const std::string& conversationID, std::string_view label) {
    exportDrafts_.erase(conversationID);
    const std::string suggestion = ExhibitMemory::suggestedExhibitLabel(*settings_);
    for (auto it = exportDrafts_.begin(); it != exportDrafts_.end();) {
        ExportDraft& draft = it->second;
        if (!ExhibitMemory::sameLabel(draft.label, label)) {
            ++it;
            continue;
        }
        draft.label = suggestion;
        // Left with what the sheet suggests by itself, the draft stands for nothing.
        if (draft.caseName == ExhibitMemory::caseNameForConversation(*settings_, it->first))
            it = exportDrafts_.erase(it);
        else
            ++it;
    }
}

void AppModel::setSearch(std::string search) {
    assign(this, search_, std::move(search), &AppModel::searchChanged);
}

void AppModel::bumpListVersion() {
    ++listVersion_;
    emit listVersionChanged();
}

} // namespace vellumark
