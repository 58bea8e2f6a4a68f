// The exhibit of a selection written by the export's PDF step once an iteration, with the CPU of
// all the process's threads and its peak memory as counters.
#pragma once

#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "core/render/document_builder.h"

#include "bench/render/process_measures.h"

namespace vellumark::BenchMeasures {

// Message `i` of a conversation with Anna, ten minutes after the one before, every third the
// owner's.
inline Message benchMessage(int i, std::string text) {
    Message m;
    m.id = "m" + std::to_string(i);
    m.guid = "g" + std::to_string(i);
    m.date = Date::fromUnixSeconds(1700000000).addingSeconds(i * 600.0);
    m.isFromMe = i % 3 == 0;
    m.sender = m.isFromMe ? Participant{"me", std::nullopt, true}
                          : Participant{"+15551234567", "Anna", false};
    m.service = Service::iMessage;
    m.text = std::move(text);
    return m;
}

// The last run's result; none when one failed (the benchmark is then skipped).
inline std::optional<RenderResult>
renderExhibits(benchmark::State& state, const ExportSelection& selection, const std::string& pdf) {
    ExhibitPDFRenderer renderer;
    renderer.version = VellumarkVersion{"1.0", "1"};
    ExhibitOptions options;
    options.batesPrefix = "B";
    std::optional<RenderResult> last;
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        auto result =
            ExhibitPdfEngine().render(renderer, selection, {}, options, {}, {}, pdf, nullptr);
        if (!result) {
            state.SkipWithError(description(result.error()).c_str());
            return std::nullopt;
        }
        last = std::move(*result);
    }
    state.counters["all_threads_cpu_s"] = processCpuSeconds() - cpuBefore;
    peakCounter(state);
    return last;
}

} // namespace vellumark::BenchMeasures
