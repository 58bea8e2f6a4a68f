// The one model behind the main window: the library behind LibraryProviding, the sidebar and
// conversation selection, the loaded messages with their date range and time zone, picking and
// the excerpt, the redactions with undo and their files, and the exhibit drafts. Everything runs
// on the model's (main) thread; background work comes back through the executor. Each change is
// announced after it happened, by a signal for just that part of the state.
#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/date.h"
#include "core/base/executor.h"

#include "app/model/library_providing.h"
#include "app/model/message_index.h"
#include "app/model/message_rows.h"
#include "app/model/redaction_history.h"
#include "app/model/redaction_logic.h"
#include "app/model/redaction_store.h"
#include "app/model/selection_store.h"
#include "app/model/settings_store.h"
#include "app/model/whatsapp_import_state.h"

namespace vellumark {

class AppModel : public QObject {
    Q_OBJECT

public:
    static constexpr std::string_view allSources = "__all__";
    static constexpr std::chrono::milliseconds loadDebounce{150};
    static constexpr std::chrono::milliseconds sheetDismissalDelay{350};

    struct Dependencies {
        std::shared_ptr<LibraryProviding> library;
        // Runs tasks on the model's thread (the window's event loop; a manual queue in tests).
        std::shared_ptr<Executor> mainExecutor;
        // Runs the redaction-word count away from the model's thread.
        std::shared_ptr<Executor> backgroundExecutor;
        std::shared_ptr<SettingsStore> settings;
        std::filesystem::path redactionFolder;
        std::function<Date()> clock;
        // The identifier of the system's current zone.
        std::function<std::string()> systemTimeZoneID;
    };

    struct ExportDraft {
        std::string label;
        std::string caseName;
        friend bool operator==(const ExportDraft&, const ExportDraft&) = default;
    };

    explicit AppModel(Dependencies dependencies, QObject* parent = nullptr);
    ~AppModel() override;

    // Removes what earlier processes left in the temporary storage. The entry point calls it
    // once, before it builds the library that it hands to the model.
    static void sweepAbandonedSessions();
    // The model the application made, for the quit confirmation while messages are picked;
    // none once it is gone.
    static AppModel* current();

    // ---- library and start-up
    LibraryProviding& library() const { return *library_; }
    const RedactionStore& redactionStore() const { return redactionStore_; }
    SettingsStore& settings() const { return *settings_; }
    void refresh(std::function<void()> done = {});
    void addBackupFolder(const std::filesystem::path& folder);
    // Runs the action on the model's thread 0.35 s from now, unless the model is gone by then.
    void performAfterSheetDismissal(std::function<void(AppModel&)> action);
    // Cancels the running load and closes every source of the library.
    void applicationWillTerminate();

    // ---- selection (sidebar, conversation, password sheet)
    const std::optional<std::string>& sidebarSelection() const { return sidebarSelection_; }
    void setSidebarSelection(std::optional<std::string> selection);
    const std::optional<std::string>& selectedConversationID() const {
        return selectedConversationID_;
    }
    void setSelectedConversationID(std::optional<std::string> id);
    const std::optional<SourceEntry>& unlockSource() const { return unlockSource_; }
    void setUnlockSource(std::optional<SourceEntry> source);
    int unlockPresentation() const { return unlockPresentation_; }
    void dismissUnlockSheet(int presentation);
    void recheckSidebarSelection();
    SelectionStore& selection() { return selection_; }
    void clickMessage(const std::string& id, bool command, bool shift);

    // ---- conversation list and source descriptions
    const std::string& search() const { return search_; }
    void setSearch(std::string search);
    std::optional<SourceEntry> selectedSource() const;
    std::optional<LibraryConversation> selectedConversation() const;
    // The library's rows for the sidebar selection and the search. A conversation read here
    // (without a date range) carries the number of messages that read gave, the number its
    // export holds, until the library lists it with another estimate.
    std::vector<LibraryConversation> filteredConversations() const;
    std::string sourceDescription(const std::string& sourceID) const;
    std::optional<std::vector<std::string>> loadSourceIDs() const;
    std::string readSourcesText() const;
    std::vector<std::string> sourceWarnings() const;

