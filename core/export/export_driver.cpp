// Selection reads the merged list where it is and gives the selection its own records once, at the
// end (moved there when the caller hands the list over); every lookup goes through maps built
// once. The PDF step forwards the renderer's fraction into the 0.15 to 0.88 stretch of the
// export's progress.
#include "core/export/export_driver.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/base/sha256.h"
#include "core/export/bundle_exporter.h"
#include "core/export_records/excerpt.h"

namespace vellumark {

std::string description(const ExportFailure& failure) {
    switch (failure.kind) {
    case ExportFailure::Kind::cancelled:
        return "The export was cancelled.";
    case ExportFailure::Kind::nothingToExport:
        return "There are no messages to export. Check the date range or the messages you picked.";
    case ExportFailure::Kind::exportFailed:
        return "The export could not be finished. " + failure.reason;
    }
    // Each case above returns, so this is reached only by a value outside the enumeration.
    return {};
}

namespace {

// The plain sentence for a write that failed because of the disk or the folder, if there is one.
std::optional<std::string> diskProblemText(int errorNumber) {
    // A used-up quota reads to the user the same as a full disk: in both cases space must be
    // freed.
    if (errorNumber == ENOSPC || errorNumber == EDQUOT)
        return "There is not enough free space on the disk.";
    // Missing permission and a read-only file system share one sentence, because another folder is
    // the way out of both.
    if (errorNumber == EPERM || errorNumber == EACCES || errorNumber == EROFS)
        return "The chosen folder cannot be written to. Choose another folder.";
    // No value means the error number says nothing the user can act on, and the callers go on to
    // their own wording.
    return std::nullopt;
}

} // namespace

// The order of the tests is the rule here: cancellation first, so it never turns into a failure
// sentence, then the error number, then the kind.
ExportFailure exportFailureText(const ExportError& error) {
    using Kind = ExportError::Kind;
    if (error.kind == Kind::cancelled)
        return {ExportFailure::Kind::cancelled, {}};
    // The system's reason comes first whatever the case that carries it: a folder that could not
    // be made on a full disk is told as the full disk.
    if (auto text = diskProblemText(error.errorNumber))
        return {ExportFailure::Kind::exportFailed, *text};
    if (error.kind == Kind::cannotCreateFolder)
        return {ExportFailure::Kind::exportFailed,
                "The export folder could not be created. Choose another folder."};
    if (error.kind == Kind::notAFolder)
        return {ExportFailure::Kind::exportFailed,
                "The chosen place is not a folder. Choose a folder to export into."};
    if (error.kind == Kind::pdfNotCreated)
        return {ExportFailure::Kind::exportFailed, "The PDF could not be created."};
    if (error.kind == Kind::destinationMoved)
        return {ExportFailure::Kind::exportFailed,
                "The chosen folder (" + error.detail +
                    ") was moved or replaced during the export. Choose the folder again."};
    // Takes every kind not handled above and keeps the error's own description in parentheses, so
    // the detail still reaches the user.
    return {ExportFailure::Kind::exportFailed,
            "Something went wrong while writing the files (" + description(error) + ")."};
}

ExportFailure exportFailureText(const ExhibitRenderError& error) {
    if (error.isCancellation())
        return {ExportFailure::Kind::cancelled, {}};
    // A PDF file that could not even be made says why as well as one that could not be written.
    if (auto text = diskProblemText(error.errorNumber))
        return {ExportFailure::Kind::exportFailed, *text};
    return {ExportFailure::Kind::exportFailed, description(error)};
}

namespace {

// Two copies from one kind of source count, and so does one message seen in two kinds of source.
bool foundInSeveralCopies(const MergeFacts& facts) {
    return facts.copyCount() > 1 || facts.kindCount() > 1;
}

// With no search keys or an empty note the text comes back unchanged. Otherwise the matches are
// widened to whole graphemes first, so that the replacement cannot leave half of a combined
// character behind.
std::string scrubNote(const RedactionMatcher& matcher, const std::string& note) {
    if (matcher.keys().empty() || note.empty())
        return note;
    auto spans = GraphemeRanges::widen(matcher.ranges(note), note);
    return spans.empty() ? note
                         : GraphemeRanges::replace(spans, note, ExportRedaction::placeholder);
}

// `ownList`, when given, is merged.messages handed over by the caller: a whole-conversation
// selection takes its records from it instead of copying them.
Expected<ExportSelectionResult, ExportFailure>
select(const ExportRequest& request, const Conversation& conversation, const MergedMessages& merged,
       std::vector<Message>* ownList, const std::vector<Call>& calls,
       const RedactionMatcher& matcher, const ExportEnvironment& environment) {
    // When `ownList` is given it is this same vector, so nothing may be moved out of it until the
    // last read of `list`, at the end of the function.
    const auto& list = merged.messages;
    // Leads from any id a message is known by to the id of the merged message that now stands for
    // it. Picks and redactions may name an id that the merge has folded away.
    std::unordered_map<std::string, std::string> idMap;
    // The first place of each id, through which the exported records reach what the merge found
    // about them (messages that share an id share it).
    std::unordered_map<std::string, std::size_t> indexByID;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Message& m = list[i];
        // Plain assignment, while the other ids use try_emplace: a message's own id wins over an
        // alias. If A lists "b" as merged and a later message has the id "b", then "b" ends up
        // leading to that message, not to A.
        idMap[m.id] = m.id;
        idMap.try_emplace(m.evidenceID(), m.id);
        for (const auto& merged_id : m.mergedIDs())
            idMap.try_emplace(merged_id, m.id);
        indexByID.try_emplace(m.id, i);
    }
    // Aliases come after all messages, so they fill only ids that no message has claimed.
    // `alias.message` is used as an index into `list` and must lie within it.
    for (std::size_t a = 0; a < merged.aliases.size(); ++a) {
        const MergeAliases::Entry alias = merged.aliases[a];
        idMap.try_emplace(std::string(alias.id), list[alias.message].id);
    }

