// TEXTSPLIT, TEXTBEFORE and TEXTAFTER.
#include "support.hpp"

namespace korvane::formula::testing {
namespace {

// Row delimiters cut the text into rows and column delimiters cut the rows into cells; short rows
// are filled up to the widest. "a,b;c" thus gives a 2x2 array whose last cell is #N/A, or the
// sixth argument when one is given. A result of one piece is a plain value, not a 1x1 array.
TEST(TextSplit, Splitting) {
    // A1 and A2 overlap on purpose: at the same position the longer delimiter must win, or "1ab2"
    // would split into "1" and "b2". B2 is left unset, so the range B1:B3 contains a blank, which
    // is refused as an empty delimiter.
    const CellMap cells = make_cells({{"A1", Variant::str("a")},
                                      {"A2", Variant::str("ab")},
                                      {"B1", Variant::str(",")},
                                      {"B3", Variant::str(";")}});
    // The size limits apply to the filled array. 9,999 semicolons and then 9,999 commas make
    // 10,000 rows, the last with 10,000 cells, so the shape is 10000 x 10000 although there are
    // few pieces. In the last case the rows hold 1, 1 and 5 pieces, a 3x5 array with 8 filled
    // cells: 8 times 40,000,000 bytes plus the 7 letters is 320,000,007.
    check_all(
        {
            {R"x(=TEXTSPLIT("a,b,,c", ","))x", "[1x4 Sa Sb S Sc]"},
            {R"x(=TEXTSPLIT("a,b,,c", ",", , TRUE))x", "[1x3 Sa Sb Sc]"},
            {R"x(=TEXTSPLIT("a,b;c", ",", ";"))x", "[2x2 Sa Sb Sc S#N/A]"},
            {R"x(=TEXTSPLIT("a,b;c", ",", ";", , , ""))x", "[2x2 Sa Sb Sc S]"},
            {R"x(=TEXTSPLIT("a,b;c", ",", ";", , , 0))x", "[2x2 Sa Sb Sc S0]"},
            {R"x(=TEXTSPLIT("abc", ","))x", "Sabc"},
            {R"x(=TEXTSPLIT("", ","))x", "S"},
            {R"x(=TEXTSPLIT("", ",", , TRUE))x", "_"},
            {R"x(=TEXTSPLIT("a,b", ""))x", "!TEXTSPLIT: at least one delimiter is required"},
            {R"x(=TEXTSPLIT("a;b", "", ";"))x", "[2x1 Sa Sb]"},
            {R"x(=TEXTSPLIT("1ab2", A1:A2))x", "[1x2 S1 S2]"},
            {R"x(=TEXTSPLIT("1ab2", {"a","ab"}))x", "[1x2 S1 S2]"},
            {R"x(=TEXTSPLIT("1,2", B1:B3))x", "!TEXTSPLIT: delimiter cannot be empty"},
            {R"x(=TEXTSPLIT("aXbxc", "x", , , 1))x", "[1x3 Sa Sb Sc]"},
            {R"x(=TEXTSPLIT("aXbxc", "x"))x", "[1x2 SaXb Sc]"},
            {R"x(=TEXTSPLIT("aXbxc", "x", , , 2))x", "E#VALUE!"},
            {R"x(=TEXTSPLIT("a,", ","))x", "[1x2 Sa S]"},
            {R"x(=TEXTSPLIT("a,", ",", , TRUE))x", "Sa"},
            {R"x(=TEXTSPLIT("a;;b", ",", ";", TRUE))x", "[2x1 Sa Sb]"},
            // Lower-cased character by character: Σ matches σ wherever it stands.
            {R"x(=TEXTSPLIT("ΟΔΟΣ", "σ", , , 1))x", "[1x2 SΟΔΟ S]"},
            {R"x(=TEXTSPLIT("xİy", "i", , , 1))x", "[1x2 Sx Sy]"},
            {R"x(=TEXTSPLIT("STRASSE-straße", "ß", , , 1))x", "[1x2 SSTRASSE-stra Se]"},
            {R"x(=TEXTSPLIT(REPT(";", 9999)&REPT(",", 9999), ",", ";"))x",
             "!Array result too large (10000 x 10000 elements); maximum is 10,000,000"},
            // Shapes far past the limit are counted before any piece is kept, so these fail at once.
            {R"x(=TEXTSPLIT(REPT(";", 20000000), ",", ";"))x",
             "!Array result too large (20000001 x 1 elements); maximum is 10,000,000"},
            {R"x(=TEXTSPLIT(REPT(",", 20000000), ","))x",
             "!Array result too large (1 x 20000001 elements); maximum is 10,000,000"},
            {R"x(=TEXTSPLIT(REPT("a;", 5000000)&"b,c", ",", ";"))x",
             "!Array result too large (5000001 x 2 elements); maximum is 10,000,000"},
            {R"x(=TEXTSPLIT("a;b;c,d,e,f,g", ",", ";", , , REPT("x", 40000000)))x",
             "!Text result too large (320000007 bytes); maximum is 268,435,456"},
        },
        cells);
}

// Positive instances count from the start and negative ones from the end. Matches do not overlap,
// so "aaa" holds "aa" just once. An empty delimiter matches at the start for a positive instance
// and at the end for a negative one.
TEST(TextSplit, BeforeAndAfter) {
    // A fifth argument of 1 makes the end of the text count as one more delimiter: in "a-b"
    // instance 2 is then the end, and TEXTBEFORE returns the whole text. An error passed as
    // if_not_found does no harm when the delimiter is found. The text length bounds the instance:
    // in "abc" instance 3 is merely not found, 4 is #VALUE!, and counts as large as 1E+300 must
    // end there too.
    check_all({
        {R"x(=TEXTBEFORE("a-b-c", "-"))x", "Sa"},
        {R"x(=TEXTBEFORE("a-b-c", "-", 2))x", "Sa-b"},
        {R"x(=TEXTBEFORE("a-b-c", "-", -1))x", "Sa-b"},
        {R"x(=TEXTAFTER("a-b-c", "-"))x", "Sb-c"},
        {R"x(=TEXTAFTER("a-b-c", "-", -1))x", "Sc"},
        {R"x(=TEXTAFTER("a-b-c", "-", -2))x", "Sb-c"},
        {R"x(=TEXTBEFORE("abc", "-"))x", "E#N/A"},
        {R"x(=TEXTBEFORE("abc", "-", 1, 0, 0, "none"))x", "Snone"},
        {R"x(=TEXTBEFORE("a-c", "-", 1, 0, 0, NA()))x", "Sa"},
        // The instance is cut toward zero.
        {R"x(=TEXTAFTER("123 the 456 the 891", "the", 1.6))x", "S 456 the 891"},
        {R"x(=TEXTAFTER("123 the 456 the 891", "the", -1.6))x", "S 891"},
        {R"x(=TEXTBEFORE("abc", "b", 1.5))x", "Sa"},
        // Instance 0, an instance past the text's length and a delimiter longer than the text
        // are #VALUE!, if_not_found or not.
        {R"x(=TEXTBEFORE("abc", "-", 0))x", "E#VALUE!"},
        {R"x(=TEXTBEFORE("abc", "-", 0.4, , , "none"))x", "E#VALUE!"},
        {R"x(=TEXTBEFORE("abc", "", 0))x", "E#VALUE!"},
        {R"x(=TEXTAFTER("abc", "-", 4, , , "none"))x", "E#VALUE!"},
        {R"x(=TEXTAFTER("abc", "-", -4))x", "E#VALUE!"},
        {R"x(=TEXTAFTER("ab", "abc", 1, , , "none"))x", "E#VALUE!"},
        {R"x(=TEXTBEFORE("ab", "abc"))x", "E#VALUE!"},
        {R"x(=TEXTAFTER("abc", "-", 3, , , "none"))x", "Snone"},
        // A blank if_not_found gives the empty text.
        {R"x(=TEXTAFTER("abc", "-", 1, , , ))x", "S"},
        {R"x(=TEXTBEFORE("abc", "-", 1, 0, 0, Z99))x", "S"},
        {R"x(=TEXTBEFORE("abc", "b", 1, 2))x", "E#VALUE!"},
        {R"x(=TEXTBEFORE("abc", "", 1, 2))x", "E#VALUE!"},
        {R"x(=TEXTBEFORE("abc", "-", 1, 0, 1))x", "Sabc"},
        {R"x(=TEXTAFTER("abc", "-", 1, 0, 1))x", "S"},
        {R"x(=TEXTAFTER("a-b", "-", -1, 0, 1))x", "S"},
        {R"x(=TEXTBEFORE("a-b", "-", 2, 0, 1))x", "Sa-b"},
        {R"x(=TEXTBEFORE("abc", ""))x", "S"},
        {R"x(=TEXTAFTER("abc", ""))x", "Sabc"},
        {R"x(=TEXTBEFORE("abc", "", -1))x", "Sabc"},
        {R"x(=TEXTBEFORE("aaa", "aa", 2))x", "E#N/A"},
        {R"x(=TEXTAFTER("aXb", "x", 1, 1))x", "Sb"},
        {R"x(=TEXTAFTER("ΟΔΟΣ ΚΑΙ", "σ", 1, 1))x", "S ΚΑΙ"},
        {R"x(=TEXTBEFORE("a-b-c", "-", -1E+300))x", "E#VALUE!"},
        {R"x(=TEXTBEFORE("a-b-c", "-", 1E+18))x", "E#VALUE!"},
        {R"x(=TEXTBEFORE("a"))x", "!TEXTBEFORE requires at least 2 arguments"},
        {R"x(=TEXTAFTER("a"))x", "!TEXTAFTER requires at least 2 arguments"},
    });
}

}  // namespace
}  // namespace korvane::formula::testing
