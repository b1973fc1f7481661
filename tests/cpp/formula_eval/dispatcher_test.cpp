// The dispatcher's name table and registry.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "eval_support.hpp"
#include "formula/eval/function_names.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::eval {
namespace {

using testing::render;
using testing::run;

TEST(Dispatcher, KnowsExactly534Names) {
    const auto names = function_names();
    ASSERT_EQ(names.size(), 534u);
    std::set<std::string_view> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), 534u);
    size_t by_length[25] = {};
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string_view n = names[i];
        ASSERT_GE(n.size(), 1u);
        ASSERT_LE(n.size(), 24u);
        ++by_length[n.size()];
        for (char ch : n) EXPECT_TRUE((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.') << n;
        EXPECT_EQ(function_index(n), static_cast<int>(i)) << n;
    }
    const size_t expected[25] = {0, 2, 8, 43, 69, 78, 70, 79, 41, 57, 26, 19, 22, 4, 3, 6, 3, 1, 1, 0, 1, 0, 0, 0, 1};
    for (size_t len = 0; len < 25; ++len) EXPECT_EQ(by_length[len], expected[len]) << "length " << len;
    for (const char* name : {"IF", "FORECAST.ETS.SEASONALITY", "LOG10", "DEC2HEX", "SUMX2MY2", "F.DIST.RT", "T", "N"})
        EXPECT_GE(function_index(name), 0) << name;
    for (const char* name : {"", "sum", "Sum", "SUMM", "_XLFN.SUM", "SUM ", "FORECAST.ETS.SEASONALITYX", "F.DIST.R"})
        EXPECT_EQ(function_index(name), -1) << name;
}

TEST(Dispatcher, UnknownAndLowerCaseNamesGiveName) {
    const CellMap none;
    const CellMapSource src(none);
    for (const char* name : {"sum", "let", "Pi", "FOO", "NOTAFUNCTIONNAMEATALL", "ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}) {
        auto r = eval_func(name, {}, src);
        ASSERT_TRUE(r.has_value()) << name;
        EXPECT_EQ(r->debug(), "Error(Name)") << name;
    }
    // The parser upper-cases names, so formulas reach the table in upper case.
    EXPECT_EQ(render(run("=let(x, 1, x)", none)), "Integer:1");
}

TEST(Dispatcher, ExternalServicesGiveNotAvailable) {
    const CellMap none;
    const CellMapSource src(none);
    const auto args = testing::tree_of("F(1/0, -TRUE, A1:B2)");
    int count = 0;
    for (std::string_view name : function_names()) {
        if (!is_unavailable_service(name)) continue;
        ++count;
        for (auto span : {std::span<const FormulaExpr>(), args.args()}) {
            auto r = eval_func(name, span, src);
            ASSERT_TRUE(r.has_value()) << name;
            EXPECT_EQ(r->debug(), "Error(NA)") << name;
        }
    }
    EXPECT_EQ(count, 13);
    for (const char* name : {"CALL", "CUBEKPIMEMBER", "CUBEMEMBER", "CUBEMEMBERPROPERTY", "CUBERANKEDMEMBER", "CUBESET",
                             "CUBESETCOUNT", "CUBEVALUE", "IMAGE", "REGISTER.ID", "RTD", "STOCKHISTORY", "WEBSERVICE"})
        EXPECT_TRUE(is_unavailable_service(name)) << name;
}

TEST(Dispatcher, UnservedNamesAnswerLikeUnknownOnes) {
    const auto open = functions::unserved_function_names();
    // Everything but the installed families (scope 3, logical 11, information 21, served in the
    // dispatcher 11) and the #N/A names waits for its family.
    EXPECT_EQ(open.size(), 534u - 3u - 11u - 21u - 11u - 13u);
    const CellMap none;
    const CellMapSource src(none);
    const auto args = testing::tree_of("F(-TRUE)");
    for (std::string_view name : open) {
        auto r = eval_func(name, args.args(), src);
        ASSERT_TRUE(r.has_value()) << name;
        EXPECT_EQ(r->debug(), "Error(Name)") << name;
    }
}

TEST(Dispatcher, RegistryRefusesBadInstalls) {
    FunctionRegistry reg;
    FunctionImpl fn = [](std::string_view, std::span<const FormulaExpr>, const CellSource&) -> Result<Variant> {
        return Variant::integer(1);
    };
    reg.add("ABS", fn);
    EXPECT_EQ(reg.find("ABS"), fn);
    EXPECT_EQ(reg.find("ABS "), nullptr);
    EXPECT_THROW(reg.add("ABS", fn), InternalFailure);
    EXPECT_THROW(reg.add("abs", fn), InternalFailure);
    EXPECT_THROW(reg.add("RTD", fn), InternalFailure);
    EXPECT_THROW(reg.add("SIN", nullptr), InternalFailure);
}

TEST(Dispatcher, OverridesNestAndUnwind) {
    const CellMap none;
    FunctionImpl one = [](std::string_view, std::span<const FormulaExpr>, const CellSource&) -> Result<Variant> {
        return Variant::integer(1);
    };
    FunctionImpl two = [](std::string_view name, std::span<const FormulaExpr> args, const CellSource&) -> Result<Variant> {
        return Variant::str(std::string(name) + ":" + std::to_string(args.size()));
    };
    {
        ScopedFunctionOverride a("ABS", one);
        EXPECT_EQ(render(run("=ABS(5)", none)), "Integer:1");
        {
            ScopedFunctionOverride b("ABS", two);
            EXPECT_EQ(render(run("=ABS(5, 6)", none)), "Str:ABS:2");
        }
        EXPECT_EQ(render(run("=ABS(5)", none)), "Integer:1");
    }
    EXPECT_EQ(render(run("=ABS(5)", none)), "Error:#NAME?");
    EXPECT_THROW(ScopedFunctionOverride("WEBSERVICE", one), InternalFailure);
}

}  // namespace
}  // namespace korvane::formula::eval
