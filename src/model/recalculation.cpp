// The recalculation driver: the whole-workbook pass through the cross-sheet engine over the
// sheets' own stores, and otherwise the per-sheet pass over a cached plan of each sheet's
// formulas (evaluation order, reverse dependencies for dirty marking). Also the maps that turn
// structured references into names and ranges for the engine.
#include <algorithm>
#include <deque>
#include <tuple>

#include "base/numtext.hpp"
#include "base/stop_signal.hpp"
#include "base/unicode.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/sheet_context.hpp"
#include "formula/parser.hpp"
#include "formula/rewrite.hpp"
#include "formula/workbook/workbook.hpp"
#include "model/recalc.hpp"
#include "model/sheet_rows_view.hpp"

namespace korvane::model {

using formula::ast::ExprKind;

namespace {


}  // namespace

Status recalc_stop_check(CancelFlag cancel) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return fail(FailureCode::Canceled, std::string(kRecalcCanceled));
    if (stop_requested()) return stop_status();
    return {};
}

Result<Variant> formula_value(Result<Variant> evaluated, const FormulaExpr& formula, const std::string& key,
                              CellCoord cell, FormulaFailures* failures) {
    if (evaluated) {
        if (failures) failures->erase({key, cell});
        return formula::workbook::stored_result(std::move(*evaluated), &formula);
    }
    if (formula::workbook::ends_recalculation(evaluated.error())) return fail(std::move(evaluated.error()));
    const types::ExcelError shown = formula::workbook::error_value_of(evaluated.error());
    if (failures) (*failures)[{key, cell}] = std::move(evaluated.error());
    return Variant::error(shown);
}

namespace {

bool spill_has(const SpillRect& s, uint32_t r, uint32_t c) {
    return s.rows > 0 && s.cols > 0 && r >= s.anchor_row && c >= s.anchor_col && uint64_t(r) < uint64_t(s.anchor_row) + s.rows &&
           uint64_t(c) < uint64_t(s.anchor_col) + s.cols;
}

bool spill_meets(const SpillRect& s, const Rect& r) {
    if (s.rows == 0 || s.cols == 0) return false;
    const uint64_t last_row = uint64_t(s.anchor_row) + s.rows - 1, last_col = uint64_t(s.anchor_col) + s.cols - 1;
    return s.anchor_row <= r.last_row && last_row >= r.first_row && s.anchor_col <= r.last_col && last_col >= r.first_col;
}

Rect rect_of(const FormulaExpr& e) {
    return Rect{std::min(e.start.row, e.end.row), std::min(e.start.col, e.end.col), std::max(e.start.row, e.end.row),
                std::max(e.start.col, e.end.col)};
}

// Visits every reference node of the tree (operands, arguments, LAMBDA callees), without
// native recursion.
template <class F>
void for_each_ref(const FormulaExpr& root, F&& f) {
    std::vector<const FormulaExpr*> stack{&root};
    while (!stack.empty()) {
        const FormulaExpr* e = stack.back();
        stack.pop_back();
        if (e->kind == ExprKind::CellRef || e->kind == ExprKind::RangeRef) {
            f(*e);
            continue;
        }
        if (e->kind == ExprKind::RangeSpan) {
            // The range operator reads the rectangle between its sides, which may hold cells
            // that no reference inside it names: its cover stands for them.
            if (const auto b = formula::workbook::range_span_cover(*e)) {
                f(FormulaExpr::make_range_ref(std::nullopt, formula::ast::CellCorner{b->left, b->top, false, false},
                                              formula::ast::CellCorner{b->right, b->bottom, false, false}));
            }
        }
        for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
            if (!formula::workbook::measured_reference(*e, *it)) stack.push_back(&*it);
    }
}

// The parsed tree of a formula text through the sheet's formula map: the cached tree when the
// map holds the same text, else a fresh parse stored in the map (none when it does not parse).
std::shared_ptr<const FormulaExpr> cached_tree(FormulaMap& formulas, uint32_t row, uint32_t col, const std::string& text) {
    if (const FormulaEntry* e = formulas.find(row, col); e && e->text == text) return e->parsed;
    std::shared_ptr<const FormulaExpr> parsed;
    if (auto tree = formula::parser::parse(text)) parsed = std::make_shared<const FormulaExpr>(std::move(*tree));
    formulas.set(row, col, FormulaEntry{text, parsed});
    return parsed;
}

// The sheet's formula cells, row-major.
std::vector<std::pair<CellCoord, const std::string*>> formula_cells(const CellStore& cells) {
    std::vector<std::pair<CellCoord, const std::string*>> out;
    cells.for_each_formula([&](uint32_t r, uint32_t c, const CellContent& cell) { out.push_back({{r, c}, &cell.formula()}); });
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

}  // namespace

// ---- The plan ----

IndexByCell::Entries::const_iterator IndexByCell::lower(const Entries& list, Entries::const_iterator from, uint64_t key) {
    return std::lower_bound(from, list.end(), key, [](const auto& e, uint64_t k) { return e.first < k; });
}

void IndexByCell::finish() {
    by_col_.clear();
    by_col_.reserve(entries_.size());
    for (const auto& [key, k] : entries_) by_col_.push_back({(key << 32) | (key >> 32), k});
    std::sort(by_col_.begin(), by_col_.end());
}

void IndexByCell::throw_unfinished() { throw InternalFailure("formula plan index searched before it was finished"); }

std::optional<uint32_t> IndexByCell::find(CellCoord c) const {
    auto it = lower(entries_, entries_.begin(), c.key());
    if (it == entries_.end() || it->first != c.key()) return std::nullopt;
    return it->second;
}

uint32_t IndexByCell::at(CellCoord c) const {
    auto k = find(c);
    if (!k) throw InternalFailure("formula plan has no formula at the cell");
    return *k;
}

void CellDependents::build(std::vector<std::pair<uint64_t, uint32_t>> pairs) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    entries_ = std::move(pairs);
}

std::pair<CellDependents::Entries::const_iterator, CellDependents::Entries::const_iterator> CellDependents::range(
    uint64_t key) const {
    auto lo = std::lower_bound(entries_.begin(), entries_.end(), key, [](const auto& e, uint64_t k) { return e.first < k; });
    auto hi = lo;
    while (hi != entries_.end() && hi->first == key) ++hi;
    return {lo, hi};
}

