// Recalculation of a workbook's formulas across sheets.
//
// The evaluator reads one CellSource, so the sheets are seen as one banded source: sheet i (in
// the byte order of the folded keys) appears shifted down by i * 2,000,000 rows. The sheets are
// not copied: the banded source forwards every read to the sheet's own cells, and results are
// written back through each sheet's store. Each formula's tree is rewritten into banded
// coordinates and evaluated in dependency order with the sheet context set: the sheet's tab
// position, the sheet count and the band width, through which the functions that report or
// move rows see each sheet's own rows.
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "formula/eval/evaluator.hpp"
#include "base/stop_signal.hpp"
#include "base/unicode.hpp"
#include "formula/eval/sheet_context.hpp"
#include "formula/parser.hpp"
#include "formula/workbook/graph.hpp"
#include "formula/workbook/shapes.hpp"
#include "formula/workbook/sheet_runs.hpp"
#include "formula/workbook/workbook.hpp"

namespace korvane::formula::workbook {

using ast::ExprKind;

namespace {

constexpr uint32_t kMaxRemapDepth = 4096;
constexpr size_t kMaxRemapSheets = 2148;  // 2147 * 2,000,000 still fits in 32 bits

// Rows past the last sheet row are kept inside the reference's own band, so that no
// reference, however large its row, reads another sheet.
uint32_t band_row(uint32_t row) noexcept { return row < kSheetRowBand ? row : kSheetRowBand - 1; }

Result<uint32_t> shifted(uint32_t row, uint32_t offset) {
    const uint64_t r = uint64_t(band_row(row)) + offset;
    if (r > UINT32_MAX) return fail(FailureCode::Limit, "worksheet row overflows formula coordinate remapping");
    return static_cast<uint32_t>(r);
}

Result<FormulaExpr> remap(const FormulaExpr& e, std::string_view own, const RowOffsets& offsets, uint32_t depth) {
    if (depth > kMaxRemapDepth) return fail("Formula is nested too deeply to evaluate");
    switch (e.kind) {
        case ExprKind::CellRef:
        case ExprKind::RangeRef: {
            const std::string sheet = e.sheet ? fold_sheet_key(e.sheet->name) : std::string(own);
            auto it = offsets.find(sheet);
            if (it == offsets.end()) return fail(FailureCode::Resolution, "unknown worksheet in formula reference: " + sheet);
            ast::CellCorner a = e.start, b = e.end;
            auto ra = shifted(a.row, it->second);
            if (!ra) return fail(std::move(ra.error()));
            a.row = *ra;
            if (e.kind == ExprKind::CellRef) return FormulaExpr::make_cell_ref(std::nullopt, a);
            auto rb = shifted(b.row, it->second);
            if (!rb) return fail(std::move(rb.error()));
            b.row = *rb;
            return FormulaExpr::make_whole_range_ref(std::nullopt, a, b, e.extent);
        }
        case ExprKind::Binary:
        case ExprKind::Neg:
        case ExprKind::Percent:
        case ExprKind::RangeSpan:
        case ExprKind::Call:
        case ExprKind::LambdaCall: {
            FormulaExpr out;
            out.kind = e.kind;
            out.op = e.op;
            out.text = e.text;
            out.children.reserve(e.children.size());
            for (const FormulaExpr& c : e.children) {
                auto r = remap(c, own, offsets, depth + 1);
                if (!r) return r;
                out.children.push_back(std::move(*r));
            }
            out.refresh_sheet_ref();
            return out;
        }
        case ExprKind::SheetRunRef:
            // Expanded before the tree is placed (expand_sheet_runs); one left here has no
            // single sheet to move to.
            return fail(FailureCode::Resolution, "a reference across sheets cannot be read here");
        default: return e.clone();
    }
}

// One sheet's map as the evaluator reads it: lookups by coordinate through the map, and
// blocks through a per-column index of the stored rows, so that a range costs the cells it
// holds rather than one probe per coordinate. Recalculation only replaces values of existing
// cells, which keeps the map's nodes, and so the index, valid. The index is built when a block
// is first asked for: a sheet that only answers single cells never pays for it.
class CombinedCells final : public eval::CellSource {
public:
    explicit CombinedCells(const CellMap& map) : map_(map) {}
    const types::Variant* value_at(uint32_t row, uint32_t col) const override {
        auto it = map_.find(types::CellCoord{row, col});
        return it == map_.end() ? nullptr : &it->second.value;
    }
    const std::string* formula_at(uint32_t row, uint32_t col) const override {
        auto it = map_.find(types::CellCoord{row, col});
        return it == map_.end() ? nullptr : it->second.formula_ptr();
    }
    size_t stored_count() const override { return map_.size(); }
    // One pass stores only formula results, so functions may keep indexes of constant cells.
    std::unique_ptr<eval::FunctionCache>* function_cache() const override { return &cache_; }
    bool visit_block(const eval::CellBlock& block, eval::CellVisitor visit) const override { return walk(block, visit); }
    bool visit_runs(const eval::CellBlock& block, eval::RunVisitor visit) const override {
        eval::RunGatherer runs(block, visit);
        return walk(block, [&](uint32_t r, uint32_t c, const types::Variant& v) { return runs.add(r, c, v); }) && runs.finish();
    }

