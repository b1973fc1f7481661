// Followers of shared formulas get the master's text moved by their offset, also when the
// master holds syntax the parser does not read.
#include <gtest/gtest.h>

#include <string>

#include "model/workbook_read.hpp"

namespace korvane::model {
namespace {

using types::CellCoord;

TEST(SharedFormulas, EveryFollowerKeepsATranslatedFormula) {
    struct Case { const char* master; const char* follower_b3; };
    const Case cases[] = {
        {"A1*2+$A$1", "A3*2+$A$1"},
        {"_xlfn.XLOOKUP(A1,C:C,D:D)^2", "_xlfn.XLOOKUP(A3,C:C,D:D)^2"},
        // Unreadable by the parser (a structured reference, an intersection): moved lexically.
        {"SUM(Table1[Qty])*A1", "SUM(Table1[Qty])*A3"},
        {"A1:B1 A1:A2+\"A1\"", "A3:B3 A3:A4+\"A1\""},
    };
    for (const auto& c : cases) {
        reader::BufferSheet sheet;
        sheet.shared_formulas.push_back({0, CellCoord{1, 2}, c.master, std::nullopt});
        sheet.formula_texts.set(CellCoord{1, 2}, c.master);
        sheet.sheet.formulas.set(CellCoord{1, 2}, c.master);
        for (uint32_t row = 1; row <= 3; ++row) sheet.shared_formula_cells.set(CellCoord{row, 2}, 0);
        sheet.formula_texts.normalize();
        sheet.sheet.formulas.normalize();
        sheet.shared_formula_cells.normalize();
        EXPECT_EQ(expand_shared_formulas(sheet), 2u) << c.master;
        const std::string* b3 = sheet.formula_texts.find(CellCoord{3, 2});
        ASSERT_NE(b3, nullptr) << c.master;
        EXPECT_EQ(*b3, c.follower_b3) << c.master;
        const std::string* loaded = sheet.sheet.formulas.find(CellCoord{3, 2});
        ASSERT_NE(loaded, nullptr) << c.master;
        EXPECT_EQ(*loaded, c.follower_b3) << c.master;
    }
}

}  // namespace
}  // namespace korvane::model
