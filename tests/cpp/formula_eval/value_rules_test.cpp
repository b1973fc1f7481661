// Value rules used directly by the worksheet functions: to_str, is_truthy, variant_cmp,
// compare_element, wrap_array and the list conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/unicode.hpp"
#include "formula/eval/value_rules.hpp"
#include "types/vba_array.hpp"

namespace korvane::formula::eval {
namespace {

using types::ExcelError;

TEST(ValueRules, ToStrByCase) {
    types::Record rec;
    rec["a"] = Variant::integer(1);
    const struct {
        Variant v;
        const char* text;
    } cases[] = {
        {Variant::integer(-42), "-42"},
        {Variant::float_(1.0), "1"},
        {Variant::float_(0.1), "0.1"},
        {Variant::float_(1e21), "1000000000000000000000"},
        {Variant::str("x y"), "x y"},
        {Variant::boolean(true), "TRUE"},
        {Variant::boolean(false), "FALSE"},
        {Variant::date(45000), "2023-03-15"},
        {Variant::date(60), "1900-02-29"},
        {Variant::error(ExcelError::NA), "#N/A"},
        {Variant::array({Variant::integer(1), Variant::float_(2.5), Variant::str("x")}), "1, 2.5, x"},
        {Variant::array({Variant::boolean(true), Variant::array({Variant::integer(1), Variant::integer(2)})}), "TRUE, 1, 2"},
        {Variant::vba_array(types::VbaArray::from_vec({Variant::integer(3), Variant()})), "3, "},
        {Variant::record(rec), "[Record]"},
        {Variant(), ""},
        {Variant::null(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(to_str(c.v), c.text) << c.v.debug();
}

TEST(ValueRules, Truthiness) {
    const struct {
        Variant v;
        bool truthy;
    } cases[] = {
        {Variant::integer(0), false},         {Variant::integer(-1), true},
        {Variant::float_(0.0), false},        {Variant::float_(-0.0), false},
        {Variant::float_(std::nan("")), true}, {Variant::str(""), false},
        {Variant::str("0"), true},            {Variant::array({}), false},
        {Variant::array({Variant()}), true},  {Variant::vba_array(types::VbaArray::from_vec({})), false},
        {Variant::boolean(true), true},       {Variant::error(ExcelError::Value), false},
        {Variant(), false},                   {Variant::null(), false},
        {Variant::date(0), true},             {Variant::record({}), true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_truthy(c.v), c.truthy) << c.v.debug();
}

// Numbers (dates among them) before texts before Booleans; texts by text_order; a cell
// holding nothing as the other value's zero.
TEST(ValueRules, OrderOfValuesOfEveryKind) {
    const struct {
        Variant a, b;
        int want;
    } cases[] = {
        {Variant::integer(1), Variant::float_(1.5), -1},
        {Variant::date(10), Variant::integer(10), 0},
        {Variant::str("2"), Variant::integer(2), 1},  // a numeric text is a text
        {Variant::str("b"), Variant::integer(2), 1},
        {Variant::date(10), Variant::boolean(true), -1},
        {Variant::str("zz"), Variant::boolean(false), -1},
        {Variant::boolean(false), Variant::boolean(true), -1},
        {Variant::str("apple"), Variant::str("Banana"), -1},
        {Variant::str("ABC"), Variant::str("abc"), 0},
        {Variant::str("ab"), Variant::str("abc"), -1},
        {Variant::str("_"), Variant::str("a"), -1},
        {Variant::str("z"), Variant::str("\xc3\xa9"), 1},  // é sorts with e, before z
        {Variant(), Variant::integer(0), 0},
        {Variant(), Variant::integer(-1), 1},
        {Variant(), Variant::str(""), 0},
        {Variant(), Variant::str("a"), -1},
        {Variant(), Variant::boolean(false), 0},
        {Variant(), Variant(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(variant_cmp(c.a, c.b).value(), c.want) << c.a.debug() << " " << c.b.debug();
        EXPECT_EQ(variant_cmp(c.b, c.a).value(), -c.want) << c.b.debug() << " " << c.a.debug();
    }
    EXPECT_EQ(variant_cmp(Variant::integer(1), Variant::error(ExcelError::NA)).error(), "#N/A");
    EXPECT_EQ(variant_cmp(Variant::float_(std::nan("")), Variant::integer(1)).error(), "Cannot compare NaN values");
    EXPECT_EQ(variant_cmp(Variant::array({}), Variant::integer(1)).error(), "Cannot convert array to number");
}

// Texts order as spreadsheets sort them: by the collation, case ignored and accents counted,
// punctuation and spaces before digits before letters; 0 only for texts the = operator finds
// equal.
TEST(TextOrder, CollationIgnoringCase) {
    const struct {
        const char* a;
        const char* b;
        int want;
    } cases[] = {
        // Case.
        {"ABC", "abc", 0},
        {"apple", "Banana", -1},
        {"Zoe", "zoe", 0},
        // Punctuation and spaces sort before digits and letters, character by character.
        {"a-b", "ab", -1},
        {"a b", "a-b", -1},
        {"A-10", "a10", -1},
        {"o'neil", "oneal", -1},
        {"item 2", "item10", -1},
        {"_", "a", -1},
        {"(x)", "x", -1},
        // Digits as characters: a numeric text is no number.
        {"A10", "A2", -1},
        {"10", "9", -1},
        {"9", "a", -1},
        // Accents count after the letters: é sorts with e.
        {"\xc3\x89mile", "Zoe", -1},        // Émile
        {"e", "\xc3\xa9", -1},              // e < é
        {"\xc3\xa9", "f", -1},              // é < f
        {"resume", "r\xc3\xa9sum\xc3\xa9", -1},  // résumé
        {"r\xc3\xa9sum\xc3\xa9", "resumes", -1},  // the letters decide before the accents
        {"\xc3\xa4", "az", -1},             // ä
        {"stra\xc3\x9f" "e", "strasst", -1},  // ß as ss
        // Texts the collation finds equal but = does not still order, by their bytes.
        {"\xc3\x89", "\xc3\xa9", -1},      // É, é
        {"a\x01", "a", 1},
        {"", "a", -1},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_order(c.a, c.b), c.want) << c.a << " vs " << c.b;
        EXPECT_EQ(text_order(c.b, c.a), -c.want) << c.b << " vs " << c.a;
        EXPECT_EQ(text_order(c.a, c.b) == 0, text_eq_ascii_ci(c.a, c.b)) << c.a << " vs " << c.b;
    }
}

// The ASCII table gives the collator's own answer: random texts of printable ASCII, built
// from a few pieces so that many pairs share prefixes and differ late, compared both ways.
TEST(TextOrder, AsciiTableAgreesWithTheCollator) {
    std::mt19937 rng(20240315);
    const std::vector<std::string> pieces = {"a", "A", "b", "Z", "z", "0", "1", "9", " ", "-", "_", "'", ".", ",",
                                             "(", "[", "{", "~", "^", "`", "@", "#", "$", "%", "&", "*", "+",
                                             "<", "=", ">", "|", "/", "\\", ":", ";", "?", "!", "\"", "ab", "Ab"};
    std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1), length(0, 6);
    std::uniform_int_distribution<int> any(0x20, 0x7e);
    const auto random_text = [&] {
        std::string s;
        for (size_t n = length(rng); n > 0; --n) s += rng() % 4 ? pieces[piece(rng)] : std::string(1, static_cast<char>(any(rng)));
        return s;
    };
    int disagreements = 0;
    for (int i = 0; i < 200000; ++i) {
        const std::string a = random_text();
        std::string b = rng() % 2 ? a.substr(0, a.size() / 2) + random_text() : random_text();
        const int fast = unicode::collate_ignoring_case(a, b), icu = unicode::collate_ignoring_case_by_icu(a, b);
        if (fast != icu && ++disagreements <= 20) ADD_FAILURE() << "'" << a << "' vs '" << b << "': " << fast << " != " << icu;
    }
    EXPECT_EQ(disagreements, 0);
    // Every pair of single characters too.
    for (int x = 0x20; x <= 0x7e; ++x)
        for (int y = 0x20; y <= 0x7e; ++y) {
            const std::string a(1, static_cast<char>(x)), b(1, static_cast<char>(y));
            EXPECT_EQ(unicode::collate_ignoring_case(a, b), unicode::collate_ignoring_case_by_icu(a, b)) << a << " vs " << b;
        }
}

TEST(ValueRules, FilterElementComparisonNeverFails) {
    EXPECT_TRUE(compare_element(BinOp::Gt, Variant::integer(2), Variant::integer(1)));
    EXPECT_TRUE(compare_element(BinOp::Gt, Variant::str("x"), Variant::integer(1)));
    EXPECT_FALSE(compare_element(BinOp::Le, Variant::float_(std::nan("")), Variant::integer(1)));
    EXPECT_TRUE(compare_element(BinOp::Eq, Variant::str("A"), Variant::str("a")));
    EXPECT_TRUE(compare_element(BinOp::Ne, Variant::integer(1), Variant::str("1")));
    EXPECT_TRUE(compare_element(BinOp::Sub, Variant::integer(3), Variant::integer(3)));
    EXPECT_FALSE(compare_element(BinOp::Concat, Variant(), Variant::integer(3)));
}

TEST(ValueRules, OperatorsTreatNumbersDifferingInTheLastBitsAsEqual) {
    const Variant sum = Variant::float_(0.1 + 0.2), third = Variant::float_(0.3);
    struct Case {
        BinOp op;
        Variant a, b;
        bool want;
    };
    const Case cases[] = {
        {BinOp::Eq, sum, third, true},
        {BinOp::Ne, sum, third, false},
        {BinOp::Gt, sum, third, false},
        {BinOp::Ge, sum, third, true},
        {BinOp::Lt, third, sum, false},
        {BinOp::Le, third, sum, true},
        // An Integer against a Float that only rounding keeps from it.
        {BinOp::Eq, Variant::integer(58109), Variant::float_(58109.00000000001), true},
        // A real difference stays one, also near zero.
        {BinOp::Eq, Variant::float_(0.3), Variant::float_(0.30000000001), false},
        {BinOp::Gt, Variant::float_(0.30000000001), Variant::float_(0.3), true},
        {BinOp::Eq, Variant::float_(1e-300), Variant::float_(0.0), false},
        {BinOp::Eq, Variant::float_(-2.7755575615628914e-17), Variant::integer(0), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(eval_scalar_binop(c.op, c.a, c.b).value().as_boolean(), c.want) << c.a.debug() << " " << c.b.debug();
        EXPECT_EQ(compare_element(c.op, c.a, c.b), c.want) << c.a.debug() << " " << c.b.debug();
    }
    // Lookups keep the exact order.
    EXPECT_EQ(variant_cmp(sum, third).value(), 1);
    EXPECT_FALSE(variant_eq(sum, third));
}

TEST(ValueRules, WrapArrayAndListConversion) {
    EXPECT_TRUE(wrap_array({}).is_empty());
    EXPECT_EQ(wrap_array({Variant::integer(4)}).debug(), "Integer(4)");
    EXPECT_EQ(wrap_array({Variant::integer(4), Variant::str("a")}).debug(), "Array([Integer(4), Str(\"a\")])");
    const types::VariantList ok = {Variant::integer(1), Variant::str("2.5"), Variant::boolean(true)};
    EXPECT_EQ(to_float_list(ok).value(), (std::vector<double>{1.0, 2.5, 1.0}));
    const types::VariantList bad = {Variant::integer(1), Variant::str("x"), Variant::str("y")};
    EXPECT_EQ(to_float_list(bad).error(), "Cannot convert 'x' to a number");
}

TEST(ValueRules, NumberResults) {
    EXPECT_EQ(number_value(3.0).debug(), "Integer(3)");
    EXPECT_EQ(number_value(-0.0).debug(), "Integer(0)");
    EXPECT_EQ(number_value(9223372036854775808.0).debug(), "Integer(9223372036854775807)");
    EXPECT_EQ(number_value(-9223372036854775808.0).debug(), "Integer(-9223372036854775808)");
    EXPECT_EQ(number_value(18446744073709551616.0).debug(), "Float(1.8446744073709552e19)");
    EXPECT_TRUE(number_value(std::numeric_limits<double>::infinity()).is_float());
    EXPECT_TRUE(number_value(std::nan("")).is_float());
}

}  // namespace
}  // namespace korvane::formula::eval