    uint32_t last_stored_row(uint32_t top, uint32_t bottom) const override {
        uint32_t last = 0;
        for (const auto& [col, rows] : columns()) {
            auto hi = std::upper_bound(rows.begin(), rows.end(), bottom, [](uint32_t r, const Entry& e) { return r < e.row; });
            if (hi != rows.begin() && std::prev(hi)->row >= top && std::prev(hi)->row > last) last = std::prev(hi)->row;
        }
        return last;
    }

private:
    struct Entry {
        uint32_t row;
        const types::Variant* value;
    };
    // The stored cells of the block in row-major order: visit(row, column, value) returns false
    // to stop.
    template <class F>
    bool walk(const eval::CellBlock& block, F&& visit) const {
        const auto& columns_ = columns();
        auto first = columns_.lower_bound(block.left);
        if (first == columns_.end() || first->first > block.right) return true;
        auto rows_in = [&](const std::vector<Entry>& rows) {
            auto lo = std::lower_bound(rows.begin(), rows.end(), block.top, [](const Entry& e, uint32_t r) { return e.row < r; });
            auto hi = std::upper_bound(lo, rows.end(), block.bottom, [](uint32_t r, const Entry& e) { return r < e.row; });
            return std::pair{lo, hi};
        };
        auto next = std::next(first);
        if (next == columns_.end() || next->first > block.right) {
            // One column: its rows are already in row-major order.
            auto [lo, hi] = rows_in(first->second);
            for (auto it = lo; it != hi; ++it)
                if (!visit(it->row, first->first, *it->value)) return false;
            return true;
        }
        std::vector<std::pair<uint64_t, const types::Variant*>> hits;
        for (auto col = first; col != columns_.end() && col->first <= block.right; ++col) {
            auto [lo, hi] = rows_in(col->second);
            for (auto it = lo; it != hi; ++it) hits.emplace_back(types::CellCoord{it->row, col->first}.key(), it->value);
        }
        std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [key, value] : hits) {
            const auto c = types::CellCoord::from_key(key);
            if (!visit(c.row, c.col, *value)) return false;
        }
        return true;
    }
    const std::map<uint32_t, std::vector<Entry>>& columns() const {
        if (!indexed_) {
            for (const auto& [coord, content] : map_) columns_[coord.col].push_back({coord.row, &content.value});
            for (auto& [col, rows] : columns_)
                std::sort(rows.begin(), rows.end(), [](const Entry& a, const Entry& b) { return a.row < b.row; });
            indexed_ = true;
        }
        return columns_;
    }
    const CellMap& map_;
    mutable std::map<uint32_t, std::vector<Entry>> columns_;
    mutable bool indexed_ = false;
    mutable std::unique_ptr<eval::FunctionCache> cache_;
};

// A caller's CellMap seen as a store.
class MapStore final : public SheetStore {
public:
    explicit MapStore(CellMap& map) : map_(map), source_(map) {}
    const eval::CellSource& source() const override { return source_; }
    void for_each_formula(eval::FunctionRef<void(uint32_t, uint32_t, const std::string&, types::FormulaKind)> f) const override {
        for (const auto& [coord, content] : map_)
            if (content.has_formula()) f(coord.row, coord.col, content.formula(), content.formula_kind());
    }
    void store_value(uint32_t row, uint32_t col, types::Variant value) override {
        auto it = map_.find(types::CellCoord{row, col});
        if (it != map_.end()) it->second.value = std::move(value);
    }

private:
    CellMap& map_;
    CombinedCells source_;
};

// The sheets side by side: banded row R belongs to the sheet of band R / 2,000,000, at its
// own row R % 2,000,000 (row 0 of a band holds nothing). Reads go to that sheet's cells.
class BandedCells final : public eval::CellSource {
public:
    explicit BandedCells(std::vector<const eval::CellSource*> bands) : bands_(std::move(bands)) {}

