// Range.SpecialCells: the cells of a range that have a property (constants, formulas, blanks,
// comments, validations, conditional formats, the last used cell, visible cells), returned as
// rectangles. Cell-by-cell types visit every cell of every area, stored or not, so they are
// held to the cell budget before the first cell is looked at.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "base/stop_signal.hpp"
#include "base/numtext.hpp"
#include "model/workbook.hpp"
#include "vm/interpreter.hpp"
#include "vm/workbook_features.hpp"

namespace korvane::vm {

using types::CellCoord;
using types::Variant;

namespace {

// These values reach special_cells_areas as a plain int64_t. A value added here must also join the
// accepting switch at its start and get a branch of its own, because the final switch in the scan
// treats any type it doesn't name as blanks.
enum : int64_t {
    kSameValidation = -4175,
    kAnyValidation = -4174,
    kSameFormat = -4173,
    kAnyFormat = -4172,
    kComments = -4144,
    kFormulas = -4123,
    kConstants = 2,
    kBlanks = 4,
    kLastCell = 11,
    kVisible = 12,
};

// All four edges are inclusive, so a rectangle whose first and last cell coincide holds exactly
// that cell, and one with last before first holds none.
bool rect_has(const reader::CellRect& r, uint32_t row, uint32_t col) {
    return row >= r.first_row && row <= r.last_row && col >= r.first_col && col <= r.last_col;
}

// A rule can cover several separate rectangles, and one hit is enough. A rule without ranges
// covers no cell.
bool rule_has(const reader::DataValidationRule& rule, uint32_t row, uint32_t col) {
    for (const reader::CellRect& r : rule.sqref)
        if (rect_has(r, row, col)) return true;
    return false;
}

// Two rules agree in every setting (their ranges, stored element text and moved mark aside).
bool same_settings(const reader::DataValidationRule& a, const reader::DataValidationRule& b) {
    // A setting left out of this list would let rules that differ only in it count as the same
    // validation.
    return a.validation_type == b.validation_type && a.operator_ == b.operator_ && a.formula1 == b.formula1 &&
           a.formula2 == b.formula2 && a.error_style == b.error_style && a.error_title == b.error_title &&
           a.error == b.error && a.prompt_title == b.prompt_title && a.prompt == b.prompt &&
           a.allow_blank == b.allow_blank && a.show_input_message == b.show_input_message &&
           a.show_error_message == b.show_error_message;
}

// The value-kind bit of a value: 1 numbers, 2 text, 4 logical, 16 errors; 0 for the rest.
int64_t value_kind(const Variant& v) {
    // Dates count as numbers. Empty, null, array and record values give 0, which no mask can
    // match, so a formula with such a result is never selected by kind.
    if (v.is_integer() || v.is_float() || v.is_date()) return 1;
    if (v.is_str()) return 2;
    if (v.is_boolean()) return 4;
    if (v.is_error()) return 16;
    return 0;
}

}  // namespace

// The ascending indices of the conditional formats one of whose ranges contains the cell.
std::vector<size_t> format_group_ids(const std::vector<std::vector<reader::CellRect>>& formats, uint32_t row,
                                     uint32_t col) {
    // The break leaves each format listed once even if several of its rectangles overlap the cell.
    // With the ascending order, this lets callers compare two cells' lists with ==.
    std::vector<size_t> ids;
    for (size_t i = 0; i < formats.size(); ++i)
        for (const reader::CellRect& r : formats[i])
            if (rect_has(r, row, col)) {
                ids.push_back(i);
                break;
            }
    return ids;
}

Result<std::vector<Rect>> Interpreter::special_cells_areas(const RangeRef& range, int64_t type,
                                                           std::optional<int64_t> mask_in) const {
    // An unknown type is refused before the sheet or range is looked at, so the code below can
    // rely on type being one of the listed values.
    switch (type) {
        case kSameValidation: case kAnyValidation: case kSameFormat: case kAnyFormat: case kComments:
        case kFormulas: case kConstants: case kBlanks: case kLastCell: case kVisible: break;
        default: {
            std::string m = "SpecialCells: unsupported cell type ";
            append_int(m, type);
            m += " (Error 1004)";
            return fail(std::move(m));
        }
    }
    // A null sheet is not an error. The branches below then see no cells, rules, formats or hidden
    // rows, so every cell of the range counts as blank and as visible.
    const model::Sheet* sheet = wb.sheet(range.sheet);
    std::vector<Rect> out;

    // The greatest row and the greatest column are found separately, so the result may be a cell
    // that is itself empty: values at row 5, column 1 and at row 2, column 3 give row 5, column 3.
    // The whole sheet is searched, and the range only decides whether that cell is returned.
    if (type == kLastCell) {
        const model::CellStore* cells = wb.get_sheet_cells(range.sheet);
        if (!cells) return out;
        bool any = false;
        uint32_t max_row = 0, max_col = 0;
        cells->for_each([&](uint32_t r, uint32_t c, const types::CellContent& cell) {
            // A stored cell without a value, for instance one holding a formula with an empty
            // result, does not stretch the used area.
            if (cell.value.is_empty()) return;
            any = true;
            max_row = std::max(max_row, r);
            max_col = std::max(max_col, c);
        });
        if (!any) return out;
        for (const Rect& a : range.areas)
            if (a.contains(max_row, max_col)) return std::vector<Rect>{Rect{max_row, max_col, max_row, max_col}};
        return out;
    }
    // This works on runs of rows and columns instead of single cells, so it returns ahead of the
    // scan limit. Each visible row run is paired with each visible column run: rows 1 to 5 with
    // row 3 hidden, across unhidden columns 1 to 2, give rows 1 to 2 and 4 to 5 of those columns.
    if (type == kVisible) {
        static const std::vector<model::Interval> kNone;
        const auto& hidden_rows = sheet && sheet->visibility ? sheet->visibility->hidden_rows : kNone;
        const auto& hidden_cols = sheet && sheet->visibility ? sheet->visibility->hidden_cols : kNone;
        for (const Rect& a : range.areas) {
            if (a.empty()) continue;
            auto rows = visible_runs(a.first_row, a.last_row, hidden_rows);
            auto cols = visible_runs(a.first_col, a.last_col, hidden_cols);
            for (const model::Interval& r : rows)
                for (const model::Interval& c : cols) out.push_back(Rect{r.first, c.first, r.last, c.last});
        }
        return out;
    }

    // Scan limit: each factor in wrapping 32-bit arithmetic, as the area's extent is read.
    uint64_t count = 0;
    for (const Rect& a : range.areas) {
        uint64_t rows = uint32_t(a.last_row - a.first_row + 1);
        uint64_t cols = uint32_t(a.last_col - a.first_col + 1);
        uint64_t n = rows * cols;
        // The product of two 32-bit factors fits in 64 bits, so only the running sum can overflow.
        // Overlapping areas are counted once for each area.
        if (n > UINT64_MAX - count) return fail(FailureCode::Budget, "BUDGET: SpecialCells range size overflowed");
        count += n;
    }
    if (budgets.max_cells && count > *budgets.max_cells) {
        std::string m = "BUDGET: SpecialCells scan limit exceeded (";
        append_uint(m, count);
        m += "; maximum is ";
        append_uint(m, *budgets.max_cells);
        m += ")";
        return fail(FailureCode::Budget, std::move(m));
    }

    // Without a mask every kind is accepted: 23 is 1 + 2 + 4 + 16, the bits value_kind can return.
    const int64_t mask = mask_in.value_or(23);
    const model::CellStore* cells = sheet ? &sheet->content.cells : nullptr;
    static const std::vector<reader::DataValidationRule> kNoRules;
    static const std::vector<std::vector<reader::CellRect>> kNoFormats;
    const auto& rules = sheet ? sheet->data_validations : kNoRules;
    // The pieces of formats that cut cells split or carried here count as the formats they
    // came from: one of this sheet's elements, or one of their own.
    std::vector<std::vector<reader::CellRect>> formats = sheet ? sheet->conditional_format_areas : kNoFormats;
    if (sheet) {
        const std::string own_key =
            sheet->origin.loaded_name ? model::Workbook::sheet_key(*sheet->origin.loaded_name) : std::string();
        std::map<std::pair<std::string, size_t>, size_t> arrived;
        for (const model::ConditionalFormatPiece& p : sheet->conditional_format_pieces) {
            size_t group = p.element;
            if (p.source_key != own_key || group >= formats.size()) {
                // The new group's index is the size of formats before emplace_back adds its entry,
                // so the two steps must keep this order. Later pieces with the same source and
                // element find the index in arrived and join that group.
                auto [it, fresh] = arrived.try_emplace(std::pair(p.source_key, p.element), formats.size());
                if (fresh) formats.emplace_back();
                group = it->second;
            }
            formats[group].insert(formats[group].end(), p.areas.begin(), p.areas.end());
        }
    }

    // The same-validation and same-format types compare each cell with the top left cell of the
    // first area. The first rule containing that cell is the pattern. If no rule contains it,
    // same-validation selects nothing.
    const reader::DataValidationRule* first_rule = nullptr;
    std::vector<size_t> first_ids;
    if (!range.areas.empty()) {
        const Rect& f = range.areas.front();
        for (const auto& rule : rules)
            if (rule_has(rule, f.first_row, f.first_col)) {
                first_rule = &rule;
                break;
            }
        first_ids = format_group_ids(formats, f.first_row, f.first_col);
    }

    auto qualifies = [&](uint32_t r, uint32_t c) -> bool {
        switch (type) {
            case kSameValidation:
                if (!first_rule) return false;
                // Any rule with equal settings counts, so cells covered by separate but identical
                // rules are selected together.
                for (const auto& rule : rules)
                    if (rule_has(rule, r, c) && same_settings(rule, *first_rule)) return true;
                return false;
            case kAnyValidation:
                for (const auto& rule : rules)
                    if (rule_has(rule, r, c)) return true;
                return false;
            case kSameFormat:
                // The whole lists must agree: a cell under formats 0 and 2 matches another under 0
                // and 2, but not one under 0 alone.
                return !first_ids.empty() && format_group_ids(formats, r, c) == first_ids;
            case kAnyFormat: return !format_group_ids(formats, r, c).empty();
            case kComments: return sheet && sheet->comment_cells.count(CellCoord{r, c}) > 0;
            default: break;
        }
        // Only formulas, constants and blanks get here, so the other types are decided without a
        // cell lookup.
        const types::CellContent* cell = cells ? cells->find(r, c) : nullptr;
        switch (type) {
            case kFormulas: return cell && cell->has_formula() && (value_kind(cell->value) & mask) != 0;
            case kConstants:
                return cell && !cell->has_formula() && !cell->value.is_empty() && (value_kind(cell->value) & mask) != 0;
            default:  // blanks
                // A cell that isn't stored is blank, while a formula with an empty result is not.
                return !cell || (!cell->has_formula() && cell->value.is_empty());
        }
    };

    // The set drops cells that overlapping areas share. The merge below needs its order to be by
    // row and then by column.
    std::set<CellCoord> selected;
    for (const Rect& a : range.areas) {
        if (a.empty()) continue;
        const uint64_t row_units = a.cols() / kCellsPerStopUnit + 1;
        // The end test comes before the increment, so an area ending at the largest uint32_t still
        // stops instead of wrapping to 0.
        for (uint32_t r = a.first_row;; ++r) {
            for (uint32_t c = a.first_col;; ++c) {
                if (qualifies(r, c)) selected.insert(CellCoord{r, c});
                if (c == a.last_col) break;
            }
            if (r == a.last_row) break;
            if (stop_requested(row_units)) return fail(stop_status().error());
        }
    }

    // Merge row by row: a run of a row extends the rectangle that a run with the same columns
    // on the row just above started; otherwise it starts a new one.
    struct PairHash {
        size_t operator()(const std::pair<uint32_t, uint32_t>& p) const noexcept {
            // Row-run bounds are packed into one 64-bit number, so distinct pairs never share a
            // key before hashing.
            return std::hash<uint64_t>()((uint64_t(p.first) << 32) | p.second);
        }
    };
    std::unordered_map<std::pair<uint32_t, uint32_t>, size_t, PairHash> previous, current;
    uint32_t previous_row = 0;
    bool have_previous = false;
    auto it = selected.begin();
    while (it != selected.end()) {
        if (stop_requested()) return fail(stop_status().error());
        const uint32_t row = it->row;
        current.clear();
        while (it != selected.end() && it->row == row) {
            uint32_t first = it->col, last = it->col;
            ++it;
            while (it != selected.end() && it->row == row && it->col == last + 1) {
                last = it->col;
                ++it;
            }
            // The lookup needs identical first and last columns. Columns 2 to 3 on rows 4 and 5
            // become one rectangle, but columns 2 to 4 on row 6 start another.
            auto p = have_previous && previous_row + 1 == row ? previous.find({first, last}) : previous.end();
            if (p != previous.end() && out[p->second].last_row + 1 == row) {
                out[p->second].last_row = row;
                current[{first, last}] = p->second;
            } else {
                out.push_back(Rect{row, first, row, last});
                current[{first, last}] = out.size() - 1;
            }
        }
        // This row's runs become the ones to extend, and the old map is cleared at the next row. A
        // skipped row leaves previous_row + 1 different from row, which ends every open rectangle.
        previous.swap(current);
        previous_row = row;
        have_previous = true;
    }
    return out;
}

}  // namespace korvane::vm
