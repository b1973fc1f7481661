// The nesting bound: pathological sources fail with the nesting message instead of exhausting
// the stack, trees just inside the bound parse, and deep trees are destroyed without recursion.
#include <gtest/gtest.h>
#include <pthread.h>

#include "helpers.hpp"

namespace korvane::parser {
namespace {

const std::string kNested = "VBA source is nested too deeply (maximum is 1000)";

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(NestingBound, PathologicalExpressionsFailWithTheMessage) {
    struct Case {
        const char* what;
        std::string source;
    };
    const Case cases[] = {
        {"100,000 opening parentheses", repeat("(", 100'000) + "1"},
        {"450,000-operator chain", "1" + repeat("+1", 450'000)},
        {"450,000 concatenations", "a" + repeat(" & a", 450'000)},
        {"comparison chain", "a" + repeat("<a", 400'000)},
        {"Or chain", "a" + repeat(" Or a", 400'000)},
        {"power chain", "2" + repeat("^2", 400'000)},
        {"prefix minus", repeat("-", 500'000) + "1"},
        {"prefix minus after ^", "2^" + repeat("-", 500'000) + "1"},
        {"prefix Not", repeat("Not ", 400'000) + "x"},
        {"nested calls", repeat("f(", 300'000) + "1"},
        {"nested named arguments", repeat("f(a:=", 200'000) + "1"},
        {"nested Cells reads", repeat("Cells(1, ", 150'000) + "1"},
        {"nested Range reads", repeat("Range(", 150'000) + "x"},
        {"nested Range corners", repeat("Range(Cells(1, 1), ", 100'000) + "x"},
        {"nested Cells under members", repeat("Cells(1, 1).Offset(", 100'000) + "1"},
        {"nested worksheet functions", repeat("WorksheetFunction.Sum(", 150'000) + "1"},
        {"nested With items", repeat(".Item(", 300'000) + "1"},
    };
    for (const auto& c : cases) {
        auto r = parse_expression_text(c.source);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), kNested) << c.what;
    }
}

TEST(NestingBound, PathologicalObjectPathsFailWithTheMessage) {
    struct Case {
        const char* what;
        std::string source;
    };
    const Case cases[] = {
        {"suffix chain", "rng" + repeat(".Areas(1)", 150'000)},
        {"nested Union", repeat("Union(", 300'000) + "a"},
        {"index chain", "Range(\"A1\")" + repeat(".SpecialCells(2)", 150'000)},
        {"navigation chain", "Range(\"A1\")" + repeat(".Offset(1, 0)", 100'000)},
        {"nested Range corners", repeat("Range(", 150'000) + "a, b"},
    };
    for (const auto& c : cases) {
        auto toks = tokenize_for_parse(c.source);
        ASSERT_TRUE(toks) << c.what;
        Parser p(std::move(*toks));
        auto r = parse_object_expr(p);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), kNested) << c.what;
    }
}

// Runs fn on a thread with the given stack size and waits for it.
template <class Fn>
void on_thread_with_stack(size_t stack_bytes, Fn fn) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_bytes), 0);
    pthread_t thread;
    auto trampoline = [](void* arg) -> void* {
        (*static_cast<Fn*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &fn), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(NestingBound, TheBoundIsExact) {
    // One level for the expression itself, one per parenthesis: 999 parentheses fit. A large
    // stack keeps the native-stack test out of the way, also in sanitizer builds.
    on_thread_with_stack(256u << 20, [] {
        EXPECT_TRUE(parse_expression_text(repeat("(", 999) + "1" + repeat(")", 999)));
        auto over = parse_expression_text(repeat("(", 1000) + "1" + repeat(")", 1000));
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error(), kNested);
    });

    // A flat chain is as deep as it is long: 998 operators make 999 levels under the
    // expression's own level; 999 operators are one too many.
    auto ok = parse_expression_text("1" + repeat("+1", 998));
    ASSERT_TRUE(ok) << ok.error();
    const ast::Expr* e = &*ok;
    size_t depth = 1;
    while (auto* b = e->get_if<ast::Expr::Binary>()) {
        e = b->left.get();
        ++depth;
    }
    EXPECT_EQ(depth, 999u);
    auto chain_over = parse_expression_text("1" + repeat("+1", 999));
    ASSERT_FALSE(chain_over);
    EXPECT_EQ(chain_over.error(), kNested);

    // The height of the whole tree counts, wherever the deep part sits: a deep first operand of
    // a long chain ends up deeper once the chain is built. Parentheses add no level to the tree.
    // The large stack keeps the native-stack check out of the way in sanitizer builds, whose
    // frames are several times larger.
    on_thread_with_stack(256u << 20, [] {
        auto mixed = parse_expression_text(repeat("-", 600) + "1" + repeat("+1", 500));
        ASSERT_FALSE(mixed);
        EXPECT_EQ(mixed.error(), kNested);
        EXPECT_TRUE(parse_expression_text(repeat("(", 600) + "-1" + repeat(")", 600) + repeat("+1", 500)));
    });
}

TEST(NestingBound, SmallThreadStacksGiveTheMessageToo) {
    // A thread with 1 MiB of stack runs out of native stack long before 1000 levels; the parse
    // still ends with the message instead of overflowing.
    on_thread_with_stack(1u << 20, [] {
        for (const std::string& src : {repeat("(", 100'000) + "1", repeat("f(", 100'000) + "1",
                                       repeat("Not -", 100'000) + "1"}) {
            auto r = parse_expression_text(src);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), kNested);
        }
        auto toks = tokenize(repeat("Union(", 100'000) + "a");
        ASSERT_TRUE(toks);
        Parser p(std::move(*toks));
        auto r = parse_object_expr(p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kNested);
    });
}

TEST(NestingBound, GuardCountsForCallersToo) {
    // A statement parser that is already 990 levels deep leaves 10 levels to an expression.
    auto toks = tokenize("1+1+1+1+1+1+1+1+1+1+1");
    ASSERT_TRUE(toks);
    Parser p(std::move(*toks));
    p.depth = 990;
    auto r = parse_expr(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kNested);
    EXPECT_EQ(p.depth, 990u);  // the guards unwound

    Parser q;
    q.depth = 999;
    {
        DepthGuard g(q);
        EXPECT_TRUE(g.ok());
        DepthGuard h(q);
        EXPECT_FALSE(h.ok());
    }
    EXPECT_EQ(q.depth, 999u);
}

// Trees far deeper than the parser builds are destroyed without native recursion (the
// sanitizer build runs these with the default 8 MB stack).
TEST(TreeDestruction, DeepTreesAreDestroyedIteratively) {
    {
        ast::Expr e = ast::Expr::Int{1};
        for (int i = 0; i < 1'000'000; ++i) {
            if (i % 2)
                e = ast::Expr::Neg{std::move(e)};
            else
                e = ast::Expr::Binary{ast::BinOp::Add, std::move(e), ast::Expr{ast::Expr::Call{"f", {ast::Expr::Int{i}}}}};
        }
    }
    {
        ast::ObjectExpr o = ast::ObjectExpr::Var{"r"};
        for (int i = 0; i < 500'000; ++i) {
            if (i % 2)
                o = ast::ObjectExpr::Areas{std::move(o), ast::Expr{ast::Expr::Int{1}}};
            else {
                std::vector<ast::ObjectExpr> parts;
                parts.push_back(std::move(o));
                o = ast::ObjectExpr::Union{std::move(parts)};
            }
        }
    }
    {
        ast::Stmt s = ast::Stmt::ExitFor{};
        for (int i = 0; i < 500'000; ++i) {
            ast::Body body;
            body.push_back(ast::SpannedStmt{std::move(s), {}});
            switch (i % 4) {
                case 0: s = ast::Stmt::If{ast::Expr::Bool{true}, std::move(body), {}}; break;
                case 1: s = ast::Stmt::DoLoop{std::nullopt, std::nullopt, std::move(body)}; break;
                case 2: {
                    ast::Stmt::SelectCase sc;
                    sc.arms.push_back(ast::CaseArm{{}, std::move(body)});
                    s = std::move(sc);
                    break;
                }
                default: {
                    ast::Stmt::Block block;
                    block.stmts.push_back(std::move(body.front().stmt));
                    s = ast::Stmt::Static{ast::Stmt{std::move(block)}};
                    break;
                }
            }
        }
    }
    SUCCEED();
}

TEST(TreeCopy, CopiesAreDeepAndIndependent) {
    auto parsed = parse_expression_text("f(1, g(x, \"s\")) + h(2)");
    ASSERT_TRUE(parsed);
    ast::Expr copy = *parsed;
    const std::string before = dump(*parsed);
    EXPECT_EQ(dump(copy), before);

    auto& bin = copy.as<ast::Expr::Binary>();
    auto& inner = bin.left->as<ast::Expr::Call>().args[1].as<ast::Expr::Call>();
    inner.args[1].as<ast::Expr::Str>().text = "changed";
    bin.right.reset();
    EXPECT_EQ(dump(*parsed), before);
    EXPECT_NE(dump(copy), before);

    {
        ast::Expr dropped = *parsed;
    }
    EXPECT_EQ(dump(*parsed), before);
}

TEST(StatementTree, CopyWrapAndNestedBodies) {
    ast::Body loop_body;
    loop_body.push_back(ast::SpannedStmt{ast::Stmt::Assign{"x", ast::Expr::Int{1}}, {5, 10}});
    ast::Stmt::For f;
    f.var = "i";
    f.start = ast::Expr::Int{1};
    f.end = ast::Expr::Int{3};
    f.body = loop_body;
    ast::Stmt::SelectCase sc;
    sc.selector = ast::Expr::Var{"k"};
    ast::CaseArm arm;
    arm.matches.push_back(ast::CaseMatch{ast::CaseMatch::Value{ast::Expr::Int{1}}});
    arm.matches.push_back(ast::CaseMatch{ast::CaseMatch::Range{ast::Expr::Int{3}, ast::Expr::Int{5}}});
    arm.matches.push_back(ast::CaseMatch{ast::CaseMatch::Is{ast::BinOp::Gt, ast::Expr::Int{10}}});
    arm.body.push_back(ast::SpannedStmt{std::move(f), {0, 20}});
    sc.arms.push_back(std::move(arm));
    sc.else_body.push_back(ast::SpannedStmt{ast::Stmt::ExitSub{}, {20, 30}});
    ast::Stmt original = std::move(sc);

    const std::string before = dump(original);
    EXPECT_EQ(before,
              "SelectCase(Var(k), [Case([Value(Int(1)), Range(Int(3), Int(5)), Is(Gt, Int(10))], "
              "[For(i, Int(1), Int(3), None, [Assign(x, Int(1))])])], [ExitSub])");
    ast::Stmt copy = original;
    auto bodies = ast::nested_bodies(copy);
    ASSERT_EQ(bodies.size(), 2u);  // the arm's body, then else_body
    auto& nested_for = (*bodies[0])[0].stmt.as<ast::Stmt::For>();
    nested_for.body.clear();
    bodies[1]->clear();
    EXPECT_EQ(dump(original), before);
    EXPECT_EQ(dump(copy), "SelectCase(Var(k), [Case([Value(Int(1)), Range(Int(3), Int(5)), Is(Gt, Int(10))], "
                          "[For(i, Int(1), Int(3), None, [])])], [])");

    // Wrapped plain statements keep their order and get the span (0, 0).
    std::vector<ast::Stmt> plain;
    plain.emplace_back(ast::Stmt::Dim{"a", {}});
    plain.emplace_back(ast::Stmt::Dim{"b", {}});
    auto wrapped = ast::wrap_plain(plain);
    ASSERT_EQ(wrapped.size(), 2u);
    EXPECT_EQ(dump(wrapped), "[Dim(a); Dim(b)]");
    EXPECT_EQ(wrapped[0].span, (ast::SourceSpan{0, 0}));
    EXPECT_EQ(wrapped[1].span, (ast::SourceSpan{0, 0}));

    // Static and Block hold statements but have no nested bodies.
    ast::Stmt block = ast::Stmt::Block{plain};
    ast::Stmt stat = ast::Stmt::Static{block};
    EXPECT_TRUE(ast::nested_bodies(block).empty());
    EXPECT_TRUE(ast::nested_bodies(stat).empty());
    EXPECT_EQ(dump(stat), "Static(Block([Dim(a); Dim(b)]))");
    ast::Stmt if_stmt = ast::Stmt::If{ast::Expr::Bool{true}, loop_body, wrapped};
    auto if_bodies = ast::nested_bodies(if_stmt);
    ASSERT_EQ(if_bodies.size(), 2u);
    EXPECT_EQ(dump(*if_bodies[0]), "[Assign(x, Int(1))]");
    EXPECT_EQ(dump(*if_bodies[1]), "[Dim(a); Dim(b)]");
}

}  // namespace
}  // namespace korvane::parser
