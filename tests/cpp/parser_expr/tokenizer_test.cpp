// Tokenizer and cursor: token sequences, spans in characters, literals, and the parse-entry
// limits at their boundaries.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "parser/tokenizer.hpp"

namespace korvane::parser {
namespace {

std::string tokens_text(std::string_view source) {
    auto r = tokenize(source);
    if (!r) return "error: " + r.error().text();
    std::string s;
    for (size_t i = 0; i < r->tokens.size(); ++i) {
        if (i) s += ' ';
        s += tok_debug(r->tokens[i]);
    }
    return s;
}

TEST(Tokenizer, Sequences) {
    struct Case {
        const char* source;
        const char* tokens;
    };
    const Case cases[] = {
        {"", "Eof"},
        {"a = 1 ' note\n\n\nb", "Ident(\"a\") Eq Int(1) Newline Ident(\"b\") Eof"},
        {"\r\nx", "Newline Ident(\"x\") Eof"},
        {"x = a _\n+ b", "Ident(\"x\") Eq Ident(\"a\") Plus Ident(\"b\") Eof"},
        {"x = a _ \t\r\n+ b", "Ident(\"x\") Eq Ident(\"a\") Plus Ident(\"b\") Eof"},
        {"a_\nb", "Ident(\"a_\") Newline Ident(\"b\") Eof"},
        {"a _ b", "Ident(\"a\") Ident(\"b\") Eof"},
        {"\"say \"\"hi\"\"\"", "Str(\"say \\\"hi\\\"\") Eof"},
        {"\"\"", "Str(\"\") Eof"},
        {"\"\"\"\"", "Str(\"\\\"\") Eof"},
        {"x = \"open\nended", "Ident(\"x\") Eq Str(\"open\\nended\") Eof"},
        {"1.5", "Float(1.5) Eof"},
        {"1.", "Int(1) Dot Eof"},
        {".5", "Dot Int(5) Eof"},
        {"1E5", "Float(100000.0) Eof"},
        {"2.5e-3 1D2", "Float(0.0025) Float(100.0) Eof"},
        {"1E", "Int(1) Ident(\"e\") Eof"},
        {"99999999999999999999", "Float(1e20) Eof"},
        {"9223372036854775807", "Int(9223372036854775807) Eof"},
        {"9223372036854775808", "Float(9.223372036854776e18) Eof"},
        {"2.0", "Float(2.0) Eof"},
        {"&H1F &hffff& &O17% &Hx s&Hello 1&\"a\" 2& 3%", "Int(31) Int(65535) Int(15) Amp Ident(\"hx\") Ident(\"s\") Amp Ident(\"hello\") Int(1) Amp Str(\"a\") Int(2) Int(3) Eof"},
        {"x$", "Ident(\"x\") Eof"},
        {"n&", "Ident(\"n\") Amp Eof"},
        {"#1/2/2020#", "Date(43832) Eof"},
        // A bracketed address reads as Range("..."), any other bracketed text as Evaluate("...").
        {"[A1]", "Ident(\"range\") LParen Str(\"A1\") RParen Eof"},
        {"[$B$2:C3].Value", "Ident(\"range\") LParen Str(\"$B$2:C3\") RParen Dot Ident(\"value\") Eof"},
        {"[SUM(A1:A3)]", "Ident(\"evaluate\") LParen Str(\"SUM(A1:A3)\") RParen Eof"},
        {"Rem note", "Ident(\"rem\") Ident(\"note\") Eof"},
        {"a:=1", "Ident(\"a\") ColonEq Int(1) Eof"},
        {"a : b", "Ident(\"a\") Colon Ident(\"b\") Eof"},
        {"<> <= < >= > = + - * / & \\ ^ ( ) , .",
         "Ne Le Lt Ge Gt Eq Plus Minus Star Slash Amp Backslash Caret LParen RParen Comma Dot Eof"},
        {"MixedCase_1", "Ident(\"mixedcase_1\") Eof"},
        {"\"Tab\there\x01\"", "Str(\"Tab\\there\\u{1}\") Eof"},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens_text(c.source), c.tokens) << c.source;
}

// A `#` opens a date literal unless it is a type suffix, a file number or a line without a
// closing `#`; the literal's text must then be a date, a time or both.
TEST(Tokenizer, DateLiterals) {
    struct Case {
        const char* source;
        const char* tokens;
    };
    const Case cases[] = {
        {"d = #3/15/2024#", "Ident(\"d\") Eq Date(45366) Eof"},
        {"#2024-03-15#", "Date(45366) Eof"},
        {"# 3/15/2024 #", "Date(45366) Eof"},
        {"#2/29/2024#", "Date(45351) Eof"},
        {"#3/1/1900#", "Date(61) Eof"},
        {"#1/1/99#", "Date(36161) Eof"},
        {"#3/15/24#", "Date(45366) Eof"},
        {"#3/15/2024 10:30#", "Date(45366, 37800) Eof"},
        {"#2024-03-15 10:30:15 PM#", "Date(45366, 81015) Eof"},
        {"#10:30:00 PM#", "Date(0, 81000) Eof"},
        {"#12:05 am#", "Date(0, 300) Eof"},
        {"#12:00:00 PM#", "Date(0, 43200) Eof"},
        {"If d < #1/2/2020# Then", "Ident(\"if\") Ident(\"d\") Lt Date(43832) Ident(\"then\") Eof"},
        {"Debug.Print #1/2/2020#", "Ident(\"debug\") Dot Ident(\"print\") Date(43832) Eof"},
        // File numbers, type suffixes and directives keep their old reading: the `#` is dropped.
        {"Print #1, x", "Ident(\"print\") Int(1) Comma Ident(\"x\") Eof"},
        {"Write #1, a#", "Ident(\"write\") Int(1) Comma Ident(\"a\") Eof"},
        {"Close #1, #2", "Ident(\"close\") Int(1) Comma Int(2) Eof"},
        {"Open \"f\" For Output As #1", "Ident(\"open\") Str(\"f\") Ident(\"for\") Ident(\"output\") Ident(\"as\") Int(1) Eof"},
        {"Line Input #1, s", "Ident(\"line\") Ident(\"input\") Int(1) Comma Ident(\"s\") Eof"},
        {"x# = 1# / 2#", "Ident(\"x\") Eq Float(1.0) Slash Float(2.0) Eof"},
        {"#If VBA7 Then", "Ident(\"if\") Ident(\"vba7\") Ident(\"then\") Eof"},
        {"#Const X = 1 ' #", "Ident(\"const\") Ident(\"x\") Eq Int(1) Eof"},
        // Invalid texts between two `#` fail, naming the literal as written.
        {"x = #2/30/2024#", "error: invalid date literal: #2/30/2024#"},
        {"x = #13/1/2024#", "error: invalid date literal: #13/1/2024#"},
        {"x = #abc#", "error: invalid date literal: #abc#"},
        {"x = #March 15, 2024#", "error: invalid date literal: #March 15, 2024#"},
        {"x = #3/15/2024 25:00#", "error: invalid date literal: #3/15/2024 25:00#"},
        {"x = #10:61#", "error: invalid date literal: #10:61#"},
        {"x = #13:00 PM#", "error: invalid date literal: #13:00 PM#"},
        {"x = #3/15/2024 10:30 XM#", "error: invalid date literal: #3/15/2024 10:30 XM#"},
        {"x = #3/15/202#", "error: invalid date literal: #3/15/202#"},
        {"x = #24-3-15#", "error: invalid date literal: #24-3-15#"},
        {"x = ##", "error: invalid date literal: ##"},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens_text(c.source), c.tokens) << c.source;

    // The failure is a parse failure that knows where the literal starts (1-based).
    auto bad = tokenize("x = #abc#");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is(FailureCode::Parse));
    EXPECT_EQ(bad.error().detail, 5);
    // A date token's span covers both `#` signs.
    auto ok = tokenize("d = #3/15/2024#");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->spans[2], (ast::SourceSpan{4, 15}));
}

