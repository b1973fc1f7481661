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
#include "base/utf8.hpp"
#include "base/numtext.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/offset.hpp"
#include "formula/eval/range_span.hpp"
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

std::string too_many_cells(uint64_t count) {
    return "Range too large (" + std::to_string(count) + " cells); maximum is 1,000,000";
}

// One index argument of INDEX evaluated for selecting element by element: Empty where it is
// left out or empty.
Result<Variant> index_argument(Args args, size_t i, const CellSource& cells) {
    if (i >= args.size() || args[i].kind == ast::ExprKind::EmptyArg) return Variant();
    return evaluate(args[i], cells);
}

// The element (i, j) of an index argument spread over a result of `rows` x `cols`: a single
// value everywhere, a one-row or one-column array along its length, #N/A past an array's edge.
Variant spread_element(const Variant& v, uint64_t i, uint64_t j) {
    if (!v.is_array()) return v;
    const uint64_t r = v.array_rows(), c = v.array_cols();
    const uint64_t ii = r == 1 ? 0 : i, jj = c == 1 ? 0 : j;
    if (ii >= r || jj >= c) return Variant::error(ExcelError::NA);
    return v.as_array()[size_t(ii * c + jj)];
}

// INDEX whose row or column index is an array (INDEX(B2:B9, {3;4}), the
// INDEX(B:B, SMALL(IF(...), ROW(1:3))) of array formulas): one element per index, the result
// taking the indexes' shape; an index that selects a whole row or column gives #VALUE! there.
template <class Element>
Result<Variant> index_each(Args args, Shape shape, const CellSource& cells, const Element& element) {
    KV_ASSIGN(rows_arg, index_argument(args, 1, cells));
    KV_ASSIGN(cols_arg, index_argument(args, 2, cells));
    if (rows_arg.is_vba_array() || cols_arg.is_vba_array()) return Variant::error(ExcelError::Value);
    const auto extent = [](const Variant& v) {
        return v.is_array() ? std::pair<uint64_t, uint64_t>{v.array_rows(), v.array_cols()} : std::pair<uint64_t, uint64_t>{1, 1};
    };
    const auto [r1, c1] = extent(rows_arg);
    const auto [r2, c2] = extent(cols_arg);
    const uint64_t rows = std::max(r1, r2), cols = std::max(c1, c2);
    if (rows * cols > kMaxCollectedCells) return fail(too_many_cells(rows * cols));
    std::vector<FormulaExpr> one;
    one.push_back(FormulaExpr::make_empty_arg());
    for (size_t k = 1; k < args.size(); ++k) one.push_back(FormulaExpr::make_empty_arg());
    VariantList out;
    out.reserve(size_t(rows * cols));
    for (uint64_t i = 0; i < rows; ++i)
        for (uint64_t j = 0; j < cols; ++j) {
            one[1] = FormulaExpr::make_value(spread_element(rows_arg, i, j));
            if (args.size() >= 3) one[2] = FormulaExpr::make_value(spread_element(cols_arg, i, j));
            if (args.size() == 4) one[3] = FormulaExpr::make_value(Variant::integer(1));
            KV_ASSIGN(pick, index_pick(one, shape.rows, shape.cols, cells));
            if (pick.error) out.push_back(Variant::error(*pick.error));
            else if (pick.whole) out.push_back(Variant::error(ExcelError::Value));
            else out.push_back(element(pick.top, pick.left));
        }
    if (out.size() == 1) return std::move(out[0]);
    return Variant::array(std::move(out), rows, cols);
}

