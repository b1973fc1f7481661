// The database functions DSUM, DCOUNT, DCOUNTA, DAVERAGE, DMAX, DMIN, DPRODUCT, DSTDEV,
// DSTDEVP, DVAR, DVARP and DGET. A database is a written range whose first row names the
// fields; a criteria range's rows are alternatives (OR) whose conditions must all hold (AND).
// Corners are taken as written: the first gives the header row and first column.
//
// A criteria cell under a heading that names a field tests that field with the criteria
// matcher (parse_criteria, matches_parsed), as COUNTIF tests a cell, except that a plain text
// matches the texts it begins (field_criterion). Headings are matched by their texts (a heading
// TRUE or 1 names the field headed TRUE or 1). A criteria cell under any
// other heading (a blank one, a logical value, a text naming no field) is a computed criterion,
// as spreadsheets read one: a formula there is evaluated for each record with its relative
// references moved from the first record to that record (=C7>AVERAGE($C$7:$C$10) tests C8 for
// the second record), and the record passes when it gives TRUE; a constant there gives the
// same answer for every record.
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/criteria.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/sheet_context.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/array_support.hpp"
#include "formula/functions/range_extent.hpp"
#include "formula/functions/registry.hpp"
#include "formula/parser.hpp"

namespace korvane::formula::eval {

using functions::arrays::Args;

namespace {

// A computed criterion: the criteria cell's formula with its references placed in the cells
// the function reads (the row band of its sheet in a combined map), as it reads at the first
// record; or the constant the cell holds.
struct ComputedCriterion {
    std::optional<FormulaExpr> formula;
    bool constant_passes = false;
};

// One criteria row: its field conditions and its computed criteria, all of which must hold.
struct DbCriteriaRow {
    std::vector<std::pair<uint32_t, ParsedCriteria>> fields;  // database column, criterion
    std::vector<ComputedCriterion> computed;
};

struct DbCtx {
    std::vector<DbCriteriaRow> criteria_rows;
    uint32_t header_row = 0;
    uint32_t last_row = 0;
    uint32_t field_col = 0;
};

// The corners of a database or criteria range as written, a whole-column reference ending at
// its last stored row.
struct TableCorners {
    struct Corner {
        uint32_t row = 0, col = 0;
    } start, end;
};

TableCorners table_corners(const FormulaExpr& range, const CellSource& cells) {
    const WrittenCorners w = read_corners(range, cells);
    return {{uint32_t(w.r1), uint32_t(w.c1)}, {uint32_t(w.r2), uint32_t(w.c2)}};
}

// The error value a database function answers instead of aggregating: #VALUE! for a field
// column beyond the database and for a database without a record row.
struct DbError {
    ExcelError error = ExcelError::Value;
};

// The field argument as an absolute column, or DbError.
Result<std::variant<uint32_t, DbError>> resolve_db_field(const TableCorners& database, const Variant& field,
                                                         const CellSource& cells) {
    const uint64_t first = database.start.col, last = database.end.col;
    uint64_t col = 0;
    if (field.is_integer() || field.is_float()) {
        const double d = field.is_integer() ? static_cast<double>(field.as_integer()) : std::trunc(field.as_float());
        const int64_t n = field.is_integer() ? field.as_integer() : sat_i64(d);
        if (n < 1) return fail("DGET: field index must be >= 1");
        col = first + static_cast<uint64_t>(n) - 1;
    } else if (field.is_str()) {
        bool found = false;
        for (uint64_t c = first; c <= last; ++c) {
            if (text_eq_ascii_ci(to_str(cell_val(cells, database.start.row, static_cast<uint32_t>(c))), field.as_str())) {
                col = c;
                found = true;
                break;
            }
        }
        if (!found) return fail("DGET: field '" + field.as_str() + "' not found in database header");
    } else {
        return fail("DGET: field argument must be a column number or field name string");
    }
    if (col > last) return DbError{};
    return static_cast<uint32_t>(col);
}

std::string table_message(std::string_view name) { return std::string(name) + ": table argument must be a range"; }

// Adds `by` to a row, refusing to leave the coordinate space.
bool move_row(uint32_t& row, int64_t by) {
    const int64_t moved = int64_t(row) + by;
    if (moved < 0 || moved > int64_t(UINT32_MAX)) return false;
    row = uint32_t(moved);
    return true;
}

// Moves every reference of a tree down by `by` rows: all rows (`relative_only` false) or only
// the rows written without "$". A whole-column reference keeps its rows when moving relative
// rows. False when a row would leave the coordinate space.
bool move_references(FormulaExpr& root, int64_t by, bool relative_only) {
    std::vector<FormulaExpr*> stack{&root};
    while (!stack.empty()) {
        FormulaExpr& e = *stack.back();
        stack.pop_back();
        if (e.is_ref() && !(relative_only && e.extent == ast::RefExtent::Columns)) {
            if ((!relative_only || !e.start.row_abs) && !move_row(e.start.row, by)) return false;
            if (e.kind == ast::ExprKind::RangeRef && (!relative_only || !e.end.row_abs) && !move_row(e.end.row, by)) return false;
        }
        for (FormulaExpr& c : e.children) stack.push_back(&c);
    }
    return true;
}

// The formula of a criteria cell at `row` (in the rows the function reads) placed in those
// rows: references without a prefix move into the band of the cell's own sheet, those naming a
// sheet of the same combined map into that sheet's band (their prefix then goes). A prefix
// naming a sheet read elsewhere stays, for the evaluator to answer as it does any such
// reference.
Result<FormulaExpr> placed_formula(const std::string& text, uint32_t row, const CellSource& cells) {
    KV_ASSIGN(tree, parser::parse(text));
    const int64_t own_band = moved_row_bounds(row).first - 1;
    const SheetLookup* sheets = current_sheet_context().sheets;
    std::vector<FormulaExpr*> stack{&tree};
    while (!stack.empty()) {
        FormulaExpr& e = *stack.back();
        stack.pop_back();
        // A reference across a run of sheets is left as written, for the evaluator to answer.
        if (e.kind == ast::ExprKind::SheetRunRef) continue;
        if (e.is_ref()) {
            int64_t band = own_band;
            if (e.sheet) {
                const auto found = sheets ? sheets->find_sheet(e.sheet->name) : std::nullopt;
                if (!found || (found->cells && found->cells != &cells)) continue;
                band = found->row_offset;
                e.sheet.reset();
            }
            if (!move_references(e, band, false)) return fail("database criterion: reference out of range");
            continue;
        }
        for (FormulaExpr& c : e.children) stack.push_back(&c);
    }
    ast::refresh_sheet_ref_flags(tree);
    return tree;
}

// A criteria cell under a field's heading, read as COUNTIF reads a criterion except that a plain
// text (no comparison operator, no leading "=") matches the texts it begins: Berlin also takes
// Berlino, B?rl* takes Barlow. "=Berlin" asks for Berlin exactly; an empty text for a blank.
ParsedCriteria field_criterion(const Variant& cell) {
    ParsedCriteria c = parse_criteria(cell);
    if (!cell.is_str() || cell.as_str().empty()) return c;
    const std::string& text = cell.as_str();
    const char first = text.front();
    const bool plain_text = c.kind == ParsedCriteria::Kind::TextEqual || (c.kind == ParsedCriteria::Kind::Wildcard && !c.negated);
    if (first == '=' || first == '<' || first == '>' || !plain_text) return c;
    std::string prefix = text;
    // A lone '~' at the end stands for itself: doubled, so that the '*' added stays a wildcard.
    size_t tildes = 0;
    while (tildes < text.size() && text[text.size() - 1 - tildes] == '~') ++tildes;
    if (tildes % 2) prefix += '~';
    prefix += '*';
    return parse_criteria(Variant::str(std::move(prefix)));
}

// Whether a computed criterion's value lets a record pass: only TRUE does (a computed
// criterion is a condition; a number, a text or an error value lets none pass).
bool passes(const Variant& v) { return v.is_boolean() && v.as_boolean(); }

Result<ComputedCriterion> computed_criterion(const Variant& value, uint32_t row, uint32_t col, const CellSource& cells) {
    ComputedCriterion out;
    if (const std::string* text = cells.formula_at(row, col)) {
        KV_ASSIGN(placed, placed_formula(*text, row, cells));
        out.formula = std::move(placed);
    } else {
        out.constant_passes = passes(value);
    }
    return out;
}

// Whether the computed criterion holds for the record `down` rows below the first record.
Result<bool> computed_holds(const ComputedCriterion& c, int64_t down, const CellSource& cells) {
    if (!c.formula) return c.constant_passes;
    FormulaExpr moved = c.formula->clone();
    if (!move_references(moved, down, true)) return false;
    KV_ASSIGN(v, evaluate(moved, cells));
    return passes(v);
}

using DbResolved = std::variant<DbCtx, DbError>;

Result<DbResolved> db_resolve_args(Args args, const CellSource& cells, std::string_view name) {
    if (args[0].kind != ast::ExprKind::RangeRef) return fail(table_message(name));
    const TableCorners db = table_corners(args[0], cells);
    auto fv = evaluate(args[1], cells);
    if (!fv) return fail(std::move(fv.error()));
    // DCOUNT and DCOUNTA without a field count the matching records: any column serves.
    if (args[1].kind == ast::ExprKind::EmptyArg && (name == "DCOUNT" || name == "DCOUNTA")) fv = Variant::integer(1);
    auto field = resolve_db_field(db, *fv, cells);
    if (!field) return fail(std::move(field.error()));
    if (std::holds_alternative<DbError>(*field)) return std::get<DbError>(*field);
    if (args[2].kind != ast::ExprKind::RangeRef) return fail(table_message(name));
    // A database written as its header row alone holds no record: #VALUE!. (A whole-column
    // database past its stored rows still holds empty records.)
    if (db.end.row <= db.start.row && args[0].extent != ast::RefExtent::Columns) return DbError{};
    const TableCorners crit = table_corners(args[2], cells);
    // Lower-cased header text to column; the rightmost of equal headers wins.
    std::unordered_map<std::string, uint32_t> headers;
    for (uint64_t c = db.start.col; c <= db.end.col; ++c)
        headers[unicode::to_lower(to_str(cell_val(cells, db.start.row, static_cast<uint32_t>(c))))] = static_cast<uint32_t>(c);
    DbCtx ctx;
    ctx.header_row = db.start.row;
    ctx.last_row = db.end.row;
    ctx.field_col = std::get<uint32_t>(*field);
    if (crit.start.row == crit.end.row) {
        ctx.criteria_rows.emplace_back();
        return ctx;
    }
    // The database column each criteria heading names, or nothing (a computed criterion).
    std::vector<std::optional<uint32_t>> named;
    for (uint64_t c = crit.start.col; c <= crit.end.col; ++c) {
        const std::string heading = to_str(cell_val(cells, crit.start.row, static_cast<uint32_t>(c)));
        std::optional<uint32_t> column;
        if (!heading.empty())
            if (auto it = headers.find(unicode::to_lower(heading)); it != headers.end()) column = it->second;
        named.push_back(column);
    }
    for (uint64_t r = uint64_t(crit.start.row) + 1; r <= crit.end.row; ++r) {
        DbCriteriaRow row;
        for (uint64_t c = crit.start.col; c <= crit.end.col; ++c) {
            const uint32_t cr = static_cast<uint32_t>(r), cc = static_cast<uint32_t>(c);
            const Variant cell = cell_val(cells, cr, cc);
            if (cell.is_empty()) continue;
            if (const auto& column = named[c - crit.start.col]) {
                row.fields.emplace_back(*column, field_criterion(cell));
            } else {
                KV_ASSIGN(computed, computed_criterion(cell, cr, cc, cells));
                row.computed.push_back(std::move(computed));
            }
        }
        ctx.criteria_rows.push_back(std::move(row));
    }
    return ctx;
}

// The field values of the matching records, in record order.
Result<VariantList> db_matched_vals(const DbCtx& ctx, const CellSource& cells) {
    VariantList out;
    const uint64_t first = uint64_t(ctx.header_row) + 1;
    for (uint64_t r = first; r <= ctx.last_row; ++r) {
        const uint32_t row = static_cast<uint32_t>(r);
        bool keep = false;
        for (const DbCriteriaRow& crow : ctx.criteria_rows) {
            bool all = true;
            for (const auto& [col, crit] : crow.fields) {
                if (!matches_parsed(cell_val(cells, row, col), crit)) {
                    all = false;
                    break;
                }
            }
            for (size_t k = 0; all && k < crow.computed.size(); ++k) {
                KV_ASSIGN(holds, computed_holds(crow.computed[k], int64_t(r - first), cells));
                all = holds;
            }
            if (all) {
                keep = true;
                break;
            }
        }
        if (keep) out.push_back(cell_val(cells, row, ctx.field_col));
    }
    return out;
}

}  // namespace

}  // namespace korvane::formula::eval

