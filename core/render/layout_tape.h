// Records every text layout of the measuring pass and replays it in the drawing pass, so both
// passes break every text identically and paginate identically.
#pragma once

#include <cstdint>
#include <vector>

#include "core/render/typesetter.h"

namespace vellumark {

class LayoutTape {
public:
    enum class Mode : std::uint8_t { off, record, replay };

    struct Entry {
        std::int32_t length = 0; // -1 for a text that was not recorded
        double width = 0;
        std::uint8_t mode = 0;
        std::int32_t first = 0;
        std::int32_t count = 0;
    };
    struct Packed {
        std::int32_t location = 0;
        std::int32_t length = 0;
        double width = 0;
        double ascent = 0;
        double descent = 0;
        double leading = 0;
    };

    static constexpr std::int32_t longText = 4096;

    Mode mode = Mode::off;

    std::vector<LaidLine> layout(const TextRef& text, BreakMode breakMode, double width);
    void merge(const LayoutTape& other);
    void reset(Mode newMode);

    const std::vector<Entry>& entries() const { return entries_; }
    const std::vector<Packed>& packed() const { return packed_; }
    std::int64_t replayed() const { return replayed_; }

private:
    std::vector<Entry> entries_;
    std::vector<Packed> packed_;
    std::size_t cursor_ = 0;
    std::int64_t replayed_ = 0;
};

} // namespace vellumark
