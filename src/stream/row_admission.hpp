// Admission of rows by the stream writer: every value counts an estimate (56 bytes, plus the
// UTF-8 length of a text) against a per-row limit (bounded mode) and a cumulative limit, and
// rows and columns are limited, never beyond the grid of 1,048,576 rows and 16,384 columns
// whatever limits the caller gave. A refused row changes nothing.
//
// The binding layer admits a row item by item, in this order for each item: check_item with
// the estimate of the item before it is converted, then accept with the converted value.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stream/failure.hpp"
#include "types/variant.hpp"

namespace korvane::stream {

inline constexpr uint64_t kValueEstimate = 56;
inline constexpr uint64_t kDefaultMaxPendingBytes = 67'108'864;
inline constexpr uint64_t kGridRows = 1'048'576;

// 56 for every value, plus the byte length of a text.
uint64_t estimated_variant_bytes(const types::Variant& v);
// The estimate of an item before conversion: 56, plus the UTF-8 length of a text.
inline uint64_t estimated_item_bytes(bool is_text, uint64_t utf8_bytes) {
    return is_text ? kValueEstimate + utf8_bytes : kValueEstimate;
}
uint64_t saturating_add(uint64_t a, uint64_t b);

struct WriterLimits {
    uint64_t max_pending_bytes = kDefaultMaxPendingBytes;
    std::optional<uint64_t> max_row_bytes = std::nullopt;  // bounded mode only
    std::optional<uint64_t> max_rows = std::nullopt;       // as given; the grid applies as well
    std::optional<uint64_t> max_columns = std::nullopt;    // as given; the grid applies as well
};

// The cell format a written value gets: the default, or one of the date formats of the
// package's style sheet (sheet_package.hpp), for a value that came from a date, a datetime, a
// time of day or an elapsed time.
enum class CellStyle : uint8_t { Default = 0, Date, DateTime, Time, Elapsed };

// One row being admitted. `styles` is empty while every value has the default format, else
// one per value.
struct PendingRow {
    std::vector<types::Variant> values;
    std::vector<CellStyle> styles;
    uint64_t estimate = 0;
    void clear() {
        values.clear();
        styles.clear();
        estimate = 0;
    }
    // Gives the last admitted value its format.
    void style_last(CellStyle style) {
        if (style == CellStyle::Default || values.empty()) return;
        styles.resize(values.size(), CellStyle::Default);
        styles.back() = style;
    }
};

class RowAdmission {
public:
    explicit RowAdmission(WriterLimits limits) : limits_(limits) {}

    const WriterLimits& limits() const { return limits_; }
    uint64_t row_count() const { return row_count_; }
    uint64_t pending_bytes() const { return pending_bytes_; }

    // Before the first item: the row limit.
    std::optional<StreamFailure> check_row() const;
    // Before converting an item: the column limit, the per-row limit, the cumulative limit.
    std::optional<StreamFailure> check_item(const PendingRow& row, uint64_t item_estimate) const;
    // The converted value: its own estimate against the cumulative limit; kept on success.
    std::optional<StreamFailure> accept(PendingRow& row, types::Variant value) const;
    // After the last item: a row needs at least one.
    std::optional<StreamFailure> check_complete(const PendingRow& row) const;
    // The row was written.
    void commit(const PendingRow& row);
    // Close and abort: the estimate no longer counts.
    void reset_pending() { pending_bytes_ = 0; }

private:
    uint64_t total_with(const PendingRow& row, uint64_t more) const;
    StreamFailure over_pending() const;

    WriterLimits limits_;
    uint64_t row_count_ = 0;
    uint64_t pending_bytes_ = 0;
};

}  // namespace korvane::stream
