// Workbook-level formula operations: recalculation across sheets, defined names, structured
// references, the cycle check and the dependency reports.
//
// Sheet keys and sheet qualifiers are compared after full Unicode lower-casing (fold_sheet_key),
// the folding the workbook model applies to its own sheet keys, so that a qualifier such as
// 'Ärger' finds the sheet keyed ärger. Defined names are compared after ASCII lower-casing.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"
#include "formula/workbook/failure_values.hpp"
#include "types/a1.hpp"

namespace korvane::formula::workbook {

using ast::FormulaExpr;
using eval::CellMap;

// A sheet's cells kept in the caller's own store: what recalculation reads and how it writes
// a formula's result back, so that no sheet is copied for a pass.
class SheetStore {
public:
    virtual ~SheetStore() = default;
    // The cells as the evaluator reads them (sheet coordinates).
    virtual const eval::CellSource& source() const = 0;
    // f(row, column, formula text, formula kind) for every stored cell that holds a formula, in
    // any order.
    virtual void for_each_formula(
        eval::FunctionRef<void(uint32_t, uint32_t, const std::string&, types::FormulaKind)> f) const = 0;
    // Replaces the value of the stored cell at (row, column); nothing when no cell is stored
    // there. Only formula cells receive values during a pass.
    virtual void store_value(uint32_t row, uint32_t col, types::Variant value) = 0;
};

// One sheet: its key as the caller keys it, and its cells (borrowed; recalculation replaces
// the values of formula cells in place): a store when given, else the map.
struct SheetCells {
    std::string key;
    CellMap* cells = nullptr;
    SheetStore* store = nullptr;
};
// The sheets in tab order.
using WorkbookCells = std::vector<SheetCells>;

// Defined name (ASCII lower-case) to its definition text.
using NameTable = std::map<std::string, std::string, std::less<>>;
// Folded sheet key to that sheet's own names.
using LocalNameTables = std::map<std::string, NameTable, std::less<>>;
// Structured-reference text (in ASCII lower case) to its replacement: plain, or a
// "@sheet:...;rows:a-b[;cols:c-d]|..." template, or several templates joined by
// kTemplateSeparator (the first that applies to a formula's cell is taken).
using StructuredRefMap = std::map<std::string, std::string, std::less<>>;
// Joins alternative row templates; a control character that no sheet name read from a file
// can hold.
inline constexpr char kTemplateSeparator = '\x1f';
// Sheet key to the cells that changed there.
using DirtyCells = std::map<std::string, std::set<types::CellCoord>, std::less<>>;

// Full Unicode lower-casing; ASCII-only keys take a fast path.
std::string fold_sheet_key(std::string_view key);

// ---- Tree walks ----------------------------------------------------------------------------

bool contains_qualified_ref(const FormulaExpr& expr);

// Whether the tree calls INDIRECT or OFFSET: a formula that builds references while it
// evaluates reads cells that no dependency walk of its tree finds.
bool builds_references(const FormulaExpr& expr);

// Whether the tree calls INDIRECT: its text may name another sheet, so that with more than one
// sheet the formula needs the cross-sheet pass.
bool calls_indirect(const FormulaExpr& expr);

// The block covering every cell and range reference inside a range operator's tree (a
// RangeSpan): the rectangle the node denotes lies inside it, though it may hold cells that no
// reference names (A1:INDEX(C:C,3) reads B2), unless a side builds its reference (OFFSET,
// INDIRECT: see builds_references). Dependency walks add it to the references they find.
// Nothing when the tree holds no reference; the references' prefixes are not consulted.
std::optional<eval::CellBlock> range_span_cover(const FormulaExpr& span);

// Whether `child` is a reference that its parent `call` only measures, never reading its cells:
// the written reference of ROW, COLUMN, ROWS, COLUMNS or AREAS (not a spill's reference, A1#,
// whose extent follows its anchor). Dependency walks skip it, so
// that =SMALL(A1:A7, ROW(1:3)) in row 1 neither reads itself nor waits for the cells of 1:3.
bool measured_reference(const FormulaExpr& call, const FormulaExpr& child);

// The most passes a recalculation makes over the formulas that build references and those that
// read them, until their values stop changing: a reference built from text or an offset may
// point at a formula the evaluation order put after it.
inline constexpr int kMaxReferencePasses = 32;
// The lower-case name a node may stand for: a bare name, or letters and digits that read as a
// cell beyond the last column or row ("Rate2", "Tax2024"), which a spreadsheet takes as a name.
std::optional<std::string> defined_name_key(const FormulaExpr& e);
// Whether an argument-less name is a defined name (the local table first, then the global).
bool contains_named_range(const FormulaExpr& expr, const NameTable& global, const NameTable* local);
// Every defined-name use replaced by its parsed definition; "named range has an invalid
// address: {NAME}" when a definition neither reads as an A1 range nor parses.
Result<FormulaExpr> expand_named_ranges(FormulaExpr expr, const NameTable& global, const NameTable* local);

// A reference read under ISFORMULA or FORMULATEXT (`formula_only`) reads its cells' formulas,
// never their values: it waits for no evaluation, so a formula asking it of its own cell reads
// no value of its own (no cycle), while a changed formula there still reaches the reader.
struct CellDependency {
    std::string sheet;  // folded
    uint32_t row = 0;
    uint32_t col = 0;
    bool formula_only = false;
    bool operator==(const CellDependency&) const = default;
};
struct RangeDependency {
    std::string sheet;  // folded
    uint32_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;  // ordered corners
    bool formula_only = false;
    bool operator==(const RangeDependency&) const = default;
};
// Appends every reference of the tree in visiting order (duplicates included); unqualified
// references belong to `own_sheet`.
void collect_dependencies(const FormulaExpr& expr, std::string_view own_sheet, std::vector<CellDependency>& cells,
                          std::vector<RangeDependency>& ranges);

// ---- Structured references -----------------------------------------------------------------

// The formula text with every structured-reference key replaced (a table's part with the name
// before it, or a name with its sheet's prefix; matched whole and ignoring ASCII case, outside
// string literals), for the formula cell at (row, col) of the sheet whose folded key is
// `sheet_key`.
std::string normalize_structured_refs(std::string_view text, const StructuredRefMap& refs, std::string_view sheet_key,
                                      uint32_t row, uint32_t col);

// Spill references (A1#, ANCHORARRAY(A1)) read the range their anchor spilled into: the
// StructuredRefMap holds it under spill_key(folded sheet, row, column) as an A1 range with
// its sheet's prefix. A key that no formula text can hold: structured references start with a
// name or a bracket.
std::string spill_key(std::string_view folded_sheet, uint32_t row, uint32_t col);
// Whether some spill's range is in the map.
bool holds_spill_ranges(const StructuredRefMap& refs);
// Whether a formula text may hold a spill reference (a '#' right after a digit, or the name
// ANCHORARRAY in any letter case); texts that do not are left alone by resolve_spill_refs.
bool may_hold_spill_ref(std::string_view text);
// Every ANCHORARRAY call of a cell reference whose anchor's spill range is in the map (an
// unqualified one on the sheet `folded_sheet`) replaced by that range.
void resolve_spill_refs(FormulaExpr& tree, const StructuredRefMap& refs, std::string_view folded_sheet);

// ---- Recalculation -------------------------------------------------------------------------

inline constexpr uint32_t kSheetRowBand = 2'000'000;

// Folded sheet key to the row offset of its band.
using RowOffsets = std::map<std::string, uint32_t, std::less<>>;

// The tree in combined coordinates: rows shifted by the offset of each reference's sheet,
// qualifiers dropped.
Result<FormulaExpr> remap_expr(const FormulaExpr& expr, std::string_view sheet_key, const RowOffsets& offsets);

// A formula cell that recalculation evaluated: folded sheet key, row, column.
struct EvaluatedCell {
    std::string sheet;
    uint32_t row = 0, col = 0;
};

// A formula cell whose evaluation failed, with the failure (the cell holds its error value).
struct FailedCell {
    std::string sheet;  // folded
    uint32_t row = 0, col = 0;
    Failure failure;
};

// Recomputes the formulas of the workbook in dependency order across sheets. False: nothing
// refers to another sheet or a defined name, nothing was done. True: the targets were
// evaluated and their values stored. A target whose evaluation fails stores the error value of
// its failure (error_value_of) and the pass goes on, its dependents reading that value; only a
// failure that ends_recalculation, or one of the workbook's layout (too many sheets, rows past
// the coordinate space), stops the pass. `evaluated`, when given, receives the cells
// evaluated, in evaluation order (for tools and tests that check the order); `failed` the
// targets that failed, with their failures.
// `built_follow_writes`: formulas that build references (INDIRECT, OFFSET) are evaluated after
// any dirty cell, as one of them may be a cell they read; a caller whose dirty cells are only
// the spilled values of formulas just evaluated passes false.
Result<bool> recalculate(const WorkbookCells& sheets, const NameTable& global_names, const LocalNameTables& local_names,
                         const StructuredRefMap& structured_refs, const DirtyCells* dirty, bool full,
                         std::vector<EvaluatedCell>* evaluated = nullptr, std::vector<FailedCell>* failed = nullptr,
                         bool built_follow_writes = true);

// ---- Cycle check and reports ---------------------------------------------------------------

bool has_formula_cycle(const WorkbookCells& sheets);

struct FormulaDependency {
    std::string sheet;  // as keyed
    uint32_t row = 0, col = 0;
    std::string target_sheet;  // folded
    const char* target_kind = "cell";  // "cell" or "range"
    uint32_t target_start_row = 0, target_start_col = 0, target_end_row = 0, target_end_col = 0;
};
struct FormulaIoCandidate {
    std::string sheet;  // folded
    uint32_t row = 0, col = 0;
    const char* kind = "cell";  // "cell", "range" or "formula"
};
struct FormulaIoCandidates {
    std::vector<FormulaIoCandidate> inputs;
    std::vector<FormulaIoCandidate> outputs;
};
struct FormulaDependencyDiagnostic {
    std::string sheet;
    uint32_t row = 0, col = 0;
    const char* kind = "";  // "parse_error", "unresolved_sheet" or "cycle"
    std::string detail;
};

std::vector<FormulaDependency> formula_dependencies(const WorkbookCells& sheets);
FormulaIoCandidates formula_io_candidates(const WorkbookCells& sheets);
std::vector<FormulaDependencyDiagnostic> formula_dependency_diagnostics(const WorkbookCells& sheets);

}  // namespace korvane::formula::workbook