    std::vector<Redaction> redactionList;
    std::unordered_set<std::string> widened;
    // Requested redactions are moved onto the merged message's id and fitted to its text. One
    // whose id is unknown is dropped.
    for (const Redaction& requested : request.redactions) {
        auto mapped = idMap.find(requested.messageID);
        if (mapped == idMap.end())
            continue;
        Redaction redaction = requested;
        redaction.messageID = mapped->second;
        if (auto at = indexByID.find(mapped->second); at != indexByID.end()) {
            auto [fitted, flag] = ExportRedaction::resolve(redaction, list[at->second]);
            redaction = std::move(fitted);
            // A set, so a message with two widened redactions is counted once in the scope.
            if (flag)
                widened.insert(mapped->second);
        }
        redactionList.push_back(std::move(redaction));
    }

    // Two picked keys that lead to the same merged message become one pick; unknown keys are
    // skipped.
    std::set<std::string> picked;
    for (const auto& key : request.pickedMessageIDs) {
        if (auto mapped = idMap.find(key); mapped != idMap.end())
            picked.insert(mapped->second);
    }

    ExportSelectionResult result;
    std::vector<Message> excerptMessages;
    std::optional<Excerpt> excerpt;
    // Asks for the requested picks, not the mapped ones. Picks that all turn out unknown must end
    // as nothing to export, and not fall through to exporting the whole conversation.
    if (!request.pickedMessageIDs.empty()) {
        excerpt = Excerpt::build(list, picked, request.context);
        if (excerpt->pickedIDs.empty())
            return Unexpected(ExportFailure{ExportFailure::Kind::nothingToExport, {}});
        // Worked out while the excerpt still holds its records, which the next statement moves
        // away.
        result.omittedBefore = omittedBefore(*excerpt);
        // The runs' records move out; the picked ids stay for the scope below.
        excerptMessages = std::move(*excerpt).messages();
    }
    // Both arms are existing vectors, so this binds without copying either. It must not be read
    // once the records are moved out at the end.
    const std::vector<Message>& exported = excerpt ? excerptMessages : list;
    // Also what makes the front() and back() calls below valid.
    if (exported.empty())
        return Unexpected(ExportFailure{ExportFailure::Kind::nothingToExport, {}});

    // Adds one redaction for each exported message whose shown text matches a term. These follow
    // the requested ones in the list, so one message can have several entries.
    if (!matcher.keys().empty()) {
        for (std::size_t i = 0; i < exported.size(); ++i) {
            // Asked at messages 0, 500, 1000 and so on, which keeps a long search cancellable
            // without a check on each message.
            if (i % 500 == 0 && environment.cancellation && environment.cancellation->isCancelled())
                return Unexpected(ExportFailure{ExportFailure::Kind::cancelled, {}});
            const Message& m = exported[i];
            std::string_view text = m.shownText();
            if (text.empty())
                continue;
            auto spans = GraphemeRanges::widen(matcher.ranges(text), text);
            if (spans.empty())
                continue;
            std::vector<Utf16Range> ranges;
            for (const Utf16Span& span : spans)
                ranges.push_back(toRange(span));
            Redaction words(m.id, std::move(ranges), true, false);
            words.terms = matcher.terms();
            // The ranges are positions in exactly this text, so its hash travels with them.
            words.textSHA256 = sha256Hex(text);
            redactionList.push_back(std::move(words));
        }
    }

