// The one child visitor of the VBA syntax tree, shared by every walker: destruction (ast.cpp),
// the compile checks, the interpreter and the diagnosis.
//
// for_each_child(node, f) calls f on each direct child of an Expr, ObjectExpr or Stmt, in field
// order, skipping absent optional children:
//   f(Expr&)        an expression;
//   f(ObjectExpr&)  an object path;
//   f(Body&)        a statement list (loop, If and With bodies, each Case arm's body);
//   f(Stmt&)        a statement held without a span (the inner statement of Static, each
//                   statement of Block).
// The const overloads pass const references. Two orders are fixed beyond field order, as the
// compile checks read them: the What value of Cells.Find-like reads before the optional
// MatchCase value, and each array dimension's upper bound before its optional lower bound.
//
// Every kind is handled by name: a kind with children has its own overload, and a kind without
// children is listed in the leaf lists below. A new kind that is in neither does not compile.
#pragma once
#include <utility>

#include "parser/ast.hpp"

namespace korvane::parser::ast {

// Kinds that own no child node.
#define KORVANE_EXPR_LEAVES(X)                                                                      \
    X(Int) X(Float) X(Str) X(Bool) X(Var) X(OmittedArg) X(RangeRead) X(RowsCount) X(ColumnsCount)   \
    X(ActiveSheetName) X(WorksheetVarName) X(WithMemberRead) X(MemberRead)             \
    X(RecordFieldRead) X(ErrNumber) X(ErrDescription) X(ErrSource) X(ErrHelpFile) X(ErrHelpContext)  \
    X(Date)
// Var stands both here and in the expression list without a clash, because each visitor expands
// its list inside its own namespace (expr_kind, object_kind or stmt_kind).
#define KORVANE_OBJECT_LEAVES(X) X(NewCollection) X(NewDictionary) X(NewObject) X(Var) X(Member)
#define KORVANE_STMT_LEAVES(X)                                                                      \
    X(SetCalculation) X(RangeCopy) X(ObjectRangeCopy) X(RangeDelete) X(RangeInsert)   \
    X(RangeSort) X(RangeName) X(ExitFor) X(ExitDo) X(ExitSub) X(ExitFunction)         \
    X(OnError) X(OnErrorGoTo) X(ErrClear) X(Label) X(GoTo) X(Resume) X(NoOp) X(Dim) X(Erase)        \
    X(DimRecord) X(BareMemberCall) X(Unsupported)

namespace walk_detail {

// Base of the three visitors below. They stay aggregates, so for_each_child can build them with
// nested braces; a constructor or a private member would break that initialisation. F may be
// deduced as an lvalue reference, in which case F& collapses to the same reference.
template <class F>
struct Visit {
    // Held by reference, so whatever a callback gathers in itself stays in the caller's object.
    // The visitor is a temporary that ends with the visit, before the callback does.
    F& f;
    // An absent optional child is a null Box. The test here means that callbacks receive real
    // nodes and need no null check of their own.
    void opt(Box<Expr>& b) { if (b) f(*b); }
    void opt(Box<ObjectExpr>& b) { if (b) f(*b); }
    void opt(Box<Stmt>& b) { if (b) f(*b); }
    // Hands out references into the vector while iterating over it, so a callback must not add or
    // remove elements of the list being walked.
    void all(std::vector<Expr>& v) { for (auto& e : v) f(e); }
    // For the dimensions of a(1 To 5, 3) the callback receives 5, then 1, then 3: the second
    // dimension has no lower bound to pass.
    void dims(std::vector<ArrayDim>& v) {
        for (auto& d : v) {
            f(d.upper);
            opt(d.lower);
        }
    }
};

// The base depends on F, so unqualified names are not looked up in it; the using line makes f, opt
// and all visible to the overloads.
template <class F>
struct ExprChildren : Visit<F> {
    using Visit<F>::f, Visit<F>::opt, Visit<F>::all;
// Expands to one empty overload per leaf. The macro is undefined right after use because the next
// visitor defines it again with another namespace.
#define KORVANE_WALK_LEAF(K) void operator()(expr_kind::K&) {}
    KORVANE_EXPR_LEAVES(KORVANE_WALK_LEAF)
#undef KORVANE_WALK_LEAF
    void operator()(Expr::NamedArg& k) { opt(k.value); }
    // Left before right matters to walkers that stop at their first finding, since this order
    // decides which operand is reported.
    void operator()(Expr::Binary& k) { opt(k.left); opt(k.right); }
    void operator()(Expr::Neg& k) { opt(k.operand); }
    void operator()(Expr::Not& k) { opt(k.operand); }
    void operator()(Expr::CellsRead& k) { opt(k.row); opt(k.column); }
    void operator()(Expr::Call& k) { all(k.args); }
    // The address comes last here, while the matching write, RangeOffsetWrite, passes it first.
    void operator()(Expr::RangeOffsetRead& k) { opt(k.row_offset); opt(k.column_offset); opt(k.address_expr); }
    void operator()(Expr::CellsRowColumn& k) { opt(k.what); opt(k.match_case); }
    void operator()(Expr::SheetCellsRead& k) { opt(k.sheet); opt(k.row); opt(k.column); }
    void operator()(Expr::SheetRangeRead& k) { opt(k.sheet); opt(k.address_expr); }
    void operator()(Expr::WorkbookSheetRef& k) { opt(k.workbook); opt(k.sheet); }
    // The sheet follows row and column, unlike SheetCellsRead, where it leads.
    void operator()(Expr::CellsEnd& k) { opt(k.row); opt(k.column); opt(k.sheet); }
    // Both children are object paths. Without an object path the kind is about a plain name, which
    // is a string and not a node, so a walker that needs it must read the field itself.
    void operator()(Expr::IsNothing& k) { opt(k.object); opt(k.other); }
    void operator()(Expr::ItemRead& k) { opt(k.index); }
    void operator()(Expr::MemberCall& k) { all(k.args); }
    // Every array index is passed before the first argument of the field.
    void operator()(Expr::ArrayElementField& k) {
        all(k.indices);
        all(k.field_args);
    }
    void operator()(Expr::ObjectRead& k) { opt(k.target); all(k.args); }
    void operator()(Expr::Parenthesized& k) { opt(k.inner); }
};

// A path may yield expressions as well as further paths. One level is passed on; going deeper is
// the callback's task, as collect_object_exprs does with its work list.
template <class F>
struct ObjectChildren : Visit<F> {
    using Visit<F>::f, Visit<F>::opt, Visit<F>::all;
#define KORVANE_WALK_LEAF(K) void operator()(object_kind::K&) {}
    KORVANE_OBJECT_LEAVES(KORVANE_WALK_LEAF)
#undef KORVANE_WALK_LEAF
    void operator()(ObjectExpr::Range& k) { opt(k.address_expr); }
    void operator()(ObjectExpr::Item& k) { opt(k.index); }
    void operator()(ObjectExpr::Indexed& k) { all(k.args); }
    void operator()(ObjectExpr::MethodCall& k) { all(k.args); }
    // The parts are object paths, which the shared all() does not accept, so they are looped over
    // here.
    void operator()(ObjectExpr::Union& k) { for (auto& p : k.parts) f(p); }
    void operator()(ObjectExpr::Areas& k) { opt(k.base); opt(k.index); }
    void operator()(ObjectExpr::SpecialCells& k) { opt(k.base); opt(k.cell_type); opt(k.value); }
    void operator()(ObjectExpr::Nav& k) { opt(k.base); all(k.args); opt(k.first); opt(k.last); }
};

// Children passed straight to f are mandatory, those passed through opt may be absent. Bodies are
// handed over whole, without entering their statements, so a callback chooses whether to descend.
template <class F>
struct StmtChildren : Visit<F> {
    using Visit<F>::f, Visit<F>::opt, Visit<F>::all, Visit<F>::dims;
#define KORVANE_WALK_LEAF(K) void operator()(stmt_kind::K&) {}
    KORVANE_STMT_LEAVES(KORVANE_WALK_LEAF)
#undef KORVANE_WALK_LEAF
    void operator()(Stmt::DebugPrint& k) { all(k.items); }
    void operator()(Stmt::DebugAssert& k) { f(k.condition); }
    void operator()(Stmt::Assign& k) { f(k.value); }
    void operator()(Stmt::CellsWrite& k) { f(k.row); f(k.column); f(k.value); }
    void operator()(Stmt::SetApplicationProperty& k) { f(k.value); }
    void operator()(Stmt::RangeWrite& k) { opt(k.address_expr); f(k.value); }
    void operator()(Stmt::RangeClear& k) { opt(k.address_expr); }
    void operator()(Stmt::SetObject& k) { f(k.value); }
    void operator()(Stmt::CollectionAdd& k) { all(k.element); f(k.item); opt(k.key); opt(k.before); opt(k.after); }
    void operator()(Stmt::CollectionRemove& k) { all(k.element); f(k.index); }
    void operator()(Stmt::RangePaste& k) { opt(k.transpose); all(k.options); }
    void operator()(Stmt::SheetPaste& k) { f(k.sheet); opt(k.destination_object); }
    void operator()(Stmt::SheetProtect& k) { f(k.sheet); opt(k.user_interface_only); }
    void operator()(Stmt::RangeOffsetWrite& k) { opt(k.address_expr); f(k.row_offset); f(k.column_offset); f(k.value); }
    void operator()(Stmt::RowsColumnsDelete& k) { f(k.index); }
    void operator()(Stmt::RowsColumnsInsert& k) { f(k.index); }
    void operator()(Stmt::RangeAutoFilter& k) { opt(k.field); opt(k.criteria); }
    void operator()(Stmt::SheetCellsWrite& k) { f(k.sheet); f(k.row); f(k.column); f(k.value); }
    void operator()(Stmt::SheetRangeWrite& k) { f(k.sheet); opt(k.address_expr); f(k.value); }
    void operator()(Stmt::SheetPropertySet& k) { f(k.sheet); f(k.value); }
    void operator()(Stmt::SheetActivate& k) { f(k.sheet); }
    void operator()(Stmt::WithSheet& k) { f(k.body); }
    void operator()(Stmt::SheetDelete& k) { f(k.sheet); }
    void operator()(Stmt::SheetsAdd& k) { opt(k.name); opt(k.anchor); opt(k.count); }
    void operator()(Stmt::SheetCopy& k) { opt(k.sheet); opt(k.anchor); }
    // The loop variable is a name and not a node, so it is not passed; checks that need it read
    // k.var.
    void operator()(Stmt::For& k) { f(k.start); f(k.end); opt(k.step); f(k.body); }
    // The source is an address expression or an object path; each is passed when present, and both
    // come before the body.
    void operator()(Stmt::ForEach& k) {
        opt(k.source.address_expr);
        if (k.source.object) f(*k.source.object);
        f(k.body);
    }
    // The else body is passed unconditionally, so a callback must accept a Body with no
    // statements.
    void operator()(Stmt::If& k) { f(k.condition); f(k.then_body); f(k.else_body); }
    // Both conditions come before the body, even the one tested after it, so this is not the order
    // in which a Do ... Loop While runs.
    void operator()(Stmt::DoLoop& k) {
        if (k.pre_condition) f(k.pre_condition->condition);
        if (k.post_condition) f(k.post_condition->condition);
        f(k.body);
    }
    // Expressions first, then bodies. With the arms Case 1 and Case 2 To 3 the callback receives
    // the selector, 1, 2, 3, the first arm's body, the second arm's body and the else body.
    void operator()(Stmt::SelectCase& k) {
        f(k.selector);
        for (auto& arm : k.arms)
            for (auto& m : arm.matches) {
                // The match form is tested with get_if and not with std::visit, so a form without
                // a branch here would yield no child and no compile error.
                if (auto* v = std::get_if<CaseMatch::Value>(&m.match)) f(v->value);
                else if (auto* r = std::get_if<CaseMatch::Range>(&m.match)) { f(r->low); f(r->high); }
                else if (auto* i = std::get_if<CaseMatch::Is>(&m.match)) f(i->value);
            }
        for (auto& arm : k.arms) f(arm.body);
        f(k.else_body);
    }
    void operator()(Stmt::ErrRaise& k) {
        f(k.number);
        opt(k.source);
        opt(k.description);
        opt(k.help_file);
        opt(k.help_context);
    }
    void operator()(Stmt::Call& k) { all(k.args); }
    void operator()(Stmt::MethodCall& k) { all(k.args); }
    void operator()(Stmt::NamesAdd& k) { all(k.args); }
    void operator()(Stmt::SetProperty& k) { all(k.args); f(k.value); }
    void operator()(Stmt::LetProperty& k) { all(k.args); f(k.value); }
    void operator()(Stmt::SetArrayElement& k) { all(k.indices); f(k.value); }
    void operator()(Stmt::Static& k) { opt(k.inner); }
    void operator()(Stmt::DimArray& k) { dims(k.dims); }
    void operator()(Stmt::ReDim& k) {
        all(k.element);
        dims(k.dims);
    }
    void operator()(Stmt::ArrayElementAssign& k) { all(k.indices); f(k.value); }
    // A target that is a plain variable has no node to pass; collect_declared_names reads that
    // name from the target itself.
    void operator()(Stmt::With& k) {
        if (auto* c = std::get_if<WithTarget::Cells>(&k.target.target)) { f(c->row); f(c->column); }
        else if (auto* o = std::get_if<WithTarget::Object>(&k.target.target)) f(o->object);
        f(k.body);
    }
    void operator()(Stmt::WithMemberAssign& k) {
        if (auto* c = std::get_if<WithMember::Cells>(&k.member.member)) { opt(c->row); opt(c->column); }
        f(k.value);
    }
    void operator()(Stmt::MsgBox& k) { f(k.prompt); }
    void operator()(Stmt::MemberAssign& k) { f(k.value); }
    void operator()(Stmt::DimObject& k) { f(k.new_object); }
    void operator()(Stmt::DimObjectArray& k) { dims(k.dims); }
    // The inner statements have no span of their own, so a callback that reports positions must
    // use the span of the statement around the Block.
    void operator()(Stmt::Block& k) { for (auto& s : k.stmts) f(s); }
    void operator()(Stmt::RecordFieldAssign& k) { f(k.value); }
    void operator()(Stmt::RecordArrayFieldAssign& k) {
        all(k.indices);
        all(k.field_args);
        f(k.value);
    }
    void operator()(Stmt::ObjectAssign& k) { f(k.target); f(k.value); }
    void operator()(Stmt::ObjectCall& k) {
        f(k.target);
        if (k.destination) f(*k.destination);
        all(k.args);
    }
};

// Passes const references on: the const walks reuse the non-const visitors without writing.
template <class F>
struct AsConst {
    // Refers to the caller's callback, which therefore keeps its state across the whole walk.
    F& f;
    template <class T> void operator()(T& child) { f(std::as_const(child)); }
};

}  // namespace walk_detail

// The inner braces initialise the Visit base with a reference to f, so the callback is not copied,
// even when the caller passes a temporary.
template <class F>
void for_each_child(Expr& e, F&& f) {
    std::visit(walk_detail::ExprChildren<F>{{f}}, e.node);
}
template <class F>
void for_each_child(ObjectExpr& o, F&& f) {
    std::visit(walk_detail::ObjectChildren<F>{{f}}, o.node);
}
template <class F>
void for_each_child(Stmt& s, F&& f) {
    std::visit(walk_detail::StmtChildren<F>{{f}}, s.node);
}
// The const_cast exists so that the non-const visitors can bind. They pass references on without
// writing, and AsConst restores const before the caller's callback sees a child. The inner call
// gets a non-const argument and so picks the overload above instead of calling itself.
template <class F>
void for_each_child(const Expr& e, F&& f) {
    walk_detail::AsConst<F> c{f};
    for_each_child(const_cast<Expr&>(e), c);
}
template <class F>
void for_each_child(const ObjectExpr& o, F&& f) {
    walk_detail::AsConst<F> c{f};
    for_each_child(const_cast<ObjectExpr&>(o), c);
}
// The inner statements of Static and Block arrive as const Stmt&, so a callback for const walks
// needs an overload that takes one.
template <class F>
void for_each_child(const Stmt& s, F&& f) {
    walk_detail::AsConst<F> c{f};
    for_each_child(const_cast<Stmt&>(s), c);
}

}  // namespace korvane::parser::ast
