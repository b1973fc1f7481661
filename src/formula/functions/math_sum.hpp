// SUM, shared with the functions that sum one argument at a time (PERCENTOF).
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval {

// One range argument is summed straight from the cells over its rectangle, whichever way its
// corners were written, visiting the stored cells row by row: Integer and Float cells add, the
// first Error cell is the result, every other cell is skipped, and no cell-count limit
// applies. Any other argument list sums the SUM-family collection (collect_direct_numeric_args)
// from -0.0; an error it yields is the result. Whole sums within 2^63 are Integers.
Result<types::Variant> func_sum(std::span<const ast::FormulaExpr> args, const CellSource& cells);

// The running sum and count of numbers as SUM and AVERAGE add them, whether from a range or
// from a list. The first kInOrder numbers are added one after another, left to right, so that
// a sum anyone can check by hand is the one a spreadsheet shows to the last bit. From then on
// the numbers go round four lanes: the first lane (which starts at the sum so far) takes the
// next number, the second the one after, and so on, the lanes added as (first + second) +
// (third + fourth) at the end. One running sum waits on its own previous addition at every
// number, which bounds a long column's sum by the adder's latency rather than by memory; four
// lanes keep four additions in flight, and their bound on the rounding error is lower. The
// lanes follow the order of the numbers alone, never how a store cuts a range into runs nor
// whether a range was read as a list, so every reading of the same numbers gives the same sum
// bit for bit.
//
// The state is laid out for the folding loops: s0 always takes the next number (after each
// number the lanes turn: s0 becomes s1, s1 s2, s2 s3 and s3 the new sum), so that after m
// numbers past the first kInOrder, s0 holds lane m mod 4, s1 lane (m + 1) mod 4, and so on;
// four numbers bring the lanes back to where they were, which a loop that takes four at a
// time does without turning.
struct NumberFold {
    static constexpr uint64_t kInOrder = 1024;

    explicit NumberFold(double start) noexcept : s0(start) {}
    void add(double x) noexcept {
        if (count < kInOrder) {
            s0 += x;
        } else {
            const double t = s0 + x;
            s0 = s1;
            s1 = s2;
            s2 = s3;
            s3 = t;
        }
        ++count;
    }
    // The sum of the numbers added so far.
    double sum() const noexcept {
        if (count <= kInOrder) return s0;
        const uint64_t m = count - kInOrder;
        double lane[4];
        const double held[4] = {s0, s1, s2, s3};
        for (uint64_t i = 0; i < 4; ++i) lane[(m + i) % 4] = held[i];
        return (lane[0] + lane[1]) + (lane[2] + lane[3]);
    }

    // The lanes past the first start at -0, which adds nothing, not even to a -0.
    double s0, s1 = -0.0, s2 = -0.0, s3 = -0.0;
    uint64_t count = 0;
};

// Adds the Integer, Float and Date cells of the block to `fold` in row-major order; returns
// the first Error cell's error, which ends the fold, and skips every other cell. One loop
// serves SUM and AVERAGE alike, so that both run the same code.
std::optional<types::ExcelError> fold_block_numbers(const CellSource& cells, const CellBlock& block, NumberFold& fold);

}  // namespace korvane::formula::eval
