// Queued edits of drawing shapes, by drawing part and anchor index.
#include <algorithm>
#include <cmath>

#include "base/unicode.hpp"
#include "model/workbook.hpp"

namespace korvane::model {

// The setters below queue edits of drawing shapes in wb.drawing_edits and do not touch a drawing
// themselves. Each one first checks the workbook and the part path, then the value where it has
// limits, and writes to its map only after that, so a refused call leaves the queue as it was.
// Entries are keyed by part path and anchor index, with the run index added for text runs, and a
// later call for the same key replaces the earlier value. The two preset tables serve both as the
// list of accepted names and as the spelling that gets stored.
const std::vector<std::string_view>& preset_line_dashes() {
    static const std::vector<std::string_view> names{"solid",        "dot",           "dash",    "lgDash",
                                                     "dashDot",      "lgDashDot",     "lgDashDotDot",
                                                     "sysDash",      "sysDot",        "sysDashDot",
                                                     "sysDashDotDot"};
    return names;
}

// Lookup ignores letter case and takes the first match, so two entries must not differ in case
// alone. The order of entries has no other effect.
const std::vector<std::string_view>& preset_geometries() {
    // Built once, on the first call. The views point at string literals, so a name taken from the
    // table stays valid for the whole run of the program.
    static const std::vector<std::string_view> names{
        "accentBorderCallout1", "accentBorderCallout2", "accentBorderCallout3", "accentCallout1",
        "accentCallout2", "accentCallout3", "actionButtonBackPrevious", "actionButtonBeginning",
        "actionButtonBlank", "actionButtonDocument", "actionButtonEnd", "actionButtonForwardNext",
        "actionButtonHelp", "actionButtonHome", "actionButtonInformation", "actionButtonMovie",
        "actionButtonReturn", "actionButtonSound", "arc", "bevel", "blockArc", "bracePair", "bracketPair", "can",
        "chartPlus", "chartStar", "chartX", "chevron", "chord", "cloud", "cloudCallout", "corner", "cornerTabs",
        "cube", "curvedDownArrow", "curvedLeftArrow", "curvedRightArrow", "curvedUpArrow", "decagon", "diagStripe",
        "diamond", "donut", "doubleWave", "downArrow", "downArrowCallout", "ellipse", "ellipseRibbon",
        "ellipseRibbon2", "flowChartAlternateProcess", "flowChartDecision", "flowChartDocument",
        "flowChartInputOutput", "flowChartMagneticDisk", "flowChartMultidocument", "flowChartOffpageConnector",
        "flowChartOnlineStorage", "flowChartPredefinedProcess", "flowChartPreparation", "flowChartProcess",
        "flowChartPunchedCard", "flowChartPunchedTape", "flowChartSort", "flowChartSummingJunction",
        "flowChartTerminator", "foldedCorner", "frame", "funnel", "gear6", "gear9", "halfFrame", "heart",
        "heptagon", "hexagon", "homePlate", "horizontalScroll", "irregularSeal1", "irregularSeal2", "leftArrow",
        "leftArrowCallout", "leftBrace", "leftBracket", "leftRightArrow", "leftRightArrowCallout",
        "leftRightUpArrow", "leftUpArrow", "lightningBolt", "line", "lineInv", "mathDivide", "mathEqual",
        "mathMinus", "mathMultiply", "mathNotEqual", "mathPlus", "moon", "nonIsoscelesTrapezoid",
        "notchedRightArrow", "noSmoking", "octagon", "parallelogram", "pentagon", "pie", "pieWedge", "plaque",
        "plus", "quadArrow", "quadArrowCallout", "rect", "ribbon", "ribbon2", "rightArrow", "rightArrowCallout",
        "rightBrace", "rightBracket", "round1Rect", "round2DiagRect", "round2SameRect", "roundRect", "rtTriangle",
        "snip1Rect", "snip2DiagRect", "snip2SameRect", "snipRoundRect", "squareTabs", "star10", "star12",
        "star16", "star24", "star32", "star4", "star5", "star6", "star7", "star8", "stripedRightArrow", "sun",
        "swooshArrow", "teardrop", "trapezoid", "triangle", "upArrow", "upArrowCallout", "upDownArrow",
        "upDownArrowCallout", "uturnArrow", "verticalScroll", "wave", "wedgeEllipseCallout", "wedgeRectCallout",
        "wedgeRoundRectCallout"};
    return names;
}

namespace {

// Counted in bytes, not characters: text made of three-byte UTF-8 characters reaches the limit
// after 5461 of them.
constexpr size_t kMaxText = 16384;
constexpr std::string_view kAnchorSource = "drawing anchor edits require a loaded XLSX/XLSM workbook";
constexpr std::string_view kShapeSource = "drawing shape edits require a loaded XLSX/XLSM workbook";

// The source is tested before the path, so a workbook without a package gets source_message even
// when the path is wrong as well.
Status check_drawing_target(const Workbook& wb, std::string_view source_message, std::string_view part) {
    if (!has_package_source(wb)) return fail(std::string(source_message));
    // A plain, case-sensitive text test: "xl/drawings/drawing1.xml" passes, while the same path
    // with a leading slash does not. The "/_rels/" test is needed for .xml names inside the
    // relationships folder, which the prefix and suffix tests would let through.
    if (!part.starts_with("xl/drawings/") || !part.ends_with(".xml") || part.find("/_rels/") != std::string_view::npos)
        return fail("drawing_part must be an xl/drawings/*.xml path");
    return {};
}

// Puts one value under (part, index), replacing the whole earlier value there and leaving the
// part's other indexes alone. T must be default-constructible, because operator[] creates the
// entry before the assignment.
template <class T>
void store(IndexedPartMap<T>& map, std::string_view part, uint64_t index, T value) {
    // The map's std::less<> lets find take the string_view directly, so a key string is built only
    // for a part not seen before.
    auto it = map.find(part);
    if (it == map.end()) it = map.emplace(std::string(part), std::map<uint64_t, T>{}).first;
    it->second[index] = std::move(value);
}

// A text setter: the shape-edit source and part checks, then min..=16384 bytes without control
// characters, else `message`.
Status set_text(Workbook& wb, IndexedPartMap<std::string>& map, std::string_view part, uint64_t index,
                std::string_view text, size_t min_bytes, std::string_view message) {
    KV_TRY(check_drawing_target(wb, kShapeSource, part));
    // With min_bytes 0 an empty text passes and is queued as an edit of its own, which differs
    // from having no entry for the shape.
    if (!text_ok(text, min_bytes, kMaxText)) return fail(std::string(message));
    store(map, part, index, std::string(text));
    return {};
}

// Returns the table's spelling, not the caller's: " LGDASH " gives "lgDash". The result views the
// table's literal and does not depend on the lifetime of `text`. The whole name must match, so
// "rectangle" does not find "rect".
std::optional<std::string_view> match_name(const std::vector<std::string_view>& names, std::string_view text) {
    std::string_view t = unicode::trim(text);
    for (auto n : names)
        if (unicode::ascii_iequal(n, t)) return n;
    return std::nullopt;
}

}  // namespace

Status set_drawing_anchor(Workbook& wb, std::string_view part, uint64_t anchor_index, uint32_t from_row,
                          uint32_t from_col, uint32_t to_row, uint32_t to_col) {
    KV_TRY(check_drawing_target(wb, kAnchorSource, part));
    if (from_row == 0 || from_col == 0 || to_row == 0 || to_col == 0)
        return fail("drawing anchor cells must be 1-based and non-zero");
    // Rows and columns are compared separately, so (2,5) to (9,4) is refused although it ends
    // further down. Equal cells are accepted: (3,2) to (3,2) is a valid anchor.
    if (to_row < from_row || to_col < from_col) return fail("drawing anchor end cell must not precede start cell");
    // The braces fill the struct by position, and all four fields have the same type, so a changed
    // order would compile and silently swap rows with columns.
    store(wb.drawing_edits.drawing_anchor_edits, part, anchor_index, DrawingAnchorEdit{from_row, from_col, to_row, to_col});
    return {};
}

// The one text setter with a minimum of 1 byte: a shape name cannot be set to empty, unlike the
// description, title and text.
Status set_drawing_shape_name(Workbook& wb, std::string_view part, uint64_t anchor_index, std::string_view name) {
    return set_text(wb, wb.drawing_edits.drawing_shape_names, part, anchor_index, name, 1,
                    "drawing shape name must be 1..=16KiB and contain no control characters");
}

Status set_drawing_shape_description(Workbook& wb, std::string_view part, uint64_t anchor_index,
                                     std::string_view description) {
    return set_text(wb, wb.drawing_edits.drawing_shape_descriptions, part, anchor_index, description, 0,
                    "drawing shape description must be at most 16KiB and contain no control characters");
}

Status set_drawing_shape_title(Workbook& wb, std::string_view part, uint64_t anchor_index, std::string_view title) {
    return set_text(wb, wb.drawing_edits.drawing_shape_titles, part, anchor_index, title, 0,
                    "drawing shape title must be at most 16KiB and contain no control characters");
}

Status set_drawing_shape_text(Workbook& wb, std::string_view part, uint64_t anchor_index, std::string_view text) {
    return set_text(wb, wb.drawing_edits.drawing_shape_texts, part, anchor_index, text, 0,
                    "drawing shape text must be at most 16KiB and contain no control characters");
}

// Queues the text of a single run. It goes to a different map from set_drawing_shape_text, so
// neither call removes what the other has queued for the same shape.
Status set_drawing_shape_text_run(Workbook& wb, std::string_view part, uint64_t anchor_index, uint64_t run_index,
                                  std::string_view text) {
    KV_TRY(check_drawing_target(wb, kShapeSource, part));
    if (!text_ok(text, 0, kMaxText))
        return fail("drawing shape text must be at most 16KiB and contain no control characters");
    auto& map = wb.drawing_edits.drawing_shape_text_runs;
    auto it = map.find(part);
    // The inner key is a pair, which store() does not handle, so its find-or-create step is
    // repeated here. Pairs sort by anchor first, keeping the runs of one shape together: (2,0),
    // (2,1), (3,0).
    if (it == map.end()) it = map.emplace(std::string(part), std::map<std::pair<uint64_t, uint64_t>, std::string>{}).first;
    it->second[{anchor_index, run_index}] = std::string(text);
    return {};
}

// Passing false is stored as well, so an edit that shows a shape stays distinct from no edit at
// all.
Status set_drawing_shape_hidden(Workbook& wb, std::string_view part, uint64_t anchor_index, bool hidden) {
    KV_TRY(check_drawing_target(wb, kShapeSource, part));
    store(wb.drawing_edits.drawing_shape_hidden, part, anchor_index, hidden);
    return {};
}

// The signed 64-bit parameter lets negative and very large angles arrive intact and be refused
// instead of wrapping.
Status set_drawing_shape_rotation(Workbook& wb, std::string_view part, uint64_t anchor_index, int64_t degrees) {
    KV_TRY(check_drawing_target(wb, kShapeSource, part));
    // Angles are not normalised: 360 and -90 are refused, and the caller has to pass 0 and 270.
    // After this check the cast to uint32_t cannot lose anything.
    if (degrees < 0 || degrees > 359) return fail("drawing shape rotation must be an integer in 0..=359 degrees");
    store(wb.drawing_edits.drawing_shape_rotations, part, anchor_index, static_cast<uint32_t>(degrees));
    return {};
}

Status set_drawing_shape_flip(Workbook& wb, std::string_view part, uint64_t anchor_index,
                              std::optional<bool> flip_horizontal, std::optional<bool> flip_vertical) {
    KV_TRY(check_drawing_target(wb, kShapeSource, part));
    if (!flip_horizontal && !flip_vertical) return fail("at least one drawing shape flip value is required");
    // The pair is stored as a whole, with an absent direction kept absent. A call with only
    // horizontal followed by one with only vertical leaves just the vertical value queued, so a
    // caller who wants both must pass both together.
    store(wb.drawing_edits.drawing_shape_flips, part, anchor_index, DrawingFlip{flip_horizontal, flip_vertical});
    return {};
}

Status set_drawing_shape_fill(Workbook& wb, std::string_view part, uint64_t anchor_index, std::string_view color) {
    KV_TRY(check_drawing_target(wb, kShapeSource, part));
    // Six digits gain a leading FF for the alpha, so "1F77B4" is stored as "FF1F77B4". Eight
    // digits already carry their alpha and keep it.
    auto c = argb_hex_color(color);
    if (!c) return fail("drawing shape fill must be a 6-digit RGB or 8-digit ARGB hex string");
    store(wb.drawing_edits.drawing_shape_fills, part, anchor_index, std::move(*c));
    return {};
}

Status set_drawing_shape_line_color(Workbook& wb, std::string_view part, uint64_t anchor_index,
                                    std::string_view color) {
    KV_TRY(check_drawing_target(wb, kShapeSource, part));
    // Converted by the same function as the fill, so both color maps hold eight digits with the
    // alpha first.
    auto c = argb_hex_color(color);
    if (!c) return fail("drawing shape line color must be a 6-digit RGB or 8-digit ARGB hex string");
    store(wb.drawing_edits.drawing_shape_line_colors, part, anchor_index, std::move(*c));
    return {};
}

Status set_drawing_shape_line_width(Workbook& wb, std::string_view part, uint64_t anchor_index, double width_points) {
    KV_TRY(check_drawing_target(wb, kShapeSource, part));
    // The isfinite test is what stops NaN, since NaN compares false against both bounds and would
    // otherwise pass. Zero and 1584 themselves are accepted.
    if (!std::isfinite(width_points) || width_points < 0.0 || width_points > 1584.0)
        return fail("drawing shape line width must be finite and in 0..=1584 points");
    store(wb.drawing_edits.drawing_shape_line_widths, part, anchor_index, width_points);
    return {};
}

Status set_drawing_shape_line_dash(Workbook& wb, std::string_view part, uint64_t anchor_index, std::string_view dash) {
    KV_TRY(check_drawing_target(wb, kShapeSource, part));
    auto name = match_name(preset_line_dashes(), dash);
    if (!name) return fail("drawing shape line dash is not a valid DrawingML preset dash");
    // Stores the table's spelling because DrawingML attribute values are case-sensitive, while the
    // caller may have written the name in any case.
    store(wb.drawing_edits.drawing_shape_line_dashes, part, anchor_index, std::string(*name));
    return {};
}

Status set_drawing_shape_geometry(Workbook& wb, std::string_view part, uint64_t anchor_index,
                                  std::string_view preset) {
    KV_TRY(check_drawing_target(wb, kShapeSource, part));
    // Surrounding blanks and letter case are forgiven, as for dashes: "RoundRect" is stored as
    // "roundRect".
    auto name = match_name(preset_geometries(), preset);
    if (!name) return fail("drawing shape geometry is not a supported preset");
    store(wb.drawing_edits.drawing_shape_geometries, part, anchor_index, std::string(*name));
    return {};
}

}  // namespace korvane::model