    // ---- date range and time zone
    bool useDateRange() const { return useDateRange_; }
    void setUseDateRange(bool value);
    Date rangeStart() const { return rangeStart_; }
    Date rangeEnd() const { return rangeEnd_; }
    void setRangeDate(Date date, bool isStart);
    void setRangeDay(Date dayDate, bool isStart);
    const std::string& timeZoneID() const { return timeZoneID_; }
    void setTimeZoneID(std::string id);
    // The zone an export request carries: timeZoneID when it names a zone, else the zone the
    // timeline falls back to. The export reads an identifier it does not know as GMT, so the
    // request never carries one.
    std::string exportTimeZoneID() const;
    std::optional<DayRange> dateRange() const;
    std::optional<std::string> dateRangeText() const;
    bool isRangeReversed() const;
    std::string windowSubtitle() const;
    // The time zone chosen for each imported source, by source id; only tests read the whole map.
    const std::map<std::string, std::string>& importZones() const { return importZones_; }
    void setImportZone(const std::string& sourceID, std::string zoneID);
    std::optional<std::string> importZoneMismatch() const;

    // ---- loading
    const std::vector<Message>& messages() const { return *messages_; }
    // The conversation the loaded messages were read for: none while a newly chosen conversation
    // is still loading, since its predecessor's rows are dropped the moment it is chosen. Tests
    // watch a switch through it.
    const std::optional<std::string>& loadedConversationID() const { return loadedConversationID_; }
    // Whether the loaded messages are the chosen conversation's own. Clicks, picks, Select All and
    // the redaction edits of messages act only then, and only on those rows.
    bool showsSelectedConversation() const {
        return loadedConversationID_ == selectedConversationID_;
    }
    // Whether an export of the chosen conversation can be made now: its loaded rows answer the
    // read the export will make (same date range and sources), so the redactions and picks worked
    // out from them are the ones that export needs.
    bool canExport() const;
    std::vector<std::string> messageIDs() const;
    const MessageIndex& indexByID() const { return indexByID_; }
    // The loaded messages by evidence key; only tests read it, to check what a load indexed.
    const MessageIndex& indexByKey() const { return indexByKey_; }
    const std::unordered_map<std::string, std::vector<ConversationEvent>>& eventsBefore() const {
        return eventsBefore_;
    }
    const std::vector<ConversationEvent>& eventsAfterLast() const { return eventsAfterLast_; }
    bool isLoadingMessages() const { return isLoadingMessages_; }
    const std::optional<std::string>& messagesError() const { return messagesError_; }
    std::int64_t droppedPickCount() const { return droppedPickCount_; }
    std::int64_t listVersion() const { return listVersion_; }
    void reloadMessages(bool debounce);
    void placeEvents(std::vector<ConversationEvent> events, const std::vector<Message>& messages);
    void setMessages(std::vector<Message> messages);

    // ---- picking, context and excerpt
    bool isPicking() const { return isPicking_; }
    void setIsPicking(bool value);
    bool confirmLeavePicking() const { return confirmLeavePicking_; }
    void setConfirmLeavePicking(bool value);
    const std::set<std::string>& picked() const { return picked_; }
    void setPicked(std::set<std::string> keys);
    std::int64_t context() const { return context_; }
    void setContext(std::int64_t context);
    const std::set<std::string>& excerptKeys() const { return excerptKeys_; }
    std::int64_t excerptCount() const { return excerptCount_; }
    std::int64_t targetCount() const { return targetCount_; }
    bool targetsHaveRedaction() const { return targetsHaveRedaction_; }
    void recomputeExcerpt();
    void recomputeTargets();
    void requestPicking(bool on);
    void togglePick(const std::string& key);
    // The rows share the loaded list: they stay valid after a reload, as rows of the list they
    // were taken from.
    MessageRows exportMessages(bool ignoreExcerpt) const;
    MessageRows targetMessages() const;
    MessageRows messagesForRowAction(const Message& message) const;
    void selectAll();
    const Message* messageWithID(const std::string& id) const;
    const Message* messageWithKey(const std::string& key) const;
    std::string pickedTargetsSuffix() const;

