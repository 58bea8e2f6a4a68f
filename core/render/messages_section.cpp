// The messages section: introduction, day headings, group events between messages, excerpt
// gaps and the blocks, built ahead on worker threads in the measuring pass.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include "core/render/document_builder.h"
#include "core/render/worker_pool.h"

namespace vellumark {

// Produces the messages section as groups of rows handed in order to a sink. messagesSection sends
// the introduction, then walks the messages by index, merging in events by date and putting
// excerpt notes and day headings before what they belong to. The small row makers only return
// rows; the walk decides when they are placed. A single ShownDay passes through messages and
// events alike, so a day started by one is not headed again by the other. In a long recording pass
// blocks are built out of order on workers, each with its own tape, but placed and merged in
// message order. A false return from the sink ends the walk at once.
std::vector<Row> DocumentBuilder::messagesIntro() {
    const std::int64_t n = static_cast<std::int64_t>(input_.selection.messages.size());
    std::string first = input_.settings.scope.excerpt
                            ? "Excerpt: " + std::to_string(n) + " of " +
                                  std::to_string(input_.settings.scope.excerpt->totalInRange) +
                                  " messages " + input_.settings.scope.rangePhrase() + " are shown"
                            : "Messages (" + std::to_string(n) + ")";
    first += ", dated " + dateRangeText() + ". Times are shown in " + zoneText_ + ".";
    std::string sources;
    for (const SourceInfo& source : input_.sources) {
        if (!sources.empty())
            sources += "; ";
        sources += sourceDescription(source);
    }
    if (sources.empty())
        sources = "the sources listed";
    std::string second = "Exported " + fmt_.timestamp.stringFromDate(input_.settings.exportDate) +
                         " with " + input_.settings.version.detailedDescription() + " from " +
                         sources + ". " + input_.settings.scope.scopeDescription(n) + ".";
    std::vector<Row> rows = paragraphRows(first, fonts_.meta, Palette::secondaryText);
    for (Row& row : paragraphRows(second, fonts_.meta, Palette::secondaryText))
        rows.push_back(std::move(row));
    rows.push_back(spacerRow(6));
    // An empty selection still gets both introduction paragraphs, followed by this notice.
    if (n == 0)
        for (Row& row :
             paragraphRows("No messages in the selected range.", fonts_.bodyItalic, Palette::text))
            rows.push_back(std::move(row));
    return rows;
}

std::vector<Row> DocumentBuilder::dayHeading(const std::string& text) {
    auto lines = layoutText(attributedText(text, fonts_.smallBold, Palette::secondaryText),
                            BreakMode::word, contentWidth());
    // With no laid line there is no heading at all, not even its spacers.
    if (lines.empty())
        return {};
    const LaidLine& line = lines.front();
    // Half the leading goes above the text and half below. With ascent 8, descent 2 and leading 0,
    // lead is 2, the row is 12 high and the baseline sits at 9.
    double lead = std::max(2.0, line.leading);
    Row row;
    row.height = std::ceil(line.ascent + line.descent + lead);
    double x = g_.marginX + (contentWidth() - line.width) / 2;
    double middle = std::round(row.height / 2);
    // A rule runs on each side of the centred text, 10 points away from it. With margin 50,
    // content width 500 and text width 100, x is 250: the left rule covers 50 to 240 and the right
    // one 360 to 550. Text wider than the content width less 20 would give negative widths, so
    // they stop at 0.
    row.ops.emplace_back(
        FillOp{Rect{g_.marginX, middle, std::max(0.0, x - 10 - g_.marginX), 0.5}, Palette::rule});
    row.ops.emplace_back(
        FillOp{Rect{x + line.width + 10, middle,
                    std::max(0.0, contentWidth() + g_.marginX - x - line.width - 10), 0.5},
               Palette::rule});
    row.ops.emplace_back(
        TextOp{line.text,
               {LineSpec{line.location, line.length, x, line.ascent + lead / 2, 0, row.height}}});
    // The row and both spacers are kept with what follows, so a heading is not left alone at the
    // foot of a page.
    row.keepWithNext = true;
    return {spacerRow(8, true), std::move(row), spacerRow(8, true)};
}

// A heading whenever the day's text changes. Times on the day already shown share its text, so
// only a time on another day is formatted.
std::vector<Row> DocumentBuilder::dayHeadingIfNew(Date date, const LocalDay& day, ShownDay& shown) {
    // The text is unset until a first heading is made, so the stored day is not compared before it
    // means anything.
    if (shown.text && sameDay(shown.day, day))
        return {};
    std::string text = fmt_.day.stringFromDate(date);
    // The day is stored even when the text turns out equal, so later times on that day return
    // above without formatting.
    shown.day = day;
    if (shown.text && *shown.text == text)
        return {};
    shown.text = std::move(text);
    return dayHeading(*shown.text);
}

std::vector<Row> DocumentBuilder::groupHistoryHeading() {
    AttributedText text = attributedText(input_.settings.scope.groupHistoryText(), fonts_.smallBold,
                                         Palette::secondaryText);
    text.setParagraphDirection(WritingDirection::leftToRight);
    std::vector<Row> rows{spacerRow(6, true)};
    for (Row& row :
         lineRows(layoutText(text, BreakMode::word, contentWidth()), nullptr, true, true))
        rows.push_back(std::move(row));
    rows.push_back(spacerRow(2, true));
    return rows;
}

std::vector<Row> DocumentBuilder::eventRows(const ConversationEvent& event, std::int64_t anchor) {
    AttributedText text =
        attributedText(scrub(event.displayText()), fonts_.metaBold, Palette::secondaryText);
    text.append(attributedText("  \u00B7  Group event  \u00B7  " +
                                   fmt_.timestamp.stringFromDate(event.date),
                               fonts_.meta, Palette::secondaryText));
    text.setParagraphDirection(WritingDirection::leftToRight);
    std::vector<Row> rows{spacerRow(4)};
    std::vector<Row> lines =
        lineRows(layoutText(text, BreakMode::word, contentWidth()), nullptr, true, false);
    // Only the first line carries the anchor, so an event that wraps still has one target.
    if (!lines.empty())
        lines.front().anchorMessage = anchor;
    for (Row& row : lines)
        rows.push_back(std::move(row));
    rows.push_back(spacerRow(8));
    return rows;
}

std::vector<Row> DocumentBuilder::omittedRows(std::int64_t count) {
    std::string text = "\u2026 " + std::to_string(count) + " message" + (count == 1 ? "" : "s") +
                       " omitted from this excerpt \u2026";
    std::vector<Row> rows{spacerRow(6)};
    for (Row& row :
         lineRows(layoutText(attributedText(text, fonts_.metaItalic, Palette::secondaryText),
                             BreakMode::word, contentWidth()),
                  nullptr, true, false))
        rows.push_back(std::move(row));
    rows.push_back(spacerRow(6));
    return rows;
}

bool DocumentBuilder::messagesSection(const std::function<void(double)>& progress,
                                      const RowSink& sink) {
    const auto& messages = input_.selection.messages;
    const auto& events = input_.selection.conversation.events;
    const auto n = static_cast<std::int64_t>(messages.size());
    const auto e = static_cast<std::int64_t>(events.size());
    auto report = [&](double fraction) {
        if (progress)
            progress(fraction);
    };
    // 64 messages are still built on this thread and 65 go to the workers. In any mode but record,
    // messageBlock runs here for each message in turn.
    const bool parallel = tape_.mode == LayoutTape::Mode::record && n > 64;
    // Without the renderer's workers (a section built on its own), a pool lives for this walk.
    std::optional<WorkerPool> ownPool;
    // A pool made here is declared before the batches and the guard below, so it is destroyed
    // after them and still exists when the guard calls finish.
    WorkerPool* pool = workers_;
    if (parallel && !pool)
        pool = &ownPool.emplace(availableCores());
    // Blocks are built a batch ahead on the workers while this thread places the current batch,
    // so the serial placing overlaps the parallel building. The workers also work out each
    // message's day and time line, leaving this thread to compare and place. A block is built by
    // whichever thread claims it first: the workers take a batch from its end, and this thread
    // builds what nobody has taken yet when it gets there instead of waiting, which matters most
    // for the first batch, while the workers are still loading their fonts.
    struct Slot {
        std::atomic<int> state{0}; // 0 free, 1 being built, 2 built
        std::vector<Row> rows;
        LayoutTape tape;
    };
    struct Batch {
        std::int64_t start = 0;
        std::size_t size = 0;
        std::unique_ptr<Slot[]> slots;
    };
    // 600 messages give batches starting at 0, 256 and 512, the last holding 88.
    constexpr std::int64_t batchSize = 256;
    auto claimAndBuild = [this](Slot& slot, std::int64_t index) {
        int expected = 0;
        // Exactly one thread can move a slot from 0 to 1. The loser returns at once without
        // waiting, so a caller that needs the rows must then wait for state 2.
        if (!slot.state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
            return;
        auto built = blockWithOwnTape(index);
        slot.rows = std::move(built.first);
        slot.tape = std::move(built.second);
        // The release store comes after both writes, so a thread that reads 2 with acquire also
        // sees the finished rows and tape.
        slot.state.store(2, std::memory_order_release);
        slot.state.notify_all();
    };
    std::unique_ptr<Batch> current;
    std::unique_ptr<Batch> ahead;
    // True from start until finish is called; the pool is given one run at a time.
    bool running = false;
    // Declared after the batches, this ends the workers' run before the batches go.
    struct WaitForWorkers {
        // References, because running keeps changing after the guard is made and its value at
        // scope exit is what counts, early returns included.
        WorkerPool*& pool;
        bool& running;
        ~WaitForWorkers() {
            if (running)
                pool->finish();
        }
    } waitForWorkers{pool, running};
    auto begin = [&](std::int64_t from) {
        auto batch = std::make_unique<Batch>();
        batch->start = from;
        batch->size = static_cast<std::size_t>(std::min(from + batchSize, n) - from);
        batch->slots = std::make_unique<Slot[]>(batch->size);
        // The workers hold a plain pointer to the batch. Moving the unique_ptr from ahead to
        // current leaves the batch where it is, so the pointer stays valid.
        pool->start(batch->size, [claimAndBuild, b = batch.get()](std::size_t k) {
            // In a batch of 256, k = 0 gives item 255 and k = 255 gives item 0.
            const std::size_t item = b->size - 1 - k;
            claimAndBuild(b->slots[item], b->start + static_cast<std::int64_t>(item));
        });
        running = true;
        return batch;
    };
    // With wait false this finishes only a run that is already done, so placing is not held up.
    auto end = [&](bool wait) {
        if (running && (wait || pool->done())) {
            pool->finish();
            running = false;
        }
    };
    // The first batch starts before the introduction is laid out here, so the workers load their
    // fonts meanwhile.
    if (parallel)
        current = begin(0);
    if (!sink(messagesIntro()))
        return false;
    ShownDay day;
    std::int64_t nextEvent = 0;

    auto placeEvent = [&](std::int64_t j) {
        // The group history heading comes once, before the first event and its day heading.
        if (j == 0 && input_.settings.scope.historyEventCount > 0 && !sink(groupHistoryHeading()))
            return false;
        const Date date = events[static_cast<std::size_t>(j)].date;
        std::vector<Row> rows = dayHeadingIfNew(date, localDay(*fmt_.timeZone, date), day);
        // Event anchors continue after the message indices: with 100 messages, event 3 gets 103,
        // so the two cannot collide.
        for (Row& row : eventRows(events[static_cast<std::size_t>(j)], n + j))
            rows.push_back(std::move(row));
        return sink(std::move(rows));
    };

    for (std::int64_t i = 0; i < n; ++i) {
        // A cancelled walk returns false; rows already given to the sink are not taken back.
        if (i % 50 == 0 && cancellation && cancellation->isCancelled())
            return false;
        if (i % 200 == 0)
            report(static_cast<double>(i) / static_cast<double>(n));
        const Message& m = messages[static_cast<std::size_t>(i)];
        if (parallel) {
            if (!current || i >= current->start + static_cast<std::int64_t>(current->size)) {
                if (ahead) {
                    // A batch is started ahead only after the previous run has finished, so no
                    // worker still uses the batch released here.
                    current = std::move(ahead);
                } else {
                    // Workers may still be going through the old slots even when all are built, so
                    // their run must end before the assignment frees them.
                    end(true);
                    current = begin(i);
                }
            }
            // The next batch starts as soon as the workers are free.
            if (!ahead && current->start + static_cast<std::int64_t>(current->size) < n) {
                end(false);
                if (!running)
                    ahead = begin(current->start + static_cast<std::int64_t>(current->size));
            }
            Slot& slot = current->slots[static_cast<std::size_t>(i - current->start)];
            claimAndBuild(slot, i);
            // After the claim the state is 1 or 2. If a worker has the slot, this sleeps until the
            // state changes and checks it again.
            for (int state = slot.state.load(std::memory_order_acquire); state != 2;
                 state = slot.state.load(std::memory_order_acquire))
                slot.state.wait(state, std::memory_order_acquire);
        }
        // The omission note, day heading and block go to the sink as one group, unless events come
        // between.
        std::vector<Row> group;
        if (auto gap = input_.settings.omittedBefore.find(m.id);
            gap != input_.settings.omittedBefore.end() && gap->second > 0)
            group = omittedRows(gap->second);
        // The comparison is strict and relies on both lists being in date order. An event at 10:00
        // goes after a message at 10:00 and before one at 10:05. The omission note is sent first,
        // so it stays above the events.
        if (nextEvent < e && events[static_cast<std::size_t>(nextEvent)].date < m.date) {
            if (!sink(std::move(group)))
                return false;
            group.clear();
            while (nextEvent < e && events[static_cast<std::size_t>(nextEvent)].date < m.date)
                if (!placeEvent(nextEvent++))
                    return false;
        }
        for (Row& row : dayHeadingIfNew(m.date, messageTexts(i, fmt_.timestamp).day, day))
            group.push_back(std::move(row));
        std::vector<Row> block;
        if (parallel) {
            Slot& slot = current->slots[static_cast<std::size_t>(i - current->start)];
            // Merging here, not on the workers, makes the tape follow message order whichever
            // block was finished first.
            tape_.merge(slot.tape);
            block = std::move(slot.rows);
            // Drops this slot's recording now instead of holding it until the whole batch is
            // freed.
            slot.tape = LayoutTape();
        } else {
            block = messageBlock(i, m);
        }
        for (Row& row : block)
            group.push_back(std::move(row));
        if (!sink(std::move(group)))
            return false;
    }
    // Places the events dated at or after the last message, or all of them when there are no
    // messages.
    while (nextEvent < e)
        if (!placeEvent(nextEvent++))
            return false;
    // The key "#end" holds the count omitted after the last message shown, which has no following
    // message to be filed under.
    if (auto end = input_.settings.omittedBefore.find("#end");
        end != input_.settings.omittedBefore.end() && end->second >= 1)
        if (!sink(omittedRows(end->second)))
            return false;
    report(1.0);
    return true;
}

} // namespace vellumark
