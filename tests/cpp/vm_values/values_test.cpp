// Operators, comparison, conversion, Format and name suggestions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "parser/ast.hpp"
#include "types/vba_array.hpp"
#include "vm/cell_blocks.hpp"
#include "vm/format.hpp"
#include "vm/names.hpp"
#include "vm/values.hpp"
#include "vm/interpreter.hpp"

using namespace korvane;
using namespace korvane::vm;
using parser::ast::BinOp;
using types::Variant;

namespace {

// Short names keep each table row on one line. The rows with kNone give the same answers as those
// with kBinary: "abc" = "ABC" is False under both and True only under kText.
const OptionCompare kNone = OptionCompare::Unspecified;
const OptionCompare kBinary = OptionCompare::Binary;
const OptionCompare kText = OptionCompare::Text;

// The kind matters as well as the number: I(5) and F(5.0) print differently in diagnostic text, so
// tables that compare such text also check which kind an operation returns.
Variant I(int64_t v) { return Variant::integer(v); }
Variant F(double v) { return Variant::float_(v); }
Variant S(const char* v) { return Variant::str(v); }
Variant B(bool v) { return Variant::boolean(v); }
Variant Null() { return Variant::null(); }
// Empty and Null behave differently as operands. Empty counts as 0 beside a number and as ""
// beside a text, so Empty + 5 is 5 and Empty + "x" is "x", while Null + 1 is Null.
Variant Empty() { return Variant(); }
// A Currency of a count of ten-thousandths.
Variant C(int64_t units) { return Variant::currency_units(units); }

// The result as its diagnostic text, or "!" followed by the failure text.
std::string show(const Result<Variant>& r) { return r ? r->debug() : "!" + r.error().text(); }

}  // namespace