    // ---- redactions
    const std::map<std::string, Redaction>& manualRedactions() const {
        return snapshot_.manualRedactions;
    }
    const std::map<std::string, std::vector<std::string>>& manualWords() const {
        return snapshot_.manualWords;
    }
    const std::vector<std::string>& redactTerms() const { return snapshot_.redactTerms; }
    const std::unordered_map<std::string, Redaction>& effectiveRedactions() const {
        return effectiveRedactions_;
    }
    const std::vector<std::pair<std::string, RedactionLogic::Hits>>& termHits() const {
        return termHits_;
    }
    bool termCounting() const { return termCounting_; }
    void loadSavedRedactions();
    // The edits act on the given messages that are rows of the chosen conversation as loaded.
    void redactText(const MessageRows& messages);
    void redactText(const std::vector<Message>& messages);
    void redactAttachments(const MessageRows& messages);
    void redactAttachments(const std::vector<Message>& messages);
    RedactionLogic::Hits redactWordInMessages(std::string_view word, const MessageRows& messages);
    RedactionLogic::Hits redactWordInMessages(std::string_view word,
                                              const std::vector<Message>& messages);
    RedactionLogic::Hits redactWordEverywhere(std::string_view word);
    void removeRedactions(const MessageRows& messages);
    void removeRedactions(const std::vector<Message>& messages);
    void removeMessageRedaction(const std::string& key);
    void removeRedactionTerm(const std::string& word);
    // The open conversation's redactions as they stand; tests look at them through it.
    const RedactionSnapshot& redactionSnapshot() const { return snapshot_; }
    void applyRedactionSnapshot(RedactionSnapshot snapshot);
    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void redo();
    std::string undoMenuTitle() const;
    std::string redoMenuTitle() const;
    void saveRedactions(bool termsChanged);
    void startTermCounting();
    void rebuildEffectiveRedactions();
    // The redactions of the exported messages, made with the current word list even while a
    // word count is still running, so a word just added is blacked out in the export too.
    std::vector<Redaction> redactionsForExport(const MessageRows& messages) const;
    std::vector<Redaction> redactionsForExport(const std::vector<Message>& messages) const;
    std::vector<std::string> redactedWords(const std::string& key) const;
    std::vector<std::string> redactedMessageKeys() const;
    std::int64_t hiddenRedactionCount() const;
    bool isSavedAsCharacterPositions(const std::string& key) const;
    // Why the open conversation's redactions could not be read or saved; absent when all is well.
    // A failed save is said before a file that could not be read: it costs what is on screen.
    const std::optional<std::string>& redactionProblem() const { return redactionProblem_; }
    // The redactions on screen are not in the conversation's file (a save failed or could not be
    // made), so quitting or opening another conversation loses them.
    bool redactionsUnsaved() const { return redactionsUnsaved_; }
    // A failed write can be tried again once the disk has room; a file that could be neither
    // read nor put aside is never written over, so saving it again cannot help.
    bool canRetrySavingRedactions() const { return redactionsUnsaved_ && !redactionFileBlocked_; }
    void retrySavingRedactions();
    // The user has read that the saved file could not be read; a failed save stays said until a
    // save succeeds.
    void dismissRedactionProblem();

    // ---- leaving a conversation whose redactions are not saved
    // Leaving the open conversation while its redactions are not in its file loses them, so a
    // leave asked for then (another conversation, a source it is not read from, removing its
    // source, an imported chat to show) waits until the user answers the window's question.
    // A conversation that only drops out of the library's list (a refresh that no longer finds
    // its source) is not left: it stays chosen with its redactions until the user leaves it.
    bool confirmLeaveConversation() const { return static_cast<bool>(pendingLeave_); }
    // Carries out the waiting leave: the unsaved redactions go with the conversation.
    void leaveConversation();
    // Drops the waiting leave: the conversation, its picks, its redactions and the sidebar stay.
    void stayInConversation();

    // ---- WhatsApp import flow
    const std::optional<WhatsAppImportState>& whatsAppImport() const { return whatsAppImport_; }
    // The sheet edits the answers through this.
    void setWhatsAppImport(std::optional<WhatsAppImportState> state);
    bool whatsAppReading() const { return whatsAppReading_; }
    const std::optional<std::string>& whatsAppAlert() const { return whatsAppAlert_; }
    void dismissWhatsAppAlert();
    const std::string& whatsAppAlertTitle() const { return whatsAppAlertTitle_; }
    const WhatsAppFlowGate& whatsAppGate() const { return whatsAppGate_; }
    bool showWhatsAppHelp() const { return showWhatsAppHelp_; }
    void setShowWhatsAppHelp(bool value);
    // The WhatsApp sheet shows while a read runs or the questions are open.
    bool whatsAppSheetShown() const { return whatsAppReading_ || whatsAppImport_.has_value(); }
    bool canImportWhatsApp() const;
    bool importDroppedFiles(const std::vector<std::filesystem::path>& urls);
    void readWhatsAppFiles(const std::vector<std::filesystem::path>& urls);
    void cancelWhatsAppImport();
    void confirmWhatsAppImport();
    void removeWhatsAppSource(const SourceEntry& entry);
    void showWhatsAppError(const LibraryError& error);

