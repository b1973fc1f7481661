// The lexical row and column shift against the parse path: wherever the lexical reader decides,
// its text must be the parse path's byte for byte, and it must never rewrite a text the parser
// refuses. Formulas are generated from reference shapes, names, literals holding reference-like
// text and operators, then some are mutated into texts the parser may refuse.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "formula/rewrite.hpp"
#include "rewrite_text.hpp"
#include "formula/rewrite_internal.hpp"

namespace korvane::formula {
namespace {

using namespace rewrite;

using testing::shown;

// Compares both paths on one case; returns whether the lexical path decided.
bool agrees(const std::string& formula, std::string_view formula_key, std::string_view edited_key,
            const StructuralEdit& e) {
    // Three layers are told apart: parsed holds an error when the parser refuses, an empty
    // optional when nothing changes, and otherwise the new text. quick adds an outer optional
    // whose emptiness means the lexical path left the case undecided.
    const auto parsed = detail::shift_references_parsed(formula, formula_key, edited_key, e);
    const auto quick = detail::shift_references_lexically(formula, formula_key, edited_key, e);
    const std::string where = "formula [" + formula + "] on " + std::string(formula_key) + ", edit on " +
                              std::string(edited_key) + (e.rows ? " rows " : " cols ") +
                              (e.deletes ? "delete at " : "insert at ") + std::to_string(e.at) + " x" +
                              std::to_string(e.count);
    if (quick) {
        // parsed.error() is evaluated only when the expectation fails, because gtest streams the
        // message on failure alone; on a successful parse there would be no error to read.
        EXPECT_TRUE(parsed.has_value()) << where << ": the lexical path rewrote a text the parser refuses ("
                                        << parsed.error() << ")";
        // EXPECT_TRUE records a failure and carries on, so this check keeps one refusal from being
        // reported a second time as a text mismatch.
        if (parsed) {
            EXPECT_EQ(shown(*quick), shown(parsed)) << where;
        }
    }
    // A text with structured references (Table1[Col]) has them set aside before either path
    // reads it, so the parser's refusal of the brackets does not decide it (tested on its own
    // in the rewrite tests).
    if (formula.find('[') == std::string::npos) {
        // The public entry point is compared even where the lexical path was undecided, and for
        // refused texts too, so its choice between the two paths must not show in the result.
        EXPECT_EQ(shown(shift_references(formula, formula_key, edited_key, e)), shown(parsed)) << where;
    }
    // True also covers a decided "nothing changes"; callers that need to know about a rewrite must
    // look at the inner optional themselves.
    return quick.has_value();
}

// The result of agrees is dropped here on purpose: an undecided text is acceptable, and only a
// disagreement fails.
TEST(ShiftLexical, AgreesWithTheParserOnTrickyTexts) {
    // Several entries sit on a limit: XFD is column 16384 and XFE the one after it, A1048577 is
    // one row too far, and A4294967296 is one more than 32 bits hold.
    const char* texts[] = {
        "A1 :B2", "A1\t:\t$B$2", "=  =A3", "LOG10(A3)", "A3(1)", "a.b3", "Sheet1!A:A", "Sheet1!3:5", "'a''b'!A3",
        "\"A3\"&A3", "\"x\"\"A3\"&A3", "3:5", "$3:$5", "A:A3", "1E5+A3", "1e+5*A3", "1.e5", "1.", "#N/A+A3",
        "x!#REF!+A3", "x!#N/A", "_xlfn.SUM(A3)", "_xlfn._xlws.SORT(A3:B9)", "_xlfn.A3", "_xlpm.x", "_a!A3",
        "TRUE3", "A0+A3", "A4294967296", "A4294967295", "ABCDEFGHIJ3", "A3%%", "-A3", "--A3", "+-A3", "(A3",
        "A3)", "SUM(,)", "SUM(A3,,B4)", "SUM( A3 , )", "LAMBDA(x,x+A3)(A4)", "lambda(x,x)  (A3)", "{1,2}+A3",
        "Données!A3", "'Données'!A3", "A3\n+1", "A3 ", "Sheet1!A3:Sheet1!B4", "Sheet1!A3:B4", "Sheet1! A3",
        "XFD1048576", "XFE3", "A1048577", "$A$1048576:B3", "3:1048576", "A:XFD", "Sheet1:Sheet3!A3",
        "Table1[Col]", "A3 B4", "A3,B4", "'unterminated!A3", "\"open", "#REF!", "#ref!+a3", "sum(a3:b4)",
        "IF(A3>=B4,A3<>B4,A3<=B4)", "A3^B4&C5", "R1C1", "A$3", "$A3", "dec2hex(a3)", "A3.B4", "A3$", "$$A3",
        "1:2.5", "A:B(", "3 : 5", "A3:B", "A3:", "$A", "Sheet1!", "''!A3", "'''!A3", "'it''s'!A3:B4",
        "'\xC3'!A3+A3", "\"\xC3\"&A3", "NAMED3+A3", "AddressLine1*A3", "SUM(Total2024,XFE3,AB3)", "named3:A4",
    };
    // The last edit works at the bottom of the sheet: ten rows inserted at 1048570 would carry row
    // 1048576 to 1048586, beyond the last row.
    const StructuralEdit edits[] = {
        {.rows = true, .deletes = false, .at = 2, .count = 3},
        {.rows = true, .deletes = true, .at = 3, .count = 2},
        {.rows = false, .deletes = false, .at = 1, .count = 2},
        {.rows = false, .deletes = true, .at = 1, .count = 1},
        {.rows = true, .deletes = false, .at = 1'048'570, .count = 10},
    };
    // The formula stays on sheet1 while the edited sheet varies, so the same text is tried with
    // the edit on its own sheet and on sheets that only a prefix can name.
    for (const char* t : texts)
        for (const StructuralEdit& e : edits)
            // "\xEF\xBF\xBD" (U+FFFD) is the name the parser reads from an ill-formed byte.
            for (const char* key : {"sheet1", "données", "it's", "x", "\xEF\xBF\xBD"}) agrees(t, "sheet1", key, e);
}

TEST(ShiftLexical, DecidesCommonFormulas) {
    // The shapes a workbook is made of are read without the parser.
    const StructuralEdit e{.rows = true, .deletes = false, .at = 2, .count = 5};
    // Both keys are "edit" below, so bare references and those written with Edit! concern the
    // edited sheet, while 'My Data'! names another one.
    const char* common[] = {"=A2*3", "=$A$1+A1", "=SUM(A2:A4)", "=Edit!B2+1", "=SUM(Edit!A2:A6)", "=IF(A2>0,\"yes\",\"no\")",
                            "='My Data'!C3*2%", "=VLOOKUP(A2,Edit!A:C,2,FALSE)", "=-A2^2", "=ROUND(B2/3, 2)"};
    for (const char* t : common) EXPECT_TRUE(agrees(t, "edit", "edit", e)) << t;
}

// A random formula built from pieces that exercise every reference shape and the text around it.
class FormulaMaker {
public:
    // A fixed seed repeats the same run with one standard library; the distribution's algorithm is
    // left to the implementation, so another library may produce other formulas.
    explicit FormulaMaker(uint32_t seed) : rng_(seed) {}