// Null spreads through an operation unless the other Boolean operand settles it: Null And False is
// False and Null Or True is True, but Null And 0 stays Null. In a concatenation Null counts as no
// text, except that Null & Null is Null.
TEST(VmValues, BinaryOperators) {
    // The wanted text is in the form that show gives. The mode is passed for every operator,
    // though in these rows only comparisons of texts depend on it.
    struct Case { BinOp op; Variant l, r; OptionCompare mode; const char* want; };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {BinOp::Add, S("abc"), I(1), kNone, "!Type mismatch"},
        {BinOp::Add, S("abc"), S("x"), kNone, "Str(\"abcx\")"},
        {BinOp::Add, Empty(), S("x"), kNone, "Str(\"x\")"},
        {BinOp::Add, S("7"), Empty(), kNone, "Str(\"7\")"},
        {BinOp::Add, S("abc"), Empty(), kNone, "Str(\"abc\")"},
        {BinOp::Mod, S("abc"), I(1), kNone, "!Cannot convert 'abc' to number"},
        {BinOp::Add, S("2"), S("3"), kNone, "Str(\"23\")"},
        {BinOp::Add, S("2"), I(3), kNone, "Integer(5)"},
        {BinOp::Sub, S("2"), S("3"), kNone, "Integer(-1)"},
        {BinOp::Add, I(1), S(" 2"), kNone, "Integer(3)"},  // VBA reads " 2" as 2
        {BinOp::Add, F(1.5), F(1.5), kNone, "Integer(3)"},
        {BinOp::Div, I(1), I(3), kNone, "Float(0.3333333333333333)"},
        {BinOp::Pow, I(2), F(0.5), kNone, "Float(1.4142135623730951)"},
        {BinOp::Div, I(10), I(0), kNone, "!Division by zero"},
        {BinOp::Div, I(0), F(-0.0), kNone, "!Overflow"},  // 0 / 0 is error 6
        {BinOp::Mul, I(int64_t(1) << 62), I(4), kNone, "Float(1.8446744073709552e19)"},
        {BinOp::Mul, I(int64_t(1) << 62), I(2), kNone, "Integer(9223372036854775807)"},
        {BinOp::Mul, F(2.5), I(2), kNone, "Integer(5)"},
        {BinOp::Div, I(7), I(2), kNone, "Float(3.5)"},
        {BinOp::Div, I(6), I(2), kNone, "Integer(3)"},
        {BinOp::Add, B(true), I(1), kNone, "Integer(0)"},
        {BinOp::Add, Variant::date(45000), I(1), kNone, "Date(45001)"},
        {BinOp::Sub, Variant::date(45000), Variant::date(44990), kNone, "Integer(10)"},
        {BinOp::Add, Variant::date(45000), F(0.5), kNone, "Date(45000.5)"},
        {BinOp::Add, Empty(), I(5), kNone, "Integer(5)"},
        {BinOp::Pow, I(0), I(-1), kNone, "Float(inf)"},
        {BinOp::Add, F(inf), F(-inf), kNone, "Float(NaN)"},
        {BinOp::Add, Variant::error(types::ExcelError::NA), I(1), kNone, "!#N/A"},
        {BinOp::IntDiv, I(7), I(2), kNone, "Integer(3)"},
        {BinOp::IntDiv, I(-7), I(2), kNone, "Integer(-3)"},
        {BinOp::IntDiv, F(2.5), I(1), kNone, "Integer(2)"},
        {BinOp::IntDiv, F(3.5), I(1), kNone, "Integer(4)"},
        {BinOp::Mod, I(7), I(0), kNone, "!Division by zero"},
        {BinOp::Mod, I(5), F(0.4), kNone, "!Division by zero"},
        {BinOp::Mod, I(-7), I(2), kNone, "Integer(-1)"},
        {BinOp::Mod, I(7), I(-2), kNone, "Integer(1)"},
        {BinOp::Mod, F(5.5), I(2), kNone, "Integer(0)"},
        {BinOp::IntDiv, I(std::numeric_limits<int64_t>::min()), I(-1), kNone, "!Integer division overflow"},
        {BinOp::Mod, I(std::numeric_limits<int64_t>::min()), I(-1), kNone, "!Integer division overflow"},
        {BinOp::Add, Null(), I(1), kNone, "Null"},
        {BinOp::Eq, Null(), Null(), kNone, "Null"},
        {BinOp::Lt, Null(), I(1), kNone, "Null"},
        {BinOp::And, Null(), B(false), kNone, "Boolean(false)"},
        {BinOp::And, Null(), I(0), kNone, "Null"},
        {BinOp::Or, Null(), B(true), kNone, "Boolean(true)"},
        {BinOp::Xor, Null(), B(true), kNone, "Null"},
        {BinOp::Concat, S("a"), Null(), kNone, "Str(\"a\")"},
        {BinOp::Concat, Null(), Null(), kNone, "Null"},
        {BinOp::And, B(true), B(true), kNone, "Boolean(true)"},
        {BinOp::And, B(true), I(1), kNone, "Integer(1)"},
        {BinOp::And, B(true), I(5), kNone, "Integer(5)"},
        {BinOp::Or, I(6), I(1), kNone, "Integer(7)"},
        {BinOp::Xor, I(12), I(10), kNone, "Integer(6)"},
        {BinOp::And, F(2.5), I(3), kNone, "Integer(2)"},
        {BinOp::Or, S("x"), I(1), kNone, "!Cannot convert 'x' to number"},
        {BinOp::Eq, S("abc"), S("ABC"), kNone, "Boolean(false)"},  // no Option Compare line: Binary
        {BinOp::Eq, S("abc"), S("ABC"), kText, "Boolean(true)"},
        {BinOp::Eq, S("abc"), S("ABC"), kBinary, "Boolean(false)"},
        {BinOp::Eq, S("Stra\xC3\x9F" "e"), S("STRASSE"), kText, "Boolean(true)"},
        {BinOp::Eq, S("Stra\xC3\x9F" "e"), S("STRASSE"), kNone, "Boolean(false)"},
        {BinOp::Eq, S("Stra\xC3\x9F" "e"), S("STRASSE"), kBinary, "Boolean(false)"},
        {BinOp::Eq, S("1"), I(1), kNone, "Boolean(false)"},
        {BinOp::Lt, S("1"), I(2), kNone, "Boolean(true)"},
        {BinOp::Gt, S("10"), I(9), kNone, "Boolean(true)"},
        {BinOp::Gt, S("10"), S("9"), kNone, "Boolean(false)"},
        {BinOp::Lt, S("ab"), S("abc"), kBinary, "Boolean(true)"},
        {BinOp::Lt, S("B"), S("a"), kBinary, "Boolean(true)"},
        {BinOp::Lt, S("B"), S("a"), kNone, "Boolean(true)"},
        {BinOp::Lt, S("B"), S("a"), kText, "Boolean(false)"},
        {BinOp::Eq, Empty(), S(""), kNone, "Boolean(true)"},
        {BinOp::Eq, Empty(), I(0), kNone, "Boolean(true)"},
        {BinOp::Eq, Empty(), B(false), kNone, "Boolean(true)"},
        {BinOp::Eq, F(0.0), Empty(), kNone, "Boolean(true)"},
        {BinOp::Eq, Empty(), Variant::error(types::ExcelError::NA), kNone, "Boolean(false)"},
        {BinOp::Eq, B(true), I(-1), kNone, "Boolean(false)"},
        {BinOp::Eq, Variant::date(5), I(5), kNone, "Boolean(true)"},
        {BinOp::Eq, Variant::date(5), F(5.0), kNone, "Boolean(true)"},
        {BinOp::Eq, F(5.25), Variant::date(5.25), kNone, "Boolean(true)"},
        {BinOp::Eq, Variant::error(types::ExcelError::NA), Variant::error(types::ExcelError::NA), kNone, "Boolean(false)"},
        {BinOp::Ne, F(std::nan("")), F(std::nan("")), kNone, "Boolean(true)"},
        {BinOp::Lt, F(std::nan("")), I(1), kNone, "!Cannot compare NaN values"},
        // A number orders before a text that is no number, whatever the text's letters.
        {BinOp::Lt, S("abc"), I(5), kText, "Boolean(false)"},
        {BinOp::Gt, S("ABC"), I(5), kBinary, "Boolean(true)"},
        {BinOp::Lt, F(2.5), S("A"), kBinary, "Boolean(true)"},
        {BinOp::Lt, B(true), S("c"), kNone, "Boolean(true)"},  // "BOOLEAN(TRUE)" against "C"
        {BinOp::Lt, B(true), S("c"), kBinary, "Boolean(true)"},  // "Boolean(true)" against "c"
        {BinOp::Gt, I(5), S("a"), kBinary, "Boolean(false)"},    // "Integer(5)" against "a"
        {BinOp::Concat, I(1), F(2.5), kNone, "Str(\"12.5\")"},
        {BinOp::Concat, B(true), Variant::date(61), kNone, "Str(\"True1900-03-01\")"},
        {BinOp::Concat, Variant::array({I(1), S("a")}), S("!"), kNone, "Str(\"[1, a]!\")"},
        {BinOp::Concat, Empty(), F(1e20), kNone, "Str(\"1E+20\")"},
        {BinOp::Concat, F(0.1), F(0.2), kNone, "Str(\"0.10.2\")"},
    };
    // Ordering reads a numeric text beside a number, equality does not: "10" > 9 and "1" < 2 are
    // True, yet "1" = 1 is False. Two texts compare as texts, so "10" > "9" is False.
    for (const auto& c : cases) {
        auto r = eval_binop_with_compare(c.op, c.l, c.r, c.mode);
        // The rows have no names, so the message carries the operator and both operands to
        // identify the one that failed.
        EXPECT_EQ(show(r), c.want) << parser::ast::binop_name(c.op) << " " << c.l.debug() << " " << c.r.debug();
    }
}