    // ---- sheets and drafts
    bool showExport() const { return showExport_; }
    void setShowExport(bool value);
    bool showRedactWord() const { return showRedactWord_; }
    void setShowRedactWord(bool value);
    bool showRedactionList() const { return showRedactionList_; }
    void setShowRedactionList(bool value);
    bool showBackupGuide() const { return showBackupGuide_; }
    void setShowBackupGuide(bool value);
    bool didInitialRefresh() const { return didInitialRefresh_; }
    void setDidInitialRefresh(bool value) { didInitialRefresh_ = value; }
    bool reopenExportAfterRedactionList() const { return reopenExportAfterRedactionList_; }
    void setReopenExportAfterRedactionList(bool value) { reopenExportAfterRedactionList_ = value; }
    std::optional<ExportDraft> exportDraft(const std::string& conversationID) const;
    void setExportDraft(const std::string& conversationID, ExportDraft draft);
    void removeExportDraft(const std::string& conversationID);
    // After an export of `conversationID` that used `label`: its draft goes, and a draft of
    // another conversation that proposes the same label proposes the next suggestion instead, so
    // no sheet offers a label that an export already used.
    void exhibitExported(const std::string& conversationID, std::string_view label);

signals:
    void libraryChanged(vellumark::LibraryProperty property);
    void sidebarSelectionChanged();
    void selectedConversationIDChanged();
    void searchChanged();
    // The rows of filteredConversations changed without a change of the library (a read count).
    void conversationRowsChanged();
    void messagesChanged();
    void isLoadingMessagesChanged();
    void messagesErrorChanged();
    void droppedPickCountChanged();
    void dateRangeChanged();
    void timeZoneIDChanged();
    void importZonesChanged();
    void isPickingChanged();
    void confirmLeavePickingChanged();
    void pickedChanged();
    void contextChanged();
    void excerptChanged();
    void listVersionChanged();
    void redactionsChanged();
    void effectiveRedactionsChanged();
    void termHitsChanged();
    void termCountingChanged();
    void targetsChanged();
    void unlockSourceChanged();
    void sheetsChanged();
    void undoStateChanged();
    void redactionProblemChanged();
    void confirmLeaveConversationChanged();
    void whatsAppChanged();

private:
    void sidebarSelectionDidSet();
    // Whether choosing `selection` in the sidebar closes the open conversation: it names a
    // source the conversation is not read from.
    bool sidebarSelectionLeavesConversation(const std::optional<std::string>& selection) const;
    // Whether a leave may happen now: true when it loses nothing (or the user said to go ahead);
    // otherwise `leave` waits for the answer and the question is asked.
    bool mayLeaveConversation(std::function<void()> leave);
    void selectedConversationIDDidSet();
    void startLoad(std::uint64_t generation, MessageQuery query, std::stop_token stop);
    void publishLoad(std::vector<ConversationEvent> events, std::vector<Message> messages,
                     std::optional<MessageQuery> query);
    std::optional<MessageQuery> currentQuery() const;
    void rememberReadCount(const MessageQuery& query, std::int64_t count);
    // The given messages that are rows of the chosen conversation as loaded; none while another
    // conversation's rows (or no rows) are loaded.
    template <class Rows> std::vector<const Message*> ownRows(const Rows& messages) const;
    template <class Rows> void redactTextOf(const Rows& messages);
    template <class Rows> void redactAttachmentsOf(const Rows& messages);
    template <class Rows>
    RedactionLogic::Hits redactWordOf(std::string_view word, const Rows& messages);
    template <class Rows> void removeRedactionsOf(const Rows& messages);
    template <class Rows> std::vector<Redaction> redactionsForExportOf(const Rows& messages) const;
    void setIsLoadingMessages(bool value);
    void setMessagesError(std::optional<std::string> error);
    void setDroppedPickCount(std::int64_t count);
    void bumpListVersion();
    void runRedactionEdit(std::string_view actionName,
                          const std::function<void(RedactionSnapshot&)>& edit);
    void restoreSnapshot(const RedactionSnapshot& snapshot);
    void writeRedactionFile();
    void setRedactionProblems(std::optional<std::string> readProblem,
                              std::optional<std::string> saveProblem, bool unsaved);
    std::string historyKey() const;