bool SheetFormulaPlan::has_entry_at(uint32_t row, uint32_t col) const {
    return index_by_cell.find(CellCoord{row, col}).has_value();
}

void SheetFormulaPlan::collect_dependents(const std::vector<CellCoord>& positions, PositionSet& dirty) const {
    // Work items: a cell (its key) or a formula (its index, marked by the top bit).
    constexpr uint64_t kFormula = uint64_t(1) << 63;
    std::vector<uint64_t> stack;
    stack.reserve(positions.size());
    for (const CellCoord& c : positions) stack.push_back(c.key());
    std::unordered_map<uint64_t, bool> seen_cells;
    std::vector<bool> seen_formulas(formulas.size(), false);
    auto reach = [&](uint32_t d) {
        const PlanFormula& f = formulas[d];
        if (dirty.set(f.row, f.col, Present{})) stack.push_back(kFormula | d);
    };
    // A rectangle reaches all its readers the first time it holds a marked cell; later cells
    // inside it reach nothing new.
    std::vector<bool> seen_rects(read_rects.size(), false);
    auto reach_range = [&](uint32_t i, CellCoord c) {
        if (seen_rects[i] || !read_rects[i].contains(c.row, c.col)) return;
        seen_rects[i] = true;
        for (uint32_t j = rect_reader_start[i]; j < rect_reader_start[i + 1]; ++j) reach(rect_readers[j]);
    };
    auto expand = [&](CellCoord c) {
        cell_dependents.for_each(c, reach);
        if (c.row == 0 || c.col == 0) return;
        const uint64_t key = (uint64_t(tile_of(c.row)) << 32) | tile_of(c.col);
        if (auto it = range_tiles.find(key); it != range_tiles.end())
            for (uint32_t i : it->second) reach_range(i, c);
        if (auto it = range_columns.find(c.col); it != range_columns.end())
            for (uint32_t i : it->second) reach_range(i, c);
        for (uint32_t i : wide_ranges) reach_range(i, c);
    };
    while (!stack.empty()) {
        const uint64_t item = stack.back();
        stack.pop_back();
        if (item & kFormula) {
            const uint32_t k = uint32_t(item & ~kFormula);
            if (seen_formulas[k]) continue;
            seen_formulas[k] = true;
            expand(CellCoord{formulas[k].row, formulas[k].col});
        } else {
            if (!seen_cells.emplace(item, true).second) continue;
            expand(CellCoord::from_key(item));
        }
    }
}

void SheetFormulaPlan::index_ranges() {
    constexpr uint64_t kMostTiles = 256;
    constexpr uint64_t kMostColumns = 64;
    read_rects.clear();
    rect_reader_start.clear();
    rect_readers.clear();
    range_tiles.clear();
    range_columns.clear();
    wide_ranges.clear();
    // Group the readers by rectangle.
    std::vector<uint32_t> by_rect(range_dependents.size());
    for (uint32_t i = 0; i < by_rect.size(); ++i) by_rect[i] = i;
    auto corners = [&](uint32_t i) {
        const Rect& r = range_dependents[i].first;
        return std::tie(r.first_row, r.first_col, r.last_row, r.last_col);
    };
    std::stable_sort(by_rect.begin(), by_rect.end(), [&](uint32_t a, uint32_t b) { return corners(a) < corners(b); });
    rect_readers.reserve(by_rect.size());
    for (uint32_t i : by_rect) {
        if (read_rects.empty() || !(read_rects.back() == range_dependents[i].first)) {
            read_rects.push_back(range_dependents[i].first);
            rect_reader_start.push_back(uint32_t(rect_readers.size()));
        }
        rect_readers.push_back(range_dependents[i].second);
    }
    rect_reader_start.push_back(uint32_t(rect_readers.size()));
    for (uint32_t i = 0; i < read_rects.size(); ++i) {
        const Rect& r = read_rects[i];
        if (r.empty() || r.first_row == 0 || r.first_col == 0) {
            wide_ranges.push_back(i);
            continue;
        }
        const uint64_t t0 = tile_of(r.first_row), t1 = tile_of(r.last_row), c0 = tile_of(r.first_col), c1 = tile_of(r.last_col);
        if ((t1 - t0 + 1) * (c1 - c0 + 1) <= kMostTiles) {
            for (uint64_t t = t0; t <= t1; ++t)
                for (uint64_t c = c0; c <= c1; ++c) range_tiles[(t << 32) | c].push_back(i);
        } else if (r.cols() <= kMostColumns) {
            for (uint64_t c = r.first_col; c <= r.last_col; ++c) range_columns[uint32_t(c)].push_back(i);
        } else {
            wide_ranges.push_back(i);
        }
    }
}

void collect_formula_dependencies(const FormulaExpr& expr, const IndexByCell& index_by_cell,
                                  const PositionIndex& positions, const SpillMap* spills, std::set<uint32_t>& out) {
    auto add_cell = [&](uint32_t r, uint32_t c) {
        if (auto k = index_by_cell.find(CellCoord{r, c})) out.insert(*k);
    };
    for_each_ref(expr, [&](const FormulaExpr& e) {
        if (e.kind == ExprKind::CellRef) {
            uint32_t r = e.start.row, c = e.start.col;
            if (spills)
                for (const auto& [anchor, s] : *spills)
                    if (spill_has(s, r, c)) {
                        r = anchor.row;
                        c = anchor.col;
                        break;
                    }
            add_cell(r, c);
            return;
        }
        const Rect rect = rect_of(e);
        positions.for_each_in(rect, [&](uint32_t k) { out.insert(k); });
        if (spills)
            for (const auto& [anchor, s] : *spills)
                if (spill_meets(s, rect)) add_cell(anchor.row, anchor.col);
    });
}

void collect_direct_formula_inputs(const FormulaExpr& expr, std::set<CellCoord>& cells, std::vector<Rect>& rects) {
    for_each_ref(expr, [&](const FormulaExpr& e) {
        if (e.kind == ExprKind::CellRef) cells.insert(CellCoord{e.start.row, e.start.col});
        else rects.push_back(rect_of(e));
    });
}

