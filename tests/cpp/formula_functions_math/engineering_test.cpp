// DELTA, GESTEP, the Bessel functions, CONVERT and its unit table, RAND and RANDBETWEEN.
#include <gtest/gtest.h>

#include <cmath>

#include "formula/functions/numeric_kernel.hpp"
#include "formula/functions/random.hpp"
#include "support.hpp"

namespace korvane::formula::testing {
namespace {

double number(const Result<Variant>& r) {
    // Throwing ends the test with the evaluator's own message; returning some default number could
    // pass a range or tolerance check by accident.
    if (!r) throw InternalFailure("failed: " + r.error().text());
    // Whole results arrive as integers, as BESSELJ(0, 0) giving I1 shows, so both numeric types
    // have to be accepted here.
    if (r->is_integer()) return static_cast<double>(r->as_integer());
    if (r->is_float()) return r->as_float();
    throw InternalFailure("not a number: " + show(r));
}

// With one argument the second operand is 0: DELTA(0) is 1 and GESTEP(-1) is 0. The text "1e999"
// reads as a number past the double range, hence #NUM!. A wrong argument count is a failed
// evaluation (!), not an error value (E).
TEST(Engineering, DeltaGestepAndCounts) {
    for (const Case& c : std::initializer_list<Case>{
             {"=DELTA(5)", "I0"},
             {"=DELTA(0)", "I1"},
             {"=DELTA(2, 2.0)", "I1"},
             {"=DELTA(\"1e999\", 1)", "E#NUM!"},
             {"=GESTEP(-1)", "I0"},
             {"=GESTEP(5, 5)", "I1"},
             {"=DELTA()", "!DELTA requires 1 or 2 arguments"},
             {"=GESTEP(1, 2, 3)", "!GESTEP requires 1 or 2 arguments"},
             {"=BESSELJ(1)", "!BESSELJ requires 2 arguments"},
             {"=BESSELI(1)", "!BESSELI requires 2 arguments"},
             {"=BESSELK(1)", "!BESSELK requires 2 arguments"},
             {"=BESSELY(1, 2, 3)", "!BESSELY requires 2 arguments"},
             {"=CONVERT(1, \"m\")", "!CONVERT requires 3 arguments"},
         }) {
        EXPECT_EQ(show(run(c.formula)), c.expected) << c.formula;
    }
}

// Covers the refused arguments first, then order truncation, then accuracy. Order 101 is refused,
// and K at 0 and Y at a negative x have no real finite value. BESSELY(1E-300, 100) has valid
// arguments but overflows, so the result needs its own range check as well.
TEST(Engineering, BesselDomainsAndSeries) {
    for (const Case& c : std::initializer_list<Case>{
             {"=BESSELI(1, -1)", "E#NUM!"},
             {"=BESSELJ(1, 101)", "E#NUM!"},
             {"=BESSELJ(1, -0)", "F0.7651976865579666"},
             {"=BESSELJ(0, 0)", "I1"},
             {"=BESSELI(0, 1)", "I0"},
             {"=BESSELJ(\"1e999\", 0)", "E#NUM!"},
             {"=BESSELK(0, 1)", "E#NUM!"},
             {"=BESSELY(-1, 1)", "E#NUM!"},
             {"=BESSELK(1, 101)", "E#NUM!"},
             {"=BESSELY(1E-300, 100)", "E#NUM!"},  // beyond the double range
         }) {
        // The tag matters here: J(0, 0) is exactly 1 and renders as I1, while J(1, 0) stays a
        // float and must match to its last printed digit.
        EXPECT_EQ(show(run(c.formula)), c.expected) << c.formula;
    }
    // A fractional order is truncated, a negative one refused.
    for (const auto& [fractional, whole] : std::initializer_list<std::pair<const char*, const char*>>{
             {"=BESSELI(1, 1.2)", "=BESSELI(1, 1)"},
             {"=BESSELJ(1.9, 2.5)", "=BESSELJ(1.9, 2)"},
             {"=BESSELK(1, 1.5)", "=BESSELK(1, 1)"},
             {"=BESSELY(2, 0.99)", "=BESSELY(2, 0)"},
             {"=BESSELJ(1, 100.5)", "=BESSELJ(1, 100)"},
         })
        EXPECT_EQ(show(run(fractional)), show(run(whole))) << fractional;
    // The sign is tested before the order is truncated. Cutting first would turn -0.5 into 0 and
    // return J(1, 0) instead of #NUM!. The order -0 in the table above still counts as 0.
    EXPECT_EQ(show(run("=BESSELJ(1, -0.5)")), "E#NUM!");
    // Reference values (mpmath, 30 digits): J and Y within 1e-10 absolute or 1e-9 relative. The first
    // rows lie where the power series holds; the last ones where it cancels (the series gives
    // BESSELJ(50, 0) = 2365.9, BESSELY(40, 0) = 1.47, BESSELK(20, 0) = 8.9e-8).
    struct Ref {
        const char* formula;
        double want;
    };
    // Negative x appears with odd orders, where J changes sign: J(-3, 1) is -J(3, 1). The large
    // arguments and J(30, 40), whose order exceeds x, are there to exercise evaluation away from
    // the power series.
    for (const Ref& r : std::initializer_list<Ref>{
             {"=BESSELK(1, 0)", 0.42102443824070833},
             {"=BESSELK(1, 1)", 0.60190723019723457},
             {"=BESSELK(1, 2)", 1.6248388986351775},
             {"=BESSELY(1, 0)", 0.088256964215676958},
             {"=BESSELY(1, 1)", -0.78121282130028872},
             {"=BESSELY(2.5, 0)", 0.49807035961523189},
             {"=BESSELI(2.5, 1)", 2.5167162452886984},
             {"=BESSELJ(-3, 1)", -0.33905895852593646},
             {"=BESSELJ(50, 0)", 0.055812327669251815},
             {"=BESSELJ(-50, 3)", -0.092734804061634432},
             {"=BESSELJ(30, 40)", 0.00036120236088965853},
             {"=BESSELJ(500, 2)", 0.034142447334613487},
             {"=BESSELY(40, 0)", 0.12593641705826093},
             {"=BESSELY(12.5, 1)", -0.15383825653750118},
             {"=BESSELY(500, 2)", -0.010370264417314826},
             {"=BESSELK(20, 0)", 5.7412378153365243e-10},
             {"=BESSELK(3, 5)", 0.93777360238680803},
             {"=BESSELK(300, 1)", 3.7298958583323727e-132},
         }) {
        // I and K only relatively: K(300, 1) is 3.7e-132.
        const bool relative_only = std::string(r.formula).find("BESSELK") != std::string::npos ||
                                   std::string(r.formula).find("BESSELI") != std::string::npos;
        const double got = number(run(r.formula)), err = std::fabs(got - r.want);
        // An absolute bound says nothing about tiny values: K(300, 1) returned as 0 would be off
        // by 3.7e-132 and pass 1e-10. K(20, 0) is 5.7e-10, so even a 17% error would pass. For J
        // and Y either bound suffices, since near a zero crossing a relative bound alone would be
        // too strict.
        EXPECT_TRUE((!relative_only && err <= 1e-10) || err <= 1e-9 * std::fabs(r.want))
            << r.formula << " gave " << got << ", want " << r.want;
    }
}

// The first part reads unit definitions directly, the second runs conversions through formulas. A
// unit carries a kind, a ratio and a power of ten, so prefixes can scale by exact powers of ten
// instead of rounded factors.
TEST(Engineering, UnitsAndConvert) {
    // Letter case picks the prefix: Mm is a megametre, mm a millimetre; M alone is no unit.
    EXPECT_EQ(functions::unit_def("Mm")->exp10, 6);
    EXPECT_EQ(functions::unit_def("mm")->exp10, -3);
    EXPECT_EQ(functions::unit_def("km^2")->exp10, 6);  // the prefix squared with the unit
    // The ratio is counted in bits: the binary prefix gives 1024 and the byte 8, so 1024 * 8 =
    // 8192. A decimal prefix gives the I8000 of kbyte to bit below.
    EXPECT_EQ(functions::unit_def("kibyte")->num, 8192);
    EXPECT_EQ(functions::unit_def("mi")->kind, "length");  // the mile, never a milli-inch
    // Lookup is exact: no trimming of blanks, no case folding, no long names. The list also holds
    // a prefix on a unit that takes none (kmi), a binary prefix on the metre (kim) and non-ASCII
    // bytes after a valid letter.
    for (const char* unknown : {"M", "KG", "nmi", "meter", "kph", "", " m", "m ", "kmi", "kim", "m\xc3\xa9"})
        EXPECT_FALSE(functions::unit_def(unknown).has_value()) << unknown;
    // The application's examples, and conversions whose exact answer the definitions fix.
    for (const Case& c : std::initializer_list<Case>{
             {"=CONVERT(0.05, \"Mg\", \"g\")", "I50000"},
             {"=CONVERT(1, \"Mm\", \"km\")", "I1000"},
             {"=CONVERT(68, \"F\", \"C\")", "I20"},
             {"=CONVERT(212, \"F\", \"C\")", "I100"},
             {"=CONVERT(0, \"C\", \"K\")", "F273.15"},
             {"=CONVERT(100, \"C\", \"Reau\")", "I80"},
             {"=CONVERT(0, \"K\", \"Rank\")", "I0"},
             {"=CONVERT(1000, \"mK\", \"K\")", "I1"},
             {"=CONVERT(1, \"mK\", \"K\")", "F0.001"},
             {"=CONVERT(1, \"K\", \"Rank\")", "F1.8"},
             {"=CONVERT(491.67, \"Rank\", \"F\")", "I32"},
             {"=CONVERT(1, \"lbm\", \"kg\")", "F0.45359237"},
             {"=CONVERT(1, \"ton\", \"g\")", "F907184.74"},
             {"=CONVERT(1, \"ton\", \"lbm\")", "I2000"},
             {"=CONVERT(1, \"cwt\", \"lbm\")", "I100"},
             {"=CONVERT(1, \"uk_cwt\", \"lbm\")", "I112"},
             {"=CONVERT(1, \"uk_ton\", \"lbm\")", "I2240"},
             {"=CONVERT(7000, \"grain\", \"lbm\")", "I1"},
             {"=CONVERT(1, \"pica\", \"Pica\")", "I12"},
             {"=CONVERT(6, \"pica\", \"in\")", "I1"},
             {"=CONVERT(72, \"Picapt\", \"in\")", "I1"},
             {"=CONVERT(1, \"in\", \"m\")", "F0.0254"},
             {"=CONVERT(1, \"in\", \"cm\")", "F2.54"},
             {"=CONVERT(1, \"ft\", \"in\")", "I12"},
             {"=CONVERT(6, \"in\", \"ft\")", "F0.5"},
             {"=CONVERT(6, \"tsp\", \"tbs\")", "I2"},
             {"=CONVERT(6, \"gal\", \"l\")", "F22.712470704"},
             {"=CONVERT(6, \"mi\", \"km\")", "F9.656064"},
             {"=CONVERT(CONVERT(100, \"ft\", \"m\"), \"ft\", \"m\")", "F9.290304"},
             {"=CONVERT(100, \"ft2\", \"m^2\")", "F9.290304"},
             {"=CONVERT(1, \"km2\", \"m2\")", "I1000000"},
             {"=CONVERT(1, \"dm3\", \"l\")", "I1"},
             {"=CONVERT(1, \"ha\", \"ar\")", "I100"},
             {"=CONVERT(1, \"mi\", \"ft\")", "I5280"},
             {"=CONVERT(2.5, \"hr\", \"mn\")", "I150"},
             {"=CONVERT(1, \"ms\", \"s\")", "F0.001"},
             {"=CONVERT(1, \"h\", \"W\")", "F745.6998715822702"},  // h is the horsepower
             {"=CONVERT(1, \"cal\", \"J\")", "F4.1868"},
             {"=CONVERT(1, \"c\", \"J\")", "F4.184"},
             {"=CONVERT(1, \"kWh\", \"J\")", "I3600000"},
             {"=CONVERT(1, \"MW\", \"mW\")", "I1000000000"},
             {"=CONVERT(1, \"kbyte\", \"bit\")", "I8000"},
             {"=CONVERT(1, \"Mibyte\", \"kibyte\")", "I1024"},
             {"=CONVERT(1, \"km/h\", \"m/h\")", "I1000"},
             {"=CONVERT(1, \"mph\", \"m/s\")", "F0.44704"},
             {"=CONVERT(2.5, \"ft\", \"sec\")", "E#N/A"},  // different kinds: #N/A, what files cache
             {"=CONVERT(1, \"xx\", \"m\")", "E#N/A"},
             {"=CONVERT(1, \"m\", \"xx\")", "E#N/A"},
             {"=CONVERT(1, NA(), \"m\")", "!#N/A (#N/A)"},
             {"=CONVERT(1, \"m\", 1/0)", "!#DIV/0! (#DIV/0!)"},
             {"=CONVERT(\"1e999\", \"m\", \"ft\")", "E#NUM!"},
             {"=CONVERT(1E308, \"km\", \"m\")", "E#NUM!"},
         }) {
        // The match is on text, so drift in the last digit fails. Temperatures need an offset
        // besides the factor: 68 F is (68 - 32) * 5 / 9 = 20 C. The nested ft to m conversion
        // applies 0.3048 twice, 100 to 30.48 to 9.290304, and must agree with ft2 to m^2. An
        // unknown unit is an error value, while an error passed as an argument fails the
        // evaluation.
        EXPECT_EQ(show(run(c.formula)), c.expected) << c.formula;
    }
    // The rest of the documented examples, to the digits a cell shows.
    EXPECT_NEAR(number(run("=CONVERT(6, \"km\", \"mi\")")), 3.72822715342, 1e-11);
    // 6 / 2.54 does not terminate in decimal, so the reference is cut at eleven places and needs a
    // tolerance.
    EXPECT_NEAR(number(run("=CONVERT(6, \"cm\", \"in\")")), 2.36220472441, 1e-11);
}

TEST(Random, ClockDrawRandAndRandbetween) {
    // The draw is a function of the clock reading, so a given reading has one exact result that
    // can be written down.
    EXPECT_EQ(functions::pseudo_rand_at(0), 0.07820865487829387);
    {
        // Pins the reading for this block. The kernel call and the formulas below then see the
        // same draw, about 0.0782.
        eval::ScopedRandClock fixed(0);
        EXPECT_EQ(functions::pseudo_rand(), 0.07820865487829387);
        EXPECT_EQ(show(run("=RAND()")), "F0.07820865487829387");
        // The draw scales the count of integers: 0.0782 * 10 = 0.78, cut to 0, gives bottom + 0 =
        // 1.
        EXPECT_EQ(show(run("=RANDBETWEEN(1, 10)")), "I1");
        // The draw again selects the lowest integer of the range, so this shows that -2.7 becomes
        // -2 and not -3, which would lie outside the bounds.
        EXPECT_EQ(show(run("=RANDBETWEEN(-2.7, 2.7)")), "I-2");
        // The widest bounds: the count top - bottom + 1 is 2^64, formed in unsigned 64 bits.
        EXPECT_EQ(show(run("=RANDBETWEEN(-1E19, 1E19)")), "I-7780676995965812736");
    }
    // Samples the last nanosecond of a second, a middling reading and one next to zero.
    for (uint64_t ns : {999'999'999ULL, 123'456'789ULL, 1ULL}) {
        eval::ScopedRandClock fixed(ns);
        const double r = functions::pseudo_rand();
        // 1 itself must stay excluded: scaled by the count, it would give a result one past top.
        EXPECT_TRUE(r >= 0 && r < 1) << ns;
        const auto v = run("=RANDBETWEEN(-1E19, 1E19)");
        // ASSERT stops the test before the value is dereferenced. The widest range must still
        // yield an integer, not a float.
        ASSERT_TRUE(v && v->is_integer());
        const auto w = run("=RANDBETWEEN(3, 5)");
        ASSERT_TRUE(w && w->is_integer());
        EXPECT_GE(w->as_integer(), 3);
        EXPECT_LE(w->as_integer(), 5);
    }
    // No clock is pinned here, so the values are unknown and just the half-open range can be
    // checked.
    for (int i = 0; i < 100; ++i) {
        const double r = number(run("=RAND()"));
        EXPECT_TRUE(r >= 0 && r < 1) << r;
    }
    // A range of one integer has a single answer whatever the draw, so no fixed clock is needed.
    EXPECT_EQ(show(run("=RANDBETWEEN(5, 5)")), "I5");
    EXPECT_EQ(show(run("=RANDBETWEEN(3, 1)")), "!RANDBETWEEN: bottom > top (#NUM!)");
    EXPECT_EQ(show(run("=RAND(1)")), "!RAND takes no arguments");
    EXPECT_EQ(show(run("=RANDBETWEEN(1)")), "!RANDBETWEEN requires 2 arguments");
}

}  // namespace
}  // namespace korvane::formula::testing
