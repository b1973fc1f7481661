// The reference family: INDEX, OFFSET and INDIRECT, which read cells through a reference
// built while the formula runs.
//
// Under the cross-sheet recalculation every sheet sits in its own band of rows of one combined
// map. INDEX reads only inside its range; OFFSET moves within its reference's band
// (offset_values); INDIRECT maps the rows of its text into the band of the sheet it names (the
// formula's own without a prefix) and reads rows past the sheet's last row as Empty, as the
// per-sheet pass does, never a neighbouring band's cells.
#include <cmath>
#include <optional>
#include <string>

#include "base/unicode.hpp"
#include "base/numtext.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/offset.hpp"
#include "formula/eval/shapes.hpp"
#include "formula/eval/sheet_context.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/range_extent.hpp"
#include "formula/functions/reference.hpp"
#include "formula/functions/registry.hpp"
#include "types/a1.hpp"

namespace korvane::formula::eval {

namespace {

using Args = std::span<const FormulaExpr>;

constexpr double kTwoPow63 = 9223372036854775808.0;

// INDEX's reading of row_num, column_num and area_num: an Integer, or a whole finite Float of
// magnitude at most 2^63. Nothing for anything else (INDEX answers #VALUE!).
std::optional<int64_t> index_number(const FormulaExpr& arg, const CellSource& cells) {
    auto v = evaluate(arg, cells);
    if (!v) return std::nullopt;
    if (v->is_integer()) return v->as_integer();
    if (v->is_float()) {
        const double x = v->as_float();
        if (!std::isfinite(x) || std::trunc(x) != x || std::fabs(x) > kTwoPow63) return std::nullopt;
        return sat_i64(x);
    }
    return std::nullopt;
}

std::string too_many_cells(uint64_t count) {
    return "Range too large (" + std::to_string(count) + " cells); maximum is 1,000,000";
}

Result<Variant> func_index(std::string_view, Args args, const CellSource& cells) {
    const FormulaExpr& source = args[0];
    const bool is_range = source.kind == ast::ExprKind::RangeRef;
    // A range's rectangle with its corners in order; its cells are read only when selected.
    CellBlock block;
    VariantList values;
    Shape shape;
    if (is_range) {
        block = read_rectangle(source, cells);
        shape = {block.rows(), block.cols()};
    } else {
        auto collected = collect_shaped(source, cells, false);
        if (!collected) return fail(std::move(collected.error()));
        values = std::move(collected->values);
        shape = collected->shape();
    }
    const auto row = index_number(args[1], cells);
    if (!row) return Variant::error(ExcelError::Value);
    int64_t col = 1;
    if (args.size() >= 3) {
        const auto c = index_number(args[2], cells);
        if (!c) return Variant::error(ExcelError::Value);
        col = *c;
    }
    if (args.size() == 4) {
        const auto area = index_number(args[3], cells);
        if (!area) return Variant::error(ExcelError::Value);
        if (*area != 1) return Variant::error(ExcelError::Ref);
    }
    if (*row < 0 || col < 0) return Variant::error(ExcelError::Value);
    if (uint64_t(*row) > shape.rows || uint64_t(col) > shape.cols) return Variant::error(ExcelError::Ref);
    // A shape that does not describe the list held selects nothing.
    if (!is_range && (shape.cols == 0 || !shape.holds(values.size()))) return Variant::error(ExcelError::Ref);
    const auto element = [&](uint64_t r, uint64_t c) -> Variant {
        if (is_range) return cells.value_copy(uint32_t(block.top + r), uint32_t(block.left + c));
        return values[size_t(r * shape.cols + c)];
    };
    if (*row >= 1 && col >= 1) return element(uint64_t(*row - 1), uint64_t(col - 1));
    const uint64_t r0 = *row == 0 ? 0 : uint64_t(*row - 1), r1 = *row == 0 ? shape.rows : r0 + 1;
    const uint64_t c0 = col == 0 ? 0 : uint64_t(col - 1), c1 = col == 0 ? shape.cols : c0 + 1;
    const uint64_t count = (r1 - r0) * (c1 - c0);
    if (is_range && count > kMaxCollectedCells) return fail(too_many_cells(count));
    VariantList out;
    out.reserve(size_t(count));
    for (uint64_t r = r0; r < r1; ++r)
        for (uint64_t c = c0; c < c1; ++c) out.push_back(element(r, c));
    return Variant::array(std::move(out), r1 - r0, c1 - c0);
}

Result<Variant> func_offset(std::string_view, Args args, const CellSource& cells) {
    auto block = offset_block(args, cells);
    if (!block) {
        if (block.error().is(FailureCode::Worksheet) && block.error().detail == static_cast<int32_t>(ExcelError::Ref))
            return Variant::error(ExcelError::Ref);
        return fail(std::move(block.error()));
    }
    if (block->values.size() == 1) return std::move(block->values[0]);
    return Variant::array(std::move(block->values), block->rows, block->cols);
}

// One A1 corner of INDIRECT's text: one "$" before the letters and one before the digits are
// dropped, the rest goes to parse_cell_addr as it stands. The column must be letters A to Z
// only: any other character before the row (a second sheet prefix, "A1:Data!B2") is no cell,
// and reading it as a column would answer some other cell's value.
std::optional<types::CellCoord> a1_corner(std::string_view text) {
    std::string_view t = unicode::trim(text);
    std::string cleaned;
    if (!t.empty() && t.front() == '$') t.remove_prefix(1);
    const size_t digit = t.find_first_of("0123456789");
    const size_t letters_end = t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    if (letters_end != digit && !(digit != std::string_view::npos && letters_end + 1 == digit && t[letters_end] == '$'))
        return std::nullopt;
    if (digit != std::string_view::npos && digit > 0 && t[digit - 1] == '$') {
        cleaned.assign(t.substr(0, digit - 1));
        cleaned.append(t.substr(digit));
    } else {
        cleaned.assign(t);
    }
    return types::parse_cell_addr(cleaned);
}

std::optional<types::RangeCoords> a1_range(std::string_view text) {
    const std::string_view t = unicode::trim(text);
    const size_t colon = t.find(':');
    const auto a = a1_corner(colon == std::string_view::npos ? t : t.substr(0, colon));
    if (!a) return std::nullopt;
    if (colon == std::string_view::npos) return types::RangeCoords{*a, *a};
    const auto b = a1_corner(t.substr(colon + 1));
    if (!b) return std::nullopt;
    return types::RangeCoords{*a, *b};
}

// Decimal digits with an optional leading '+', at least 1 and within 32 bits.
std::optional<uint32_t> r1c1_number(std::string_view part) {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char ch : part) {
        if (ch < '0' || ch > '9') return std::nullopt;
        n = n * 10 + uint64_t(ch - '0');
        if (n > UINT32_MAX) return std::nullopt;
    }
    if (n < 1) return std::nullopt;
    return static_cast<uint32_t>(n);
}

}  // namespace

