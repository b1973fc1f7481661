/*
 * Counts rows and estimated bytes against the stream writer's limits, so a row is refused before
 * it is written. The caller builds a PendingRow through check_row, check_item, accept and
 * check_complete, and calls commit once the row is written. The checks only read the admission's
 * totals, accept changes only the PendingRow, and commit alone moves its estimate into the running
 * totals, so a refused row can be dropped without undoing anything.
 */
#include "stream/row_admission.hpp"

#include <algorithm>
#include <limits>

#include "base/numtext.hpp"
#include "stream/row_scan.hpp"

namespace korvane::stream {

// An unsigned sum that wrapped is smaller than either operand: the largest value plus 56 gives 55,
// so the maximum is returned instead and a limit test still sees a huge total.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    uint64_t s = a + b;
    return s < a ? std::numeric_limits<uint64_t>::max() : s;
}

uint64_t estimated_variant_bytes(const types::Variant& v) {
    return v.is_str() ? saturating_add(kValueEstimate, v.as_str().size()) : kValueEstimate;
}

namespace {

// A row refused by one of the writer's limits: the caller's own limit, so a ValueError.
StreamFailure over_limit(std::string text) { return StreamFailure{FailureKind::Value, Failure(std::move(text))}; }

}  // namespace

uint64_t RowAdmission::total_with(const PendingRow& row, uint64_t more) const {
    return saturating_add(saturating_add(pending_bytes_, row.estimate), more);
}

StreamFailure RowAdmission::over_pending() const {
    std::string m = "stream writer pending rows exceed the limit of ";
    append_uint(m, limits_.max_pending_bytes);
    m += " bytes";
    return over_limit(std::move(m));
}

std::optional<StreamFailure> RowAdmission::check_row() const {
    uint64_t limit = std::min(limits_.max_rows.value_or(kGridRows), kGridRows);
    // row_count_ holds committed rows, so with max_rows 3 the fourth row is refused, and with 0
    // the first.
    if (row_count_ >= limit) {
        std::string m = "stream writer pending rows exceed the limit of ";
        append_uint(m, limit);
        m += " rows";
        return over_limit(std::move(m));
    }
    return std::nullopt;
}

std::optional<StreamFailure> RowAdmission::check_item(const PendingRow& row, uint64_t item_estimate) const {
    uint64_t columns = std::min<uint64_t>(limits_.max_columns.value_or(kGridColumns), kGridColumns);
    if (row.values.size() >= columns) {
        std::string m = "stream writer row exceeds the limit of ";
        append_uint(m, columns);
        m += " columns";
        return over_limit(std::move(m));
    }
    // A total equal to the limit passes: with max_row_bytes 112 two numbers of 56 fit, and a
    // third, making 168, is refused.
    if (limits_.max_row_bytes && saturating_add(row.estimate, item_estimate) > *limits_.max_row_bytes)
        return over_limit("stream writer row exceeds max_row_bytes");
    if (total_with(row, item_estimate) > limits_.max_pending_bytes) return over_pending();
    return std::nullopt;
}

// Tests only the cumulative limit, so the column and per-row limits rest on check_item having run
// first. On refusal the row keeps its earlier values and estimate.
std::optional<StreamFailure> RowAdmission::accept(PendingRow& row, types::Variant value) const {
    uint64_t est = estimated_variant_bytes(value);
    if (total_with(row, est) > limits_.max_pending_bytes) return over_pending();
    row.estimate = saturating_add(row.estimate, est);
    row.values.push_back(std::move(value));
    return std::nullopt;
}

std::optional<StreamFailure> RowAdmission::check_complete(const PendingRow& row) const {
    if (row.values.empty()) return StreamFailure{FailureKind::Value, Failure("row must not be empty")};
    return std::nullopt;
}

void RowAdmission::commit(const PendingRow& row) {
    ++row_count_;
    pending_bytes_ = saturating_add(pending_bytes_, row.estimate);
}

}  // namespace korvane::stream
