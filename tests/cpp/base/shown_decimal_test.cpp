/*
 * Checks arithmetic on the decimal value a double shows at 15 significant digits instead of on its
 * binary value. A double becomes digits, an exponent and a sign; rounding, sums and multiples work
 * on that form, and the result goes back to a double or to positional text. The tables favour
 * inputs where plain binary arithmetic gives a different answer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/shown_decimal.hpp"

using namespace korvane;

// The value is 0.DIGITS times 10^exponent, without trailing zeros: "435" with exponent 1 is 4.35,
// and "25" with -6 is 2.5e-7. Both zeros become empty digits, exponent 0 and no sign.
TEST(ShownDecimal, FifteenSignificantDigitsOfTheBinaryValue) {
    struct Case { double x; const char* digits; int64_t exponent; bool negative; };
    const Case cases[] = {
        {4.35, "435", 1, false},                  // binary 4.34999999999999964...
        {0.1 * 3, "3", 0, false},                 // 0.30000000000000004
        {1.005, "1005", 1, false},
        {-2.5e-7, "25", -6, true},
        {1e300, "1", 301, false},
        {123456789012345678.0, "123456789012346", 18, false},
        {0.0, "", 0, false},
        {-0.0, "", 0, false},
    };
    for (const auto& c : cases) {
        const ShownDecimal d = shown_decimal(c.x);
        EXPECT_EQ(d.digits, c.digits) << c.x;
        EXPECT_EQ(d.exponent, c.exponent) << c.x;
        EXPECT_EQ(d.negative, c.negative) << c.x;
    }
}

TEST(ShownDecimal, RoundingActsOnTheShownValue) {
    using R = DecimalRounding;
    // A negative count of places rounds left of the point: 1250 at -2 is 12.5 hundreds, which
    // gives 1300.
    struct Case { double x; int64_t places; R mode; double want; };
    const Case cases[] = {
        {4.35, 2, R::TowardZero, 4.35},           // scaling the binary value gives 4.34
        {1.1, 2, R::AwayFromZero, 1.1},           // ... and 1.11
        {1.005, 2, R::HalfAwayFromZero, 1.01},    // ... and 1
        {-1.005, 2, R::HalfAwayFromZero, -1.01},
        {2.5, 0, R::HalfEven, 2.0},
        {3.5, 0, R::HalfEven, 4.0},
        {2.51, 0, R::HalfEven, 3.0},
        {1234.5, -2, R::HalfAwayFromZero, 1200.0},
        {1250, -2, R::HalfAwayFromZero, 1300.0},
        {999.5, 0, R::HalfAwayFromZero, 1000.0},
        {0.05, 0, R::HalfAwayFromZero, 0.0},
        {0.05, 0, R::AwayFromZero, 1.0},
        {-0.05, 0, R::Floor, -1.0},
        {-0.05, 0, R::Ceiling, 0.0},
        {5, -400, R::HalfAwayFromZero, 0.0},
        {1.5, 400, R::HalfAwayFromZero, 1.5},
        {1e300, 10, R::TowardZero, 1e300},
    };
    for (const auto& c : cases) {
        const double got = round_shown(c.x, c.places, c.mode);
        EXPECT_EQ(got, c.want) << c.x << " at " << c.places;
        // 0.0 and -0.0 compare equal, so the sign needs its own check; -0.05 rounded up must give
        // plain 0.
        EXPECT_FALSE(std::signbit(got) && got == 0.0) << "negative zero for " << c.x;
    }
    EXPECT_TRUE(std::isnan(round_shown(std::nan(""), 2, R::HalfAwayFromZero)));
    EXPECT_EQ(round_shown(-HUGE_VAL, 2, R::TowardZero), -HUGE_VAL);
}

TEST(ShownDecimal, PositionalTextPadsAndKeepsEveryDigit) {
    EXPECT_EQ(positional_text(shown_decimal(2.675), 3), "2.675");
    // The double 2.675 lies just below that decimal, so rounding the binary value would give 2.67.
    EXPECT_EQ(positional_text(round_decimal_places(shown_decimal(2.675), 2, DecimalRounding::HalfAwayFromZero), 2),
              "2.68");
    // The sign stays although no nonzero digit is left to show.
    EXPECT_EQ(positional_text(shown_decimal(-0.5), 0), "-0");
    EXPECT_EQ(positional_text(shown_decimal(0.001), 1), "0.0");
    const std::string big = positional_text(shown_decimal(1e300), 2);
    // 1e300 has 301 integer digits; the point and two padding zeros add 3.
    EXPECT_EQ(big.size(), 301u + 3u);
    EXPECT_EQ(big.substr(0, 3), "100");
}

// The count of steps is rounded by the mode and multiplied back: 1.3 / 0.2 is 6.5 steps, away from
// zero 7, so 1.4.
TEST(ShownDecimal, MultiplesAreRoundedExactly) {
    using R = DecimalRounding;
    struct Case { double x; double step; R mode; double want; };
    const Case cases[] = {
        {2.7, 0.5, R::Floor, 2.5},
        {0.3, 0.1, R::TowardZero, 0.3},          // floor(0.3 / 0.1) on binaries is 2
        {0.7, 0.1, R::Ceiling, 0.7},
        {-2.5, 2, R::Floor, -4.0},
        {-2.5, 2, R::Ceiling, -2.0},
        {-2.5, 2, R::TowardZero, -2.0},
        {-2.5, -2, R::AwayFromZero, -4.0},       // only |step| counts
        {1.3, 0.2, R::HalfAwayFromZero, 1.4},    // 6.5 steps
        {1.1, 0.2, R::HalfEven, 1.2},            // 5.5 steps: to 6
        {1.5, 0.2, R::HalfEven, 1.6},            // 7.5 steps: to 8
        {1e300, 1e-10, R::Floor, 1e300},         // 10^310 steps
        {7, 1e20, R::Ceiling, 1e20},             // a step far above the number
        {7, 1e20, R::HalfAwayFromZero, 0.0},
        {123456789012345, 7, R::Floor, 123456789012340.0},
        {1e-300, 3e-301, R::Ceiling, 1.2e-300},
    };
    for (const auto& c : cases) {
        const double got = shown_decimal_to_double(round_to_multiple(shown_decimal(c.x), shown_decimal(c.step), c.mode));
        EXPECT_EQ(got, c.want) << c.x << " to " << c.step;
    }
    // A default ShownDecimal is zero, and a zero step gives zero rather than a division by zero.
    EXPECT_TRUE(round_to_multiple(shown_decimal(5), ShownDecimal{}, R::Floor).is_zero());
}

TEST(ShownDecimal, SumsAreExact) {
    struct Case { double a; double b; double want; };
    const Case cases[] = {
        {0.1, 0.2, 0.3},  // binary addition gives 0.30000000000000004
        {1e300, 1, 1e300},
        {-1.5, 1.5, 0.0},
        {-2.25, 1, -1.25},
        {1e-300, -3e-300, -2e-300},
    };
    for (const auto& c : cases) {
        const ShownDecimal s = decimal_sum(shown_decimal(c.a), shown_decimal(c.b));
        EXPECT_EQ(shown_decimal_to_double(s), c.want) << c.a << " + " << c.b;
    }
    // The double result in the table cannot show the added 1, because 1e300 + 1 reads back as
    // 1e300; the digits themselves can.
    const ShownDecimal big = decimal_sum(shown_decimal(1e300), shown_decimal(1));
    EXPECT_EQ(big.digits.size(), 301u);  // every digit kept: 1000...0001
    EXPECT_EQ(big.digits.back(), '1');
}