std::optional<types::CellCoord> parse_r1c1_piece(std::string_view text) {
    const std::string upper = unicode::ascii_upper(unicode::trim(text));
    if (upper.empty() || upper.front() != 'R') return std::nullopt;
    const size_t c = upper.find('C', 1);
    if (c == std::string::npos) return std::nullopt;
    const std::string_view row_part = std::string_view(upper).substr(1, c - 1);
    const std::string_view col_part = std::string_view(upper).substr(c + 1);
    if (row_part.empty() || col_part.empty() || row_part.front() == '[' || col_part.front() == '[') return std::nullopt;
    if (row_part == "+" || row_part == "-") return std::nullopt;
    const auto row = r1c1_number(row_part);
    const auto col = r1c1_number(col_part);
    if (!row || !col) return std::nullopt;
    return types::CellCoord{*row, *col};
}

std::optional<types::RangeCoords> parse_r1c1_range(std::string_view text) {
    const std::string_view t = unicode::trim(text);
    const size_t colon = t.find(':');
    const auto a = parse_r1c1_piece(colon == std::string_view::npos ? t : t.substr(0, colon));
    if (!a) return std::nullopt;
    if (colon == std::string_view::npos) return types::RangeCoords{*a, *a};
    const auto b = parse_r1c1_piece(t.substr(colon + 1));
    if (!b) return std::nullopt;
    return types::RangeCoords{*a, *b};
}