// Whole-number operands take an integer path; what it gives must be what the arithmetic on
// doubles gives, at every magnitude (results past 2^53 are rounded as doubles are).
TEST(VmValues, WholeNumberArithmeticAgreesWithDoubles) {
    // Up to 2^53 a double holds every whole number. 2^53 + 1 is the first that it cannot hold, and
    // it rounds to 2^53, so the values around this point show whether both paths round alike.
    const int64_t two53 = int64_t{1} << 53;
    // The square of 3037000499 still fits in 64 bits and that of -3037000500 does not, which puts
    // products on both sides of the overflow edge.
    const int64_t values[] = {0, 1, -1, 7, -7, 3037000499, -3037000500, two53 - 1, two53, two53 + 1, -two53,
                              -two53 - 1, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min() + 1};
    for (int64_t a : values)
        for (int64_t b : values) {
            // The operands are rounded before the operation, not only the result. For a = 2^53 + 1
            // and b = 1, x is 9007199254740992 and x + y rounds back to the same number, although
            // the exact sum would be 9007199254740994.
            double x = static_cast<double>(a), y = static_cast<double>(b);
            const std::pair<BinOp, double> ops[] = {{BinOp::Add, x + y}, {BinOp::Sub, x - y}, {BinOp::Mul, x * y}};
            for (auto [op, expected] : ops) {
                auto r = eval_binop_with_compare(op, Variant::integer(a), Variant::integer(b), kNone);
                ASSERT_TRUE(r) << a << " " << b;
                // The expected double goes through the same narrowing as a result does, so the
                // kinds have to agree and not just the amounts.
                EXPECT_EQ(*r, narrow_number(expected)) << static_cast<int>(op) << ": " << a << ", " << b;
            }
            // The C++ / and % below are undefined for a zero divisor. Mod by zero has its own
            // check after the loops.
            if (b == 0) continue;
            int64_t ra = round_half_even_i64(x), rb = round_half_even_i64(y);
            // The smallest value listed is INT64_MIN + 1, but as a double it becomes -2^63 and so
            // comes back as INT64_MIN. Dividing that by -1 overflows, which is undefined in C++,
            // so the pair is left out.
            if (ra == std::numeric_limits<int64_t>::min() && rb == -1) continue;
            auto m = eval_binop_with_compare(BinOp::Mod, Variant::integer(a), Variant::integer(b), kNone);
            ASSERT_TRUE(m);
            EXPECT_EQ(*m, Variant::integer(ra % rb)) << a << " Mod " << b;
            auto d = eval_binop_with_compare(BinOp::IntDiv, Variant::integer(a), Variant::integer(b), kNone);
            ASSERT_TRUE(d);
            EXPECT_EQ(*d, Variant::integer(ra / rb)) << a << " \\ " << b;
        }
    auto z = eval_binop_with_compare(BinOp::Mod, Variant::integer(5), Variant::integer(0), kNone);
    ASSERT_FALSE(z);
    EXPECT_EQ(z.error(), "Division by zero");
}

// The last argument is the largest number of bytes a result may have. A result of exactly that
// size passes, and the failure names the size that the result would have had.
TEST(VmValues, ConcatIsCheckedBeforeItIsBuilt) {
    auto r = eval_binop_with_compare(BinOp::Concat, S("abc"), S("de"), kNone, 5);
    EXPECT_EQ(show(r), "Str(\"abcde\")");
    r = eval_binop_with_compare(BinOp::Concat, S("abc"), S("def"), kNone, 5);
    EXPECT_EQ(show(r), "!BUDGET: VBA string size limit exceeded (6 bytes; maximum is 5)");
    // A chain of doublings stops at the budget instead of growing without bound.
    Variant s = Variant::str(std::string(1024, 'x'));
    // Holding a Result lets the loop condition test for failure directly and keeps the error for
    // the checks after the loop.
    Result<Variant> step = s;
    int rounds = 0;
    // The cap on rounds ends the loop even if the budget does not stop it; the assertion below
    // then fails instead of the test running on.
    while (step && rounds < 64) {
        // The operand is copied out first, because step is overwritten by the result of the call
        // that uses it.
        Variant cur = *step;
        // 1 << 20 is 1048576. Ten doublings take 1024 bytes to exactly that size, which is
        // allowed; the eleventh asks for 2097152 and fails, which is the size in the message
        // below.
        step = eval_binop_with_compare(BinOp::Concat, cur, cur, kNone, 1 << 20);
        ++rounds;
    }
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error(), "BUDGET: VBA string size limit exceeded (2097152 bytes; maximum is 1048576)");
}

// The two operators differ in what they accept. Minus refuses texts, Booleans and Empty, even the
// text "5", whereas Not reads "3" as a number and gives -4.
TEST(VmValues, UnaryOperators) {
    struct Case { Variant v; bool negate; const char* want; };
    // Not flips a Boolean but complements the bits of a number: Not 5 is -6, and 2.5 is first
    // rounded to 2, giving -3. Negating the smallest Integer gives 2^63, which no Integer can
    // hold, so the result becomes a Float.
    const Case cases[] = {
        {I(5), true, "Integer(-5)"},
        {F(-0.0), true, "Float(0.0)"},
        {Null(), true, "Null"},
        {S("5"), true, "!Unary minus on non-numeric: 5"},
        {B(true), true, "!Unary minus on non-numeric: True"},
        {Empty(), true, "!Unary minus on non-numeric: "},
        {I(std::numeric_limits<int64_t>::min()), true, "Float(9.223372036854776e18)"},
        {B(true), false, "Boolean(false)"},
        {I(0), false, "Integer(-1)"},
        {I(5), false, "Integer(-6)"},
        {Empty(), false, "Integer(-1)"},
        {S("3"), false, "Integer(-4)"},
        {F(2.5), false, "Integer(-3)"},
        {Null(), false, "Null"},
        {S("x"), false, "!Cannot convert 'x' to number"},
    };
    for (const auto& c : cases) {
        auto r = c.negate ? vba_negate(c.v) : vba_not(c.v);
        EXPECT_EQ(show(r), c.want) << c.v.debug() << (c.negate ? " neg" : " not");
    }
}

