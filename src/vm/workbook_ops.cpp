// The interpreter's side of the workbook operations: the model (model::Workbook) does the
// work; here are the steps that need the interpreter: SHEET_PROTECTED evidence, value budgets,
// the "cell_change" trace, Worksheet_Change dispatch, and re-targeting the object references
// that name a renamed sheet.
#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "types/vba_array.hpp"
#include "vm/cell_blocks.hpp"
#include "vm/interpreter.hpp"

namespace korvane::vm {

namespace {

// Builds the trace text for a block, with the row and column numbers as the Rect holds them: key
// "data", rows 2 to 5 and columns 1 to 3 give "data!R2C1:R5C3". A one-cell Rect still gets both
// corners, unlike the shorter text set_cell_value_on_sheet builds.
std::string rect_detail(std::string_view key, const Rect& r) {
    std::string d(key);
    d += "!R";
    append_uint(d, r.first_row);
    d += "C";
    append_uint(d, r.first_col);
    d += ":R";
    append_uint(d, r.last_row);
    d += "C";
    append_uint(d, r.last_col);
    return d;
}

// Swaps only the sheet key; areas and members stay, so a With block that is open during the rename
// keeps addressing the same cells.
void retarget_with(WithValue& w, std::string_view old_key, std::string_view new_key) {
    if (auto* r = std::get_if<WithValue::Range>(&w.v); r && r->sheet == old_key) r->sheet = std::string(new_key);
    if (auto* s = std::get_if<WithValue::Worksheet>(&w.v); s && s->sheet == old_key) s->sheet = std::string(new_key);
}

void retarget_locals(Locals& l, std::string_view old_key, std::string_view new_key) {
    for (auto& [name, obj] : l.objects) retarget_sheet_in_object_ref(obj, old_key, new_key);
}

// An entry that holds a plain value rather than an object reference passes through untouched.
void retarget_item(CollectionValue& item, std::string_view old_key, std::string_view new_key) {
    if (auto* obj = std::get_if<ObjectRef>(&item.v)) retarget_sheet_in_object_ref(*obj, old_key, new_key);
}

}  // namespace

// The comparison is exact, so both arguments must already be in the form
// model::Workbook::sheet_key returns; a display name could miss its match without any error.
void retarget_sheet_in_object_ref(ObjectRef& obj, std::string_view old_key, std::string_view new_key) {
    if (auto* r = std::get_if<ObjectRef::Range>(&obj.v); r && r->range.sheet == old_key) r->range.sheet = std::string(new_key);
    if (auto* s = std::get_if<ObjectRef::Worksheet>(&obj.v); s && s->sheet == old_key) s->sheet = std::string(new_key);
}

// Returns a copy of the range, so the caller may keep it after the variable is reassigned. `op`
// opens the message: "Union" with a worksheet gives "Union: expected a Range object, got a
// Worksheet reference".
Result<RangeRef> expect_range_ref(const ObjectRef& obj, std::string_view op) {
    auto wrong = [&](std::string_view what) {
        std::string m(op);
        m += ": expected a Range object, got a ";
        m += what;
        m += " reference";
        return fail(std::move(m));
    };
    return std::visit(
        [&](const auto& alt) -> Result<RangeRef> {
            using T = std::decay_t<decltype(alt)>;
            if constexpr (std::is_same_v<T, ObjectRef::Range>) return alt.range;
            else if constexpr (std::is_same_v<T, ObjectRef::Collection>) return wrong("Collection");
            else if constexpr (std::is_same_v<T, ObjectRef::Dictionary>) return wrong("Dictionary");
            else if constexpr (std::is_same_v<T, ObjectRef::ClassInstance>) return wrong("class-module");
            else if constexpr (std::is_same_v<T, ObjectRef::Worksheet>) return wrong("Worksheet");
            else if constexpr (std::is_same_v<T, ObjectRef::Workbook>) return wrong("Workbook");
            else return fail(vba_failure(VbaError::ObjectNotSet));
        },
        obj.v);
}

// Wraps the model's check of the same name so that a refusal also leaves its evidence in
// err.resolution_failure. A passing check does not reset evidence stored earlier.
Status Interpreter::check_sheet_not_protected(std::string_view key, std::string_view display) {
    auto st = wb.check_sheet_not_protected(key, display);
    if (!st) err.resolution_failure = ResolutionFailureKind{ResolutionFailureKind::SheetProtected{std::string(display)}};
    return st;
}

// An integer matches only as index 1; other values are compared as text with the file name,
// ignoring case. Without a file name nothing matches, not even index 1.
bool Interpreter::workbook_matches(const types::Variant& v) const {
    if (v.is_integer()) return v.as_integer() == 1 && wb.workbook_file_name.has_value();
    if (!wb.workbook_file_name) return false;
    return unicode::to_lower(v.to_string()) == unicode::to_lower(*wb.workbook_file_name);
}

Status Interpreter::rename_sheet(std::string_view old_name, std::string_view new_name) {
    // The model goes first: if it refuses the new name, no reference has been touched yet.
    KV_TRY(wb.rename_sheet(old_name, new_name));
    std::string old_key = model::Workbook::sheet_key(old_name);
    std::string new_key = model::Workbook::sheet_key(new_name);
    // References hold keys, not display names, so a rename that leaves the key the same has
    // nothing to retarget.
    if (old_key == new_key) return {};
    retarget_locals(vars.top_level, old_key, new_key);
    // Callers waiting further up the stack need this as well, or their range variables would name
    // a key that is gone once control returns to them.
    for (auto& f : calls.call_frames) retarget_locals(f.locals, old_key, new_key);
    for (auto& [k, obj] : vars.module_objects) retarget_sheet_in_object_ref(obj, old_key, new_key);
    for (auto& [n, arr] : vars.object_arrays)
        for (auto& obj : arr.items) retarget_sheet_in_object_ref(obj, old_key, new_key);
    for (auto& [id, c] : heaps.collections)
        for (auto& e : c.entries) retarget_item(e.value, old_key, new_key);
    for (auto& [id, inst] : heaps.class_instances)
        for (auto& [n, obj] : inst.objects) retarget_sheet_in_object_ref(obj, old_key, new_key);
    for (auto& w : calls.with_stack) retarget_with(w, old_key, new_key);
    return {};
}

Status Interpreter::remove_sheet(std::string_view key, std::string_view display) {
    KV_TRY(check_sheet_not_protected(key, display));
    return wb.remove_sheet(key, display);
}

Status Interpreter::set_cell_value_on_sheet(std::string_view key_in, uint32_t row, uint32_t col, types::Variant given) {
    std::string key(key_in);
    KV_TRY(model::check_cell_bounds(row, col));
    KV_TRY(check_sheet_not_protected(key, key));
    // Reduced to one value before the budget check, so the budget is charged for what the cell
    // will hold and not for a whole array.
    KV_ASSIGN(value, single_cell_value(std::move(given)));
    KV_TRY(check_variant_budget(value));
    KV_TRY(wb.set_cell_value_on_sheet(key, row, col, std::move(value)));
    Rect cell{row, col, row, col};
    std::string detail = key + "!R";
    append_uint(detail, row);
    detail += "C";
    append_uint(detail, col);
    // Recorded after the model accepted the value, so a refused write leaves no trace entry.
    record_trace("cell_change", calls.current_span, std::move(detail));
    // Runs last, so handlers see the new value. A failure from here is returned although the cell
    // has already changed.
    return dispatch_worksheet_change_after_range_write(key, cell);
}

Status Interpreter::set_scalar_range_on_sheet(std::string_view key_in, const Rect& rect, const types::Variant& given) {
    std::string key(key_in);
    KV_TRY(check_sheet_not_protected(key, key));
    // An array is distributed over the cells: one cell takes its first element, a larger
    // rectangle the positions of a VBA array.
    const types::Variant* spread = &given;
    // Owns the converted value while `spread` points at it, so it has to live as long as `value`
    // below. When neither branch applies, `given` is used directly without a copy.
    types::Variant distributed;
    if ((given.is_array() || given.is_vba_array()) && !rect.empty() && rect.cells() == 1) {
        KV_ASSIGN(one, single_cell_value(given));
        distributed = std::move(one);
        spread = &distributed;
    } else if (given.is_vba_array() && !rect.empty()) {
        // Size limits come before spread_vba_array, which builds one item per cell: a 2 by 3
        // rectangle needs 6. The budgets are asked first, so their failure takes precedence over
        // "Out of memory".
        KV_TRY(wb.check_rect_cells(rect.cells()));
        KV_TRY(wb.check_array_elements(rect.cells()));
        if (rect.cells() > uint64_t(types::kMaxArrayElements)) return fail("Out of memory");
        KV_ASSIGN(items, spread_vba_array(given.as_vba_array(), rect.rows(), rect.cols()));
        distributed = types::Variant::array(std::move(items), rect.rows(), rect.cols());
        spread = &distributed;
    }
    const types::Variant& value = *spread;
    KV_TRY(check_variant_budget(value));
    KV_TRY(wb.check_scalar_range(key, rect, value));
    if (value.is_array())
        for (const auto& e : value.as_array()) KV_TRY(check_variant_budget(e));
    record_trace("cell_change", calls.current_span, rect_detail(key, rect));
    KV_TRY(wb.set_scalar_range_on_sheet(key, rect, value));
    return dispatch_worksheet_change_after_range_write(key, rect);
}

Status Interpreter::write_range_ref_value(const RangeRef& range, const types::Variant& value) {
    // Also refuses a range with no area at all, which keeps the front() call below valid.
    if (range.areas.size() != 1)
        return fail("Range.Value: multi-area range has no single .Value \xE2\x80\x94 write through .Areas(n) instead");
    KV_TRY(check_sheet_not_protected(range.sheet, range.sheet));
    return set_scalar_range_on_sheet(range.sheet, range.areas.front(), value);
}

Result<types::Variant> Interpreter::read_range_ref_cells(const RangeRef& range) {
    if (range.areas.size() == 1 && !range.areas.front().empty()) {
        // Past the element limit the block cannot be built even with the budgets off.
        const uint64_t n = range.areas.front().cells();
        // The two budget checks run first so that an exceeded budget is reported as such; "Out of
        // memory" remains for when they let the size through.
        if (n > uint64_t(types::kMaxArrayElements)) {
            KV_TRY(wb.check_rect_cells(n));
            KV_TRY(wb.check_array_elements(n));
            return fail("Out of memory");
        }
    }
    // Must precede the read below, which would otherwise pick up cell values before their formulas
    // are settled.
    for (const Rect& area : range.areas) KV_TRY(settle_formulas_before_reading(range.sheet, area));
    KV_ASSIGN(v, wb.read_range_ref_value(range));
    return vba_cell_number(std::move(v));
}

Result<types::Variant> Interpreter::read_range_ref_value(const RangeRef& range) {
    KV_ASSIGN(v, read_range_ref_cells(range));
    // Number formats are applied before vba_block, while the items still lie in the flat
    // row-by-row order that typed_by_number_formats indexes. A multi-area range skips that step,
    // as there is no single rectangle to index by.
    return vba_block(range.areas.size() == 1 ? typed_by_number_formats(range.sheet, range.areas.front(), std::move(v)) : std::move(v));
}

// Shares the cell read with read_range_ref_value but leaves out the number formats, so a cell's
// format does not affect the type of the result.
Result<types::Variant> Interpreter::read_range_ref_value2(const RangeRef& range) {
    KV_ASSIGN(v, read_range_ref_cells(range));
    return value2_of(vba_block(std::move(v)));
}

types::Variant Interpreter::typed_by_number_formats(std::string_view sheet, const Rect& r, types::Variant v) const {
    const model::Sheet* s = wb.sheet(sheet);
    if (!s || s->number_formats.empty()) return v;
    // One classification per distinct code: a column shares one format.
    const std::string* last_code = nullptr;
    CellFormatKind last_kind = CellFormatKind::Number;
    const auto kind_of = [&](const std::string& code) {
        // Only the last code is remembered: formats A, A, B cost two classifications, A, B, A
        // three. The pointer test spares a string comparison when the same entry comes again, and
        // the pointer stays valid because the formats do not change during the call.
        if (last_code != &code && (!last_code || *last_code != code)) last_kind = cell_format_kind(code);
        last_code = &code;
        return last_kind;
    };
    if (!v.is_array()) {
        auto it = s->number_formats.find(types::CellCoord{r.first_row, r.first_col});
        return it == s->number_formats.end() ? v : typed_cell_number(std::move(v), kind_of(it->second));
    }
    auto& items = v.as_array();
    const uint64_t cols = r.cols();
    // The index computed below relies on one item per cell, so a value of any other size is
    // returned as it came.
    if (items.size() != r.cells()) return v;
    // Only the formats inside the rectangle are visited, row by row.
    for (uint64_t row = r.first_row; row <= r.last_row; ++row) {
        auto it = s->number_formats.lower_bound(types::CellCoord{uint32_t(row), r.first_col});
        for (; it != s->number_formats.end() && it->first.row == row && it->first.col <= r.last_col; ++it) {
            // Row-by-row position: in a rectangle of rows 2 to 4 and columns 2 to 4, the cell at
            // row 3, column 4 is item (3 - 2) * 3 + (4 - 2) = 5.
            auto& item = items[(row - r.first_row) * cols + (it->first.col - r.first_col)];
            item = typed_cell_number(std::move(item), kind_of(it->second));
        }
    }
    return v;
}

// The change event follows a successful clear whatever contents_only says; a protected sheet or a
// refusal by the model returns before it.
Status Interpreter::clear_range_on_sheet(std::string_view key_in, const Rect& rect, bool contents_only) {
    std::string key(key_in);
    KV_TRY(check_sheet_not_protected(key, key));
    KV_TRY(wb.clear_range_on_sheet(key, rect, contents_only));
    return dispatch_worksheet_change_after_range_write(key, rect);
}

}  // namespace korvane::vm