    std::vector<Call> keptCalls;
    bool limited = false;
    // An excerpt keeps the calls from its first to its last message, both ends included: with
    // messages from 10:00 to 11:30, a call at 11:30 stays and one at 11:31 goes. Calls that fall
    // in a gap between two runs stay too. This relies on the messages being in date order.
    if (excerpt) {
        Date first = exported.front().date;
        Date last = exported.back().date;
        for (const Call& call : calls) {
            if (call.date >= first && call.date <= last)
                keptCalls.push_back(call);
        }
        // Set for every excerpt, even when no call was left out.
        limited = true;
    } else {
        keptCalls = calls;
    }

    std::unordered_set<std::string> exportedIDs;
    for (const Message& m : exported)
        exportedIDs.insert(m.id);
    // Drops requested redactions of messages outside the excerpt and keeps the order of the rest.
    for (auto& redaction : redactionList) {
        if (exportedIDs.contains(redaction.messageID))
            result.redactions.push_back(std::move(redaction));
    }
    // What the merge found about each exported message, where it recorded it; one not recorded
    // was found once, in its own source.
    auto factsOf = [&](const Message& m) {
        auto at = indexByID.find(m.id);
        return at == indexByID.end() ? MergeFacts(m.source) : merged.factsOf(at->second);
    };
    for (const Message& m : exported) {
        // `facts` may be shorter than the message list, hence the bounds check. A message without
        // recorded facts gets no entry in `sources`.
        auto at = indexByID.find(m.id);
        if (at != indexByID.end() && at->second < merged.facts.size() &&
            !merged.facts[at->second].isEmpty())
            result.sources.emplace(m.id, merged.facts[at->second].kinds());
    }

    ExportScope& scope = result.scope;
    scope.requestedRange = request.dateRange;
    // The three counts are exported, merged and picked messages: 3 picks that grow to 15 out of
    // 400 give 15, 400 and 3.
    if (excerpt)
        scope.excerpt = ExportScope::ExcerptInfo(
            excerpt->pickedIDs, request.context, static_cast<std::int64_t>(exported.size()),
            static_cast<std::int64_t>(list.size()),
            static_cast<std::int64_t>(excerpt->pickedIDs.size()));
    scope.redactionTermCount = static_cast<std::int64_t>(matcher.terms().size());
    // Counts messages, not copies: one found three times adds one.
    scope.mergedDuplicates = std::count_if(exported.begin(), exported.end(), [&](const Message& m) {
        return foundInSeveralCopies(factsOf(m));
    });
    scope.callsLimitedToExcerpt = limited;
    scope.textAppendix = request.includeTextAppendix;
    for (const auto& note : environment.sourceNotes)
        scope.sourceNotes.push_back(scrubNote(matcher, note));
    // Widened redactions were noted before the excerpt was applied, so those on messages left out
    // are not counted.
    scope.redactionsWidened =
        std::count_if(widened.begin(), widened.end(),
                      [&](const std::string& id) { return exportedIDs.contains(id); });

