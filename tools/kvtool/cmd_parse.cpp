// kvtool parse FORMULA | kvtool parse --batch [--time [--repeat N] [--tree-only]]
// Prints the formula's syntax tree and reference occurrences as JSON, or {"error": message}.
// With --batch, reads one formula per line from standard input and prints one JSON per line.
// With --batch --time, parses every line (and destroys the result) instead, --repeat times,
// and prints one JSON: the count of formulas, of those refused, and the best run's
// nanoseconds per formula. --tree-only times the parse that builds no reference list.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "base/utf8.hpp"
#include "formula/parser.hpp"
#include "types/variant.hpp"
#include "json_out.hpp"
#include "kvtool.hpp"

namespace {

using korvane::formula::ast::CellCorner;
using korvane::formula::ast::ExprKind;
using korvane::formula::ast::FormulaExpr;
using korvane::formula::ast::SheetQualifier;
namespace json = korvane::json;

// Turns formula text into JSON. cmd_parse picks one of three paths: a single formula from the
// arguments, one formula per input line, or a timing run that prints figures instead of trees. The
// first two go through render, which parses once, writes the tree by recursion in append_expr and
// then the references in a loop. The append helpers share one output string and write only at its
// end, so the calls must come in the order of the finished text.
void append_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

void append_uint(std::string& out, uint64_t v) { out += std::to_string(v); }

// Writes null for a reference without a sheet prefix, so the "sheet" member has a value either
// way. "last" is added just when the qualifier holds a second sheet name; readers of the JSON must
// treat it as optional.
void append_sheet(std::string& out, const SheetQualifier* q) {
    if (!q) {
        out += "null";
        return;
    }
    out += "{\"raw\": ";
    json::append_string(out, q->raw);
    out += ", \"name\": ";
    json::append_string(out, q->name);
    if (q->last) {
        out += ", \"last\": ";
        json::append_string(out, *q->last);
    }
    out += ", \"start\": ";
    append_uint(out, q->start);
    out += ", \"end\": ";
    append_uint(out, q->end);
    out += '}';
}

// Begins with a comma, so the caller must already have written a member of the same object. The
// prefix keeps the two corners of a range apart: an empty one gives "col" and "row", "start_"
// gives "start_col" and "start_row".
void append_corner(std::string& out, const char* prefix, const CellCorner& c) {
    std::string p = prefix;
    out += ", \"" + p + "col\": ";
    append_uint(out, c.col);
    out += ", \"" + p + "row\": ";
    append_uint(out, c.row);
    out += ", \"" + p + "col_abs\": ";
    append_bool(out, c.col_abs);
    out += ", \"" + p + "row_abs\": ";
    append_bool(out, c.row_abs);
}

// Trees that passed the parser's shape check are at most 257 levels deep, so plain recursion
// is bounded here.
void append_expr(std::string& out, const FormulaExpr& e) {
    // The kind opens the object, which is why the cases below can start each member with a comma.
    // A case that adds nothing, such as EmptyArg, still leaves a complete object.
    out += "{\"kind\": ";
    json::append_string(out, korvane::formula::ast::expr_kind_name(e.kind));
    switch (e.kind) {
        case ExprKind::Number:
            out += ", \"value\": ";
            json::append_number(out, e.number);
            break;
        case ExprKind::Text:
            out += ", \"value\": ";
            json::append_string(out, e.text);
            break;
        case ExprKind::Bool:
            out += ", \"value\": ";
            append_bool(out, e.bool_value);
            break;
        case ExprKind::EmptyArg:
            break;
        case ExprKind::CellRef:
            out += ", \"sheet\": ";
            append_sheet(out, e.sheet.get());
            append_corner(out, "", e.start);
            break;
        case ExprKind::RangeRef:
            out += ", \"sheet\": ";
            append_sheet(out, e.sheet.get());
            append_corner(out, "start_", e.start);
            append_corner(out, "end_", e.end);
            // Both corners are printed for whole columns and rows too; "whole" is the extra mark
            // that tells them from a range of cells, and it is left out for the latter.
            if (e.extent != korvane::formula::ast::RefExtent::Cells)
                out += e.extent == korvane::formula::ast::RefExtent::Columns ? ", \"whole\": \"columns\""
                                                                            : ", \"whole\": \"rows\"";
            break;
        case ExprKind::Error:
            out += ", \"value\": ";
            json::append_string(out, e.text);
            break;
        case ExprKind::Percent:
            out += ", \"operand\": ";
            append_expr(out, e.operand());
            break;
        case ExprKind::Array: {
            out += ", \"rows\": ";
            // The node stores its items and the column count, so the rows are derived: 6 items in
            // 3 columns give 2 rows. The test for zero columns avoids a division by zero.
            append_uint(out, e.array_cols ? e.children.size() / e.array_cols : 0);
            out += ", \"cols\": ";
            append_uint(out, e.array_cols);
            out += ", \"items\": [";
            for (size_t i = 0; i < e.children.size(); ++i) {
                if (i) out += ", ";
                append_expr(out, e.children[i]);
            }
            out += ']';
            break;
        }
        case ExprKind::Binary:
            out += ", \"op\": ";
            json::append_string(out, korvane::formula::ast::binary_op_text(e.op));
            out += ", \"left\": ";
            append_expr(out, e.left());
            out += ", \"right\": ";
            append_expr(out, e.right());
            break;
        case ExprKind::SheetRunRef:
            out += ", \"sheet\": ";
            append_sheet(out, e.sheet.get());
            out += ", \"area\": ";
            append_expr(out, e.area());
            break;
        case ExprKind::RangeSpan:
            out += ", \"left\": ";
            append_expr(out, e.left());
            out += ", \"right\": ";
            append_expr(out, e.right());
            break;
        case ExprKind::Neg:
            out += ", \"operand\": ";
            append_expr(out, e.operand());
            break;
        // Writes its callee and then falls through to share the argument list with Call. The kind
        // test there keeps "name" out of a lambda call, which has a callee expression in its
        // place.
        case ExprKind::LambdaCall:
            out += ", \"callee\": ";
            append_expr(out, e.callee());
            [[fallthrough]];
        case ExprKind::Call: {
            if (e.kind == ExprKind::Call) {
                out += ", \"name\": ";
                json::append_string(out, e.name());
            }
            out += ", \"args\": [";
            bool first = true;
            for (const FormulaExpr& a : e.args()) {
                if (!first) out += ", ";
                first = false;
                append_expr(out, a);
            }
            out += ']';
            break;
        }
        case ExprKind::Value:
            // Never parsed from text; printed for completeness.
            out += ", \"value\": ";
            // A node without a value object prints an empty string, so the pointer is not followed
            // when null.
            json::append_string(out, e.value ? e.value->debug() : std::string());
            break;
    }
    out += '}';
}

void append_span(std::string& out, const korvane::formula::parser::CharSpan& s) {
    out += '[';
    append_uint(out, s.start);
    out += ", ";
    append_uint(out, s.end);
    out += ']';
}

// Returns one JSON object without a line end; the callers add it. A refused formula yields the
// error object alone, since the tree and the references both come from the same parse result.
std::string render(std::string_view formula) {
    using namespace korvane::formula::parser;
    auto parsed = parse_with_refs(formula);
    std::string out;
    if (!parsed) {
        korvane::kvtool::json_error_object(out, parsed.error());
        return out;
    }
    std::string_view prepared = prepare_formula(formula);
    out += "{\"tree\": ";
    append_expr(out, parsed->expr);
    out += ", \"refs\": [";
    bool first = true;
    for (const RefOccurrence& r : parsed->refs) {
        if (!first) out += ", ";
        first = false;
        out += "{\"kind\": ";
        out += r.is_range() ? "\"range\"" : "\"cell\"";
        out += ", \"sheet\": ";
        // The qualifier is an optional here but a pointer in the tree nodes; taking its address
        // lets append_sheet serve both.
        append_sheet(out, r.sheet ? &*r.sheet : nullptr);
        out += ", \"span\": ";
        append_span(out, r.span);
        if (r.is_range()) {
            out += ", \"first_span\": ";
            append_span(out, r.first_span);
            out += ", \"second_span\": ";
            append_span(out, r.second_span);
            append_corner(out, "start_", r.start);
            append_corner(out, "end_", r.end);
        } else {
            append_corner(out, "", r.start);
        }
        // The reference's whole text as written, its sheet prefix included.
        const uint64_t from = r.sheet ? r.sheet->start : r.span.start;
        // Spans count characters, not bytes, and refer to the prepared text, so the cut is made
        // from that text and not from the argument. The end is exclusive: with a sheet prefix
        // starting at 4 and a span ending at 13, the text is the 9 characters from 4 to 12.
        out += ", \"text\": ";
        json::append_string(out, korvane::utf8::substr_chars(prepared, from, r.span.end - from));
        out += '}';
    }
    out += "]}";
    return out;
}

// Needs a repeat of at least 1, which cmd_parse ensures; otherwise no run would set the best time.
// All input is read before the clock starts, so reading is not measured.
int timed_batch(long repeat, bool tree_only) {
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    size_t refused = 0;
    double best = -1.0;
    for (long k = 0; k < repeat; ++k) {
        size_t failed = 0;
        auto t0 = std::chrono::steady_clock::now();
        // The parse result is local to the loop body, so its destruction falls inside the measured
        // time.
        for (const std::string& f : lines) {
            if (tree_only) {
                auto tree = korvane::formula::parser::parse(f);
                if (!tree) ++failed;
            } else {
                auto parsed = korvane::formula::parser::parse_with_refs(f);
                if (!parsed) ++failed;
            }
        }
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The negative start value means that no run has finished yet. Keeping the shortest run
        // reduces the effect of other load on the machine.
        if (best < 0 || s < best) best = s;
        // Overwritten, not summed: the runs parse the same lines, so the count stays per run
        // whatever the repeat.
        refused = failed;
    }
    std::string out = "{\"formulas\": ";
    append_uint(out, lines.size());
    out += ", \"refused\": ";
    append_uint(out, refused);
    out += ", \"ns_per_formula\": ";
    // Seconds become nanoseconds per line: a best run of 0.002 s over 1000 lines prints 2000.
    // Empty input prints 0 instead of dividing by zero.
    json::append_number(out, lines.empty() ? 0.0 : best * 1e9 / static_cast<double>(lines.size()));
    out += "}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int cmd_parse(const korvane::kvtool::Args& args) {
    if (!args.empty() && args[0] == "--batch" && args.size() > 1) {
        long repeat = 1;
        bool timed = false, tree_only = false;
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--time") {
                timed = true;
            } else if (args[i] == "--tree-only") {
                tree_only = true;
            } else if (args[i] == "--repeat" && i + 1 < args.size()) {
                // A --repeat in last place has no value and ends in the usage error below, because
                // the condition above looks for a following argument.
                auto n = korvane::parse_u32(args[++i]);
                if (!n || *n < 1) return korvane::kvtool::print_error("bad --repeat");
                repeat = static_cast<long>(*n);
            } else {
                return korvane::kvtool::print_error("usage: kvtool parse --batch [--time [--repeat N] [--tree-only]]");
            }
        }
        // Reached when --repeat or --tree-only is given without --time; both have a meaning only
        // for a timing run.
        if (!timed) return korvane::kvtool::print_error("usage: kvtool parse --batch [--time [--repeat N] [--tree-only]]");
        return timed_batch(repeat, tree_only);
    }
    if (args.size() == 1 && args[0] == "--batch") {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // A refused line prints its error object and the loop goes on, so output lines match
            // input lines one to one and the status stays 0.
            std::string out = render(line);
            out += '\n';
            std::fwrite(out.data(), 1, out.size(), stdout);
        }
        std::fflush(stdout);
        return 0;
    }
    if (args.size() != 1) return korvane::kvtool::print_error("usage: kvtool parse FORMULA | kvtool parse --batch");
    std::string out = render(args[0]);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    // render returns text alone, so the status is read from its beginning: a parsed formula starts
    // with the "tree" member. Changing the first member of either object affects this test.
    return out.starts_with("{\"error\"") ? 1 : 0;
}

}  // namespace

KVTOOL_COMMAND("parse", "FORMULA | --batch [--time [--repeat N] [--tree-only]]", cmd_parse);
