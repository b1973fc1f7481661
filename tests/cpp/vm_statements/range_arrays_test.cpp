// Blocks of cells as VBA arrays: a multi-cell read is a two-dimensional array (1 To rows,
// 1 To columns) wherever it is read from, and an array written into a range is distributed
// over its cells, so that no cell holds an array.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"
#include "vm/interpreter.hpp"

using namespace korvane;
using namespace korvane::vm;
using namespace korvane::vm_statements_test;
using types::Variant;

namespace {

// A 3 x 3 block A1:C3 holding 1 to 9 row by row.
const char* kGrid =
    "For r = 1 To 3\nFor c = 1 To 3\nCells(r, c).Value = (r - 1) * 3 + c\nNext\nNext\n";

// One script and its expected result. Because failure comes last and defaults to empty, a case
// that should succeed can leave it out.
struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> lines;
    std::string failure = {};
};

// The grid loops and the case body are joined into one procedure, so r and c already hold 4 when
// the body starts; a body that needs other values has to assign them first. Each case gets its own
// interpreter, so cells written by one are not seen by the next.
void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Interpreter vm;
        auto prog = parse_or_die(sub(kGrid + c.body));
        auto r = vm.run_sub(prog, "Main");
        EXPECT_EQ(r ? std::string() : r.error(), c.failure);
        EXPECT_EQ(vm.out.debug_output, c.lines);
    }
}

}  // namespace

// The shape follows the rectangle read, not the number of values: A2:C2 gives bounds 1 and 3 and
// needs two subscripts, while a single cell gives a plain value, for which IsArray is False. One
// subscript on a block raises error 9.
TEST(RangeArrays, MultiCellReadsAreTwoDimensional) {
    // With the grid's (r - 1) * 3 + c, v(1, 3) is 3 and v(3, 1) is 7. A1:B2 offset by (1, 1) is
    // B2:C3, whose corners are 5 and 9. The loop that weights each value by its row gives 6 * 1 +
    // 15 * 2 + 24 * 3 = 108.
    check({
        {"bounds and positions of a 3 x 3 read",
         "v = Range(\"A1:C3\").Value\nDebug.Print LBound(v, 1), UBound(v, 1), LBound(v, 2), UBound(v, 2), v(1, 3), v(3, 1), IsArray(v)",
         {"1\t3\t1\t3\t3\t7\tTrue"}},
        {"Value2, a one-row read and a one-cell read",
         "v = Range(\"A2:C2\").Value2\nDebug.Print UBound(v, 1), UBound(v, 2), v(1, 2), IsArray(Range(\"B2\").Value)",
         {"1\t3\t5\tFalse"}},
        {"Range(...) without a member", "v = Range(\"B1:B3\")\nDebug.Print UBound(v), v(3, 1)", {"3\t8"}},
        {"a sheet-qualified read", "v = Worksheets(\"sheet1\").Range(\"B2:C3\").Value\nDebug.Print v(2, 2), UBound(v, 2)",
         {"9\t2"}},
        {"a range variable and its Value", "Set rg = Range(\"A2:B3\")\nv = rg\nw = rg.Value\nDebug.Print v(2, 1), w(1, 2)",
         {"7\t5"}},
        {"an offset rectangle", "v = Range(\"A1:B2\").Offset(1, 1).Value\nDebug.Print v(1, 1), v(2, 2), UBound(v, 1)",
         {"5\t9\t2"}},
        {"an offset rectangle off the sheet", "v = Range(\"A1:B2\").Offset(-1, 0).Value", {},
         "RangeOffsetRead: offset resolves outside worksheet coordinates"},
        {"a With range", "With Range(\"A1:C1\")\nv = .Value\nEnd With\nDebug.Print v(1, 3)", {"3"}},
        {"one subscript on a block is out of range", "v = Range(\"A1:C3\").Value\nDebug.Print v(2)", {},
         "Subscript out of range"},
        {"and Err.Number is 9", "On Error Resume Next\nv = Range(\"A1:C3\").Value\nx = v(1)\nDebug.Print Err.Number", {"9"}},
        {"For Each walks down each column in turn",
         "v = Range(\"A1:C2\").Value\ns = \"\"\nFor Each x In v\ns = s & x & \",\"\nNext\nDebug.Print s", {"1,4,2,5,3,6,"}},
        {"a loop over the bounds sums the block",
         "v = Range(\"A1:C3\").Value\nt = 0\nFor i = 1 To UBound(v, 1)\nFor j = 1 To UBound(v, 2)\nt = t + v(i, j) * i\nNext\nNext\n"
         "Debug.Print t",
         {"108"}},
    });
}