TEST(VmValues, Conversions) {
    // A null error means that the conversion succeeds with the wanted number. When an error is
    // given, the number in the row is not looked at.
    struct F64 { Variant v; double want; const char* error; };
    // This conversion is strict about texts: a leading blank, a thousands comma or an &H prefix
    // makes it fail. The looser reading that arithmetic uses for texts has its own test below.
    const F64 f64[] = {
        {S("5."), 5, nullptr}, {S(".5"), 0.5, nullptr}, {S("-.5"), -0.5, nullptr}, {S("1e3"), 1000, nullptr},
        {S("+2"), 2, nullptr}, {S("Infinity"), INFINITY, nullptr},
        {S("."), 0, "Cannot convert '.' to number"}, {S(""), 0, "Cannot convert '' to number"},
        {S(" 1"), 0, "Cannot convert ' 1' to number"}, {S("1,000"), 0, "Cannot convert '1,000' to number"},
        {S("&H10"), 0, "Cannot convert '&H10' to number"}, {S("1d"), 0, "Cannot convert '1d' to number"},
        {B(true), -1, nullptr}, {Variant::date(7), 7, nullptr}, {Empty(), 0, nullptr},
        {Null(), 0, "Invalid use of Null"}, {Variant::error(types::ExcelError::DivZero), 0, "#DIV/0!"},
        {Variant::array({}), 0, "Cannot convert array to number"},
        {Variant::record({}), 0, "Cannot convert record to number"},
    };
    for (const auto& c : f64) {
        auto r = to_f64(c.v);
        // The two outcomes are asserted separately, since a failed result has no number to read
        // and a successful one no error.
        if (c.error) {
            ASSERT_FALSE(r) << c.v.debug();
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r) << c.v.debug();
            EXPECT_EQ(*r, c.want) << c.v.debug();
        }
    }
    struct Bitwise { Variant v; int64_t want; };
    // Ties round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. NaN becomes 0, and a
    // number beyond the 64-bit range is held at the nearest end of it instead of failing.
    const Bitwise bits[] = {{F(2.5), 2}, {F(3.5), 4}, {F(-2.5), -2}, {F(std::nan("")), 0},
                            {F(1e300), std::numeric_limits<int64_t>::max()}, {F(-1e300), std::numeric_limits<int64_t>::min()},
                            {B(true), -1}};
    for (const auto& c : bits) EXPECT_EQ(to_i64_bitwise(c.v).value(), c.want) << c.v.debug();

    struct Truth { Variant v; bool want; };
    // A text counts as true when it is not empty, whatever it says, so "False" is true. An array
    // goes by its length, so one holding a single 0 is true. A Date is true even at serial 0,
    // where an Integer 0 is false.
    const Truth truth[] = {{S("False"), true}, {S(""), false}, {F(std::nan("")), true}, {I(0), false},
                           {Variant::date(0), true}, {Variant::error(types::ExcelError::NA), false},
                           {Empty(), false}, {Null(), false}, {Variant::array({}), false},
                           {Variant::vba_array(types::VbaArray{}), false},
                           {Variant::vba_array(types::VbaArray::from_vec({I(0)})), true}, {Variant::record({}), true}};
    for (const auto& c : truth) EXPECT_EQ(is_truthy(c.v), c.want) << c.v.debug();

    struct Text { Variant v; const char* want; };
    // A Double shows at most 15 significant digits, which turns 0.1 + 0.2 into 0.3. A Date shows a
    // time only when it has a fraction. Nested arrays are flattened into one list, with Null
    // leaving an empty place: 1, [2, Null], 3 gives "1, 2, , 3". 16777217 does not fit a Single,
    // which holds 16777216 and shows it as 1.677722E+07.
    const Text texts[] = {
        {F(1.0), "1"}, {F(0.1), "0.1"}, {F(1e20), "1E+20"}, {F(1e-7), "1E-07"},
        {F(-0.0), "0"}, {F(0.1 + 0.2), "0.3"}, {Variant::date(45292.5), "2024-01-01 12:00:00"}, {F(std::nan("")), "NaN"}, {F(-INFINITY), "-inf"}, {B(false), "False"},
        {Variant::date(45292), "2024-01-01"}, {Variant::error(types::ExcelError::Name), "#NAME?"},
        {Empty(), ""}, {Null(), ""}, {Variant::array({I(1), S("a")}), "1, a"},
        {Variant::array({I(1), Variant::array({I(2), Null()}), I(3)}), "1, 2, , 3"},
        {Variant::vba_array(types::VbaArray::from_vec({B(true), F(2.5)})), "True, 2.5"},
        {Variant::record({{"a", I(1)}}), "[Record]"},
        {Variant::array({Variant::record({})}), "[Record]"},
        // VBA's calendar: day 1 is 1899-12-31, negative days run before 1899-12-30.
        {Variant::date(1), "1899-12-31"}, {Variant::date(60), "1900-02-28"}, {Variant::date(61), "1900-03-01"},
        {Variant::date(-49), "1899-11-11"}, {Variant::date(-1.25), "1899-12-29 06:00:00"},
        {Variant::date(-657434), "0100-01-01"},
        // A Single in its 7 significant digits, a Currency in up to 4 decimals without exponent.
        {Variant::single(0.1), "0.1"}, {Variant::single(1.0 / 3.0), "0.3333333"},
        {Variant::single(16777217), "1.677722E+07"}, {C(15000), "1.5"},
        {C(1234567890123456), "123456789012.3456"}, {C(0), "0"}, {C(-1), "-0.0001"},
        {C(INT64_MAX), "922337203685477.5807"}, {C(INT64_MIN), "-922337203685477.5808"},
    };
    for (const auto& c : texts) EXPECT_EQ(vba_to_str(c.v), c.want) << c.v.debug();

    struct Val { const char* text; double want; };
    // Val drops blanks, tabs and line feeds, reads an exponent and &H / &O numbers (Integer-sized
    // ones with their sign bit), and stops at the first other character.
    const Val vals[] = {{"12abc", 12}, {"  -3.5x", -3.5}, {"1e3", 1000}, {"1 2", 12}, {".5", 0.5}, {"5.", 5},
                        {"-", 0}, {".", 0}, {"+.", 0}, {"", 0}, {"abc", 0}, {"\xE2\x80\x83" "7", 7},
                        {"+-1", 0}, {"&H10", 16}, {"-.25", -0.25}, {"1,234", 1}, {"&HFFFF", -1},
                        {"&H10000", 65536}, {"&hFFFFFFFF", -1}, {"&O17", 15}, {"&H1G", 1}, {"1.5E3x", 1500},
                        {"1e", 1}, {"1e+", 1}, {"2D2", 200}, {" 1615 198th Street", 1615198}, {"1\t2\n3", 123}};
    // Text that cannot be read as a number gives 0, not a failure. Since blanks are dropped before
    // the digits are joined, " 1615 198th Street" reads as 1615198 and stops at the t. An exponent
    // without digits is left off, so "1e+" is 1. &HFFFF fills 16 bits and reads as -1, while
    // &H10000 needs more and reads as 65536.
    for (const auto& c : vals) EXPECT_EQ(parse_vba_val_prefix(c.text), c.want) << c.text;
}

