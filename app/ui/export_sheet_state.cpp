// The export sheet's rules. A returned summary always counts as a finished export, even when
// Cancel was pressed after the library had already written the folder.
#include "app/ui/export_sheet_state.h"

#include <QCoreApplication>
#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/base/unicode_properties.h"
#include "core/render/exhibit_renderer.h"

#include "app/model/app_model.h"
#include "app/model/exhibit_memory.h"
#include "app/model/text_helpers.h"
#include "app/ui/ui_support.h"

namespace vellumark {

namespace {

// Text of nothing but white space becomes nullopt, so the request leaves that option unset instead
// of carrying blanks. " Exhibit A " becomes "Exhibit A".
std::optional<std::string> trimmedOrNone(std::string_view text) {
    const auto trimmed =
        Unicode::trimScalars(text, [](char32_t c) { return Unicode::isWhiteSpace(c); });
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

// Six digits is a minimum width, not a limit: 42 gives "000042", while 1234567 keeps its seven
// digits.
std::string zeroPadded(std::int64_t value) {
    return fmt::format("{:06d}", value);
}

} // namespace

// The clock is passed in, so time can be controlled from outside; the default reads steady_clock,
// which changes to the wall clock do not move.
ProgressThrottle::ProgressThrottle(Clock clock) : clock_(std::move(clock)) {}

// The test and the update share one lock, so two threads cannot both pass on the same movement.
// Values are compared with the last report let through, not the last one seen, so small steps add
// up: after 0.500, a quick 0.503 is held back and 0.506 passes. The first report passes because no
// time is stored yet.
bool ProgressThrottle::shouldReport(double value) {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    const bool passes = value >= 1.0 || std::abs(value - lastValue_) >= 0.005 || !lastTime_ ||
                        now - *lastTime_ >= std::chrono::milliseconds(100);
    if (passes) {
        lastValue_ = value;
        lastTime_ = now;
    }
    return passes;
}

// Only a reference to the model is kept, so the model must outlive this object. The home folder
// serves only to build defaultFolder().
ExportSheetState::ExportSheetState(AppModel& model, std::filesystem::path home)
    : model_(model), home_(std::move(home)) {}

// After this body the members go, alive_ among them. The callbacks of startExport hold a weak
// pointer to it and find it expired, so they stop before touching this object.
ExportSheetState::~ExportSheetState() {
    // Closing the sheet while an export runs stops it; the library removes a half-written folder.
    if (running_)
        stop_.request_stop();
}

// ---- settings

namespace {
// The fallback stands in for a missing value only. A stored empty string comes back as empty,
// which is why prepareForm tests the destination for emptiness.
std::string stringSetting(const SettingsStore& settings, std::string_view key,
                          std::string fallback = {}) {
    return settings.string(key).value_or(std::move(fallback));
}
// A stored value of another type counts as missing and gives the fallback, because reading it as a
// bool without the check would throw.
bool boolSetting(const SettingsStore& settings, std::string_view key, bool fallback) {
    auto value = settings.value(key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}
} // namespace

std::string ExportSheetState::preparedBy() const {
    return stringSetting(model_.settings(), "export.preparedBy");
}
void ExportSheetState::setPreparedBy(const std::string& value) {
    model_.settings().setValue("export.preparedBy", value);
    changed();
}
std::string ExportSheetState::batesPrefix() const {
    return stringSetting(model_.settings(), "export.batesPrefix");
}
// Numbers are counted per prefix, so a new prefix also replaces batesStart with the next number
// for it. A start entered before the prefix was changed is lost.
void ExportSheetState::setBatesPrefix(const std::string& value) {
    model_.settings().setValue("export.batesPrefix", value);
    batesStart = ExhibitMemory::nextBatesNumber(model_.settings(), value);
    changed();
}
// The cover page is on until it is switched off; calls and the text appendix below start switched
// off.
bool ExportSheetState::includeCover() const {
    return boolSetting(model_.settings(), "export.includeCover", true);
}
void ExportSheetState::setIncludeCover(bool value) {
    model_.settings().setValue("export.includeCover", value);
    changed();
}
bool ExportSheetState::includeCalls() const {
    return boolSetting(model_.settings(), "export.includeCalls", false);
}
void ExportSheetState::setIncludeCalls(bool value) {
    model_.settings().setValue("export.includeCalls", value);
    changed();
}
bool ExportSheetState::includeTextAppendix() const {
    return boolSetting(model_.settings(), "export.includeTextAppendix", false);
}
void ExportSheetState::setIncludeTextAppendix(bool value) {
    model_.settings().setValue("export.includeTextAppendix", value);
    changed();
}
// The stored value is a plain string. Its readers compare it with "usLetter" and take everything
// else as A4, so a new paper size needs a change in makeRequest and in batesPrefixCutNote too.
std::string ExportSheetState::paperSize() const {
    return stringSetting(model_.settings(), "export.paperSize",
                         ExhibitMemory::defaultPaperIsUSLetter() ? "usLetter" : "a4");
}
void ExportSheetState::setPaperSize(const std::string& value) {
    model_.settings().setValue("export.paperSize", value);
    changed();
}
// Empty until prepareForm has stored the default folder or the user has chosen one.
std::string ExportSheetState::destinationPath() const {
    return stringSetting(model_.settings(), "export.destinationFolder");
}
void ExportSheetState::setDestinationPath(const std::string& value) {
    model_.settings().setValue("export.destinationFolder", value);
    changed();
}

// ---- view state

void ExportSheetState::changed() {
    // The listener runs at once, inside the setter that calls this. Every field it may read has to
    // be set before changed() is called, which is why the methods here call it after their
    // updates.
    if (onChange)
        onChange();
}

// The field is set first because rememberDraft compares the new text with the suggestion.
void ExportSheetState::setExhibitLabel(std::string value) {
    exhibitLabel = std::move(value);
    rememberDraft();
    changed();
}

void ExportSheetState::setCaseName(std::string value) {
    caseName = std::move(value);
    rememberDraft();
    changed();
}

// The counts depend on the scope, so they are worked out again before the listener redraws the
// form. Setting the same value again skips both.
void ExportSheetState::setWholeConversation(bool value) {
    if (value == wholeConversation_)
        return;
    wholeConversation_ = value;
    updateCounts();
    changed();
}

// Moves only the view. The running flag, summary, notice and failure text stay as they are.
void ExportSheetState::setPhase(Phase phase) {
    phase_ = phase;
    changed();
}

void ExportSheetState::rememberDraft() {
    // Drafts are kept per conversation and only while the form is showing, so a change of text
    // during or after a run does not become a draft.
    const auto& id = model_.selectedConversationID();
    if (!id || phase_ != Phase::form)
        return;
    // A draft equal to what the sheet suggests by itself would outlive the suggestion (the next
    // export moves it on), so it is not kept.
    if (exhibitLabel != suggestedLabel_ || caseName != suggestedCaseName_)
        model_.setExportDraft(*id, {exhibitLabel, caseName});
    else
        model_.removeExportDraft(*id);
}

// Fills the form from three places: the stored settings, the draft of the selected conversation,
// and the suggestions of ExhibitMemory. It reads the current selection, so it has to run again
// when the sheet is to show another conversation.
void ExportSheetState::prepareForm() {
    // The default is written to the settings, not just shown, so makeRequest and startExport read
    // the same path as the form.
    if (destinationPath().empty())
        model_.settings().setValue("export.destinationFolder", defaultFolder().string());
    const auto& id = model_.selectedConversationID();
    const std::string suggestedLabel = ExhibitMemory::suggestedExhibitLabel(model_.settings());
    const std::string suggestedCase =
        id ? ExhibitMemory::caseNameForConversation(model_.settings(), *id) : std::string();
    // A draft wins over the suggestions for both fields together. The fields are set directly and
    // not through their setters, because those would call rememberDraft while suggestedLabel_ and
    // suggestedCaseName_ still hold the previous values.
    if (id && model_.exportDraft(*id)) {
        exhibitLabel = model_.exportDraft(*id)->label;
        caseName = model_.exportDraft(*id)->caseName;
    } else {
        exhibitLabel = suggestedLabel;
        caseName = suggestedCase;
    }
    // Kept even when a draft was used: rememberDraft drops the draft once the user types the
    // suggested texts again.
    suggestedLabel_ = suggestedLabel;
    suggestedCaseName_ = suggestedCase;
    batesStart = ExhibitMemory::nextBatesNumber(model_.settings(), batesPrefix());
    updateCounts();
    changed();
}

// The counts are a snapshot that canExport and the texts read. A change of picks, date range or
// redactions in the model shows up only after this is called again. Redactions are counted among
// the messages to export, not in the whole conversation.
void ExportSheetState::updateCounts() {
    const auto messages = model_.exportMessages(wholeConversation_);
    exportedCount_ = static_cast<std::int64_t>(messages.size());
    redactedCount_ = static_cast<std::int64_t>(model_.redactionsForExport(messages).size());
}

// Goes through setCaseName so that the name taken over is also kept as a draft. Without an earlier
// name nothing changes.
void ExportSheetState::useLastCaseName() {
    if (auto last = ExhibitMemory::lastCaseName(model_.settings()))
        setCaseName(*last);
}

// The wish to reopen is recorded before the sheet closes, and the list opens only once the sheet
// is gone. The callback takes the model as its argument and captures nothing, so it does not
// depend on this object still being there.
void ExportSheetState::reviewRedactions() {
    model_.setReopenExportAfterRedactionList(true);
    model_.setShowExport(false);
    model_.performAfterSheetDismissal([](AppModel& model) { model.setShowRedactionList(true); });
}

// ---- texts

std::string ExportSheetState::title() const {
    const auto conversation = model_.selectedConversation();
    return localized("Export %@",
                     {conversation ? conversation->conversation.title : std::string()});
}

// Picks count only while wholeConversation_ is off. The total is the number of loaded messages, so
// with a date range in use it is the total of that range.
std::string ExportSheetState::scopeHeadline() const {
    const auto total = static_cast<std::int64_t>(model_.messages().size());
    const auto picks = static_cast<std::int64_t>(model_.picked().size());
    if (picks == 0 || wholeConversation_) {
        const std::string phrase = countPhrase(total, "message", formattedCount(total));
        return model_.useDateRange()
                   ? localized("Exporting every message in the date range: %@", {phrase})
                   : localized("Exporting the whole conversation: %@", {phrase});
    }
    return localized("Exporting an excerpt: %@ with %@ messages of context",
                     {countPhrase(picks, "picked message", formattedCount(picks)),
                      formattedCount(model_.context())});
}

// Nothing is added for a full export, since the headline already gives its total. For an excerpt,
// 12 exported of 300 loaded messages fill the two places in the text; the 12 is the count stored
// by updateCounts.
std::optional<std::string> ExportSheetState::scopeDetail() const {
    const auto total = static_cast<std::int64_t>(model_.messages().size());
    if (model_.picked().empty() || wholeConversation_)
        return std::nullopt;
    const std::string phrase = countPhrase(total, "message", formattedCount(total));
    return model_.useDateRange()
               ? localized("%@ of %@ in the date range. Gaps are marked in the PDF.",
                           {formattedCount(exportedCount_), phrase})
               : localized("%@ of %@ in the conversation. Gaps are marked in the PDF.",
                           {formattedCount(exportedCount_), phrase});
}

// Names the scope the user can change to, which is the opposite of the current one. Without picks
// there is no excerpt, so no switch is offered.
std::optional<std::string> ExportSheetState::scopeSwitch() const {
    if (model_.picked().empty())
        return std::nullopt;
    if (wholeConversation_)
        return localized(
            "Export only the excerpt (%@)",
            {countPhrase(model_.excerptCount(), "message", formattedCount(model_.excerptCount()))});
    return localized("Export whole conversation instead");
}

// The number counts messages that carry a redaction, not the places blacked out. The terms follow
// in quotes, so two terms appear as "red", "blue" after the count.
std::string ExportSheetState::redactionSummary() const {
    std::string out = countPhrase(redactedCount_, "message", formattedCount(redactedCount_));
    if (model_.redactTerms().empty())
        return out;
    std::string words;
    for (const auto& term : model_.redactTerms()) {
        if (!words.empty())
            words += ", ";
        words += "\"" + term + "\"";
    }
    return localized("%@, words: %@", {out, words});
}

// Terms that match no message still show the row, so the user can see that they are set and that
// the count is 0.
bool ExportSheetState::showsRedactionsRow() const {
    return redactedCount_ > 0 || !model_.redactTerms().empty();
}

// Unsaved redactions come first; the problem text of the model is shown only when that does not
// apply.
std::optional<std::string> ExportSheetState::redactionProblemNote() const {
    if (model_.redactionsUnsaved())
        return localized("The redactions on screen are not saved, but this export blacks them out "
                         "all the same. The note above the messages says why they were not saved "
                         "and what to do before you quit.");
    return model_.redactionProblem();
}

// Takes off spaces and tabs at both ends only; those inside the prefix stay. The start text, the
// note and the request all use this form, so the form shows the prefix that is printed.
std::string ExportSheetState::trimmedPrefix() const {
    return std::string(
        Unicode::trimScalars(batesPrefix(), [](char32_t c) { return c == U' ' || c == U'\t'; }));
}

// A prefix "ABC" with start 42 gives "ABC000042". An empty prefix means no Bates numbers, so there
// is nothing to show.
std::optional<std::string> ExportSheetState::batesStartText() const {
    const std::string prefix = trimmedPrefix();
    if (prefix.empty())
        return std::nullopt;
    return prefix + zeroPadded(batesStart);
}

// Compares the chosen start with the first number still free for this prefix. With 51 free, a
// start of 40 gives the warning for 000040 to 000050, and a start of 51 gives the note that it
// continues after 000050.
std::optional<std::pair<std::string, bool>> ExportSheetState::batesNote() const {
    const std::string prefix = trimmedPrefix();
    if (prefix.empty())
        return std::nullopt;
    const std::int64_t next = ExhibitMemory::nextBatesNumber(model_.settings(), prefix);
    // The last used number is next - 1, so below 2 there is none to name.
    if (next < 2)
        return std::nullopt;
    if (batesStart < next)
        return std::pair{
            localized("%@ to %@ were already used by an earlier export. Bates numbers "
                      "should not repeat.",
                      {prefix + zeroPadded(batesStart), prefix + zeroPadded(next - 1)}),
            true};
    return std::pair{
        localized("Continues after %@, the last number used.", {prefix + zeroPadded(next - 1)}),
        false};
}

// The check takes the paper and the start number along with the prefix, so the note has to be
// asked for again when one of the three changes.
std::optional<std::string> ExportSheetState::batesPrefixCutNote() const {
    const ExhibitPageSize paper =
        paperSize() == "usLetter" ? ExhibitPageSize::usLetter : ExhibitPageSize::a4;
    if (!Bates::prefixIsCut(batesPrefix(), batesStart, paper))
        return std::nullopt;
    return localized("This prefix is too long for the page footer, which shows it shortened with "
                     "\u201C\u2026\u201D; "
                     "every page keeps its whole Bates number.");
}

std::optional<std::string> ExportSheetState::lastLabelNote() const {
    auto last = ExhibitMemory::lastExhibitLabel(model_.settings());
    if (!last)
        return std::nullopt;
    return localized("Last exported: %@. Leave empty to name the files after the conversation.",
                     {*last});
}

// Offered only while the case name is empty, so pressing the button does not replace text the user
// typed.
std::optional<std::string> ExportSheetState::lastCaseNameButton() const {
    auto last = ExhibitMemory::lastCaseName(model_.settings());
    if (!caseName.empty() || !last || last->empty())
        return std::nullopt;
    return localized("Use \"%@\"", {*last});
}

// The first two conditions are checked again in makeRequest. The count is checked only here, so
// the caller of startExport has to ask this first to keep an export without messages from
// starting.
bool ExportSheetState::canExport() const {
    return model_.selectedConversation().has_value() && model_.canExport() && exportedCount_ > 0;
}

// Empty until an export has finished, and when nothing was missing. One has its own sentence
// because the other puts a formatted number before a plural.
std::string ExportSheetState::missingAttachmentsText() const {
    if (!summary_ || summary_->missingAttachmentCount < 1)
        return {};
    if (summary_->missingAttachmentCount == 1)
        return localized("1 attachment was not found in the source. The PDF marks each one as "
                         "missing, and the verification page lists them.");
    return localized("%@ attachments were not found in the source. The PDF marks each one as "
                     "missing, and the verification page lists them.",
                     {formattedCount(summary_->missingAttachmentCount)});
}

// "/srv/exports/" gives "exports", and a name without a slash comes back whole. The loop stops at
// one character, so "/" and "//" both end as "/" and not as an empty text.
std::string ExportSheetState::folderName(const std::string& path) {
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    const auto slash = trimmed.rfind('/');
    if (slash == std::string_view::npos || trimmed.size() == 1)
        return fileNameInWrittenOrder(trimmed);
    return fileNameInWrittenOrder(trimmed.substr(slash + 1));
}

std::string ExportSheetState::missingAttachmentsExplanation() const {
    // The sources the rows were loaded from come first; the list held by the conversation is used
    // only when the model has none for the load.
    std::vector<std::string> ids;
    if (auto load = model_.loadSourceIDs())
        ids = *load;
    else if (auto conversation = model_.selectedConversation())
        ids = conversation->sourceIDs;
    using Case = SourceEntry::Kind::Case;
    // A set, so two backups of the same kind lead to one sentence.
    std::set<Case> kinds;
    const auto& sources = model_.library().sources();
    for (const auto& id : ids) {
        // An id with no entry in the library is passed over and adds no explanation.
        const auto found = std::find_if(sources.begin(), sources.end(),
                                        [&](const SourceEntry& s) { return s.id == id; });
        if (found != sources.end())
            kinds.insert(found->kind.kindCase);
    }
    // The sentences follow the fixed order of the checks below, whatever the order of the sources.
    std::vector<std::string> sentences;
    if (kinds.contains(Case::macMessages))
        sentences.push_back(
            localized("In a Mac's Messages history, older photos may only be in iCloud. Turning on "
                      "Messages in iCloud on that Mac downloads them again."));
    if (kinds.contains(Case::whatsAppExport))
        sentences.push_back(
            localized("A WhatsApp export made without media, or a .zip that does not contain the "
                      "file, has no photos. Export the chat again with Attach Media (or Include "
                      "media on Android), or read the chat from an iPhone backup (only if the chat "
                      "is on an iPhone)."));
    if (kinds.contains(Case::iPhoneBackup))
        sentences.push_back(
            localized("In an iPhone backup, attachments the iPhone had offloaded to iCloud are not "
                      "included. Opening the conversation on the iPhone before a new backup can "
                      "bring them back."));
    std::string out;
    for (const auto& sentence : sentences)
        out += (out.empty() ? "" : " ") + sentence;
    return out;
}

// ---- the run

std::optional<ExportRequest> ExportSheetState::makeRequest() const {
    const auto conversation = model_.selectedConversation();
    // The redactions and picks below are worked out from the loaded rows: a request is made only
    // while those rows are what this export will read.
    if (!conversation || !model_.canExport())
        return std::nullopt;
    // Picks and redactions are both taken from this one list, so they describe the same rows.
    const auto messages = model_.exportMessages(wholeConversation_);
    // When this is false, the request has no picked ids and keeps its default context, and so
    // stands for everything in the date range.
    const bool picksApply = !model_.picked().empty() && !wholeConversation_;
    ExportRequest request;
    request.conversationID = conversation->id;
    if (auto range = model_.dateRange())
        request.dateRange = DateInterval{range->lowerBound, range->upperBound};
    if (picksApply) {
        // Only picks found among the messages to export are sent; a pick that is no longer in the
        // loaded rows is left out.
        for (const auto& message : messages)
            if (model_.picked().contains(message.evidenceID()))
                request.pickedMessageIDs.insert(message.evidenceID());
        request.context = model_.context();
    }
    request.includeCalls = includeCalls();
    request.redactions = model_.redactionsForExport(messages);
    // The texts are trimmed for the request alone. The fields and settings keep what the user
    // typed.
    request.options.caseName = trimmedOrNone(caseName);
    request.options.exhibitLabel = trimmedOrNone(exhibitLabel);
    request.options.preparedBy = trimmedOrNone(preparedBy());
    const std::string prefix = trimmedPrefix();
    // Left unset for an empty prefix. startExport turns that into an empty runPrefix_, and
    // finishExport then records no numbers.
    if (!prefix.empty())
        request.options.batesPrefix = prefix;
    request.options.batesStart = batesStart;
    request.options.includeCoverPage = includeCover();
    // Not a choice in the form: the text about missing attachments refers the reader to this page.
    request.options.includeVerificationPage = true;
    request.options.timeZone = model_.exportTimeZoneID();
    request.paperSize = paperSize() == "usLetter" ? ExhibitPageSize::usLetter : ExhibitPageSize::a4;
    request.destinationFolder = destinationPath();
    request.sourceIDs = model_.loadSourceIDs();
    request.redactionTerms = model_.redactTerms();
    request.includeTextAppendix = includeTextAppendix();
    return request;
}

// Builds the request, resets the state of the run and hands the work to the library with two
// callbacks. Progress passes the throttle and is queued to the application's thread; the result
// goes to finishExport or finishExportWithError, which end the running phase.
void ExportSheetState::startExport() {
    auto request = makeRequest();
    // A second start during a run is ignored, so the stop source and the run fields keep belonging
    // to the first one.
    if (!request || running_)
        return;
    // Only the default folder is created here, since it may not exist before the first export. A
    // failure does not stop the start.
    if (std::filesystem::path(destinationPath()) == defaultFolder()) {
        std::error_code ignored;
        std::filesystem::create_directories(defaultFolder(), ignored);
    }
    progress_ = 0;
    step_.clear();
    notice_.reset();
    phase_ = Phase::running;
    running_ = true;
    cancelRequested_ = false;
    // A stop source stays stopped once used. Without a new one, an export after a cancelled one
    // would begin with a stop already requested.
    stop_ = std::stop_source();
    // Copies of what this run uses. The form or the selection may change before the result
    // arrives, and the numbers and names have to be remembered for the conversation that was
    // exported.
    runPrefix_ = request->options.batesPrefix.value_or("");
    runConversation_ = request->conversationID;
    runStart_ = batesStart;
    changed();

    // Made anew for each run, so the first report passes. It is shared because it holds a mutex
    // and cannot be copied, while the callback has to keep it after this function returns.
    auto throttle = std::make_shared<ProgressThrottle>();
    // Weak, so a waiting callback does not keep the token alive after the sheet is gone.
    std::weak_ptr<int> alive = alive_;
    // Progress may come from any thread; only reports that pass go to the window's thread, and
    // only while the sheet is still there.
    auto post = [this, alive](double fraction, std::string step) {
        // This class is not a QObject, so the application object receives the queued call. That
        // object outlives the sheet, hence the check of alive when the call runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive, fraction, step] {
                // Tested on arrival, not on sending: a report still in the queue when the run ends
                // would otherwise change the progress after the final view is shown.
                if (alive.expired() || phase_ != Phase::running)
                    return;
                progress_ = fraction;
                step_ = step;
                changed();
            },
            Qt::QueuedConnection);
    };
    model_.library().exportConversation(
        *request,
        [throttle, post](double fraction, const std::string& step) {
            // The throttle comes before the post, so a report held back puts no event in the
            // queue.
            if (throttle->shouldReport(fraction))
                post(fraction, step);
        },
        stop_.get_token(),
        [this, alive](LibraryResult<ExportSummary> result) {
            // A result that comes after the sheet was closed is dropped, and nothing is remembered
            // from it here.
            if (alive.expired())
                return;
            if (result)
                finishExport(*result);
            else
                finishExportWithError(result.error());
        });
}

// Only asks for the stop. The phase stays running until the library reports back, and the flag
// lets finishExportWithError tell a cancelled run from a failed one.
void ExportSheetState::cancelExport() {
    if (!running_ || cancelRequested_)
        return;
    cancelRequested_ = true;
    stop_.request_stop();
    changed();
}

void ExportSheetState::finishExport(const ExportSummary& summary) {
    // The library returned a summary: the folder is complete, so it is a finished export even
    // when Cancel was pressed meanwhile, and its Bates numbers are remembered.
    running_ = false;
    // Without a prefix the export carried no Bates numbers, so there is no sequence to move on.
    if (!runPrefix_.empty())
        ExhibitMemory::recordBatesAfterExport(model_.settings(), runPrefix_, runStart_, summary);
    ExhibitMemory::rememberExhibitLabel(model_.settings(), exhibitLabel);
    if (!runConversation_.empty()) {
        // Stored under the conversation of the run, not the one selected now, which may differ by
        // this time.
        ExhibitMemory::rememberCaseName(model_.settings(), caseName, runConversation_);
        model_.exhibitExported(runConversation_, exhibitLabel);
    }
    summary_ = summary;
    phase_ = Phase::done;
    announce(qs(localized(
        "Export finished. %@, %@.",
        {countPhrase(summary.messageCount, "message", formattedCount(summary.messageCount)),
         countPhrase(summary.pageCount, "page", formattedCount(summary.pageCount))})));
    changed();
}

void ExportSheetState::finishExportWithError(const LibraryError& error) {
    running_ = false;
    // Once Cancel was pressed, any error counts as cancelled, because a stopped export may also
    // end with another kind of error. The form comes back with its fields as they were, and the
    // notice stays until the next start.
    if (error.isCancellation() || cancelRequested_) {
        notice_ = localized("Export cancelled. Nothing was saved.");
        phase_ = Phase::form;
        announce(qs(*notice_));
        changed();
        return;
    }
    // An export failure brings its own text in detail; the other kinds are put into words by
    // description().
    failure_ = error.kind == LibraryError::Kind::exportFailed ? error.detail : description(error);
    phase_ = Phase::failed;
    announce(qs(localized("The export did not finish. %@", {failure_})));
    changed();
}

} // namespace vellumark