bool formula_may_read_changed_cells(Workbook& wb, std::string_view key, uint32_t row, uint32_t col) {
    // Without complete change tracking (a structural edit, a raw write) nothing can be ruled out.
    if (!wb.dirty_tracking_valid) return true;
    Sheet* s = wb.sheet_mut(key);
    if (!s) return true;
    SheetContent& content = s->content;
    // Cells a spill or an array formula fills hold no formula of their own: their anchor's
    // inputs are not followed here.
    if (!content.spills.empty() || !content.array_formulas.empty()) return true;
    // A write on another sheet reaches this one only through a reference the walk refuses below;
    // the sheet's own written cells are what the walk looks for.
    auto written_in = [&](const Rect& r) {
        if (r.first_row == r.last_row && r.first_col == r.last_col) return content.changed.contains(r.first_row, r.first_col);
        bool any = false;
        content.changed.visit_rect(r.first_row, r.first_col, r.last_row, r.last_col, [&](uint32_t, uint32_t, const Present&) {
            any = true;
            return false;
        });
        return any;
    };
    // The formulas reached from the read cell, by position; each is looked at once.
    constexpr size_t kMostFormulas = 100000;
    std::set<CellCoord> seen{CellCoord{row, col}};
    std::vector<CellCoord> stack{CellCoord{row, col}};
    while (!stack.empty()) {
        const CellCoord at = stack.back();
        stack.pop_back();
        const std::string* text = content.cells.formula_at(at.row, at.col);
        if (!text) continue;
        auto tree = cached_tree(content.formulas, at.row, at.col, *text);
        if (!tree) return true;
        // Anything whose cells are not read off the tree: a name, a computed reference, another
        // sheet.
        bool opaque = false;
        std::vector<const FormulaExpr*> nodes{tree.get()};
        while (!nodes.empty() && !opaque) {
            const FormulaExpr* e = nodes.back();
            nodes.pop_back();
            if ((e->is_ref() && e->sheet) || e->kind == ExprKind::SheetRunRef) opaque = true;
            else if (formula::workbook::defined_name_key(*e)) opaque = true;
            else if (e->kind == ExprKind::Call && (e->name() == "INDIRECT" || e->name() == "OFFSET" ||
                                                   e->name() == "ANCHORARRAY" || e->name() == "CELL"))
                opaque = true;  // references built while evaluating (see builds_references)
            for (const FormulaExpr& c : e->children) nodes.push_back(&c);
        }
        if (opaque) return true;
        bool reads = false;
        for_each_ref(*tree, [&](const FormulaExpr& e) {
            if (reads) return;
            const Rect r = e.kind == ExprKind::CellRef ? Rect{e.start.row, e.start.col, e.start.row, e.start.col} : rect_of(e);
            if (written_in(r)) {
                reads = true;
                return;
            }
            // The formula cells inside the reference are followed in turn.
            content.cells.visit_block(formula::eval::CellBlock{r.first_row, r.first_col, r.last_row, r.last_col},
                                      [&](uint32_t fr, uint32_t fc, const types::Variant&) {
                                          if (content.cells.formula_at(fr, fc) && seen.insert(CellCoord{fr, fc}).second)
                                              stack.push_back(CellCoord{fr, fc});
                                          return seen.size() <= kMostFormulas;
                                      });
        });
        if (reads || seen.size() > kMostFormulas) return true;
    }
    return false;
}

std::vector<uint32_t> topo_sort_formulas(const std::vector<std::vector<uint32_t>>& dependents, std::vector<uint32_t> in_degree) {
    const size_t n = in_degree.size();
    std::vector<uint32_t> order;
    order.reserve(n);
    std::deque<uint32_t> queue;
    for (size_t i = 0; i < n; ++i)
        if (in_degree[i] == 0) queue.push_back(uint32_t(i));
    std::vector<bool> placed(n, false);
    while (!queue.empty()) {
        const uint32_t k = queue.front();
        queue.pop_front();
        order.push_back(k);
        placed[k] = true;
        for (uint32_t d : dependents[k])
            if (in_degree[d] > 0 && --in_degree[d] == 0) queue.push_back(d);
    }
    if (order.size() < n)
        for (size_t i = 0; i < n; ++i)
            if (!placed[i]) order.push_back(uint32_t(i));
    return order;
}

std::shared_ptr<SheetFormulaPlan> build_formula_plan(Workbook& wb, std::string_view key) {
    Sheet* s = wb.sheet_mut(key);
    auto plan = std::make_shared<SheetFormulaPlan>();
    if (!s) return plan;
    SheetContent& content = s->content;
    const auto cells = formula_cells(content.cells);

    // Drop cached trees of cells that no longer hold a formula.
    std::vector<CellCoord> stale;
    content.formulas.for_each([&](uint32_t r, uint32_t c, const FormulaEntry&) {
        if (!content.cells.formula_at(r, c)) stale.push_back({r, c});
    });
    for (const CellCoord& c : stale) content.formulas.erase(c.row, c.col);

    plan->formulas.reserve(cells.size());
    plan->index_by_cell.reserve(cells.size());
    for (const auto& [cell, text] : cells) {
        auto tree = cached_tree(content.formulas, cell.row, cell.col, *text);
        if (!tree || formula::eval::references_another_sheet(*tree)) continue;
        const uint32_t k = uint32_t(plan->formulas.size());
        plan->formulas.push_back({cell.row, cell.col, std::move(tree)});
        plan->index_by_cell.add(cell, k);
    }
    plan->index_by_cell.finish();
    const size_t n = plan->formulas.size();
    std::vector<std::vector<uint32_t>> dependents(n);
    std::vector<uint32_t> in_degree(n, 0);
    const SpillMap* spills = content.spills.empty() ? nullptr : &content.spills;
    std::set<uint32_t> deps;
    for (uint32_t k = 0; k < n; ++k) {
        deps.clear();
        collect_formula_dependencies(*plan->formulas[k].expr, plan->index_by_cell, plan->index_by_cell, spills, deps);
        for (uint32_t d : deps) {
            if (d == k) continue;
            dependents[d].push_back(k);
            ++in_degree[k];
        }
    }
    plan->order = topo_sort_formulas(dependents, std::move(in_degree));
    std::set<CellCoord> inputs;
    std::vector<Rect> rects;
    std::vector<std::pair<uint64_t, uint32_t>> cell_pairs;
    cell_pairs.reserve(n);
    for (uint32_t k = 0; k < n; ++k) {
        inputs.clear();
        rects.clear();
        collect_direct_formula_inputs(*plan->formulas[k].expr, inputs, rects);
        for (const CellCoord& c : inputs) cell_pairs.push_back({c.key(), k});
        for (const Rect& r : rects) plan->range_dependents.push_back({r, k});
    }
    plan->cell_dependents.build(std::move(cell_pairs));
    plan->index_ranges();
    plan->reads_built.assign(n, false);
    std::vector<CellCoord> building;
    for (uint32_t k = 0; k < n; ++k)
        if (formula::workbook::builds_references(*plan->formulas[k].expr)) {
            plan->reads_built[k] = true;
            building.push_back(CellCoord{plan->formulas[k].row, plan->formulas[k].col});
        }
    if (!building.empty()) {
        plan->any_built = true;
        PositionSet readers;
        plan->collect_dependents(building, readers);
        readers.for_each([&](uint32_t r, uint32_t c, const Present&) {
            if (auto k = plan->index_by_cell.find(CellCoord{r, c})) plan->reads_built[*k] = true;
        });
    }
    return plan;
}

