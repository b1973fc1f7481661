// Iterative destruction of the syntax tree, the small name tables and the statement helpers.
#include "parser/ast.hpp"

#include "parser/ast_walk.hpp"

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
// The kind lists, the enums and the variants agree.

#define KORVANE_AST_CHECK(T, Enum, ns, K)                                                       \
    static_assert(std::is_same_v<std::variant_alternative_t<static_cast<size_t>(Enum::K), T::Node>, \
                                 ns::K>);
#define KORVANE_AST_CHECK_EXPR(K) KORVANE_AST_CHECK(Expr, ExprKind, expr_kind, K)
#define KORVANE_AST_CHECK_OBJECT(K) KORVANE_AST_CHECK(ObjectExpr, ObjectKind, object_kind, K)
#define KORVANE_AST_CHECK_STMT(K) KORVANE_AST_CHECK(Stmt, StmtKind, stmt_kind, K)
KORVANE_EXPR_KINDS(KORVANE_AST_CHECK_EXPR)
KORVANE_OBJECT_KINDS(KORVANE_AST_CHECK_OBJECT)
KORVANE_STMT_KINDS(KORVANE_AST_CHECK_STMT)
#undef KORVANE_AST_CHECK_EXPR
#undef KORVANE_AST_CHECK_OBJECT
#undef KORVANE_AST_CHECK_STMT
#undef KORVANE_AST_CHECK
static_assert(std::variant_size_v<Expr::Node> == static_cast<size_t>(ExprKind::Parenthesized) + 1);
static_assert(std::variant_size_v<ObjectExpr::Node> == static_cast<size_t>(ObjectKind::Nav) + 1);
static_assert(std::variant_size_v<Stmt::Node> == static_cast<size_t>(StmtKind::Unsupported) + 1);

// ---------------------------------------------------------------------------------------------
// Special members, defined here once.

Expr::Expr() = default;
Expr::Expr(const Expr&) = default;
Expr::Expr(Expr&&) noexcept = default;
Expr& Expr::operator=(const Expr&) = default;
Expr& Expr::operator=(Expr&&) noexcept = default;
Expr::~Expr() {
    if (owns_children()) dismantle();
}

ObjectExpr::ObjectExpr() = default;
ObjectExpr::ObjectExpr(const ObjectExpr&) = default;
ObjectExpr::ObjectExpr(ObjectExpr&&) noexcept = default;
ObjectExpr& ObjectExpr::operator=(const ObjectExpr&) = default;
ObjectExpr& ObjectExpr::operator=(ObjectExpr&&) noexcept = default;
ObjectExpr::~ObjectExpr() {
    if (owns_children()) dismantle();
}

Stmt::Stmt() : node(NoOp{}) {}
Stmt::Stmt(const Stmt&) = default;
Stmt::Stmt(Stmt&&) noexcept = default;
Stmt& Stmt::operator=(const Stmt&) = default;
Stmt& Stmt::operator=(Stmt&&) noexcept = default;
Stmt::~Stmt() {
    if (owns_statements()) dismantle();
}

// ---------------------------------------------------------------------------------------------
// Destruction without recursion: a node that owns children of its own type moves them onto a
// work list; each node taken from the list gives up its children the same way before it is
// destroyed, so no destructor ever runs with a child of its own type still attached. (Children
// of another type are destroyed by their own type's work list: an expression never holds an
// object path or a statement, and an object path never holds a statement.)

namespace {

// Moves each child of type Node out of a node onto the work list; other children stay.
template <class Node>
struct TakeChildren {
    std::vector<Node>& out;
    void operator()(Node& child) { out.push_back(std::move(child)); }
    void operator()(Body& body) {
        if constexpr (std::is_same_v<Node, Stmt>) {
            for (auto& s : body) out.push_back(std::move(s.stmt));
            body.clear();
        }
    }
    template <class Other>
        requires(!std::is_same_v<Other, Node> && !std::is_same_v<Other, Body>)
    void operator()(Other&) {}
};

// Whether a node holds a child of its own type (a statement: a non-empty statement list too).
template <class Node>
struct HasChildren {
    bool& found;
    void operator()(const Node&) { found = true; }
    void operator()(const Body& body) {
        if constexpr (std::is_same_v<Node, Stmt>) found = found || !body.empty();
    }
    template <class Other>
        requires(!std::is_same_v<Other, Node> && !std::is_same_v<Other, Body>)
    void operator()(const Other&) {}
};

template <class Node>
bool owns_own_kind(const Node& n) noexcept {
    bool found = false;
    for_each_child(n, HasChildren<Node>{found});
    return found;
}

template <class Node>
void dismantle_all(Node& root) noexcept {
    std::vector<Node> work;
    for_each_child(root, TakeChildren<Node>{work});
    while (!work.empty()) {
        Node n = std::move(work.back());
        work.pop_back();
        for_each_child(n, TakeChildren<Node>{work});
        // n now owns no child of its own type and is destroyed without recursing.
    }
}

}  // namespace

bool Expr::owns_children() const noexcept { return owns_own_kind(*this); }
void Expr::dismantle() noexcept { dismantle_all(*this); }

bool ObjectExpr::owns_children() const noexcept { return owns_own_kind(*this); }
void ObjectExpr::dismantle() noexcept { dismantle_all(*this); }

bool Stmt::owns_statements() const noexcept { return owns_own_kind(*this); }
void Stmt::dismantle() noexcept { dismantle_all(*this); }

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

std::string workbook_file_refusal(std::string_view object, std::string_view member) {
    std::string s = "'";
    s += object;
    s += '.';
    s += member;
    s += "': a macro may not save or close the workbook file; the workbook stays open as the run left it, "
         "and the caller saves it (save_workbook, run_and_save)";
    return s;
}

}  // namespace korvane::parser::ast
