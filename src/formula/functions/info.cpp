// The information functions: type tests, TYPE, ERROR.TYPE, N, NA, ISREF, ISFORMULA,
// FORMULATEXT, CELL, INFO, SHEET and SHEETS.
//
// ISREF, ISFORMULA, FORMULATEXT, SHEET, SHEETS and CELL's reference look at their argument's
// node instead of evaluating it. The type tests, TYPE, ERROR.TYPE and N see a failing argument
// as the error value a cell shows for that failure (MOD(5,0) is #DIV/0!, a failed lookup #N/A,
// a text read as a number #VALUE!), as a spreadsheet does; a failure that ends the
// recalculation (a deadline, cancellation, a budget) is passed on.
#include <cmath>
#include <optional>
#include <string>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/function_names.hpp"
#include "formula/eval/range_span.hpp"
#include "formula/eval/sheet_context.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/numeric_kernel.hpp"
#include "formula/functions/registry.hpp"
#include "formula/rewrite.hpp"
#include "formula/workbook/failure_values.hpp"

namespace korvane::formula::functions {

namespace {

using ast::ExprKind;
using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Tag;
using types::Variant;
using types::VariantList;
using Args = std::span<const FormulaExpr>;

// The argument's value, a failure as its error value.
Result<Variant> inspected(Args args, const CellSource& cells) {
    return workbook::as_error_value(eval::evaluate(args[0], cells));
}

// A type test over the evaluated argument.
template <class Test>
Result<Variant> type_test(Args args, const CellSource& cells, Test test) {
    KV_ASSIGN(v, inspected(args, cells));
    return Variant::boolean(test(v));
}

Result<Variant> func_isblank(std::string_view, Args args, const CellSource& cells) {
    return type_test(args, cells, [](const Variant& v) { return v.is_empty(); });
}
Result<Variant> func_iserror(std::string_view, Args args, const CellSource& cells) {
    return type_test(args, cells, [](const Variant& v) { return v.is_error(); });
}
// ISERR: any error value but #N/A.
Result<Variant> func_iserr(std::string_view, Args args, const CellSource& cells) {
    return type_test(args, cells, [](const Variant& v) { return v.is_error() && v.as_error() != ExcelError::NA; });
}
Result<Variant> func_islogical(std::string_view, Args args, const CellSource& cells) {
    return type_test(args, cells, [](const Variant& v) { return v.is_boolean(); });
}
Result<Variant> func_isna(std::string_view, Args args, const CellSource& cells) {
    return type_test(args, cells, [](const Variant& v) { return v.is_error() && v.as_error() == ExcelError::NA; });
}
Result<Variant> func_isnontext(std::string_view, Args args, const CellSource& cells) {
    return type_test(args, cells, [](const Variant& v) { return !v.is_str(); });
}
Result<Variant> func_isnumber(std::string_view, Args args, const CellSource& cells) {
    return type_test(args, cells, [](const Variant& v) { return v.is_number(); });
}
Result<Variant> func_istext(std::string_view, Args args, const CellSource& cells) {
    return type_test(args, cells, [](const Variant& v) { return v.is_str(); });
}

// ISEVEN and ISODD, told apart by the name.
Result<Variant> func_parity(std::string_view name, Args args, const CellSource& cells) {
    auto v = eval::evaluate(args[0], cells);
    if (!v) return v;
    if (v->is_error()) return v;  // ISEVEN(NA()) is #N/A
    KV_TRY(refuse_logical(*v));   // ISODD(TRUE) is #VALUE!: a logical value is no number here
    auto d = eval::to_float(*v);
    if (!d) return fail(std::move(d.error()));
    if (!std::isfinite(*d) || std::fabs(*d) > kTwoPow63) return Variant::error(ExcelError::Num);
    const double t = std::trunc(*d);
    // |t| <= 2^63: the parity of a float that large is even, fmod reads it exactly.
    const bool odd = std::fmod(std::fabs(t), 2.0) == 1.0;
    return Variant::boolean(name == "ISODD" ? odd : !odd);
}

// TYPE: a reference to several cells is an array (64), one to a single cell (A1:A1) that
// cell's value.
Result<Variant> func_type_fn(std::string_view, Args args, const CellSource& cells) {
    const bool range = args[0].kind == ast::ExprKind::RangeRef;
    auto v = range ? workbook::as_error_value(eval::operand_value(args[0], cells)) : inspected(args, cells);
    if (!v) return v;
    if (range && v->is_array() && v->as_array().size() == 1) *v = Variant(v->as_array().front());
    switch (v->tag()) {
        case Tag::Str: return Variant::integer(2);
        case Tag::Boolean: return Variant::integer(4);
        case Tag::Error: return Variant::integer(16);
        case Tag::Array:
        case Tag::VbaArray:
        case Tag::Record: return Variant::integer(64);
        default: return Variant::integer(1);
    }
}

Result<Variant> func_error_type(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(value, inspected(args, cells));
    if (!value.is_error()) return Variant::error(ExcelError::NA);
    switch (value.as_error()) {
        case ExcelError::Null: return Variant::integer(1);
        case ExcelError::DivZero: return Variant::integer(2);
        case ExcelError::Value: return Variant::integer(3);
        case ExcelError::Ref: return Variant::integer(4);
        case ExcelError::Name: return Variant::integer(5);
        case ExcelError::Num: return Variant::integer(6);
        case ExcelError::NA: return Variant::integer(7);
        case ExcelError::Spill: return Variant::integer(9);
        case ExcelError::Calc: return Variant::integer(14);
        default: return Variant::error(ExcelError::NA);
    }
}

Result<Variant> func_n(std::string_view, Args args, const CellSource& cells) {
    auto v = inspected(args, cells);
    if (!v) return v;
    switch (v->tag()) {
        case Tag::Integer:
        case Tag::Float:
        case Tag::Error: return v;
        case Tag::Date:
            if (v->as_date_serial() != static_cast<double>(v->as_date())) return Variant::float_(v->as_date_serial());
            return Variant::integer(v->as_date());
        case Tag::Boolean: return Variant::integer(v->as_boolean() ? 1 : 0);
        default: return Variant::integer(0);
    }
}

Result<Variant> func_na(std::string_view, Args, const CellSource&) {
    return Variant::error(ExcelError::NA);
}

// A written reference is one; an OFFSET, INDEX or INDIRECT call is one when it builds a
// reference: not when it gives an error (INDIRECT("bad"), INDEX past its range) nor when INDEX
// selects from a value that is no reference (INDEX({1,2}, 1)).
Result<Variant> func_isref(std::string_view, Args args, const CellSource& cells) {
    const FormulaExpr& a = args[0];
    if (a.is_ref()) return Variant::boolean(true);
    if (a.kind != ExprKind::Call) return Variant::boolean(false);
    if (a.name() == ast::kReferenceUnion) return Variant::boolean(true);
    const std::string name = unicode::ascii_upper(a.name());
    if (name != "OFFSET" && name != "INDIRECT" && name != "INDEX") return Variant::boolean(false);
    auto built = eval::built_reference(a, cells);
    if (!built) {
        // A failure that is an error value is no reference; one that ends the recalculation
        // (a limit) still ends it.
        KV_TRY(workbook::as_error_value(fail(std::move(built.error()))));
        return Variant::boolean(false);
    }
    if (*built) return Variant::boolean((*built)->kind != ExprKind::Value);
    // No block here (another sheet's cells, INDEX over a value or with an index array): a
    // reference unless its value is an error or INDEX selects from no reference.
    KV_ASSIGN(v, workbook::as_error_value(eval::evaluate(a, cells)));
    return Variant::boolean(!v.is_error() && (name != "INDEX" || (!a.children.empty() && a.children[0].is_ref())));
}

bool holds_formula(const CellSource& cells, uint32_t row, uint32_t col) { return cells.formula_at(row, col) != nullptr; }

Result<Variant> func_isformula(std::string_view, Args args, const CellSource& cells) {
    const FormulaExpr& a = args[0];
    if (a.kind == ExprKind::CellRef) return Variant::boolean(holds_formula(cells, a.start.row, a.start.col));
    if (a.kind != ExprKind::RangeRef) return Variant::boolean(false);
    // Rows from the first corner's to the second's, in whichever direction they were written.
    const int64_t r0 = a.start.row, r1 = a.end.row, c0 = a.start.col, c1 = a.end.col;
    const int64_t rstep = r1 >= r0 ? 1 : -1, cstep = c1 >= c0 ? 1 : -1;
    const uint64_t count = uint64_t(std::llabs(r1 - r0) + 1) * uint64_t(std::llabs(c1 - c0) + 1);
    if (count > eval::kMaxCollectedCells)
        return fail("Range too large (" + std::to_string(count) + " cells); maximum is 1,000,000");
    VariantList out;
    out.reserve(count);
    for (int64_t r = r0;; r += rstep) {
        for (int64_t c = c0;; c += cstep) {
            out.push_back(Variant::boolean(holds_formula(cells, uint32_t(r), uint32_t(c))));
            if (c == c1) break;
        }
        if (r == r1) break;
    }
    return Variant::array(std::move(out), uint64_t(std::llabs(r1 - r0) + 1), uint64_t(std::llabs(c1 - c0) + 1));
}

// The formula of the reference's first cell as its user reads it (rewrite::formula_user_form:
// =ERF.PRECISE(A2), not the =_xlfn.ERF.PRECISE(A2) a file holds). The reference may be written
// or built by OFFSET, INDEX or INDIRECT.
Result<Variant> func_formulatext(std::string_view, Args args, const CellSource& cells) {
    const FormulaExpr* a = &args[0];
    std::optional<FormulaExpr> built;
    if (a->kind == ExprKind::Call && (eval::is_offset_call(*a) || a->name() == "INDEX" || a->name() == "INDIRECT")) {
        auto reference = eval::built_reference(*a, cells);
        // A text that names no cell is the error its cell shows (#REF!); a failure that ends
        // the recalculation still ends it.
        if (!reference) return workbook::as_error_value(fail(std::move(reference.error())));
        if (*reference) {
            built = std::move(**reference);
            a = &*built;
        }
    }
    if (a->kind == ExprKind::Value && a->value && a->value->is_error()) return *a->value;
    if (!a->is_ref()) return Variant::error(ExcelError::Value);
    const std::string* text = cells.formula_at(a->start.row, a->start.col);
    if (!text) return Variant::error(ExcelError::NA);
    // A formula loaded from a file is kept without its "="; the text shown starts with one.
    std::string shown = rewrite::formula_user_form(*text);
    if (!shown.starts_with('=')) shown.insert(shown.begin(), '=');
    return Variant::str(std::move(shown));
}

Result<Variant> func_cell(std::string_view, Args args, const CellSource& cells) {
    auto info = eval::evaluate(args[0], cells);
    if (!info) return info;
    const std::string kind = unicode::to_lower(eval::to_str(*info));
    uint32_t row = 1, col = 1;
    // A deleted reference is #REF!, where it read as A1 (CELL("row", #REF!) was 1).
    if (args.size() == 2) {
        KV_ASSIGN(deleted, deleted_reference(args[1], cells));
        if (deleted) return std::move(*deleted);
    }
    if (args.size() == 2 && args[1].is_ref()) {
        row = args[1].start.row;
        col = args[1].start.col;
    }
    // The value is read at the stored row; the row reported is the sheet's own.
    if (kind == "address") {
        std::string out = "$" + eval::col_to_letter(col) + "$" + std::to_string(eval::sheet_row(row));
        return Variant::str(std::move(out));
    }
    if (kind == "col") return Variant::integer(col);
    if (kind == "row") return Variant::integer(eval::sheet_row(row));
    if (kind == "contents") return cells.value_copy(row, col);
    if (kind == "type") {
        const Variant* v = cells.value_at(row, col);
        if (!v || v->is_empty()) return Variant::str("b");
        return Variant::str(v->is_str() ? "l" : "v");
    }
    if (kind == "width") return Variant::integer(8);
    if (kind == "color") return Variant::integer(0);
    if (kind == "prefix" || kind == "format" || kind == "filename") return Variant::str("");
    if (kind == "parentheses" || kind == "protect") return Variant::integer(0);
    // A kind no spreadsheet knows is #VALUE!, not a number that reads as an answer.
    return Variant::error(ExcelError::Value);
}

Result<Variant> func_info(std::string_view, Args args, const CellSource& cells) {
    auto v = eval::evaluate(args[0], cells);
    if (!v) return v;
    const std::string kind = unicode::ascii_lower(eval::to_str(*v));
    if (kind == "osversion") return Variant::str("linux");
    if (kind == "release") return Variant::str("1.0.14");
    if (kind == "system") return Variant::str("pcdos");
    if (kind == "recalc") return Variant::str("Automatic");
    return Variant::error(ExcelError::NA);
}

bool names_a_sheet(const FormulaExpr& a) { return a.is_ref() || a.kind == ExprKind::Call; }

// SHEET: the tab position of the sheet a reference lies on, of the sheet a text names (#N/A
// for a name the workbook lacks), or of the formula's own sheet. A reference carries its
// prefix outside a recalculation and lies in its sheet's row band inside one; a reference
// built by a call (INDIRECT, OFFSET) counts as the formula's own sheet. A name that names
// nothing is #NAME?; a value that is neither a text nor a reference (SHEET(1)) names no sheet:
// #N/A.
Result<Variant> func_sheet(std::string_view, Args args, const CellSource& cells) {
    const eval::SheetContext context = eval::current_sheet_context();
    const auto own = Variant::integer(context.sheet_number);
    // A bare name that is no function's (a name LET binds, or one that names nothing) is read
    // as the value it stands for.
    const bool name_alone = !args.empty() && args[0].is_bare_name() && eval::function_index(args[0].name()) < 0;
    if (args.empty() || (args[0].kind == ExprKind::Call && !name_alone)) return own;
    const FormulaExpr& a = args[0];
    if (a.is_ref()) {
        if (!context.sheets) return own;
        std::optional<uint32_t> at = a.sheet ? context.sheets->tab_position(a.sheet->name)
                                             : context.sheets->tab_position_of_row(a.start.row);
        if (a.sheet && !at) return Variant::error(ExcelError::Ref);
        return at ? Variant::integer(*at) : own;
    }
    auto v = eval::evaluate(a, cells);
    if (!v) return v;
    if (v->is_error()) return v;
    if (!v->is_str()) return Variant::error(ExcelError::NA);
    if (!context.sheets) return Variant::error(ExcelError::NA);
    const auto at = context.sheets->tab_position(v->as_str());
    return at ? Variant::integer(*at) : Variant::error(ExcelError::NA);
}

Result<Variant> func_sheets(std::string_view, Args args, const CellSource& cells) {
    if (args.empty()) return Variant::integer(eval::current_sheet_context().sheet_count);
    // A reference that an edit deleted (#REF! in its place) is #REF!, as for any reference
    // that is not valid.
    KV_ASSIGN(deleted, deleted_reference(args[0], cells));
    if (deleted) return std::move(*deleted);
    if (!names_a_sheet(args[0])) return Variant::error(ExcelError::Value);
    return Variant::integer(1);
}

}  // namespace

void install_info_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"ISBLANK", 1, 1, func_isblank, kEach},
        {"ISERROR", 1, 1, func_iserror, kEach},
        {"ISERR", 1, 1, func_iserr, kEach},
        {"ISEVEN", 1, 1, func_parity, kEach},
        {"ISODD", 1, 1, func_parity, kEach},
        {"ISFORMULA", 1, 1, func_isformula, kXlfn},
        {"ISLOGICAL", 1, 1, func_islogical, kEach},
        {"ISNA", 1, 1, func_isna, kEach},
        {"ISNONTEXT", 1, 1, func_isnontext, kEach},
        {"ISNUMBER", 1, 1, func_isnumber, kEach},
        {"ISREF", 1, 1, func_isref},
        {"ISTEXT", 1, 1, func_istext, kEach},
        {"TYPE", 1, 1, func_type_fn},
        {"ERROR.TYPE", 1, 1, func_error_type, kEach},
        {"N", 1, 1, func_n, kEach},
        {"NA", 0, 0, func_na},
        {"FORMULATEXT", 1, 1, func_formulatext, kXlfn},
        {"CELL", 1, 2, func_cell},
        {"INFO", 1, 1, func_info},
        {"SHEET", 0, 1, func_sheet, kXlfn},
        {"SHEETS", 0, 1, func_sheets, kXlfn},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