    std::string formula() {
        std::string f = pick(0, 4) == 0 ? " =" : "=";
        expr(f, 0);
        if (pick(0, 3) == 0) mutate(f);
        return f;
    }

    // Positions lean towards the edges: a quarter fall in 0 to 12, a quarter in the last 13 rows
    // or columns, the rest in 1 to 40. One count in six is drawn up to 2,000,000, which can exceed
    // the whole sheet.
    StructuralEdit edit() {
        StructuralEdit e;
        e.rows = pick(0, 1) == 0;
        e.deletes = pick(0, 1) == 0;
        const uint32_t max = e.rows ? 1'048'576 : 16'384;
        switch (pick(0, 3)) {
            case 0: e.at = pick(0, 12); break;
            case 1: e.at = max - pick(0, 12); break;
            default: e.at = pick(1, 40); break;
        }
        e.count = pick(0, 5) == 0 ? pick(0, 2'000'000) : pick(0, 8);
        return e;
    }

    // Both bounds are inclusive, so pick(0, 4) == 0 holds one time in five, and table lookups pass
    // size - 1. lo must not exceed hi.
    uint32_t pick(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_); }

private:
    // Two cases in three give 1 to 30; the others give the last eleven valid values, or 0 and max
    // + 1 to max + 3, which lie outside the sheet.
    uint32_t coordinate(bool rows) {
        const uint32_t max = rows ? 1'048'576 : 16'384;
        switch (pick(0, 5)) {
            case 0: return max - pick(0, 10);
            case 1: return pick(0, 1) ? 0 : max + pick(1, 3);
            default: return pick(1, 30);
        }
    }
    void column(std::string& f, bool absolute) {
        if (absolute) f += '$';
        std::string letters;
        // Letters have no zero digit, hence the c - 1. For 28, 27 % 26 = 1 gives B, then 27 / 26 =
        // 1 gives A in front: AB.
        for (uint32_t c = coordinate(false); c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), char('A' + (c - 1) % 26));
        // Coordinate 0 never enters the loop; without a letter the text would not be a column at
        // all.
        if (letters.empty()) letters = "A";
        if (pick(0, 4) == 0)
            for (char& ch : letters) ch = char(ch | 0x20);
        f += letters;
    }
    void row(std::string& f, bool absolute) {
        if (absolute) f += '$';
        f += std::to_string(coordinate(true));
    }
    void cell(std::string& f) {
        column(f, pick(0, 2) == 0);
        row(f, pick(0, 2) == 0);
    }
    void sheet(std::string& f) {
        static const char* prefixes[] = {"Sheet1!", "SHEET1!", "sheet1!", "Other!", "'My Data'!", "'It''s'!",
                                         "'Données'!", "Données!", "'sheet1'!", "''!", "_s1!"};
        f += prefixes[pick(0, std::size(prefixes) - 1)];
    }
    void blanks(std::string& f) {
        if (pick(0, 3) == 0) f += pick(0, 1) ? " " : "\t ";
    }
    // Corners are drawn independently, so reversed ranges such as C9:A2 occur, and a sheet prefix
    // may also land before #REF!.
    void reference(std::string& f) {
        if (pick(0, 2) == 0) sheet(f);
        switch (pick(0, 6)) {
            case 0:
            case 1: cell(f); break;
            case 2:
            case 3:
                cell(f);
                blanks(f);
                f += ':';
                blanks(f);
                cell(f);
                break;
            case 4:
                column(f, pick(0, 1));
                f += ':';
                column(f, pick(0, 1));
                break;
            case 5:
                row(f, pick(0, 1));
                f += ':';
                row(f, pick(0, 1));
                break;
            default: f += "#REF!"; break;
        }
    }
    void primary(std::string& f, int depth) {
        static const char* literals[] = {"1",      "2.5",     "1E+3",     "\"A1\"",   "\"Sheet1!B2\"", "\"it\"\"s A1\"",
                                         "TRUE",   "#N/A",    "#DIV/0!",  "\"é A3\"", "total",         "x.y",
                                         "{1,2}", "_xlpm.x", "\"'a'!A1\""};
        // log10 and A1 also read as cells (column LOG, row 10), so only the parenthesis after
        // them, perhaps behind blanks, marks a call.
        static const char* functions[] = {"SUM", "IF", "log10", "_xlfn.XLOOKUP", "A1", "LAMBDA", "INDEX"};
        // This bounds the recursion: from depth 2 on only references and literals are drawn, so
        // expr is not entered again.
        const uint32_t k = depth > 1 ? pick(0, 5) : pick(0, 8);
        if (k <= 3) {
            reference(f);
        } else if (k <= 5) {
            f += literals[pick(0, std::size(literals) - 1)];
        } else if (k == 6) {
            f += '(';
            expr(f, depth + 1);
            f += ')';
        } else {
            f += functions[pick(0, std::size(functions) - 1)];
            blanks(f);
            f += '(';
            for (uint32_t n = pick(0, 3), i = 0; i < n; ++i) {
                if (i) f += ',';
                // One argument in seven is left empty while its comma stays, which yields calls
                // like SUM(,A1).
                if (pick(0, 6)) expr(f, depth + 1);
            }
            f += ')';
        }
    }
    void expr(std::string& f, int depth) {
        static const char* ops[] = {"+", "-", "*", "/", "^", "&", "=", "<>", "<=", ">=", "<", ">"};
        for (uint32_t n = pick(1, 3), i = 0; i < n; ++i) {
            if (i) {
                blanks(f);
                f += ops[pick(0, std::size(ops) - 1)];
            }
            blanks(f);
            // A minus straight after an operator gives runs such as A1--B2.
            if (pick(0, 6) == 0) f += '-';
            primary(f, depth);
            if (pick(0, 9) == 0) f += '%';
        }
    }
    // One byte inserted, removed or replaced: texts the parser may refuse or read differently.
    void mutate(std::string& f) {
        static const char bytes[] = "$:!'\"()#,. \tA1_%{[\n";
        // The position may equal the size: an insertion then appends, while removal and
        // replacement leave the text as it was. It counts bytes, so a change inside é can leave
        // ill-formed UTF-8.
        const size_t at = pick(0, uint32_t(f.size()));
        // sizeof counts the terminating NUL, so the last index drawn is sizeof - 2, the newline.
        const char b = bytes[pick(0, sizeof bytes - 2)];
        switch (pick(0, 2)) {
            case 0: f.insert(f.begin() + at, b); break;
            case 1:
                if (at < f.size()) f.erase(at, 1);
                break;
            default:
                if (at < f.size()) f[at] = b;
                break;
        }
    }