TEST(RangeArrays, WorksheetFunctionsReadBlocks) {
    // The block sums to 45 and holds 5 once. B1:B3 is 2, 5, 8, so 8 matches at position 3; the row
    // starting with 7 has 9 in its third column.
    check({
        {"Sum, CountIf, Match and VLookup over a block",
         "v = Range(\"A1:C3\").Value\nc = Range(\"B1:B3\").Value\n"
         "Debug.Print WorksheetFunction.Sum(v), WorksheetFunction.CountIf(v, 5), WorksheetFunction.Match(8, c, 0), "
         "WorksheetFunction.VLookup(7, v, 3, False)",
         {"45\t1\t3\t9"}},
    });
}

// A one-dimensional array counts as a row and is repeated down every row of the target; a
// two-dimensional one is laid out by position, whatever its lower bounds. Cells the array does not
// reach get #N/A instead of keeping their old value.
TEST(RangeArrays, ArraysWrittenIntoRangesAreDistributed) {
    // In the 2 x 2 array written to E1:G3, a(1, 0) lands in E1 because only the position counts.
    // a(2, 1) was never assigned, so F2 is Empty, while G1 and E3 lie outside the array and read
    // #N/A.
    check({
        {"a one-dimensional array along a row",
         "Range(\"E1:F1\").Value = Array(\"p\", \"q\")\nDebug.Print Range(\"E1\").Value, Range(\"F1\").Value", {"p\tq"}},
        {"along every row, #N/A beyond its end",
         "Range(\"E1:G2\").Value = Array(1, 2)\nDebug.Print Range(\"E2\").Value, Range(\"F2\").Value, Range(\"G1\").Value, "
         "Range(\"G2\").Value",
         {"1\t2\t#N/A\t#N/A"}},
        {"a two-dimensional array by position",
         "Dim a(1 To 2, 0 To 1)\na(1, 0) = \"x\"\na(1, 1) = \"y\"\na(2, 0) = \"z\"\nRange(\"E1:G3\").Value = a\n"
         "Debug.Print Range(\"E1\").Value, Range(\"F1\").Value, Range(\"E2\").Value, Range(\"F2\").Value = Empty, "
         "Range(\"G1\").Value, Range(\"E3\").Value",
         {"x\ty\tz\tTrue\t#N/A\t#N/A"}},
        {"a block read, changed and written back",
         "v = Range(\"A1:C3\").Value\nFor i = 1 To 3\nFor j = 1 To 3\nv(i, j) = v(i, j) * 10\nNext\nNext\n"
         "Range(\"E1:G3\").Value = v\nDebug.Print Range(\"E1\").Value, Range(\"G1\").Value, Range(\"E3\").Value, "
         "Range(\"G3\").Value",
         {"10\t30\t70\t90"}},
        {"a one-cell write takes the first element",
         "Cells(5, 5).Value = Array(7, 8)\nRange(\"F5\").Value = Range(\"B2:C3\").Value\nDebug.Print Range(\"E5\").Value, "
         "Range(\"F5\").Value",
         {"7\t5"}},
        {"a sheet-qualified write", "Worksheets(\"sheet1\").Range(\"E1:G1\").Value = Array(1, 2)\nDebug.Print Range(\"G1\").Value",
         {"#N/A"}},
        {"a range variable and a With block",
         "Set rg = Range(\"E1:F1\")\nrg.Value = Array(3, 4)\nWith Range(\"E2:F2\")\n.Value = Array(5, 6)\nEnd With\n"
         "Debug.Print Range(\"F1\").Value, Range(\"F2\").Value",
         {"4\t6"}},
        {"three dimensions do not fit", "Dim a(1 To 2, 1 To 2, 1 To 2)\nRange(\"E1:F2\").Value = a", {}, "Type mismatch"},
        {"nor does an array inside an array", "Range(\"E1:F1\").Value = Array(Array(1), 2)", {}, "Type mismatch"},
    });
}

// Covers three ways of writing an array: to a block, to a single cell and through a
// sheet-qualified range. It then scans the stored cells directly, since a script reading them back
// could hide how they are held.
TEST(RangeArrays, NoCellHoldsAnArray) {
    Interpreter vm;
    auto prog = parse_or_die(sub(std::string(kGrid) +
                                 "Range(\"E1:F2\").Value = Array(1, 2)\nCells(9, 9).Value = Array(3)\n"
                                 "Worksheets(\"sheet1\").Range(\"H1:H2\").Value = Range(\"A1:A2\").Value"));
    ASSERT_TRUE(vm.run_sub(prog, "Main"));
    vm.cells().for_each([&](uint32_t r, uint32_t c, const types::CellContent& cell) {
        // Array values come in two kinds, and neither may be stored in a cell; the row and column
        // are printed if one is found.
        EXPECT_FALSE(cell.value.is_array() || cell.value.is_vba_array()) << r << "," << c;
    });
    EXPECT_EQ(vm.get_cell(9, 9), Variant::integer(3));
    // Row 2, column 8 is H2, the second cell of the copied column, so it holds A2's 4 and not a
    // repeat of A1's 1.
    EXPECT_EQ(vm.get_cell(2, 8), Variant::integer(4));
}
