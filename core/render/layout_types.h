// The layout engine's vocabulary: page geometry, drawing operations, rows and pages.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/render/attributed_text.h"

namespace vellumark {

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Positions in points; y grows downwards from the top edge.
struct PageGeometry {
    Size size;
    double marginX = 54;
    double contentTop = 74;
    double headerBaseline = 42;
    double headerRule = 50;

    static constexpr double footerReserve = 62;
    double bottomLimit() const { return size.height - footerReserve; }
    double contentWidth() const { return size.width - 2 * marginX; }
};

// One laid-out line inside a text operation. `top` and `bottom` bound the line's box inside the
// row, so a row taller than a page can be cut between lines.
struct LineSpec {
    std::int32_t location = 0;
    std::int32_t length = 0;
    double x = 0;
    double baseline = 0;
    double top = 0;
    double bottom = 0;
};

enum class BreakMode : std::uint8_t { word = 0, cluster = 1 };

struct TextOp {
    TextRef text;
    std::vector<LineSpec> lines;
};
struct FillOp {
    Rect rect;
    Color color;
};
struct StrokeOp {
    Rect rect;
    Color color;
};
struct ImageOp {
    std::string file;
    Rect rect;
    std::string attachmentID;
};
using DrawOp = std::variant<TextOp, FillOp, StrokeOp, ImageOp>;

struct Row;
struct ContinuationRow;
using ContinuationRef = std::shared_ptr<const ContinuationRow>;

struct Bubble {
    std::int64_t id = 0;
    double x = 0;
    double width = 0;
    Color color;
    ContinuationRef continuation;
};

struct Row {
    double height = 0;
    std::vector<DrawOp> ops;
    bool keepWithNext = false;
    bool isSpacer = false;
    std::optional<Bubble> bubble;
    std::optional<std::int64_t> anchorMessage;
    ContinuationRef continuation;
};

struct ContinuationRow {
    Row row;
};

struct PlacedRow {
    Row row;
    double y = 0;
};

struct Page {
    std::vector<PlacedRow> rows;
    bool showsHeader = true;
};

struct Section {
    std::vector<Row> rows;
    bool startsNewPage = true;
    bool showsHeader = true;
};

Row spacerRow(double height, bool keepWithNext = false);

} // namespace vellumark
