// Formula cells, the recalculation driver and dynamic-array spills of the workbook model.
//
// A formula is set on one cell of the active sheet, evaluated at once against that sheet and
// stored with its value; its parsed tree is cached in the sheet's formula map. Recalculation
// first offers the whole workbook to the cross-sheet engine (formula::workbook::recalculate,
// reading the sheets' own stores); when no formula needs it, every sheet with formulas is
// recalculated on its own through a cached per-sheet plan (SheetFormulaPlan) whose reverse
// dependencies let later value writes mark just the affected formulas dirty. The spill run
// recalculates every sheet and writes each array result out into the cells right of and below
// its formula, all or nothing.
//
// Nothing here needs the interpreter: the interpreter's methods (src/vm) add value budgets and
// Worksheet_Change dispatch around these operations, and pass their cancellation flag.
#pragma once
#include <functional>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/sheet_context.hpp"
#include "formula/workbook/workbook.hpp"
#include "model/workbook.hpp"

namespace korvane::model {

using formula::ast::FormulaExpr;

// The interpreter's cancellation flag, or nullptr when nothing can cancel.
using CancelFlag = const std::atomic<bool>*;

inline constexpr std::string_view kRecalcCanceled = "CANCELED: workbook recalculation was canceled";
inline constexpr std::string_view kRecalcTimeout = "TIMEOUT: workbook recalculation exceeded its deadline";

// Whether a recalculation must end now: the interpreter's cancellation flag (kRecalcCanceled),
// or the stop signal of the work on this thread (base/stop_signal.hpp: a run's or a
// recalculation's deadline, cancellation or interrupt), with that signal's failure. Charges the
// signal one unit.
Status recalc_stop_check(CancelFlag cancel);

// ---- Formula cells ---------------------------------------------------------------------------

// The sheet context of a sheet: (1-based tab position, 1 when absent; sheet count), both at
// least 1.
std::pair<uint32_t, uint32_t> sheet_context_of(const Workbook& wb, std::string_view key);

// The workbook's sheets for a formula evaluated on one sheet's own cells (INDIRECT("Data!A2")):
// the formula's own sheet reads the cells it is evaluated on, another sheet its stored cells.
class ModelSheetLookup final : public formula::eval::SheetLookup {
public:
    ModelSheetLookup(const Workbook& wb, std::string_view own_key) : wb_(wb), own_key_(own_key) {}
    std::optional<Found> find_sheet(std::string_view name) const override;
    std::optional<uint32_t> tab_position(std::string_view name) const override;
    std::optional<std::string> defined_name(std::string_view name) const override;

private:
    const Workbook& wb_;
    std::string own_key_;
};

// A formula checked, parsed and evaluated for a cell of the active sheet, not yet stored.
struct PreparedFormula {
    uint32_t row = 0, col = 0;
    std::string text;
    std::shared_ptr<const FormulaExpr> parsed;
    Variant value;
    types::FormulaKind kind = types::FormulaKind::Dynamic;
};
// Bounds, protection, parse and evaluation (Empty, unevaluated, when the formula has a sheet
// prefix; the error value of its failure when the evaluation fails) as a formula of the kind
// given: a dynamic one (set from Python, a macro's Formula2) or a legacy one (a macro's
// Formula). Changes nothing.
Result<PreparedFormula> prepare_cell_formula(const Workbook& wb, uint32_t row, uint32_t col, std::string text,
                                             types::FormulaKind kind = types::FormulaKind::Dynamic);
// Stores a prepared formula: undo snapshot, spill clearing (the cell's own spill and any spill
// it lies in), plan and dirty set dropped, cell and formula map written, changed cells and
// both flags recorded.
void commit_cell_formula(Workbook& wb, PreparedFormula f);
// The value of a formula text (with or without its leading "=") evaluated on the active sheet
// as a formula in A1 would be, stored nowhere: Application.Evaluate and [A1:A3] of a macro.
// A text that does not parse gives #VALUE!.
Result<Variant> evaluate_formula_text(const Workbook& wb, std::string text);
// prepare + commit.
Status set_cell_formula(Workbook& wb, uint32_t row, uint32_t col, std::string text);

// The formula texts of a rectangle of the named sheet (an unknown sheet reads as empty).
std::vector<std::vector<std::optional<std::string>>> read_formula_rect(const Workbook& wb, std::string_view sheet_name,
                                                                       uint32_t first_row, uint32_t first_col,
                                                                       uint32_t last_row, uint32_t last_col);

// ---- The per-sheet plan ----------------------------------------------------------------------

// Formula cells to plan indices, kept twice: ordered by row and then column (a cell's lookup),
// and ordered by column and then row, so that a rectangle's formulas are found by searching
// only where formulas are, along whichever of its sides is shorter. A tall range beside a
// column of formulas (=SUMIFS($X$1:$X$10000,$W$1:$W$10000,A1) filled down column C) then costs
// a search per formula column it spans, not one per row it spans.
class IndexByCell {
public:
    // Cells must come in row-major order; finish() once after the last.
    void add(CellCoord c, uint32_t k) { entries_.push_back({c.key(), k}); }
    void reserve(size_t n) { entries_.reserve(n); }
    void finish();
    size_t size() const noexcept { return entries_.size(); }
    std::optional<uint32_t> find(CellCoord c) const;
    uint32_t at(CellCoord c) const;  // a defect when absent
    // f(plan index) for every formula cell inside the rectangle, in no promised order.
    template <class F>
    void for_each_in(const Rect& r, F&& f) const {
        if (r.empty()) return;
        if (by_col_.size() != entries_.size()) throw_unfinished();
        if (r.rows() <= r.cols()) walk(entries_, r.first_row, r.first_col, r.last_row, r.last_col, f);
        else walk(by_col_, r.first_col, r.first_row, r.last_col, r.last_row, f);
    }

private:
    using Entries = std::vector<std::pair<uint64_t, uint32_t>>;
    static Entries::const_iterator lower(const Entries& list, Entries::const_iterator from, uint64_t key);
    [[noreturn]] static void throw_unfinished();
    // The entries of a list ordered by (major, minor) whose major lies in [lo_major, hi_major]
    // and minor in [lo_minor, hi_minor]: a search skips each major line's entries outside the
    // minor bounds.
    template <class F>
    static void walk(const Entries& list, uint32_t lo_major, uint32_t lo_minor, uint32_t hi_major, uint32_t hi_minor, F& f) {
        auto key = [](uint32_t major, uint32_t minor) { return (uint64_t(major) << 32) | minor; };
        auto it = lower(list, list.begin(), key(lo_major, lo_minor));
        while (it != list.end()) {
            const uint32_t major = uint32_t(it->first >> 32), minor = uint32_t(it->first);
            if (major > hi_major) break;
            if (minor < lo_minor) {
                it = lower(list, it, key(major, lo_minor));
            } else if (minor > hi_minor) {
                if (major == UINT32_MAX) break;
                it = lower(list, it, key(major + 1, lo_minor));
            } else {
                f(it->second);
                ++it;
            }
        }
    }
    Entries entries_;  // keyed (row, column)
    Entries by_col_;   // keyed (column, row)
};
// The position index (rows, then columns, both ordered) is the same sorted list.
using PositionIndex = IndexByCell;
using SpillMap = std::map<CellCoord, SpillRect>;

// For each cell some formula references directly, the formulas that do, in plan-index order
// (a list sorted by cell).
class CellDependents {
public:
    // (cell, plan index) pairs in plan-index order.
    void build(std::vector<std::pair<uint64_t, uint32_t>> pairs);
    template <class F>
    void for_each(CellCoord c, F&& f) const {
        auto [lo, hi] = range(c.key());
        for (auto it = lo; it != hi; ++it) f(it->second);
    }

private:
    using Entries = std::vector<std::pair<uint64_t, uint32_t>>;
    std::pair<Entries::const_iterator, Entries::const_iterator> range(uint64_t key) const;
    Entries entries_;
};

struct PlanFormula {
    uint32_t row = 0, col = 0;
    std::shared_ptr<const FormulaExpr> expr;  // shared with the sheet's formula map
};

class SheetFormulaPlan final : public FormulaPlan {
public:
    std::vector<PlanFormula> formulas;  // position = plan index
    std::vector<uint32_t> order;        // evaluation order
    IndexByCell index_by_cell;
    CellDependents cell_dependents;
    std::vector<std::pair<Rect, uint32_t>> range_dependents;
    // The distinct rectangles of range_dependents, each with the formulas that read it
    // (readers of rectangle i: rect_readers[rect_reader_start[i] .. rect_reader_start[i + 1]]),
    // since a range filled down a column is one rectangle read by every formula of the column.
    std::vector<Rect> read_rects;
    std::vector<uint32_t> rect_reader_start;
    std::vector<uint32_t> rect_readers;
    // Positions in read_rects by 32 x 32 tile (key: tile row << 32 | tile column); those of tall
    // rectangles of a few columns by column; and those of rectangles too wide for either, so
    // that marking a cell looks only at the rectangles near it.
    std::unordered_map<uint64_t, std::vector<uint32_t>> range_tiles;
    std::unordered_map<uint32_t, std::vector<uint32_t>> range_columns;
    std::vector<uint32_t> wide_ranges;
    // The formulas that build references while they evaluate (INDIRECT, OFFSET) and every
    // formula reading them, by plan index; they are evaluated again until their values settle.
    std::vector<bool> reads_built;
    bool any_built = false;
    void index_ranges();

