// SUMIF, COUNTIF, AVERAGEIF and the *IFS functions: over plain ranges (visited cell by cell)
// and over lists (arrays, OFFSET calls, ranges of other shapes), which must agree.
#include <gtest/gtest.h>

#include "stat_support.hpp"

namespace korvane::formula::testing {
namespace {

using types::ExcelError;

TEST(StatConditional, SingleCriterion) {
    const CellMap cells = make_cells({{"A1", I(1)}, {"A2", I(2)}, {"A3", I(3)}, {"A4", E(ExcelError::NA)},
                                      {"B1", B(true)}, {"B2", S("4")}, {"B3", S("abc")}, {"B4", E(ExcelError::Num)},
                                      {"C1", F(1.5)}, {"C2", I(2)}, {"C3", I(3)},
                                      {"D1", I(1)}, {"D3", I(3)}, {"D4", S("x")}});
    run_stat_cases(cells, {
        {"=SUMIF(A1:A3, \">1\")", "I5"},
        {"=SUMIF(C1:C3, \">1\")", "F6.5"},
        // Only numbers are summed and averaged: TRUE, the text 4 and abc are passed over.
        {"=SUMIF(A1:A3, \">0\", B1:B3)", "I0"},
        {"=SUMIF(A1:A4, \">0\", C1:C2)", "F3.5"},   // a shorter sum range: no resizing, no error
        {"=SUMIF(A1:A3, \">1\", {10;20;30})", "I50"},  // an array pairs by position
        {"=SUMIF(A1:A4, \">2\", B1:B4)", "I0"},   // abc does not convert; #N/A is no number
        {"=COUNTIF(A1:A4, \">1\")", "I2"},
        {"=COUNTIF(A1:A4, \"#N/A\")", "I1"},  // the error value's text equals the criterion
        {"=COUNTIF(E1:E5, \"\")", "I5"},
        {"=AVERAGEIF(D1:D4, \"<5\")", "F2"},  // the empty D2 matches as 0 but holds no number to average
        {"=AVERAGEIF(A1:A3, \">0\", B1:B3)", "E#DIV/0!"},
        {"=AVERAGEIF(A1:A3, \">0\", C1:C2)", "F1.75"},
        // Nothing to average is #DIV/0!.
        {"=AVERAGEIF(A1:A3, \">9\")", "E#DIV/0!"},
    });
}

// Blank and empty-text cells: "<>" takes every cell holding something, a formula's empty text
// included, "" both kinds of blank, "=" only the empty cell; a criterion read from an empty
// cell is the number 0.
TEST(StatConditional, BlanksAndEmptyTexts) {
    const CellMap cells = make_cells({{"A1", I(0)}, {"A3", S(""), "=\"\""}, {"A4", I(5)},
                                      {"B1", I(1)}, {"B2", I(2)}, {"B3", I(4)}, {"B4", I(8)}});
    run_stat_cases(cells, {
        {"=COUNTIF(A1:A4, \"<>\")", "I3"},
        {"=SUMIF(A1:A4, \"<>\", B1:B4)", "I13"},
        {"=COUNTIFS(A1:A4, \"<>\", B1:B4, \">1\")", "I2"},
        {"=COUNTIF(A1:A4, \"\")", "I2"},
        {"=COUNTIF(A1:A4, \"=\")", "I1"},
        {"=COUNTIF(A1:A4, C1)", "I1"},
        {"=SUMIF(A1:A4, C1, B1:B4)", "I1"},
        {"=SUMIFS(B1:B4, A1:A4, C1)", "I1"},
    });
}

// Dates with a time of day (as a macro writes them) are summed, averaged and compared with
// their time.
TEST(StatConditional, DatesKeepTheirTimeOfDay) {
    const CellMap cells = make_cells({{"A1", Variant::date(45306.5)}, {"A2", Variant::date(45307.25)}, {"A3", Variant::date(45308)},
                                      {"B1", I(1)}, {"B2", I(2)}, {"B3", I(3)}});
    run_stat_cases(cells, {
        {"=SUMIF(B1:B3, \"<3\", A1:A2)", "F90613.75"},
        {"=AVERAGEIFS(A1:A3, B1:B3, \">1\")", "F45307.625"},
        {"=COUNTIF(A1:A3, DATE(2024, 1, 15) + 0.5)", "I1"},
        {"=COUNTIF(A1:A3, \"1/16/2024 6:00\")", "I1"},
        {"=COUNTIF(A1:A3, \">2024-01-16 12:00\")", "I1"},
        {"=COUNTIF(A1:A3, \"<=2024-01-15 12:00\")", "I1"},
        {"=SUMIFS(B1:B3, A1:A3, \">=\"&DATE(2024,1,15)+0.5, A1:A3, \"<2024-01-17\")", "I3"},
    });
}

TEST(StatConditional, ErrorValuesAtMatchingPositions) {
    const CellMap cells = make_cells({{"A1", I(1)}, {"A2", I(2)}, {"A3", I(3)}, {"B1", I(10)}, {"B2", E(ExcelError::NA)}, {"B3", I(30)}});
    run_stat_cases(cells, {
        {"=SUMIF(A1:A3, \">1\", B1:B3)", "E#N/A"},
        {"=SUMIF(A1:A3, \"<>2\", B1:B3)", "I40"},
        {"=SUMIFS(B1:B3, A1:A3, \">=2\")", "E#N/A"},
        {"=MAXIFS(B1:B3, A1:A3, 3)", "I30"},
        {"=AVERAGEIFS(B1:B3, A1:A3, \"<3\")", "E#N/A"},
    });
}

// A number criterion takes the cells holding that number as text, as its text form "23" does;
// an error criterion (a cell holding #N/A, NA()) takes the cells holding that error, and "<>"
// with an error's text every cell but those.
TEST(StatConditional, NumbersAsTextAndErrorCriteria) {
    const CellMap cells = make_cells({{"A1", I(23)}, {"A2", S("23")}, {"A3", S("x")}, {"A4", E(ExcelError::NA)},
                                      {"A5", E(ExcelError::DivZero)}, {"A7", I(5)},
                                      {"B1", I(1)}, {"B2", I(2)}, {"B3", I(4)}, {"B4", I(8)}, {"B5", I(16)}, {"B6", I(32)},
                                      {"B7", I(64)}, {"Z2", E(ExcelError::NA)}, {"Z3", E(ExcelError::DivZero)}});
    run_stat_cases(cells, {
        {"=COUNTIF(A1:A7, 23)", "I2"},
        {"=COUNTIF(A1:A7, \"23\")", "I2"},
        {"=COUNTIF(A:A, 23)", "I2"},
        {"=COUNTIF(A1:A7, 23.5)", "I0"},
        {"=SUMIF(A1:A7, 23, B1:B7)", "I3"},
        {"=AVERAGEIF(A1:A7, 23, B1:B7)", "F1.5"},
        {"=COUNTIFS(A1:A7, 23, B1:B7, \">1\")", "I1"},
        {"=SUMIFS(B1:B7, A1:A7, 23)", "I3"},
        {"=AVERAGEIFS(B1:B7, A1:A7, 23)", "F1.5"},
        {"=SUMIFS({1;2;4}, {23;\"23\";\"x\"}, 23)", "I3"},
        {"=COUNTIF(A1:A7, Z2)", "I1"},
        {"=COUNTIF(A1:A7, NA())", "I1"},
        {"=COUNTIF(A1:A7, Z3)", "I1"},
        {"=COUNTIFS(A1:A7, Z3, B1:B7, \">0\")", "I1"},
        {"=COUNTIF(A1:A7, \"<>#N/A\")", "I6"},
        {"=COUNTIF(A1:A7, \"<>\"&\"#DIV/0!\")", "I6"},
        {"=SUMIF(A1:A7, Z2, B1:B7)", "I8"},
        {"=SUMIF(A1:A7, Z2)", "E#N/A"},  // the matching cells themselves are summed
        {"=SUMIFS(B1:B7, A1:A7, Z3)", "I16"},
        {"=AVERAGEIF(A1:A7, Z2, B1:B7)", "F8"},
        {"=MAXIFS(B1:B7, A1:A7, Z2)", "I8"},
        {"=SUMIF(A1:A7, \"<>#N/A\", B1:B7)", "I119"},
        {"=SUMIF(A1:A7, \"<>#N/A\")", "E#DIV/0!"},
    });
}

// A range argument that an edit deleted (#REF! in its place) gives #REF!, in every range
// position, where it read as one cell matching nothing and COUNTIF gave 0.
TEST(StatConditional, ADeletedRangeIsRefError) {
    const CellMap cells = make_cells({{"A1", I(1)}, {"A2", I(2)}, {"B1", I(10)}, {"B2", E(ExcelError::Ref)}});
    run_stat_cases(cells, {
        {"=COUNTIF(#REF!, 1)", "E#REF!"},
        {"=SUMIF(#REF!, \">0\")", "E#REF!"},
        {"=SUMIF(A1:A2, \">0\", #REF!)", "E#REF!"},
        {"=AVERAGEIF(#REF!, \">0\", B1:B2)", "E#REF!"},
        {"=COUNTIFS(A1:A2, 1, #REF!, 1)", "E#REF!"},
        {"=SUMIFS(#REF!, A1:A2, \">0\")", "E#REF!"},
        {"=SUMIFS(B1:B2, A1:A2, \">0\", #REF!, 1)", "E#REF!"},
        {"=MAXIFS(A1:A2, #REF!, 1)", "E#REF!"},
        {"=IFERROR(COUNTIF(#REF!, 1), -1)", "I-1"},
    });
}

TEST(StatConditional, ShapesOfTheIfsFunctions) {
    const CellMap cells = make_cells({{"A1", I(1)}, {"A2", I(2)}, {"A3", I(3)}, {"A4", I(4)},
                                      {"B1", I(10)}, {"B2", I(20)}, {"B3", I(30)},
                                      {"C1", S("y")}, {"C2", S("n")}, {"C3", S("Y")},
                                      {"D1", I(7)}, {"E1", I(8)}, {"F1", I(9)}});
    run_stat_cases(cells, {
        {"=SUMIFS(B1:B3, A1:A4, \">0\")", "E#VALUE!"},
        {"=SUMIFS(D1:F1, A1:A3, \">0\")", "E#VALUE!"},  // three cells each, but a row against a column
        {"=SUMIFS(OFFSET(B1, 0, 0, 3, 1), A1:A3, \">1\")", "I50"},
        // An OFFSET block compares by its own rows and columns: one row of three, as D1:F1.
        {"=SUMIFS(OFFSET(D1, 0, 0, 1, 3), D1:F1, \">0\")", "I24"},
        {"=SUMIFS(OFFSET(D1, 0, 0, 3, 1), D1:F1, \">0\")", "E#VALUE!"},
        {"=COUNTIFS(A1:A3, \">0\", C1:C3, \"y\")", "I2"},
        {"=COUNTIFS(A1:A3, \">1\", C1:C3, \"y\")", "I1"},
        {"=SUMIFS(B1:B3, A1:A3, \">1\", C1:C3, \"y\")", "I30"},
        {"=AVERAGEIFS(B1:B3, C1:C3, \"y\")", "F20"},
        {"=MINIFS(B1:B3, C1:C3, \"?\")", "I10"},
        {"=MAXIFS(B1:B3, C1:C3, \"n*\")", "I20"},
        // No number to take is 0; nothing to average #DIV/0!.
        {"=MAXIFS(C1:C3, A1:A3, \">0\")", "I0"},
        {"=MINIFS(B1:B3, A1:A3, \">5\")", "I0"},
        {"=AVERAGEIFS(B1:B3, A1:A3, \">5\")", "E#DIV/0!"},
    });
    EXPECT_EQ(eval_stat("=COUNTIFS(A1:A3)", cells), "!COUNTIFS requires pairs of (range,criteria)");
    EXPECT_EQ(eval_stat("=SUMIFS(A1:A3)", cells), "!SUMIFS requires sum_range then pairs of (range,criteria)");
    EXPECT_EQ(eval_stat("=MAXIFS(A1:A3, A1:A3)", cells), "!MAXIFS requires max_range then pairs");
    EXPECT_EQ(eval_stat("=MINIFS(A1:A3, A1:A3)", cells), "!MINIFS requires min_range then pairs");
    EXPECT_EQ(eval_stat("=AVERAGEIFS(A1:A3, A1:A3)", cells), "!AVERAGEIFS requires avg_range then pairs");
    EXPECT_EQ(eval_stat("=SUMIF(A1:A3)", cells), "!SUMIF requires 2 or 3 arguments");
    EXPECT_EQ(eval_stat("=COUNTIF(A1:A3, 1, 2)", cells), "!COUNTIF requires 2 arguments");
    EXPECT_EQ(eval_stat("=AVERAGEIF(A1:A3)", cells), "!AVERAGEIF requires 2 or 3 arguments");
}

// The plain-range path and the list path answer alike: each formula is run over ranges and
// over the same values given as arrays.
TEST(StatConditional, PlainRangesAgreeWithLists) {
    const CellMap cells = make_cells({{"A1", I(3)}, {"A2", S("apple")}, {"A3", F(2.5)}, {"A4", I(0)}, {"A5", B(true)}, {"A6", I(-1)},
                                      {"B1", S("ap")}, {"B2", S("APRICOT")}, {"B3", S("kiwi")}, {"B4", S("")}, {"B6", S("apple")}});
    const char* as_arrays_a = "{3;\"apple\";2.5;0;TRUE;-1}";
    const char* as_arrays_b = "{\"ap\";\"APRICOT\";\"kiwi\";\"\";0;\"apple\"}";
    // B5 holds nothing where the array holds 0: the criteria below treat both alike.
    for (const char* crit_b : {"\"ap*\"", "\"<>kiwi\"", "\"apple\""}) {
        for (const char* crit_a : {"\">0\"", "\"<=2.5\"", "3", "\"<>3\""}) {
            for (const char* fn : {"SUMIFS", "AVERAGEIFS", "MAXIFS", "MINIFS"}) {
                const std::string plain = std::string("=") + fn + "(A1:A6, A1:A6, " + crit_a + ", B1:B6, " + crit_b + ")";
                const std::string listed = std::string("=") + fn + "(" + as_arrays_a + ", " + as_arrays_a + ", " + crit_a + ", " +
                                           as_arrays_b + ", " + crit_b + ")";
                EXPECT_EQ(eval_stat(plain, cells), eval_stat(listed, cells)) << plain;
            }
            const std::string plain = std::string("=COUNTIFS(A1:A6, ") + crit_a + ", B1:B6, " + crit_b + ")";
            const std::string listed = std::string("=COUNTIFS(") + as_arrays_a + ", " + crit_a + ", " + as_arrays_b + ", " + crit_b + ")";
            EXPECT_EQ(eval_stat(plain, cells), eval_stat(listed, cells)) << plain;
        }
    }
}

TEST(StatConditional, WholeColumns) {
    const CellMap cells = make_cells({{"A1", I(1)}, {"A2", I(2)}, {"A3", I(3)}, {"B1", S("x")}, {"B3", S("x")}, {"C9", I(0)}});
    run_stat_cases(cells, {
        {"=SUMIFS(A:A, B:B, \"x\")", "I4"},
        {"=COUNTIFS(A:A, \">0\", B:B, \"x\")", "I2"},
        {"=COUNTIF(B:B, \"\")", "I1048574"},  // every cell of the column but the two texts
        {"=AVERAGEIFS(A:A, B:B, \"x\")", "F2"},
        {"=SUMIF(B:B, \"x\", A:A)", "I4"},
        {"=MAXIFS(A:A, B:B, \"<>x\")", "I2"},
    });
}

}  // namespace
}  // namespace korvane::formula::testing
