// The stored-cell total behind the interpreter's cell budget: a passing answer is remembered,
// and every way cells can arrive (new cells, a restored undo snapshot, a copied sheet) must
// make the next check count again.
#include <gtest/gtest.h>

#include "model/workbook.hpp"

using namespace korvane;
using namespace korvane::model;
using types::Variant;

TEST(StoredCellTotal, ARememberedPassFollowsEveryWayCellsArrive) {
    Workbook wb;
    for (uint32_t r = 1; r <= 3; ++r) ASSERT_TRUE(wb.set_cell_value(r, 1, Variant::integer(r)));
    uint64_t total = 0;
    EXPECT_FALSE(wb.stored_cells_within(2, total));
    EXPECT_EQ(total, 3u);
    EXPECT_TRUE(wb.stored_cells_within(3, total));

    // Fewer cells keep a pass; a cleared range then brought back by undo is counted again.
    ASSERT_TRUE(wb.clear_range_on_sheet("sheet1", Rect{1, 1, 3, 1}, true));
    EXPECT_TRUE(wb.stored_cells_within(2, total));
    EXPECT_TRUE(wb.stored_cells_within(2, total));
    ASSERT_TRUE(wb.undo_edit().value());
    total = 0;
    EXPECT_FALSE(wb.stored_cells_within(2, total));
    EXPECT_EQ(total, 3u);

    // Overwriting stored cells adds none; a new cell does.
    EXPECT_TRUE(wb.stored_cells_within(3, total));
    ASSERT_TRUE(wb.set_cell_value(2, 1, Variant::integer(7)));
    EXPECT_TRUE(wb.stored_cells_within(3, total));
    ASSERT_TRUE(wb.set_cell_value(4, 1, Variant::integer(4)));
    EXPECT_FALSE(wb.stored_cells_within(3, total));
    EXPECT_EQ(total, 4u);

    // A copied sheet brings its cells along.
    EXPECT_TRUE(wb.stored_cells_within(4, total));
    ASSERT_TRUE(wb.copy_sheet("sheet1", "Copy"));
    EXPECT_FALSE(wb.stored_cells_within(4, total));
    EXPECT_EQ(total, 8u);
    EXPECT_EQ(wb.stored_cell_total(), 8u);
}