// Here the whole text must form a number, in contrast to Val, which keeps the part it could read:
// "1 2" is 12 for Val and no number at all here.
TEST(VmValues, TextsReadAsVbaReadsThemForNumbers) {
    struct Case { const char* text; std::optional<double> want; };
    // A minus may stand before or after the digits or be written as parentheses, but only once, so
    // "5-" and "(5)" are -5 and "-5-" is refused. A comma needs digits on both sides. Hexadecimal
    // texts end at 32 bits: &hffffffff is -1 and &H100000000 is no number.
    const Case cases[] = {
        {"12", 12}, {" 12 ", 12}, {"1,234", 1234}, {"1,234.5", 1234.5}, {"$1,234.50", 1234.5}, {"-$5", -5},
        {"$-5", -5}, {"(5)", -5}, {"5-", -5}, {"+5", 5}, {"1e3", 1000}, {"1.5D2", 150}, {"&H10", 16},
        {"&HFFFF", -1}, {"&hffffffff", -1}, {"&O17", 15}, {".5", 0.5}, {"inf", INFINITY},
        {"", std::nullopt}, {"abc", std::nullopt}, {"1.2.3", std::nullopt}, {"-", std::nullopt},
        {",5", std::nullopt}, {"5,", std::nullopt}, {"(5", std::nullopt}, {"-5-", std::nullopt},
        {"1e", std::nullopt}, {"&H", std::nullopt}, {"&H1G", std::nullopt}, {"&H100000000", std::nullopt},
        {"1 2", std::nullopt}, {"2024-03-15", std::nullopt}, {"$", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(vba_text_number(c.text), c.want) << c.text;
    // Arithmetic reads them so; a text that is no number stays a type mismatch.
    EXPECT_EQ(show(eval_binop_with_compare(BinOp::Add, S("1,000"), I(1), kNone)), "Integer(1001)");
    // The failure text depends on the operator: + reports a type mismatch, while Mod on a text
    // that is no number reports that it cannot convert it.
    EXPECT_EQ(show(eval_binop_with_compare(BinOp::Add, S("a"), I(1), kNone)), "!Type mismatch");
}

TEST(VmValues, SingleAndCurrencyKeepTheirType) {
    const Variant s = Variant::single(0.1);
    EXPECT_TRUE(s.is_single());
    // The value is rounded to float precision when the Single is made, so what it holds is 0.1f
    // widened to a double and not the double 0.1.
    EXPECT_EQ(s.as_float(), double(0.1f));
    EXPECT_TRUE(Variant(s).is_single());  // a copy stays a Single
    // A Single with a Single or a small whole number is a Single; with a Double, a Double.
    auto r = eval_binop_with_compare(BinOp::Mul, s, I(3), kNone);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_single());
    // A Single shows 7 significant digits, which hides the float's rounding error and leaves 0.3.
    EXPECT_EQ(vba_display_text(*r), "0.3");
    r = eval_binop_with_compare(BinOp::Add, s, F(0.5), kNone);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->is_single());
    // As a Double the sum shows 15 digits, and the error that came in with 0.1f becomes visible.
    EXPECT_EQ(vba_display_text(*r), "0.600000001490116");
    EXPECT_TRUE(vba_negate(s)->is_single());
    // A Currency with any number is a Currency for + - *, held to 4 decimals.
    Variant c = C(1000);
    // The sum runs on whole ten-thousandths, 1000 + 1000 + 1000 = 3000, and so gives 0.3 exactly;
    // adding 0.1 three times in doubles would end slightly above it.
    for (int i = 0; i < 2; ++i) c = *eval_binop_with_compare(BinOp::Add, c, C(1000), kNone);
    EXPECT_TRUE(c.is_currency());
    EXPECT_EQ(c.as_float(), 0.3);
    r = eval_binop_with_compare(BinOp::Mul, C(1000), F(3), kNone);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_currency());
    EXPECT_EQ(r->as_float(), 0.3);
    // Division leaves Currency: 1 / 3 has no exact form in four decimals, so the quotient is a
    // Double.
    r = eval_binop_with_compare(BinOp::Div, C(10000), I(3), kNone);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->is_currency());
    // Doubling 9 * 10^18 units gives 1.8 * 10^19, past the 64-bit limit of about 9.22 * 10^18. The
    // operation fails rather than falling back to a Double as Integer products do.
    EXPECT_EQ(show(eval_binop_with_compare(BinOp::Mul, C(9'000'000'000'000'000'000), I(2), kNone)), "!Overflow");
}

