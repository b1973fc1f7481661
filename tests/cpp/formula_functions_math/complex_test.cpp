// COMPLEX, the IM functions and the complex-text services.
#include <gtest/gtest.h>

#include <cmath>

#include "formula/functions/numeric_kernel.hpp"
#include "support.hpp"

namespace korvane::formula::testing {
namespace {

using functions::complex_from_value;
using functions::complex_number;
using functions::complex_text;
using functions::complex_suffix_of;

// Calls the text services directly, with no formula or cell in between: accepted texts first, then
// rejected ones, then writing, and at the end a read followed by a write.
TEST(Complex, TextsReadAndWrite) {
    // Expected parts are given as doubles and compared exactly, so each row needs a value that the
    // text converts to without tolerance.
    struct Read {
        const char* text;
        double re, im;
    };
    // A bare suffix stands for a coefficient of 1, so "i" is (0, 1) and "3-i" is (3, -1). Spaces
    // around the parts and the sign are accepted, either suffix letter works, and "inf" reads as
    // an infinite real part instead of failing.
    for (const Read& r : std::initializer_list<Read>{
             {"i", 0, 1}, {"+i", 0, 1}, {"-i", 0, -1}, {"2i", 0, 2}, {"-2.5j", 0, -2.5}, {"3", 3, 0},
             {"-3-4i", -3, -4}, {"3-i", 3, -1}, {"1+j", 1, 1}, {" 3 + 4i ", 3, 4}, {"1e5+2i", 1e5, 2},
             {"inf", HUGE_VAL, 0}}) {
        // The second argument is the function name that a failure text begins with; the IMLN rows
        // below depend on it.
        auto z = complex_from_value(Variant::str(r.text), "IMABS");
        // Must be an ASSERT: the parts below can be read only after a successful parse. The error
        // in the message is evaluated only when the check fails.
        ASSERT_TRUE(z.has_value()) << r.text << ": " << z.error();
        // Positive and negative zero compare equal here, so the sign of a zero part is not covered
        // by these rows.
        EXPECT_EQ(z->re, r.re) << r.text;
        EXPECT_EQ(z->im, r.im) << r.text;
    }
    // Case is reused with the complex text in its formula field. The message names the part that
    // failed: "3+4I" does not end in a lower-case suffix, so it is refused as a real part, while
    // "3+xi" and "xi" fail on what stands before the i. A tab is not skipped the way a space is.
    for (const Case& c : std::initializer_list<Case>{
             {"", "IMLN: complex value is empty"},
             {"3+4I", "IMLN: invalid complex real part"},
             {"3+xi", "IMLN: invalid complex imaginary part"},
             {"xi", "IMLN: invalid complex imaginary part"},
             {"3\t+4i", "IMLN: invalid complex real part"},
         }) {
        auto z = complex_from_value(Variant::str(c.formula), "IMLN");
        ASSERT_FALSE(z.has_value()) << c.formula;
        // Only the message is compared here; the category of the failure is a separate check.
        EXPECT_EQ(z.error().text(), c.expected);
        EXPECT_TRUE(z.error().is(FailureCode::Worksheet));
    }
    // The next rows fix what is left out in writing: a coefficient of 1 or -1 keeps only its sign,
    // a zero real part disappears before an imaginary one, and a zero imaginary part takes its
    // suffix with it.
    EXPECT_EQ(complex_text(3, 4, 'i'), "3+4i");
    EXPECT_EQ(complex_text(3, -1, 'i'), "3-i");
    EXPECT_EQ(complex_text(0, 1, 'j'), "j");
    EXPECT_EQ(complex_text(0, -2.5, 'i'), "-2.5i");
    EXPECT_EQ(complex_text(-1.5, 0, 'i'), "-1.5");
    // Negative zero counts as zero, so the result is neither "-0i" nor an empty text.
    EXPECT_EQ(complex_text(0, -0.0, 'i'), "0");
    EXPECT_EQ(complex_text(1.5, 1, 'i'), "1.5+i");
    // NaN is written out after a plus sign; the writer itself reports no error for it.
    EXPECT_EQ(complex_text(1, std::nan(""), 'i'), "1+NaNi");
    EXPECT_EQ(complex_number(-0.0), "0");
    // Each part in the General style: 15 significant digits, an exponent form beyond.
    EXPECT_EQ(complex_number(1e20), "1E+20");
    // 2^60 is 1152921504606846976, which has 19 digits, so it is rounded to 15 and gets an
    // exponent.
    EXPECT_EQ(complex_number(std::ldexp(1.0, 60)), "1.15292150460685E+18");
    // The double sum is 0.30000000000000004; rounding to 15 digits hides the tail.
    EXPECT_EQ(complex_number(0.1 + 0.2), "0.3");
    EXPECT_EQ(complex_text(1.2e-45, -3, 'i'), "1.2E-45-3i");
    // and the exponent form reads back: a sign after E belongs to the exponent.
    for (const Case& c : std::initializer_list<Case>{
             {"1.2E-45-3i", "1.2E-45-3i"}, {"1e+5+2i", "100000+2i"}, {"-2.5E+3-1E-20j", "-2500-1E-20j"}}) {
        auto z = complex_from_value(Variant::str(c.formula), "IMLN");
        ASSERT_TRUE(z.has_value()) << c.formula;
        // The suffix is taken from the source text again, which is why j returns as j. The
        // spelling of a number is not kept: 1e+5 returns as 100000.
        EXPECT_EQ(complex_text(z->re, z->im, complex_suffix_of(Variant::str(c.formula))), c.expected);
    }
    EXPECT_EQ(complex_number(-HUGE_VAL), "-inf");
}

// Results are shown without turning failures into error values, so the tables tell two outcomes
// apart: E marks an error value returned as a result, and ! marks a failure with its message.
// IMLOG10(0) gives the first and IMLOG2(0) the second, and a change from one to the other breaks a
// row.
TEST(Complex, WorksheetFunctions) {
    const CellMap cells = make_cells({{"A1", S("1+2j")}, {"A2", E(ExcelError::NA)}, {"A3", I(5)}, {"A4", Variant()}});
    // IMDIV's row can be checked by hand: (-238+240i)(10-24i) = 3380+8112i, and dividing by 10^2 +
    // 24^2 = 676 gives 5+12i. IMPOWER("i", 2) keeps a tiny imaginary part because doubling the
    // angle pi/2 gives sin(pi), which is about 1.22E-16 in doubles.
    for (const Case& c : std::initializer_list<Case>{
             {"=COMPLEX(3, 4)", "S3+4i"},
             {"=COMPLEX(3, 4, \"j\")", "S3+4j"},
             {"=COMPLEX(3, 4, \"J\")", "!COMPLEX: suffix must be i or j"},  // no complex function reads I or J
             {"=COMPLEX(1.23, 9.5121, A4)", "S1.23+9.5121i"},  // an empty suffix is i
             {"=COMPLEX(3, 4, \"\")", "S3+4i"},
             {"=COMPLEX(3, 4, A2)", "!#N/A (#N/A)"},
             {"=COMPLEX(0, 1)", "Si"},
             {"=COMPLEX(0, -1)", "S-i"},
             {"=COMPLEX(1.5, 0)", "S1.5"},
             {"=COMPLEX(0, 0)", "S0"},
             {"=COMPLEX(2, -1)", "S2-i"},
             {"=COMPLEX(-2, 2.5)", "S-2+2.5i"},
             {"=COMPLEX(POWER(2, 60), 1)", "S1.15292150460685E+18+i"},
             {"=COMPLEX(3, 4, \"k\")", "!COMPLEX: suffix must be i or j"},
             {"=COMPLEX(\"1e999\", 0)", "E#NUM!"},
             {"=COMPLEX(1)", "!COMPLEX requires 2 or 3 arguments"},
             {"=IMSUM(\"3+4i\", \"1-i\")", "S4+3i"},
             {"=IMSUM(A1, \"3+4i\")", "S4+6j"},  // the first argument's suffix
             {"=IMSUB(\"1+i\", \"1+i\")", "S0"},
             {"=IMPRODUCT(\"1+2i\", \"3-i\")", "S5+5i"},
             {"=IMPRODUCT(\"2j\", 3)", "S6j"},
             {"=IMPRODUCT(\"1E10\", \"1E10\")", "S1E+20"},
             {"=IMDIV(\"1+i\", \"0\")", "E#DIV/0!"},
             {"=IMDIV(\"-238+240i\", \"10+24i\")", "S5+12i"},
             {"=IMLOG10(0)", "E#NUM!"},
             {"=IMLOG2(0)", "!IMLOG2: Num (#NUM!)"},
             {"=IMLOG2(8)", "S3"},
             {"=IMCOT(0)", "!IMCOT: Num (#NUM!)"},
             {"=IMTANH(0)", "S0"},
             {"=IMCSCH(0)", "!IMCSCH: Num (#NUM!)"},
             {"=IMATAN(\"i\")", "!IMATAN: Num (#NUM!)"},
             {"=IMACOT(\"-i\")", "!IMACOT: Num (#NUM!)"},
             // The inverse functions keep the usual side of their cuts and lose nothing far out.
             {"=IMASIN(2)", "S1.5707963267949+1.31695789692482i"},
             {"=IMACOS(2)", "S-1.31695789692482i"},
             {"=IMATANH(2)", "S0.549306144334055+1.5707963267949i"},
             {"=IMASINH(\"-10000000000\")", "S-23.7189981105004"},
             {"=IMATANH(1)", "!IMATANH: Num (#NUM!)"},
             {"=IMABS(\"3+4i\")", "I5"},
             {"=IMREAL(\"2.5-i\")", "F2.5"},
             {"=IMAGINARY(\"4i\")", "I4"},
             {"=IMAGINARY(\"0.5i\")", "F0.5"},
             {"=IMAGINARY(\"3+4I\")", "!IMAGINARY: invalid complex real part (#NUM!)"},
             {"=IMARGUMENT(0)", "E#DIV/0!"},
             {"=IMARGUMENT(\"-1\")", "F3.141592653589793"},
             {"=IMCONJUGATE(\"3+4i\")", "S3-4i"},
             {"=IMCONJUGATE(\"3j\")", "S-3j"},
             {"=IMCONJUGATE(A3)", "S5"},
             {"=IMLN(0)", "E#NUM!"},
             {"=IMLN(1)", "S0"},
             {"=IMLN(\"\")", "!IMLN: complex value is empty (#NUM!)"},
             {"=IMSQRT(\"-4\")", "S2i"},
             {"=IMEXP(0)", "S1"},
             {"=IMPOWER(\"i\", 2)", "S-1+1.22464679914735E-16i"},
             {"=IMPOWER(0, 2)", "S0"},
             {"=IMPOWER(0, 0)", "E#NUM!"},
             {"=IMPOWER(0, \"1+i\")", "E#NUM!"},
             // An error value is passed on; an empty cell is 0.
             {"=IMCOS(A2)", "!#N/A (#N/A)"},
             {"=IMABS(1/0)", "!#DIV/0! (#DIV/0!)"},
             {"=IMSUM(\"1+i\", A2)", "!#N/A (#N/A)"},
             {"=IMPOWER(\"1+i\", 1/0)", "!#DIV/0! (#DIV/0!)"},
             {"=IMSUM(0, A4)", "S0"},
             {"=IMSUM(\"1+i\", A4)", "S1+i"},
             {"=IMABS(A4)", "I0"},
             {"=IMPRODUCT(\"2+i\", A4)", "S0"},
             {"=IMSUM(A1:A3)", "!Range cannot be used as a scalar value"},
             {"=IMCOS()", "!IMCOS requires 1 argument"},
             {"=IMDIV(1)", "!IMDIV requires 2 arguments"},
             {"=IMSUM()", "!IMSUM requires at least 1 argument"},
             {"=IMPRODUCT()", "!IMPRODUCT requires at least 1 argument"},
         }) {
        EXPECT_EQ(show(run(c.formula, cells)), c.expected) << c.formula;
    }
}

}  // namespace
}  // namespace korvane::formula::testing