// ---- The per-sheet pass ----

namespace {

// Whether the plan still describes the sheet's formulas (no re-parse of an unchanged text:
// the plan shares its trees with the formula map).
bool plan_matches(SheetContent& content, const SheetFormulaPlan& plan) {
    size_t count = 0;
    content.cells.for_each_formula([&](uint32_t, uint32_t, const CellContent&) { ++count; });
    if (count != plan.formulas.size()) return false;
    for (const PlanFormula& f : plan.formulas) {
        const std::string* text = content.cells.formula_at(f.row, f.col);
        if (!text) return false;
        auto tree = cached_tree(content.formulas, f.row, f.col, *text);
        if (!tree) return false;
        if (tree != f.expr && !(*tree == *f.expr)) return false;
    }
    return true;
}

// The sheet a formula is evaluated for: its tab position and the sheet count, the workbook's
// sheets for references built from text, and its cells with its hidden rows.
struct SheetEvaluation {
    std::pair<uint32_t, uint32_t> position;
    ModelSheetLookup sheets;
    SheetRowsView cells;
};

// Evaluates the formula in the sheet's context and stores the value in its cell: the error
// value of its failure when it fails (the failure is kept in `failures`).
Status evaluate_into(const std::string& key, SheetContent& content, const SheetEvaluation& context,
                     const PlanFormula& f, bool& wrote, FormulaFailures* failures, bool* changed = nullptr) {
    Result<Variant> value;
    {
        formula::eval::SheetContextScope scope(context.position.first, context.position.second, 0, 0, &context.sheets);
        formula::eval::FormulaCellScope cell(f.row, f.col);
        const CellContent* own = content.cells.find(f.row, f.col);
        value = formula::eval::evaluate_formula(*f.expr, context.cells,
                                                own ? own->formula_kind() : types::FormulaKind::Dynamic);
    }
    // A stop that came while the formula was evaluated may have cut a walk over its cells
    // short: its value is not stored.
    KV_TRY(stop_status());
    KV_ASSIGN(stored, formula_value(std::move(value), *f.expr, key, CellCoord{f.row, f.col}, failures));
    if (CellContent* cell = content.cells.find_mut(f.row, f.col)) {
        if (changed) *changed = !(cell->value == stored);
        cell->value = std::move(stored);
        wrote = true;
    }
    return {};
}

// The formulas that build references and those reading them, among the marked ones, again in
// plan order until their values settle: a built reference may read a formula evaluated after it.
Status settle_built_references(const std::string& key, SheetContent& content, const SheetEvaluation& context,
                               const SheetFormulaPlan& plan, const std::vector<bool>& marked, bool& wrote,
                               FormulaFailures* failures, CancelFlag cancel) {
    if (!plan.any_built) return {};
    for (int pass = 0; pass < formula::workbook::kMaxReferencePasses; ++pass) {
        bool any = false;
        for (uint32_t k : plan.order) {
            if (!marked[k] || !plan.reads_built[k]) continue;
            KV_TRY(recalc_stop_check(cancel));
            bool changed = false;
            KV_TRY(evaluate_into(key, content, context, plan.formulas[k], wrote, failures, &changed));
            any = any || changed;
        }
        if (!any) break;
    }
    return {};
}

}  // namespace

Status recalculate_sheet(Workbook& wb, std::string_view key_in, CancelFlag cancel, EvaluatedCells* evaluated,
                         FormulaFailures* failures, bool built_follow_writes) {
    const std::string key(key_in);
    Sheet* s = wb.sheet_mut(key);
    if (!s) return {};
    SheetContent& content = s->content;
    // Only the plan's formula cells receive values until this returns: one pass.
    const SheetEvaluation context{sheet_context_of(wb, key), ModelSheetLookup(wb, key),
                                  SheetRowsView(content.cells, *s, true)};
    bool wrote = false;
    struct DropTiles {
        Workbook& wb;
        const std::string& key;
        bool& wrote;
        ~DropTiles() {
            if (wrote) wb.drop_sheet_tiles(key);
        }
    } drop{wb, key, wrote};

    std::shared_ptr<const SheetFormulaPlan> plan = std::dynamic_pointer_cast<const SheetFormulaPlan>(content.plan);
    if (content.plan && !plan) content.plan.reset();
    if (plan && !wb.dirty_tracking_valid && !plan_matches(content, *plan)) {
        plan.reset();
        content.plan.reset();
        content.dirty.clear();
    }
    if (plan) {
        PositionSet dirty = std::move(content.dirty);
        content.dirty.clear();
        // A written cell that no formula reads by its tree may still be one a built reference
        // reads.
        const bool built_may_read = built_follow_writes && plan->any_built && !content.changed.empty();
        if (dirty.empty() && !built_may_read) return {};
        std::vector<bool> marked(plan->formulas.size(), false);
        for (size_t k = 0; k < plan->formulas.size(); ++k)
            marked[k] = dirty.contains(plan->formulas[k].row, plan->formulas[k].col) ||
                        (built_may_read && plan->reads_built[k]);
        for (uint32_t k : plan->order) {
            KV_TRY(recalc_stop_check(cancel));
            if (!marked[k]) continue;
            KV_TRY(evaluate_into(key, content, context, plan->formulas[k], wrote, failures));
            if (evaluated) evaluated->push_back({key, CellCoord{plan->formulas[k].row, plan->formulas[k].col}});
        }
        KV_TRY(settle_built_references(key, content, context, *plan, marked, wrote, failures, cancel));
        wb.cell_index_stale = true;
        return {};
    }
    auto built = build_formula_plan(wb, key);
    content.plan = built;
    // Every formula is evaluated: the store makes what the long walks of their ranges read in
    // one go (see CellSource::expect_reads).
    {
        std::vector<formula::eval::CellBlock> reads;
        for (const auto& [r, formula] : built->range_dependents)
            if (!r.empty() && r.first_row != 0 && r.first_col != 0) reads.push_back({r.first_row, r.first_col, r.last_row, r.last_col});
        context.cells.expect_reads(reads);
    }
    for (uint32_t k : built->order) {
        KV_TRY(recalc_stop_check(cancel));
        KV_TRY(evaluate_into(key, content, context, built->formulas[k], wrote, failures));
        if (evaluated) evaluated->push_back({key, CellCoord{built->formulas[k].row, built->formulas[k].col}});
    }
    KV_TRY(settle_built_references(key, content, context, *built, std::vector<bool>(built->formulas.size(), true),
                                   wrote, failures, cancel));
    if (!built->formulas.empty()) wb.cell_index_stale = true;
    content.dirty.clear();
    return {};
}

