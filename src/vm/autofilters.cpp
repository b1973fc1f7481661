// Sheet autofilters: turning them on and off, setting and clearing column criteria, and the
// one-shot row evaluation that hides the data rows failing the criteria (shared with tables).
// Also the visible runs of a span and the hidden-cells observation of a copied rectangle.
#include <algorithm>
#include <cmath>
#include <map>

#include "base/stop_signal.hpp"
#include "base/numtext.hpp"
#include "types/dates.hpp"
#include "vm/values.hpp"
#include "vm/workbook_features.hpp"

namespace korvane::vm {

namespace {

// The number a filter tests: the interpreter's numeric conversion, NaN left out.
std::optional<double> filter_number(const types::Variant& v) {
    auto r = to_f64(v);
    // A NaN compares false with everything, which would break the ordering std::sort needs in
    // top10_threshold, so it is treated like a cell that has no number.
    if (!r || std::isnan(*r)) return std::nullopt;
    return *r;
}

const types::Variant kEmpty{};

// A null sheet and a cell that isn't stored both read as Empty. Otherwise the reference points
// into the sheet's own cell store, so use it before the cells are changed.
const types::Variant& cell_at(const model::Sheet* sheet, uint32_t row, uint32_t col) {
    if (!sheet) return kEmpty;
    const types::CellContent* c = sheet->content.cells.find(row, col);
    return c ? c->value : kEmpty;
}

// Finds the cutoff value that filter_column_passes compares each cell with. The first row of ref
// is the header and is skipped, and cells without a number don't count towards n. With 10, 20, 30,
// 40 and a top 2, k is 2 and the cutoff is values[4 - 2] = 30. Cells equal to the cutoff pass too,
// so ties can show more than k rows. No numbers at all gives nullopt.
std::optional<double> top10_threshold(const model::Sheet* sheet, const reader::CellRect& ref, uint32_t col,
                                      const reader::FilterTop10& t) {
    std::vector<double> values;
    // The counter is 64 bits wide so that it can step past a last_row at the 32-bit maximum and
    // end the loop.
    for (uint64_t row = uint64_t{ref.first_row} + 1; row <= ref.last_row; ++row)
        if (auto x = filter_number(cell_at(sheet, static_cast<uint32_t>(row), col))) values.push_back(*x);
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    // A percentage is taken of the numeric cells and rounded up: 25 percent of 10 values is 2.5,
    // so 3 are wanted.
    double want = t.percent ? std::ceil(t.val / 100.0 * static_cast<double>(n)) : t.val;
    uint64_t k = sat_u64(want);
    // Keeps both index expressions below inside the vector: a k of 0 still selects one value, and
    // a k above n selects them all.
    k = std::clamp<uint64_t>(k, 1, n);
    return t.top ? values[n - k] : values[k - 1];
}

// Splits a date serial into calendar day and time of day, then tests it against the listed groups.
// A serial ending in .5 gives 43200 seconds, which is hour 12, minute 0, second 0. Text that has
// no numeric value, and infinities, never pass.
bool date_group_passes(const reader::FilterDateGroup& g, const types::Variant& cell) {
    auto x = filter_number(cell);
    if (!x || !std::isfinite(*x)) return false;
    // Rounding down rather than towards zero keeps the fraction non-negative for negative serials
    // too, so the cast to unsigned seconds below is valid.
    double whole = std::floor(*x);
    double s = std::round((*x - whole) * 86400.0);
    int64_t day_serial = sat_i64(whole);
    // A fraction that rounds to a whole day is midnight of the next day, not hour 24.
    if (s >= 86400.0) {
        s = 0.0;
        ++day_serial;
    }
    types::Ymd ymd = types::serial_to_ymd(day_serial);
    auto secs = static_cast<uint32_t>(s);
    uint32_t hour = secs / 3600, minute = (secs % 3600) / 60, second = secs % 60;
    // The groups are alternatives, and one match is enough. Within a group only the fields that
    // are set must agree, so a group with just year and month accepts every day and time of that
    // month.
    for (const auto& item : g.groups) {
        if (item.year && *item.year != ymd.year) continue;
        if (item.month && *item.month != ymd.month) continue;
        if (item.day && *item.day != ymd.day) continue;
        if (item.hour && *item.hour != hour) continue;
        if (item.minute && *item.minute != minute) continue;
        if (item.second && *item.second != second) continue;
        return true;
    }
    return false;
}

// Serves both numbers and text. An operator name outside these six gives false, so such a
// condition matches no cell.
template <class T>
bool compare(std::string_view op, const T& a, const T& b) {
    if (op == "equal") return a == b;
    if (op == "notEqual") return a != b;
    if (op == "lessThan") return a < b;
    if (op == "greaterThan") return a > b;
    if (op == "lessThanOrEqual") return a <= b;
    if (op == "greaterThanOrEqual") return a >= b;
    return false;
}

model::Sheet* sheet_of(model::Workbook& wb, std::string_view key) { return wb.sheet_mut(key); }

// Keeps the other columns and their order: an existing entry for the offset is overwritten in
// place, and only a new offset is appended.
void set_or_append_column(std::vector<reader::FilterColumn>& columns, uint32_t col_offset,
                          const reader::FilterCriteria& criteria) {
    for (auto& c : columns)
        if (c.col_offset == col_offset) {
            c.criteria = criteria;
            // The kept raw XML belongs to the entry as it was before this change, so it is dropped
            // along with the old criteria.
            c.raw_xml.reset();
            c.col_offset_moved = false;
            return;
        }
    // The initializers are positional and must follow the member order of reader::FilterColumn.
    reader::FilterColumn c{std::nullopt, criteria, col_offset, false, true, false};
    columns.push_back(std::move(c));
}

}  // namespace

// Compares as numbers only when both the cell and the filter value convert, otherwise as exact,
// case-sensitive text. The choice matters: 10 is greater than 9 as a number, but "10" sorts before
// "9" as text.
bool apply_filter_operator(std::string_view op, std::string_view value, const types::Variant& cell) {
    auto number = filter_number(cell);
    auto parsed = parse_f64(value);
    if (number && parsed) return compare(op, *number, *parsed);
    std::string text = vba_to_str(cell);
    return compare(op, std::string_view(text), value);
}

// The case numbers are the positions of the alternatives in reader::FilterCriteria. Reordering
// that variant would make std::get throw, so change both together. The threshold is used by the
// top/bottom case alone; the caller works it out once per column because it depends on all the
// data rows.
bool filter_column_passes(const reader::FilterCriteria& criteria, const types::Variant& cell,
                          std::optional<double> threshold) {
    switch (criteria.index()) {
        case 0: {
            const auto& f = std::get<reader::FilterValues>(criteria);
            std::string text = vba_to_str(cell);
            return std::find(f.values.begin(), f.values.end(), text) != f.values.end();
        }
        case 1: {
            const auto& f = std::get<reader::FilterCustom>(criteria);
            bool first = apply_filter_operator(f.operator_, f.value, cell);
            // Without both a second operator and a second value the first condition decides alone,
            // and and_ is ignored.
            if (!f.operator2 || !f.value2) return first;
            bool second = apply_filter_operator(*f.operator2, *f.value2, cell);
            return f.and_ ? (first && second) : (first || second);
        }
        case 2:
            // A cell holding an empty string counts as blank, just like one with no content.
            return cell.is_empty() || vba_to_str(cell).empty();
        case 3: {
            const auto& f = std::get<reader::FilterTop10>(criteria);
            auto x = filter_number(cell);
            // A missing threshold means the column had no numbers, so every row fails.
            if (!x || !threshold) return false;
            return f.top ? *x >= *threshold : *x <= *threshold;
        }
        default:
            return date_group_passes(std::get<reader::FilterDateGroup>(criteria), cell);
    }
}

// Sets the hidden state of consecutive rows, where hide[i] belongs to row first_row + i; rows
// outside that span keep their state. First the existing intervals are cut around the rows to
// show, then newly hidden rows are added. With rows 3 to 8 hidden, first_row 5 and hide = {true,
// false, true}, only row 6 is shown, leaving 3 to 5 and 7 to 8.
void set_rows_hidden(model::Workbook& wb, std::string_view sheet_key, uint32_t first_row,
                     const std::vector<bool>& hide) {
    model::Sheet* sheet = wb.sheet_mut(sheet_key);
    // An empty vector has no last row, and the subtraction below could wrap.
    if (!sheet || hide.empty()) return;
    uint64_t last_row = uint64_t{first_row} + hide.size() - 1;
    auto hidden_at = [&](uint64_t row) { return hide[row - first_row]; };
    std::vector<model::Interval> out;
    bool any_hidden = false;
    if (sheet->visibility) {
        // Each interval becomes, in place, its pieces left after the shown rows are taken out.
        for (const auto& iv : sheet->visibility->hidden_rows) {
            // Inverted intervals and those wholly outside the span are carried over unchanged.
            if (iv.last < iv.first || iv.last < first_row || iv.first > last_row) {
                out.push_back(iv);
                continue;
            }
            uint64_t piece_start = iv.first;
            uint64_t lo = std::max<uint64_t>(iv.first, first_row), hi = std::min<uint64_t>(iv.last, last_row);
            for (uint64_t r = lo; r <= hi; ++r) {
                if (hidden_at(r)) continue;
                // The test skips empty pieces, as when the interval starts with a shown row or two
                // shown rows are adjacent.
                if (piece_start < r) out.push_back({static_cast<uint32_t>(piece_start), static_cast<uint32_t>(r - 1)});
                piece_start = r + 1;
            }
            if (piece_start <= iv.last) out.push_back({static_cast<uint32_t>(piece_start), iv.last});
        }
    }
    // Hidden rows that no interval covered are appended one by one, in ascending order.
    std::vector<model::Interval> before = sheet->visibility ? sheet->visibility->hidden_rows : std::vector<model::Interval>{};
    // Sorting a copy lets one forward pass find the cover of each row, while the pieces in out
    // keep their stored order.
    std::sort(before.begin(), before.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t next = 0;
    uint64_t covered_to = 0;  // largest end among the intervals starting at or before the row
    bool have_cover = false;
    for (uint64_t r = first_row; r <= last_row; ++r) {
        while (next < before.size() && before[next].first <= r) {
            if (before[next].first <= before[next].last) {
                // Taking the maximum handles nested intervals: after 2 to 10 and 3 to 4, row 6 is
                // still covered up to 10.
                covered_to = have_cover ? std::max<uint64_t>(covered_to, before[next].last) : before[next].last;
                have_cover = true;
            }
            ++next;
        }
        if (!hidden_at(r)) continue;
        any_hidden = true;
        // A covered row already lies in a piece kept above, so adding it again would duplicate it.
        if (!(have_cover && r <= covered_to)) out.push_back({static_cast<uint32_t>(r), static_cast<uint32_t>(r)});
    }
    // Every filter action marks the formulas: SUBTOTAL tells the rows a filter hides from those
    // hidden by hand by the filter's criteria, which may change while the hidden rows do not.
    wb.rows_hidden_changed(sheet_key);
    // A sheet without a visibility record gets one only when there is a row to hide.
    if (!sheet->visibility) {
        if (!any_hidden) return;
        sheet->visibility.emplace();
    }
    sheet->visibility->hidden_rows = std::move(out);
}

// Collects the verdict for every data row first and applies them together at the end. A ref of one
// row has only a header and changes nothing. Rows are tested whether or not they are hidden now,
// so the result doesn't depend on an earlier filter.
Status evaluate_and_hide_rows(model::Workbook& wb, std::string_view sheet_key, const reader::CellRect& ref,
                              const std::vector<reader::FilterColumn>& columns) {
    const model::Sheet* sheet = wb.sheet(sheet_key);
    if (!sheet || ref.last_row <= ref.first_row) return {};
    std::map<uint32_t, std::optional<double>> thresholds;
    for (const auto& c : columns)
        if (const auto* t = std::get_if<reader::FilterTop10>(&c.criteria))
            thresholds[c.col_offset] = top10_threshold(sheet, ref, ref.first_col + c.col_offset, *t);
    std::vector<bool> hide;
    hide.reserve(ref.last_row - ref.first_row);
    for (uint64_t r = uint64_t{ref.first_row} + 1; r <= ref.last_row; ++r) {
        // Stopping here returns before set_rows_hidden, so the hidden rows stay as they were
        // rather than half updated.
        if (stop_requested(columns.size())) return stop_status();
        auto row = static_cast<uint32_t>(r);
        bool visible = true;
        // A row must pass every column. With no columns every row is visible, which is how
        // clearing the last criterion brings the rows back.
        for (const auto& c : columns) {
            std::optional<double> threshold;
            if (auto it = thresholds.find(c.col_offset); it != thresholds.end()) threshold = it->second;
            if (!filter_column_passes(c.criteria, cell_at(sheet, row, ref.first_col + c.col_offset), threshold)) {
                visible = false;
                break;
            }
        }
        hide.push_back(!visible);
    }
    set_rows_hidden(wb, sheet_key, ref.first_row + 1, hide);
    return {};
}

// Replaces any autofilter already on the sheet, criteria included, but leaves the hidden rows as
// they are.
void add_autofilter_on_sheet(model::Workbook& wb, std::string_view sheet_key, const reader::CellRect& ref) {
    model::Sheet* s = sheet_of(wb, sheet_key);
    if (!s) return;
    s->autofilter = reader::AutoFilterDef{ref, {}};
    s->autofilter_edited = true;
    wb.rows_hidden_changed(sheet_key);  // the rows a previous filter hid now count as hidden by hand
}

void remove_autofilter_on_sheet(model::Workbook& wb, std::string_view sheet_key) {
    model::Sheet* s = sheet_of(wb, sheet_key);
    if (!s || !s->autofilter) return;
    // Copied first, because the reset on the next line destroys the definition that holds it.
    reader::CellRect ref = s->autofilter->ref;
    s->autofilter.reset();
    s->autofilter_edited = true;
    // Shows every data row of the old range, including rows that were hidden by hand there.
    if (ref.last_row > ref.first_row)
        set_rows_hidden(wb, sheet_key, ref.first_row + 1, std::vector<bool>(ref.last_row - ref.first_row, false));
}

Status reapply_autofilter_hide_state(model::Workbook& wb, std::string_view sheet_key) {
    const model::Sheet* s = wb.sheet(sheet_key);
    if (!s || !s->autofilter) return {};
    // The evaluation takes its range and columns by reference while it changes the same sheet, so
    // it works from a copy.
    reader::AutoFilterDef copy = *s->autofilter;
    return evaluate_and_hide_rows(wb, sheet_key, copy.ref, copy.columns);
}

// col_offset counts from 0 at the first column of the filter range. For a range over columns B to
// D, span is 2, so offsets 0 to 2 are accepted and the error text reports 3 columns.
Status set_filter_column_on_sheet(model::Workbook& wb, std::string_view sheet_key, uint32_t col_offset,
                                  const reader::FilterCriteria& criteria) {
    model::Sheet* s = sheet_of(wb, sheet_key);
    if (!s || !s->autofilter) return fail("sheet '" + std::string(sheet_key) + "' has no autofilter");
    const auto& ref = s->autofilter->ref;
    uint64_t span = uint64_t{ref.last_col} - ref.first_col;
    if (col_offset > span)
        return fail("col_offset " + std::to_string(col_offset) + " out of range (autofilter ref spans " +
                    std::to_string(span + 1) + " column(s))");
    set_or_append_column(s->autofilter->columns, col_offset, criteria);
    s->autofilter_edited = true;
    // The criteria are already stored at this point, so they remain set even if the evaluation is
    // stopped and returns a failure.
    return reapply_autofilter_hide_state(wb, sheet_key);
}

Status clear_filter_column_on_sheet(model::Workbook& wb, std::string_view sheet_key, uint32_t col_offset) {
    model::Sheet* s = sheet_of(wb, sheet_key);
    if (!s || !s->autofilter) return fail("sheet '" + std::string(sheet_key) + "' has no autofilter");
    // Clearing an offset that has no criteria isn't an error; the remaining columns are still
    // evaluated again.
    std::erase_if(s->autofilter->columns, [&](const reader::FilterColumn& c) { return c.col_offset == col_offset; });
    s->autofilter_edited = true;
    return reapply_autofilter_hide_state(wb, sheet_key);
}

namespace {

// Cuts each interval to start..end and drops those with nothing left. Input order is kept and
// overlaps are not merged, so visible_runs sorts the result itself.
std::vector<model::Interval> clip(const std::vector<model::Interval>& intervals, uint32_t start, uint32_t end) {
    std::vector<model::Interval> out;
    for (const auto& iv : intervals) {
        uint32_t a = std::max(iv.first, start), b = std::min(iv.last, end);
        if (a <= b) out.push_back({a, b});
    }
    return out;
}

uint64_t covered(const std::vector<model::Interval>& runs) {
    uint64_t n = 0;
    for (const auto& r : runs) n += uint64_t{r.last} - r.first + 1;
    return n;
}

}  // namespace

// Walks the hidden intervals by start and emits the gaps between them. For 1 to 10 with 3 to 4 and
// 4 to 6 hidden, the cursor goes from 1 to 5 to 7, giving the runs 1 to 2 and 7 to 10.
std::vector<model::Interval> visible_runs(uint32_t start, uint32_t end, const std::vector<model::Interval>& hidden) {
    std::vector<model::Interval> out;
    if (start > end) return out;
    auto clipped = clip(hidden, start, end);
    std::stable_sort(clipped.begin(), clipped.end(),
                     [](const model::Interval& a, const model::Interval& b) { return a.first < b.first; });
    uint64_t cursor = start;
    for (const auto& iv : clipped) {
        if (cursor > end) break;
        if (cursor < iv.first) out.push_back({static_cast<uint32_t>(cursor), iv.first - 1});
        // The maximum keeps the cursor from moving back on a nested interval, and 64 bits let it
        // pass an interval ending at the 32-bit maximum.
        cursor = std::max<uint64_t>(cursor, uint64_t{iv.last} + 1);
    }
    if (cursor <= end) out.push_back({static_cast<uint32_t>(cursor), end});
    return out;
}

std::optional<HiddenCellsObservation> hidden_cells_observation(const model::Workbook& wb, std::string_view sheet_key,
                                                               std::string_view address, const model::Rect& rect) {
    const model::Sheet* s = wb.sheet(sheet_key);
    if (!s || !s->visibility || rect.empty()) return std::nullopt;
    HiddenCellsObservation o;
    o.hidden_rows = clip(s->visibility->hidden_rows, rect.first_row, rect.last_row);
    o.hidden_columns = clip(s->visibility->hidden_cols, rect.first_col, rect.last_col);
    // An observation exists only if something hidden crosses the rectangle; hidden rows or columns
    // elsewhere on the sheet don't count.
    if (o.hidden_rows.empty() && o.hidden_columns.empty()) return std::nullopt;
    o.sheet = std::string(sheet_key);
    o.address = std::string(address);
    o.rows = rect.last_row - rect.first_row + 1;
    o.columns = rect.last_col - rect.first_col + 1;
    // Widened before multiplying, since rows times columns can exceed 32 bits.
    o.total_cells = uint64_t{o.rows} * o.columns;
    uint64_t hr = covered(o.hidden_rows), hc = covered(o.hidden_columns);
    // A cell is visible when neither its row nor its column is hidden: 4 rows by 3 columns with
    // one of each hidden leaves 3 * 2 = 6. Overlapping intervals can add up to more than the
    // rectangle holds, and the test keeps the unsigned subtraction from wrapping.
    o.visible_cells = (hr > o.rows || hc > o.columns) ? 0 : (o.rows - hr) * (o.columns - hc);
    return o;
}

}  // namespace korvane::vm