    const types::Variant* value_at(uint32_t row, uint32_t col) const override {
        const eval::CellSource* s = band(row);
        return s ? s->value_at(row % kSheetRowBand, col) : nullptr;
    }
    const std::string* formula_at(uint32_t row, uint32_t col) const override {
        const eval::CellSource* s = band(row);
        return s ? s->formula_at(row % kSheetRowBand, col) : nullptr;
    }
    size_t stored_count() const override {
        size_t n = 0;
        for (const eval::CellSource* s : bands_)
            if (s) n += s->stored_count();
        return n;
    }
    // One pass stores only formula results, so functions may keep indexes of constant cells.
    std::unique_ptr<eval::FunctionCache>* function_cache() const override { return &cache_; }
    bool visit_block(const eval::CellBlock& block, eval::CellVisitor visit) const override {
        return for_each_band(block, [&](const eval::CellSource& s, const eval::CellBlock& local, uint64_t base) {
            return s.visit_block(local, [&](uint32_t r, uint32_t c, const types::Variant& v) {
                return visit(uint32_t(r + base), c, v);
            });
        });
    }
    bool visit_runs(const eval::CellBlock& block, eval::RunVisitor visit) const override {
        return for_each_band(block, [&](const eval::CellSource& s, const eval::CellBlock& local, uint64_t base) {
            return s.visit_runs(local, [&](const eval::CellRun& run) {
                eval::CellRun shifted = run;
                shifted.row = uint32_t(run.row + base);
                return visit(shifted);
            });
        });
    }
    // Calls f(band source, the block's part in band rows, the band's first row - 1) for each
    // band the block reaches, top to bottom; false when f stopped the walk.
    template <class F>
    bool for_each_band(const eval::CellBlock& block, F&& f) const {
        const uint64_t first = block.top / kSheetRowBand, last = block.bottom / kSheetRowBand;
        for (uint64_t b = first; b <= last && b < bands_.size(); ++b) {
            const eval::CellSource* s = bands_[b];
            const uint64_t base = b * kSheetRowBand;
            const uint64_t top = std::max<uint64_t>(block.top, base + 1) - base;
            const uint64_t bottom = std::min<uint64_t>(block.bottom, base + kSheetRowBand - 1) - base;
            if (!s || top > bottom) continue;
            if (!f(*s, eval::CellBlock{uint32_t(top), block.left, uint32_t(bottom), block.right}, base)) return false;
        }
        return true;
    }
    eval::KeptColumn kept_column(uint32_t col, uint32_t top, uint32_t bottom) const override {
        const eval::CellSource* s = band(top);
        if (!s || top / kSheetRowBand != bottom / kSheetRowBand) return {};
        const uint64_t base = uint64_t(top / kSheetRowBand) * kSheetRowBand;
        eval::KeptColumn kept = s->kept_column(col, uint32_t(top - base), uint32_t(bottom - base));
        kept.shift += int64_t(base);
        return kept;
    }
    std::optional<bool> holds_formula_in(const eval::CellBlock& block) const override {
        std::optional<bool> held = false;
        for_each_band(block, [&](const eval::CellSource& s, const eval::CellBlock& local, uint64_t) {
            held = s.holds_formula_in(local);
            return held == false;
        });
        return held;
    }
    eval::RowHidden row_hidden(uint32_t row) const override {
        const eval::CellSource* s = band(row);
        return s ? s->row_hidden(row % kSheetRowBand) : eval::RowHidden::No;
    }
    uint32_t last_stored_row(uint32_t top, uint32_t bottom) const override {
        const uint64_t first = top / kSheetRowBand, last = bottom / kSheetRowBand;
        for (uint64_t b = std::min<uint64_t>(last, bands_.size() ? bands_.size() - 1 : 0) + 1; b-- > first;) {
            if (b >= bands_.size() || !bands_[b]) continue;
            const uint64_t base = b * kSheetRowBand;
            const uint64_t lo = std::max<uint64_t>(top, base + 1) - base;
            const uint64_t hi = std::min<uint64_t>(bottom, base + kSheetRowBand - 1) - base;
            if (lo > hi) continue;
            const uint32_t r = bands_[b]->last_stored_row(uint32_t(lo), uint32_t(hi));
            if (r) return uint32_t(r + base);
        }
        return 0;
    }

private:
    const eval::CellSource* band(uint32_t row) const {
        const size_t b = row / kSheetRowBand;
        if (row % kSheetRowBand == 0 || b >= bands_.size()) return nullptr;
        return bands_[b];
    }
    std::vector<const eval::CellSource*> bands_;
    mutable std::unique_ptr<eval::FunctionCache> cache_;
};

// The sheets of the combined map by name, for references built from text (INDIRECT): the band
// of the sheet whose folded key the name folds to.
// SHEET asks it for tab positions: by name, or by the band a remapped reference's row lies in.
class BandLookup final : public eval::SheetLookup {
public:
    BandLookup(const RowOffsets& offsets, std::function<uint32_t(const std::string&)> tab_of_key,
               const NameTable& global_names, const LocalNameTables& local_names)
        : offsets_(offsets), tab_of_key_(std::move(tab_of_key)), global_(global_names), local_(local_names) {
        for (const auto& [key, offset] : offsets_) key_at_offset_.emplace(offset, key);
    }
    std::optional<Found> find_sheet(std::string_view name) const override {
        auto it = offsets_.find(fold_sheet_key(name));
        if (it == offsets_.end()) return std::nullopt;
        return Found{nullptr, it->second};
    }
    std::optional<uint32_t> tab_position(std::string_view name) const override {
        auto it = offsets_.find(fold_sheet_key(name));
        if (it == offsets_.end()) return std::nullopt;
        return tab_of_key_(it->first);
    }
    std::optional<uint32_t> tab_position_of_row(uint32_t row) const override {
        // The band whose start is the last one at or before the row.
        auto it = key_at_offset_.upper_bound(row == 0 ? 0 : row - 1);
        if (it == key_at_offset_.begin()) return std::nullopt;
        --it;
        return tab_of_key_(it->second);
    }
    std::optional<std::string> defined_name(std::string_view name) const override {
        const std::string key = unicode::ascii_lower(name);
        // The formula's own sheet is the one whose band starts where the context's does.
        if (auto own = key_at_offset_.find(eval::current_sheet_context().row_offset); own != key_at_offset_.end()) {
            if (auto table = local_.find(own->second); table != local_.end()) {
                if (auto it = table->second.find(key); it != table->second.end()) return it->second;
            }
        }
        if (auto it = global_.find(key); it != global_.end()) return it->second;
        return std::nullopt;
    }

private:
    const RowOffsets& offsets_;
    std::function<uint32_t(const std::string&)> tab_of_key_;
    std::map<uint32_t, std::string> key_at_offset_;
    const NameTable& global_;
    const LocalNameTables& local_;
};

// A formula cell: its shape (the parsed tree it shares with formulas that differ only in their
// relative rows) and where its own relative rows start in the list of placements (as many as
// the shape has).
struct FormulaEntry {
    detail::CellKey cell;
    uint32_t sheet;  // the sheet's index in the caller's list
    uint32_t shape;
    size_t rows_at;
    types::FormulaKind kind;
};

}  // namespace