// ---- Structured references ----

namespace {

// Appends the bytes of `text` in ASCII lower case, each as two lower-case hexadecimal digits.
void append_lower_hex(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    for (unsigned char ch : unicode::ascii_lower(text)) {
        out += hex[ch >> 4];
        out += hex[ch & 15];
    }
}

}  // namespace

std::string table_range_name(std::string_view table, char form, size_t first, size_t last) {
    // Defined names are at most 255 characters long, so a name of more than 255 characters
    // cannot collide with one; the parser reads letters followed by dotted letter-and-digit
    // runs as a name. The table name is written in hexadecimal (lower case, as the engine's
    // name map keys names).
    static const std::string kPrefix = "kvtablerange" + std::string(250, 'x');
    std::string out = kPrefix;
    out += ".t";
    append_lower_hex(out, table);
    out += '.';
    out += form;
    append_uint(out, first);
    out += ".c";
    append_uint(out, last);
    return out;
}

namespace {

// The engine's name for a sheet's own defined name written with its sheet's prefix
// (Sales!Units), built as table_range_name builds its names: longer than any defined name and
// with the sheet key and the name in hexadecimal.
std::string sheet_name_alias(std::string_view sheet_key, std::string_view name) {
    static const std::string kPrefix = "kvsheetname" + std::string(250, 'x');
    std::string out = kPrefix;
    out += ".s";
    append_lower_hex(out, sheet_key);
    out += ".n";
    append_lower_hex(out, name);
    return out;
}

void add_sheet_qualified_names(StructuredRanges& out, const std::string& key, const Sheet& sheet) {
    for (const auto& [name, definition] : sheet.scope_names) add_sheet_qualified_name(out, key, name, definition);
}

}  // namespace

void add_sheet_qualified_name(StructuredRanges& out, const std::string& key, const std::string& name,
                              const std::string& definition) {
    const std::string qualifier = formula::rewrite::format_sheet_qualifier(key);
    const std::string alias = sheet_name_alias(key, name);
    out.table_range_names[alias] = definition;
    // Keyed as sheet keys compare (full Unicode lower case), as the formulas' prefixes are
    // looked up.
    out.structured_refs[formula::workbook::fold_sheet_key(qualifier + "!" + name)] = alias;
    // A name that needs no quotes may still be written with them.
    if (qualifier.front() != '\'') out.structured_refs[formula::workbook::fold_sheet_key("'" + qualifier + "'!" + name)] = alias;
}

StructuredRanges structured_formula_ranges(const Workbook& wb) {
    StructuredRanges out;
    for (const auto& [key, sheet] : wb.sheets()) {
        add_sheet_qualified_names(out, key, sheet);
        add_table_ranges(out, key, sheet.tables);
    }
    return out;
}

