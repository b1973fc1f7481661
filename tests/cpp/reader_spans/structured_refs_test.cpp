#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/structured_refs.hpp"

using namespace korvane::reader;

TEST(RenameTableColumnRefs, FollowsEveryFormOfTheColumnAndNothingElse) {
    struct Case {
        std::string_view formula;
        bool inside;
        std::string_view to;
        std::optional<std::string_view> want;
    };
    const Case cases[] = {
        {"SUM(Sales[Qty])", false, "Quantity", "SUM(Sales[Quantity])"},
        {"SUM(sales[qty])", false, "Quantity", "SUM(sales[Quantity])"},  // ASCII case ignored
        {"Sales[[#This Row],[Qty]]*Sales[[#This Row],[Price]]", false, "Amount",
         "Sales[[#This Row],[Amount]]*Sales[[#This Row],[Price]]"},
        {"SUM(Sales[[Qty]:[Price]])", false, "N", "SUM(Sales[[N]:[Price]])"},
        {"COUNTA(Sales[[#Headers],[Qty]])", false, "N", "COUNTA(Sales[[#Headers],[N]])"},
        {"[@Qty]*2", true, "Quantity", "[@Quantity]*2"},
        {"[@Qty]*2", true, "Unit count", "[@[Unit count]]*2"},  // a name with a space needs brackets
        {"[@[Qty]]+[Qty]", true, "N", "[@[N]]+[N]"},
        {"SUM(Sales[Qty])", false, "a#b", "SUM(Sales[a'#b])"},  // special characters escaped
        {"SUM(Sales[a'#b])", false, "x", std::nullopt},         // the column is Qty, not a#b
        {"[@Qty]*2", false, "N", std::nullopt},                 // outside the table: no bare refs
        {"SUM(Other[Qty])", false, "N", std::nullopt},          // another table's column
        {"\"Sales[Qty]\"&Sales[Qty]", false, "N", "\"Sales[Qty]\"&Sales[N]"},  // strings stay
        {"'My Sales'!A1+Sales[Qtys]", false, "N", std::nullopt},
        {"Sales[#All]", false, "N", std::nullopt},
        {"A1+1", false, "N", std::nullopt},
        // Spaces around the one item are no part of the name it reads.
        {"SUM(Sales[ Qty ])+Sales[Qty ]", false, "N", "SUM(Sales[N])+Sales[N]"},
        {"[@ Qty]*[ @Qty ]", true, "N", "[@N]*[@N]"},
        {"SUM(Sales[ Qtys ])+Sales[ #All ]", false, "N", std::nullopt},
    };
    const std::vector<std::string> tables{"Sales", "Table1"};
    for (const auto& c : cases) {
        auto got = rename_table_column_refs(c.formula, tables, "Qty", c.to, c.inside);
        EXPECT_EQ(got ? std::optional<std::string_view>(*got) : std::nullopt, c.want) << c.formula;
    }
    // A column whose name holds escaped characters is found by its unescaped name.
    auto got = rename_table_column_refs("SUM(Sales[a'#b])", tables, "a#b", "x", false);
    EXPECT_EQ(got, std::optional<std::string>("SUM(Sales[x])"));
}

TEST(DropTableColumnRefs, ReferencesToDeletedColumnsBecomeRef) {
    struct Case {
        std::string_view formula;
        bool inside;
        std::optional<std::string_view> want;
    };
    const Case cases[] = {
        {"SUM(Sales[Total])", false, "SUM(#REF!)"},
        {"SUM(sales[TOTAL])+1", false, "SUM(#REF!)+1"},  // ASCII case ignored
        {"Sales[[#This Row],[Price]]*Sales[[#This Row],[Qty]]", false, "Sales[[#This Row],[Price]]*#REF!"},
        {"SUM(Sales[[Price]:[Qty]])", false, "SUM(#REF!)"},  // a range losing one end
        {"[@Qty]*[@[Price]]", true, "#REF!*[@[Price]]"},
        {"[@Qty]*2", false, std::nullopt},                 // outside the table: no bare refs
        {"SUM(Other[Qty])+SUM(Sales[Price])", true, std::nullopt},  // another table's column
        {"\"Sales[Qty]\"&Sales[Price]", false, std::nullopt},      // strings stay
        {"COUNTA(Sales[#Headers])+ROWS(Sales[#Data])", false, std::nullopt},
        {"'Sales'!A1+Sales[Price]", false, std::nullopt},
        {"SUM(Sales[a'#b])", false, "SUM(#REF!)"},  // found by its unescaped name
        {"SUM(Sales[ Total ])+[ @Qty ]", true, "SUM(#REF!)+#REF!"},  // spaces around the one item
        {"A1+1", false, std::nullopt},
    };
    const std::vector<std::string> tables{"Sales", "Table1"};
    const std::vector<std::string> gone{"Qty", "Total", "a#b"};
    for (const auto& c : cases) {
        auto got = drop_table_column_refs(c.formula, tables, gone, c.inside);
        EXPECT_EQ(got ? std::optional<std::string_view>(*got) : std::nullopt, c.want) << c.formula;
    }
}

TEST(RenameTableRefs, RenamesTheTableWhereverItIsNamedAndNothingElse) {
    const std::vector<std::string> tables{"Table1", "Sales"};
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"SUM(Table1[Amt])", "SUM(Report[Amt])"},
        {"table1[[#Totals],[Amt]]+Sales[#All]", "Report[[#Totals],[Amt]]+Report[#All]"},  // either name, any case
        {"ROWS(Table1)*2", "ROWS(Report)*2"},                                               // the bare table name
        {"Sheet1!Table1[Amt]", "Sheet1!Report[Amt]"},
        {"\"Table1[Amt]\"&Table1[Amt]", "\"Table1[Amt]\"&Report[Amt]"},  // string literals stay
        {"Table1!A1+'Table1'!B2", std::nullopt},                       // sheet names
        {"TABLE1(2)", std::nullopt},                                   // a function call
        {"Table10[A]+Table1x+Other[Table1]+[@Table1]", std::nullopt},  // other words, column names
        {"A1+1", std::nullopt},
    };
    for (const auto& [formula, want] : cases) {
        auto got = rename_table_refs(formula, tables, "Report");
        ASSERT_EQ(got.has_value(), want.has_value()) << formula;
        if (want) {
            EXPECT_EQ(*got, *want) << formula;
        }
    }
}
