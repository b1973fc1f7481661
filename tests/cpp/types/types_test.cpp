/*
 * Checks the value layer on its own, without parsing or running a macro: how a Variant prints,
 * compares and copies, how VbaArray and SpillRect refuse impossible shapes, and how cell addresses
 * and date serials convert to and from text. Several tests walk a table of inputs and expected
 * texts. Failure texts are compared literally, so rewording a message breaks a test here. The
 * tests share no state beyond four small factories that build values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

#include "types/a1.hpp"
#include "types/dates.hpp"
#include "types/variant.hpp"
#include "types/vba_array.hpp"

using namespace korvane::types;

namespace {
// The factory fixes the kind, not the C++ literal: I(1) is an Integer and F(1.0) a Float, and the
// equality test below counts those two as different values.
Variant I(int64_t v) { return Variant::integer(v); }
Variant F(double v) { return Variant::float_(v); }
Variant S(const char* s) { return Variant::str(s); }
Variant B(bool b) { return Variant::boolean(b); }
}  // namespace

TEST(Variant, DisplayAndDebugTexts) {
    // "b" goes in before "a", yet both expected texts list "a" first, so the output order does not
    // follow insertion.
    Record rec;
    rec.emplace("b", I(1));
    rec.emplace("a", S("x"));
    auto vba = VbaArray::new_zeroed({{1, 2}, {1, 2}});
    ASSERT_TRUE(vba);
    // The unchecked writes rely on new_zeroed having made 2 * 2 = 4 elements.
    for (int i = 0; i < 4; ++i) vba->elements[i] = I(i + 1);
    struct Case { Variant v; const char* display; const char* debug; };
    // Display keeps plain digits and raw characters, while debug adds the kind, an exponent and
    // escapes. Date(45000.99999999) lies under a millisecond before midnight, so its display
    // rounds to the next day, 2023-03-16, without a time; debug still shows the stored number.
    const Case cases[] = {
        {I(-42), "-42", "Integer(-42)"},
        {F(1.0), "1", "Float(1.0)"},
        {F(1e16), "10000000000000000", "Float(1e16)"},
        {F(1.5e-7), "0.00000015", "Float(1.5e-7)"},
        {F(-0.0), "-0", "Float(-0.0)"},
        {S("a\"b\t\x01\\"), "a\"b\t\x01\\", "Str(\"a\\\"b\\t\\u{1}\\\\\")"},
        {S("\xC3\xA4\xE2\x80\x8B"), "\xC3\xA4\xE2\x80\x8B", "Str(\"\xC3\xA4\\u{200b}\")"},
        {B(true), "True", "Boolean(true)"},
        {B(false), "False", "Boolean(false)"},
        {Variant::date(45000), "2023-03-15", "Date(45000)"},
        {Variant::date(45000.75), "2023-03-15 18:00:00", "Date(45000.75)"},
        {Variant::date(45000.99999999), "2023-03-16", "Date(45000.99999999)"},
        {Variant::error(ExcelError::NA), "#N/A", "Error(NA)"},
        {Variant::empty(), "", "Empty"},
        {Variant::null(), "Null", "Null"},
        {Variant::array({I(1), S("a"), Variant(), B(true)}), "[1, a, , True]",
         "Array([Integer(1), Str(\"a\"), Empty, Boolean(true)])"},
        {Variant::record(rec), "{a: x, b: 1}", "Record({\"a\": Str(\"x\"), \"b\": Integer(1)})"},
        {Variant::vba_array(*vba), "[1, 2, 3, 4]",
         "VbaArray(VbaArray { bounds: [ArrayBound { lower: 1, upper: 2 }, ArrayBound { lower: 1, upper: 2 }], "
         "elements: [Integer(1), Integer(2), Integer(3), Integer(4)] })"},
        {Variant::array({Variant::array({I(1), Variant::array({})}), F(0.5)}), "[[1, []], 0.5]",
         "Array([Array([Integer(1), Array([])]), Float(0.5)])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.v.to_string(), c.display);
        EXPECT_EQ(c.v.debug(), c.debug);
    }
}

TEST(Variant, RecordDisplaySortsWholeEntryTexts) {
    // Sorting by key would put "a" first, being a prefix of "a b". The expected order therefore
    // holds only when the entries are sorted after they are formatted.
    Record rec;
    rec.emplace("a", Variant::array({I(2)}));
    rec.emplace("a b", I(1));
    // "a b: 1" sorts before "a: [2]" because ' ' < ':'.
    EXPECT_EQ(Variant::record(rec).to_string(), "{a b: 1, a: [2]}");
}

TEST(Variant, EqualityIsStructuralAndCaseStrict) {
    // The kinds must agree before the contents count: no Integer equals a Float, text, Boolean or
    // Date here, even where the number is the same.
    EXPECT_FALSE(I(1) == F(1.0));
    // Floats compare by IEEE rules: NaN differs from itself, and 0.0 equals -0.0 although their
    // debug texts differ.
    EXPECT_FALSE(F(NAN) == F(NAN));
    EXPECT_TRUE(F(0.0) == F(-0.0));
    EXPECT_FALSE(S("1") == I(1));
    EXPECT_FALSE(B(true) == I(1));
    EXPECT_FALSE(Variant::date(1) == I(1));
    // A Date keeps its time of day: equal only with the same fraction; its day is the whole part.
    EXPECT_TRUE(Variant::date(45000.75) == Variant::date(45000.75));
    EXPECT_FALSE(Variant::date(45000.75) == Variant::date(45000));
    EXPECT_EQ(Variant::date(45000.75).as_date(), 45000);
    // The day is cut toward zero: -1.25 gives -1, where rounding down would give -2.
    EXPECT_EQ(Variant::date(-1.25).as_date(), -1);
    EXPECT_EQ(Variant::date(45000.75).as_date_serial(), 45000.75);
    Record r1, r2;
    r1.emplace("x", I(1));
    r1.emplace("y", S("z"));
    r2.emplace("y", S("z"));
    r2.emplace("x", I(1));
    EXPECT_TRUE(Variant::record(r1) == Variant::record(r2));
    EXPECT_FALSE(Variant::array({I(1)}) == Variant::array({I(1), I(2)}));
    auto a = VbaArray::from_vec({I(1), I(2)});
    // The copy keeps the same two elements and only its bounds move from 0..1 to 1..2, so bounds
    // take part in equality.
    auto b = a;
    b.bounds[0] = {1, 2};
    EXPECT_FALSE(Variant::vba_array(a) == Variant::vba_array(b));
}

TEST(Variant, CopiesAreEqualAndOwnTheirStorage) {
    // Containers of scalars, texts and nested containers: a copy reads the same (kinds such as
    // Single, Currency and typed integers included), and changing a text in the copy leaves the
    // original as it was.
    Record rec;
    rec.emplace("a", Variant::array({S("deep text beyond the short-string size"), Variant::single(1.5)}));
    rec.emplace("b", Variant::currency_units(12345));
    auto vba = VbaArray::from_vec({I(1), S("x"), Variant::array({S("y"), Variant::null()})});
    // Bounds 5..7 fit the three elements but are not the 0..2 that from_vec sets, so a copy that
    // rebuilt default bounds would be noticed.
    vba.bounds[0] = {5, 7};
    // Each case must hold at least one text somewhere, because the loop below fails when it finds
    // none to change.
    const Variant cases[] = {
        Variant::array({I(1), F(2.5), B(true), Variant::typed_integer(3, 2), Variant::date(45000.25), S("t")}),
        Variant::array({S("a"), S("a text longer than fifteen bytes"), Variant::error(ExcelError::NA)}, 1, 3),
        Variant::array({Variant::array({S("p"), S("q")}), Variant::array({}), Variant::record(rec)}),
        Variant::vba_array(vba),
        Variant::record(rec),
        S("plain"),
    };
    for (const Variant& original : cases) {
        // The text snapshot is taken before copying, so the last check does not depend on the
        // equality operator.
        const std::string before = original.debug();
        Variant copy = original;
        EXPECT_TRUE(copy == original) << before;
        EXPECT_EQ(copy.debug(), before);
        // Change the first text found in the copy, depth first.
        std::vector<Variant*> work{&copy};
        bool changed = false;
        // The stack holds pointers into the copy; they stay valid because no container is resized
        // during the walk. The last child pushed is visited first: in the third case the record is
        // opened before the arrays, and the text in its "a" entry is the one changed.
        while (!work.empty() && !changed) {
            Variant* v = work.back();
            work.pop_back();
            if (v->is_str()) {
                v->as_str() += "!";
                changed = true;
            } else if (v->is_array()) {
                for (auto& c : v->as_array()) work.push_back(&c);
            } else if (v->is_vba_array()) {
                for (auto& c : v->as_vba_array().elements) work.push_back(&c);
            } else if (v->is_record()) {
                for (auto& [k, c] : v->as_record()) work.push_back(&c);
            }
        }
        EXPECT_TRUE(changed) << before;
        EXPECT_FALSE(copy == original) << before;
        EXPECT_EQ(original.debug(), before);
    }
}

TEST(Variant, DeepNestingDoesNotUseTheStack) {
    // A million levels of arrays: copy, compare, display and destroy without recursion.
    Variant v = I(7);
    // Each pass moves the previous value into a new one-item list, so building stays linear in the
    // depth.
    for (int i = 0; i < 1'000'000; ++i) {
        VariantList wrap;
        wrap.push_back(std::move(v));  // an initializer list would deep-copy at every level
        v = Variant::array(std::move(wrap));
    }
    Variant copy = v;
    EXPECT_TRUE(copy == v);
    std::string text = v.to_string();
    // One million "[", the "7" and one million "]" make 2,000,001 characters, which puts the "7"
    // at index 1,000,000.
    EXPECT_EQ(text.size(), 2'000'001u);
    EXPECT_EQ(text.substr(999'998, 5), "[[7]]");
    // Records nest through another container than arrays, so they get a chain of their own.
    Variant record_chain = I(1);
    for (int i = 0; i < 200'000; ++i) {
        Record r;
        r.emplace("k", std::move(record_chain));
        record_chain = Variant::record(std::move(r));
    }
    // Each level adds 15 characters around the innermost 10: 200,000 * 15 + 10 = 3,000,010.
    EXPECT_EQ(record_chain.debug().size(), 200'000u * std::string("Record({\"k\": })").size() + std::string("Integer(1)").size());
}

TEST(Variant, CopiesAreIndependent) {
    Variant a = Variant::array({S("x"), Variant::array({I(1)})});
    Variant b = a;
    // The accessors return references into b, so these writes reach nested storage; a must not
    // share it at either level.
    b.as_array()[1].as_array()[0] = I(2);
    b.as_array()[0].as_str() += "y";
    EXPECT_EQ(a.to_string(), "[x, [1]]");
    EXPECT_EQ(b.to_string(), "[xy, [2]]");
    // Asking for the wrong kind throws instead of converting.
    EXPECT_THROW(a.as_integer(), korvane::InternalFailure);
}

TEST(ExcelErrors, ParseExactTextsOnly) {
    // The codes keep their numbers: stored values and callers rely on them.
    const char* texts[] = {"#DIV/0!", "#N/A", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#NULL!", "#SPILL!", "#CALC!"};
    // A new error code without a text in this table stops the build.
    static_assert(std::size(texts) == korvane::types::kExcelErrorCount);
    // The index serves both as position in the table and as expected numeric code, so the table
    // order is part of the check.
    for (int i = 0; i < korvane::types::kExcelErrorCount; ++i) {
        auto e = error_from_str(texts[i]);
        ASSERT_TRUE(e);
        EXPECT_EQ(static_cast<int>(*e), i);
        EXPECT_EQ(error_text(*e), texts[i]);
    }
    // Nothing is trimmed or case-folded before the comparison, and an unlisted name or an empty
    // text gives no code.
    for (const char* bad : {" #N/A", "#n/a", "#N/A ", "#spill!", "#calc!", "#GETTING_DATA", ""}) EXPECT_FALSE(error_from_str(bad)) << bad;
    EXPECT_EQ(error_debug(ExcelError::DivZero), "DivZero");
    EXPECT_EQ(error_debug(ExcelError::Calc), "Calc");
}

TEST(VbaArrays, BoundsAndSubscripts) {
    auto a = VbaArray::new_zeroed({{1, 3}, {0, 1}});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->elements.size(), 6u);
    int64_t s21[] = {2, 1}, s40[] = {4, 0}, s1[] = {1};
    // The last subscript varies fastest: (2 - 1) * 2 + (1 - 0) = 3. With the first varying fastest
    // it would be 4.
    EXPECT_EQ(*a->linear_index(s21), 3u);
    EXPECT_EQ(a->linear_index(s40).error(), "Subscript out of range");
    // One subscript for two dimensions is refused with the same text as a subscript outside its
    // bounds.
    EXPECT_EQ(a->get(s1).error(), "Subscript out of range");

    // An upper bound one below the lower is a valid empty dimension, but then even the lower bound
    // itself is no valid subscript.
    auto empty = VbaArray::new_zeroed({{5, 4}});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->elements.empty());
    int64_t s5[] = {5};
    EXPECT_EQ(empty->get(s5).error(), "Subscript out of range");

    // Ten million elements is the largest size accepted; one more is refused.
    EXPECT_TRUE(VbaArray::new_zeroed({{1, 10'000'000}}));
    EXPECT_EQ(VbaArray::new_zeroed({{1, 10'000'001}}).error(), "Out of memory");
    // The zero-length second dimension makes the product zero, yet the oversized first dimension
    // is still refused.
    EXPECT_EQ(VbaArray::new_zeroed({{1, 20'000'000}, {1, 0}}).error(), "Out of memory");
    EXPECT_EQ(VbaArray::new_zeroed({}).error(), "array must have at least one dimension");
    // Element counts that overflow 64 bits are refused, never turned into an empty array.
    EXPECT_EQ(VbaArray::new_zeroed({{INT64_MIN, INT64_MAX}}).error(), "Out of memory");
    // Each length, 2^40 + 1, fits in 64 bits, but their product is above 2^80.
    EXPECT_EQ(VbaArray::new_zeroed({{0, 1LL << 40}, {0, 1LL << 40}}).error(), "Out of memory");
    // Lengths that wrap at 64 bits (upper - lower + 1 overflows) are refused too.
    EXPECT_EQ(VbaArray::new_zeroed({{INT64_MIN + 1, INT64_MAX}}).error(), "Out of memory");
    // A length of 2^64 is reported as 0, so len() alone cannot tell an empty dimension from one
    // too long to count.
    EXPECT_EQ((ArrayBound{INT64_MIN, INT64_MAX}.len()), 0);
    // Positions are checked against the element list as well as the bounds.
    VbaArray inconsistent;
    // The bounds promise ten places but three elements exist: subscript 5 passes the bounds and
    // must be stopped at the element list.
    inconsistent.bounds = {{0, 9}};
    inconsistent.elements.resize(3);
    int64_t s5b[] = {5};
    EXPECT_EQ(inconsistent.get(s5b).error(), "Subscript out of range");

    auto neg = VbaArray::new_zeroed({{-2, 2}});
    ASSERT_TRUE(neg);
    int64_t sm2[] = {-2};
    EXPECT_EQ(*neg->linear_index(sm2), 0u);

    auto v = VbaArray::from_vec({I(1), I(2), I(3)});
    EXPECT_EQ(*v.lbound(1), 0);
    EXPECT_EQ(*v.ubound(1), 2);
    // Dimensions are numbered from 1, so 0 and 2 both miss the single one.
    EXPECT_EQ(v.lbound(0).error(), "Subscript out of range");
    EXPECT_EQ(v.lbound(2).error(), "Subscript out of range");
    auto e = VbaArray::from_vec({});
    // An empty list has bounds 0..-1, the same shape as an empty VBA array.
    EXPECT_EQ(*e.ubound(1), -1);
}

TEST(SpillRects, AnchorAndExtentChecks) {
    // An extent of zero rows and columns is accepted; only the anchor has to be at least 1.
    EXPECT_TRUE(SpillRect::make(1, 1, 0, 0));
    EXPECT_EQ(SpillRect::make(0, 5, 1, 1).error(), "worksheet coordinates are 1-based");
    // Two rows from row 4294967295 would need row 4294967296, which 32 bits cannot hold; one row
    // still fits.
    EXPECT_EQ(SpillRect::make(4294967295u, 1, 2, 1).error(), "spill rectangle exceeds worksheet coordinate bounds");
    EXPECT_TRUE(SpillRect::make(4294967295u, 1, 1, 1));
    // The extent is 64-bit, and 1 + UINT64_MAX wraps to 0, so a plain sum would pass the limit
    // check.
    EXPECT_EQ(SpillRect::make(1, 2, UINT64_MAX, 1).error(), "spill rectangle exceeds worksheet coordinate bounds");
    auto r = SpillRect::make(3, 4, 5, 6);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->anchor_row, 3u);
    EXPECT_EQ(r->cols, 6u);
}

TEST(A1, CellAddresses) {
    struct Case { const char* text; bool ok; uint32_t row, col; };
    // A column is read in base 26 with character code minus 64 as the digit, so "[" (91) gives 27
    // and "@" gives 0. Row 0 is accepted as well: a successful parse does not promise 1-based
    // coordinates.
    const Case cases[] = {
        {"A1", true, 1, 1}, {" a1\t", true, 1, 1}, {"XFD1048576", true, 1048576, 16384}, {"A007", true, 7, 1},
        {"A0", true, 0, 1}, {"A4294967295", true, 4294967295u, 1}, {"[1", true, 1, 27}, {"@1", true, 1, 0},
        {"AA10", true, 10, 27}, {"1A", false, 0, 0}, {"A", false, 0, 0}, {"", false, 0, 0}, {"A1B", false, 0, 0},
        {"A4294967296", false, 0, 0}, {"A1 ", true, 1, 1}, {"A 1", true, 1, 26u + (32u - 64u)},
    };
    for (const auto& c : cases) {
        auto r = parse_cell_addr(c.text);
        // A wrong outcome ends the test here, before the result is dereferenced.
        ASSERT_EQ(r.has_value(), c.ok) << c.text;
        if (c.ok) { EXPECT_EQ(*r, (CellCoord{c.row, c.col})) << c.text; }
    }
    // "$" counts as a character too: the column wraps rather than being skipped.
    auto dollar = parse_cell_addr("$A1");
    ASSERT_TRUE(dollar);
    // "$" has code 36, so the unsigned sum is -28 * 26 + 1 = -727, which wraps to 4294966569.
    EXPECT_EQ(dollar->col, (36u - 64u) * 26u + 1u);
    // Full upper-casing: "ß" becomes "SS" before the column is computed.
    EXPECT_EQ(parse_cell_addr("\xC3\x9F" "1")->col, 19u * 26u + 19u);
}

TEST(A1, RangesAndSqref) {
    EXPECT_EQ(*parse_range_addr("A1:B2"), (RangeCoords{{1, 1}, {2, 2}}));
    EXPECT_EQ(*parse_range_addr(" A1 : B2 "), (RangeCoords{{1, 1}, {2, 2}}));
    // The corners stay in written order; a caller that needs top-left first has to sort them.
    EXPECT_EQ(*parse_range_addr("B2:A1"), (RangeCoords{{2, 2}, {1, 1}}));
    EXPECT_EQ(*parse_range_addr("C3"), (RangeCoords{{3, 3}, {3, 3}}));
    EXPECT_FALSE(parse_range_addr("A1:B2:C3"));
    EXPECT_FALSE(parse_range_addr("A1:"));
    // A piece that does not parse is dropped without failing the rest, and the double space yields
    // no empty entry.
    auto sq = parse_sqref("A1:B2  C3 junk D4");
    ASSERT_EQ(sq.size(), 3u);
    EXPECT_EQ(sq[0], (RangeCoords{{1, 1}, {2, 2}}));
    EXPECT_EQ(sq[1], (RangeCoords{{3, 3}, {3, 3}}));
    EXPECT_EQ(sq[2], (RangeCoords{{4, 4}, {4, 4}}));
    EXPECT_TRUE(parse_sqref("").empty());
    // An em space and a no-break space separate addresses too.
    EXPECT_EQ(parse_sqref("\xE2\x80\x83" "A1\xC2\xA0" "B2").size(), 2u);
}

TEST(A1, ColumnLetters) {
    // Column letters have no zero digit: 26 is "Z" and 27 "AA", 702 = 26 * 26 + 26 is "ZZ", and 0
    // gives an empty text.
    const std::pair<uint32_t, const char*> cases[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"},
                                                      {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}, {0, ""}};
    for (auto [n, s] : cases) EXPECT_EQ(col_letters(n), s);
    EXPECT_EQ(col_letters(4294967295u), "MWLQKWU");
    // The row comes first in the arguments but last in the text; 28 = 26 + 2 is "AB".
    EXPECT_EQ(cell_name(5, 28), "AB5");
}

TEST(Dates, SerialsFollowThe1900System) {
    // Serial 60 is the day that 1900 did not have, so that year runs to 366. At 0 and below the
    // day is not carried into December 1899: it shows as 00, and -1 shows as its unsigned 32-bit
    // form.
    const std::pair<int64_t, const char*> cases[] = {
        {1, "1900-01-01"}, {59, "1900-02-28"}, {60, "1900-02-29"}, {61, "1900-03-01"}, {365, "1900-12-30"},
        {366, "1900-12-31"}, {367, "1901-01-01"}, {25569, "1970-01-01"}, {45000, "2023-03-15"},
        {2958465, "9999-12-31"}, {2958466, "10000-01-01"}, {0, "1900-01-00"}, {-1, "1900-01-4294967295"},
    };
    for (auto [serial, text] : cases) EXPECT_EQ(serial_to_display(serial), text) << serial;
    EXPECT_EQ(serial_to_ymd(0), (Ymd{1900, 1, 0}));
    EXPECT_EQ(serial_to_ymd(60), (Ymd{1900, 2, 29}));  // the 1900 system's phantom day
    // Converting back must skip serial 60: 28 February is 59 and 1 March is 61.
    EXPECT_EQ(ymd_to_serial(1900, 3, 1), 61);
    EXPECT_EQ(ymd_to_serial(1900, 2, 28), 59);
    EXPECT_EQ(ymd_to_serial(2023, 3, 15), 45000);
    // Far outside the date system the conversion stays defined.
    (void)serial_to_display(INT64_MAX);
    (void)serial_to_display(INT64_MIN);
}