namespace korvane::formula::functions {

namespace {

using namespace arrays;
using eval::DbError;

enum class DbOp { Sum, Count, CountA, Average, Max, Min, Product, StDev, StDevP, Var, VarP, Get };

// A database or criteria range that an edit deleted (#REF! in its place) is #REF!, where it
// failed as an argument that is no range (#VALUE!).
Result<std::optional<Variant>> deleted_table(Args args, const CellSource& cells) {
    KV_ASSIGN(database, deleted_reference(args[0], cells));
    if (database) return database;
    return deleted_reference(args[2], cells);
}

Result<Variant> db_aggregate(Args args, const CellSource& cells, std::string_view name, DbOp op) {
    KV_ASSIGN(deleted, deleted_table(args, cells));
    if (deleted) return std::move(*deleted);
    KV_ASSIGN(resolved, eval::db_resolve_args(args, cells, name));
    if (const auto* e = std::get_if<DbError>(&resolved)) return error_value(e->error);
    KV_ASSIGN(matched, eval::db_matched_vals(std::get<eval::DbCtx>(resolved), cells));
    if (op == DbOp::Get) {
        // The one record's value, whatever it holds; none is #VALUE!, several #NUM!.
        if (matched.empty()) return error_value(ExcelError::Value);
        if (matched.size() > 1) return error_value(ExcelError::Num);
        return std::move(matched[0]);
    }
    if (op == DbOp::Count || op == DbOp::CountA) {
        if (args[1].kind == ast::ExprKind::EmptyArg) return Variant::integer(static_cast<int64_t>(matched.size()));
        int64_t n = 0;
        for (const Variant& v : matched) n += op == DbOp::Count ? v.is_number() : !v.is_empty();
        return Variant::integer(n);
    }
    const std::vector<double> xs = eval::as_f64_list(std::move(matched));
    const size_t n = xs.size();
    double sum = -0.0;
    for (double x : xs) sum += x;
    auto sq = [&]() {
        const double mean = sum / static_cast<double>(n);
        double s = -0.0;
        for (double x : xs) s += (x - mean) * (x - mean);
        return s;
    };
    switch (op) {
        case DbOp::Sum: return eval::number_value(sum);
        case DbOp::Average:
            if (n == 0) return error_value(ExcelError::DivZero);
            return Variant::float_(sum / static_cast<double>(n));
        case DbOp::Max:
        case DbOp::Min: {
            if (n == 0) return Variant::integer(0);
            double best = std::nan("");
            for (double x : xs) {
                if (std::isnan(x)) continue;
                if (std::isnan(best) || (op == DbOp::Max ? x > best : x < best)) best = x;
            }
            return eval::number_value(best);
        }
        case DbOp::Product: {
            // No number to multiply is 0, as DSUM, DMAX and DMIN answer 0.
            if (n == 0) return Variant::integer(0);
            double p = 1.0;
            for (double x : xs) p *= x;
            return eval::number_value(p);
        }
        case DbOp::StDev:
        case DbOp::Var:
            if (n < 2) return error_value(ExcelError::DivZero);
            {
                const double v = sq() / static_cast<double>(n - 1);
                return Variant::float_(op == DbOp::StDev ? std::sqrt(v) : v);
            }
        case DbOp::StDevP:
        case DbOp::VarP:
            if (n < 1) return error_value(ExcelError::DivZero);
            {
                const double v = sq() / static_cast<double>(n);
                return Variant::float_(op == DbOp::StDevP ? std::sqrt(v) : v);
            }
        default: break;
    }
    throw InternalFailure("database operation out of range");
}

#define DB_FUNCTION(fn, NAME, OP) \
    Result<Variant> fn(std::string_view, Args args, const CellSource& cells) { return db_aggregate(args, cells, NAME, DbOp::OP); }
DB_FUNCTION(func_dsum, "DSUM", Sum)
DB_FUNCTION(func_dcount, "DCOUNT", Count)
DB_FUNCTION(func_dcounta, "DCOUNTA", CountA)
DB_FUNCTION(func_daverage, "DAVERAGE", Average)
DB_FUNCTION(func_dmax, "DMAX", Max)
DB_FUNCTION(func_dmin, "DMIN", Min)
DB_FUNCTION(func_dproduct, "DPRODUCT", Product)
DB_FUNCTION(func_dstdev, "DSTDEV", StDev)
DB_FUNCTION(func_dstdevp, "DSTDEVP", StDevP)
DB_FUNCTION(func_dvar, "DVAR", Var)
DB_FUNCTION(func_dvarp, "DVARP", VarP)
DB_FUNCTION(func_dget, "DGET", Get)
#undef DB_FUNCTION

}  // namespace

void install_database_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"DSUM", 3, 3, func_dsum},
        {"DCOUNT", 3, 3, func_dcount},
        {"DCOUNTA", 3, 3, func_dcounta},
        {"DAVERAGE", 3, 3, func_daverage},
        {"DMAX", 3, 3, func_dmax},
        {"DMIN", 3, 3, func_dmin},
        {"DPRODUCT", 3, 3, func_dproduct},
        {"DSTDEV", 3, 3, func_dstdev},
        {"DSTDEVP", 3, 3, func_dstdevp},
        {"DVAR", 3, 3, func_dvar},
        {"DVARP", 3, 3, func_dvarp},
        {"DGET", 3, 3, func_dget},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
