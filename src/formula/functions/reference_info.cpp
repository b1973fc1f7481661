// The reference-information family: ADDRESS, ROW, COLUMN, ROWS, COLUMNS and AREAS, which
// describe references without reading cells, and HYPERLINK and SINGLE beside them. ROW reports
// the row as the reference's own sheet numbers it, in the cross-sheet pass as per sheet.
#include <cmath>
#include <optional>
#include <string>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/intersection.hpp"
#include "formula/eval/range_span.hpp"
#include "formula/eval/shapes.hpp"
#include "formula/eval/sheet_context.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/registry.hpp"
#include "types/a1.hpp"

namespace korvane::formula::eval {

namespace {

using Args = std::span<const FormulaExpr>;

Result<double> number_argument(const FormulaExpr& arg, const CellSource& cells) {
    auto v = evaluate(arg, cells);
    if (!v) return fail(std::move(v.error()));
    return to_float(*v);
}

}  // namespace

std::string num_to_col_letter(uint32_t n) { return col_to_letter(n); }

namespace {

// Whether a sheet name must be quoted in a reference: anything but a plain identifier (a
// letter, an underscore or a non-ASCII character first; then those and digits), and a name that
// reads as a cell in either style (A1, XFD10, R1C1, R, C5), which a reader would take for one.
bool sheet_name_needs_quotes(std::string_view name) {
    const auto is_letter = [](unsigned char ch) { return (ch | 0x20) >= 'a' && (ch | 0x20) <= 'z'; };
    const auto is_digit = [](unsigned char ch) { return ch >= '0' && ch <= '9'; };
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(name[i]);
        const bool plain = is_letter(ch) || ch == '_' || ch >= 0x80 || (i > 0 && is_digit(ch));
        if (!plain) return true;
    }
    // A1: one to three letters up to XFD, then a row from 1 to 1,048,576.
    size_t letters = 0;
    while (letters < name.size() && is_letter(static_cast<unsigned char>(name[letters]))) ++letters;
    if (letters >= 1 && letters <= 3 && letters < name.size() && name.size() - letters <= 7) {
        bool digits = true;
        for (char ch : name.substr(letters)) digits = digits && is_digit(static_cast<unsigned char>(ch));
        const auto cell = digits ? types::parse_cell_addr(name) : std::nullopt;
        if (cell && cell->row >= 1 && cell->row <= types::kMaxRows && cell->col <= types::kMaxCols) return true;
    }
    // R1C1: R with optional digits, C with optional digits, or both in that order.
    const std::string upper = unicode::ascii_upper(name);
    size_t i = 0;
    bool part = false;
    if (i < upper.size() && upper[i] == 'R') {
        part = true;
        for (++i; i < upper.size() && is_digit(static_cast<unsigned char>(upper[i]));) ++i;
    }
    if (i < upper.size() && upper[i] == 'C') {
        part = true;
        for (++i; i < upper.size() && is_digit(static_cast<unsigned char>(upper[i]));) ++i;
    }
    return part && i == upper.size();
}

// The sheet prefix of ADDRESS: the name, quoted where it needs it with its quotes doubled,
// and "!". An empty name gives the "!" alone.
std::string sheet_prefix(std::string_view name) {
    std::string out;
    if (!sheet_name_needs_quotes(name)) {
        out.assign(name);
    } else {
        out += '\'';
        for (char ch : name) {
            out += ch;
            if (ch == '\'') out += '\'';
        }
        out += '\'';
    }
    out += '!';
    return out;
}

// ADDRESS(row, column, [abs_num], [a1], [sheet]). The numbers are cut toward zero. abs_num is
// 1 to 4, else #VALUE!. An absolute part (every part of the A1 style) must name a row or column
// of the sheet, else #VALUE! (ADDRESS(0, 1) names no cell); a relative part of the R1C1 style
// is an offset and may be zero or negative (R[-1]C[2]), within a sheet's extent.
Result<Variant> func_address(std::string_view, Args args, const CellSource& cells) {
    auto row = number_argument(args[0], cells);
    if (!row) return fail(std::move(row.error()));
    auto col = number_argument(args[1], cells);
    if (!col) return fail(std::move(col.error()));
    double abs_num = 1;
    if (args.size() >= 3) {
        auto a = number_argument(args[2], cells);
        if (!a) return fail(std::move(a.error()));
        abs_num = std::trunc(*a);
    }
    if (!(abs_num >= 1 && abs_num <= 4)) return Variant::error(ExcelError::Value);
    // a1: omitted or left empty is the A1 style; an error value is the answer; text is no
    // style (#VALUE!); numbers and Booleans by their truth.
    bool a1_style = true;
    if (args.size() >= 4 && args[3].kind != ast::ExprKind::EmptyArg) {
        auto flag = evaluate(args[3], cells);
        if (!flag) return flag;
        if (flag->is_error()) return Variant::error(flag->as_error());
        if (flag->is_str()) return Variant::error(ExcelError::Value);
        a1_style = is_truthy(*flag);
    }
    const bool row_absolute = abs_num == 1 || abs_num == 2;
    const bool col_absolute = abs_num == 1 || abs_num == 3;
    // A part as a whole number, or nothing where it names no row or column (NaN included).
    const auto part = [&](double x, bool absolute, double extent) -> std::optional<int64_t> {
        const double t = std::trunc(x);
        const bool fits = absolute || a1_style ? t >= 1 && t <= extent : t > -extent && t < extent;
        if (!fits) return std::nullopt;
        return static_cast<int64_t>(t);
    };
    const auto r = part(*row, row_absolute, double(types::kMaxRows));
    const auto c = part(*col, col_absolute, double(types::kMaxCols));
    if (!r || !c) return Variant::error(ExcelError::Value);
    std::string out;
    if (args.size() >= 5 && args[4].kind != ast::ExprKind::EmptyArg) {
        auto sheet = evaluate(args[4], cells);
        if (!sheet) return sheet;
        if (sheet->is_error()) return Variant::error(sheet->as_error());
        out = sheet_prefix(to_str(*sheet));
    }
    if (a1_style) {
        if (col_absolute) out += '$';
        out += num_to_col_letter(static_cast<uint32_t>(*c));
        if (row_absolute) out += '$';
        out += std::to_string(*r);
    } else {
        // R1C1: an absolute part is the number itself, a relative one the offset in brackets.
        out += 'R';
        out += row_absolute ? std::to_string(*r) : "[" + std::to_string(*r) + "]";
        out += 'C';
        out += col_absolute ? std::to_string(*c) : "[" + std::to_string(*c) + "]";
    }
    return Variant::str(std::move(out));
}

// ROW (rows) and COLUMN of a reference: its row or column number, and for a reference of
// several rows (columns) the column (row) array of their numbers, as spreadsheets give it to
// SUMPRODUCT, SMALL(IF(...)) and spilled formulas; a whole column gives all of a sheet's row
// numbers (SUMPRODUCT(ROW(A:A)) adds 1 to 1,048,576).
Variant position_of(const FormulaExpr& ref, bool rows) {
    if (ref.kind == ast::ExprKind::CellRef) return Variant::integer(rows ? sheet_row(ref.start.row) : ref.start.col);
    const CellBlock b = written_block(ref);
    const uint32_t first = rows ? b.top : b.left, last = rows ? b.bottom : b.right;
    const uint64_t count = uint64_t(last) - first + 1;
    if (count == 1) return Variant::integer(rows ? sheet_row(first) : first);
    VariantList out;
    out.reserve(size_t(count));
    for (uint64_t i = first; i <= last; ++i) out.push_back(Variant::integer(rows ? sheet_row(uint32_t(i)) : int64_t(i)));
    return rows ? Variant::array(std::move(out), count, 1) : Variant::array(std::move(out), 1, count);
}

// ROW (rows) and COLUMN: the numbers of a written reference or of the one OFFSET, INDIRECT or
// INDEX builds; without an argument the formula's own cell (1 where no cell is known); the
// error an expression evaluates to; 1 for any other expression.
Result<Variant> position_of_reference(Args args, const CellSource& cells, bool rows) {
    if (args.empty()) {
        const SheetContext context = current_sheet_context();
        const uint32_t at = rows ? context.cell_row : context.cell_col;
        return Variant::integer(at > 0 ? at : 1);
    }
    const FormulaExpr& a = args[0];
    if (a.is_ref()) return position_of(a, rows);
    KV_ASSIGN(built, built_reference(a, cells));
    if (built && built->kind == ast::ExprKind::Value) return evaluate(*built, cells);  // the call's error value
    if (built) return position_of(*built, rows);
    auto v = evaluate(a, cells);
    if (!v) return v;
    // An error value (a reference a deletion took: ROW(#REF!)) is the answer.
    if (v->is_error()) return v;
    return Variant::integer(1);
}

Result<Variant> func_row(std::string_view, Args args, const CellSource& cells) { return position_of_reference(args, cells, true); }
Result<Variant> func_column(std::string_view, Args args, const CellSource& cells) {
    return position_of_reference(args, cells, false);
}

// A reference, an array constant or SEQUENCE is measured without evaluating its data, and so is
// the reference OFFSET, INDIRECT or INDEX builds (ROWS(INDIRECT("1:5")) reads no cell); anything
// else is evaluated and its value measured (a single value is 1 x 1, an error value is itself).
Result<Variant> dimension_of(Args args, const CellSource& cells, bool rows) {
    auto dims = formula_array_dimensions(args[0], cells);
    if (!dims) return fail(std::move(dims.error()));
    if (*dims) return Variant::integer(rows ? (*dims)->rows : (*dims)->cols);
    KV_ASSIGN(built, built_reference(args[0], cells));
    if (built && built->kind == ast::ExprKind::Value) return evaluate(*built, cells);  // the call's error value
    if (built) {
        const CellBlock b = built->kind == ast::ExprKind::CellRef ? CellBlock{built->start.row, built->start.col,
                                                                              built->start.row, built->start.col}
                                                                    : written_block(*built);
        return Variant::integer(static_cast<int64_t>(rows ? b.rows() : b.cols()));
    }
    KV_ASSIGN(v, evaluate(args[0], cells));
    if (v.is_error()) return v;  // ROWS(#REF!) of a reference a deletion took is #REF!
    const Shape s = value_shape(v);
    return Variant::integer(static_cast<int64_t>(rows ? s.rows : s.cols));
}

Result<Variant> func_rows(std::string_view, Args args, const CellSource& cells) { return dimension_of(args, cells, true); }
Result<Variant> func_columns(std::string_view, Args args, const CellSource& cells) { return dimension_of(args, cells, false); }

Result<Variant> func_areas(std::string_view, Args args, const CellSource& cells) {
    const FormulaExpr& a = args[0];
    // A reference that an edit deleted (#REF! in its place) is #REF!, not a value (#VALUE!).
    KV_ASSIGN(deleted, functions::deleted_reference(a, cells));
    if (deleted) return std::move(*deleted);
    if (a.is_ref()) return Variant::integer(1);
    if (a.kind == ast::ExprKind::Call && a.name() == ast::kReferenceUnion)
        return Variant::integer(static_cast<int64_t>(union_areas(a).size()));
    if (a.kind == ast::ExprKind::Call) {
        const std::string name = unicode::ascii_upper(a.name());
        if (name == "INDIRECT" || name == "OFFSET") return Variant::integer(1);
    }
    return Variant::error(ExcelError::Value);
}

// HYPERLINK(link, [friendly_name]) shows the friendly name as the value it is (a number stays a
// number; an empty cell shows 0, as a reference to it does), else the link's text; an error
// value in either is the result.
Result<Variant> func_hyperlink(std::string_view, Args args, const CellSource& cells) {
    auto link = evaluate(args[0], cells);
    if (!link) return link;
    if (link->is_error()) return link;
    if (args.size() == 2) {
        auto friendly = evaluate(args[1], cells);
        if (!friendly || !friendly->is_empty()) return friendly;
        return Variant::integer(0);
    }
    return Variant::str(to_str(*link));
}

// SINGLE(x), written @x: one value, as a legacy formula reads x: a range is intersected with the
// formula's row or column, an array gives its top-left element.
Result<Variant> func_single(std::string_view, Args args, const CellSource& cells) {
    IntersectionScope scope;
    auto v = evaluate(args[0], cells);
    if (!v) return v;
    if (v->is_array() && v->as_array().empty()) return fail("SINGLE: empty array");
    return first_element(std::move(*v));
}

// ANCHORARRAY(A1), written A1#: the array of the formula at A1. A recalculation reads a spilled
// array from the cells it spilled into (the reference is replaced by their range before the
// formula is evaluated); here is the array the formula holds before it spills. A cell that
// holds no array is no spill's anchor.
Result<Variant> func_anchorarray(std::string_view, Args args, const CellSource& cells) {
    if (args[0].kind != ast::ExprKind::CellRef) return fail("ANCHORARRAY: argument must be a cell reference");
    auto v = evaluate(args[0], cells);
    if (!v) return v;
    if (!v->is_array()) return Variant::error(types::ExcelError::Ref);
    return v;
}

}  // namespace

}  // namespace korvane::formula::eval

namespace korvane::formula::functions {

void install_reference_info_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"ADDRESS", 2, kAnyCount, eval::func_address, kEach},
        {"ROW", 0, kAnyCount, eval::func_row},
        {"COLUMN", 0, kAnyCount, eval::func_column},
        {"ROWS", 1, 1, eval::func_rows},
        {"COLUMNS", 1, 1, eval::func_columns},
        {"AREAS", 1, 1, eval::func_areas},
        {"HYPERLINK", 1, 2, eval::func_hyperlink},
        {"SINGLE", 1, 1, eval::func_single, kXlfn},
        {"ANCHORARRAY", 1, 1, eval::func_anchorarray, kXlfn},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
