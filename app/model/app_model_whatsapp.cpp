// The model's side of importing a WhatsApp chat: reading the chosen files, the questions, the
// import, and removing an imported chat. Stale results are recognised by the flow gate.
#include <algorithm>
#include <cctype>

#include "app/model/app_model.h"
#include "app/model/text_helpers.h"
#include "app/model/time_zones.h"

namespace vellumark {
namespace {

std::string lowerExtension(const std::filesystem::path& url) {
    std::string name = url.filename().string();
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return {};
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

} // namespace

void AppModel::setWhatsAppImport(std::optional<WhatsAppImportState> state) {
    whatsAppImport_ = std::move(state);
    emit whatsAppChanged();
}

void AppModel::dismissWhatsAppAlert() {
    whatsAppAlert_.reset();
    emit whatsAppChanged();
}

void AppModel::setShowWhatsAppHelp(bool value) {
    if (value == showWhatsAppHelp_)
        return;
    showWhatsAppHelp_ = value;
    emit sheetsChanged();
}

bool AppModel::canImportWhatsApp() const {
    return !whatsAppReading_ && !whatsAppImport_;
}

bool AppModel::importDroppedFiles(const std::vector<std::filesystem::path>& urls) {
    std::vector<std::filesystem::path> kept;
    bool anyText = false;
    for (const auto& url : urls) {
        std::string ext = lowerExtension(url);
        std::error_code error;
        bool folder = std::filesystem::is_directory(url, error) && !error;
        if (ext == "txt" || ext == "zip" || folder) {
            kept.push_back(url);
            anyText = anyText || ext == "txt";
        }
    }
    if (kept.empty())
        return false;
    readWhatsAppFiles(anyText ? urls : kept);
    return true;
}

void AppModel::readWhatsAppFiles(const std::vector<std::filesystem::path>& urls) {
    if (urls.empty() || !canImportWhatsApp())
        return;
    whatsAppReading_ = true;
    ++whatsAppGate_.flow;
    std::uint64_t generation = ++whatsAppGate_.generation;
    whatsAppTask_ = std::stop_source();
    std::stop_token stop = whatsAppTask_.get_token();
    emit whatsAppChanged();
    std::weak_ptr<int> alive = alive_;
    library_->openWhatsAppExport(
        urls, stop,
        [this, alive, generation,
         stop](LibraryResult<WhatsApp::WhatsAppExportFile::Opened> result) {
            if (alive.expired())
                return;
            bool current = generation == whatsAppGate_.generation;
            if (!result) {
                if (!result.error().isCancellation() && current)
                    showWhatsAppError(result.error());
            } else if (!stop.stop_requested()) {
                WhatsAppChoices::pruneRememberedChoices(*settings_, clock_());
                whatsAppImport_ = WhatsAppImportState::make(std::move(*result), *settings_,
                                                            clock_(), timeZoneID_);
            }
            if (current)
                whatsAppReading_ = false;
            emit whatsAppChanged();
        });
}

void AppModel::showWhatsAppError(const LibraryError& error) {
    if (error.kind == LibraryError::Kind::whatsAppImport && error.title)
        whatsAppAlertTitle_ = *error.title;
    else
        whatsAppAlertTitle_ = localized("This file could not be imported");
    whatsAppAlert_ = description(error);
    emit whatsAppChanged();
}

void AppModel::cancelWhatsAppImport() {
    whatsAppTask_.request_stop();
    ++whatsAppGate_.generation;
    whatsAppReading_ = false;
    whatsAppImport_.reset();
    emit whatsAppChanged();
}

void AppModel::confirmWhatsAppImport() {
    if (!whatsAppImport_ || !whatsAppImport_->canImport())
        return;
    whatsAppImport_->isImporting = true;
    whatsAppImport_->error.reset();
    WhatsAppImportState state = *whatsAppImport_;
    std::uint64_t generation = ++whatsAppGate_.generation;
    whatsAppTask_ = std::stop_source();
    std::stop_token stop = whatsAppTask_.get_token();
    emit whatsAppChanged();

    WhatsApp::WhatsAppParseOptions options;
    // Only an order the user answered is passed as theirs. An order the file itself settles is
    // read with the file's own reason, which the exhibit then names, instead of "chosen by the
    // user" for a question the user was never asked.
    const auto* decided = state.file->preview.analysis.dateOrder.asDecided();
    if (!decided || state.dateOrder != decided->order)
        options.dateOrder = state.dateOrder;
    options.timeZone = TimeZones::knownIdentifier(state.timeZoneID);
    options.calendar = state.calendar;
    options.dayPeriods = state.dayPeriods;
    options.colonNames = state.colonNames;
    options.readLooseLines = false;
    std::weak_ptr<int> alive = alive_;
    library_->importWhatsAppExport(
        state.file, options, state.ownerName, stop,
        [this, alive, state, generation](LibraryResult<SourceEntry> result) mutable {
            // Cancel ended this flow (and moved the gate on): whatever comes back now, even a
            // finished import, changes nothing the user sees, nor the answers remembered.
            if (alive.expired() || generation != whatsAppGate_.generation)
                return;
            bool ownQuestions = whatsAppImport_ && whatsAppImport_->id == state.id;
            if (result) {
                const std::string& sourceID = result->id;
                setImportZone(sourceID, state.timeZoneID);
                const WhatsApp::WhatsAppImportPreview& preview = state.file->preview;
                const std::string& key = preview.textSHA256;
                Date now = clock_();
                if (state.dateOrder && !preview.analysis.dateOrder.isDecided())
                    WhatsAppChoices::rememberDateOrder(key, *settings_, now, *state.dateOrder);
                WhatsAppChoices::rememberOwner(key, *settings_, now, state.ownerName);
                WhatsAppChoices::rememberTimeZone(key, *settings_, now, state.timeZoneID);
                WhatsAppChoices::rememberEntry(key, *settings_, now, sourceID);
                if (ownQuestions)
                    whatsAppImport_.reset();
                emit whatsAppChanged();
                // Showing the new chat leaves the open conversation, so it is one leave: with
                // redactions that could not be saved, both wait for the user's answer.
                auto showImported = [this, sourceID] {
                    setSidebarSelection(sourceID);
                    std::optional<std::string> conversation;
                    for (const LibraryConversation& row : library_->conversations())
                        if (row.sourceIDs == std::vector<std::string>{sourceID}) {
                            conversation = row.id;
                            break;
                        }
                    setSelectedConversationID(conversation);
                };
                if (!selectedConversationID_ || mayLeaveConversation(showImported))
                    showImported();
            } else if (result.error().isCancellation()) {
                if (ownQuestions)
                    whatsAppImport_->isImporting = false;
            } else if (ownQuestions) {
                // The answers stay as they are now: the sheet may have changed them meanwhile.
                whatsAppImport_->isImporting = false;
                whatsAppImport_->error = description(result.error());
            }
            emit whatsAppChanged();
        });
}

void AppModel::removeWhatsAppSource(const SourceEntry& entry) {
    std::optional<LibraryConversation> open = selectedConversation();
    const bool readsEntry = open && std::find(open->sourceIDs.begin(), open->sourceIDs.end(),
                                              entry.id) != open->sourceIDs.end();
    if (readsEntry && redactionsUnsaved_) {
        if (!mayLeaveConversation([this, entry] { removeWhatsAppSource(entry); }))
            return;
        // The user chose to lose the redactions with the chat: the conversation goes too, so
        // nothing asks about them again.
        setSelectedConversationID(std::nullopt);
    }
    if (sidebarSelection_ && *sidebarSelection_ == entry.id)
        setSidebarSelection(std::string(allSources));
    WhatsAppChoices::forgetChoices(entry.id, *settings_);
    std::weak_ptr<int> alive = alive_;
    library_->removeWhatsAppExport(entry.id, [this, alive] {
        if (!alive.expired())
            reloadMessages(false);
    });
}

} // namespace vellumark
