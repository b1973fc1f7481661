// Private to the evaluator: what the shape rules learn about a node while one top-level
// evaluation runs.
//
// The shape of an operator's or a stacking function's result is derived by collecting its
// operands again. Nested, that re-collection doubles at every level (a chain of n array
// operators would evaluate its innermost operand 2^n times). Within one top-level evaluation
// and one scope a node yields the same value each time, so the element count of its last
// value and its derived shape are remembered in a small direct-mapped table and reused.
#pragma once
#include <cstdint>

#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval::memo {

// Nested evaluate calls on this thread. Entering the outermost one starts a new evaluation,
// which forgets everything remembered before; outside any evaluation nothing is remembered or
// found (callers at the top may change the cells between calls).
uint32_t depth() noexcept;
struct EvalFrame {
    EvalFrame() noexcept;
    ~EvalFrame();
    EvalFrame(const EvalFrame&) = delete;
    EvalFrame& operator=(const EvalFrame&) = delete;
};

// The element count collect_values followed by flatten_array_vals would give for the node's
// value (0 for a failure).
void record_count(const ast::FormulaExpr* node, const CellSource& cells, uint64_t count) noexcept;
bool find_count(const ast::FormulaExpr* node, const CellSource& cells, uint64_t& count) noexcept;

// The shape derived for the node; `row_of_n` stands for "(1, n)" whatever n is asked with.
void record_shape(const ast::FormulaExpr* node, const CellSource& cells, uint64_t rows, uint64_t cols, bool row_of_n) noexcept;
bool find_shape(const ast::FormulaExpr* node, const CellSource& cells, uint64_t& rows, uint64_t& cols, bool& row_of_n) noexcept;

// The count collect_values + flatten_array_vals gives for a value.
uint64_t flattened_count(const types::Variant& v) noexcept;

}  // namespace korvane::formula::eval::memo
