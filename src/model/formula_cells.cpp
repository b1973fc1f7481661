// Formula cells: setting a formula on a cell of the active sheet (checked, parsed, evaluated
// in the sheet's context, then stored with its value and its cached tree) and reading the
// stored formula texts of a rectangle.
#include <algorithm>

#include "base/stop_signal.hpp"
#include "base/unicode.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/sheet_context.hpp"
#include "formula/parser.hpp"
#include "model/model_internal.hpp"
#include "model/recalc.hpp"
#include "model/sheet_rows_view.hpp"

namespace korvane::model {

std::pair<uint32_t, uint32_t> sheet_context_of(const Workbook& wb, std::string_view key) {
    const auto& order = wb.order();
    uint32_t position = 1;
    auto it = std::find(order.begin(), order.end(), key);
    if (it != order.end()) position = static_cast<uint32_t>(std::min<size_t>(size_t(it - order.begin()) + 1, UINT32_MAX));
    uint32_t count = static_cast<uint32_t>(std::min<size_t>(std::max<size_t>(order.size(), 1), UINT32_MAX));
    return {position, count};
}

std::optional<formula::eval::SheetLookup::Found> ModelSheetLookup::find_sheet(std::string_view name) const {
    const std::string key = Workbook::sheet_key(name);
    if (key == own_key_) return Found{};
    const CellStore* cells = wb_.get_sheet_cells(key);
    if (!cells) return std::nullopt;
    return Found{cells, 0};
}

std::optional<uint32_t> ModelSheetLookup::tab_position(std::string_view name) const {
    const std::string key = Workbook::sheet_key(name);
    const auto& order = wb_.order();
    auto it = std::find(order.begin(), order.end(), key);
    if (it == order.end()) return std::nullopt;
    return static_cast<uint32_t>(std::min<size_t>(size_t(it - order.begin()) + 1, UINT32_MAX));
}

std::optional<std::string> ModelSheetLookup::defined_name(std::string_view name) const {
    const std::string key = unicode::ascii_lower(name);
    if (auto sheet = wb_.sheets().find(own_key_); sheet != wb_.sheets().end()) {
        if (auto it = sheet->second.scope_names.find(key); it != sheet->second.scope_names.end()) return it->second;
    }
    if (auto it = wb_.workbook_names.find(key); it != wb_.workbook_names.end()) return it->second;
    return std::nullopt;
}

namespace {

// Whether a tree holds a node a defined name may parse to: the cheap test before the
// workbook's names are gathered.
bool has_bare_name(const FormulaExpr& tree) {
    std::vector<const FormulaExpr*> stack{&tree};
    while (!stack.empty()) {
        const FormulaExpr* e = stack.back();
        stack.pop_back();
        if (formula::workbook::defined_name_key(*e)) return true;
        for (const FormulaExpr& c : e->children) stack.push_back(&c);
    }
    return false;
}

}  // namespace

namespace {

// Parse and evaluation of a formula text for a cell of the active sheet; `evaluated_out` tells
// whether it was evaluated (a formula reading another sheet is left to a recalculation), and
// is also set when the text does not parse.
Result<PreparedFormula> parse_and_evaluate(const Workbook& wb, uint32_t row, uint32_t col, std::string text,
                                           types::FormulaKind kind, bool* evaluated_out) {
    const std::string& key = wb.active();
    if (evaluated_out) *evaluated_out = false;
    auto tree = formula::parser::parse(text);
    if (!tree) {
        // Structured references and sheet-prefixed sheet names are rewritten before a
        // recalculation parses a formula; a text that reads after that rewrite is accepted.
        auto rewritten = parse_with_workbook_names(wb, key, row, col, text);
        if (!rewritten) {
            if (evaluated_out) *evaluated_out = true;  // a parse failure: nothing to leave to later
            return fail(std::move(tree.error()));
        }
        tree = std::move(*rewritten);
    }
    if (formula::workbook::may_hold_spill_ref(text)) resolve_spill_refs_now(wb, key, *tree);
    PreparedFormula f;
    f.row = row;
    f.col = col;
    f.parsed = std::make_shared<const FormulaExpr>(std::move(*tree));
    f.kind = kind;
    // A defined name (=SUM(Sales), a name a macro gave a range) is read through its definition,
    // as a recalculation reads it; evaluated without, the cell would hold #NAME? until then.
    // The stored tree keeps the name, so that a later change of the definition is seen.
    std::optional<FormulaExpr> expanded;
    if (has_bare_name(*f.parsed)) {
        const FormulaNames names = formula_names(wb);
        const std::string folded = formula::workbook::fold_sheet_key(key);
        auto local = names.local.find(folded);
        if (formula::workbook::contains_named_range(*f.parsed, names.global,
                                                    local == names.local.end() ? nullptr : &local->second))
            expanded = names_expanded(names, folded, f.parsed->clone());
    }
    const FormulaExpr& evaluated_tree = expanded ? *expanded : *f.parsed;
    if (!formula::eval::references_another_sheet(evaluated_tree)) {
        // A formula that fails to evaluate is stored with the error value of its failure, as a
        // spreadsheet shows it; only a failure that would end a recalculation is passed on.
        auto [position, count] = sheet_context_of(wb, key);
        Result<Variant> evaluated;
        {
            const ModelSheetLookup sheets(wb, key);
            formula::eval::SheetContextScope scope(position, count, 0, 0, &sheets);
            formula::eval::FormulaCellScope cell(row, col);
            if (const Sheet* sheet = wb.sheet(key))
                evaluated = formula::eval::evaluate_formula(evaluated_tree, SheetRowsView(wb.cells(), *sheet), kind);
            else
                evaluated = formula::eval::evaluate_formula(evaluated_tree, wb.cells(), kind);
        }
        // A walk the run's stop cut short gives no value to keep.
        KV_TRY(stop_status());
        KV_ASSIGN(value, formula_value(std::move(evaluated), evaluated_tree, key, CellCoord{row, col}, nullptr));
        f.value = std::move(value);
        if (evaluated_out) *evaluated_out = true;
    }
    f.text = std::move(text);
    return f;
}

}  // namespace

Result<PreparedFormula> prepare_cell_formula(const Workbook& wb, uint32_t row, uint32_t col, std::string text,
                                             types::FormulaKind kind) {
    KV_TRY(check_cell_bounds(row, col));
    KV_TRY(wb.check_sheet_not_protected(wb.active(), wb.active()));
    if (const CellStore& stored = wb.cells(); stored.size() >= reader::kMaxSheetCells && !stored.find(row, col))
        KV_TRY(detail::check_sheet_cell_room(wb, wb.active(), stored.size(), 1));
    return parse_and_evaluate(wb, row, col, std::move(text), kind, nullptr);
}

Result<Variant> evaluate_formula_text(const Workbook& wb, std::string text) {
    if (!text.starts_with('=')) text.insert(text.begin(), '=');
    bool evaluated = false;
    auto f = parse_and_evaluate(wb, 1, 1, std::move(text), types::FormulaKind::Dynamic, &evaluated);
    // A text that is no formula gives #VALUE!, as the spreadsheet program's Evaluate does.
    if (!f && evaluated) return Variant::error(types::ExcelError::Value);
    if (!f) return fail(std::move(f.error()));
    if (!evaluated) return fail("Evaluate: a formula that reads another sheet is not supported");
    return std::move(f->value);
}

void commit_cell_formula(Workbook& wb, PreparedFormula f) {
    const std::string key = wb.active();
    wb.record_edit_history();
    // The cell's own spill, then any other spill the cell lies in: a later spill run must not
    // write over the new formula. Deleted cells are recorded before the cell itself.
    std::vector<CellCoord> emptied;
    wb.clear_spill_for_anchor(key, f.row, f.col, emptied);
    std::vector<CellCoord> probe{CellCoord{f.row, f.col}};
    wb.clear_spills_overlapping_changes(key, probe);
    emptied.insert(emptied.end(), probe.begin() + 1, probe.end());

    Sheet& s = *wb.sheet_mut(key);
    s.content.plan.reset();
    s.content.dirty.clear();
    CellStore& cells = wb.cells_mut();
    detail::take_line_style(s, f.row, f.col);
    cells.set(f.row, f.col, CellContent(std::move(f.value), f.text, f.kind));
    s.content.formulas.set(f.row, f.col, FormulaEntry{std::move(f.text), std::move(f.parsed)});
    s.content.value_metadata.erase(CellCoord{f.row, f.col});
    for (const CellCoord& c : emptied) s.content.changed.set(c.row, c.col, Present{});
    s.content.changed.set(f.row, f.col, Present{});
    wb.dirty_tracking_valid = true;
    wb.full_recalc_required = true;
    wb.formulas_stale = true;
}

Status set_cell_formula(Workbook& wb, uint32_t row, uint32_t col, std::string text) {
    KV_ASSIGN(f, prepare_cell_formula(wb, row, col, std::move(text)));
    commit_cell_formula(wb, std::move(f));
    return {};
}

std::vector<std::vector<std::optional<std::string>>> read_formula_rect(const Workbook& wb, std::string_view sheet_name,
                                                                       uint32_t first_row, uint32_t first_col,
                                                                       uint32_t last_row, uint32_t last_col) {
    std::vector<std::vector<std::optional<std::string>>> out;
    const CellStore* cells = wb.get_sheet_cells(sheet_name);
    for (uint64_t r = first_row; r <= last_row; ++r) {
        out.emplace_back();
        auto& line = out.back();
        if (last_col >= first_col) line.reserve(size_t(uint64_t(last_col) - first_col + 1));
        for (uint64_t c = first_col; c <= last_col; ++c) {
            const std::string* text = cells ? cells->formula_at(uint32_t(r), uint32_t(c)) : nullptr;
            line.push_back(text ? std::optional<std::string>(*text) : std::nullopt);
        }
    }
    return out;
}

}  // namespace korvane::model