// A Currency carries a 64-bit count of ten-thousandths, and the double read from it is only an
// approximation. Equality, ordering and arithmetic therefore have to work on the count.
TEST(VmValues, CurrencyKeepsEveryDigitOfItsRange) {
    // The exact count survives the double beside it, copies and moves, over the whole range.
    for (int64_t units : {INT64_MAX, INT64_MIN, INT64_MAX - 1, INT64_MIN + 1, int64_t{9007199254740993},
                          int64_t{-9007199254740993}, int64_t{1234567890123456789}, int64_t{0}, int64_t{-1}}) {
        const Variant c = C(units);
        ASSERT_TRUE(c.is_currency());
        EXPECT_FALSE(c.is_single());
        // Taken from a copy, so that a copy constructor that kept only the double would be
        // noticed.
        EXPECT_EQ(Variant(c).as_currency_units(), units);
        EXPECT_EQ(c.as_float(), double(units) / 10000.0);
    }
    // Two amounts that share a double are still two amounts.
    EXPECT_EQ(C(INT64_MAX).as_float(), C(INT64_MAX - 1).as_float());
    // Both amounts give the same double, so a comparison that went through as_float would call
    // them equal.
    EXPECT_FALSE(C(INT64_MAX) == C(INT64_MAX - 1));
    EXPECT_FALSE(vba_eq_with_compare(C(INT64_MAX), C(INT64_MAX - 1), kNone));
    EXPECT_EQ(*vba_cmp_with_compare(C(INT64_MAX - 1), C(INT64_MAX), kNone), std::strong_ordering::less);
    EXPECT_TRUE(vba_eq_with_compare(C(9'000'000'000'000'000'000), I(900'000'000'000'000), kNone));
    // The left side is 900000000000000.0001. Doubles of that size are 0.125 apart, so the last
    // digit would be lost if the amounts were compared as doubles.
    EXPECT_FALSE(vba_eq_with_compare(C(9'000'000'000'000'000'001), I(900'000'000'000'000), kNone));
    EXPECT_EQ(cmp_variants(C(9'000'000'000'000'000'001), C(9'000'000'000'000'000'000)), std::strong_ordering::greater);

    // + - and * with a Currency: (left, operator, right, the Currency's text, or !Overflow).
    struct Case { Variant a; BinOp op; Variant b; const char* want; };
    // Products are formed from the two counts and divided by 10000 once. 15 * 5000 is 75000, or
    // 7.5 units, which rounds to 8 and shows as 0.0008; 25 * 5000 gives 12.5 units, which rounds
    // to 12 and shows as 0.0012. True counts as -1 and Empty as 0. A result just one unit outside
    // the 64-bit range is an overflow, as in 0 minus the most negative amount.
    const Case cases[] = {
        {C(INT64_MAX - 1), BinOp::Add, C(1), "922337203685477.5807"},
        {C(INT64_MAX), BinOp::Add, C(1), "!Overflow"},
        {C(INT64_MIN + 1), BinOp::Sub, C(1), "-922337203685477.5808"},
        {C(INT64_MIN), BinOp::Sub, C(1), "!Overflow"},
        {I(0), BinOp::Sub, C(INT64_MIN), "!Overflow"},
        {C(INT64_MAX), BinOp::Sub, F(0.0001), "922337203685477.5806"},
        {C(9'000'000'000'000'000'000), BinOp::Add, F(0.1), "900000000000000.1"},
        {F(0.1), BinOp::Sub, C(9'000'000'000'000'000'000), "-899999999999999.9"},
        {C(9'000'000'000'000'000'000), BinOp::Add, I(1), "900000000000001"},
        {C(9'000'000'000'000'000'000), BinOp::Add, S("0.0001"), "900000000000000.0001"},
        {C(9'000'000'000'000'000'000), BinOp::Add, B(true), "899999999999999"},
        {C(10000), BinOp::Add, Empty(), "1"},
        // Currency * Currency rounds the exact product to 4 decimals, ties to even.
        {C(12345), BinOp::Mul, C(12345), "1.524"},
        {C(15), BinOp::Mul, C(5000), "0.0008"},
        {C(25), BinOp::Mul, C(5000), "0.0012"},
        {C(-25), BinOp::Mul, C(5000), "-0.0012"},
        {C(999'999'999'999'999), BinOp::Mul, C(90'000'000), "899999999999999.1"},
        {C(999'999'999'999'999), BinOp::Mul, I(9000), "899999999999999.1"},
        {I(2), BinOp::Mul, C(INT64_MIN / 2), "-922337203685477.5808"},
        {I(-2), BinOp::Mul, C(INT64_MIN / 2), "!Overflow"},
        {C(INT64_MIN), BinOp::Mul, I(-1), "!Overflow"},
        {C(INT64_MAX), BinOp::Mul, C(INT64_MAX), "!Overflow"},
        // With a Double: the exact product, rounded once.
        {C(1'234'567'890'123'456'789), BinOp::Mul, F(0.5), "61728394506172.8394"},
        {C(10000), BinOp::Mul, F(1e300), "!Overflow"},
        {C(10000), BinOp::Mul, F(1e-300), "0"},
    };
    for (const auto& c : cases) {
        auto r = eval_binop_with_compare(c.op, c.a, c.b, kNone);
        // Three forms keep the outcomes apart. A failure gets "!", a Currency its plain digits,
        // and any other kind its diagnostic text, so a result that lost its type shows up as
        // Float(1.5) instead of 1.5 and fails the comparison.
        const std::string got = !r ? "!" + r.error().text() : r->is_currency() ? vba_display_text(*r) : r->debug();
        EXPECT_EQ(got, c.want) << c.a.debug() << " " << int(c.op) << " " << c.b.debug();
    }
    // Negation keeps every digit; the most negative amount has no positive counterpart.
    EXPECT_EQ(vba_display_text(*vba_negate(C(INT64_MAX))), "-922337203685477.5807");
    // The count runs from -2^63 to 2^63 - 1, so turning the lowest one positive would need one
    // unit more than there is.
    EXPECT_EQ(show(vba_negate(C(INT64_MIN))), "!Overflow");
    // / gives a Double.
    auto q = eval_binop_with_compare(BinOp::Div, C(10000), C(30000), kNone);
    ASSERT_TRUE(q);
    EXPECT_FALSE(q->is_currency());
    // The expected quotient is that of the amounts, 1 and 3; the scale of 10000 cancels out.
    EXPECT_EQ(q->as_float(), 1.0 / 3.0);
}

