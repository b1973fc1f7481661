// References across a run of sheets made into one-sheet references (see sheet_runs.hpp).
#include "formula/workbook/sheet_runs.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/workbook/workbook.hpp"

namespace korvane::formula::workbook {

using ast::ExprKind;
using ast::FormulaExpr;

namespace {

// The functions whose arguments may be references across sheets: each reads all the cells of
// all its reference arguments as one list, so a run of sheets is its sheets' references one
// after the other. Sorted.
constexpr std::string_view kRunFunctions[] = {
    "AND",     "AVEDEV",  "AVERAGE", "AVERAGEA", "COUNT",  "COUNTA",   "DEVSQ",    "GEOMEAN", "HARMEAN",
    "KURT",    "MAX",     "MAXA",    "MEDIAN",   "MIN",    "MINA",     "OR",       "PRODUCT", "SKEW",
    "STDEV",   "STDEV.P", "STDEV.S", "STDEVA",   "STDEVP", "STDEVPA",  "SUM",      "SUMSQ",   "VAR",
    "VAR.P",   "VAR.S",   "VARA",    "VARP",     "VARPA",
};

bool takes_runs(std::string_view name) {
    return std::binary_search(std::begin(kRunFunctions), std::end(kRunFunctions), name);
}

// The functions that read a run as one argument: the first argument position from which a run
// is read, every later one too for SUBTOTAL and AGGREGATE (their references), only that one for
// the others (LARGE's array, RANK's reference; the other arguments are single numbers).
struct AreaRunFunction {
    std::string_view name;
    size_t position;
    bool later_too;
};
constexpr AreaRunFunction kAreaRunFunctions[] = {
    {"AGGREGATE", 2, true},       {"LARGE", 0, false},          {"PERCENTILE", 0, false},
    {"PERCENTILE.EXC", 0, false}, {"PERCENTILE.INC", 0, false}, {"QUARTILE", 0, false},
    {"QUARTILE.EXC", 0, false},   {"QUARTILE.INC", 0, false},   {"RANK", 1, false},
    {"RANK.AVG", 1, false},       {"RANK.EQ", 1, false},        {"SMALL", 0, false},
    {"SUBTOTAL", 1, true},
};

const AreaRunFunction* area_run_function(std::string_view name) {
    for (const AreaRunFunction& f : kAreaRunFunctions)
        if (f.name == name) return &f;
    return nullptr;
}

// The tab positions [first, last] of a run, or nothing when the workbook lacks an end.
std::optional<std::pair<size_t, size_t>> run_positions(const ast::SheetQualifier& q,
                                                       std::span<const std::string> tab_keys) {
    if (!q.last) return std::nullopt;
    auto position = [&](std::string_view name) -> std::optional<size_t> {
        const std::string key = fold_sheet_key(name);
        for (size_t i = 0; i < tab_keys.size(); ++i)
            if (tab_keys[i] == key) return i;
        return std::nullopt;
    };
    const auto a = position(q.name), b = position(*q.last);
    if (!a || !b) return std::nullopt;
    return std::pair{std::min(*a, *b), std::max(*a, *b)};
}

// The area of a run on one sheet.
FormulaExpr area_on(const FormulaExpr& run, const std::string& key) {
    FormulaExpr ref = run.area().clone();
    ast::SheetQualifier q;
    q.raw = key;
    q.name = key;
    q.start = run.sheet->start;
    q.end = run.sheet->end;
    ref.sheet = std::make_unique<ast::SheetQualifier>(std::move(q));
    ref.has_sheet_ref = true;
    return ref;
}

// The node a run stands for where no function takes it: #VALUE!, or #REF! for a run the
// workbook lacks.
FormulaExpr run_error(const FormulaExpr& run, std::span<const std::string> tab_keys) {
    return FormulaExpr::make_error(run_positions(*run.sheet, tab_keys) ? "#VALUE!" : "#REF!");
}

// A call of a function that takes runs: each run argument becomes its sheets' references.
void expand_arguments(FormulaExpr& call, std::span<const std::string> tab_keys) {
    std::vector<FormulaExpr> args;
    args.reserve(call.children.size());
    for (FormulaExpr& a : call.children) {
        if (a.kind != ExprKind::SheetRunRef) {
            args.push_back(std::move(a));
            continue;
        }
        const auto span = run_positions(*a.sheet, tab_keys);
        if (!span) {
            args.push_back(FormulaExpr::make_error("#REF!"));
            continue;
        }
        for (size_t i = span->first; i <= span->second; ++i) args.push_back(area_on(a, tab_keys[i]));
    }
    call.children = std::move(args);
}

// A call that reads a run as one argument: each run argument at a position it reads becomes
// one argument holding the run's areas (ast::kSheetRunAreas).
void group_arguments(FormulaExpr& call, const AreaRunFunction& f, std::span<const std::string> tab_keys) {
    for (size_t i = f.position; i < call.children.size() && (i == f.position || f.later_too); ++i) {
        FormulaExpr& a = call.children[i];
        if (a.kind != ExprKind::SheetRunRef) continue;
        const auto span = run_positions(*a.sheet, tab_keys);
        if (!span) {
            // A run without its end sheet names no cells: the call is #REF!, not a call over an
            // error value that the function might skip.
            call = FormulaExpr::make_error("#REF!");
            return;
        }
        std::vector<FormulaExpr> areas;
        for (size_t s = span->first; s <= span->second; ++s) areas.push_back(area_on(a, tab_keys[s]));
        a = FormulaExpr::make_call(std::string(ast::kSheetRunAreas), std::move(areas));
    }
}

// COUNTBLANK(run): the sum of COUNTBLANK over each sheet of the run.
FormulaExpr count_blank_over(const FormulaExpr& run, std::span<const std::string> tab_keys) {
    const auto span = run_positions(*run.sheet, tab_keys);
    if (!span) return FormulaExpr::make_error("#REF!");
    std::vector<FormulaExpr> counts;
    for (size_t i = span->first; i <= span->second; ++i) {
        std::vector<FormulaExpr> one;
        one.push_back(area_on(run, tab_keys[i]));
        counts.push_back(FormulaExpr::make_call("COUNTBLANK", std::move(one)));
    }
    return FormulaExpr::make_call("SUM", std::move(counts));
}

}  // namespace

bool holds_sheet_run(const FormulaExpr& expr) {
    if (!expr.has_sheet_ref) return false;
    std::vector<const FormulaExpr*> stack{&expr};
    while (!stack.empty()) {
        const FormulaExpr* e = stack.back();
        stack.pop_back();
        if (e->kind == ExprKind::SheetRunRef) return true;
        for (const FormulaExpr& c : e->children)
            if (c.has_sheet_ref) stack.push_back(&c);
    }
    return false;
}

void expand_sheet_runs(FormulaExpr& expr, std::span<const std::string> tab_keys) {
    if (!holds_sheet_run(expr)) return;
    std::vector<FormulaExpr*> stack{&expr};
    while (!stack.empty()) {
        FormulaExpr* e = stack.back();
        stack.pop_back();
        if (e->kind == ExprKind::SheetRunRef) {
            *e = run_error(*e, tab_keys);
            continue;
        }
        if (e->kind == ExprKind::Call) {
            if (e->name() == "COUNTBLANK" && e->children.size() == 1 && e->children[0].kind == ExprKind::SheetRunRef) {
                FormulaExpr sum = count_blank_over(e->children[0], tab_keys);
                *e = std::move(sum);
                continue;
            }
            if (e->name() == "SHEETS" && e->children.size() == 1 && e->children[0].kind == ExprKind::SheetRunRef) {
                // The number of sheets the run spans, #REF! when an end sheet is missing.
                const auto span = run_positions(*e->children[0].sheet, tab_keys);
                *e = span ? FormulaExpr::make_number(double(span->second - span->first + 1))
                          : FormulaExpr::make_error("#REF!");
                continue;
            }
            if (e->name() == "ISREF" && e->children.size() == 1 && e->children[0].kind == ExprKind::SheetRunRef) {
                *e = FormulaExpr::make_bool(run_positions(*e->children[0].sheet, tab_keys).has_value());
                continue;
            }
            if (takes_runs(e->name())) expand_arguments(*e, tab_keys);
            else if (const AreaRunFunction* f = area_run_function(e->name())) group_arguments(*e, *f, tab_keys);
        }
        for (FormulaExpr& c : e->children)
            if (c.has_sheet_ref) stack.push_back(&c);
    }
    ast::refresh_sheet_ref_flags(expr);
}

}  // namespace korvane::formula::workbook