    Conversation copy = conversation;
    copy.earlierEvents.clear();
    // An excerpt that happens to cover the whole list is not partial and keeps all events from its
    // first message on.
    bool partial = exported.size() < list.size();
    if (partial || !conversation.earlierEvents.empty()) {
        Date first = exported.front().date;
        auto history = conversation.historyBefore(first);
        // Only the newest events before the first message are shown. With a history five longer
        // than the limit this is 5: the oldest five are skipped and counted as not shown.
        std::size_t shownFrom =
            history.size() > static_cast<std::size_t>(ExportScope::groupHistoryLimit)
                ? history.size() - static_cast<std::size_t>(ExportScope::groupHistoryLimit)
                : 0;
        scope.historyEventCount = static_cast<std::int64_t>(history.size() - shownFrom);
        scope.historyEventsNotShown = static_cast<std::int64_t>(shownFrom);

        // The dates of the whole merged list, not only of the exported messages, so that an event
        // can be placed between its true neighbours. The binary search below needs them in
        // ascending order.
        std::vector<Date> dates;
        dates.reserve(list.size());
        for (const Message& m : list)
            dates.push_back(m.date);
        std::optional<std::size_t> lastIndex;
        if (auto at = indexByID.find(exported.back().id); at != indexByID.end())
            lastIndex = at->second;
        bool lastIsFinal = lastIndex && *lastIndex + 1 == list.size();
        Date lastDate = exported.back().date;
        // Holds the merged index of each exported message whose next exported message also follows
        // it directly in the merged list. Exported indices 4, 5 and 9 give only 4.
        std::unordered_set<std::size_t> adjacent;
        for (std::size_t i = 0; i + 1 < exported.size(); ++i) {
            auto a = indexByID.find(exported[i].id);
            auto b = indexByID.find(exported[i + 1].id);
            if (a != indexByID.end() && b != indexByID.end() && b->second == a->second + 1)
                adjacent.insert(a->second);
        }
        // Decides whether an event belongs in the exported stretch. Those before the first message
        // are refused here because the history supplies them.
        auto keeps = [&](const ConversationEvent& event) {
            Date e = event.date;
            if (e < first)
                return false;
            if (!partial)
                return true;
            // `p` counts the messages dated at or before the event, so `p - 1` is the last message
            // it follows. With 4, 5 and 9 exported, an event between 4 and 5 is kept, while one
            // between 5 and 6 is dropped, as it sits next to messages that were left out.
            auto p = static_cast<std::size_t>(std::upper_bound(dates.begin(), dates.end(), e) -
                                              dates.begin());
            if (p == 0)
                return false;
            if (!lastIndex || p - 1 != *lastIndex)
                return adjacent.contains(p - 1);
            // After the last exported message an event stays if the conversation has no later
            // message, or if it carries the same date as that message.
            return lastIsFinal || !(e > lastDate);
        };
        // Replaces the copied events, which is why the loop below reads from `conversation`.
        // History goes first, since it is the older part.
        copy.events.assign(history.begin() + static_cast<std::ptrdiff_t>(shownFrom), history.end());
        for (const ConversationEvent& event : conversation.events) {
            if (keeps(event))
                copy.events.push_back(event);
        }
    }
    // Comes last because `exported` and `list` refer to the vectors emptied here. Only a
    // whole-conversation selection without a handed-over list pays for a copy.
    std::vector<Message> records;
    if (excerpt)
        records = std::move(excerptMessages);
    else if (ownList)
        records = std::move(*ownList);
    else
        records = list;
    result.selection = ExportSelection{std::move(copy), std::move(records), std::move(keptCalls)};
    return result;
}

// Runs selection, the folder run and the PDF step, then turns the outcome into a summary or a
// failure. `ownList` is either null or the messages of `merged`; once selection has succeeded they
// may be gone, so `merged.messages` is not read after that.
Expected<ExportSummary, ExportFailure>
exportWith(const ExportRequest& request, const Conversation& conversation,
           const MergedMessages& merged, std::vector<Message>* ownList,
           const std::vector<Call>& calls, const std::vector<SourceInfo>& sources, Date exportDate,
           const ExportEnvironment& environment, const ExportProgress& progress,
           const ExhibitRenderEngine& renderer) {
    if (environment.cancellation && environment.cancellation->isCancelled())
        return Unexpected(ExportFailure{ExportFailure::Kind::cancelled, {}});
    RedactionMatcher matcher(environment.redactionTerms);
    RedactionTerms terms(matcher);
    // A failed selection, cancelled or empty, leaves the function here, before any folder is
    // touched.
    VELLUMARK_TRY_ASSIGN(
        auto selected, select(request, conversation, merged, ownList, calls, matcher, environment));

    // The settings and the document info copy the scope and the omitted counts before the bundle
    // takes the other parts of the selection, so the PDF and the bundle describe the same
    // selection.
    ExhibitPDFRenderer settings;
    settings.pageSize = request.paperSize;
    settings.exportDate = exportDate;
    settings.sourceNotes = environment.sourceNotes;
    settings.omittedBefore = selected.omittedBefore;
    settings.scope = selected.scope;
    settings.redactionTerms = terms;
    settings.version = environment.version;
    settings.sourceFingerprints = environment.sourceFingerprints;
    settings.sourcesNotRead = environment.sourcesNotRead;
    settings.cancellation = environment.cancellation;

    ExportDocumentInfo info{
        selected.scope,        terms, environment.version, sources, environment.sourceFingerprints,
        selected.omittedBefore};

    BundleRequest bundle;
    bundle.selection = std::move(selected.selection);
    bundle.options = request.options;
    bundle.redactions = std::move(selected.redactions);
    bundle.sources = std::move(selected.sources);
    bundle.destination = request.destinationFolder;
    bundle.exportDate = exportDate;
    bundle.info = std::move(info);
    bundle.cancellation = environment.cancellation;
    bundle.materialize = environment.materialize;
    bundle.attachmentRoots = environment.attachmentRoots;
    // Wrapped because the caller's callback may be empty, and calling an empty one would throw. It
    // is held by reference, so the bundle must not outlive this call.
    bundle.progress = [&progress](double fraction, const std::string& text) {
        if (progress)
            progress(fraction, text);
    };

    // Keeps the full render result beyond the step, whose return value has no Bates range; the
    // summary needs it.
    std::optional<RenderResult> slot;
    // The renderer's own error, so the user reads why the PDF failed rather than a general
    // sentence.
    std::optional<ExhibitRenderError> renderFailure;
    // Renders from the bundle's own selection and redactions, so the PDF shows the records the
    // folder run was given.
    auto pdfStep = [&](const PDFRenderContext& context) -> Expected<PDFRenderOutput, ExportError> {
        auto rendered =
            renderer.render(settings, bundle.selection, sources, request.options, bundle.redactions,
                            context.renderAttachments(), context.pdfURL, [&progress](double f) {
                                // The renderer's 0, 0.5 and 1 become 0.15, 0.515 and 0.88.
                                if (progress)
                                    progress(0.15 + 0.73 * f, "Creating the PDF");
                            });
        if (!rendered) {
            // Passed on as a cancellation and not stored, so it cannot come back as a reason why
            // the PDF failed.
            if (rendered.error().isCancellation())
                return Unexpected(ExportError::cancelled());
            renderFailure = rendered.error();
            // This error carries only the path; the stored one is put in its place when the folder
            // run hands the failure back.
            return Unexpected(ExportError::pdfNotCreated(context.pdfURL.string()));
        }
        slot = std::move(*rendered);
        return PDFRenderOutput{slot->messagePages, slot->messageBates, slot->pageCount,
                               slot->missingAttachmentIDs};
    };

    auto result = BundleExporter::exportBundle(bundle, pdfStep);
    if (!result) {
        // A failure seen after the user pressed cancel is the cancellation's doing.
        if (result.error().isCancellation() ||
            (environment.cancellation && environment.cancellation->isCancelled()))
            return Unexpected(ExportFailure{ExportFailure::Kind::cancelled, {}});
        // Used only if the run really ended on the PDF. Another error keeps its own sentence.
        if (renderFailure && result.error().kind == ExportError::Kind::pdfNotCreated)
            return Unexpected(exportFailureText(*renderFailure));
        return Unexpected(exportFailureText(result.error()));
    }

    ExportSummary summary;
    summary.folderURL = result->folderURL;
    summary.pdfURL = result->pdfURL;
    summary.workbookURL = result->xlsxURL;
    // Without a render result the page count is 0 and the Bates range stays unset.
    summary.pageCount = slot ? slot->pageCount : 0;
    summary.messageCount = static_cast<std::int64_t>(bundle.selection.messages.size());
    summary.missingAttachmentCount = missingAttachmentCount(result->attachments);
    // The attachment count leaves out the missing ones: 12 listed with 2 missing gives 10.
    summary.attachmentCount =
        static_cast<std::int64_t>(result->attachments.size()) - summary.missingAttachmentCount;
    if (slot && slot->batesRange)
        summary.batesRange = slot->batesRange->first + " to " + slot->batesRange->last;
    return summary;
}

} // namespace