// The two calendars disagree before March 1900, because a cell counts a 29 February 1900 that did
// not exist. The same day therefore has a different serial on each side, and passing a serial over
// unchanged would move the date by one day.
TEST(VmValues, DatesCrossBetweenVbaAndCellsAsTheSameDay) {
    // (VBA serial, the cell value it becomes)
    struct Case { double vba; Variant cell; };
    // From VBA day 2 to day 60 the cell serial is one lower; from 61 on they are equal. Serials
    // from 0 up to 1 are plain times and stay as they are. A day that cells cannot count, such as
    // 1 or -49, becomes a text, with the time added when there is one.
    const Case cases[] = {
        {2, Variant::date(1)}, {16, Variant::date(15)}, {60, Variant::date(59)}, {61, Variant::date(61)},
        {45366.5, Variant::date(45366.5)}, {2.25, Variant::date(1.25)}, {0, Variant::date(0)},
        {0.5, Variant::date(0.5)}, {-0.5, Variant::date(0.5)}, {1, S("1899-12-31")}, {-49, S("1899-11-11")},
        {1.5, S("1899-12-31 12:00:00")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vba_date_to_cell(c.vba), c.cell) << c.vba;
        // Only these rows can be turned back. A text has no serial, and -0.5 becomes 0.5 in the
        // cell, so its sign is gone.
        if (c.cell.is_date() && c.vba >= 0) {
            EXPECT_EQ(cell_date_to_vba(c.cell.as_date_serial()), c.vba) << c.vba;
        }
    }
    // The cell's phantom 29 February 1900 reads as 1 March.
    EXPECT_EQ(cell_date_to_vba(60), 61);
    // The same shift applied to a Variant: cell day 1 becomes VBA day 2, and the result is still a
    // Date.
    EXPECT_EQ(vba_cell_number(Variant::date(1)), Variant::date(2));
}

// This order is not that of the comparison operators. It puts Empty first, then numbers, then
// texts, and does not read "9" as a number, so "9" comes after 10.
TEST(VmValues, SortOrder) {
    std::vector<Variant> values{I(10), S("9"), Empty(), S("apple"), S("Banana")};
    // cmp_variants gives an ordering directly, with no failure to unwrap, which is what lets it
    // serve as a sort predicate.
    std::stable_sort(values.begin(), values.end(), [](const Variant& a, const Variant& b) { return cmp_variants(a, b) < 0; });
    std::vector<std::string> got;
    for (const auto& v : values) got.push_back(v.debug());
    EXPECT_EQ(got, (std::vector<std::string>{"Empty", "Integer(10)", "Str(\"9\")", "Str(\"apple\")", "Str(\"Banana\")"}));
    // The < operator fails on NaN, but this function has no way to report a failure and treats NaN
    // as equal to the number.
    EXPECT_TRUE(cmp_variants(F(std::nan("")), I(1)) == 0);
    EXPECT_TRUE(cmp_variants(B(false), B(true)) < 0);
    EXPECT_TRUE(cmp_variants(I(2), F(2.5)) < 0);
    // Case makes no difference here, whereas the operators ignore it only under Option Compare
    // Text.
    EXPECT_TRUE(cmp_variants(S("ABC"), S("abc")) == 0);
    // Texts order as formulas order them: by the collation, accents beside their letters.
    EXPECT_TRUE(cmp_variants(S("Émile"), S("Zoe")) < 0);
    EXPECT_TRUE(cmp_variants(S("été"), S("f")) < 0);
    EXPECT_TRUE(cmp_variants(S("a-b"), S("ab")) < 0);
}

// A function that called itself for each level would run out of stack at this depth, so
// conversion, both comparisons and the destruction of v at the end of the test all have to manage
// without such recursion.
TEST(VmValues, DeeplyNestedValuesConvertAndCompare) {
    Variant v = S("x");
    for (int i = 0; i < 1'000'000; ++i) {
        types::VariantList one;
        // Moving the value in keeps each round cheap; copying would walk all the levels built so
        // far every time.
        one.push_back(std::move(v));
        v = Variant::array(std::move(one));
    }
    EXPECT_EQ(vba_to_str(v), "x");
    // The nest compares equal to the text it flattens to, which means the comparison has to reach
    // the innermost element.
    EXPECT_TRUE(cmp_variants(v, S("x")) == 0);
    auto r = vba_cmp_with_compare(v, I(1), kNone);
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r < 0);  // "ARRAY([ARRAY(..." against "INTEGER(1)"
}

