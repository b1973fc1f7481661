// Sheet designators and Worksheet properties over evaluated values: Worksheets(n) and
// Sheets(n) by tab position or by name, object variables holding a worksheet, Workbooks(...)
// qualifiers, the existence checks with their evidence, Activate, and the Visible, Index and
// Name properties. Range positions from evaluated indexes (Cells, Item, the default member).
#include <cmath>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "vm/names.hpp"
#include "vm/objects.hpp"
#include "vm/values.hpp"
#include "vm/interpreter.hpp"

namespace korvane::vm {

namespace {

using SheetPair = std::pair<std::string, std::string>;

// Adds no quote marks of its own: callers put them at the end of `head` and the start of `tail`.
std::string quoted(std::string_view head, std::string_view text, std::string_view tail) {
    std::string m(head);
    m += text;
    m += tail;
    return m;
}

}  // namespace

// Yields the sheet's key first and the text for messages second. Only an integer Variant counts as
// a tab position, and a position that matches no sheet fails here. Any other value becomes a name
// whose existence is not checked here, so callers run require_sheet_exists before they use the
// key.
Result<SheetPair> Interpreter::resolve_sheet_value(const types::Variant& v) {
    if (v.is_integer()) {
        int64_t n = v.as_integer();
        auto key = wb.sheet_key_at_index(n);
        if (!key) {
            std::string text;
            append_int(text, n);
            // The evidence goes to `err` beside the returned error, which keeps the workbook's own
            // message. A position has no closest name, so no suggestion is given.
            err.resolution_failure = ResolutionFailureKind{ResolutionFailureKind::WorksheetNotFound{
                ResolutionEvidence{"Worksheets(" + text + ")", text, wb.sheet_names(), std::nullopt}}};
            return fail(std::move(key.error()));
        }
        std::string text;
        append_int(text, n);
        // The display half is the number as text, not the tab's name: Worksheets(2) shows as "2"
        // in later messages.
        return SheetPair{std::move(*key), std::move(text)};
    }
    std::string shown = vba_to_str(v);
    return SheetPair{model::Workbook::sheet_key(shown), shown};
}

// `name` is the variable as written and serves the Application test and the messages; the sheet
// itself comes from `obj`. A null `obj` means that no object is held.
Result<SheetPair> Interpreter::resolve_sheet_object(std::string_view name, const ObjectRef* obj) {
    std::string n(name);
    // Application.Range(...) and Application.Cells(...): the active sheet's.
    if (!obj && detail::names_application(*this, n)) return SheetPair{wb.active(), wb.active()};
    // Must follow the Application test, because Application also arrives here with a null `obj`.
    if (!obj) return fail(quoted("'", n, "' is Nothing \xE2\x80\x94 Set was never called"));
    return std::visit(
        [&](const auto& alt) -> Result<SheetPair> {
            using T = std::decay_t<decltype(alt)>;
            // The reference carries one string for its sheet, so it serves as both key and display
            // text.
            if constexpr (std::is_same_v<T, ObjectRef::Worksheet>) return SheetPair{alt.sheet, alt.sheet};
            else if constexpr (std::is_same_v<T, ObjectRef::Application>) return SheetPair{wb.active(), wb.active()};
            else if constexpr (std::is_same_v<T, ObjectRef::Range>) return fail(quoted("'", n, "' is a Range object, not a Worksheet"));
            else if constexpr (std::is_same_v<T, ObjectRef::Collection>) return fail(quoted("'", n, "' is a Collection object, not a Worksheet"));
            else if constexpr (std::is_same_v<T, ObjectRef::Dictionary>) return fail(quoted("'", n, "' is a Dictionary object, not a Worksheet"));
            else if constexpr (std::is_same_v<T, ObjectRef::ClassInstance>) return fail(quoted("'", n, "' is a class-module object, not a Worksheet"));
            else if constexpr (std::is_same_v<T, ObjectRef::Workbook>)
                return fail("'" + n + "' is a Workbook object \xE2\x80\x94 use '" + n +
                            ".Worksheets(name)', not '.Range(...)'/'.Cells(...)' directly");
            else return fail(vba_failure(VbaError::ObjectNotSet));
        },
        obj->v);
}

// At most one name can be offered as available, the open workbook's file name; without one the
// list is empty.
Status Interpreter::require_workbook(const types::Variant& v) {
    if (workbook_matches(v)) return {};
    std::string requested = vba_to_str(v);
    std::vector<std::string> available;
    if (wb.workbook_file_name) available.push_back(*wb.workbook_file_name);
    auto suggested = closest_match(requested, available);
    err.resolution_failure = ResolutionFailureKind{ResolutionFailureKind::WorkbookNotFound{
        ResolutionEvidence{"Workbooks(" + requested + ")", requested, std::move(available), std::move(suggested)}}};
    return fail_unresolved(Unresolved::Workbook, quoted("Workbook '", requested, "' not found"));
}

// The lookup goes by `key` alone; `display` feeds only the message, the evidence and the search
// for a close name.
Status Interpreter::require_sheet_exists(std::string_view display, std::string_view key) {
    if (wb.has_sheet(key)) return {};
    std::vector<std::string> names = wb.sheet_names();
    // Runs before `names` is moved into the evidence below.
    auto suggested = closest_match(display, names);
    err.resolution_failure = ResolutionFailureKind{ResolutionFailureKind::WorksheetNotFound{ResolutionEvidence{
        quoted("Worksheets(\"", display, "\")"), std::string(display), std::move(names), std::move(suggested)}}};
    return fail_unresolved(Unresolved::SheetName, quoted("Sheet '", display, "' not found"));
}

Status Interpreter::activate_sheet(std::string_view key, std::string_view display) {
    KV_TRY(require_sheet_exists(display, key));
    // The workbook takes the display text first and the key second, the reverse of this method.
    // Both are string views, so the compiler would not notice a swap.
    return wb.activate_sheet(display, key);
}

Result<types::Variant> Interpreter::worksheet_property(std::string_view key, std::string_view display, std::string_view property) {
    KV_TRY(require_sheet_exists(display, key));
    if (property == "visible") {
        // The pointer is used without a null test because require_sheet_exists has already found
        // this key.
        switch (wb.sheet(key)->state) {
            // These are Excel's xlSheetVisibility values: 0 hidden, 2 very hidden, -1 visible.
            // set_worksheet_property accepts the same three, so a value read here can be assigned
            // back.
            case model::SheetState::Hidden: return types::Variant::integer(0);
            case model::SheetState::VeryHidden: return types::Variant::integer(2);
            default: return types::Variant::integer(-1);
        }
    }
    if (property == "index") {
        KV_ASSIGN(i, wb.sheet_index(key, display));
        return types::Variant::integer(i);
    }
    if (property == "name") return types::Variant::str(wb.sheet_display_name(key));
    return fail(FailureCode::NotImplemented, quoted("Worksheet property '", property, "' is not implemented"));
}

Status Interpreter::set_worksheet_property(std::string_view key, std::string_view display, std::string_view property,
                                           const types::Variant& value) {
    KV_TRY(require_sheet_exists(display, key));
    if (property == "visible") {
        model::SheetState state;
        // True stands for -1 and False for 0, as VBA converts them. Very hidden has no Boolean
        // form, and a value of another type, such as a Double or a text, is refused.
        if ((value.is_integer() && value.as_integer() == -1) || (value.is_boolean() && value.as_boolean()))
            state = model::SheetState::Visible;
        else if ((value.is_integer() && value.as_integer() == 0) || (value.is_boolean() && !value.as_boolean()))
            state = model::SheetState::Hidden;
        else if (value.is_integer() && value.as_integer() == 2)
            state = model::SheetState::VeryHidden;
        else
            return fail("Worksheet.Visible requires xlSheetVisible, xlSheetHidden, or xlSheetVeryHidden; got " + vba_to_str(value));
        return wb.set_sheet_visibility(key, state);
    }
    if (property == "name") return rename_sheet(key, vba_to_str(value));
    return fail(quoted("Worksheet property '", property, "' is not writable"));
}

// `name` is more than message text: exactly "col" turns on column letters. The result is at least
// 1, but it is not held to the sheet's size here.
Result<uint32_t> to_cell_index(const types::Variant& v, std::string_view name) {
    // A column given by its letters, as Cells(i, "A") names it.
    if (name == "col" && v.is_str() && !v.as_str().empty() && v.as_str().size() <= 3) {
        uint32_t col = 0;
        bool letters = true;
        for (char ch : v.as_str()) {
            const char up = (ch >= 'a' && ch <= 'z') ? char(ch - 32) : ch;
            if (up < 'A' || up > 'Z') {
                letters = false;
                break;
            }
            // Base 26 with digits 1 to 26 and no zero: "AB" gives 1 * 26 + 2 = 28, and "XFD" gives
            // 16384, the last column. Three letters at most cannot overflow.
            col = col * 26 + uint32_t(up - 'A' + 1);
        }
        // Text such as "12" or "XFE" (16385) falls through to the numeric conversion.
        if (letters && col <= 16384) return col;
    }
    KV_ASSIGN(d, to_f64(v));
    // Zero, negatives, fractions and NaN fail this test. Large values, infinity included, are
    // clamped first, because casting a double beyond the range of uint32_t is undefined.
    if (d >= 1 && d == std::trunc(d)) return d >= 4294967295.0 ? uint32_t(4294967295u) : static_cast<uint32_t>(d);
    std::string m = "Cell ";
    m += name;
    m += " must be a positive integer, got ";
    m += float_display(d);
    return fail(std::move(m));
}

Result<RangeRef> relative_cell_ref(const RangeRef& range, const types::Variant& row, const types::Variant& col) {
    // The row is converted first, so its error is the one reported when both are bad.
    KV_ASSIGN(r, to_cell_index(row, "row"));
    KV_ASSIGN(c, to_cell_index(col, "col"));
    return model::relative_cell_ref(range, r, c);
}

Result<RangeRef> range_default_item(const RangeRef& range, std::span<const types::Variant> args) {
    if (args.size() == 2) return relative_cell_ref(range, args[0], args[1]);
    if (args.size() == 1) {
        // This label is not "col", so a lone "A" is not read as a column letter.
        KV_ASSIGN(i, to_cell_index(args[0], "Range.Item index"));
        return model::range_default_item(range, i);
    }
    std::string m = "Range default member expects one or two arguments, got ";
    append_uint(m, args.size());
    return fail(std::move(m));
}

}  // namespace korvane::vm
