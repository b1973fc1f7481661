// Iterative destruction of the syntax tree, the small name tables and the statement helpers.
#include "parser/ast.hpp"

namespace korvane::parser::ast {

const char* binop_name(BinOp op) {
    static const char* const names[] = {"Add", "Sub", "Mul", "Div", "Mod", "IntDiv", "Pow", "Eq", "Ne",
                                        "Lt",  "Le",  "Gt",  "Ge",  "Concat", "And", "Or", "Xor"};
    auto i = static_cast<size_t>(op);
    return i < sizeof(names) / sizeof(names[0]) ? names[i] : "?";
}

const char* end_direction_name(EndDirection d) {
    switch (d) {
        case EndDirection::Up: return "Up";
        case EndDirection::Down: return "Down";
        case EndDirection::ToLeft: return "ToLeft";
        case EndDirection::ToRight: return "ToRight";
    }
    return "?";
}

const char* visibility_name(Visibility v) {
    switch (v) {
        case Visibility::Public: return "Public";
        case Visibility::Private: return "Private";
        case Visibility::Friend: return "Friend";
    }
    return "?";
}

const char* property_kind_name(PropertyKind k) {
    switch (k) {
        case PropertyKind::Get: return "Get";
        case PropertyKind::Let: return "Let";
        case PropertyKind::Set: return "Set";
    }
    return "?";
}

const char* option_compare_name(OptionCompare c) {
    switch (c) {
        case OptionCompare::Unspecified: return "Unspecified";
        case OptionCompare::Binary: return "Binary";
        case OptionCompare::Text: return "Text";
    }
    return "?";
}

// ---------------------------------------------------------------------------------------------
// Destruction without recursion: a node that owns children of its own type moves them onto a
// work list; each node taken from the list gives up its children the same way before it is
// destroyed, so no destructor ever runs with a child of its own type still attached.

namespace {

template <class T>
void take(Box<T>& b, std::vector<T>& out) {
    if (b) {
        out.push_back(std::move(*b));
        b.reset();
    }
}

template <class T>
void take(std::vector<T>& v, std::vector<T>& out) {
    for (auto& e : v) out.push_back(std::move(e));
    v.clear();
}

template <class T>
bool has(const Box<T>& b) { return static_cast<bool>(b); }
template <class T>
bool has(const std::vector<T>& v) { return !v.empty(); }

struct ExprChildren {
    std::vector<Expr>& out;
    void operator()(Expr::NamedArg& k) { take(k.value, out); }
    void operator()(Expr::Binary& k) { take(k.left, out); take(k.right, out); }
    void operator()(Expr::Neg& k) { take(k.operand, out); }
    void operator()(Expr::Not& k) { take(k.operand, out); }
    void operator()(Expr::CellsRead& k) { take(k.row, out); take(k.column, out); }
    void operator()(Expr::Call& k) { take(k.args, out); }
    void operator()(Expr::RangeOffsetRead& k) { take(k.row_offset, out); take(k.column_offset, out); }
    void operator()(Expr::CellsRowColumn& k) { take(k.match_case, out); take(k.what, out); }
    void operator()(Expr::SheetCellsRead& k) { take(k.sheet, out); take(k.row, out); take(k.column, out); }
    void operator()(Expr::SheetRangeRead& k) { take(k.sheet, out); }
    void operator()(Expr::WorkbookSheetRef& k) { take(k.workbook, out); take(k.sheet, out); }
    void operator()(Expr::CellsEnd& k) { take(k.row, out); take(k.column, out); }
    void operator()(Expr::ItemRead& k) { take(k.index, out); }
    void operator()(Expr::MemberCall& k) { take(k.args, out); }
    void operator()(Expr::ArrayElementField& k) { take(k.indices, out); }
    template <class K> void operator()(K&) {}
};

struct ExprHasChildren {
    bool operator()(const Expr::NamedArg& k) const { return has(k.value); }
    bool operator()(const Expr::Binary& k) const { return has(k.left) || has(k.right); }
    bool operator()(const Expr::Neg& k) const { return has(k.operand); }
    bool operator()(const Expr::Not& k) const { return has(k.operand); }
    bool operator()(const Expr::CellsRead& k) const { return has(k.row) || has(k.column); }
    bool operator()(const Expr::Call& k) const { return has(k.args); }
    bool operator()(const Expr::RangeOffsetRead& k) const { return has(k.row_offset) || has(k.column_offset); }
    bool operator()(const Expr::CellsRowColumn& k) const { return has(k.match_case) || has(k.what); }
    bool operator()(const Expr::SheetCellsRead& k) const { return has(k.sheet) || has(k.row) || has(k.column); }
    bool operator()(const Expr::SheetRangeRead& k) const { return has(k.sheet); }
    bool operator()(const Expr::WorkbookSheetRef& k) const { return has(k.workbook) || has(k.sheet); }
    bool operator()(const Expr::CellsEnd& k) const { return has(k.row) || has(k.column); }
    bool operator()(const Expr::ItemRead& k) const { return has(k.index); }
    bool operator()(const Expr::MemberCall& k) const { return has(k.args); }
    bool operator()(const Expr::ArrayElementField& k) const { return has(k.indices); }
    template <class K> bool operator()(const K&) const { return false; }
};

struct ObjectChildren {
    std::vector<ObjectExpr>& out;
    void operator()(ObjectExpr::Union& k) { take(k.parts, out); }
    void operator()(ObjectExpr::Areas& k) { take(k.base, out); }
    void operator()(ObjectExpr::SpecialCells& k) { take(k.base, out); }
    template <class K> void operator()(K&) {}
};

struct ObjectHasChildren {
    bool operator()(const ObjectExpr::Union& k) const { return has(k.parts); }
    bool operator()(const ObjectExpr::Areas& k) const { return has(k.base); }
    bool operator()(const ObjectExpr::SpecialCells& k) const { return has(k.base); }
    template <class K> bool operator()(const K&) const { return false; }
};

void take_body(Body& body, std::vector<Stmt>& out) {
    for (auto& s : body) out.push_back(std::move(s.stmt));
    body.clear();
}

struct StmtChildren {
    std::vector<Stmt>& out;
    void operator()(Stmt::WithSheet& k) { take_body(k.body, out); }
    void operator()(Stmt::For& k) { take_body(k.body, out); }
    void operator()(Stmt::ForEach& k) { take_body(k.body, out); }
    void operator()(Stmt::If& k) { take_body(k.then_body, out); take_body(k.else_body, out); }
    void operator()(Stmt::DoLoop& k) { take_body(k.body, out); }
    void operator()(Stmt::SelectCase& k) {
        for (auto& arm : k.arms) take_body(arm.body, out);
        take_body(k.else_body, out);
    }
    void operator()(Stmt::With& k) { take_body(k.body, out); }
    void operator()(Stmt::Static& k) { take(k.inner, out); }
    void operator()(Stmt::Block& k) { take(k.stmts, out); }
    template <class K> void operator()(K&) {}
};

struct StmtHasChildren {
    bool operator()(const Stmt::WithSheet& k) const { return has(k.body); }
    bool operator()(const Stmt::For& k) const { return has(k.body); }
    bool operator()(const Stmt::ForEach& k) const { return has(k.body); }
    bool operator()(const Stmt::If& k) const { return has(k.then_body) || has(k.else_body); }
    bool operator()(const Stmt::DoLoop& k) const { return has(k.body); }
    bool operator()(const Stmt::SelectCase& k) const {
        for (const auto& arm : k.arms)
            if (!arm.body.empty()) return true;
        return has(k.else_body);
    }
    bool operator()(const Stmt::With& k) const { return has(k.body); }
    bool operator()(const Stmt::Static& k) const { return has(k.inner); }
    bool operator()(const Stmt::Block& k) const { return has(k.stmts); }
    template <class K> bool operator()(const K&) const { return false; }
};

template <class Node, class Children>
void dismantle_all(Node& root) noexcept {
    std::vector<Node> work;
    std::visit(Children{work}, root.node);
    while (!work.empty()) {
        Node n = std::move(work.back());
        work.pop_back();
        std::visit(Children{work}, n.node);
        // n now owns no child of its own type and is destroyed without recursing.
    }
}

}  // namespace

bool Expr::owns_children() const noexcept { return std::visit(ExprHasChildren{}, node); }
void Expr::dismantle() noexcept { dismantle_all<Expr, ExprChildren>(*this); }

bool ObjectExpr::owns_children() const noexcept { return std::visit(ObjectHasChildren{}, node); }
void ObjectExpr::dismantle() noexcept { dismantle_all<ObjectExpr, ObjectChildren>(*this); }

bool Stmt::owns_statements() const noexcept { return std::visit(StmtHasChildren{}, node); }
void Stmt::dismantle() noexcept { dismantle_all<Stmt, StmtChildren>(*this); }

// ---------------------------------------------------------------------------------------------

Body wrap_plain(const std::vector<Stmt>& stmts) {
    Body out;
    out.reserve(stmts.size());
    for (const auto& s : stmts) out.push_back(SpannedStmt{s, SourceSpan{0, 0}});
    return out;
}

namespace {
template <class S, class B>
std::vector<B*> bodies_of(S& s) {
    std::vector<B*> out;
    std::visit(
        [&](auto& k) {
            using K = std::remove_cvref_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Stmt::WithSheet> || std::is_same_v<K, Stmt::For> ||
                          std::is_same_v<K, Stmt::ForEach> || std::is_same_v<K, Stmt::DoLoop> ||
                          std::is_same_v<K, Stmt::With>) {
                out.push_back(&k.body);
            } else if constexpr (std::is_same_v<K, Stmt::If>) {
                out.push_back(&k.then_body);
                out.push_back(&k.else_body);
            } else if constexpr (std::is_same_v<K, Stmt::SelectCase>) {
                for (auto& arm : k.arms) out.push_back(&arm.body);
                out.push_back(&k.else_body);
            }
        },
        s.node);
    return out;
}
}  // namespace

std::vector<const Body*> nested_bodies(const Stmt& s) { return bodies_of<const Stmt, const Body>(s); }
std::vector<Body*> nested_bodies(Stmt& s) { return bodies_of<Stmt, Body>(s); }

}  // namespace korvane::parser::ast