    std::shared_ptr<LibraryProviding> library_;
    std::shared_ptr<Executor> main_;
    std::shared_ptr<Executor> background_;
    std::shared_ptr<SettingsStore> settings_;
    RedactionStore redactionStore_;
    std::function<Date()> clock_;
    std::function<std::string()> systemTimeZoneID_;
    // Callbacks that outlive a call hold this weakly and do nothing once the model is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    std::optional<std::string> sidebarSelection_ = std::string(allSources);
    std::optional<std::string> selectedConversationID_;
    std::string search_;
    std::shared_ptr<const std::vector<Message>> messages_ =
        std::make_shared<const std::vector<Message>>();
    MessageIndex indexByID_;
    MessageIndex indexByKey_;
    std::optional<std::string> loadedConversationID_;
    std::optional<MessageQuery> loadedQuery_;
    std::unordered_map<std::string, std::vector<ConversationEvent>> eventsBefore_;
    std::vector<ConversationEvent> eventsAfterLast_;
    bool isLoadingMessages_ = false;
    std::optional<std::string> messagesError_;
    std::int64_t droppedPickCount_ = 0;
    std::stop_source loadStop_;
    std::uint64_t loadGeneration_ = 0;
    SelectionStore selection_;
    bool useDateRange_ = false;
    Date rangeStart_;
    Date rangeEnd_;
    std::string timeZoneID_;
    bool suppressReload_ = false;
    bool isPicking_ = false;
    std::int64_t listVersion_ = 0;
    bool confirmLeavePicking_ = false;
    std::set<std::string> picked_;
    std::int64_t context_ = 5;
    std::set<std::string> excerptKeys_;
    std::int64_t excerptCount_ = 0;
    RedactionSnapshot snapshot_;
    std::unordered_map<std::string, Redaction> effectiveRedactions_;
    std::vector<std::pair<std::string, RedactionLogic::Hits>> termHits_;
    std::unordered_map<std::string, Redaction> termRedactions_;
    std::uint64_t termVersion_ = 0;
    std::stop_source termStop_;
    bool termCounting_ = false;
    std::int64_t targetCount_ = 0;
    bool targetsHaveRedaction_ = false;
    std::optional<SourceEntry> unlockSource_;
    int unlockPresentation_ = 0;
    bool showExport_ = false;
    bool showBackupGuide_ = false;
    bool showRedactWord_ = false;
    bool showRedactionList_ = false;
    bool didInitialRefresh_ = false;
    bool reopenExportAfterRedactionList_ = false;
    std::map<std::string, ExportDraft> exportDrafts_;
    struct ReadCount {
        // The library's own count when the read was made: a new estimate outdates the read.
        std::int64_t listed = 0;
        std::int64_t read = 0;
    };
    std::map<std::pair<std::string, std::optional<std::vector<std::string>>>, ReadCount>
        readCounts_;
    std::map<std::string, std::string> importZones_;
    std::optional<WhatsAppImportState> whatsAppImport_;
    std::optional<std::string> whatsAppAlert_;
    std::string whatsAppAlertTitle_;
    bool whatsAppReading_ = false;
    std::stop_source whatsAppTask_;
    WhatsAppFlowGate whatsAppGate_;
    bool showWhatsAppHelp_ = false;
    RedactionHistory history_;
    std::optional<std::string> redactionProblem_;
    std::optional<std::string> redactionReadProblem_;
    std::optional<std::string> redactionSaveProblem_;
    bool redactionsUnsaved_ = false;
    // The leave waiting for the user's answer, and whether one the user allowed is under way.
    std::function<void()> pendingLeave_;
    bool leaveAllowed_ = false;
    // The open conversation's file could be neither read nor put aside: never write over it.
    bool redactionFileBlocked_ = false;
};

} // namespace vellumark
