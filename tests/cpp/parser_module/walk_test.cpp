// The shared child visitor: which children a statement gives its walkers, and in which order.
#include <gtest/gtest.h>

#include <string>

#include "helpers.hpp"
#include "parser/ast_walk.hpp"

namespace korvane::parser {
namespace {

// The direct children of the first statement of `lines`: integer literals by value, other
// expressions by kind number, "obj" for object paths, "body(n)" for statement lists and
// "stmt" for statements held without a span.
std::string children_of(std::string_view lines) {
    std::string src = "Sub t()\n" + std::string(lines) + "\nEnd Sub\n";
    auto r = parse(src);
    if (!r) return "error: " + r.error().text();
    const auto& body = r->subs.at(0).body;
    if (body.empty()) return "no statement";
    std::string out;
    auto sep = [&] { if (!out.empty()) out += ' '; };
    struct V {
        std::string& out;
        decltype(sep)& s;
        void operator()(const ast::Expr& e) {
            s();
            if (const auto* i = e.get_if<ast::Expr::Int>()) out += std::to_string(i->value);
            else out += "e" + std::to_string(static_cast<int>(e.kind()));
        }
        void operator()(const ast::ObjectExpr&) { s(); out += "obj"; }
        void operator()(const ast::Body& b) { s(); out += "body(" + std::to_string(b.size()) + ")"; }
        void operator()(const ast::Stmt&) { s(); out += "stmt"; }
    };
    ast::for_each_child(body[0].stmt, V{out, sep});
    return out;
}

TEST(ChildVisitor, StatementChildrenInTheOrderTheChecksRead) {
    struct Case { const char* src; const char* children; } cases[] = {
        {"ReDim a(1 To 2, 3)", "2 1 3"},
        {"For i = 1 To 9 Step 2\nx = 1\nNext", "1 9 2 body(1)"},
        {"If 1 Then\nx = 1\nElse\nx = 2\ny = 3\nEnd If", "1 body(1) body(2)"},
        {"Do While 1\nLoop Until 2", "1 2 body(0)"},
        {"Select Case 1\nCase 2 To 3, 4\nx = 1\nCase Else\nEnd Select", "1 2 3 4 body(1) body(0)"},
        {"Cells(1, 2).Value = 3", "1 2 3"},
        {"Err.Raise 1, 2, 3", "1 2 3"},
        {"Exit Sub", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(children_of(c.src), c.children) << c.src;
}

TEST(ChildVisitor, ExpressionChildrenAndConstWalkAgree) {
    auto r = parse("Sub t()\nx = (1 + 2) * -3\nEnd Sub\n");
    ASSERT_TRUE(r) << r.error();
    auto& value = r->subs[0].body[0].stmt.as<ast::Stmt::Assign>().value;
    // Leaves in depth-first order through the shared visitor, both through the const and the
    // mutable overloads.
    std::vector<int64_t> seen, seen_mut;
    auto walk = [](auto& self, auto& e, std::vector<int64_t>& out) -> void {
        // Expressions may hold object paths (Range(Cells(1, 1), Cells(2, 2)) read as a value).
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(e)>, ast::Expr>)
            if (const auto* i = e.template get_if<ast::Expr::Int>()) out.push_back(i->value);
        ast::for_each_child(e, [&](auto& child) { self(self, child, out); });
    };
    walk(walk, std::as_const(value), seen);
    walk(walk, value, seen_mut);
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(seen_mut, seen);
}

}  // namespace
}  // namespace korvane::parser