TEST(Tokenizer, SpansCountCharactersNotBytes) {
    // e-acute (two bytes) is dropped, but it still occupies position 0.
    auto r = tokenize("\xC3\xA9 = 1");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->tokens.size(), 3u);
    EXPECT_EQ(r->tokens[0], Tok(TokKind::Eq));
    EXPECT_EQ(r->spans[0], (ast::SourceSpan{2, 3}));
    EXPECT_EQ(r->spans[1], (ast::SourceSpan{4, 5}));
    EXPECT_EQ(r->spans[2], (ast::SourceSpan{5, 5}));

    // A literal holding a four-byte character, then more tokens: offsets stay in characters.
    auto s = tokenize("x = \"\xF0\x9F\x98\x80\" & y\r\nz");
    ASSERT_TRUE(s);
    ASSERT_EQ(s->tokens.size(), 8u);
    EXPECT_EQ(s->tokens[2].text, "\xF0\x9F\x98\x80");
    EXPECT_EQ(s->spans[2], (ast::SourceSpan{4, 7}));  // the quotes and one character
    EXPECT_EQ(s->spans[3], (ast::SourceSpan{8, 9}));  // &
    EXPECT_EQ(s->spans[5], (ast::SourceSpan{11, 13}));  // CR LF is one token over two characters
    EXPECT_EQ(s->spans[7], (ast::SourceSpan{14, 14}));
}