Result<FormulaExpr> remap_expr(const FormulaExpr& expr, std::string_view sheet_key, const RowOffsets& offsets) {
    return remap(expr, fold_sheet_key(sheet_key), offsets, 0);
}

Result<bool> recalculate(const WorkbookCells& sheets, const NameTable& global_names, const LocalNameTables& local_names,
                         const StructuredRefMap& structured_refs, const DirtyCells* dirty, bool full,
                         std::vector<EvaluatedCell>* evaluated, std::vector<FailedCell>* failed,
                         bool built_follow_writes) {
    if (sheets.empty()) return false;
    std::vector<std::string> folded_keys;
    folded_keys.reserve(sheets.size());
    for (const SheetCells& s : sheets) folded_keys.push_back(fold_sheet_key(s.key));
    detail::SheetIds ids(folded_keys);

    // Every sheet as a store: the caller's, or an adapter over its map.
    std::vector<std::unique_ptr<MapStore>> adapters;
    std::vector<SheetStore*> stores;
    stores.reserve(sheets.size());
    for (const SheetCells& s : sheets) {
        if (s.store) {
            stores.push_back(s.store);
        } else {
            if (!s.cells) throw InternalFailure("recalculation: a sheet has neither cells nor a store");
            adapters.push_back(std::make_unique<MapStore>(*s.cells));
            stores.push_back(adapters.back().get());
        }
    }

    // With nothing changed and no full pass asked for, no formula is evaluated: the only answer
    // is whether the workbook takes this path, which the first formula with a sheet prefix or a
    // defined name settles. The formulas are then only parsed until that one is found.
    const bool nothing_changed = !full && dirty && dirty->empty();

    // Formula collection. Without defined names a tree is what its text says, so texts that
    // differ only in their relative rows share one parsed tree (their shape); with names every
    // text is parsed and expanded on its own.
    std::vector<FormulaEntry> entries;
    std::vector<uint32_t> entry_rows;  // each entry's relative rows, in text order
    std::vector<std::unique_ptr<detail::FormulaShape>> shapes;
    bool workbook_path = false;
    std::unordered_map<std::string, uint32_t> shape_of_key;
    std::string key;
    std::vector<uint32_t> key_rows;
    // Spill references become the ranges their anchors spilled into, a tree per formula.
    const bool spill_ranges = holds_spill_ranges(structured_refs);
    // INDIRECT's text may name another sheet, which only this pass can read.
    const bool several_sheets = sheets.size() > 1;
    for (size_t si = 0; si < sheets.size(); ++si) {
        const std::string& folded = folded_keys[si];
        const NameTable* local = nullptr;
        if (auto it = local_names.find(folded); it != local_names.end()) local = &it->second;
        const bool no_names = global_names.empty() && (!local || local->empty());
        const uint32_t sid = static_cast<uint32_t>(ids.find(folded));
        shape_of_key.clear();  // unqualified references belong to the sheet: shapes are per sheet
        stores[si]->for_each_formula([&](uint32_t row, uint32_t col, const std::string& formula, types::FormulaKind kind) {
            if (nothing_changed && workbook_path) return;
            std::string normalized;
            std::string_view text = formula;
            if (!structured_refs.empty()) text = normalized = normalize_structured_refs(formula, structured_refs, folded, row, col);
            const bool spill_refs = spill_ranges && may_hold_spill_ref(text);
            if (nothing_changed) {
                auto parsed = parser::parse_with_refs(text);
                if (parsed && spill_refs) resolve_spill_refs(parsed->expr, structured_refs, folded);
                if (parsed && (contains_qualified_ref(parsed->expr) || contains_named_range(parsed->expr, global_names, local) ||
                               (several_sheets && calls_indirect(parsed->expr))))
                    workbook_path = true;
                return;
            }
            const bool keyed = no_names && !spill_refs && detail::shape_key(text, key, key_rows);
            if (keyed) {
                if (auto it = shape_of_key.find(key); it != shape_of_key.end() && detail::rows_on_sheet(key_rows)) {
                    entries.push_back({{sid, row, col}, static_cast<uint32_t>(si), it->second, entry_rows.size(), kind});
                    entry_rows.insert(entry_rows.end(), key_rows.begin(), key_rows.end());
                    return;
                }
            }
            auto parsed = parser::parse_with_refs(text);
            if (!parsed) return;
            if (spill_refs) resolve_spill_refs(parsed->expr, structured_refs, folded);
            const bool qualified = contains_qualified_ref(parsed->expr);
            if (!workbook_path && (qualified || contains_named_range(parsed->expr, global_names, local) ||
                                   (several_sheets && calls_indirect(parsed->expr))))
                workbook_path = true;
            FormulaExpr tree;
            if (no_names) {
                tree = std::move(parsed->expr);
            } else {
                auto expanded = expand_named_ranges(std::move(parsed->expr), global_names, local);
                if (!expanded) return;
                tree = std::move(*expanded);
            }
            // References across a run of sheets become the one-sheet references they stand for.
            expand_sheet_runs(tree, folded_keys);
            const uint32_t id = static_cast<uint32_t>(shapes.size());
            shapes.push_back(std::make_unique<detail::FormulaShape>(std::move(tree)));
            const std::vector<uint32_t>& own_rows = shapes.back()->rows();
            if (keyed && shapes.back()->shareable() && own_rows == key_rows) shape_of_key.emplace(key, id);
            entries.push_back({{sid, row, col}, static_cast<uint32_t>(si), id, entry_rows.size(), kind});
            entry_rows.insert(entry_rows.end(), own_rows.begin(), own_rows.end());
        });
    }
    if (!workbook_path) return false;
    if (nothing_changed) return true;

    // Sheet order and row offsets; the tab position of each folded key for the sheet context.
    std::vector<size_t> sorted(sheets.size());
    for (size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
    std::stable_sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) { return folded_keys[a] < folded_keys[b]; });
    RowOffsets offsets;
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (i == kMaxRemapSheets) return fail("too many worksheets for formula coordinate remapping");
        offsets[folded_keys[sorted[i]]] = static_cast<uint32_t>(i * uint64_t(kSheetRowBand));
    }

    // The banded view: each band reads the sheet of its folded key (with two sheets of one
    // key, the later in tab order, whose cells a combined copy would have kept).
    std::vector<const eval::CellSource*> bands(sorted.size(), nullptr);
    std::map<std::string, SheetStore*, std::less<>> store_of;
    for (size_t si = 0; si < sheets.size(); ++si) {
        const uint32_t offset = offsets[folded_keys[si]];
        // A band near the end of the coordinate space must hold every stored row.
        if (uint64_t(offset) + kSheetRowBand > UINT32_MAX) {
            const uint32_t last = stores[si]->source().last_stored_row(1, UINT32_MAX);
            if (uint64_t(last) + offset > UINT32_MAX) return fail("worksheet row overflows formula coordinate remapping");
        }
        bands[offset / kSheetRowBand] = &stores[si]->source();
        store_of[folded_keys[si]] = stores[si];
    }

    // Dependency graph over the formula nodes in node order; one node per cell (the first
    // collected, when two sheets of one key hold the same cell). The order is found on indexes
    // and the trees are moved once.
    {
        std::vector<uint32_t> by_cell(entries.size());
        for (size_t i = 0; i < by_cell.size(); ++i) by_cell[i] = static_cast<uint32_t>(i);
        std::stable_sort(by_cell.begin(), by_cell.end(), [&](uint32_t a, uint32_t b) { return entries[a].cell < entries[b].cell; });
        std::vector<FormulaEntry> sorted_entries;
        sorted_entries.reserve(entries.size());
        for (uint32_t i : by_cell)
            if (sorted_entries.empty() || !(sorted_entries.back().cell == entries[i].cell)) sorted_entries.push_back(std::move(entries[i]));
        entries = std::move(sorted_entries);
    }
    std::vector<detail::CellKey> nodes;
    nodes.reserve(entries.size());
    for (const FormulaEntry& e : entries) nodes.push_back(e.cell);
    // The rows an entry's shape is placed with.
    auto rows_of = [&](const FormulaEntry& e) {
        return std::span<const uint32_t>(entry_rows).subspan(e.rows_at, shapes[e.shape]->rows().size());
    };
    detail::FormulaGraph graph = detail::FormulaGraph::build(nodes, ids, [&](uint32_t i) -> const FormulaExpr& {
        return shapes[entries[i].shape]->placed(rows_of(entries[i]));
    });
    bool complete = true;
    const std::vector<uint32_t> order = graph.order(complete);

    // Formulas that build references while they evaluate (INDIRECT, OFFSET) and every formula
    // that reads them: the graph cannot see which cells the built references read.
    std::vector<bool> dynamic(nodes.size(), false);
    bool any_dynamic = false;
    {
        std::vector<int8_t> shape_builds(shapes.size(), -1);
        for (size_t i = 0; i < entries.size(); ++i) {
            int8_t& b = shape_builds[entries[i].shape];
            if (b < 0) b = builds_references(shapes[entries[i].shape]->placed(shapes[entries[i].shape]->rows())) ? 1 : 0;
            dynamic[i] = b == 1;
            any_dynamic = any_dynamic || dynamic[i];
        }
    }
    std::vector<bool> reads_built(nodes.size(), false);
    if (any_dynamic) {
        std::deque<uint32_t> queue;
        for (uint32_t i = 0; i < nodes.size(); ++i)
            if (dynamic[i]) queue.push_back(i);
        while (!queue.empty()) {
            const uint32_t n = queue.front();
            queue.pop_front();
            if (reads_built[n]) continue;
            reads_built[n] = true;
            for (const auto& [cell, reader] : graph.readers_of(nodes[n])) queue.push_back(reader);
        }
    }

    // Targets.
    std::vector<bool> target(nodes.size(), full);
    if (!full) {
        std::deque<uint32_t> queue;
        auto push_readers = [&](const detail::CellKey& key) {
            for (const auto& [cell, reader] : graph.readers_of(key)) queue.push_back(reader);
        };
        bool any_changed = false;
        if (dirty) {
            for (const auto& [key, changed] : *dirty) {
                const std::string folded = fold_sheet_key(key);
                const int64_t sid = ids.find(folded);
                if (sid < 0) continue;  // no formula can read a sheet the workbook lacks
                for (const types::CellCoord& c : changed) {
                    any_changed = true;
                    push_readers({static_cast<uint32_t>(sid), c.row, c.col});
                    for (const detail::RangeReader& r : graph.range_readers[sid])
                        if (c.row >= r.first_row && c.row <= r.last_row && c.col >= r.first_col && c.col <= r.last_col)
                            queue.push_back(r.node);
                }
            }
        }
        // A changed cell may be one that a built reference reads.
        if (any_changed && built_follow_writes)
            for (uint32_t i = 0; i < nodes.size(); ++i)
                if (dynamic[i]) queue.push_back(i);
        while (!queue.empty()) {
            const uint32_t n = queue.front();
            queue.pop_front();
            if (target[n]) continue;
            target[n] = true;
            push_readers(nodes[n]);
        }
    }

    // Tab position of each folded key: the first sheet in tab order with that key.
    std::map<std::string, uint32_t, std::less<>> positions;
    for (size_t i = folded_keys.size(); i-- > 0;) positions[folded_keys[i]] = static_cast<uint32_t>(std::min<size_t>(i + 1, UINT32_MAX));
    auto tab_position = [&](const std::string& folded) -> uint32_t {
        auto it = positions.find(folded);
        return it == positions.end() ? 1 : it->second;
    };
    const uint32_t sheet_count = static_cast<uint32_t>(std::min<size_t>(sheets.size(), UINT32_MAX));
    // Per sheet of the caller's list: its band's offset, its tab position and the store that
    // takes its results, looked up once rather than per formula.
    std::vector<uint32_t> offset_of(sheets.size()), tab_of(sheets.size());
    std::vector<SheetStore*> store_for(sheets.size());
    for (size_t si = 0; si < sheets.size(); ++si) {
        offset_of[si] = offsets[folded_keys[si]];
        tab_of[si] = tab_position(folded_keys[si]);
        store_for[si] = store_of[folded_keys[si]];
    }
    // Each sheet's store hears of the ranges the targets read there, so that it can make what
    // its long walks read in one go (see CellSource::expect_reads).
    {
        std::vector<std::vector<eval::CellBlock>> reads(graph.range_readers.size());
        for (size_t sid = 0; sid < graph.range_readers.size(); ++sid)
            for (const detail::RangeReader& r : graph.range_readers[sid])
                if (target[r.node]) reads[sid].push_back({r.first_row, r.first_col, r.last_row, r.last_col});
        for (size_t si = 0; si < sheets.size(); ++si) {
            const int64_t sid = ids.find(folded_keys[si]);
            if (sid < 0 || size_t(sid) >= reads.size() || reads[size_t(sid)].empty()) continue;
            store_of[folded_keys[si]]->source().expect_reads(reads[size_t(sid)]);
            reads[size_t(sid)].clear();  // a second sheet of the same key reads nothing here
        }
    }
    BandedCells source(std::move(bands));
    const BandLookup band_lookup(offsets, tab_position, global_names, local_names);
    // A failure recorded for a node, by node; a later pass that evaluates it drops the record.
    std::vector<int64_t> failed_at(failed && any_dynamic ? nodes.size() : 0, -1);
    std::vector<bool> failure_dropped;
    // Evaluates one target and stores its result; true when the stored value changed.
    auto evaluate_node = [&](uint32_t n) -> Result<bool> {
        // The thread's stop signal (a run's or a recalculation's deadline, cancellation or
        // interrupt) ends the pass before each formula.
        if (stop_requested()) return fail(stop_status().error());
        const FormulaEntry& entry = entries[n];
        const std::string& folded = folded_keys[entry.sheet];
        // Each shape moves to banded coordinates once, placed with its own rows; a formula then
        // sets the banded tree's relative rows. Where that cannot be done (the shape's
        // references fail to move, or a moved row passes the coordinate space) the formula's
        // own placement is moved, which gives its own failure.
        detail::FormulaShape& shape = *shapes[entry.shape];
        if (!shape.moved() && !shape.tried_moving()) {
            auto banded = remap(shape.placed(shape.rows()), folded, offsets, 0);
            if (banded) shape.set_moved(std::move(*banded));
            else shape.set_moved_failed();
        }
        const uint64_t row = uint64_t(entry.cell.row) + offset_of[entry.sheet];
        if (row > UINT32_MAX) return fail(FailureCode::Limit, "worksheet row overflows formula coordinate remapping");
        const FormulaExpr* tree = nullptr;
        FormulaExpr own;
        Result<types::Variant> value;
        if (shape.place_moved(rows_of(entry))) {
            tree = &shape.moved()->tree;
        } else if (auto banded = remap(shape.placed(rows_of(entry)), folded, offsets, 0)) {
            own = std::move(*banded);
            tree = &own;
        } else {
            // A reference to a sheet the workbook lacks: the formula's own failure.
            value = fail(std::move(banded.error()));
        }
        if (tree) {
            eval::SheetContextScope context(tab_of[entry.sheet], sheet_count, kSheetRowBand, offset_of[entry.sheet],
                                            &band_lookup);
            eval::FormulaCellScope cell(entry.cell.row, entry.cell.col);
            value = eval::evaluate_formula(*tree, source, entry.kind);
        }
        // A stop that came while the formula was evaluated may have cut a walk over its cells
        // short: its value is not stored.
        KV_TRY(stop_status());
        if (evaluated) evaluated->push_back({folded, entry.cell.row, entry.cell.col});
        if (!value) {
            if (ends_recalculation(value.error())) return fail(std::move(value.error()));
            const types::ExcelError shown = error_value_of(value.error());
            if (failed) {
                if (!failed_at.empty() && failed_at[n] >= 0) {
                    (*failed)[size_t(failed_at[n])].failure = std::move(value.error());
                    failure_dropped[size_t(failed_at[n])] = false;
                } else {
                    if (!failed_at.empty()) {
                        failed_at[n] = int64_t(failed->size());
                        failure_dropped.resize(failed->size() + 1, false);
                    }
                    failed->push_back({folded, entry.cell.row, entry.cell.col, std::move(value.error())});
                }
            }
            value = types::Variant::error(shown);
        } else if (!failed_at.empty() && failed_at[n] >= 0) {
            failure_dropped[size_t(failed_at[n])] = true;
        }
        types::Variant result = stored_result(std::move(*value), tree);
        const types::Variant* before = source.value_at(uint32_t(row), entry.cell.col);
        const bool changed = !before || !(*before == result);
        // The cell keeps its formula text: FORMULATEXT and the nested-subtotal tests of later
        // formulas see the same formula in every pass.
        store_for[entry.sheet]->store_value(entry.cell.row, entry.cell.col, std::move(result));
        return changed;
    };
    for (uint32_t n : order) {
        if (!target[n]) continue;
        KV_TRY(evaluate_node(n));
    }
    // The formulas that build references, and those reading them, again until their values
    // settle: each pass reads what the previous one computed.
    if (any_dynamic) {
        for (int pass = 0; pass < kMaxReferencePasses; ++pass) {
            bool changed = false;
            for (uint32_t n : order) {
                if (!target[n] || !reads_built[n]) continue;
                KV_ASSIGN(c, evaluate_node(n));
                changed = changed || c;
            }
            if (!changed) break;
        }
        if (failed && !failed_at.empty()) {
            size_t keep = 0;
            for (size_t i = 0; i < failed->size(); ++i) {
                if (i < failure_dropped.size() && failure_dropped[i]) continue;
                if (keep != i) (*failed)[keep] = std::move((*failed)[i]);
                ++keep;
            }
            failed->resize(keep);
        }
    }
    return true;
}

}  // namespace korvane::formula::workbook