    // Formulas, edits and the sheet keys of the test all draw from this one engine, so an added or
    // removed draw changes every later case.
    std::mt19937 rng_;
};

TEST(ShiftLexical, AgreesWithTheParserOnRandomFormulasAndEdits) {
    FormulaMaker maker(20261214);
    const char* keys[] = {"sheet1", "other", "my data", "it's", "données", "", "s1"};
    size_t decided = 0, total = 0, changed = 0;
    for (int i = 0; i < 60'000; ++i) {
        const std::string f = maker.formula();
        const StructuralEdit e = maker.edit();
        // Only the first two keys serve as the formula's sheet, so their place in the list
        // matters.
        const char* formula_key = keys[maker.pick(0, 1)];
        // The edit hits the formula's own sheet in about four cases of seven: half directly, plus
        // one in seven of the other half.
        const char* edited_key = maker.pick(0, 1) ? formula_key : keys[maker.pick(0, std::size(keys) - 1)];
        decided += agrees(f, formula_key, edited_key, e);
        // Run again because agrees reports only that a decision was made, not whether it changed
        // the text.
        auto q = detail::shift_references_lexically(f, formula_key, edited_key, e);
        changed += q && q->has_value();
        ++total;
        // Stops at the first disagreement, so one fault does not print thousands of messages.
        if (::testing::Test::HasFailure()) break;
    }
    // The comparison means something only where the lexical path decides (most texts) and
    // where references move (many of them).
    EXPECT_GT(decided * 2, total) << decided << " of " << total;
    EXPECT_GT(changed * 10, total) << changed << " of " << total << " rewritten";
}

}  // namespace
}  // namespace korvane::formula