TEST(Tokenizer, BracketedRangeTokensKeepPlacesOfTheirOwn) {
    // [A1] reads as Range("A1"): the name stands on '[', the text on what the brackets hold and
    // ')' on ']'; the unwritten '(' takes no character. NUL bytes are dropped like any unknown
    // character but keep their positions.
    using namespace std::string_view_literals;
    auto r = tokenize("\0x = [A1]\0 + [\xC3\xA9]"sv);
    ASSERT_TRUE(r);
    const std::vector<ast::SourceSpan> expected = {
        {1, 2}, {3, 4},                     // x =
        {5, 6}, {6, 6}, {6, 8}, {8, 9},     // range ( "A1" )
        {11, 12},                           // +
        {13, 14}, {14, 14}, {14, 15}, {15, 16},  // evaluate ( "é" )
        {16, 16},                           // Eof
    };
    EXPECT_EQ(r->spans, expected);
    for (size_t i = 0; i + 1 < r->spans.size(); ++i) EXPECT_LE(r->spans[i].end, r->spans[i + 1].start) << i;
    // Empty brackets hold an empty text, which covers no character either.
    auto empty = tokenize("[]");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->spans, (std::vector<ast::SourceSpan>{{0, 1}, {1, 1}, {1, 1}, {1, 2}, {2, 2}}));
}

TEST(Tokenizer, IdentifierLengthLimit) {
    std::string ok(1024, 'a');
    auto r = tokenize(ok);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tokens[0].text.size(), 1024u);
    auto bad = tokenize("x = " + std::string(1025, 'B'));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "VBA identifier is too long (1025 characters; maximum is 1024)");
}

TEST(Tokenizer, SourceSizeLimit) {
    std::string src = "x" + std::string(4'194'303, ' ');
    ASSERT_EQ(src.size(), 4'194'304u);
    auto r = tokenize_for_parse(src);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->tokens.size(), 2u);
    src.push_back(' ');
    auto bad = tokenize_for_parse(src);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "VBA source is too long (4194305 bytes; maximum is 4194304)");
}

TEST(Tokenizer, TokenCountLimit) {
    std::string src;
    src.reserve(2'000'002);
    for (int i = 0; i < 1'000'000; ++i) src += "a ";
    auto r = tokenize_for_parse(src);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->tokens.size(), 1'000'001u);
    EXPECT_EQ(r->tokens.back(), Tok(TokKind::Eof));
    EXPECT_EQ(r->spans.back(), (ast::SourceSpan{2'000'000, 2'000'000}));
    src += "a";
    auto bad = tokenize_for_parse(src);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "VBA source has too many tokens (1000001; maximum is 1000000)");
}

TEST(Cursor, OperationsAndMessages) {
    auto p = testing::parser_for(", x");
    auto id = p.consume_ident();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), "expected identifier, got Comma");
    EXPECT_EQ(p.pos, 1u);  // the comma was consumed

    auto q = testing::parser_for("\nthen");
    auto st = q.expect_ident("then");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "expected 'then', got Newline");
    EXPECT_EQ(q.pos, 0u);

    auto r = testing::parser_for("(1");
    r.bump();
    r.bump();
    auto rp = r.expect_tok(TokKind::RParen);
    ASSERT_FALSE(rp);
    EXPECT_EQ(rp.error(), "expected RParen, got Eof");
    EXPECT_EQ(r.advance(), Tok(TokKind::Eof));  // at the end: Eof, no move
    EXPECT_EQ(r.pos, 2u);

    auto s = testing::parser_for(": : x");
    ASSERT_TRUE(s.eat_stmt_end());
    EXPECT_TRUE(s.is_ident("x"));
    auto t = testing::parser_for("x");
    auto e = t.eat_stmt_end();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "expected newline, got Ident(\"x\")");

    auto u = testing::parser_for("a b\nc");
    u.skip_to_eol();
    EXPECT_TRUE(u.is_ident("c"));
    u.skip_to_eol();
    EXPECT_TRUE(u.at_eof());

    auto v = testing::parser_for("42");
    auto str = v.consume_str();
    ASSERT_FALSE(str);
    EXPECT_EQ(str.error(), "expected string literal, got Int(42)");

    auto w = testing::parser_for("end sub");
    auto ek = w.consume_end_kw("function");
    ASSERT_FALSE(ek);
    EXPECT_EQ(ek.error(), "expected 'function', got Ident(\"sub\")");

    EXPECT_TRUE(testing::parser_for("else if").is_elseif());
    EXPECT_TRUE(testing::parser_for("elseif").is_elseif());
    EXPECT_FALSE(testing::parser_for("else").is_elseif());
    EXPECT_TRUE(testing::parser_for("end select").is_end_kw());
}

}  // namespace
}  // namespace korvane::parser
