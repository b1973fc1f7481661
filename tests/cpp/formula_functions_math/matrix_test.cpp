// MMULT, MUNIT, MDETERM and MINVERSE: results carry their shape.
#include <gtest/gtest.h>

#include "support.hpp"

namespace korvane::formula::testing {
namespace {

// Matrix functions are run over one small sheet and over array literals, and the rendered result
// is compared, shape included. Ranges, literals and nested calls feed the same functions, so a
// shape has to survive from an inner result to the outer call. The last part inspects the value
// itself, because the rendering alone does not show how rows, columns and elements are stored.
TEST(Matrix, ProductsIdentitiesDeterminantsInverses) {
    // Cells left out are empty, and some cases rely on that: S1 inside R1:S2, and P2 below P1.
    // Adding a cell at either place would change what those cases test.
    const CellMap cells = make_cells({
        {"A1", I(1)}, {"B1", I(2)}, {"A2", I(3)}, {"B2", I(4)},                             // A1:B2
        {"C1", I(5)}, {"D1", I(6)}, {"C2", I(7)}, {"D2", I(8)},                             // C1:D2
        {"E1", I(1)}, {"E2", I(1)},                                                          // E1:E2
        {"F1", I(1)}, {"G1", I(2)}, {"H1", I(3)}, {"F2", I(4)}, {"G2", I(5)}, {"H2", I(6)},  // F1:H2
        {"X1", I(1)}, {"Y1", I(4)}, {"X2", I(2)}, {"Y2", I(5)}, {"X3", I(3)}, {"Y3", I(6)},  // X1:Y3
        {"I1", I(2)}, {"J1", I(3)},
        {"K1", I(1)}, {"L1", I(2)}, {"K2", I(2)}, {"L2", I(4)},                             // singular
        {"M1", I(2)}, {"N1", I(0)}, {"M2", I(0)}, {"N2", I(4)},
        {"O1", S("x")}, {"P1", I(1)}, {"O2", B(true)},
        {"R1", B(true)}, {"R2", I(2)}, {"S2", I(1)},                                         // R1:S2, S1 empty
    });
    // A product takes its rows from the left and its columns from the right: 2x3 by 3x2 gives 2x2,
    // with 1*1 + 2*2 + 3*3 = 14 in the first place, and the reverse order gives 3x3. K1:L2 is
    // singular (1*4 - 2*2 = 0), so its determinant is 0 but its inverse is #NUM!. Text makes MMULT
    // return #VALUE!, whereas MDETERM fails with a conversion message.
    for (const Case& c : std::initializer_list<Case>{
             {"=MMULT(A1:B2, C1:D2)", "[I19 I22; I43 I50]"},
             {"=MMULT(F1:H2, X1:Y3)", "[I14 I32; I32 I77]"},
             {"=MMULT(X1:Y3, F1:H2)", "[I17 I22 I27; I22 I29 I36; I27 I36 I45]"},
             {"=MMULT(F1:H2, F1:H2)", "E#VALUE!"},
             {"=MMULT(I1, J1)", "I6"},
             {"=MMULT(F1:H1, X1:X3)", "I14"},
             {"=MMULT(X1:X2, F1:G1)", "[I1 I2; I2 I4]"},
             // A matrix result keeps its shape: one column here, a square below.
             {"=MMULT(MINVERSE(A1:B2), E1:E2)", "[F-0.9999999999999998; F0.9999999999999998]"},
             {"=MDETERM(MMULT(A1:B2, C1:D2))", "F4.000000000000007"},
             {"=MMULT(O1:P1, P1:P2)", "E#VALUE!"},
             {"=MMULT(A1:B2, R1:S2)", "E#VALUE!"},  // a TRUE and an empty cell are no numbers
             {"=MMULT(A1:B2)", "!MMULT requires 2 arguments"},
             // Array values bring their own shape.
             {"=MMULT({1,2;3,4}, {5,6;7,8})", "[I19 I22; I43 I50]"},
             {"=MMULT({1,2,3}, {1;2;3})", "I14"},
             {"=MMULT({1;2}, {3,4})", "[I3 I4; I6 I8]"},
             {"=MMULT(F1:H2, TRANSPOSE(F1:H2))", "[I14 I32; I32 I77]"},
             {"=MMULT({1,2,3}, {1,2,3})", "E#VALUE!"},
             {"=MDETERM(MMULT({1,2;3,4}, {5,6;7,8}))", "F4.000000000000007"},
             {"=MDETERM({1,2,3})", "!MDETERM: matrix must be square"},
             {"=MINVERSE(MUNIT(2))", "[I1 I0; I0 I1]"},
             {"=MUNIT(3)", "[I1 I0 I0; I0 I1 I0; I0 I0 I1]"},
             {"=MUNIT(1)", "I1"},
             {"=MUNIT(0)", "E#VALUE!"},
             {"=MUNIT(4097)", "E#NUM!"},
             {"=MUNIT(2.5)", "[I1 I0; I0 I1]"},
             {"=MDETERM(MUNIT(3))", "I1"},
             {"=MDETERM(A1:B2)", "I-2"},
             {"=MDETERM(K1:L2)", "I0"},
             {"=MDETERM(F1:H2)", "!MDETERM: matrix must be square"},
             {"=MDETERM(F1:H1)", "!MDETERM: matrix must be square"},
             {"=MDETERM(2)", "I2"},
             {"=MDETERM(O1:P2)", "!Cannot convert 'x' to a number"},
             {"=MINVERSE(M1:N2)", "[F0.5 I0; I0 F0.25]"},
             {"=MINVERSE(K1:L2)", "E#NUM!"},
             {"=MINVERSE(A1:B2)", "[F-1.9999999999999996 F0.9999999999999998; F1.4999999999999998 F-0.49999999999999994]"},
             {"=MINVERSE(4)", "F0.25"},
             {"=MINVERSE()", "!MINVERSE requires 1 argument"},
         }) {
        // Semicolons separate rows in the rendering, and a 1x1 result appears as a bare scalar.
        // Digits such as 4.000000000000007 (exactly, 19*50 - 22*43 = 4) pin the order of the
        // floating-point steps, so reordering the elimination can break them.
        EXPECT_EQ(show(run(c.formula, cells)), c.expected) << c.formula;
    }
    // The shape is on the value, not derived from the formula's text.
    const auto r = run("=MMULT(X1:Y3, F1:H2)", cells);
    // The accessors below need an array, so the test stops here on an error or a scalar.
    ASSERT_TRUE(r && r->is_array());
    EXPECT_EQ(r->array_rows(), 3u);
    EXPECT_EQ(r->array_cols(), 3u);
    // The largest size accepted: 4097 in the table above is #NUM!.
    const auto u = run("=MUNIT(4096)", cells);
    ASSERT_TRUE(u && u->is_array());
    EXPECT_EQ(u->array_rows(), 4096u);
    // Elements lie in one flat sequence of rows times columns, here 16,777,216 of them, with zeros
    // stored like other elements.
    EXPECT_EQ(u->as_array().size(), 4096u * 4096u);
}

}  // namespace
}  // namespace korvane::formula::testing
