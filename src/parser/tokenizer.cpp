// The VBA tokenizer: one pass over the source's characters. Positions are counted in Unicode
// scalar values; limits in UTF-8 bytes (the source) and characters (identifiers).
#include "parser/tokenizer.hpp"

#include <algorithm>
#include <limits>

#include "base/numtext.hpp"
#include "base/utf8.hpp"
#include "parser/date_literal.hpp"
#include "types/a1.hpp"

namespace korvane::parser {

namespace {

bool is_ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The statements whose file-number argument is written with a `#` (Print #1, ..., Open ... As
// #1, Close #1): after these words a `#` is no date literal.
bool takes_file_number(std::string_view word) {
    static constexpr std::string_view kWords[] = {"print", "write", "input", "get",  "put",  "close",
                                                  "lock",  "unlock", "seek", "width", "as"};
    for (std::string_view w : kWords)
        if (word == w) return true;
    return false;
}

// What the scan remembers of the tokens before a `#`, to tell a date literal from a type
// suffix (x#, 1#) and from a file number (Print #1, Close #1, #2).
struct Recent {
    TokKind last = TokKind::Newline;
    TokKind before_last = TokKind::Newline;
    uint32_t last_end = 0;
    std::string last_word;  // the last token's text when it is an identifier
    std::string head;       // the first word of the current statement
    bool at_statement_start = true;

    void note(const Tok& t, uint32_t end) {
        before_last = last;
        last = t.kind;
        last_end = end;
        last_word = t.kind == TokKind::Ident ? t.text : std::string();
        if (t.kind == TokKind::Newline || t.kind == TokKind::Colon) {
            at_statement_start = true;
            head.clear();
        } else if (at_statement_start) {
            at_statement_start = false;
            if (t.kind == TokKind::Ident) head = t.text;
        }
    }
    // A `#` at character `at` that cannot open a date literal.
    bool hash_is_not_a_date(uint32_t at) const {
        const bool adjacent = last_end == at && at != 0;
        if (adjacent && (last == TokKind::Ident || last == TokKind::Int || last == TokKind::Float)) return true;
        if (last == TokKind::Ident && before_last != TokKind::Dot && takes_file_number(last_word)) return true;
        return last == TokKind::Comma && head == "close";
    }
};

bool is_ident_char(int c) { return c >= 0 && (is_ascii_letter(static_cast<unsigned char>(c)) || is_digit(static_cast<unsigned char>(c)) || c == '_'); }

// The type character written right after a number literal that ends before byte `at`, or 0.
// % ! # @ follow a number only as its type; & is the Long type unless a name, a number, a text
// or a parenthesis follows it directly (1&"x" joins texts).
char number_suffix(std::string_view src, size_t at) {
    if (at >= src.size()) return 0;
    const char c = src[at];
    if (c == '%' || c == '!' || c == '#' || c == '@') return c;
    if (c != '&') return 0;
    const int next = at + 1 < src.size() ? static_cast<unsigned char>(src[at + 1]) : -1;
    return is_ident_char(next) || next == '"' || next == '(' ? 0 : '&';
}

bool is_radix_digit(unsigned char c, int radix) {
    if (radix == 8) return c >= '0' && c <= '7';
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The length in bytes of a &H (hexadecimal) or &O (octal) number literal starting at byte `at`
// (the `&`), its type character included; 0 when the text there is no such literal (the word
// after & holds other letters, as in s&Header, or no digit follows).
size_t radix_literal_length(std::string_view src, size_t at) {
    if (at + 2 >= src.size()) return 0;
    const char letter = src[at + 1];
    const int radix = letter == 'h' || letter == 'H' ? 16 : letter == 'o' || letter == 'O' ? 8 : 0;
    if (!radix) return 0;
    size_t k = at + 2;
    while (k < src.size() && is_radix_digit(static_cast<unsigned char>(src[k]), radix)) ++k;
    if (k == at + 2) return 0;
    if (k < src.size() && is_ident_char(static_cast<unsigned char>(src[k]))) return 0;
    if (k < src.size() && (src[k] == '&' || src[k] == '%')) {
        const int next = k + 1 < src.size() ? static_cast<unsigned char>(src[k + 1]) : -1;
        if (src[k] == '%' || !(is_ident_char(next) || next == '"' || next == '(')) ++k;
    }
    return k - at;
}

// The token of a &H or &O literal (text as measured by radix_literal_length). Without a type
// character up to 16 bits of digits make an Integer and up to 32 a Long, the digits read as
// the type's two's complement (&HFFFF is -1, &HFFFFFFFF is -1); with & a Long (&HFFFF& is
// 65535), with % an Integer. Digits past 32 bits make a whole number of no VBA type.
Tok radix_literal(std::string_view text) {
    const int radix = text[1] == 'h' || text[1] == 'H' ? 16 : 8;
    char sfx = 0;
    if (text.back() == '&' || text.back() == '%') {
        sfx = text.back();
        text.remove_suffix(1);
    }
    uint64_t v = 0;
    bool wide = false;
    for (char c : text.substr(2)) {
        const unsigned d = is_digit(static_cast<unsigned char>(c)) ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
        if (v > (std::numeric_limits<uint64_t>::max() - d) / unsigned(radix)) wide = true;
        v = v * unsigned(radix) + d;
    }
    if (wide || v > 0xFFFFFFFFull) return Tok::integer(static_cast<int64_t>(v));
    if (!sfx) sfx = v <= 0xFFFF ? '%' : '&';
    int64_t n = static_cast<int64_t>(v);
    if (sfx == '%' && v <= 0xFFFF) n = static_cast<int16_t>(static_cast<uint16_t>(v));
    if (sfx == '&') n = static_cast<int32_t>(static_cast<uint32_t>(v));
    Tok t = Tok::integer(n);
    t.suffix = sfx;
    return t;
}

// Scans the whole source. At most `store_limit` tokens are kept (the rest are only counted, so
// that an oversized source does not build a huge list just to be refused); `count` receives
// the number of tokens before Eof.
Result<TokenList> scan(std::string_view src, size_t store_limit, size_t& count) {
    TokenList out;
    count = 0;
    bool last_newline = false;
    size_t i = 0;       // byte index
    uint32_t ci = 0;    // character index
    const size_t n = src.size();

    Recent recent;
    bool blank_before = false;  // a blank or tab since the last token, on the same line
    auto emit = [&](Tok t, uint32_t start) {
        t.spaced = blank_before;
        blank_before = false;
        last_newline = t.kind == TokKind::Newline;
        recent.note(t, ci);
        ++count;
        if (out.tokens.size() < store_limit) {
            out.tokens.push_back(std::move(t));
            out.spans.push_back(ast::SourceSpan{start, ci});
        }
    };
    // Advances over one character (any width) and returns it.
    auto step = [&]() -> char32_t {
        unsigned char b = static_cast<unsigned char>(src[i]);
        ++ci;
        if (b < 0x80) {
            ++i;
            return b;
        }
        return utf8::next(src, i);
    };
    auto peek_byte = [&](size_t k) -> int {
        return i + k < n ? static_cast<unsigned char>(src[i + k]) : -1;
    };

    while (i < n) {
        const uint32_t start = ci;
        const unsigned char c = static_cast<unsigned char>(src[i]);
        switch (c) {
            case ' ':
            case '\t':
                step();
                blank_before = true;
                continue;
            case '\r':
            case '\n': {
                step();
                if (c == '\r' && peek_byte(0) == '\n') step();
                if (!last_newline) emit(Tok(TokKind::Newline), start);
                continue;
            }
            case '\'':
                while (i < n && src[i] != '\r' && src[i] != '\n') step();
                continue;
            case '"': {
                step();
                std::string text;
                while (i < n) {
                    if (src[i] == '"') {
                        step();
                        if (peek_byte(0) == '"') {
                            step();
                            text.push_back('"');
                            continue;
                        }
                        break;
                    }
                    unsigned char b = static_cast<unsigned char>(src[i]);
                    if (b < 0x80) {
                        text.push_back(static_cast<char>(b));
                        step();
                    } else {
                        utf8::append(text, step());
                    }
                }
                emit(Tok::str(std::move(text)), start);
                continue;
            }
            case '_': {
                step();
                while (i < n && (src[i] == ' ' || src[i] == '\t')) step();
                if (i < n && (src[i] == '\r' || src[i] == '\n')) {
                    bool cr = src[i] == '\r';
                    step();
                    if (cr && peek_byte(0) == '\n') step();
                }
                // What follows a line continuation continues the expression: "ws _" then
                // ".Range(x)" on the next line is still ws.Range(x).
                while (i < n && (src[i] == ' ' || src[i] == '\t')) step();
                blank_before = false;
                continue;
            }
            case '=': step(); emit(Tok(TokKind::Eq), start); continue;
            case '<':
                step();
                if (peek_byte(0) == '>') {
                    step();
                    emit(Tok(TokKind::Ne), start);
                } else if (peek_byte(0) == '=') {
                    step();
                    emit(Tok(TokKind::Le), start);
                } else {
                    emit(Tok(TokKind::Lt), start);
                }
                continue;
            case '>':
                step();
                if (peek_byte(0) == '=') {
                    step();
                    emit(Tok(TokKind::Ge), start);
                } else {
                    emit(Tok(TokKind::Gt), start);
                }
                continue;
            case ':':
                step();
                if (peek_byte(0) == '=') {
                    step();
                    emit(Tok(TokKind::ColonEq), start);
                } else {
                    emit(Tok(TokKind::Colon), start);
                }
                continue;
            case '+': step(); emit(Tok(TokKind::Plus), start); continue;
            case '-': step(); emit(Tok(TokKind::Minus), start); continue;
            case '*': step(); emit(Tok(TokKind::Star), start); continue;
            case '/': step(); emit(Tok(TokKind::Slash), start); continue;
            case '&':
                if (size_t len = radix_literal_length(src, i)) {
                    Tok t = radix_literal(src.substr(i, len));
                    while (len--) step();
                    emit(std::move(t), start);
                    continue;
                }
                step();
                emit(Tok(TokKind::Amp), start);
                continue;
            case '\\': step(); emit(Tok(TokKind::Backslash), start); continue;
            case '^': step(); emit(Tok(TokKind::Caret), start); continue;
            case '(': step(); emit(Tok(TokKind::LParen), start); continue;
            case ')': step(); emit(Tok(TokKind::RParen), start); continue;
            case ',': step(); emit(Tok(TokKind::Comma), start); continue;
            // Debug.Print a; b and Print #1, a; b join their items with nothing between them.
            case ';': step(); emit(Tok(TokKind::Semicolon), start); continue;
            case '.': step(); emit(Tok(TokKind::Dot), start); continue;
            case '[': {
                // [A1:B3] names a range of the active sheet and reads as Range("A1:B3"); any
                // other bracketed text ([SUM(A1:A3)]) is a formula evaluated where it stands,
                // as Evaluate("SUM(A1:A3)"). The brackets close on the same line.
                size_t end = i + 1;
                while (end < n && src[end] != ']' && src[end] != '\n' && src[end] != '\r') ++end;
                if (end >= n || src[end] != ']') break;
                std::string text(src.substr(i + 1, end - i - 1));
                const bool address = types::parse_range_addr(text).has_value() || types::parse_cell_addr(text).has_value();
                // Each of the four tokens keeps a place of its own, so that a failure at any
                // of them points at the right character: the name stands on '[', the text on
                // what the brackets hold and ')' on ']'; '(' is written nowhere and takes no
                // character.
                step();
                emit(Tok::ident(address ? "range" : "evaluate"), start);
                emit(Tok(TokKind::LParen), ci);
                const uint32_t text_start = ci;
                while (i < end) step();
                emit(Tok::str(std::move(text)), text_start);
                const uint32_t close = ci;
                step();
                emit(Tok(TokKind::RParen), close);
                continue;
            }
            case '#': {
                // A date literal runs to the next `#` of the same line over the characters a
                // date can hold. A `#` without one (a type suffix, a file number, #If) is
                // dropped like any other unknown character.
                step();
                if (recent.hash_is_not_a_date(start)) continue;
                size_t end = i;
                while (end < n && src[end] != '#' && is_date_literal_char(src[end])) ++end;
                if (end >= n || src[end] != '#') continue;
                std::string_view text = src.substr(i, end - i);
                auto value = parse_date_literal(text);
                if (!value) {
                    return fail(FailureCode::Parse, "invalid date literal: #" + std::string(text) + "#",
                                static_cast<int32_t>(start) + 1);
                }
                while (i <= end) step();
                emit(Tok::date(value->day, value->seconds), start);
                continue;
            }
            default: break;
        }
        if (is_digit(c)) {
            size_t b0 = i;
            while (i < n && is_digit(static_cast<unsigned char>(src[i]))) step();
            bool fraction = false;
            if (peek_byte(0) == '.' && peek_byte(1) >= 0 && is_digit(static_cast<unsigned char>(peek_byte(1)))) {
                step();
                while (i < n && is_digit(static_cast<unsigned char>(src[i]))) step();
                fraction = true;
            }
            // An exponent (1E+16, 2.5e-3, 1D3 as the editor may keep it) makes a Double.
            const int e = peek_byte(0);
            const int sign = peek_byte(1);
            const size_t digit_at = (sign == '+' || sign == '-') ? 2 : 1;
            const int first_digit = peek_byte(digit_at);
            if ((e == 'e' || e == 'E' || e == 'd' || e == 'D') && first_digit >= 0 &&
                is_digit(static_cast<unsigned char>(first_digit))) {
                std::string text(src.substr(b0, i - b0));
                text += 'e';
                for (size_t k = 0; k < digit_at; ++k) step();
                const size_t exp_at = i - (digit_at - 1);
                while (i < n && is_digit(static_cast<unsigned char>(src[i]))) step();
                text += src.substr(exp_at, i - exp_at);
                auto v = parse_f64(text);
                Tok t = Tok::floating(v.value_or(std::numeric_limits<double>::infinity()));
                if (const char sfx = number_suffix(src, i)) {
                    step();
                    t.suffix = sfx;
                }
                emit(std::move(t), start);
                continue;
            }
            Tok t;
            if (fraction) {
                t = Tok::floating(parse_f64_decimal(src.substr(b0, i - b0)).value_or(0.0));
            } else {
                std::string_view digits = src.substr(b0, i - b0);
                if (auto v = parse_i64(digits)) t = Tok::integer(*v);
                else t = Tok::floating(parse_f64_decimal(digits).value_or(std::numeric_limits<double>::infinity()));
            }
            if (const char sfx = number_suffix(src, i)) {
                // 5# is a Double, 5! a Single, 5@ a Currency: the literal is that type's number.
                if (t.kind == TokKind::Int && (sfx == '#' || sfx == '!' || sfx == '@'))
                    t = Tok::floating(static_cast<double>(t.int_value));
                // A Currency literal keeps every digit it writes (to 4 decimals, ties to even).
                if (sfx == '@')
                    if (auto units = parse_scaled_decimal(src.substr(b0, i - b0), 4)) {
                        t.int_value = *units;
                        t.exact_currency = true;
                    }
                step();
                t.suffix = sfx;
            }
            emit(std::move(t), start);
            continue;
        }
        if (is_ascii_letter(c)) {
            size_t b0 = i;
            while (i < n) {
                unsigned char d = static_cast<unsigned char>(src[i]);
                if (!(is_ascii_letter(d) || is_digit(d) || d == '_')) break;
                step();
            }
            size_t len = i - b0;  // ASCII only: bytes are characters
            if (len > kMaxIdentifierChars) {
                return fail(FailureCode::Parse,
                            "VBA identifier is too long (" + std::to_string(len) + " characters; maximum is " +
                                std::to_string(kMaxIdentifierChars) + ")",
                            start >= size_t(INT32_MAX) ? 0 : static_cast<int32_t>(start) + 1);
            }
            std::string text(src.substr(b0, len));
            for (auto& ch : text)
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            Tok t = Tok::ident(std::move(text));
            // A type character right after a name (n%, s$, d#, f!, c@, l&) declares the
            // variable's type where the name is declared; elsewhere the character is dropped
            // below (or, for &, read as a token) as before. & counts as a type character only
            // where it cannot join texts (l&, l&(10), l& =), as for a number.
            if (i < n) {
                const char tc = src[i];
                if (tc == '%' || tc == '$' || tc == '!' || tc == '#' || tc == '@') {
                    t.suffix = tc;
                } else if (tc == '&') {
                    const int next = i + 1 < n ? static_cast<unsigned char>(src[i + 1]) : -1;
                    if (!is_ident_char(next) && next != '"') t.suffix = '&';
                }
            }
            emit(std::move(t), start);
            continue;
        }
        // Any other character is dropped without a token.
        step();
    }
    out.tokens.emplace_back(TokKind::Eof);
    out.spans.push_back(ast::SourceSpan{ci, ci});
    return out;
}

}  // namespace

Result<TokenList> tokenize(std::string_view source) {
    size_t count = 0;
    return scan(source, std::numeric_limits<size_t>::max(), count);
}

Result<TokenList> tokenize_for_parse(std::string_view source) {
    if (source.size() > kMaxSourceBytes) {
        return fail("VBA source is too long (" + std::to_string(source.size()) + " bytes; maximum is " +
                    std::to_string(kMaxSourceBytes) + ")");
    }
    size_t count = 0;
    auto r = scan(source, kMaxTokens, count);
    if (!r) return r;
    if (count > kMaxTokens) {
        return fail("VBA source has too many tokens (" + std::to_string(count) + "; maximum is " +
                    std::to_string(kMaxTokens) + ")");
    }
    return r;
}

void drop_library_qualifiers(TokenList& list) {
    // The modules of the VBA library that a qualified name may name after "VBA.".
    static constexpr std::string_view kModules[] = {"interaction", "filesystem", "strings", "conversion",
                                                    "datetime",    "math",       "information", "financial"};
    auto& toks = list.tokens;
    auto& spans = list.spans;
    auto ident_at = [&](size_t i) { return i < toks.size() && toks[i].is(TokKind::Ident); };
    auto dot_at = [&](size_t i) { return i < toks.size() && toks[i].is(TokKind::Dot) && !toks[i].spaced; };
    size_t out = 0;
    for (size_t i = 0; i < toks.size();) {
        const bool member = out > 0 && toks[out - 1].is(TokKind::Dot);
        if (!member && toks[i].is_ident("vba") && toks[i].suffix == 0 && dot_at(i + 1) && ident_at(i + 2)) {
            size_t name = i + 2;
            if (dot_at(name + 1) && ident_at(name + 2) &&
                std::find(std::begin(kModules), std::end(kModules), toks[name].text) != std::end(kModules))
                name += 2;
            toks[name].spaced = toks[i].spaced;
            spans[name].start = spans[i].start;
            i = name;
        }
        if (out != i) {
            toks[out] = std::move(toks[i]);
            spans[out] = spans[i];
        }
        ++out, ++i;
    }
    toks.resize(out);
    spans.resize(out);
}

}  // namespace korvane::parser
