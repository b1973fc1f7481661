// The spreadsheet object syntax: Range, Cells, Rows/Columns.Count and WorksheetFunction inside
// expressions; the object paths of Set and With; method-call arguments, field chains and the
// lenient A1 reader used by the statement parsers.
#include "parser/object_expr.hpp"

#include <algorithm>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "parser/expr_parser.hpp"

namespace korvane::parser {

using ast::EndDirection;
using ast::Expr;
using ast::ObjectExpr;

namespace detail {

namespace {

Result<HObj> obj_node(Parser& p, ObjectExpr o, uint32_t child_h) {
    uint32_t h = child_h + 1;
    KV_TRY(p.check_height(h));
    return HObj{std::move(o), h};
}

bool is_value_word(const std::string& w) { return w == "value" || w == "value2"; }

// A cell read through .Value2: the read wrapped in __value2, which gives dates and currency
// amounts as the Doubles the cells hold.
HExpr value_read(const std::string& prop, HExpr read) {
    if (prop != "value2") return read;
    std::vector<Expr> args;
    args.push_back(std::move(read.e));
    return HExpr{Expr::Call{"__value2", std::move(args)}, read.h + 1};
}

}  // namespace

Result<HExpr> rows_cols_count(Parser& p, std::string_view word, ast::ExprKind kind) {
    KV_TRY(p.expect_ident(word));
    KV_TRY(p.expect_tok(TokKind::Dot));
    KV_TRY(p.expect_ident("count"));
    if (kind == ast::ExprKind::ColumnsCount) return HExpr{Expr::ColumnsCount{}, 1};
    return HExpr{Expr::RowsCount{}, 1};
}

Result<HExpr> cells_expr_shape(Parser& p) {
    KV_TRY(p.expect_ident("cells"));
    if (p.at(TokKind::Dot)) {
        // Cells.Find(What:=..., MatchCase:=..., other labels ignored).Row / .Column
        p.bump();
        KV_TRY(p.expect_ident("find"));
        KV_TRY(p.expect_tok(TokKind::LParen));
        HExpr what{Expr::Str{""}, 1};
        std::optional<HExpr> match_case;
        while (!p.at(TokKind::RParen) && !p.at_eof()) {
            KV_ASSIGN(label, p.consume_ident());
            KV_TRY(p.expect_tok(TokKind::ColonEq));
            KV_ASSIGN(value, expr(p));
            if (label == "matchcase")
                match_case = std::move(value);
            else if (label == "what")
                what = std::move(value);
            if (p.at(TokKind::Comma)) p.bump();
        }
        KV_TRY(p.expect_tok(TokKind::RParen));
        KV_TRY(p.expect_tok(TokKind::Dot));
        KV_ASSIGN(prop, p.consume_ident());
        uint32_t ch = std::max(what.h, match_case ? match_case->h : 0u);
        Expr::CellsRowColumn k;
        k.is_row = prop == "row";
        if (match_case) k.match_case = std::move(match_case->e);
        k.what = std::move(what.e);
        return node(p, std::move(k), ch);
    }
    KV_TRY(p.expect_tok(TokKind::LParen));
    KV_ASSIGN(row, expr(p));
    KV_TRY(p.expect_tok(TokKind::Comma));
    KV_ASSIGN(col, expr(p));
    KV_TRY(p.expect_tok(TokKind::RParen));
    uint32_t ch = std::max(row.h, col.h);
    // Cells(r, c) alone is its value, as If Cells(i, 1) = "" Then reads it.
    if (!p.at(TokKind::Dot)) return node(p, Expr::CellsRead{std::move(row.e), std::move(col.e)}, ch);
    KV_TRY(p.expect_tok(TokKind::Dot));
    KV_ASSIGN(prop, p.consume_ident());
    if (is_value_word(prop)) {
        KV_ASSIGN(read, node(p, Expr::CellsRead{std::move(row.e), std::move(col.e)}, ch));
        return value_read(prop, std::move(read));
    }
    if (prop == "end") {
        KV_ASSIGN(end, end_suffix(p));
        return node(p, Expr::CellsEnd{end.first, end.second, std::move(row.e), std::move(col.e), {}}, ch);
    }
    return fail("unexpected property after Cells(...): " + prop);
}

Result<std::pair<EndDirection, bool>> end_suffix(Parser& p) {
    KV_TRY(p.expect_tok(TokKind::LParen));
    KV_ASSIGN(dir_name, p.consume_ident());
    EndDirection dir;
    if (dir_name == "xlup")
        dir = EndDirection::Up;
    else if (dir_name == "xldown")
        dir = EndDirection::Down;
    else if (dir_name == "xltoleft")
        dir = EndDirection::ToLeft;
    else if (dir_name == "xltoright")
        dir = EndDirection::ToRight;
    else
        return fail("unknown xl_dir: " + dir_name);
    KV_TRY(p.expect_tok(TokKind::RParen));
    KV_TRY(p.expect_tok(TokKind::Dot));
    KV_ASSIGN(which, p.consume_ident());
    // Only the row or column is read here; any other member (.Address, .Value, .Offset(1))
    // is read through the range End reaches.
    if (which != "row" && which != "column") return fail("Range.End is read here through .Row or .Column, not ." + which);
    return std::pair{dir, which == "column"};
}

Result<HExpr> range_end(Parser& p, std::string_view address, ast::Box<Expr> sheet) {
    auto cell = parse_cell_addr(address);
    if (!cell) return fail("Range(...).End needs a single cell address, got '" + std::string(address) + "'");
    KV_ASSIGN(end, end_suffix(p));
    Expr::CellsEnd e{end.first, end.second, Expr{Expr::Int{int64_t(cell->second)}}, Expr{Expr::Int{int64_t(cell->first)}},
                     std::move(sheet)};
    return node(p, std::move(e), 1);
}

// Range(...).Offset(r, c).Value after the .Offset: the address as written, or computed when the
// expression runs (`computed`, whose height is `computed_h`).
Result<HExpr> offset_read(Parser& p, std::string address, ast::Box<Expr> computed, uint32_t computed_h) {
    KV_TRY(p.expect_tok(TokKind::LParen));
    KV_ASSIGN(row, expr(p));
    KV_TRY(p.expect_tok(TokKind::Comma));
    KV_ASSIGN(col, expr(p));
    KV_TRY(p.expect_tok(TokKind::RParen));
    KV_TRY(p.expect_tok(TokKind::Dot));
    KV_TRY(p.expect_ident("value"));
    const uint32_t ch = std::max({row.h, col.h, computed_h});
    return node(p, Expr::RangeOffsetRead{std::move(row.e), std::move(col.e), std::move(address), std::move(computed)}, ch);
}

Result<HExpr> range_expr_shape(Parser& p) {
    KV_TRY(p.expect_ident("range"));
    if (!p.at_paren_str()) {
        // An address computed when the expression runs (Range("A" & n)): its value, read by the
        // built-in Range.
        KV_TRY(p.expect_tok(TokKind::LParen));
        KV_ASSIGN(address, expr(p));
        KV_TRY(p.expect_tok(TokKind::RParen));
        std::vector<Expr> args;
        args.push_back(std::move(address.e));
        std::string prop;
        if (p.at(TokKind::Dot)) {
            p.bump();
            KV_ASSIGN(member, p.consume_ident());
            prop = std::move(member);
            if (prop == "end") {
                // Range("A" & Rows.Count).End(xlUp).Row: the cell is read from the address when
                // the expression runs.
                KV_ASSIGN(end, end_suffix(p));
                args.emplace_back(Expr::Int{int64_t(end.first)});
                args.emplace_back(Expr::Bool{end.second});
                return node(p, Expr::Call{"__range_end", std::move(args)}, address.h);
            }
            if (prop == "offset") return offset_read(p, std::string(), std::move(args[0]), address.h);
            if (!is_value_word(prop))
                return fail("Range(...) with a computed address is read through .Value, .Value2, .Offset or .End, not ." + prop);
        }
        KV_ASSIGN(read, node(p, Expr::Call{"range", std::move(args)}, address.h));
        return value_read(prop, std::move(read));
    }
    KV_ASSIGN(literal, p.consume_paren_str());
    std::string address = unicode::to_upper(literal);
    if (!p.at(TokKind::Dot)) {
        std::vector<Expr> args;
        args.emplace_back(Expr::Str{std::move(address)});
        return node(p, Expr::Call{"range", std::move(args)}, 1);
    }
    p.bump();
    KV_ASSIGN(prop, p.consume_ident());
    if (is_value_word(prop)) return value_read(prop, HExpr{Expr::RangeRead{std::move(address)}, 1});
    if (prop == "end") return range_end(p, address, {});
    if (prop == "offset") return offset_read(p, std::move(address), {}, 0);
    return fail("unexpected property after Range(...): " + prop);
}

namespace {

// Whether a member path read after a range is one a read through an object path answers.
bool is_range_read_path(const std::vector<std::string>& path) {
    if (path.empty()) return true;
    if (path.size() == 1)
        return path[0] == "value" || path[0] == "value2" || path[0] == "address" || path[0] == "row" ||
               path[0] == "column" || path[0] == "count" || path[0] == "numberformat" || path[0] == "text" ||
               ast::is_formula_member(path[0]) || ast::is_formula_r1c1_member(path[0]) || path[0] == "hasformula" ||
               // members of tables, their columns and rows
               path[0] == "name" || path[0] == "index" || path[0] == "showtotals" || path[0] == "showheaders" ||
               path[0] == "tablestyle";
    return path.size() == 2 && path[1] == "count" &&
           (path[0] == "rows" || path[0] == "columns" || path[0] == "cells" || path[0] == "areas" ||
            path[0] == "listrows" || path[0] == "listcolumns");
}

}  // namespace

namespace {
Result<HList> parenthesised_args(Parser& p);
}  // namespace

Result<std::optional<HExpr>> object_read(Parser& p) {
    const size_t start = p.pos;
    auto target = object_expr(p);
    if (!target && target.error() == nesting_message()) return fail(std::move(target.error()));
    if (!target || !*target) {
        p.pos = start;
        return std::optional<HExpr>{};
    }
    std::vector<std::string> path;
    while (p.at(TokKind::Dot) && p.at_kind(1, TokKind::Ident) && !p.at_kind(2, TokKind::LParen)) {
        p.bump();
        path.push_back(p.advance().text);
    }
    // .Address(RowAbsolute, ColumnAbsolute), the last member, with its arguments.
    std::vector<Expr> args;
    uint32_t h = (*target)->h;
    if (p.at(TokKind::Dot) && p.is_ident_at(1, "address") && p.at_kind(2, TokKind::LParen)) {
        p.bump();
        path.push_back(p.advance().text);
        KV_ASSIGN(list, parenthesised_args(p));
        args = std::move(list.items);
        h = std::max(h, list.h);
    }
    // o.Parts(2).Name: fields after a member with arguments of a plain name, which may be a
    // record's array field of records (told apart when it runs).
    const auto* call = (*target)->o.get_if<ObjectExpr::MethodCall>();
    const bool fields_of_element = call && call->object && !path.empty() && args.empty();
    if ((!is_range_read_path(path) && !fields_of_element) || p.at(TokKind::Dot) || p.at(TokKind::LParen)) {
        p.pos = start;
        return std::optional<HExpr>{};
    }
    KV_ASSIGN(e, node(p, Expr::ObjectRead{std::move((*target)->o), std::move(path), std::move(args)}, h));
    return std::optional<HExpr>{std::move(e)};
}

namespace {

// Whether the shape that began at token `start` (the keyword) failed at token `end` on its
// own account: after its parentheses closed, or on a comma or closing parenthesis directly
// inside them (Range(a, b), r.Cells(n)).
// A failure deeper inside its arguments would fail the same way again, and trying again at
// every level of a nested source would take time exponential in its depth.
bool failed_at_own_level(const Parser& p, size_t start, size_t end) {
    uint32_t depth = 0;
    for (size_t i = start; i < end && i < p.tokens.size(); ++i) {
        if (p.tokens[i].kind == TokKind::LParen) ++depth;
        else if (p.tokens[i].kind == TokKind::RParen && depth > 0 && --depth == 0) return true;
    }
    // Directly inside them, a comma it did not expect or a closing parenthesis that came before
    // the arguments it wanted (r.Cells(n), one index where a sheet's Cells takes two).
    return depth == 1 && end < p.tokens.size() &&
           (p.tokens[end].kind == TokKind::Comma || p.tokens[end].kind == TokKind::RParen);
}

}  // namespace

// The fixed shape first; where it refuses the source, or stops before a member it does not
// read, a read through the object path.
Result<HExpr> shape_or_object_read(Parser& p, Result<HExpr> (*shape)(Parser&)) {
    const size_t start = p.pos;
    auto r = shape(p);
    if (r && !p.at(TokKind::Dot)) return r;
    const size_t end = p.pos;
    if ((!r && r.error() == nesting_message()) || !failed_at_own_level(p, start, end)) return r;
    p.pos = start;
    KV_ASSIGN(o, object_read(p));
    if (o) return std::move(*o);
    p.pos = end;
    return r;
}

Result<HExpr> cells_expr(Parser& p) { return shape_or_object_read(p, cells_expr_shape); }
Result<HExpr> range_expr(Parser& p) { return shape_or_object_read(p, range_expr_shape); }

Result<HExpr> application_wsf_expr(Parser& p) {
    KV_TRY(p.expect_ident("application"));
    KV_TRY(p.expect_tok(TokKind::Dot));
    // Application.Match(...), Application.Max(...): the worksheet functions reached straight
    // from Application, whose error results are error values, as IsError(Application.Match(...))
    // expects ("app_" names; WorksheetFunction.Match raises run-time error 1004 instead).
    if (p.at(TokKind::Ident) && !p.is_ident("worksheetfunction") && p.at_kind(1, TokKind::LParen)) {
        KV_ASSIGN(name, p.consume_ident());
        KV_TRY(p.expect_tok(TokKind::LParen));
        KV_ASSIGN(args, arg_list(p));
        KV_TRY(p.expect_tok(TokKind::RParen));
        return node(p, Expr::Call{"app_" + name, std::move(args.items)}, args.h);
    }
    KV_TRY(p.expect_ident("worksheetfunction"));
    return wsf_expr(p);
}

Result<HExpr> wsf_expr(Parser& p) {
    if (p.is_ident("worksheetfunction")) p.bump();
    KV_TRY(p.expect_tok(TokKind::Dot));
    KV_ASSIGN(name, p.consume_ident());
    KV_TRY(p.expect_tok(TokKind::LParen));
    KV_ASSIGN(args, arg_list(p));
    KV_TRY(p.expect_tok(TokKind::RParen));
    return node(p, Expr::Call{"wsf_" + name, std::move(args.items)}, args.h);
}

namespace {

// name(args) / name.Item(args) after the arguments were read: one argument is an item access.
Result<HObj> item_or(Parser& p, std::string name, HList args, bool via_item_method) {
    if (args.items.size() == 1) {
        Expr index = std::move(args.items.front());
        return obj_node(p, ObjectExpr::Item{std::move(name), std::move(index)}, args.h);
    }
    if (via_item_method)
        return obj_node(p, ObjectExpr::MethodCall{"item", std::move(args.items), std::move(name)}, args.h);
    return obj_node(p, ObjectExpr::Indexed{std::move(name), std::move(args.items)}, args.h);
}

// The arguments of a member in parentheses; a position left empty is an omitted argument, as
// in .Offset(, 2) and .Resize(, 3).
Result<HList> parenthesised_args(Parser& p) {
    p.bump();  // LParen
    HList args;
    if (!p.at(TokKind::RParen)) {
        while (true) {
            if (p.at(TokKind::Comma) || p.at(TokKind::RParen)) {
                args.items.push_back(Expr{Expr::OmittedArg{}});
            } else {
                KV_ASSIGN(arg, call_arg(p));
                args.h = std::max(args.h, arg.h);
                args.items.push_back(std::move(arg.e));
            }
            if (!p.at(TokKind::Comma)) break;
            p.bump();
        }
    }
    KV_TRY(p.expect_tok(TokKind::RParen));
    return args;
}

// Members of a range or worksheet that give a range and take their arguments in parentheses;
// Rows and Columns only with an index (without one they are collections of rows or columns).
bool is_nav_call(std::string_view m) {
    return m == "offset" || m == "resize" || m == "cells" || m == "range" || m == "rows" || m == "columns" ||
           m == "find" || m == "findnext" || m == "findprevious" || m == "end";
}
// Members that give a range without arguments.
bool is_nav_word(std::string_view m) {
    return m == "entirerow" || m == "entirecolumn" || m == "currentregion" || m == "usedrange" || m == "cells";
}

// Whether a comma stands directly inside the parentheses opening at token `open`. The scan
// stops at the statement's end and below the nesting bound, where parsing would stop anyway,
// so that nested groups are not scanned again and again without end.
bool has_top_level_comma(const Parser& p, size_t open) {
    uint32_t depth = 0;
    for (size_t i = open; i < p.tokens.size(); ++i) {
        switch (p.tokens[i].kind) {
            case TokKind::LParen:
                if (++depth > kMaxNesting) return false;
                break;
            case TokKind::RParen:
                if (depth <= 1) return false;
                --depth;
                break;
            case TokKind::Comma:
                if (depth == 1) return true;
                break;
            case TokKind::Newline:
            case TokKind::Colon:
            case TokKind::Eof: return false;
            default: break;
        }
    }
    return false;
}

// Members that a range reads, writes or runs rather than objects it holds: after a name they
// end the object path (r.Value, Selection.Copy, r.Font.Bold, r.Rows.Count), so that the
// statement or read around it takes them.
bool is_range_member_word(std::string_view m) {
    static constexpr std::string_view kWords[] = {
        "value", "value2", "formula", "formular1c1", "formula2", "formula2r1c1", "select", "activate", "copy", "clear",
        "clearcontents",
        "autofit", "pastespecial", "font", "interior", "borders", "numberformat", "numberformatlocal",
        "horizontalalignment", "verticalalignment", "wraptext", "columnwidth", "rowheight", "rows", "columns",
        "address", "row", "column", "count", "text", "indentlevel", "orientation", "addindent", "shrinktofit",
        "readingorder", "mergecells", "cut", "sort"};
    for (std::string_view w : kWords)
        if (m == w) return true;
    return false;
}

// Range(first, last) with two objects, after `range` (or `.range`): the cursor stands on the
// LParen. nullopt, with the cursor where it was, when the parentheses hold anything else.
// One corner of Range(first, last): an object (Cells(1, 1), a range variable), else an
// address (Range("A1", "C" & n)).
Result<std::optional<HObj>> range_corner(Parser& p) {
    const size_t start = p.pos;
    auto corner = object_expr(p);
    if (!corner) return corner;
    if (*corner && (p.at(TokKind::Comma) || p.at(TokKind::RParen))) return corner;
    p.pos = start;
    auto address = expr(p);
    if (!address) {
        if (address.error() == nesting_message()) return fail(std::move(address.error()));
        return std::optional<HObj>{};
    }
    KV_ASSIGN(o, obj_node(p, ObjectExpr::Range{std::string(), std::move(address->e)}, address->h));
    return std::optional<HObj>{std::move(o)};
}

Result<std::optional<HObj>> range_span(Parser& p, ast::Box<ObjectExpr> base, uint32_t base_h) {
    const size_t start = p.pos;
    if (!has_top_level_comma(p, start)) return std::optional<HObj>{};
    p.bump();  // LParen
    auto first = range_corner(p);
    if (!first && first.error() == nesting_message()) return fail(std::move(first.error()));
    if (first && *first && p.at(TokKind::Comma)) {
        p.bump();
        auto last = range_corner(p);
        if (!last && last.error() == nesting_message()) return fail(std::move(last.error()));
        if (last && *last && p.at(TokKind::RParen)) {
            p.bump();
            const uint32_t ch = std::max({base_h, (*first)->h, (*last)->h});
            ObjectExpr::Nav nav{std::move(base), "range", {}, std::move((*first)->o), std::move((*last)->o)};
            KV_ASSIGN(o, obj_node(p, std::move(nav), ch));
            return std::optional<HObj>{std::move(o)};
        }
    }
    p.pos = start;
    return std::optional<HObj>{};
}

// base.member(args) or base.member for a navigation member at the cursor (after the Dot);
// `base` absent: the active sheet's member (Cells(r, c), Rows(i)).
Result<HObj> nav_member(Parser& p, std::optional<HObj> base) {
    std::string member = p.advance().text;
    const uint32_t base_h = base ? base->h : 0;
    ast::Box<ObjectExpr> b;
    if (base) b = std::move(base->o);
    if (member == "range" && p.at(TokKind::LParen)) {
        KV_ASSIGN(span, range_span(p, b, base_h));
        if (span) return std::move(*span);
    }
    if (!p.at(TokKind::LParen)) return obj_node(p, ObjectExpr::Nav{std::move(b), std::move(member), {}, {}, {}}, base_h);
    KV_ASSIGN(args, parenthesised_args(p));
    return obj_node(p, ObjectExpr::Nav{std::move(b), std::move(member), std::move(args.items), {}, {}},
                    std::max(base_h, args.h));
}

}  // namespace

Result<std::optional<HObj>> object_expr(Parser& p) {
    DepthGuard guard(p);
    if (!guard.ok()) return fail(nesting_message());
    using Opt = std::optional<HObj>;
    const Tok& t = p.cur();

    if (t.kind == TokKind::Dot) {
        if (!p.at_kind(1, TokKind::Ident)) return Opt{};
        if (p.is_ident_at(1, "item") && p.at_kind(2, TokKind::LParen)) {
            p.bump();
            p.bump();
            p.bump();
            KV_ASSIGN(index, expr(p));
            KV_TRY(p.expect_tok(TokKind::RParen));
            KV_ASSIGN(o, obj_node(p, ObjectExpr::Item{std::nullopt, std::move(index.e)}, index.h));
            return Opt{std::move(o)};
        }
        p.bump();
        std::string member = p.advance().text;
        // A member of the With target, and the members that go on from it
        // (.Cells(r, c).Offset(1, 0), .Range("A1").End(xlDown)).
        if (p.at(TokKind::LParen)) {
            KV_ASSIGN(args, parenthesised_args(p));
            KV_ASSIGN(o, obj_node(p, ObjectExpr::MethodCall{std::move(member), std::move(args.items), std::nullopt}, args.h));
            KV_ASSIGN(chain, object_suffix(p, std::move(o)));
            return Opt{std::move(chain)};
        }
        KV_ASSIGN(chain, object_suffix(p, HObj{ObjectExpr::Member{std::move(member), std::nullopt}, 1}));
        return Opt{std::move(chain)};
    }
    if (t.kind != TokKind::Ident) return Opt{};

    const std::string& w = t.text;
    if (w == "new") {
        p.bump();
        if (p.is_ident("scripting") && p.at_kind(1, TokKind::Dot) && p.is_ident_at(2, "dictionary")) {
            p.bump();
            p.bump();
            p.bump();
            return Opt{HObj{ObjectExpr::NewDictionary{}, 1}};
        }
        if (p.is_ident("collection")) {
            p.bump();
            return Opt{HObj{ObjectExpr::NewCollection{}, 1}};
        }
        KV_ASSIGN(class_name, p.consume_ident());
        return Opt{HObj{ObjectExpr::NewObject{std::move(class_name)}, 1}};
    }
    if (w == "range") {
        p.bump();
        if (p.at(TokKind::LParen)) {
            KV_ASSIGN(span, range_span(p, {}, 0));
            if (span) {
                KV_ASSIGN(o, object_suffix(p, std::move(*span)));
                return Opt{std::move(o)};
            }
        }
        if (!p.at_paren_str()) {
            // An address computed when the object is made: Set r = Range("A1:A" & n).
            KV_TRY(p.expect_tok(TokKind::LParen));
            KV_ASSIGN(address, expr(p));
            KV_TRY(p.expect_tok(TokKind::RParen));
            KV_ASSIGN(range, obj_node(p, ObjectExpr::Range{std::string(), std::move(address.e)}, address.h));
            KV_ASSIGN(o, object_suffix(p, std::move(range)));
            return Opt{std::move(o)};
        }
        KV_ASSIGN(literal, p.consume_paren_str());
        KV_ASSIGN(o, object_suffix(p, HObj{ObjectExpr::Range{unicode::to_upper(literal), {}}, 1}));
        return Opt{std::move(o)};
    }
    if (w == "union" || w == "intersect") {
        const bool intersect = w == "intersect";
        p.bump();
        KV_TRY(p.expect_tok(TokKind::LParen));
        std::vector<ObjectExpr> parts;
        uint32_t ch = 0;
        while (true) {
            KV_ASSIGN(part, object_expr(p));
            if (!part) return Opt{};
            ch = std::max(ch, part->h);
            parts.push_back(std::move(part->o));
            if (p.at(TokKind::Comma)) {
                p.bump();
                continue;
            }
            KV_TRY(p.expect_tok(TokKind::RParen));
            break;
        }
        KV_ASSIGN(u, obj_node(p, ObjectExpr::Union{std::move(parts), intersect}, ch));
        KV_ASSIGN(o, object_suffix(p, std::move(u)));
        return Opt{std::move(o)};
    }
    // ThisWorkbook.Worksheets.Add(...): the macro's workbook is the one workbook there is.
    if ((w == "thisworkbook" || w == "activeworkbook") && p.at_kind(1, TokKind::Dot) &&
        (p.is_ident_at(2, "sheets") || p.is_ident_at(2, "worksheets")) && p.at_kind(3, TokKind::Dot) &&
        p.is_ident_at(4, "add")) {
        p.bump();
        p.bump();
        return object_expr(p);
    }
    if ((w == "sheets" || w == "worksheets") && p.at_kind(1, TokKind::Dot) && p.is_ident_at(2, "add")) {
        p.bump();
        p.bump();
        p.bump();
        KV_ASSIGN(o, sheets_add_object(p));
        return Opt{std::move(o)};
    }
    if (w == "sheets" || w == "worksheets") {
        std::string word = p.advance().text;
        KV_TRY(p.expect_tok(TokKind::LParen));
        KV_ASSIGN(key, sheet_key(p));
        KV_TRY(p.expect_tok(TokKind::RParen));
        std::vector<Expr> args;
        args.push_back(std::move(key.e));
        KV_ASSIGN(sheet, obj_node(p, ObjectExpr::MethodCall{std::move(word), std::move(args), "thisworkbook"}, key.h));
        KV_ASSIGN(o, object_suffix(p, std::move(sheet)));
        return Opt{std::move(o)};
    }
    // Cells(r, c), Rows(i) and Columns(i) of the active sheet; Cells, Rows and Columns alone
    // before a member are all its cells (Cells.EntireColumn.AutoFit).
    if ((w == "cells" || w == "rows" || w == "columns") &&
        (p.at_kind(1, TokKind::LParen) || (p.at_kind(1, TokKind::Dot) && p.at_kind(2, TokKind::Ident)))) {
        KV_ASSIGN(nav, nav_member(p, std::nullopt));
        KV_ASSIGN(o, object_suffix(p, std::move(nav)));
        return Opt{std::move(o)};
    }
    if ((w == "getobject" || w == "createobject") && p.at_kind(1, TokKind::LParen)) {
        // CreateObject("Scripting.Dictionary") makes the built-in Dictionary, the object of
        // New Scripting.Dictionary; every other CreateObject and GetObject is no object
        // expression, and the statement that holds it is refused as an external effect.
        if (w == "createobject" && p.at_kind(2, TokKind::Str) && p.at_kind(3, TokKind::RParen) &&
            unicode::ascii_lower(p.peek(2).text) == "scripting.dictionary") {
            for (int i = 0; i < 4; ++i) p.bump();
            return Opt{HObj{ObjectExpr::NewDictionary{}, 1}};
        }
        return Opt{};
    }

    std::string name = p.advance().text;
    if (p.at(TokKind::Dot)) {
        const Tok& next = p.peek(1);
        if (next.is_ident("item") && p.at_kind(2, TokKind::LParen)) {
            p.bump();
            p.bump();
            KV_ASSIGN(args, parenthesised_args(p));
            KV_ASSIGN(o, item_or(p, std::move(name), std::move(args), true));
            return Opt{std::move(o)};
        }
        if (next.kind != TokKind::Ident || next.text == "specialcells" || next.text == "areas" ||
            next.text == "borders" || (!p.at_kind(2, TokKind::LParen) && is_range_member_word(next.text)) ||
            next.text == "listobjects" || next.text == "listrows" ||
            (next.text == "listcolumns" && p.at_kind(2, TokKind::LParen)) || next.text == "databodyrange" ||
            next.text == "headerrowrange" || next.text == "totalsrowrange") {
            KV_ASSIGN(o, object_suffix(p, HObj{ObjectExpr::Var{std::move(name)}, 1}));
            return Opt{std::move(o)};
        }
        p.bump();
        if (p.is_ident("range") && p.at_kind(1, TokKind::LParen)) {
            // ws.Range(ws.Cells(1, 1), ws.Cells(n, 3)): the two corners as objects.
            const size_t start = p.pos;
            p.bump();
            KV_ASSIGN(span, range_span(p, ast::Box<ObjectExpr>(ObjectExpr(ObjectExpr::Var{name})), 1));
            if (span) {
                KV_ASSIGN(o, object_suffix(p, std::move(*span)));
                return Opt{std::move(o)};
            }
            p.pos = start;
        }
        std::string member = p.advance().text;
        if (p.at(TokKind::LParen)) {
            KV_ASSIGN(args, parenthesised_args(p));
            KV_ASSIGN(call, obj_node(p, ObjectExpr::MethodCall{std::move(member), std::move(args.items), std::move(name)},
                                args.h));
            KV_ASSIGN(o, object_suffix(p, std::move(call)));
            return Opt{std::move(o)};
        }
        KV_ASSIGN(o, object_suffix(p, HObj{ObjectExpr::Member{std::move(member), std::move(name)}, 1}));
        return Opt{std::move(o)};
    }
    if (p.at(TokKind::LParen)) {
        KV_ASSIGN(args, parenthesised_args(p));
        KV_ASSIGN(item, item_or(p, std::move(name), std::move(args), false));
        // col(1).Offset(2, 0), r(2, 1).Resize(1, 3): the members of the item go on from it.
        KV_ASSIGN(o, object_suffix(p, std::move(item)));
        return Opt{std::move(o)};
    }
    KV_ASSIGN(o, object_suffix(p, HObj{ObjectExpr::Var{std::move(name)}, 1}));
    return Opt{std::move(o)};
}

Result<HObj> object_suffix(Parser& p, HObj base) {
    for (;;) {
        if (!p.at(TokKind::Dot) || !p.at_kind(1, TokKind::Ident)) break;
        const std::string& m = p.peek(1).text;
        const bool call = p.at_kind(2, TokKind::LParen);
        // Tables: ws.ListObjects(i), ws.ListObjects.Add(...), lo.ListRows(i), lo.ListRows.Add,
        // lo.ListColumns(i), lo.DataBodyRange, lo.HeaderRowRange, lo.TotalsRowRange; inside With,
        // .ListRows.Add and .ListObjects.Add.
        if (m == "listobjects" || m == "listrows" || (m == "listcolumns" && call) ||
            (!call && (m == "databodyrange" || m == "headerrowrange" || m == "totalsrowrange"))) {
            const size_t back = p.pos;
            const std::string word = m;
            p.bump();
            p.bump();
            std::string member = word;
            HList args;
            if ((word == "listobjects" || word == "listrows") && p.at(TokKind::Dot) && p.is_ident_at(1, "add")) {
                p.bump();
                p.bump();
                member += ".add";
                if (p.at(TokKind::LParen)) {
                    KV_ASSIGN(a, parenthesised_args(p));
                    args = std::move(a);
                }
            } else if (p.at(TokKind::LParen)) {
                KV_ASSIGN(a, parenthesised_args(p));
                args = std::move(a);
            } else if (word == "listobjects" || word == "listrows") {
                // ListObjects.Count, ListRows.Count: read as a member path.
                p.pos = back;
                break;
            }
            const uint32_t ch = std::max(base.h, args.h);
            ObjectExpr::Nav nav{ast::Box<ObjectExpr>(std::move(base.o)), std::move(member), std::move(args.items), {}, {}};
            KV_ASSIGN(o, obj_node(p, std::move(nav), ch));
            base = std::move(o);
            continue;
        }
        // .ListRows.Add and .ListObjects.Add of the With target.
        if (m == "add" && base.o.is<ObjectExpr::Member>()) {
            const auto& mem = base.o.as<ObjectExpr::Member>();
            if (!mem.object && (mem.member == "listrows" || mem.member == "listobjects")) {
                std::string method = mem.member + ".add";
                p.bump();
                p.bump();
                HList args;
                if (p.at(TokKind::LParen)) {
                    KV_ASSIGN(a, parenthesised_args(p));
                    args = std::move(a);
                }
                KV_ASSIGN(o, obj_node(p, ObjectExpr::MethodCall{std::move(method), std::move(args.items), std::nullopt},
                                      std::max(base.h, args.h)));
                base = std::move(o);
                continue;
            }
        }
        if ((call && is_nav_call(m)) || (!call && is_nav_word(m))) {
            p.bump();
            KV_ASSIGN(nav, nav_member(p, std::move(base)));
            base = std::move(nav);
            continue;
        }
        if (m != "specialcells" && m != "areas") break;
        p.bump();
        const bool areas = p.is_ident("areas");
        p.bump();
        KV_TRY(p.expect_tok(TokKind::LParen));
        if (areas) {
            KV_ASSIGN(index, expr(p));
            KV_TRY(p.expect_tok(TokKind::RParen));
            uint32_t ch = std::max(base.h, index.h);
            KV_ASSIGN(o, obj_node(p, ObjectExpr::Areas{std::move(base.o), std::move(index.e)}, ch));
            base = std::move(o);
            continue;
        }
        if (p.is_ident("type") && p.at_kind(1, TokKind::ColonEq)) {
            p.bump();
            p.bump();
        }
        KV_ASSIGN(cell_type, expr(p));
        uint32_t ch = std::max(base.h, cell_type.h);
        ast::Box<Expr> value;
        if (p.at(TokKind::Comma)) {
            p.bump();
            if (p.is_ident("value") && p.at_kind(1, TokKind::ColonEq)) {
                p.bump();
                p.bump();
            }
            KV_ASSIGN(v, expr(p));
            ch = std::max(ch, v.h);
            value = std::move(v.e);
        }
        KV_TRY(p.expect_tok(TokKind::RParen));
        KV_ASSIGN(o, obj_node(p, ObjectExpr::SpecialCells{std::move(base.o), std::move(cell_type.e), std::move(value)}, ch));
        base = std::move(o);
    }
    return base;
}

}  // namespace detail

Result<Expr> parse_rows_cols_count(Parser& p, std::string_view word, ast::ExprKind kind) {
    KV_ASSIGN(r, detail::rows_cols_count(p, word, kind));
    return std::move(r.e);
}
Result<Expr> parse_cells_expr(Parser& p) {
    KV_ASSIGN(r, detail::cells_expr(p));
    return std::move(r.e);
}
Result<Expr> parse_range_expr(Parser& p) {
    KV_ASSIGN(r, detail::range_expr(p));
    return std::move(r.e);
}
Result<Expr> parse_application_wsf_expr(Parser& p) {
    KV_ASSIGN(r, detail::application_wsf_expr(p));
    return std::move(r.e);
}
Result<Expr> parse_wsf_expr(Parser& p) {
    KV_ASSIGN(r, detail::wsf_expr(p));
    return std::move(r.e);
}

Result<std::optional<ObjectExpr>> parse_object_expr(Parser& p) {
    KV_ASSIGN(r, detail::object_expr(p));
    if (!r) return std::optional<ObjectExpr>{};
    return std::optional<ObjectExpr>{std::move(r->o)};
}

Result<ObjectExpr> parse_object_suffix(Parser& p, ObjectExpr base) {
    KV_ASSIGN(r, detail::object_suffix(p, detail::HObj{std::move(base), 1}));
    return std::move(r.o);
}

Result<std::vector<Expr>> parse_method_call_args(Parser& p) {
    // "Application.Run ("Macro1"), 1": the parentheses hold the first argument only, and the
    // arguments go on without parentheses.
    if (p.at(TokKind::LParen) && !p.at_parenthesized_first_argument()) {
        p.bump();
        KV_ASSIGN(args, parse_arg_list(p));
        KV_TRY(p.expect_tok(TokKind::RParen));
        return std::move(args);
    }
    std::vector<Expr> out;
    if (p.at_stmt_end()) return out;
    while (true) {
        // Arguments may be named (obj.Method x, y:=2), as in a procedure call; one left out
        // keeps its place (ListObjects.Add xlSrcRange, r, , xlYes).
        if (p.at(TokKind::Comma)) {
            out.push_back(Expr(Expr::OmittedArg{}));
        } else {
            KV_ASSIGN(e, parse_call_arg(p));
            out.push_back(std::move(e));
        }
        if (!p.at(TokKind::Comma)) break;
        p.bump();
    }
    return out;
}

std::vector<std::string> parse_dot_field_chain(Parser& p) {
    std::vector<std::string> out;
    while (p.at(TokKind::Dot) && p.at_kind(1, TokKind::Ident)) {
        p.bump();
        out.push_back(p.advance().text);
    }
    return out;
}

std::optional<std::pair<uint32_t, uint32_t>> parse_cell_addr(std::string_view text) {
    std::string s = unicode::to_upper(unicode::trim(text));
    size_t digit = s.find_first_of("0123456789");
    if (digit == std::string::npos || digit == 0) return std::nullopt;
    uint32_t column = 0;
    std::string_view letters(s.data(), digit);
    size_t i = 0;
    while (i < letters.size()) {
        char32_t c = utf8::next(letters, i);
        column = column * 26u + (static_cast<uint32_t>(c) - 64u);
    }
    std::string_view rest = std::string_view(s).substr(digit);
    for (char c : rest)
        if (c < '0' || c > '9') return std::nullopt;
    auto row = parse_u32(rest);
    if (!row) return std::nullopt;
    return std::pair<uint32_t, uint32_t>{column, *row};
}

}  // namespace korvane::parser