    bool has_entry_at(uint32_t row, uint32_t col) const override;
    // The dirty marking: every formula reached from the positions through direct cell and
    // range references, transitively; the positions themselves enter only as dependents.
    void collect_dependents(const std::vector<CellCoord>& positions, PositionSet& dirty) const override;
};

// Adds the plan indices the formula depends on (a cell inside a spill counts as its anchor).
void collect_formula_dependencies(const FormulaExpr& expr, const IndexByCell& index_by_cell,
                                  const PositionIndex& positions, const SpillMap* spills, std::set<uint32_t>& out);
// Adds the cells and rectangles (corners ordered) the formula references.
void collect_direct_formula_inputs(const FormulaExpr& expr, std::set<CellCoord>& cells, std::vector<Rect>& rects);
// First-in-first-out Kahn order; indices left in cycles follow in ascending order.
std::vector<uint32_t> topo_sort_formulas(const std::vector<std::vector<uint32_t>>& dependents,
                                         std::vector<uint32_t> in_degree);
// Builds the sheet's plan, refreshing and pruning its formula map.
std::shared_ptr<SheetFormulaPlan> build_formula_plan(Workbook& wb, std::string_view key);

// ---- Recalculation ---------------------------------------------------------------------------

struct StructuredRanges {
    formula::workbook::StructuredRefMap structured_refs;  // lower-cased key -> name or template
    // Engine name or template -> its A1 range, or the definition of a sheet's own name that a
    // formula names with the sheet's prefix.
    std::map<std::string, std::string, std::less<>> table_range_names;
};
StructuredRanges structured_formula_ranges(const Workbook& wb);
// Adds the structured references of the tables of the sheet `key` (its key as the workbook
// keys it; the replacements name the sheet by it): every part of each table, by its name and,
// for formulas inside the table, without it. For callers that hold tables outside a workbook
// model (a workbook read but not loaded).
void add_table_ranges(StructuredRanges& out, const std::string& key, const std::vector<reader::TableDef>& tables);
// Adds a name of the sheet `key`'s own (lower-cased) with its definition, as formulas of any
// sheet may write it with the sheet's prefix ('Q1 Data'!Units, Sales!Units): each such spelling
// is rewritten to an engine name for the definition.
void add_sheet_qualified_name(StructuredRanges& out, const std::string& key, const std::string& name,
                              const std::string& definition);
// The names a formula may use, as a recalculation reads them: the workbook's names (with the
// engine names of table parts and of sheet-prefixed sheet names), every sheet's own names
// (keyed by folded sheet key) and the structured references.
struct FormulaNames {
    formula::workbook::NameTable global;
    formula::workbook::LocalNameTables local;
    StructuredRanges ranges;
};
FormulaNames formula_names(const Workbook& wb);
// Whether the formula of a cell may read, directly or through the formulas it reads, a cell of
// its sheet written since the last recalculation. True whenever that cannot be ruled out: a
// name, another sheet's or a computed reference (INDIRECT, OFFSET), spills and array formulas
// on the sheet, incomplete change tracking.
bool formula_may_read_changed_cells(Workbook& wb, std::string_view key, uint32_t row, uint32_t col);
// Drops every reference prefix that names the sheet `folded` itself, so that a tree a rewrite
// qualified evaluates against that sheet's cells alone, as one written plainly.
void drop_own_sheet_prefixes(FormulaExpr& tree, std::string_view folded);
// A tree of sheet `folded` (its folded key) with every defined name expanded and its own
// sheet's prefixes dropped; none when a name's definition is no reference nor formula.
std::optional<FormulaExpr> names_expanded(const FormulaNames& names, std::string_view folded, FormulaExpr tree);
// A formula text that parses only once its structured references and sheet-prefixed sheet
// names are rewritten (=SUM(Table1[Amount]), =[@Qty]*2 in a table's row, =Sales!Units*2), for
// the cell (row, col) of sheet `key`: its tree with every defined name expanded; nothing when
// the rewrite changes nothing or does not parse either.
std::optional<FormulaExpr> parse_with_workbook_names(const Workbook& wb, std::string_view key, uint32_t row, uint32_t col,
                                                     std::string_view text);
// Every spill reference of a formula of sheet `key` (A1#, ANCHORARRAY(A1)) whose anchor has
// spilled replaced by the range it spilled into, for evaluating the formula now.
void resolve_spill_refs_now(const Workbook& wb, std::string_view key, FormulaExpr& tree);
// The name of a table's range as the engine's name map keys it (lower case), for tests.
std::string table_range_name(std::string_view table, char form, size_t first, size_t last);

// Formula cells a pass evaluated: (sheet key, cell).
using EvaluatedCells = std::vector<std::pair<std::string, CellCoord>>;

// Brings every formula result up to date (the whole-workbook pass, else every sheet with
// formulas on its own, in tab order). A formula whose evaluation fails stores the error value
// of its failure and the pass goes on in dependency order; only a deadline, cancellation, a
// budget or a refused effect ends it with that failure. `evaluated`, when given, receives the
// formula cells evaluated; `failures` is kept up to date for them.
// `built_follow_writes` as formula::workbook::recalculate takes it: false when the cells written
// since the last pass are only spilled values.
Status recalculate_all(Workbook& wb, CancelFlag cancel, EvaluatedCells* evaluated = nullptr,
                       FormulaFailures* failures = nullptr, bool built_follow_writes = true);
// A formula's evaluation as its cell stores it: the result (stored_result), or the error value
// of its failure, which `failures` keeps; a failure that ends a recalculation is passed on.
Result<Variant> formula_value(Result<Variant> evaluated, const FormulaExpr& formula, const std::string& key,
                              CellCoord cell, FormulaFailures* failures);
// The per-sheet pass on one sheet.
Status recalculate_sheet(Workbook& wb, std::string_view key, CancelFlag cancel, EvaluatedCells* evaluated = nullptr,
                         FormulaFailures* failures = nullptr, bool built_follow_writes = true);

// ---- Spills ----------------------------------------------------------------------------------

// Recalculates every sheet and writes each array result out. An array whose rectangle is not
// free (or reaches past the sheet) does not spill: its formula shows #SPILL! and spills at a
// later run once the cells are free. A legacy array formula of a loaded file fills its fixed
// rectangle. A failure of the run (cancellation, a budget) restores the workbook.
Status recalculate_all_with_spills(Workbook& wb, CancelFlag cancel, FormulaFailures* failures = nullptr);
// Checks a spill rectangle against the active sheet.
Status plan_spill_rect(const Workbook& wb, const SpillRect& rect);
// The text of a scalar for the spill-shape rules; none for dates, errors and the like.
std::optional<std::string> spill_text_scalar(const Variant& v);
// The cells of the sheet a reference's prefix names, or nullptr when there is none.
using SheetCellsLookup = std::function<const formula::eval::CellSource*(std::string_view sheet_name)>;
// The (rows, columns) an array value of the formula spills into: the shape the value carries
// (one row for an array made without one, 0 x 0 for an empty one); none for a value that is
// not an Array. The formula, its cells and `other_sheets` are not consulted: whatever made the
// array set its shape.
std::optional<std::pair<uint64_t, uint64_t>> formula_spill_shape(const FormulaExpr& formula,
                                                                 const formula::eval::CellSource& cells,
                                                                 const Variant& value,
                                                                 const SheetCellsLookup& other_sheets = {});

}  // namespace korvane::model
