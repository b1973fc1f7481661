// The database functions DSUM, DCOUNT, DCOUNTA, DAVERAGE, DMAX, DMIN, DPRODUCT, DSTDEV,
// DSTDEVP, DVAR, DVARP and DGET. A database is a written range whose first row names the
// fields; a criteria range's rows are alternatives (OR) whose conditions must all hold (AND).
// Corners are taken as written: the first gives the header row and first column.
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
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/array_support.hpp"
#include "formula/functions/range_extent.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::eval {

using functions::arrays::Args;

struct DbCtx {
    std::vector<std::vector<std::pair<uint32_t, ParsedCriteria>>> criteria_rows;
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

static TableCorners table_corners(const FormulaExpr& range, const CellSource& cells) {
    const WrittenCorners w = read_corners(range, cells);
    return {{uint32_t(w.r1), uint32_t(w.c1)}, {uint32_t(w.r2), uint32_t(w.c2)}};
}

// The field column lies beyond the database (the functions answer #REF!).
struct BeyondDatabase {};

using DbResolved = std::variant<DbCtx, BeyondDatabase>;

// The field argument as an absolute column, or BeyondDatabase.
static Result<std::variant<uint32_t, BeyondDatabase>> resolve_db_field(const TableCorners& database, const Variant& field,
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
    if (col > last) return BeyondDatabase{};
    return static_cast<uint32_t>(col);
}

static std::string table_message(std::string_view name) { return std::string(name) + ": table argument must be a range"; }

Result<DbResolved> db_resolve_args(Args args, const CellSource& cells, std::string_view name) {
    if (args[0].kind != ast::ExprKind::RangeRef) return fail(table_message(name));
    const TableCorners db = table_corners(args[0], cells);
    auto fv = evaluate(args[1], cells);
    if (!fv) return fail(std::move(fv.error()));
    // DCOUNT and DCOUNTA without a field count the matching records: any column serves.
    if (args[1].kind == ast::ExprKind::EmptyArg && (name == "DCOUNT" || name == "DCOUNTA"))
        fv = Variant::integer(1);
    auto field = resolve_db_field(db, *fv, cells);
    if (!field) return fail(std::move(field.error()));
    if (std::holds_alternative<BeyondDatabase>(*field)) return BeyondDatabase{};
    if (args[2].kind != ast::ExprKind::RangeRef) return fail(table_message(name));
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
    for (uint64_t r = uint64_t(crit.start.row) + 1; r <= crit.end.row; ++r) {
        std::vector<std::pair<uint32_t, ParsedCriteria>> row;
        bool impossible = false;
        for (uint64_t c = crit.start.col; c <= crit.end.col && !impossible; ++c) {
            const Variant cell = cell_val(cells, static_cast<uint32_t>(r), static_cast<uint32_t>(c));
            if (cell.is_empty()) continue;
            const std::string header = to_str(cell_val(cells, crit.start.row, static_cast<uint32_t>(c)));
            if (header.empty()) continue;
            auto it = headers.find(unicode::to_lower(header));
            if (it == headers.end()) {
                impossible = true;
                break;
            }
            row.emplace_back(it->second, parse_criteria(cell));
        }
        if (impossible) {
            // A criteria row naming no field matches no record: a condition that never holds.
            ParsedCriteria never;
            never.kind = ParsedCriteria::Kind::Exact;
            never.value = Variant::error(ExcelError::NA);
            row.assign(1, {ctx.field_col, std::move(never)});
        }
        ctx.criteria_rows.push_back(std::move(row));
    }
    return ctx;
}

static VariantList db_matched_vals(const DbCtx& ctx, const CellSource& cells) {
    VariantList out;
    for (uint64_t r = uint64_t(ctx.header_row) + 1; r <= ctx.last_row; ++r) {
        const uint32_t row = static_cast<uint32_t>(r);
        bool keep = false;
        for (const auto& crow : ctx.criteria_rows) {
            bool all = true;
            for (const auto& [col, crit] : crow) {
                if (!matches_parsed(cell_val(cells, row, col), crit)) {
                    all = false;
                    break;
                }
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

// The numbers among the matched field values, the BeyondDatabase marker, or a message.
Result<std::variant<std::vector<double>, BeyondDatabase>> db_numeric_vals(Args args, const CellSource& cells, std::string_view name) {
    auto ctx = db_resolve_args(args, cells, name);
    if (!ctx) return fail(std::move(ctx.error()));
    if (std::holds_alternative<BeyondDatabase>(*ctx)) return BeyondDatabase{};
    return as_f64_list(db_matched_vals(std::get<DbCtx>(*ctx), cells));
}

}  // namespace korvane::formula::eval

namespace korvane::formula::functions {

namespace {

using namespace arrays;
using eval::BeyondDatabase;

enum class DbOp { Sum, Count, CountA, Average, Max, Min, Product, StDev, StDevP, Var, VarP };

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
    if (op == DbOp::Count || op == DbOp::CountA) {
        auto ctx = eval::db_resolve_args(args, cells, name);
        if (!ctx) return fail(std::move(ctx.error()));
        if (std::holds_alternative<BeyondDatabase>(*ctx)) return error_value(ExcelError::Ref);
        const VariantList matched = eval::db_matched_vals(std::get<eval::DbCtx>(*ctx), cells);
        if (args[1].kind == ast::ExprKind::EmptyArg) return Variant::integer(static_cast<int64_t>(matched.size()));
        int64_t n = 0;
        for (const Variant& v : matched) n += op == DbOp::Count ? v.is_number() : !v.is_empty();
        return Variant::integer(n);
    }
    auto nums = eval::db_numeric_vals(args, cells, name);
    if (!nums) return fail(std::move(nums.error()));
    if (std::holds_alternative<BeyondDatabase>(*nums)) return error_value(ExcelError::Ref);
    const std::vector<double>& xs = std::get<std::vector<double>>(*nums);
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
#undef DB_FUNCTION

// DGET's own condition test of one criteria cell against a record's value.
bool dget_condition(const Variant& crit, const Variant& value) {
    if (!crit.is_str()) return eval::variant_eq(crit, value);
    std::string_view t = crit.as_str();
    int op = -1;  // 0 >=, 1 <=, 2 <>, 3 <, 4 >
    if (t.size() >= 2 && (t.starts_with(">=") || t.starts_with("<=") || t.starts_with("<>"))) {
        op = t[0] == '>' ? 0 : (t[1] == '=' ? 1 : 2);
        t.remove_prefix(2);
    } else if (!t.empty() && (t.front() == '<' || t.front() == '>')) {
        op = t.front() == '<' ? 3 : 4;
        t.remove_prefix(1);
    } else if (!t.empty() && t.front() == '=') {
        // "=x" asks for the value x, as in the other database functions; "=" alone for an
        // empty cell.
        t.remove_prefix(1);
        if (t.empty()) return value.is_empty();
    }
    if (op >= 0) {
        auto v = eval::to_float_opt(value);
        if (!v) return false;
        auto x = parse_f64_decimal(t);
        if (!x) return false;
        switch (op) {
            case 0: return *v >= *x;
            case 1: return *v <= *x;
            case 2: return std::fabs(*v - *x) > 2.220446049250313e-16;
            case 3: return *v < *x;
            default: return *v > *x;
        }
    }
    if (t.find_first_of("*?") != std::string_view::npos)
        return eval::wildcard_match(unicode::to_upper(eval::to_str(value)), unicode::to_upper(t));
    // A number also meets a cell holding it as text, as in the other database functions.
    if (auto x = parse_f64_decimal(t)) {
        if (value.is_str()) {
            const auto held = parse_f64_decimal(value.as_str());
            return held && *held == *x;
        }
        return eval::variant_eq(value, eval::number_value(*x));
    }
    return unicode::to_upper(eval::to_str(value)) == unicode::to_upper(t);
}

Result<Variant> func_dget(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(deleted, deleted_table(args, cells));
    if (deleted) return std::move(*deleted);
    if (args[0].kind != ast::ExprKind::RangeRef) return fail("DGET: table argument must be a range");
    const eval::TableCorners db = eval::table_corners(args[0], cells);
    auto fv = eval::evaluate(args[1], cells);
    if (!fv) return fv;
    auto field = eval::resolve_db_field(db, *fv, cells);
    if (!field) return fail(std::move(field.error()));
    if (std::holds_alternative<BeyondDatabase>(*field)) return error_value(ExcelError::Ref);
    const uint32_t field_col = std::get<uint32_t>(*field);
    if (args[2].kind != ast::ExprKind::RangeRef) return fail("DGET: table argument must be a range");
    const eval::TableCorners crit = eval::table_corners(args[2], cells);
    if (db.end.row <= db.start.row) return error_value(ExcelError::Value);
    const bool keep_all = crit.start.row == crit.end.row || crit.end.col < crit.start.col;
    if (!keep_all && crit.end.row < crit.start.row) return error_value(ExcelError::Value);
    // Criteria columns resolved once: the database column of each header (first from the
    // left, ASCII case ignored), nothing for an empty header, -1 for a header naming no field.
    std::vector<int64_t> crit_cols;
    if (!keep_all) {
        for (uint64_t c = crit.start.col; c <= crit.end.col; ++c) {
            const std::string h = eval::to_str(eval::cell_val(cells, crit.start.row, static_cast<uint32_t>(c)));
            int64_t found = h.empty() ? 0 : -1;
            if (!h.empty()) {
                for (uint64_t d = db.start.col; d <= db.end.col; ++d)
                    if (eval::text_eq_ascii_ci(eval::to_str(eval::cell_val(cells, db.start.row, static_cast<uint32_t>(d))), h)) {
                        found = static_cast<int64_t>(d);
                        break;
                    }
            }
            crit_cols.push_back(found);
        }
    }
    VariantList kept;
    for (uint64_t r = uint64_t(db.start.row) + 1; r <= db.end.row; ++r) {
        const uint32_t row = static_cast<uint32_t>(r);
        bool keep = keep_all;
        for (uint64_t cr = uint64_t(crit.start.row) + 1; !keep && cr <= crit.end.row; ++cr) {
            bool all = true;
            for (uint64_t c = crit.start.col; all && c <= crit.end.col; ++c) {
                const int64_t dbcol = crit_cols[c - crit.start.col];
                if (dbcol == 0) continue;
                const Variant cv = eval::cell_val(cells, static_cast<uint32_t>(cr), static_cast<uint32_t>(c));
                if (cv.is_empty()) continue;
                if (dbcol < 0) {
                    all = false;
                    break;
                }
                all = dget_condition(cv, eval::cell_val(cells, row, static_cast<uint32_t>(dbcol)));
            }
            keep = all;
        }
        if (keep) {
            kept.push_back(eval::cell_val(cells, row, field_col));
            if (kept.size() > 1) return error_value(ExcelError::Num);
        }
    }
    if (kept.empty()) return error_value(ExcelError::Value);
    return std::move(kept[0]);
}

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