namespace {

// INDIRECT's text split at its sheet prefix: 'Sheet Name'!A1 (a quote inside doubled) or
// Data!A1, the sheet name unquoted; no prefix leaves the sheet empty. Nothing when the prefix
// is malformed (an unclosed quote, an empty name, no '!' after a quoted name).
struct PrefixedText {
    std::optional<std::string> sheet;
    std::string_view ref;
};

std::optional<PrefixedText> split_sheet_prefix(std::string_view text) {
    const std::string_view t = unicode::trim(text);
    PrefixedText out;
    if (!t.empty() && t.front() == '\'') {
        std::string name;
        size_t i = 1;
        for (;; ++i) {
            if (i >= t.size()) return std::nullopt;
            if (t[i] == '\'') {
                if (i + 1 < t.size() && t[i + 1] == '\'') {
                    name += '\'';
                    ++i;
                    continue;
                }
                break;
            }
            name += t[i];
        }
        if (name.empty() || i + 1 >= t.size() || t[i + 1] != '!') return std::nullopt;
        out.sheet = std::move(name);
        out.ref = t.substr(i + 2);
        return out;
    }
    const size_t bang = t.find('!');
    if (bang == std::string_view::npos) {
        out.ref = t;
        return out;
    }
    if (bang == 0) return std::nullopt;
    out.sheet = std::string(t.substr(0, bang));
    out.ref = t.substr(bang + 1);
    return out;
}

Result<Variant> func_indirect(std::string_view, Args args, const CellSource& cells) {
    auto ref = evaluate(args[0], cells);
    if (!ref) return ref;
    if (!ref->is_str()) return fail("INDIRECT: expected string, got " + ref->to_string());
    bool a1_style = true;
    if (args.size() == 2) {
        auto flag = evaluate(args[1], cells);
        if (!flag) return flag;
        a1_style = is_truthy(*flag);
    }
    const std::string& text = ref->as_str();
    const auto invalid = [&] { return fail("INDIRECT: invalid reference '" + text + "'"); };
    const auto split = split_sheet_prefix(text);
    if (!split) return invalid();
    const auto corners = a1_style ? a1_range(split->ref) : parse_r1c1_range(split->ref);
    if (!corners) return invalid();
    // The cells read and where the named sheet's rows sit in them: the formula's own sheet
    // (its band in a combined map) unless the text names a sheet. A sheet name needs the
    // workbook; without one the text is no reference that can be read.
    const CellSource* source = &cells;
    uint32_t row_offset = current_sheet_context().row_offset;
    if (split->sheet) {
        const SheetLookup* sheets = current_sheet_context().sheets;
        if (!sheets) return invalid();
        const auto found = sheets->find_sheet(*split->sheet);
        if (!found) return Variant::error(ExcelError::Ref);
        if (found->cells) source = found->cells;
        row_offset = found->row_offset;
    }
    const CellBlock block =
        CellBlock::spanning(corners->first.row, corners->first.col, corners->second.row, corners->second.col);
    const uint64_t count = block.area();
    if (count > kMaxCollectedCells) return fail(too_many_cells(count));
    VariantList out(static_cast<size_t>(count));
    // Only the sheet's own rows hold cells: rows 0 and past the last sheet row read Empty, so
    // that no row of a combined map's band reaches the next sheet.
    const uint64_t first = block.top < 1 ? 1 : block.top;
    const uint64_t last = block.bottom > types::kMaxRows ? types::kMaxRows : block.bottom;
    for (uint64_t r = first; r <= last; ++r) {
        const uint64_t stored = r + row_offset;
        if (stored > UINT32_MAX) break;
        for (uint64_t c = block.left; c <= block.right; ++c) {
            if (const Variant* v = source->value_at(uint32_t(stored), uint32_t(c)))
                out[size_t((r - block.top) * block.cols() + (c - block.left))] = *v;
        }
    }
    if (out.size() == 1) return std::move(out[0]);
    return Variant::array(std::move(out), block.rows(), block.cols());
}

}  // namespace

}  // namespace korvane::formula::eval

namespace korvane::formula::functions {

void install_reference_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"INDEX", 2, 4, eval::func_index},
        {"OFFSET", 3, 5, eval::func_offset},
        {"INDIRECT", 1, 2, eval::func_indirect},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
