// A scalar statement allocates nothing on its success path: the allocations of a run do not
// grow with the number of loop iterations of integer arithmetic, comparisons and assignments.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "parser/module_parser.hpp"
#include "vm/objects.hpp"
#include "vm/interpreter.hpp"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_allocations{0};
// Allocations of at least this many bytes fail (0: none fail).
std::atomic<std::size_t> g_fail_from{0};
}  // namespace

void* operator new(std::size_t n) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (std::size_t f = g_fail_from.load(std::memory_order_relaxed); f && n >= f) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Out of line, so that the compiler never sees free() meet a pointer from operator new at a
// call site.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace korvane;

namespace {

uint64_t allocations_of_run(int iterations) {
    auto prog = parser::parse("Sub Main()\nx = 0\ny = 1\nFor i = 1 To " + std::to_string(iterations) +
                              "\nx = (x + i * 3 - y) Mod 1000\ny = y \\ 2 + 1\nIf x > y Then z = x - y\nNext\nEnd Sub\n");
    if (!prog) throw std::runtime_error(prog.error());
    vm::Interpreter vm;
    g_allocations = 0;
    g_counting = true;
    auto r = vm.run_sub(*prog, "Main");
    g_counting = false;
    if (!r) throw std::runtime_error(r.error());
    return g_allocations.load();
}

}  // namespace

TEST(VmAllocations, ScalarStatementsAllocateNothingPerIteration) {
    uint64_t small = allocations_of_run(100);
    uint64_t large = allocations_of_run(10'000);
    // 9,900 more iterations of four statements each; the run's fixed allocations (frame, maps,
    // the variables created on the way) may differ by a few, never by one per statement.
    EXPECT_LT(large, small + 10) << small << " allocations for 100 iterations, " << large << " for 10,000";
}

// A failure of the interpreter itself (here an allocation that fails) unwinds a class call: the
// caller's Me and current module are put back on the way, so the interpreter is left as no
// class code ran and serves the next run.
TEST(VmAllocations, FailureInsideAClassCallLeavesNoMeBehind) {
    auto cls = parser::parse("VERSION 1.0 CLASS\nAttribute VB_Name = \"Big\"\n"
                             "Public Function Grow()\n    Dim s, k\n    s = \"x\"\n    For k = 1 To 21\n        s = s & s\n    Next\n"
                             "    Grow = s\nEnd Function\n");
    auto main = parser::parse("Attribute VB_Name = \"Main\"\nSub Main()\n    Dim b As New Big\n"
                              "    Debug.Print Len(b.Grow())\nEnd Sub\n");
    ASSERT_TRUE(cls && main);
    std::vector<std::pair<std::string, parser::ast::Program>> modules{{"Main", *main}, {"Big", *cls}};
    vm::Interpreter vm;
    g_fail_from = 1'000'000;
    bool threw = false;
    try {
        auto first = vm.run_sub_multi(modules, "Main");
        ADD_FAILURE() << (first ? std::string("ran") : first.error());
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    g_fail_from = 0;
    ASSERT_TRUE(threw);
    EXPECT_TRUE(vm.calls.instance_stack.empty());
    EXPECT_EQ(vm.calls.me.instance, nullptr);
    const vm::ClassDefinition* none = nullptr;
    EXPECT_EQ(vm::detail::me_instance(vm, none), nullptr);
    EXPECT_FALSE(vm.vars.current_module);
    // The same interpreter runs the program again.
    auto r = vm.run_sub_multi(modules, "Main");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(vm.out.debug_output, std::vector<std::string>{"2097152"});
}
