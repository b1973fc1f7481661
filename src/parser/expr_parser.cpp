// The VBA expression parser: recursive descent over the token cursor with the precedence
// levels, lowest first: Xor, Or, And, Not and comparisons, &, + -, Mod, \, * /, unary minus and
// ^, then primaries. The binary levels are left-associative; each tier of them is parsed by one
// precedence-climbing loop, which builds the same trees as one function per level with fewer
// stack frames per parenthesis.
#include "parser/expr_parser.hpp"

#include <algorithm>

namespace korvane::parser {

using ast::BinOp;
using ast::Expr;

namespace detail {

Result<HExpr> node(Parser& p, Expr e, uint32_t child_h) {
    uint32_t h = child_h + 1;
    KV_TRY(p.check_height(h));
    return HExpr{std::move(e), h};
}

namespace {

struct OpAt {
    BinOp op;
    int level;
};

// Xor (1), Or (2), And (3): operands are Not-level expressions.
std::optional<OpAt> logical_op(const Parser& p) {
    const Tok& t = p.cur();
    if (t.kind != TokKind::Ident) return std::nullopt;
    if (t.text == "xor") return OpAt{BinOp::Xor, 1};
    if (t.text == "or") return OpAt{BinOp::Or, 2};
    if (t.text == "and") return OpAt{BinOp::And, 3};
    return std::nullopt;
}

// & (5), + - (6), Mod (7), \ (8), * / (9): operands are unary expressions.
std::optional<OpAt> arithmetic_op(const Parser& p) {
    const Tok& t = p.cur();
    switch (t.kind) {
        case TokKind::Amp: return OpAt{BinOp::Concat, 5};
        case TokKind::Plus: return OpAt{BinOp::Add, 6};
        case TokKind::Minus: return OpAt{BinOp::Sub, 6};
        case TokKind::Ident:
            if (t.text == "mod") return OpAt{BinOp::Mod, 7};
            return std::nullopt;
        case TokKind::Backslash: return OpAt{BinOp::IntDiv, 8};
        case TokKind::Star: return OpAt{BinOp::Mul, 9};
        case TokKind::Slash: return OpAt{BinOp::Div, 9};
        default: return std::nullopt;
    }
}

Result<HExpr> not_level(Parser& p);
Result<HExpr> unary(Parser& p);

using OpFn = std::optional<OpAt> (*)(const Parser&);
using OperandFn = Result<HExpr> (*)(Parser&);

// Left-associative levels min..max of one tier. The right operand of an operator of level L
// takes only operators of higher levels, which gives the same tree as one loop per level.
Result<HExpr> climb(Parser& p, int min_level, int max_level, OpFn op_at, OperandFn operand) {
    KV_ASSIGN(lhs, operand(p));
    while (true) {
        auto o = op_at(p);
        if (!o || o->level < min_level) break;
        p.bump();
        Result<HExpr> rhs = o->level >= max_level ? operand(p) : climb(p, o->level + 1, max_level, op_at, operand);
        if (!rhs) return rhs;
        uint32_t ch = std::max(lhs.h, rhs->h);
        KV_ASSIGN(combined, node(p, Expr::Binary{o->op, std::move(lhs.e), std::move(rhs->e)}, ch));
        lhs = std::move(combined);
    }
    return std::move(lhs);
}

Result<HExpr> concat_level(Parser& p) { return climb(p, 5, 9, arithmetic_op, unary); }

// The recursive descent keeps the frames on its recursion paths small (sanitizer builds give
// every local its own slot): rarely taken branches with many locals live in functions of their
// own that are never inlined into the path.
#define KORVANE_COLD_PATH [[gnu::noinline]]

KORVANE_COLD_PATH Result<HExpr> not_prefix(Parser& p) {
    DepthGuard guard(p);
    if (!guard.ok()) return fail(nesting_message());
    p.bump();
    KV_ASSIGN(inner, not_level(p));
    return node(p, Expr::Not{std::move(inner.e)}, inner.h);
}

Result<HExpr> not_level(Parser& p) {
    if (p.is_ident("not")) return not_prefix(p);
    const size_t start = p.pos;
    KV_ASSIGN(left, concat_level(p));
    if (p.is_ident("is") && p.is_ident_at(1, "nothing")) {
        if (left.e.is<Expr::Var>()) {
            p.bump();
            p.bump();
            left = HExpr{Expr::IsNothing{std::move(left.e.as<Expr::Var>().name)}, 1};
        } else {
            // .Range("A:A").Find(x) Is Nothing, d.Item(k) Is Nothing: the operand read again as
            // the object path it names (only here, where Is Nothing follows it).
            const size_t end = p.pos;
            p.pos = start;
            KV_ASSIGN(object, object_expr(p));
            if (object && p.pos == end) {
                p.bump();
                p.bump();
                KV_ASSIGN(tested, node(p, Expr::IsNothing{std::string(), std::move(object->o)}, object->h));
                left = std::move(tested);
            } else {
                p.pos = end;
            }
        }
    } else if (p.is_ident("is")) {
        // a Is b: both operands read as the object paths they name.
        const size_t end = p.pos;
        std::optional<HObj> object;
        if (left.e.is<Expr::Var>()) {
            object = HObj{ast::ObjectExpr(ast::ObjectExpr::Var{left.e.as<Expr::Var>().name}), 1};
        } else {
            p.pos = start;
            KV_ASSIGN(o, object_expr(p));
            if (o && p.pos == end) object = std::move(*o);
            p.pos = end;
        }
        if (object) {
            p.bump();
            KV_ASSIGN(other, object_expr(p));
            if (!other) return fail("expected an object after Is");
            const uint32_t ch = std::max(object->h, other->h);
            KV_ASSIGN(tested, node(p, Expr::IsNothing{std::string(), std::move(object->o), std::move(other->o)}, ch));
            left = std::move(tested);
        }
    }
    while (true) {
        TokKind k = p.cur().kind;
        if (p.is_ident("like")) {
            // text Like pattern compares at the level of = and <, as the call like(text, pattern).
            p.bump();
            KV_ASSIGN(right, concat_level(p));
            uint32_t ch = std::max(left.h, right.h);
            std::vector<Expr> operands;
            operands.push_back(std::move(left.e));
            operands.push_back(std::move(right.e));
            KV_ASSIGN(combined, node(p, Expr::Call{"like", std::move(operands)}, ch));
            left = std::move(combined);
            continue;
        }
        if (k < TokKind::Eq || k > TokKind::Ge) break;
        auto op = static_cast<BinOp>(static_cast<int>(BinOp::Eq) + (static_cast<int>(k) - static_cast<int>(TokKind::Eq)));
        p.bump();
        KV_ASSIGN(right, concat_level(p));
        uint32_t ch = std::max(left.h, right.h);
        KV_ASSIGN(combined, node(p, Expr::Binary{op, std::move(left.e), std::move(right.e)}, ch));
        left = std::move(combined);
    }
    return std::move(left);
}

Result<HExpr> pow_operand(Parser& p);

// Prefix minus; `again` parses the operand at the same level (unary or power operand).
KORVANE_COLD_PATH Result<HExpr> neg_prefix(Parser& p, Result<HExpr> (*again)(Parser&)) {
    DepthGuard guard(p);
    if (!guard.ok()) return fail(nesting_message());
    p.bump();
    KV_ASSIGN(inner, again(p));
    return node(p, Expr::Neg{std::move(inner.e)}, inner.h);
}

Result<HExpr> pow_operand(Parser& p) {
    if (p.at(TokKind::Minus)) return neg_prefix(p, pow_operand);
    return primary(p);
}

Result<HExpr> unary(Parser& p) {
    if (p.at(TokKind::Minus)) return neg_prefix(p, unary);
    KV_ASSIGN(lhs, pow_operand(p));
    while (p.at(TokKind::Caret)) {
        p.bump();
        KV_ASSIGN(rhs, pow_operand(p));
        uint32_t ch = std::max(lhs.h, rhs.h);
        KV_ASSIGN(combined, node(p, Expr::Binary{BinOp::Pow, std::move(lhs.e), std::move(rhs.e)}, ch));
        lhs = std::move(combined);
    }
    return std::move(lhs);
}

bool is_err_property(const Tok& t) {
    return t.kind == TokKind::Ident && (t.text == "number" || t.text == "description" || t.text == "source" ||
                                        t.text == "helpfile" || t.text == "helpcontext");
}

Expr err_property(const std::string& name) {
    if (name == "number") return Expr::ErrNumber{};
    if (name == "description") return Expr::ErrDescription{};
    if (name == "source") return Expr::ErrSource{};
    if (name == "helpfile") return Expr::ErrHelpFile{};
    return Expr::ErrHelpContext{};
}

bool is_sheets_word(const Tok& t) { return t.is_ident("sheets") || t.is_ident("worksheets"); }

// A member with arguments at the end of a dotted chain of several members (the cursor at its
// LParen, the chain read from `start`): ws.UsedRange.Address(False, False) or, in a With block,
// .UsedRange.Address(0, 0) is read through the object path the chain names. None, with the
// cursor left at the LParen, where the chain is no such call or names no object path.
Result<std::optional<HExpr>> chain_call_as_object_read(Parser& p, size_t start, size_t members) {
    if (members < 2 || !p.at(TokKind::LParen)) return std::optional<HExpr>();
    const size_t here = p.pos;
    p.pos = start;
    KV_ASSIGN(o, object_read(p));
    if (!o) p.pos = here;
    return o;
}

// `.name`, `.name.name ...`, `.name(args)` and `.Item(index)` against the With target.
KORVANE_COLD_PATH Result<HExpr> with_member_primary(Parser& p) {
    const size_t dot_pos = p.pos;
    p.bump();  // the Dot
    if (p.is_ident("item") && p.at_kind(1, TokKind::LParen)) {
        p.bump();
        p.bump();
        KV_ASSIGN(index, expr(p));
        KV_TRY(p.expect_tok(TokKind::RParen));
        return node(p, Expr::ItemRead{std::move(index.e), std::nullopt}, index.h);
    }
    // .WorksheetFunction.Max(...) inside With Application.
    if (p.is_ident("worksheetfunction") && p.at_kind(1, TokKind::Dot) && p.at_kind(2, TokKind::Ident) &&
        p.at_kind(3, TokKind::LParen))
        return wsf_expr(p);
    if (p.at_kind(1, TokKind::LParen)) {
        KV_ASSIGN(name, p.consume_ident());
        p.bump();  // LParen
        KV_ASSIGN(args, arg_list(p));
        KV_TRY(p.expect_tok(TokKind::RParen));
        // .Cells(r, c).End(xlUp).Row and .Range("A1").End(...) of the With target's sheet (the
        // empty member path stands for the target).
        if (p.at(TokKind::Dot) && p.is_ident_at(1, "end") && p.at_kind(2, TokKind::LParen)) {
            const Expr::Str* address = args.items.size() == 1 ? args.items[0].get_if<Expr::Str>() : nullptr;
            if (name == "cells" && args.items.size() == 2) {
                p.bump();
                p.bump();
                KV_ASSIGN(end, end_suffix(p));
                return node(p, Expr::CellsEnd{end.first, end.second, std::move(args.items[0]), std::move(args.items[1]),
                                              Expr{Expr::WithMemberRead{{}}}},
                            args.h);
            }
            if (name == "range" && address) {
                p.bump();
                p.bump();
                const std::string text = address->text;
                return range_end(p, text, Expr{Expr::WithMemberRead{{}}});
            }
        }
        return node(p, Expr::MemberCall{std::nullopt, std::move(name), std::move(args.items)}, args.h);
    }
    KV_ASSIGN(first, p.consume_ident());
    std::vector<std::string> path{std::move(first)};
    while (p.at(TokKind::Dot) && p.at_kind(1, TokKind::Ident)) {
        p.bump();
        path.push_back(p.advance().text);
    }
    // .UsedRange.Address(False, False)
    KV_ASSIGN(o, chain_call_as_object_read(p, dot_pos, path.size()));
    if (o) return std::move(*o);
    return HExpr{Expr::WithMemberRead{std::move(path)}, 1};
}

// name(arguments), optionally followed by .field.
KORVANE_COLD_PATH Result<HExpr> name_call(Parser& p, std::string name) {
    const size_t name_pos = p.pos - 1;
    p.bump();
    KV_ASSIGN(args, arg_list(p));
    KV_TRY(p.expect_tok(TokKind::RParen));
    // r(2, 1).Resize(1, 2).Address, col(1).Offset(1, 0).Value: a member call after an item
    // of a range, read through the object path.
    if (p.at(TokKind::Dot) && p.at_kind(1, TokKind::Ident) && p.at_kind(2, TokKind::LParen)) {
        const size_t here = p.pos;
        p.pos = name_pos;
        KV_ASSIGN(o, object_read(p));
        if (o) return std::move(*o);
        p.pos = here;
    }
    // Split(s, ",")(1), parts(0)(2): an element of the array the call or element gives
    // (the built-in __element_of, its first argument the array).
    if (p.at(TokKind::LParen)) {
        KV_ASSIGN(base, node(p, Expr::Call{std::move(name), std::move(args.items)}, args.h));
        while (p.at(TokKind::LParen)) {
            p.bump();
            KV_ASSIGN(indices, arg_list(p));
            KV_TRY(p.expect_tok(TokKind::RParen));
            std::vector<Expr> element;
            element.push_back(std::move(base.e));
            for (Expr& i : indices.items) element.push_back(std::move(i));
            KV_ASSIGN(next, node(p, Expr::Call{"__element_of", std::move(element)}, std::max(base.h, indices.h)));
            base = std::move(next);
        }
        return std::move(base);
    }
    if (p.at(TokKind::Dot) && p.at_kind(1, TokKind::Ident)) {
        p.bump();
        std::string field = p.advance().text;
        // recs(i).Items(j): an element of the array a field of a record holds.
        HList field_args;
        if (p.at(TokKind::LParen)) {
            p.bump();
            KV_ASSIGN(a, arg_list(p));
            KV_TRY(p.expect_tok(TokKind::RParen));
            field_args = std::move(a);
        }
        // recs(i).Inner.Name, recs(i).Parts(j).Name: fields of the nested records.
        std::vector<std::string> rest = plain_fields(p);
        return node(p,
                    Expr::ArrayElementField{std::move(name), std::move(args.items), std::move(field),
                                            std::move(field_args.items), std::move(rest)},
                    std::max(args.h, field_args.h));
    }
    return node(p, Expr::Call{std::move(name), std::move(args.items)}, args.h);
}

KORVANE_COLD_PATH Result<HExpr> name_member(Parser& p, std::string name);

// The general name rule: a name, optionally followed by arguments, .Item(...), a member call,
// a member chain or a sheet-qualified read on a worksheet variable.
Result<HExpr> name_primary_shape(Parser& p) {
    std::string name = p.advance().text;
    if (p.at(TokKind::LParen)) return name_call(p, std::move(name));
    if (!p.at(TokKind::Dot)) return HExpr{Expr::Var{std::move(name)}, 1};
    return name_member(p, std::move(name));
}

// A name, its call or its members; ws.Range(ws.Cells(1, 1), ws.Cells(n, 1)) and
// r.Offset(1, 0).Value read through the object path they name.
Result<HExpr> name_primary(Parser& p) {
    if (p.at_kind(1, TokKind::Dot)) {
        // ActiveCell.Value, Selection.Rows.Count: the range Select left, read as an object path.
        if (p.cur().text == "activecell" || p.cur().text == "selection") {
            KV_ASSIGN(o, object_read(p));
            if (o) return std::move(*o);
        }
        return shape_or_object_read(p, name_primary_shape);
    }
    return name_primary_shape(p);
}

// The name is followed by a Dot.
Result<HExpr> name_member(Parser& p, std::string name) {
    const Tok& member = p.peek(1);
    const bool call_follows = member.kind == TokKind::Ident && p.at_kind(2, TokKind::LParen);
    // app.WorksheetFunction.Sum(...): only the Application object has that member, and the call
    // is WorksheetFunction.Sum(...).
    if (member.kind == TokKind::Ident && member.text == "worksheetfunction" && p.at_kind(2, TokKind::Dot) &&
        p.at_kind(3, TokKind::Ident) && p.at_kind(4, TokKind::LParen)) {
        p.bump();  // the Dot
        return wsf_expr(p);
    }
    if (call_follows && member.text == "item") {
        p.bump();
        p.bump();
        p.bump();
        KV_ASSIGN(args, arg_list(p));
        KV_TRY(p.expect_tok(TokKind::RParen));
        if (args.items.size() == 1) {
            Expr index = std::move(args.items.front());
            return node(p, Expr::ItemRead{std::move(index), std::move(name)}, args.h);
        }
        return node(p, Expr::MemberCall{std::move(name), "item", std::move(args.items)}, args.h);
    }
    if (call_follows && (member.text == "range" || member.text == "cells")) {
        return sheet_property_read(p, HExpr{Expr::WorksheetVarName{std::move(name)}, 1});
    }
    if (call_follows && is_sheets_word(member)) {
        p.bump();  // the Dot; the workbook variable is not kept
        return sheet_cell_read(p);
    }
    if (call_follows) {
        p.bump();
        std::string method = p.advance().text;
        p.bump();  // LParen
        KV_ASSIGN(args, arg_list(p));
        KV_TRY(p.expect_tok(TokKind::RParen));
        return node(p, Expr::MemberCall{std::move(name), std::move(method), std::move(args.items)}, args.h);
    }
    const size_t name_pos = p.pos - 1;
    p.bump();  // the Dot
    KV_ASSIGN(first, p.consume_ident());
    std::vector<std::string> members{std::move(first)};
    while (p.at(TokKind::Dot) && p.at_kind(1, TokKind::Ident)) {
        p.bump();
        members.push_back(p.advance().text);
    }
    // ws.UsedRange.Address(False, False)
    KV_ASSIGN(o, chain_call_as_object_read(p, name_pos, members.size()));
    if (o) return std::move(*o);
    if (members.size() == 1) return HExpr{Expr::MemberRead{std::move(name), std::move(members.front())}, 1};
    return HExpr{Expr::RecordFieldRead{std::move(name), std::move(members)}, 1};
}

bool is_special_word(const std::string& w) {
    static const char* const words[] = {"err",       "true",       "false",       "rows",         "columns",
                                        "cells",     "range",      "sheets",      "worksheets",   "workbooks",
                                        "application", "worksheetfunction", "activesheet", "thisworkbook",
                                        "activeworkbook"};
    for (const char* word : words)
        if (w == word) return true;
    return false;
}

// The leading words with rules of their own.
KORVANE_COLD_PATH Result<HExpr> special_word_primary(Parser& p) {
    const std::string& w = p.cur().text;

    if (w == "err" && is_err_property(p.peek(2))) {
        p.bump();
        KV_TRY(p.expect_tok(TokKind::Dot));
        std::string prop = p.advance().text;
        return HExpr{err_property(prop), 1};
    }
    if (w == "true" || w == "false") {
        bool v = w == "true";
        p.bump();
        return HExpr{Expr::Bool{v}, 1};
    }
    // Rows.Count and Columns.Count read the sheet's size; Rows(i), Columns(i) and the members
    // read through them are ranges of the active sheet (WorksheetFunction.Match(k, Columns(1), 0)).
    if (w == "rows" || w == "columns") {
        const ast::ExprKind count = w == "rows" ? ast::ExprKind::RowsCount : ast::ExprKind::ColumnsCount;
        const std::string word = w;
        if (p.at_kind(1, TokKind::LParen)) {
            const size_t start = p.pos;
            KV_ASSIGN(o, object_read(p));
            if (o) return std::move(*o);
            p.pos = start;
        }
        return rows_cols_count(p, word, count);
    }
    if (w == "cells") return cells_expr(p);
    if (w == "range") return range_expr(p);
    if (w == "sheets" || w == "worksheets") {
        if (p.at_kind(1, TokKind::Dot) && p.is_ident_at(2, "count")) {
            p.bump();
            p.bump();
            p.bump();
            return HExpr{Expr::Call{"__worksheets_count", {}}, 1};
        }
        return shape_or_object_read(p, sheet_cell_read);
    }
    if (w == "workbooks") return workbook_qualified_read(p);
    // Application.WorksheetFunction.Name(...) and Application.Name(...) call worksheet functions;
    // Application.ActiveSheet.Name, Application.Worksheets("X"), Application.Calculation and a
    // variable named Application or WorksheetFunction read as any name does.
    if (w == "application") {
        const bool wsf = p.at_kind(1, TokKind::Dot) && p.is_ident_at(2, "worksheetfunction") && p.at_kind(3, TokKind::Dot);
        const bool call = p.at_kind(1, TokKind::Dot) && p.at_kind(2, TokKind::Ident) && p.at_kind(3, TokKind::LParen) &&
                          !is_sheets_word(p.peek(2)) && !p.is_ident_at(2, "range") && !p.is_ident_at(2, "cells");
        return wsf || call ? application_wsf_expr(p) : name_primary(p);
    }
    if (w == "worksheetfunction") return p.at_kind(1, TokKind::Dot) ? wsf_expr(p) : name_primary(p);
    if (w == "activesheet" && p.at_kind(1, TokKind::Dot)) {
        if (p.is_ident_at(2, "name") || p.is_ident_at(2, "index") || p.is_ident_at(2, "visible")) {
            p.bump();
            p.bump();
            std::string prop = p.advance().text;
            std::vector<Expr> args;
            args.emplace_back(Expr::ActiveSheetName{});
            return node(p, Expr::Call{"__worksheet_" + prop, std::move(args)}, 1);
        }
        // ActiveSheet.UsedRange.Rows.Count: the sheet's used range, read through its object path.
        if (p.is_ident_at(2, "usedrange")) {
            const size_t start = p.pos;
            KV_ASSIGN(o, object_read(p));
            if (o) return std::move(*o);
            p.pos = start;
        }
        return shape_or_object_read(p, [](Parser& q) -> Result<HExpr> {
            q.bump();
            return sheet_property_read(q, HExpr{Expr::ActiveSheetName{}, 1});
        });
    }
    if (w == "thisworkbook" || w == "activeworkbook") {
        const bool dot = p.at_kind(1, TokKind::Dot);
        if (dot && p.is_ident_at(2, "name")) {
            p.bump();
            p.bump();
            p.bump();
            return HExpr{Expr::Call{"__workbook_name", {}}, 1};
        }
        if (dot && is_sheets_word(p.peek(2)) && p.at_kind(3, TokKind::Dot) && p.is_ident_at(4, "count")) {
            for (int i = 0; i < 5; ++i) p.bump();
            return HExpr{Expr::Call{"__worksheets_count", {}}, 1};
        }
        if (is_sheets_word(p.peek(2))) {
            p.bump();
            KV_TRY(p.expect_tok(TokKind::Dot));
            return sheet_cell_read(p);
        }
    }
    return name_primary(p);
}

Result<HExpr> word_primary(Parser& p) {
    // Rows and Columns read alone, with no member or arguments after them, are a macro's own
    // variables (Dim rows As String): Rows.Count and Columns.Count read the sheet.
    const std::string& w = p.cur().text;
    if ((w == "rows" || w == "columns") && !p.at_kind(1, TokKind::Dot) && !p.at_kind(1, TokKind::LParen))
        return name_primary(p);
    if (is_special_word(w)) return special_word_primary(p);
    // New K, New Collection as a value (c.Add New K, Register New K): the new object, read
    // through its object path with no member.
    if (w == "new" && p.at_kind(1, TokKind::Ident)) {
        const size_t start = p.pos;
        KV_ASSIGN(o, object_read(p));
        if (o) return std::move(*o);
        p.pos = start;
    }
    return name_primary(p);
}

KORVANE_COLD_PATH Result<HExpr> literal_primary(Parser& p) {
    const Tok& t = p.cur();
    Expr e;
    if (t.kind == TokKind::Int)
        e = Expr::Int{t.int_value, t.suffix};
    else if (t.kind == TokKind::Date)
        e = Expr::Date{t.int_value, t.seconds};
    else if (t.kind == TokKind::Float)
        e = Expr::Float{t.float_value, t.suffix, t.exact_currency, t.int_value};
    else
        e = Expr::Str{t.text};
    p.bump();
    return HExpr{std::move(e), 1};
}

Result<HExpr> paren_primary(Parser& p) {
    p.bump();
    KV_ASSIGN(inner, expr(p));
    KV_TRY(p.expect_tok(TokKind::RParen));
    return std::move(inner);
}

}  // namespace

Result<HExpr> expr(Parser& p) {
    DepthGuard guard(p);
    if (!guard.ok()) return fail(nesting_message());
    return climb(p, 1, 3, logical_op, not_level);
}

Result<HExpr> primary(Parser& p) {
    switch (p.cur().kind) {
        case TokKind::Int:
        case TokKind::Float:
        case TokKind::Date:
        case TokKind::Str: return literal_primary(p);
        case TokKind::LParen: return paren_primary(p);
        case TokKind::Dot: return shape_or_object_read(p, with_member_primary);
        case TokKind::Ident: return word_primary(p);
        default: return fail("unexpected token in expression: " + tok_debug(p.cur()));
    }
}

// The arguments of a call in parentheses; a position left empty is an omitted argument, as in
// Replace(s, "a", "b", , , vbTextCompare).
std::vector<std::string> plain_fields(Parser& p) {
    const size_t start = p.pos;
    std::vector<std::string> out;
    while (p.at(TokKind::Dot) && p.at_kind(1, TokKind::Ident)) {
        p.bump();
        out.push_back(p.advance().text);
    }
    if (p.at(TokKind::LParen) || p.at(TokKind::Dot)) {
        p.pos = start;
        out.clear();
    }
    return out;
}

Result<HList> arg_list(Parser& p) {
    HList out;
    if (p.at(TokKind::RParen)) return out;
    while (true) {
        if (p.at(TokKind::Comma) || p.at(TokKind::RParen)) {
            out.items.push_back(Expr{Expr::OmittedArg{}});
        } else {
            KV_ASSIGN(arg, call_arg(p));
            out.h = std::max(out.h, arg.h);
            out.items.push_back(std::move(arg.e));
        }
        if (!p.at(TokKind::Comma)) break;
        p.bump();
    }
    return out;
}

namespace {

// Whether the tokens from `start` to the cursor are one parenthesised expression: "(y)", not
// "(y) + 1" or "(a) * (b)".
bool wholly_parenthesized(const Parser& p, size_t start) {
    if (start >= p.pos || p.tokens[start].kind != TokKind::LParen) return false;
    size_t depth = 0;
    for (size_t i = start; i < p.pos; ++i) {
        if (p.tokens[i].kind == TokKind::LParen) ++depth;
        else if (p.tokens[i].kind == TokKind::RParen && --depth == 0) return i + 1 == p.pos;
    }
    return false;
}

// The expressions a call could pass by reference: a variable, an array element (or a call,
// which the parser cannot tell from one), a field of a record or of an element of an array of
// records, a member of an object.
bool names_a_reference(const Expr& e) {
    return e.is<Expr::Var>() || e.is<Expr::Call>() || e.is<Expr::MemberRead>() || e.is<Expr::RecordFieldRead>() ||
           e.is<Expr::ArrayElementField>();
}

}  // namespace

Result<HExpr> call_arg(Parser& p) {
    std::string name;
    if (p.at(TokKind::Ident) && p.at_kind(1, TokKind::ColonEq)) {
        name = p.advance().text;
        p.bump();
    }
    const size_t start = p.pos;
    KV_ASSIGN(arg, expr(p));
    // F(x, (y)), Bump x, (y), Bump a:=(y): an argument alone in parentheses is an expression,
    // its value.
    if (wholly_parenthesized(p, start) && names_a_reference(arg.e)) {
        KV_ASSIGN(value, node(p, Expr::Parenthesized{std::move(arg.e)}, arg.h));
        arg = std::move(value);
    }
    if (name.empty()) return arg;
    return node(p, Expr::NamedArg{std::move(arg.e), std::move(name)}, arg.h);
}

}  // namespace detail

Result<Expr> parse_expr(Parser& p) {
    KV_ASSIGN(r, detail::expr(p));
    return std::move(r.e);
}

Result<std::vector<Expr>> parse_arg_list(Parser& p) {
    KV_ASSIGN(r, detail::arg_list(p));
    return std::move(r.items);
}

Result<Expr> parse_call_arg(Parser& p) {
    KV_ASSIGN(r, detail::call_arg(p));
    return std::move(r.e);
}

Result<Expr> parse_primary(Parser& p) {
    KV_ASSIGN(r, detail::primary(p));
    return std::move(r.e);
}

Result<Expr> parse_expression_text(std::string_view source) {
    KV_ASSIGN(tokens, tokenize_for_parse(source));
    Parser p(std::move(tokens));
    KV_ASSIGN(e, parse_expr(p));
    KV_TRY(p.eat_stmt_end());
    return e;
}

}  // namespace korvane::parser
