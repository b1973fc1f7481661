// ROMAN, ARABIC, DECIMAL, BASE, the engineering radix conversions and the bit functions.
#include <gtest/gtest.h>

#include "formula/functions/numeric_kernel.hpp"
#include "support.hpp"

namespace korvane::formula::testing {
namespace {

// Numerals and digit strings are converted both ways, partly by direct kernel calls and mostly
// through formulas whose rendered result is compared. The S tag marks text, so a converted number
// such as S101 is told apart from the integer I101. Many rows sit on either side of a limit, or
// pair two bad arguments to fix which one is reported first. The bit functions at the end work on
// plain integers and follow their own rules for fractions and errors.
TEST(Radix, RomanNumerals) {
    EXPECT_EQ(functions::roman_value(1994), "MCMXCIV");
    EXPECT_EQ(functions::roman_value(3999), "MMMCMXCIX");
    // Zero has no numeral and gives empty text, which is why =ROMAN(0) below renders as a lone S.
    EXPECT_EQ(functions::roman_value(0), "");
    EXPECT_EQ(functions::roman_digit('D'), 500);
    // The lookup takes capitals, yet =ARABIC("mcmxcix") below gives 1999, so case has to be folded
    // outside it.
    EXPECT_FALSE(functions::roman_digit('d').has_value());
    // Every form of a few numbers: 499 as the application documents it, 99, 469, 1999 and 3999
    // by the pairs each form allows (see roman_value).
    struct Forms {
        int64_t n;
        // Indexed by the form number, 0 to 4. A row needs five entries: missing ones would be null
        // pointers, which the std::string join below cannot take.
        const char* by_form[5];
    };
    // Higher forms allow wider subtractions. For 499: CD XC IX is 400 + 90 + 9, LD VL IV is 450 +
    // 45 + 4, XD IX is 490 + 9, VD IV is 495 + 4, and ID is 500 - 1. Where a wider pair brings
    // nothing, the numeral repeats, as for 4 and 45.
    for (const Forms& f : std::initializer_list<Forms>{
             {499, {"CDXCIX", "LDVLIV", "XDIX", "VDIV", "ID"}},
             {99, {"XCIX", "VCIV", "IC", "IC", "IC"}},
             {469, {"CDLXIX", "LDXIX", "LDXIX", "LDXIX", "LDXIX"}},
             {1999, {"MCMXCIX", "MLMVLIV", "MXMIX", "MVMIV", "MIM"}},
             {3999, {"MMMCMXCIX", "MMMLMVLIV", "MMMXMIX", "MMMVMIV", "MMMIM"}},
             {45, {"XLV", "VL", "VL", "VL", "VL"}},
             {4, {"IV", "IV", "IV", "IV", "IV"}},
         }) {
        for (int form = 0; form <= 4; ++form) {
            // The same expectation is checked on the kernel and then through the formula, so a
            // mismatch in the second alone points at argument handling.
            EXPECT_EQ(functions::roman_value(f.n, form), f.by_form[form]) << f.n << " form " << form;
            const std::string formula = "=ROMAN(" + std::to_string(f.n) + ", " + std::to_string(form) + ")";
            EXPECT_EQ(show(run(formula)), std::string("S") + f.by_form[form]) << formula;
        }
    }
    const CellMap cells = make_cells({{"A1", B(false)}, {"A2", S("ixix")}});
    // ROMAN cuts fractions first, so 3999.9999999 still fits while 4000 does not. ARABIC subtracts
    // a digit that stands before a larger one: "ixix" is -1 + 10 - 1 + 10 = 18. It trims outer
    // blanks but refuses inner ones. Empty text and the empty cell B9 give 0, while a lone minus
    // sign is #VALUE!.
    for (const Case& c : std::initializer_list<Case>{
             {"=ROMAN(1999)", "SMCMXCIX"},
             {"=ROMAN(499, TRUE)", "SCDXCIX"},  // TRUE is the classic form, FALSE the simplified
             {"=ROMAN(499, FALSE)", "SID"},
             {"=ROMAN(499, A1)", "SID"},
             {"=ROMAN(499, 2.7)", "SXDIX"},
             {"=ROMAN(3999.9999999)", "SMMMCMXCIX"},
             {"=ROMAN(0)", "S"},
             {"=ROMAN(-1)", "E#VALUE!"},
             {"=ROMAN(4000)", "E#VALUE!"},
             {"=ROMAN(10, 5)", "E#VALUE!"},
             {"=ROMAN(10, -1)", "E#VALUE!"},
             {"=ROMAN(NA())", "!#N/A (#N/A)"},
             {"=ROMAN()", "!ROMAN requires 1 or 2 arguments"},
             // ARABIC reads any numeral, not only the ones ROMAN writes.
             {"=ARABIC(\"mcmxcix\")", "I1999"},
             {"=ARABIC(A2)", "I18"},
             {"=ARABIC(\"IIII\")", "I4"},
             {"=ARABIC(\"ID\")", "I499"},
             {"=ARABIC(\"LDVLIV\")", "I499"},
             {"=ARABIC(\"MMMM\")", "I4000"},
             {"=ARABIC(\" X \")", "I10"},
             {"=ARABIC(\"-MMXI\")", "I-2011"},
             {"=ARABIC(\"\")", "I0"},
             {"=ARABIC(B9)", "I0"},
             {"=ARABIC(\"-\")", "E#VALUE!"},
             {"=ARABIC(\"X1\")", "E#VALUE!"},
             {"=ARABIC(\"X X\")", "E#VALUE!"},
             {"=ARABIC(10)", "E#VALUE!"},
             {"=ARABIC(TRUE)", "E#VALUE!"},
             {"=ARABIC(NA())", "!#N/A (#N/A)"},
             {"=ARABIC(1, 2)", "!ARABIC requires 1 argument"},
         }) {
        EXPECT_EQ(show(run(c.formula, cells)), c.expected) << c.formula;
    }
    // The limit is on the length of the text, not on the value: 255 letters at 1000 each pass, one
    // more letter does not.
    EXPECT_EQ(show(run("=ARABIC(REPT(\"M\", 255))")), "I255000");
    EXPECT_EQ(show(run("=ARABIC(REPT(\"M\", 256))")), "E#VALUE!");
}

TEST(Radix, DecimalAndBase) {
    // DECIMAL accumulates in floating point: hex 20000000000001 is 2^53 + 1, which no double
    // holds, so it comes back as 2^53. Hex 8000000000000000 is 2^63, one past the largest signed
    // 64-bit integer, and is given as that integer. BASE tests the sign before cutting the
    // fraction; otherwise -0.5 would become 0 and be accepted.
    for (const Case& c : std::initializer_list<Case>{
             {"=DECIMAL(\"FF\", 16)", "I255"},
             {"=DECIMAL(\"ff\", 16)", "I255"},
             {"=DECIMAL(\"+101\", 2)", "I5"},
             {"=DECIMAL(\"-1\", 10)", "E#NUM!"},
             {"=DECIMAL(\"+\", 10)", "E#NUM!"},
             {"=DECIMAL(\"12\", 2)", "E#NUM!"},
             {"=DECIMAL(\"z\", 36)", "I35"},
             {"=DECIMAL(\"1\", 37)", "E#NUM!"},
             {"=DECIMAL(\"11\", 2.5)", "I3"},
             {"=DECIMAL(\"\", 2)", "E#NUM!"},
             {"=DECIMAL(\"20000000000001\", 16)", "I9007199254740992"},
             {"=DECIMAL(\"FFFFFFFFFFFFFFFF\", 16)", "F1.8446744073709552e19"},
             {"=DECIMAL(\"FFFFFFFFFFFFFFFFF\", 16)", "E#NUM!"},
             {"=DECIMAL(\"8000000000000000\", 16)", "I9223372036854775807"},
             {"=DECIMAL(\"1\")", "!DECIMAL requires 2 arguments"},
             {"=BASE(255, 16)", "SFF"},
             {"=BASE(7, 2, 5)", "S00111"},
             {"=BASE(0, 36)", "S0"},
             {"=BASE(35, 36.9)", "SZ"},
             {"=BASE(5, 2.5)", "S101"},
             {"=BASE(-1, 2)", "E#NUM!"},
             {"=BASE(1.5, 2)", "S1"},  // fractions are cut toward zero
             {"=BASE(7.9, 2.9)", "S111"},
             {"=BASE(7.9, 2, 4.8)", "S0111"},
             {"=BASE(-0.5, 2)", "E#NUM!"},
             {"=BASE(10, 37)", "E#NUM!"},
             {"=BASE(10, 1)", "E#NUM!"},
             {"=BASE(1, 2, 256)", "E#NUM!"},
             {"=BASE(2^64, 2)", "E#NUM!"},
             {"=BASE(1)", "!BASE requires 2 or 3 arguments"},
         }) {
        EXPECT_EQ(show(run(c.formula)), c.expected) << c.formula;
    }
    // The longest padding allowed: 254 zeros and the digit make 255 characters, and 256 is refused
    // above.
    EXPECT_EQ(show(run("=BASE(1, 2, 255)")), "S" + std::string(254, '0') + "1");
}

TEST(Radix, EngineeringConversions) {
    // A1 is text so that its leading zero survives; read as binary, its nine ones are 2^9 - 1 =
    // 511. A2 holds a point, which is no binary digit.
    const CellMap cells = make_cells({{"A1", S("0111111111")}, {"A2", F(1.5)}, {"A3", S("x")}, {"A4", B(true)}});
    // Ten digits give 10 bits in binary, 30 in octal and 40 in hex, and the top bit is the sign.
    // So binary covers -512 to 511, and HEX2BIN("FFFFFFFDFF"), which is -513, is refused.
    // BIN2HEX("1110111011") reads 955 - 1024 = -69 and writes it in 40 bits as FFFFFFFFBB. Places
    // is ignored for the width of a negative number but still validated, as DEC2HEX(-1, 0) shows.
    for (const Case& c : std::initializer_list<Case>{
             // A negative number in ten digits of two's complement, places then ignored.
             {"=DEC2BIN(-1)", "S1111111111"},
             {"=DEC2BIN(-1, 10)", "S1111111111"},
             {"=DEC2BIN(-1, 9)", "S1111111111"},
             {"=DEC2BIN(-511, 4)", "S1000000001"},
             {"=DEC2HEX(-1, 0)", "E#NUM!"},
             {"=BIN2HEX(\"1110111011\", 4)", "SFFFFFFFFBB"},
             {"=HEX2BIN(\"FFFFFFFFFF\", 2)", "S1111111111"},
             {"=OCT2HEX(\"7777777777\", 3)", "SFFFFFFFFFF"},
             {"=DEC2BIN(512)", "E#NUM!"},
             {"=DEC2BIN(-513)", "E#NUM!"},
             {"=DEC2BIN(5, 8)", "S00000101"},
             {"=DEC2BIN(5, 8.9)", "S00000101"},  // a fractional places is truncated
             {"=DEC2BIN(5, 2)", "E#NUM!"},
             {"=DEC2BIN(5, 0)", "E#NUM!"},
             {"=DEC2BIN(5, -1)", "E#NUM!"},
             {"=DEC2BIN(5, 11)", "E#NUM!"},
             {"=DEC2BIN(-0.9)", "S0"},
             {"=DEC2BIN(2.9)", "S10"},
             {"=DEC2BIN(5, A3)", "!Cannot convert 'x' to a number"},
             {"=DEC2BIN(512, A3)", "E#NUM!"},  // the range is tested before places is read
             {"=DEC2HEX(-549755813888)", "S8000000000"},
             {"=DEC2OCT(536870911)", "S3777777777"},
             {"=DEC2HEX(255, 4)", "S00FF"},
             // A Boolean, written or from a cell, is #VALUE!; an error value is passed on.
             {"=DEC2BIN(TRUE)", "E#VALUE!"},
             {"=DEC2HEX(A4)", "E#VALUE!"},
             {"=DEC2BIN(1, TRUE)", "E#VALUE!"},
             {"=BIN2DEC(TRUE)", "E#VALUE!"},
             {"=BIN2HEX(A4)", "E#VALUE!"},
             {"=HEX2OCT(\"1F\", FALSE)", "E#VALUE!"},
             {"=BIN2DEC(NA())", "!#N/A (#N/A)"},
             {"=HEX2BIN(1/0)", "!#DIV/0! (#DIV/0!)"},
             // Digits only: no minus sign, at most ten of them.
             {"=BIN2HEX(-1)", "E#NUM!"},
             {"=BIN2DEC(\"-101\")", "E#NUM!"},
             {"=OCT2DEC(\"-1000000000\")", "E#NUM!"},
             {"=BIN2DEC(1111111111)", "I-1"},
             {"=BIN2DEC(A1)", "I511"},
             {"=BIN2DEC(\"11111111111\")", "E#NUM!"},
             {"=BIN2DEC(A2)", "E#NUM!"},
             {"=BIN2DEC(\" 101 \")", "I5"},
             {"=HEX2DEC(\"ff\")", "I255"},
             {"=HEX2DEC(\"FFFFFFFFFF\")", "I-1"},
             {"=OCT2DEC(\"7777777777\")", "I-1"},
             {"=OCT2BIN(777)", "S111111111"},
             {"=OCT2BIN(1000)", "E#NUM!"},
             {"=BIN2HEX(1000000000)", "SFFFFFFFE00"},
             {"=HEX2BIN(200)", "E#NUM!"},
             {"=HEX2BIN(\"FFFFFFFE00\")", "S1000000000"},
             {"=HEX2BIN(\"FFFFFFFDFF\")", "E#NUM!"},
             {"=HEX2OCT(\"1F\", 4)", "S0037"},
             {"=BIN2OCT(\"2\", A3)", "E#NUM!"},
             {"=DEC2BIN()", "!DEC2BIN requires 1 or 2 arguments"},
             {"=DEC2OCT()", "!DEC2OCT requires 1 or 2 arguments"},
             {"=DEC2HEX(1, 2, 3)", "!DEC2HEX requires 1 or 2 arguments"},
             {"=BIN2DEC()", "!BIN2DEC requires 1 argument"},
             {"=OCT2DEC()", "!OCT2DEC requires 1 argument"},
             {"=HEX2DEC()", "!HEX2DEC requires 1 argument"},
             {"=HEX2BIN()", "!base conversion requires 1 or 2 arguments"},
         }) {
        // Two rows depend on evaluation order: DEC2BIN(512, A3) and BIN2OCT("2", A3) must report
        // the bad number, so reading places earlier would turn #NUM! into a conversion failure.
        EXPECT_EQ(show(run(c.formula, cells)), c.expected) << c.formula;
    }
}

// Operands are whole numbers from 0 to 2^48 - 1 = 281474976710655, and a shifted result has to
// stay within that too.
TEST(Radix, BitFunctions) {
    // In bits, 12 is 1100 and 10 is 1010, giving 1000, 1110 and 0110 for AND, OR and XOR. A
    // negative shift reverses direction: BITLSHIFT(4, -2) is 1. Shifts reach 53 places, so
    // BITRSHIFT(1, 53) is 0 but 54 is #NUM!. A fractional operand is refused, while a fractional
    // shift is cut: 1.5 shifts by 1.
    for (const Case& c : std::initializer_list<Case>{
             {"=BITAND(12, 10)", "I8"},
             {"=BITOR(12, 10)", "I14"},
             {"=BITXOR(12, 10)", "I6"},
             {"=BITAND(5.7, 3)", "E#NUM!"},
             {"=BITAND(-1, 1)", "E#NUM!"},
             {"=BITAND(-0, 1)", "I0"},
             {"=BITAND(\"x\", 1)", "E#VALUE!"},
             {"=BITAND(NA(), 1)", "E#N/A"},
             {"=BITAND(281474976710656, 1)", "E#NUM!"},
             {"=BITAND(281474976710655, 1)", "I1"},
             {"=BITLSHIFT(1, 47)", "I140737488355328"},
             {"=BITLSHIFT(1, 48)", "E#NUM!"},
             {"=BITLSHIFT(4, -2)", "I1"},
             {"=BITRSHIFT(4, -2)", "I16"},
             {"=BITRSHIFT(5, 0)", "I5"},
             {"=BITRSHIFT(1, 54)", "E#NUM!"},
             {"=BITRSHIFT(1, 53)", "I0"},
             {"=BITLSHIFT(3, 47)", "E#NUM!"},
             {"=BITLSHIFT(1, 1.5)", "I2"},
             {"=BITLSHIFT(1, \"x\")", "E#VALUE!"},
             {"=BITAND(1)", "!BITAND requires 2 arguments"},
             {"=BITRSHIFT(1)", "!BITRSHIFT requires 2 arguments"},
         }) {
        // Bad text and NA() come back here as error values (E), unlike the radix conversions
        // above, where NA() fails the evaluation (!). The tag in the comparison keeps the two
        // apart.
        EXPECT_EQ(show(run(c.formula)), c.expected) << c.formula;
    }
}

}  // namespace
}  // namespace korvane::formula::testing