void add_table_ranges(StructuredRanges& out, const std::string& key, const std::vector<reader::TableDef>& tables) {
    if (tables.empty()) return;
    {
        const std::string qualifier = formula::rewrite::format_sheet_qualifier(key);
        auto range_text = [&](uint64_t c1, uint64_t c2, int64_t r1, int64_t r2) {
            std::string t = qualifier;
            t += '!';
            t += column_letters(uint32_t(c1));
            append_int(t, r1);
            t += ':';
            t += column_letters(uint32_t(c2));
            append_int(t, r2);
            return t;
        };
        // "@sheet:KEY;rows:A-B[;cols:C-D]|TEXT": TEXT for a formula of that sheet within those
        // rows (and columns); {row} in TEXT becomes the formula's row.
        auto template_for = [&](int64_t r1, int64_t r2, const std::string* cols, const std::string& text) {
            std::string tmpl = "@sheet:" + key + ";rows:";
            append_int(tmpl, r1);
            tmpl += '-';
            append_int(tmpl, r2);
            if (cols) tmpl += *cols;
            tmpl += '|';
            tmpl += text;
            return tmpl;
        };
        for (const reader::TableDef& table : tables) {
            const int64_t first = table.ref.first_row, last = table.ref.last_row;
            const int64_t h = table.header_row_count, t = table.totals_row_count;
            const uint64_t c1 = table.ref.first_col, c2 = table.ref.last_col;
            const int64_t data_first = first + h;
            const int64_t data_last = t > last ? 0 : last - t;
            const bool has_headers = h > 0;
            const bool has_totals = t > 0 && last - t + 1 >= 1;
            const bool has_data = data_first <= data_last;
            std::string table_cols = ";cols:";
            append_int(table_cols, int64_t(c1));
            table_cols += '-';
            append_int(table_cols, int64_t(c2));
            // Inside a table its cells name the table's parts without the table's name
            // ([@Units], [Amount] in a totals row, [[#Totals],[Amount]]); tables of one sheet may
            // share a column name, so these keys hold one template per table, each for the
            // table's own cells.
            auto add_inside = [&](const std::string& key_text, const std::string& tmpl) {
                std::string& alternatives = out.structured_refs[unicode::ascii_lower(key_text)];
                if (!alternatives.empty()) alternatives += formula::workbook::kTemplateSeparator;
                alternatives += tmpl;
            };
            for (const std::string* name : {&table.name, &table.display_name}) {
                const std::string& n = *name;
                const bool inside_forms = name == &table.name;
                auto add = [&](const std::string& key_text, const std::string& replacement, const std::string& range) {
                    out.structured_refs[unicode::ascii_lower(key_text)] = replacement;
                    out.table_range_names[replacement] = range;
                };
                // A row of the table read from a row of its sheet outside the data rows is the
                // value #VALUE!, as there is no such row of the table.
                const std::string outside_rows = std::string(1, formula::workbook::kTemplateSeparator) + "@sheet:" + key +
                                                 ";rows:1-4294967295|#VALUE!";
                auto add_this_row = [&](const std::string& key_text, const std::string& tmpl, const std::string& range) {
                    out.structured_refs[unicode::ascii_lower(key_text)] = tmpl + outside_rows;
                    out.table_range_names[tmpl] = range;
                };
                // `part` is what follows the table's name: Table1[#All], Table1[[#Data],[Amount]].
                auto add_range = [&](const std::string& part, char form, size_t i, size_t j, uint64_t a, uint64_t b,
                                     int64_t r1, int64_t r2) {
                    const std::string replacement = table_range_name(n, form, i, j);
                    add(n + part, replacement, range_text(a, b, r1, r2));
                    if (inside_forms) add_inside(part, template_for(first, last, &table_cols, replacement));
                };
                // A part the table lacks (the totals row of a table without one, the header row of
                // a table without one) is #REF!, as Excel and LibreOffice read it.
                auto add_missing = [&](const std::string& part) {
                    out.structured_refs[unicode::ascii_lower(n + part)] = "#REF!";
                    if (inside_forms) add_inside(part, template_for(first, last, &table_cols, "#REF!"));
                };
                if (!has_headers) add_missing("[#Headers]");
                if (!has_totals) add_missing("[#Totals]");
                if (has_headers) add_range("[#Headers]", 'h', 0, 0, c1, c2, first, first + h - 1);
                add_range("[#All]", 'a', 0, 0, c1, c2, first, last);
                if (has_totals) add_range("[#Totals]", 't', 0, 0, c1, c2, last - t + 1, last);
                if (has_data) add_range("[#Data]", 'd', 0, 0, c1, c2, data_first, data_last);
                // The table's name alone is its data body (=SUM(Sales), =ROWS(Sales)); table names
                // and defined names share one namespace, so it is entered as a defined name.
                if (has_data) out.table_range_names[unicode::ascii_lower(n)] = range_text(c1, c2, data_first, data_last);
                // Two adjacent parts together: the header row with the data, the data with the totals.
                // Without a header row (or totals row) the pair is the data alone.
                const bool headers_data = has_data, data_totals = has_data;
                if (headers_data) add_range("[[#Headers],[#Data]]", 'q', 0, 0, c1, c2, first, data_last);
                if (data_totals) add_range("[[#Data],[#Totals]]", 'r', 0, 0, c1, c2, data_first, last);
                // The row's own cells of every column (Table1[#This Row], Table1[@]).
                if (has_data) {
                    std::string cells = qualifier;
                    cells += '!';
                    cells += column_letters(uint32_t(c1));
                    cells += "{row}:";
                    cells += column_letters(uint32_t(c2));
                    cells += "{row}";
                    const std::string range = range_text(c1, c2, data_first, data_last);
                    add_this_row(n + "[#This Row]", template_for(data_first, data_last, nullptr, cells), range);
                    if (inside_forms) {
                        const std::string inside = template_for(data_first, data_last, &table_cols, cells);
                        add_inside("[#This Row]", inside);
                        out.table_range_names[inside] = range;
                    }
                }
                const auto& cols = table.columns;
                for (size_t i = 0; i < cols.size(); ++i) {
                    const std::string& col = cols[i].name;
                    const uint64_t c = c1 + i;
                    std::string cell = qualifier;
                    cell += '!';
                    cell += column_letters(uint32_t(c));
                    cell += "{row}";
                    const std::string tmpl = template_for(data_first, data_last, nullptr, cell);
                    const std::string tmpl_range = range_text(c, c, data_first, data_last);
                    const std::string inside = template_for(data_first, data_last, &table_cols, cell);
                    // The row's own cell; "[#This Row],Units" is how some writers spell [@Units].
                    for (const std::string& part : {"[@" + col + "]", "[@[" + col + "]]", "[[#This Row],[" + col + "]]",
                                                    "[[#This Row]," + col + "]"}) {
                        add_this_row(n + part, tmpl, tmpl_range);
                        if (inside_forms) add_inside(part, inside);
                    }
                    if (inside_forms) out.table_range_names[inside] = tmpl_range;
                    add_range("[" + col + "]", 'c', i, i, c, c, data_first, data_last);
                    if (has_headers) add_range("[[#Headers],[" + col + "]]", 'e', i, i, c, c, first, first + h - 1);
                    else add_missing("[[#Headers],[" + col + "]]");
                    add_range("[[#All],[" + col + "]]", 'f', i, i, c, c, first, last);
                    if (has_data) add_range("[[#Data],[" + col + "]]", 'g', i, i, c, c, data_first, data_last);
                    if (has_totals) add_range("[[#Totals],[" + col + "]]", 'i', i, i, c, c, last - t + 1, last);
                    else add_missing("[[#Totals],[" + col + "]]");
                    if (headers_data) add_range("[[#Headers],[#Data],[" + col + "]]", 's', i, i, c, c, first, data_last);
                    if (data_totals) add_range("[[#Data],[#Totals],[" + col + "]]", 'u', i, i, c, c, data_first, last);
                }
                for (size_t i = 0; i < cols.size(); ++i)
                    for (size_t j = i + 1; j < cols.size(); ++j) {
                        const std::string pair = "[" + cols[i].name + "]:[" + cols[j].name + "]";
                        const uint64_t a = c1 + i, b = c1 + j;
                        add_range("[" + pair + "]", 'p', i, j, a, b, data_first, data_last);
                        if (has_headers) add_range("[[#Headers]," + pair + "]", 'j', i, j, a, b, first, first + h - 1);
                        else add_missing("[[#Headers]," + pair + "]");
                        add_range("[[#All]," + pair + "]", 'k', i, j, a, b, first, last);
                        if (has_data) add_range("[[#Data]," + pair + "]", 'l', i, j, a, b, data_first, data_last);
                        if (has_totals) add_range("[[#Totals]," + pair + "]", 'm', i, j, a, b, last - t + 1, last);
                        else add_missing("[[#Totals]," + pair + "]");
                        if (headers_data) add_range("[[#Headers],[#Data]," + pair + "]", 'v', i, j, a, b, first, data_last);
                        if (data_totals) add_range("[[#Data],[#Totals]," + pair + "]", 'w', i, j, a, b, data_first, last);
                        // The row's own cells of the columns a to b.
                        std::string cells = qualifier;
                        cells += '!';
                        cells += column_letters(uint32_t(a));
                        cells += "{row}:";
                        cells += column_letters(uint32_t(b));
                        cells += "{row}";
                        const std::string row_part = "[[#This Row]," + pair + "]";
                        add_this_row(n + row_part, template_for(data_first, data_last, nullptr, cells),
                                     range_text(a, b, data_first, data_last));
                        if (inside_forms) {
                            const std::string inside = template_for(data_first, data_last, &table_cols, cells);
                            add_inside(row_part, inside);
                            out.table_range_names[inside] = range_text(a, b, data_first, data_last);
                        }
                    }
            }
        }
    }
}

