// Tokens of VBA source. Every word, keyword or not, is an identifier token holding its
// lower-case text; the parsers compare that text.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::parser {

// The token kinds, in this order. `Date` is a date literal (#3/15/2024#, #10:30 PM#).
enum class TokKind : uint8_t {
    Int = 0, Float, Str, Ident, Eq, Ne, Lt, Le, Gt, Ge, Plus, Minus, Star, Slash, Amp, Backslash,
    Caret, LParen, RParen, Comma, Dot, ColonEq, Colon, Newline, Eof, Date, Semicolon
};

// Name of a kind as written in messages ("RParen", "Newline").
const char* tok_kind_name(TokKind k);

struct Tok {
    TokKind kind = TokKind::Eof;
    int64_t int_value = 0;    // Int; Date: the day serial
    double float_value = 0;   // Float
    int32_t seconds = 0;      // Date: seconds after midnight (0 to 86399)
    // Int, Float: the type character written after the number (% Integer, & Long, ! Single,
    // # Double, @ Currency), 0 for none. A &H or &O number without one names the type its
    // digits make (4 hex digits or fewer an Integer, else a Long). Ident: the type character
    // written right after the name (those and $ String); the character itself is not part of
    // the name, and a & stays an Amp token after it.
    char suffix = 0;
    // A Float with the @ character and no exponent whose amount lies in Currency's range: its
    // exact count of ten-thousandths is in int_value.
    bool exact_currency = false;
    std::string text;         // Str, Ident (lower-case)
    // A blank or tab stands right before the token on its line (a line continuation does not
    // count): "Show .Range(x)" passes a member of the With target, "ws.Range(x)" and
    // "ws _<newline>.Range(x)" reach a member of ws.
    bool spaced = false;

    Tok() = default;
    Tok(TokKind k) : kind(k) {}  // NOLINT: a payload-free kind converts to its token
    static Tok integer(int64_t v) { Tok t(TokKind::Int); t.int_value = v; return t; }
    static Tok floating(double v) { Tok t(TokKind::Float); t.float_value = v; return t; }
    static Tok str(std::string s) { Tok t(TokKind::Str); t.text = std::move(s); return t; }
    static Tok ident(std::string s) { Tok t(TokKind::Ident); t.text = std::move(s); return t; }
    static Tok date(int64_t day, int32_t secs) { Tok t(TokKind::Date); t.int_value = day; t.seconds = secs; return t; }

    bool is(TokKind k) const noexcept { return kind == k; }
    bool is_ident(std::string_view word) const noexcept { return kind == TokKind::Ident && text == word; }

    // Same kind and, for Int, Float, Str, Ident and Date, equal payloads (floats numerically).
    bool operator==(const Tok& o) const noexcept;
};

// Debug form used in messages: `Newline`, `Int(12)`, `Float(1.5)`, `Str("a\"b")`, `Ident("x")`,
// `Date(45366)` (a day serial), `Date(45366, 37800)` (a serial and seconds after midnight).
std::string tok_debug(const Tok& t);
void append_tok_debug(std::string& out, const Tok& t);

}  // namespace korvane::parser
