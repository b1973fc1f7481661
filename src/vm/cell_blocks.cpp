// Blocks of cells as VBA arrays, and VBA arrays distributed over cells.
#include "vm/cell_blocks.hpp"

#include <algorithm>
#include <cmath>

#include "reader/reader.hpp"
#include "types/dates.hpp"
#include "vm/values.hpp"

namespace korvane::vm {

using types::ExcelError;
using types::Variant;
using types::VbaArray;

namespace {

// Keeps arrays out of single cells for both spread_vba_array and single_cell_value: a scalar
// passes through, a nested array becomes VBA error 13.
Result<Variant> cell_item(const Variant& v) {
    if (v.is_array() || v.is_vba_array()) return fail(FailureCode::Vba, "Type mismatch", 13);
    return v;
}

}  // namespace

Variant vba_block(Variant value) {
    if (!value.is_array() || value.as_array().empty()) return value;
    // Both sizes are read before the elements are moved out of value below.
    const auto rows = static_cast<int64_t>(value.array_rows());
    const auto cols = static_cast<int64_t>(value.array_cols());
    VbaArray a;
    a.bounds = {types::ArrayBound{1, rows}, types::ArrayBound{1, cols}};
    a.elements = std::move(value.as_array());
    return Variant::vba_array(std::move(a));
}

Variant vba_date_to_cell(double vba_serial) {
    const types::DaySeconds ds = types::split_serial(vba_serial);
    // fabs drops the sign, so a time of day reaches the cell as a serial of zero or more.
    if (ds.day == 0) return Variant::date(std::fabs(vba_serial));  // a time of day alone
    if (ds.day >= 61) return Variant::date(vba_serial);
    // Days 2 to 60 move down by one: VBA's 2 (1900-01-01) becomes 1 and 60 (1900-02-28) becomes
    // 59, so no date yields cell day 60. Day 1 and negative days fall through to text.
    if (ds.day >= 2) return Variant::date(vba_serial - 1.0);
    return Variant::str(vba_display_text(Variant::date(vba_serial)));
}

double cell_date_to_vba(double cell_serial) {
    // Cell days 1 to 59 are VBA's 2 to 60; cell day 60 (29 February) lands on VBA's 61.
    const double day = std::trunc(cell_serial);
    // The whole serial is shifted, so the time of day survives: 59.5 becomes 60.5. Both 60 and 61
    // give 61, so cell day 60 does not survive a round trip.
    return day >= 1 && day <= 60 ? cell_serial + 1.0 : cell_serial;
}

namespace {

Variant vba_cell_item(Variant v) {
    if (v.is_integer()) return Variant::float_(double(v.as_integer()));
    if (v.is_date()) return Variant::date(cell_date_to_vba(v.as_date_serial()));
    return v;
}

}  // namespace

Variant vba_cell_number(Variant value) {
    if (value.is_array()) {
        for (auto& e : value.as_array()) e = vba_cell_item(std::move(e));
        return value;
    }
    return vba_cell_item(std::move(value));
}

CellFormatKind cell_format_kind(std::string_view code) {
    const reader::NumberFormatClass c = reader::classify_number_format(code);
    // Any kind other than Number counts as Date, whatever the currency flag says.
    if (c.kind != reader::NumberFormatKind::Number) return CellFormatKind::Date;
    return c.currency ? CellFormatKind::Currency : CellFormatKind::Number;
}

Variant typed_cell_number(Variant value, CellFormatKind kind) {
    // Only a finite Double is typed. An integer passes unchanged, so vba_cell_number has to run
    // first.
    if (kind == CellFormatKind::Number || !value.is_float() || !std::isfinite(value.as_float())) return value;
    if (kind == CellFormatKind::Date) {
        const double x = value.as_float();
        // A negative number has no calendar day in a cell (it shows #####); past VBA's calendar (100-01-01 to 9999-12-31) the number stays a Double.
        if (x < 0 || !is_vba_date_serial(cell_date_to_vba(x))) return value;
        // The serial changes to VBA's count here: 45.5 becomes 46.5, while 61 stays 61.
        return Variant::date(cell_date_to_vba(x));
    }
    // A number for which currency_value gives no result stays a Double.
    auto c = currency_value(value.as_float());
    return c ? std::move(*c) : value;
}

namespace {

Variant value2_item(Variant v) {
    if (v.is_date()) {
        const Variant cell = vba_date_to_cell(v.as_date_serial());
        // A day without a cell serial comes back from vba_date_to_cell as text; the Date itself is
        // then kept instead of that text.
        return cell.is_date() ? Variant::float_(cell.as_date_serial()) : v;
    }
    if (v.is_currency()) return Variant::float_(v.as_float());
    return v;
}

}  // namespace

Variant value2_of(Variant value) {
    if (value.is_vba_array()) {
        for (auto& e : value.as_vba_array().elements) e = value2_item(std::move(e));
        return value;
    }
    return value2_item(std::move(value));
}

Result<types::VariantList> spread_vba_array(const VbaArray& a, uint64_t rows, uint64_t cols) {
    if (a.bounds.size() > 2) return fail(FailureCode::Vba, "Type mismatch", 13);
    // Rows and columns of the array: a one-dimensional array is one row.
    const bool two = a.bounds.size() == 2;
    // A negative length is clamped to 0 before the cast, which would otherwise turn it into a huge
    // unsigned count.
    const uint64_t arr_rows = two ? uint64_t(std::max<int64_t>(a.bounds[0].len(), 0)) : 1;
    const uint64_t arr_cols =
        a.bounds.empty() ? 0 : uint64_t(std::max<int64_t>(a.bounds[two ? 1 : 0].len(), 0));
    types::VariantList out;
    out.reserve(rows * cols);
    const Variant na = Variant::error(ExcelError::NA);
    for (uint64_t r = 0; r < rows; ++r) {
        // Every row of the range takes a one-dimensional array from its first element.
        const uint64_t ar = two ? r : 0;
        for (uint64_t c = 0; c < cols; ++c) {
            const uint64_t k = ar * arr_cols + c;
            // The column test cannot be left to k: with a 2 x 3 array, row 0 and column 3 give k =
            // 3, the first element of the second row. The test on k covers an element list shorter
            // than its bounds.
            if (ar >= arr_rows || c >= arr_cols || k >= a.elements.size()) {
                out.push_back(na);
                continue;
            }
            // Only elements that land in the rectangle are checked, so a nested array outside it
            // does not cause a failure.
            KV_ASSIGN(v, cell_item(a.elements[k]));
            out.push_back(std::move(v));
        }
    }
    return out;
}

Result<Variant> single_cell_value(Variant value) {
    if (value.is_vba_array()) {
        // A 1 x 1 spread that succeeds holds exactly one value, so front() exists even for an
        // array without elements.
        KV_ASSIGN(one, spread_vba_array(value.as_vba_array(), 1, 1));
        return std::move(one.front());
    }
    if (value.is_array()) {
        if (value.as_array().empty()) return Variant::error(ExcelError::NA);
        return cell_item(value.as_array().front());
    }
    return value;
}

}  // namespace korvane::vm
