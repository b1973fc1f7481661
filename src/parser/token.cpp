// Token kinds, equality and the debug form used in parse messages.
#include "parser/token.hpp"

#include <cstdio>

#include "base/debug_text.hpp"
#include "base/numtext.hpp"
#include "base/utf8.hpp"

namespace korvane::parser {

// Gives tokens a readable name, a payload-aware equality and a debug text. The debug form starts
// with the kind's name and adds a payload in parentheses for the five kinds that carry one. The
// appending function does the work on the caller's string, and the returning one wraps it.
const char* tok_kind_name(TokKind k) {
    // Indexed by the enum's numeric value, so the order must match TokKind exactly: Date is 25 and
    // reads names[25]. A value past the table gives "?".
    static const char* const names[] = {"Int",   "Float",  "Str",    "Ident", "Eq",       "Ne",    "Lt",
                                        "Le",    "Gt",     "Ge",     "Plus",  "Minus",    "Star",  "Slash",
                                        "Amp",   "Backslash", "Caret", "LParen", "RParen", "Comma", "Dot",
                                        "ColonEq", "Colon", "Newline", "Eof", "Date", "Semicolon"};
    auto i = static_cast<size_t>(k);
    return i < sizeof(names) / sizeof(names[0]) ? names[i] : "?";
}

// Spacing and exact_currency never take part.
bool Tok::operator==(const Tok& o) const noexcept {
    if (kind != o.kind) return false;
    switch (kind) {
        case TokKind::Int: return int_value == o.int_value && suffix == o.suffix;
        case TokKind::Date: return int_value == o.int_value && seconds == o.seconds;
        case TokKind::Float: return float_value == o.float_value && suffix == o.suffix;
        case TokKind::Str:
        // The suffix is not compared here, so n% equals n, while 5& differs from 5%.
        case TokKind::Ident: return text == o.text;
        default: return true;
    }
}

void append_tok_debug(std::string& out, const Tok& t) {
    out += tok_kind_name(t.kind);
    switch (t.kind) {
        case TokKind::Int:
            out.push_back('(');
            append_int(out, t.int_value);
            out.push_back(')');
            break;
        case TokKind::Date:
            out.push_back('(');
            append_int(out, t.int_value);
            // Midnight is left out: day 45366 prints Date(45366), and with 37800 seconds
            // Date(45366, 37800).
            if (t.seconds != 0) {
                out += ", ";
                append_int(out, t.seconds);
            }
            out.push_back(')');
            break;
        case TokKind::Float:
            out.push_back('(');
            append_float_debug(out, t.float_value);
            out.push_back(')');
            break;
        case TokKind::Str:
        case TokKind::Ident:
            out.push_back('(');
            append_debug_quoted(out, t.text);
            out.push_back(')');
            break;
        default: break;
    }
}

std::string tok_debug(const Tok& t) {
    std::string s;
    append_tok_debug(s, t);
    return s;
}

}  // namespace korvane::parser