Result<Variant> func_index(std::string_view name, Args args, const CellSource& cells) {
    // INDEX over a union is INDEX over the area its area number picks.
    KV_ASSIGN(picked_area, index_union_args(args, cells));
    if (picked_area) {
        if (picked_area->error) return Variant::error(*picked_area->error);
        return func_index(name, picked_area->args, cells);
    }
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
    // A shape that does not describe the list held selects nothing.
    if (!is_range && (shape.cols == 0 || !shape.holds(values.size()))) return Variant::error(ExcelError::Ref);
    KV_ASSIGN(pick, index_pick(args, shape.rows, shape.cols, cells));
    const auto element = [&](uint64_t r, uint64_t c) -> Variant {
        if (is_range) return cells.value_copy(uint32_t(block.top + r), uint32_t(block.left + c));
        return values[size_t(r * shape.cols + c)];
    };
    if (pick.array_index) {
        // The area number must still be 1 (checked before the indexes are spread).
        if (args.size() == 4) {
            KV_ASSIGN(area, evaluate(args[3], cells));
            if (area.is_error()) return area;
            const auto n = to_float_opt(area);
            if (!n || std::trunc(*n) != 1) return Variant::error(ExcelError::Ref);
        }
        return index_each(args, shape, cells, element);
    }
    if (pick.error) return Variant::error(*pick.error);
    if (!pick.whole) return element(pick.top, pick.left);
    const uint64_t rows = pick.bottom - pick.top + 1, cols = pick.right - pick.left + 1;
    const uint64_t count = rows * cols;
    if (is_range && count > kMaxCollectedCells) return fail(too_many_cells(count));
    VariantList out;
    out.reserve(size_t(count));
    for (uint64_t r = pick.top; r <= pick.bottom; ++r)
        for (uint64_t c = pick.left; c <= pick.right; ++c) out.push_back(element(r, c));
    return Variant::array(std::move(out), rows, cols);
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

// One side of a whole-column ("A", "$XFD") or whole-row ("5", "$1048576") A1 text: the column
// or row number, with whether it is a column; nothing for any other text.
struct LineNumber {
    uint32_t number = 0;
    bool column = false;
};

std::optional<LineNumber> a1_line(std::string_view text) {
    std::string_view t = unicode::trim(text);
    if (!t.empty() && t.front() == '$') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    if (t.find_first_not_of("0123456789") == std::string_view::npos) {
        const auto cell = types::parse_cell_addr("A" + std::string(t));
        if (!cell || cell->row < 1 || cell->row > types::kMaxRows) return std::nullopt;
        return LineNumber{cell->row, false};
    }
    if (t.size() > 3 || t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") != std::string_view::npos)
        return std::nullopt;
    const auto cell = types::parse_cell_addr(std::string(t) + "1");
    if (!cell || cell->col < 1 || cell->col > types::kMaxCols) return std::nullopt;
    return LineNumber{cell->col, true};
}

// Whole columns ("A:C", "$B:$B") or whole rows ("1:5") as the corners of the block they cover.
std::optional<types::RangeCoords> a1_lines(std::string_view first, std::string_view second) {
    const auto a = a1_line(first), b = a1_line(second);
    if (!a || !b || a->column != b->column) return std::nullopt;
    if (a->column) return types::RangeCoords{{1, a->number}, {types::kMaxRows, b->number}};
    return types::RangeCoords{{a->number, 1}, {b->number, types::kMaxCols}};
}

std::optional<types::RangeCoords> a1_range(std::string_view text) {
    const std::string_view t = unicode::trim(text);
    const size_t colon = t.find(':');
    if (colon != std::string_view::npos) {
        if (auto lines = a1_lines(t.substr(0, colon), t.substr(colon + 1))) return lines;
    }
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

namespace {

// One coordinate of an R1C1 cell text after its R or C: digits are the absolute number;
// "[n]" (n signed) counts from the formula's cell and nothing is the formula's own row or
// column, both only where that cell is known (`base` above 0).
std::optional<uint32_t> r1c1_coordinate(std::string_view part, uint32_t base) {
    if (part.empty()) return base > 0 ? std::optional<uint32_t>(base) : std::nullopt;
    if (part.front() != '[') return r1c1_number(part);
    if (base == 0 || part.size() < 3 || part.back() != ']') return std::nullopt;
    std::string_view inner = part.substr(1, part.size() - 2);
    bool negative = false;
    if (inner.front() == '+' || inner.front() == '-') {
        negative = inner.front() == '-';
        inner.remove_prefix(1);
    }
    if (inner.empty()) return std::nullopt;
    int64_t n = 0;
    for (char ch : inner) {
        if (ch < '0' || ch > '9') return std::nullopt;
        n = n * 10 + (ch - '0');
        if (n > int64_t(UINT32_MAX)) return std::nullopt;
    }
    const int64_t at = int64_t(base) + (negative ? -n : n);
    if (at < 1 || at > int64_t(UINT32_MAX)) return std::nullopt;
    return uint32_t(at);
}

// One R1C1 cell text, relative to the formula's cell at (row, col) where that is known.
std::optional<types::CellCoord> r1c1_piece_at(std::string_view text, uint32_t row, uint32_t col) {
    const std::string upper = unicode::ascii_upper(unicode::trim(text));
    if (upper.empty() || upper.front() != 'R') return std::nullopt;
    const size_t c = upper.find('C', 1);
    if (c == std::string::npos) return std::nullopt;
    const std::string_view row_part = std::string_view(upper).substr(1, c - 1);
    const std::string_view col_part = std::string_view(upper).substr(c + 1);
    const auto r = r1c1_coordinate(row_part, row);
    const auto k = r1c1_coordinate(col_part, col);
    if (!r || !k) return std::nullopt;
    return types::CellCoord{*r, *k};
}

// One side of a whole-row ("R3", "R[1]", "R": the formula's own row) or whole-column ("C2",
// "C[-1]", "C") R1C1 text: the row or column number, with whether it is a column; nothing for
// any other text and for a line off the sheet.
std::optional<LineNumber> r1c1_line(std::string_view text, uint32_t row, uint32_t col) {
    const std::string upper = unicode::ascii_upper(text);
    if (upper.empty()) return std::nullopt;
    const bool column = upper.front() == 'C';
    if (!column && upper.front() != 'R') return std::nullopt;
    const std::string_view rest = std::string_view(upper).substr(1);
    // "R1C" and the like are cells; a row's text holds no C (a column's none of R).
    if (rest.find(column ? 'R' : 'C') != std::string_view::npos) return std::nullopt;
    const auto n = r1c1_coordinate(rest, column ? col : row);
    if (!n || *n > (column ? types::kMaxCols : types::kMaxRows)) return std::nullopt;
    return LineNumber{*n, column};
}

// Whole rows ("R1:R5", "R2") or whole columns ("C1:C3", "C[-1]") in R1C1 as the corners of the
// block they cover; both sides of a range must be lines of one kind.
std::optional<types::RangeCoords> r1c1_lines(std::string_view first, std::string_view second, uint32_t row, uint32_t col) {
    const auto a = r1c1_line(first, row, col), b = r1c1_line(second, row, col);
    if (!a || !b || a->column != b->column) return std::nullopt;
    if (a->column) return types::RangeCoords{{1, a->number}, {types::kMaxRows, b->number}};
    return types::RangeCoords{{a->number, 1}, {b->number, types::kMaxCols}};
}

std::optional<types::RangeCoords> r1c1_range_at(std::string_view text, uint32_t row, uint32_t col) {
    const std::string_view t = unicode::trim(text);
    const size_t colon = t.find(':');
    {
        const std::string_view first = colon == std::string_view::npos ? t : t.substr(0, colon);
        const std::string_view second = colon == std::string_view::npos ? t : t.substr(colon + 1);
        if (auto lines = r1c1_lines(first, second, row, col)) return lines;
    }
    const auto a = r1c1_piece_at(colon == std::string_view::npos ? t : t.substr(0, colon), row, col);
    if (!a) return std::nullopt;
    if (colon == std::string_view::npos) return types::RangeCoords{*a, *a};
    const auto b = r1c1_piece_at(t.substr(colon + 1), row, col);
    if (!b) return std::nullopt;
    return types::RangeCoords{*a, *b};
}

}  // namespace

std::optional<types::CellCoord> parse_r1c1_piece(std::string_view text) { return r1c1_piece_at(text, 0, 0); }

std::optional<types::RangeCoords> parse_r1c1_range(std::string_view text) { return r1c1_range_at(text, 0, 0); }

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
    // Without quotes a name holds only letters, digits, '_' and '.', as a formula writes it:
    // INDIRECT("My Sheet!A1") names no sheet (a spaced name needs its quotes).
    for (size_t i = 0; i < bang;) {
        const char32_t c = utf8::next(t, i);
        const bool plain = c >= 0x80 ? !unicode::is_white_space(c)
                                     : (c == '_' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                                        (c >= 'A' && c <= 'Z'));
        if (!plain) return std::nullopt;
    }
    out.sheet = std::string(t.substr(0, bang));
    out.ref = t.substr(bang + 1);
    return out;
}

}  // namespace

Result<IndirectTarget> indirect_target(std::span<const FormulaExpr> args, const CellSource& cells) {
    auto ref = evaluate(args[0], cells);
    if (!ref) return fail(std::move(ref.error()));
    // An error value is the answer; any other value that is no text (a number, a blank cell, a
    // logical value) names no reference: #REF!, as for a text that names none.
    if (ref->is_error()) {
        IndirectTarget out;
        out.error = ref->as_error();
        return out;
    }
    if (!ref->is_str()) return types::fail_error(ExcelError::Ref, "INDIRECT: invalid reference '" + to_str(*ref) + "'");
    bool a1_style = true;
    if (args.size() == 2) {
        auto flag = evaluate(args[1], cells);
        if (!flag) return fail(std::move(flag.error()));
        a1_style = is_truthy(*flag);
    }
    const std::string& text = ref->as_str();
    // A text that names no reference is #REF! in its cell, as spreadsheets show it.
    const auto invalid = [&] { return types::fail_error(ExcelError::Ref, "INDIRECT: invalid reference '" + text + "'"); };
    const SheetContext context = current_sheet_context();
    auto split = split_sheet_prefix(text);
    std::optional<types::RangeCoords> corners;
    if (split) corners = a1_style ? a1_range(split->ref) : r1c1_range_at(split->ref, context.cell_row, context.cell_col);
    // A text that is no reference but names a defined name reads the cells the name refers to
    // (INDIRECT("Prices"), INDIRECT(A1) with A1 holding "Prices"). The definition is read once
    // as an A1 reference, whatever the style argument says; a name defined by a formula
    // (OFFSET(...)) names no cells here.
    std::string definition;
    if (!corners && context.sheets) {
        if (auto found = context.sheets->defined_name(unicode::trim(text))) {
            definition = std::move(*found);
            std::string_view d = unicode::trim(definition);
            if (!d.empty() && d.front() == '=') d.remove_prefix(1);
            split = split_sheet_prefix(d);
            if (split) corners = a1_range(split->ref);
        }
    }
    if (!split || !corners) return invalid();
    // A corner before the sheet's first row (A0) or past its last row or column (ZZZZ1,
    // A2000000) names no cell: #REF!, and nothing is read (least of all the next sheet's rows in a combined map).
    IndirectTarget out;
    for (const auto& corner : {corners->first, corners->second}) {
        if (corner.row < 1 || corner.col < 1 || corner.row > types::kMaxRows || corner.col > types::kMaxCols) {
            out.error = ExcelError::Ref;
            return out;
        }
    }
    // The cells read and where the named sheet's rows sit in them: the formula's own sheet
    // (its band in a combined map) unless the text names a sheet. A sheet name needs the
    // workbook; without one the text is no reference that can be read.
    out.row_offset = context.row_offset;
    if (split->sheet) {
        if (!context.sheets) return invalid();
        const auto found = context.sheets->find_sheet(*split->sheet);
        if (!found) {
            out.error = ExcelError::Ref;
            return out;
        }
        out.source = found->cells;
        out.row_offset = found->row_offset;
    }
    out.block = CellBlock::spanning(corners->first.row, corners->first.col, corners->second.row, corners->second.col);
    return out;
}

namespace {

Result<Variant> func_indirect(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(target, indirect_target(args, cells));
    if (target.error) return Variant::error(*target.error);
    const CellSource& source = target.source ? *target.source : cells;
    const CellBlock& block = target.block;
    const uint64_t count = block.area();
    if (count > kMaxCollectedCells) return fail(too_many_cells(count));
    VariantList out(static_cast<size_t>(count));
    // Only the sheet's own rows hold cells: rows 0 and past the last sheet row read Empty, so
    // that no row of a combined map's band reaches the next sheet.
    const uint64_t first = block.top < 1 ? 1 : block.top;
    const uint64_t last = block.bottom > types::kMaxRows ? types::kMaxRows : block.bottom;
    for (uint64_t r = first; r <= last; ++r) {
        const uint64_t stored = r + target.row_offset;
        if (stored > UINT32_MAX) break;
        for (uint64_t c = block.left; c <= block.right; ++c) {
            if (const Variant* v = source.value_at(uint32_t(stored), uint32_t(c)))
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
        {"INDEX", 2, 4, eval::func_index, traits(kShowsReferenced | kHandsBackCells) | vba(VbaForm::Index)},
        {"OFFSET", 3, 5, eval::func_offset, traits(kShowsReferenced | kHandsBackCells)},
        {"INDIRECT", 1, 2, eval::func_indirect, traits(kShowsReferenced)},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