Expected<ExportSelectionResult, ExportFailure>
selectForExport(const ExportRequest& request, const Conversation& conversation,
                const MergedMessages& merged, const std::vector<Call>& calls,
                const RedactionMatcher& matcher, const ExportEnvironment& environment) {
    // Null makes a whole-conversation selection copy its records, so the caller's list stays
    // intact.
    return select(request, conversation, merged, nullptr, calls, matcher, environment);
}

Expected<ExportSummary, ExportFailure>
exportConversation(const ExportRequest& request, const Conversation& conversation,
                   const MergedMessages& merged, const std::vector<Call>& calls,
                   const std::vector<SourceInfo>& sources, Date exportDate,
                   const ExportEnvironment& environment, const ExportProgress& progress,
                   const ExhibitRenderEngine& renderer) {
    return exportWith(request, conversation, merged, nullptr, calls, sources, exportDate,
                      environment, progress, renderer);
}

Expected<ExportSummary, ExportFailure>
exportConversation(const ExportRequest& request, const Conversation& conversation,
                   MergedMessages&& merged, const std::vector<Call>& calls,
                   const std::vector<SourceInfo>& sources, Date exportDate,
                   const ExportEnvironment& environment, const ExportProgress& progress,
                   const ExhibitRenderEngine& renderer) {
    // Only the message records are taken out of `merged`. An export that fails after selection
    // does not give them back, so the caller cannot retry with the same list.
    return exportWith(request, conversation, merged, &merged.messages, calls, sources, exportDate,
                      environment, progress, renderer);
}

} // namespace vellumark