namespace {

// Whether some formula of the workbook may read a spill (A1#, ANCHORARRAY(A1)).
bool any_spill_ref(const Workbook& wb) {
    for (const auto& [key, sheet] : wb.sheets()) {
        bool found = false;
        sheet.content.cells.for_each_formula([&](uint32_t, uint32_t, const CellContent& cell) {
            found = found || formula::workbook::may_hold_spill_ref(cell.formula());
        });
        if (found) return true;
    }
    return false;
}

// The spill references need (see formula::workbook::spill_key): every spill's range.
void add_spill_ranges(formula::workbook::StructuredRefMap& out, const Workbook& wb) {
    for (const auto& [key, sheet] : wb.sheets()) {
        if (sheet.content.spills.empty()) continue;
        const std::string folded = formula::workbook::fold_sheet_key(key);
        const std::string qualifier = formula::rewrite::format_sheet_qualifier(key);
        for (const auto& [at, rect] : sheet.content.spills) {
            if (rect.rows == 0 || rect.cols == 0) continue;
            std::string range = qualifier;
            range += '!';
            range += column_letters(rect.anchor_col);
            append_uint(range, rect.anchor_row);
            range += ':';
            range += column_letters(uint32_t(rect.anchor_col + rect.cols - 1));
            append_uint(range, uint64_t(rect.anchor_row) + rect.rows - 1);
            out[formula::workbook::spill_key(folded, at.row, at.col)] = std::move(range);
        }
    }
}

}  // namespace

void drop_own_sheet_prefixes(FormulaExpr& tree, std::string_view folded) {
    std::vector<FormulaExpr*> stack{&tree};
    while (!stack.empty()) {
        FormulaExpr* e = stack.back();
        stack.pop_back();
        if (e->is_ref() && e->sheet && formula::workbook::fold_sheet_key(e->sheet->name) == folded) e->sheet.reset();
        for (FormulaExpr& c : e->children) stack.push_back(&c);
    }
    formula::ast::refresh_sheet_ref_flags(tree);
}

FormulaNames formula_names(const Workbook& wb) {
    FormulaNames out;
    for (const auto& [n, t] : wb.workbook_names) out.global[n] = t;
    out.ranges = structured_formula_ranges(wb);
    // Without a spill there is nothing to read; the formulas are scanned only when there is one.
    const bool spills = std::any_of(wb.sheets().begin(), wb.sheets().end(),
                                    [](const auto& entry) { return !entry.second.content.spills.empty(); });
    if (spills && any_spill_ref(wb)) add_spill_ranges(out.ranges.structured_refs, wb);
    for (const auto& [n, t] : out.ranges.table_range_names) out.global[n] = t;
    for (const auto& [key, sheet] : wb.sheets()) {
        if (sheet.scope_names.empty()) continue;
        auto& table = out.local[formula::workbook::fold_sheet_key(key)];
        for (const auto& [n, t] : sheet.scope_names) table[n] = t;
    }
    return out;
}

std::optional<FormulaExpr> parse_with_workbook_names(const Workbook& wb, std::string_view key, uint32_t row, uint32_t col,
                                                     std::string_view text) {
    const FormulaNames names = formula_names(wb);
    if (names.ranges.structured_refs.empty()) return std::nullopt;
    const std::string folded = formula::workbook::fold_sheet_key(key);
    const std::string rewritten =
        formula::workbook::normalize_structured_refs(text, names.ranges.structured_refs, folded, row, col);
    if (rewritten == text) return std::nullopt;
    auto parsed = formula::parser::parse(rewritten);
    if (!parsed) return std::nullopt;
    // The rewrite names the formula's own sheet in every reference it makes.
    return names_expanded(names, folded, std::move(*parsed));
}

std::optional<FormulaExpr> names_expanded(const FormulaNames& names, std::string_view folded, FormulaExpr tree) {
    auto local = names.local.find(folded);
    auto expanded = formula::workbook::expand_named_ranges(std::move(tree), names.global,
                                                           local == names.local.end() ? nullptr : &local->second);
    if (!expanded) return std::nullopt;
    // Without prefixes naming its own sheet the tree evaluates at once against the sheet's
    // cells, as one written plainly.
    drop_own_sheet_prefixes(*expanded, folded);
    return std::move(*expanded);
}

void resolve_spill_refs_now(const Workbook& wb, std::string_view key, FormulaExpr& tree) {
    formula::workbook::StructuredRefMap spills;
    add_spill_ranges(spills, wb);
    if (spills.empty()) return;
    const std::string folded = formula::workbook::fold_sheet_key(key);
    formula::workbook::resolve_spill_refs(tree, spills, folded);
    drop_own_sheet_prefixes(tree, folded);
}

