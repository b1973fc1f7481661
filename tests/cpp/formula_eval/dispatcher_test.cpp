// The dispatcher's name table and registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "eval_support.hpp"
#include "formula/eval/function_names.hpp"
#include "formula/functions/elementwise.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::eval {
namespace {

using testing::render;
using testing::make_cells;
using testing::run;

TEST(Dispatcher, KnowsExactly535Names) {
    const auto names = function_names();
    ASSERT_EQ(names.size(), 535u);
    std::set<std::string_view> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), 535u);
    size_t by_length[25] = {};
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string_view n = names[i];
        ASSERT_GE(n.size(), 1u);
        ASSERT_LE(n.size(), 24u);
        ++by_length[n.size()];
        for (char ch : n) EXPECT_TRUE((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.') << n;
        EXPECT_EQ(function_index(n), static_cast<int>(i)) << n;
    }
    const size_t expected[25] = {0, 2, 8, 43, 69, 78, 70, 79, 41, 57, 26, 20, 22, 4, 3, 6, 3, 1, 1, 0, 1, 0, 0, 0, 1};
    for (size_t len = 0; len < 25; ++len) EXPECT_EQ(by_length[len], expected[len]) << "length " << len;
    for (const char* name : {"IF", "FORECAST.ETS.SEASONALITY", "LOG10", "DEC2HEX", "SUMX2MY2", "F.DIST.RT", "T", "N"})
        EXPECT_GE(function_index(name), 0) << name;
    for (const char* name : {"", "sum", "Sum", "SUMM", "_XLFN.SUM", "SUM ", "FORECAST.ETS.SEASONALITYX", "F.DIST.R"})
        EXPECT_EQ(function_index(name), -1) << name;
    // Near misses: every name with one byte changed, cut short or lengthened is found only
    // where it is another name.
    for (const std::string_view n : names) {
        std::vector<std::string> variants = {std::string(n.substr(0, n.size() - 1)), std::string(n) + "S"};
        for (size_t at = 0; at < n.size(); ++at) {
            std::string changed(n);
            changed[at] = changed[at] == 'A' ? 'B' : 'A';
            variants.push_back(changed);
        }
        for (const std::string& v : variants) {
            const auto it = std::find(names.begin(), names.end(), v);
            EXPECT_EQ(function_index(v), it == names.end() ? -1 : static_cast<int>(it - names.begin())) << v;
        }
    }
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

TEST(Dispatcher, CountsAreTestedFromTheTable) {
    const CellMap none;
    const struct {
        const char* formula;
        const char* want;
    } cases[] = {
        {"=NOT(A1:A2, 1)", "!NOT requires 1 argument"},
        {"=NA(A1:A2)", "!NA takes no arguments"},
        {"=TRUE(1)", "!TRUE takes no arguments"},
        {"=IF(A1:A2)", "!IF requires 2 or 3 arguments"},
        {"=IF(1, 2, 3, A1:A2)", "!IF requires 2 or 3 arguments"},
        {"=SHEET(A1, A2)", "!SHEET requires 0 or 1 argument"},
        {"=XOR()", "!XOR requires at least 1 argument"},
        {"=SWITCH(1, 2)", "!SWITCH requires at least 3 arguments"},
        {"=NETWORKDAYS.INTL(A1:A2)", "!NETWORKDAYS.INTL requires 2 to 4 arguments"},
        {"=PERCENTILE.INC(A1:A2)", "!PERCENTILE requires 2 arguments"},
        {"=NEGBINOMDIST(1, 2)", "!NEGBINOMDIST requires 3 or 4 arguments"},
        {"=ISNUMBER()", "!ISNUMBER requires 1 argument"},
        // An empty place counts as a given argument.
        {"=NOT(,)", "!NOT requires 1 argument"},
        {"=SHEET()", "Integer:1"},
        {"=IF(TRUE, 7)", "Integer:7"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(run(c.formula, none)), c.want) << c.formula;
}

TEST(Dispatcher, CountMessagesFollowTheRow) {
    const struct {
        functions::FunctionSpec spec;
        const char* want;
    } cases[] = {
        {{"PI", 0, 0}, "PI takes no arguments"},
        {{"ABS", 1, 1}, "ABS requires 1 argument"},
        {{"DATE", 3, 3}, "DATE requires 3 arguments"},
        {{"SHEET", 0, 1}, "SHEET requires 0 or 1 argument"},
        {{"DDB", 4, 5}, "DDB requires 4 or 5 arguments"},
        {{"TAKE", 2, 3}, "TAKE requires 2 or 3 arguments"},
        {{"XIRR", 2, 4}, "XIRR requires 2 to 4 arguments"},
        {{"GCD", 1, functions::kAnyCount}, "GCD requires at least 1 argument"},
        {{"CHOOSE", 2, functions::kAnyCount}, "CHOOSE requires at least 2 arguments"},
        {{"IRR", 1, 2, nullptr, {}, "IRR requires 1 to 2 arguments"}, "IRR requires 1 to 2 arguments"},
        // An alias is worded with the name it stands for.
        {{"ISO.FLOOR", 1, 2, nullptr, functions::alias_of("FLOOR.PRECISE")}, "FLOOR.PRECISE requires 1 or 2 arguments"},
    };
    for (const auto& c : cases) EXPECT_EQ(functions::count_message(c.spec), c.want) << c.spec.name;
}

TEST(Dispatcher, RegistryRefusesBadInstalls) {
    using functions::FunctionSpec;
    FunctionImpl fn = [](std::string_view, std::span<const FormulaExpr>, const CellSource&) -> Result<Variant> {
        return Variant::integer(1);
    };
    static const FunctionSpec abs_row[] = {{"ABS", 1, 1, fn}};
    functions::FunctionRegistry reg;
    reg.install(abs_row);
    ASSERT_NE(reg.find("ABS"), nullptr);
    EXPECT_EQ(reg.find("ABS")->impl, fn);
    EXPECT_EQ(reg.find("ABS "), nullptr);
    EXPECT_EQ(reg.find("SIN"), nullptr);
    static const FunctionSpec bad[][1] = {
        {{"ABS", 1, 1, fn}},                                  // twice
        {{"abs", 1, 1, fn}},                                  // not a well-formed name
        {{"ABCDEFGHIJKLMNOPQRSTUVWXY", 0, 1, fn}},            // too long
        {{"RTD", 0, 9, fn, functions::traits(functions::kUnavailable)}},  // always #N/A, yet implemented
        {{"SIN", 1, 1, nullptr}},                             // no implementation
        {{"COS", 2, 1, fn}},                                  // minimum above maximum
    };
    for (const auto& row : bad) EXPECT_THROW(reg.install(row), InternalFailure) << row[0].name;
    EXPECT_EQ(reg.find("COS"), nullptr);
    // A refused family leaves the table as it was.
    EXPECT_EQ(reg.names().size(), 1u);
    // Two rows of one family under one name.
    static const FunctionSpec twice[] = {{"TAN", 1, 1, fn}, {"TAN", 1, 1, fn}};
    EXPECT_THROW(reg.install(twice), InternalFailure);
    EXPECT_EQ(reg.find("TAN"), nullptr);
    // An alias of a name no row installs is found missing once every family is in; one that a
    // later family installs is not.
    static const FunctionSpec alias_row[] = {{"ISO.FLOOR", 1, 2, fn, functions::alias_of("FLOOR.PRECISE")}};
    reg.install(alias_row);
    EXPECT_THROW(reg.check_complete(), InternalFailure);
    static const FunctionSpec target_row[] = {{"FLOOR.PRECISE", 1, 2, fn}};
    reg.install(target_row);
    EXPECT_NO_THROW(reg.check_complete());
    // The names come from the rows: each installed name is found at its place in the table.
    for (const std::string_view name : reg.names().names())
        EXPECT_EQ(reg.names().names()[size_t(reg.names().index(name))], name);
    EXPECT_EQ(reg.names().size(), 3u);
}

TEST(Dispatcher, RowsCarryTheFactsOtherPlacesRead) {
    const auto& reg = functions::builtin_functions();
    const struct {
        const char* name;
        Lifted lift;
        std::string_view prefix;
    } cases[] = {
        {"ABS", Lifted::All, ""},           {"COUNTIF", Lifted::Second, ""},
        {"SUMIFS", Lifted::EvenFrom2, ""},  {"WORKDAY.INTL", Lifted::FirstThree, "_xlfn."},
        {"XLOOKUP", Lifted::None, "_xlfn."}, {"SORT", Lifted::None, "_xlfn._xlws."},
        {"IMAGE", Lifted::None, "_xlfn."},  {"SUM", Lifted::None, ""},
    };
    for (const auto& c : cases) {
        const int idx = function_index(c.name);
        ASSERT_GE(idx, 0) << c.name;
        EXPECT_EQ(reg.row_at(idx)->facts.lift, c.lift) << c.name;
        EXPECT_EQ(lift_rule(idx), c.lift) << c.name;
        EXPECT_EQ(functions::file_prefix(c.name), c.prefix) << c.name;
    }
    EXPECT_EQ(functions::file_prefix("NOTAFUNCTION"), "");
    // Every alias names an installed function.
    for (const std::string_view name : function_names()) {
        const auto& facts = reg.row_at(function_index(name))->facts;
        if (!facts.alias_of.empty()) {
            EXPECT_GE(function_index(facts.alias_of), 0) << name;
        }
    }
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
    EXPECT_EQ(render(run("=ABS(5)", none)), "Integer:5");  // the installed function again
    // A stand-in takes any count, even over a served name.
    {
        ScopedFunctionOverride c("NOT", two);
        EXPECT_EQ(render(run("=NOT(1, 2, 3)", none)), "Str:NOT:3");
    }
    EXPECT_THROW(ScopedFunctionOverride("WEBSERVICE", one), InternalFailure);
}

// The number and text arguments of an OFFSET or INDIRECT given to another function are read
// once: the check for an array of offsets hands the values it read on to the call.
TEST(Dispatcher, ReferenceArgumentsOfOffsetAreReadOnce) {
    const CellMap cells = make_cells({{"A1", Variant::integer(1)}, {"A2", Variant::integer(2)},
                                      {"A3", Variant::integer(3)}, {"B1", Variant::str("A2")}});
    static int reads = 0;
    FunctionImpl counted = [](std::string_view, std::span<const FormulaExpr> args, const CellSource& c) -> Result<Variant> {
        ++reads;
        return operand_value(args[0], c);
    };
    ScopedFunctionOverride abs("ABS", counted);
    const struct {
        const char* formula;
        const char* value;
    } cases[] = {
        {"=SUM(OFFSET(A1,0,0,ABS(2),1))", "Integer:3"},            // a list of cells
        {"=COUNTIF(OFFSET(A1,ABS(1),0,2,1),\">2\")", "Integer:1"},  // read per reference
        {"=SUM(INDIRECT(ABS(B1)))", "Integer:2"},
        {"=SUM(OFFSET(A1,ABS({0,1}),0))", "Integer:3"},             // an array of offsets
    };
    for (const auto& c : cases) {
        reads = 0;
        EXPECT_EQ(render(run(c.formula, cells)), c.value) << c.formula;
        EXPECT_EQ(reads, 1) << c.formula;
    }
}

// A lookup compares a name's first and last eight bytes and its length from the table's slots,
// and the bytes between only for names longer than 16 bytes: names that agree on all but those
// bytes, or on all but the length, are told apart, and a near miss is unknown.
TEST(FunctionNames, NamesAlikeAtTheirEndsAreToldApart) {
    const std::vector<std::string_view> names = {
        "ABCDEFGHMIDDLE1XIJKLMNOP", "ABCDEFGHMIDDLE2XIJKLMNOP",  // 24 bytes, differ in the middle
        "ABCDEFGHXIJKLMNOP", "ABCDEFGHYIJKLMNOP",                // 17 bytes
        "ABCDEFGHIJKLMNOP", "ABCDEFGH.IJKLMNOP",                 // 16 and 17 bytes, same ends
        "ABCDEFGHI", "ABCDEFGH", "ABCDEFG", "A", "A.B",
    };
    const FunctionNameTable table(names);
    ASSERT_EQ(table.size(), names.size());
    for (const std::string_view name : names) {
        const int idx = table.index(name);
        ASSERT_GE(idx, 0) << name;
        EXPECT_EQ(table.names()[size_t(idx)], name);
    }
    for (const std::string_view miss : {"ABCDEFGHMIDDLE3XIJKLMNOP", "ABCDEFGHZIJKLMNOP", "ABCDEFGHIJKLMNO", "ABCDEFGHIJ",
                                        "AB", "a", "", "ABCDEFGHMIDDLE1XIJKLMNOPQ"})
        EXPECT_EQ(table.index(miss), -1) << miss;
    EXPECT_EQ(FunctionNameTable().index("A"), -1);
}

}  // namespace
}  // namespace korvane::formula::eval
