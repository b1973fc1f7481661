/*
 * Remembers counts and shapes per thread in a fixed table whose entries are matched on node, cell
 * source, scope and epoch together. The record functions claim a slot through lookup, while the
 * find functions only read one, so after a miss the caller has to derive the result again.
 * Recording does nothing and finding fails unless an EvalFrame is alive on the thread.
 */
#include "formula/eval/eval_memo.hpp"

#include "formula/eval/scopes.hpp"
#include "types/vba_array.hpp"

namespace korvane::formula::eval::memo {

namespace {

constexpr size_t kSlots = 1024;

struct Slot {
    const ast::FormulaExpr* node = nullptr;
    const CellSource* cells = nullptr;
    uint64_t scope = 0;
    uint64_t epoch = 0;
    bool has_count = false;
    bool has_shape = false;
    bool row_of_n = false;
    uint64_t count = 0;
    uint64_t rows = 0;
    uint64_t cols = 0;
};

struct Table {
    uint64_t epoch = 1;
    uint32_t depth = 0;
    Slot slots[kSlots];
};
thread_local Table t_table;

size_t slot_of(const ast::FormulaExpr* node, uint64_t scope) noexcept {
    uint64_t x = (reinterpret_cast<uintptr_t>(node) >> 3) ^ (scope * 0x9E3779B97F4A7C15ull);
    // The remainder by 1024 keeps only the low ten bits, so higher bits are folded into them
    // first.
    x ^= x >> 29;
    return static_cast<size_t>(x % kSlots);
}

// The slot for the node in the current scope and evaluation, claimed (cleared) when `claim`.
Slot* lookup(const ast::FormulaExpr* node, const CellSource& cells, bool claim) noexcept {
    Table& t = t_table;
    if (t.depth == 0) return nullptr;
    const uint64_t scope = innermost_scope_id();
    Slot& s = t.slots[slot_of(node, scope)];
    if (s.node == node && s.cells == &cells && s.scope == scope && s.epoch == t.epoch) return &s;
    if (!claim) return nullptr;
    // A colliding entry is dropped whole, so has_count and has_shape cannot describe another node;
    // on a match above, recording a shape keeps the count already there.
    s = Slot{};
    s.node = node;
    s.cells = &cells;
    s.scope = scope;
    s.epoch = t.epoch;
    return &s;
}

}  // namespace

uint32_t depth() noexcept { return t_table.depth; }

EvalFrame::EvalFrame() noexcept {
    // Only the step from depth 0 to 1 raises the epoch, which makes older slots fail lookup's
    // comparison without clearing the table.
    if (t_table.depth++ == 0) ++t_table.epoch;
}

EvalFrame::~EvalFrame() { --t_table.depth; }

void record_count(const ast::FormulaExpr* node, const CellSource& cells, uint64_t count) noexcept {
    Slot* s = lookup(node, cells, true);
    if (!s) return;
    s->has_count = true;
    s->count = count;
}

bool find_count(const ast::FormulaExpr* node, const CellSource& cells, uint64_t& count) noexcept {
    Slot* s = lookup(node, cells, false);
    if (!s || !s->has_count) return false;
    count = s->count;
    return true;
}

void record_shape(const ast::FormulaExpr* node, const CellSource& cells, uint64_t rows, uint64_t cols, bool row_of_n) noexcept {
    Slot* s = lookup(node, cells, true);
    if (!s) return;
    s->has_shape = true;
    s->rows = rows;
    s->cols = cols;
    s->row_of_n = row_of_n;
}

bool find_shape(const ast::FormulaExpr* node, const CellSource& cells, uint64_t& rows, uint64_t& cols, bool& row_of_n) noexcept {
    Slot* s = lookup(node, cells, false);
    if (!s || !s->has_shape) return false;
    rows = s->rows;
    cols = s->cols;
    row_of_n = s->row_of_n;
    return true;
}

uint64_t flattened_count(const types::Variant& v) noexcept {
    const types::VariantList* items = nullptr;
    if (v.is_array()) items = &v.as_array();
    else if (v.is_vba_array()) items = &v.as_vba_array().elements;
    if (!items) return 1;
    uint64_t n = 0;
    // Only one level is opened: an array of 5, {1, 2} and {} gives 1 + 2 + 0 = 3.
    for (const auto& e : *items) n += e.is_array() ? e.as_array().size() : 1;
    return n;
}

}  // namespace korvane::formula::eval::memo