// Format chooses its treatment from both the value's kind and the format: a number can be laid out
// as a number, a date or a text, and a numeric text such as "1234.5" is formatted as the number it
// holds.
TEST(VmValues, Format) {
    struct Case { Variant v; const char* format; const char* want; };
    const Case cases[] = {
        // An empty format, General and General Number: the display text.
        {I(1234567), "", "1234567"},
        {I(1234567), "General Number", "1234567"},
        {F(1.5), "GENERAL", "1.5"},
        {Variant::date(45366), "", "2024-03-15"},
        // Number formats through the renderer, rounded half away from zero on the shown value.
        {F(0.256), "0.0%", "25.6%"},
        {F(1234.5), "$#,##0", "$1,235"},
        {I(1234567), "#,##0", "1,234,567"},
        {I(-1234), "#,##0.00", "-1,234.00"},
        {I(std::numeric_limits<int64_t>::min()), "#,##0", "-9,223,372,036,854,775,808"},
        {I((int64_t(1) << 53) + 1), "0.0", "9007199254740993.0"},
        {F(1234.5), "0.00", "1234.50"},
        {F(2.5), "0", "3"},
        {F(0.125), "0.00", "0.13"},
        {F(1234.7), "#,##0", "1,235"},
        {F(-0.4), "0", "-0"},
        {I(5), "$0.00", "$5.00"},
        {I(12), "#,##0.00;(#,##0.00)", "12.00"},
        {I(-12), "#,##0.00;(#,##0.00)", "(12.00)"},
        {F(1e22), "0", "10000000000000000000000"},
        {F(std::nan("")), "0.00", "NaN"},
        {F(-INFINITY), "#,##0.0", "-inf"},
        {I(5), "0.", "5."},
        // Dates: Date values, serial numbers and numeric texts.
        {Variant::date(45366), "yyyy-mm-dd", "2024-03-15"},
        {Variant::date(45366), "dd/mm/yyyy", "15/03/2024"},
        {F(45366.75), "yyyy-mm-dd hh:nn", "2024-03-15 18:00"},
        {F(45366.75), "h:mm AM/PM", "6:00 PM"},
        {Variant::date(45366), "q", "1"},
        {Variant::date(45366), "w ww y", "6 11 75"},
        {Variant::date(45366), "ddddd", "3/15/2024"},
        {Variant::date(45366), "dddddd", "Friday, March 15, 2024"},
        {S("1234.5"), "#,##0.00", "1,234.50"},
        // VBA's calendar: day 1 is 1899-12-31, negative serials run back before 1899-12-30
        // (the time of day counting away from zero), and the weekday follows.
        {I(-49), "dd/mm/yyyy", "11/11/1899"},
        {I(0), "yyyy-mm-dd dddd", "1899-12-30 Saturday"},
        {I(1), "d mmmm yyyy", "31 December 1899"},
        {I(60), "yyyy-mm-dd", "1900-02-28"},
        {I(61), "yyyy-mm-dd", "1900-03-01"},
        {F(-1.25), "yyyy-mm-dd hh:nn", "1899-12-29 06:00"},
        {I(-657434), "m/d ddd y", "1/1 Fri 1"},
        {I(2958465), "yyyy-mm-dd", "9999-12-31"},
        {I(1), "Long Date", "Sunday, December 31, 1899"},
        // Named formats in their en-US form.
        {F(1234.5), "Currency", "$1,234.50"},
        {F(-1234.5), "currency", "($1,234.50)"},
        {I(7), "Fixed", "7.00"},
        {F(1234567.891), "Standard", "1,234,567.89"},
        {F(0.256), "Percent", "25.60%"},
        {F(1234.5), "Scientific", "1.23E+03"},
        {I(0), "Yes/No", "No"},
        {F(0.5), "Yes/No", "Yes"},
        {B(true), "Yes/No", "Yes"},
        {B(false), "True/False", "False"},
        {I(-1), "On/Off", "On"},
        {Variant::date(45366), "General Date", "3/15/2024"},
        {F(45366.75), "General Date", "3/15/2024 6:00:00 PM"},
        {F(0.75), "General Date", "6:00:00 PM"},
        {F(45366.75), "Long Date", "Friday, March 15, 2024"},
        {F(45366.75), "Medium Date", "15-Mar-24"},
        {F(45366.75), "Short Date", "3/15/2024"},
        {F(45366.75), "Long Time", "6:00:00 PM"},
        {F(45366.75), "Medium Time", "06:00 PM"},
        {F(45366.75), "Short Time", "18:00"},
        // Texts: placeholders, or the text itself.
        {S("abc"), "0.00", "abc"},
        {S("hello"), ">", "HELLO"},
        {S("HeLLo"), "<", "hello"},
        {S("abc"), "@@@@@", "  abc"},
        {S("abc"), "!@@@@@", "abc  "},
        {S("abc"), "&&&&&", "abc"},
        {S("5551234"), "@@@-@@@@", "555-1234"},
        {S("abcdef"), "@@@", "abcdef"},
        {S("abc"), "0;0;0;\\[@\\]", "[abc]"},
        // A format of several placeholders lays out a number's or a Boolean's text as a text's.
        {F(42), "@@@@@", "   42"},
        {F(-4.5), "!@@@@@@", "-4.5  "},
        {F(12345), "@@@-@@", "123-45"},
        {F(7), "&&&", "7"},
        {B(true), "@@@@@@", "  True"},
        {F(3), "0 \"@@\"", "3 @@"},
        {F(3), "0 \\@\\@", "3 @@"},
        // Other kinds keep their display text.
        {B(true), "0", "True"},
        {Null(), "0", ""},
        {Empty(), "0.00", ""},
    };
    for (const auto& c : cases) {
        auto r = format_vba(c.v, c.format);
        // Fatal, as the next line reads the text out of the result; the message gives the value
        // and format, since rows have no names.
        ASSERT_TRUE(r) << c.v.debug() << " " << c.format;
        EXPECT_EQ(*r, c.want) << c.v.debug() << " " << c.format;
    }
    // Any number of decimals: the shown value padded with zeros.
    EXPECT_EQ(format_vba(F(1.5), "0." + std::string(70'000, '0'))->size(), 2u + 70'000u);
}

TEST(VmValues, NameSuggestions) {
    // Against an empty name the distance is the length of the other one, here three insertions.
    EXPECT_EQ(levenshtein("", "abc"), 3u);
    // Two replacements, k to s and e to i, and one added g make three edits.
    EXPECT_EQ(levenshtein("kitten", "sitting"), 3u);
    // Counted in bytes the distance would be 4, because each accented letter takes two bytes in
    // UTF-8.
    EXPECT_EQ(levenshtein("\xC3\xA9t\xC3\xA9", "ete"), 2u);  // scalar values, not bytes
    // The distance itself tells upper from lower case, so ignoring case is left to closest_match.
    EXPECT_EQ(levenshtein("A", "a"), 1u);
    struct Case { const char* name; std::vector<std::string> candidates; std::optional<std::string> want; };
    // Case is folded before measuring, also outside ASCII; otherwise the last row would be five
    // edits apart. When two candidates are equally near, the first wins: Sheet3 is one edit from
    // both Sheet1 and Sheet2 and gets Sheet1. A candidate that is too far off gives no suggestion,
    // even if the name contains it, as with Report in QuarterlyReport.
    const Case cases[] = {
        {"Shet1", {"Sheet1", "Sheet2"}, "Sheet1"},
        {"data", {"Data"}, "Data"},
        {"Sheet3", {"Sheet1", "Sheet2"}, "Sheet1"},
        {"x", {"abc"}, std::nullopt},
        {"QuarterlyReport", {"Report"}, std::nullopt},
        {"anything", {}, std::nullopt},
        {"Sheet", {"xxxxxx", "Shoot"}, "Shoot"},
        {"\xC3\x84RGER", {"\xC3\xA4rger"}, "\xC3\xA4rger"},
    };
    for (const auto& c : cases) EXPECT_EQ(closest_match(c.name, c.candidates), c.want) << c.name;
}