// ---- The whole-workbook pass ----

namespace {

// A model sheet as the engine reads and writes it.
class ModelSheetStore final : public formula::workbook::SheetStore {
public:
    ModelSheetStore(CellStore& cells, const Sheet& sheet) : cells_(cells), view_(cells, sheet) {}
    const formula::eval::CellSource& source() const override { return view_; }
    void for_each_formula(
        formula::eval::FunctionRef<void(uint32_t, uint32_t, const std::string&, types::FormulaKind)> f) const override {
        cells_.for_each_formula(
            [&](uint32_t r, uint32_t c, const CellContent& cell) { f(r, c, cell.formula(), cell.formula_kind()); });
    }
    void store_value(uint32_t row, uint32_t col, Variant value) override {
        if (CellContent* cell = cells_.find_mut(row, col)) {
            cell->value = std::move(value);
            wrote = true;
        }
    }
    bool wrote = false;

private:
    CellStore& cells_;
    SheetRowsView view_;
};

// Whether the text may call INDIRECT (its name in any letter case): the cheap test before the
// tree is walked.
bool may_call_indirect(std::string_view text) {
    static constexpr std::string_view kName = "indirect";
    if (text.size() < kName.size()) return false;
    for (size_t i = 0; i + kName.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < kName.size() && (text[i + k] | 0x20) == kName[k]) ++k;
        if (k == kName.size()) return true;
    }
    return false;
}

// Whether some formula of the workbook reads another sheet (through the formula maps' cached
// trees): one with a sheet prefix or, with more than one sheet, one calling INDIRECT, whose
// text may name another sheet. With no names and no tables, the engine takes the workbook
// only then.
bool any_formula_reads_other_sheets(Workbook& wb) {
    const bool several_sheets = wb.order().size() > 1;
    for (const std::string& key : wb.order()) {
        Sheet* s = wb.sheet_mut(key);
        if (!s) continue;
        bool found = false;
        SheetContent& content = s->content;
        // The formulas are looked at until the first such one (the formula map is another map
        // than the cells, so taking trees into it leaves the walk alone).
        content.cells.for_each_formula([&](uint32_t r, uint32_t c, const CellContent& cell) {
            if (found) return;
            auto tree = cached_tree(content.formulas, r, c, cell.formula());
            // has_sheet_ref is the parser's flag: a prefix anywhere in the tree.
            found = tree && (tree->has_sheet_ref || (several_sheets && may_call_indirect(cell.formula()) &&
                                                     formula::workbook::calls_indirect(*tree)));
        });
        if (found) return true;
    }
    return false;
}

}  // namespace

Status recalculate_all(Workbook& wb, CancelFlag cancel, EvaluatedCells* evaluated, FormulaFailures* failures,
                       bool built_follow_writes) {
    KV_TRY(recalc_stop_check(cancel));
    if (Sheet* active = wb.sheet_mut(wb.active())) active->content.append_cursor.reset();

    FormulaNames all_names = formula_names(wb);
    const formula::workbook::NameTable& names = all_names.global;
    const formula::workbook::LocalNameTables& local = all_names.local;
    const StructuredRanges& ranges = all_names.ranges;

    bool engine_pass = false;
    if (!names.empty() || !local.empty() || !ranges.structured_refs.empty() || any_formula_reads_other_sheets(wb)) {
        std::vector<std::unique_ptr<ModelSheetStore>> stores;
        formula::workbook::WorkbookCells sheets;
        formula::workbook::DirtyCells changed;
        for (const std::string& key : wb.order()) {
            Sheet* s = wb.sheet_mut(key);
            if (!s) continue;
            stores.push_back(std::make_unique<ModelSheetStore>(s->content.cells, *s));
            sheets.push_back({key, nullptr, stores.back().get()});
            auto& set = changed[key];
            s->content.changed.for_each([&](uint32_t r, uint32_t c, const Present&) { set.insert(CellCoord{r, c}); });
            if (set.empty()) changed.erase(key);
        }
        const bool full = !wb.dirty_tracking_valid || wb.full_recalc_required;
        std::vector<formula::workbook::EvaluatedCell> engine_cells;
        std::vector<formula::workbook::FailedCell> failed;
        auto done = formula::workbook::recalculate(sheets, names, local, ranges.structured_refs, &changed, full,
                                                   evaluated || failures ? &engine_cells : nullptr,
                                                   failures ? &failed : nullptr, built_follow_writes);
        // The engine names sheets by folded key; a model key is already folded.
        if (evaluated)
            for (const auto& e : engine_cells) evaluated->push_back({e.sheet, CellCoord{e.row, e.col}});
        if (failures) {
            for (const auto& e : engine_cells) failures->erase({e.sheet, CellCoord{e.row, e.col}});
            for (auto& e : failed) (*failures)[{e.sheet, CellCoord{e.row, e.col}}] = std::move(e.failure);
        }
        for (size_t i = 0; i < stores.size(); ++i)
            if (stores[i]->wrote) wb.drop_sheet_tiles(sheets[i].key);
        if (!done) return fail(std::move(done.error()));
        engine_pass = *done;
    }
    if (engine_pass) {
        for (const std::string& key : wb.order()) {
            if (Sheet* s = wb.sheet_mut(key)) {
                s->content.plan.reset();
                s->content.dirty.clear();
                s->content.changed.clear();
            }
        }
        wb.full_recalc_required = false;
        wb.dirty_tracking_valid = true;
        wb.cell_index_stale = true;
        wb.formulas_stale = false;
        return {};
    }
    // Every sheet with formulas on its own, in tab order.
    const std::vector<std::string> order = wb.order();
    for (const std::string& key : order) {
        Sheet* s = wb.sheet_mut(key);
        if (!s) continue;
        if (!s->content.plan && !s->content.cells.holds_formula()) continue;
        KV_TRY(recalculate_sheet(wb, key, cancel, evaluated, failures, built_follow_writes));
    }
    // No formula reads another sheet here: every written cell has been taken into account.
    for (const std::string& key : order)
        if (Sheet* s = wb.sheet_mut(key)) s->content.changed.clear();
    wb.formulas_stale = false;
    return {};
}

}  // namespace korvane::model
