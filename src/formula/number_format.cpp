#include "formula/number_format.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/numtext.hpp"
#include "base/shown_decimal.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "types/dates.hpp"

namespace korvane::formula {

namespace {

enum class Tok : uint8_t {
    Literal,
    Digit,     // ch: '0', '#' or '?'
    Point,     // the decimal point
    Comma,     // role: grouping, scaling or literal (decided per section)
    Percent,
    Exponent,  // ch: 'E' or 'e'; plus: E+ (the sign always shown)
    Slash,     // a fraction bar when digit placeholders stand beside it
    At,        // the text
    General,
    Year,
    Month,
    Day,
    Hour,
    Minute,
    Second,
    SubSecond,  // width: digits of the fraction of a second
    AmPm,       // text: "AM/PM" or "A/P" as written
    ElapsedHour,
    ElapsedMinute,
    ElapsedSecond,
    Quarter,     // VBA: q
    Weekday,     // VBA: w
    WeekOfYear,  // VBA: ww
    DayOfYear,   // VBA: y
};

enum class CommaRole : uint8_t { Literal, Group, Scale };

struct Token {
    Tok kind = Tok::Literal;
    char ch = 0;
    bool plus = false;
    CommaRole role = CommaRole::Literal;
    uint32_t width = 0;  // date tokens: the letter count
    std::string text;    // the code as written (a literal's own text)
};

enum class CondOp : uint8_t { None, Lt, Le, Gt, Ge, Eq, Ne };

bool holds(CondOp op, double limit, double x) {
    switch (op) {
        case CondOp::None: return true;
        case CondOp::Lt: return x < limit;
        case CondOp::Le: return x <= limit;
        case CondOp::Gt: return x > limit;
        case CondOp::Ge: return x >= limit;
        case CondOp::Eq: return x == limit;
        case CondOp::Ne: return x != limit;
    }
    return false;
}

// How a section shows a number.
enum class Mode : uint8_t {
    Literals,     // no placeholder: only the section's texts
    General,      // the General token (or '@' alone) shows the number
    Plain,        // integer and decimal digits
    Scientific,   // mantissa and exponent
    Fraction,     // [whole] numerator/denominator
    Date,         // date and time tokens
};

struct Section {
    std::vector<Token> tokens;
    CondOp op = CondOp::None;
    double limit = 0;
    bool has_at = false;
    Mode mode = Mode::Literals;
    bool grouping = false;
    int percents = 0;
    int scales = 0;
    int64_t decimals = 0;   // digit placeholders after the decimal point
    size_t point = 0;       // index of the decimal point token (tokens.size() without one)
    size_t exponent = 0;    // index of the exponent token (Scientific)
    // Fraction: [0, numerator) whole part, [numerator, slash) numerator placeholders,
    // (slash, denominator_end) denominator, the rest trailing text.
    size_t numerator = 0, slash = 0, denominator_end = 0;
    uint64_t fixed_denominator = 0;  // 0: the best denominator of the placeholders' size
    bool fraction_whole = false;     // placeholders before the numerator
    bool twelve_hour = false;
    uint32_t sub_second_digits = 0;
    bool elapsed = false;
    bool invalid = false;  // a code a worksheet refuses
};

}  // namespace

struct NumberFormat::Sections {
    std::vector<Section> list;
    size_t numeric = 0;     // sections that show numbers
    int text_section = -1;  // the section that shows texts
    FormatDialect dialect = FormatDialect::Worksheet;
};

namespace {

bool is_date_kind(Tok k) {
    switch (k) {
        case Tok::Year:
        case Tok::Month:
        case Tok::Day:
        case Tok::Hour:
        case Tok::Minute:
        case Tok::Second:
        case Tok::SubSecond:
        case Tok::AmPm:
        case Tok::ElapsedHour:
        case Tok::ElapsedMinute:
        case Tok::ElapsedSecond:
        case Tok::Quarter:
        case Tok::Weekday:
        case Tok::WeekOfYear:
        case Tok::DayOfYear: return true;
        default: return false;
    }
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ci(std::string_view s, size_t at, std::string_view word) {
    if (s.size() - at < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
        if (lower_ascii(s[at + k]) != word[k]) return false;
    return true;
}

// Reads a format code into sections of tokens.
class Reader {
public:
    Reader(std::string_view code, FormatDialect dialect) : s_(code), dialect_(dialect) {}

    std::vector<Section> read() {
        std::vector<Section> out(1);
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == ';') {
                ++i_;
                out.emplace_back();
                continue;
            }
            read_one(out.back());
        }
        if (out.size() > 4) out.resize(4);
        return out;
    }

private:
    void literal(Section& sec, std::string_view text) {
        if (!sec.tokens.empty() && sec.tokens.back().kind == Tok::Literal) {
            sec.tokens.back().text += text;
            return;
        }
        Token t;
        t.kind = Tok::Literal;
        t.text = std::string(text);
        sec.tokens.push_back(std::move(t));
    }
    void push(Section& sec, Tok kind, std::string_view text, uint32_t width = 0, char ch = 0) {
        Token t;
        t.kind = kind;
        t.text = std::string(text);
        t.width = width;
        t.ch = ch;
        sec.tokens.push_back(std::move(t));
    }
    // The bytes of the code point at i_ (advancing past it).
    std::string_view next_char() {
        const size_t from = i_;
        utf8::next(s_, i_);
        return s_.substr(from, i_ - from);
    }
    // A run of one letter (either case) from i_: its length.
    uint32_t run_of(char letter) {
        uint32_t n = 0;
        while (i_ < s_.size() && lower_ascii(s_[i_]) == letter) {
            ++i_;
            ++n;
        }
        return n;
    }

    void bracket(Section& sec) {
        const size_t close = s_.find(']', i_);
        if (close == std::string_view::npos) {
            literal(sec, next_char());
            return;
        }
        const std::string_view body = s_.substr(i_ + 1, close - i_ - 1);
        const size_t from = i_;
        i_ = close + 1;
        if (!body.empty() && (body[0] == '<' || body[0] == '>' || body[0] == '=')) {
            size_t k = 1;
            CondOp op;
            if (body[0] == '<' && body.size() > 1 && body[1] == '=') op = CondOp::Le, k = 2;
            else if (body[0] == '<' && body.size() > 1 && body[1] == '>') op = CondOp::Ne, k = 2;
            else if (body[0] == '>' && body.size() > 1 && body[1] == '=') op = CondOp::Ge, k = 2;
            else op = body[0] == '<' ? CondOp::Lt : body[0] == '>' ? CondOp::Gt : CondOp::Eq;
            if (auto limit = parse_f64(unicode::trim(body.substr(k)))) {
                sec.op = op;
                sec.limit = *limit;
            }
            return;
        }
        if (!body.empty() && body[0] == '$') {
            // [$€-407]: the currency text before the locale code shows; [$-409] shows nothing.
            const std::string_view sym = body.substr(1, body.find('-') == std::string_view::npos ? std::string_view::npos
                                                                                                 : body.find('-') - 1);
            if (!sym.empty()) literal(sec, sym);
            return;
        }
        if (!body.empty()) {
            const char l = lower_ascii(body[0]);
            bool same = l == 'h' || l == 'm' || l == 's';
            for (char c : body) same = same && lower_ascii(c) == l;
            if (same) {
                push(sec, l == 'h' ? Tok::ElapsedHour : l == 'm' ? Tok::ElapsedMinute : Tok::ElapsedSecond,
                     s_.substr(from, i_ - from), static_cast<uint32_t>(body.size()));
                return;
            }
        }
        // Colours, [DBNum1] and other display hints: nothing to show.
    }

    void read_one(Section& sec) {
        const char c = s_[i_];
        const char l = lower_ascii(c);
        switch (c) {
            case '"': {
                const size_t close = s_.find('"', i_ + 1);
                const size_t end = close == std::string_view::npos ? s_.size() : close;
                literal(sec, s_.substr(i_ + 1, end - i_ - 1));
                i_ = close == std::string_view::npos ? s_.size() : close + 1;
                return;
            }
            case '\\':
                ++i_;
                if (i_ < s_.size()) literal(sec, next_char());
                return;
            case '_':
                ++i_;
                if (i_ < s_.size()) next_char();
                literal(sec, " ");
                return;
            case '*':
                ++i_;
                if (i_ < s_.size()) next_char();
                return;
            case '[': bracket(sec); return;
            case '0':
            case '#':
            case '?': push(sec, Tok::Digit, s_.substr(i_, 1), 0, c), ++i_; return;
            case '.': push(sec, Tok::Point, "."), ++i_; return;
            case ',': push(sec, Tok::Comma, ","), ++i_; return;
            case '%': push(sec, Tok::Percent, "%"), ++i_; return;
            case '/': push(sec, Tok::Slash, "/"), ++i_; return;
            case '@':
                push(sec, Tok::At, "@"), ++i_;
                sec.has_at = true;
                return;
            default: break;
        }
        if ((c == 'E' || c == 'e') && i_ + 1 < s_.size() && (s_[i_ + 1] == '+' || s_[i_ + 1] == '-')) {
            Token t;
            t.kind = Tok::Exponent;
            t.ch = c;
            t.plus = s_[i_ + 1] == '+';
            t.text = std::string(s_.substr(i_, 2));
            sec.tokens.push_back(std::move(t));
            i_ += 2;
            return;
        }
        if (l == 'g' && starts_with_ci(s_, i_, "general")) {
            push(sec, Tok::General, s_.substr(i_, 7));
            i_ += 7;
            return;
        }
        if (l == 'a' && starts_with_ci(s_, i_, "am/pm")) {
            push(sec, Tok::AmPm, s_.substr(i_, 5));
            i_ += 5;
            return;
        }
        if (l == 'a' && starts_with_ci(s_, i_, "a/p")) {
            push(sec, Tok::AmPm, s_.substr(i_, 3));
            i_ += 3;
            return;
        }
        // Runs of one date or time letter; VBA adds n (minutes), q, w and ww, and y alone.
        const bool vba = dialect_ == FormatDialect::Vba;
        Tok kind = Tok::Literal;
        switch (l) {
            case 'y': kind = Tok::Year; break;
            case 'm': kind = Tok::Month; break;
            case 'd': kind = Tok::Day; break;
            case 'h': kind = Tok::Hour; break;
            case 's': kind = Tok::Second; break;
            case 'n': kind = vba ? Tok::Minute : Tok::Literal; break;
            case 'q': kind = vba ? Tok::Quarter : Tok::Literal; break;
            case 'w': kind = vba ? Tok::Weekday : Tok::Literal; break;
            default: break;
        }
        if (kind == Tok::Literal) {
            literal(sec, next_char());
            return;
        }
        const size_t from = i_;
        const uint32_t n = run_of(l);
        if (vba && kind == Tok::Year && n == 1) kind = Tok::DayOfYear;
        if (kind == Tok::Weekday && n > 1) kind = Tok::WeekOfYear;
        push(sec, kind, s_.substr(from, n), n);
    }

    std::string_view s_;
    FormatDialect dialect_;
    size_t i_ = 0;
};

// The date and time kind of the token before / after index i, skipping literal texts.
const Token* date_neighbour(const std::vector<Token>& t, size_t i, int step) {
    for (size_t k = i; (step < 0 ? k > 0 : k + 1 < t.size());) {
        k = step < 0 ? k - 1 : k + 1;
        if (t[k].kind == Tok::Literal) continue;
        return &t[k];
    }
    return nullptr;
}

void analyse_date(Section& sec) {
    auto& t = sec.tokens;
    // "m" and "mm" are minutes right after an hour or right before a second, months elsewhere.
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].kind != Tok::Month || t[i].width > 2) continue;
        const Token* before = date_neighbour(t, i, -1);
        const Token* after = date_neighbour(t, i, 1);
        if ((before && (before->kind == Tok::Hour || before->kind == Tok::ElapsedHour)) ||
            (after && (after->kind == Tok::Second || after->kind == Tok::ElapsedSecond)))
            t[i].kind = Tok::Minute;
    }
    // A point right after seconds, followed by zeros, shows fractions of a second.
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i].kind != Tok::Point || i == 0) continue;
        if (t[i - 1].kind != Tok::Second && t[i - 1].kind != Tok::ElapsedSecond) continue;
        size_t k = i + 1;
        while (k < t.size() && t[k].kind == Tok::Digit && t[k].ch == '0') ++k;
        if (k == i + 1) continue;
        t[i].kind = Tok::SubSecond;
        t[i].width = static_cast<uint32_t>(k - i - 1);
        // A worksheet shows at most thousandths of a second: "ss.0000" is no valid code.
        if (t[i].width > 3) sec.invalid = true;
        sec.sub_second_digits = std::max(sec.sub_second_digits, std::min<uint32_t>(t[i].width, 9));
        t.erase(t.begin() + static_cast<ptrdiff_t>(i + 1), t.begin() + static_cast<ptrdiff_t>(k));
    }
    for (const Token& tok : t) {
        if (tok.kind == Tok::AmPm) sec.twelve_hour = true;
        if (tok.kind == Tok::ElapsedHour || tok.kind == Tok::ElapsedMinute || tok.kind == Tok::ElapsedSecond)
            sec.elapsed = true;
        // A digit placeholder beside date or time parts, other than the zeros of fractions of a
        // second ("mm###"), makes a code a worksheet refuses.
        if (tok.kind == Tok::Digit) sec.invalid = true;
    }
}

bool is_digit_char_literal(const Token& t) {
    return t.kind == Tok::Literal && t.text.size() == 1 && t.text[0] >= '0' && t.text[0] <= '9';
}

// Splits a literal of several characters so that digits after a fraction bar stand alone.
void split_denominator_literal(std::vector<Token>& t, size_t at) {
    if (at >= t.size() || t[at].kind != Tok::Literal || t[at].text.size() < 2) return;
    const std::string text = t[at].text;
    size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    if (n == 0) return;
    std::vector<Token> parts;
    for (size_t k = 0; k < n; ++k) {
        Token d;
        d.kind = Tok::Literal;
        d.text = text.substr(k, 1);
        parts.push_back(std::move(d));
    }
    if (n < text.size()) {
        Token rest;
        rest.kind = Tok::Literal;
        rest.text = text.substr(n);
        parts.push_back(std::move(rest));
    }
    t.erase(t.begin() + static_cast<ptrdiff_t>(at));
    t.insert(t.begin() + static_cast<ptrdiff_t>(at), parts.begin(), parts.end());
}

void analyse_number(Section& sec) {
    auto& t = sec.tokens;
    bool has_digit = false, has_general = false, has_percent = false;
    for (const Token& tok : t) {
        has_digit |= tok.kind == Tok::Digit;
        has_general |= tok.kind == Tok::General;
        has_percent |= tok.kind == Tok::Percent;
    }
    if (has_general) {
        sec.mode = Mode::General;
        return;
    }
    if (!has_digit && has_percent) {
        // A percent without digits shows the percentage as a whole number.
        const auto at = std::find_if(t.begin(), t.end(), [](const Token& x) { return x.kind == Tok::Percent; });
        Token zero;
        zero.kind = Tok::Digit;
        zero.ch = '0';
        zero.text = "0";
        t.insert(at, std::move(zero));
        has_digit = true;
    }
    if (!has_digit) {
        sec.mode = sec.has_at ? Mode::General : Mode::Literals;
        return;
    }
    for (const Token& tok : t) sec.percents += tok.kind == Tok::Percent;
    // A fraction: a bar with a digit placeholder right before it and a placeholder or a digit
    // right after it.
    for (size_t i = 1; i + 1 < t.size(); ++i) {
        if (t[i].kind != Tok::Slash || t[i - 1].kind != Tok::Digit) continue;
        split_denominator_literal(t, i + 1);
        if (t[i + 1].kind != Tok::Digit && !is_digit_char_literal(t[i + 1])) continue;
        sec.mode = Mode::Fraction;
        sec.slash = i;
        size_t a = i;
        while (a > 0 && t[a - 1].kind == Tok::Digit) --a;
        sec.numerator = a;
        size_t b = i + 1;
        bool fixed = false;
        std::string den;
        while (b < t.size() && (t[b].kind == Tok::Digit || is_digit_char_literal(t[b]))) {
            fixed |= t[b].kind == Tok::Literal;
            den += t[b].kind == Tok::Digit ? (t[b].ch == '0' ? '0' : '?') : t[b].text[0];
            ++b;
            split_denominator_literal(t, b);
        }
        sec.denominator_end = b;
        if (fixed) {
            std::string digits;
            for (char c : den) digits += c == '?' ? '0' : c;
            sec.fixed_denominator = std::max<uint64_t>(1, parse_u64(digits).value_or(1));
        }
        for (size_t k = 0; k < a; ++k) sec.fraction_whole |= t[k].kind == Tok::Digit;
        // Commas between whole-part placeholders group; every other one is text.
        for (size_t k = 0; k < a; ++k) {
            if (t[k].kind != Tok::Comma) continue;
            size_t before = k, after = k;
            while (before > 0 && t[before - 1].kind == Tok::Comma) --before;
            while (after + 1 < a && t[after + 1].kind == Tok::Comma) ++after;
            if (before > 0 && t[before - 1].kind == Tok::Digit && after + 1 < a && t[after + 1].kind == Tok::Digit) {
                t[k].role = CommaRole::Group;
                sec.grouping = true;
            }
        }
        return;
    }
    sec.mode = Mode::Plain;
    sec.exponent = t.size();
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].kind != Tok::Exponent) continue;
        bool digit_before = false;
        for (size_t k = 0; k < i; ++k) digit_before |= t[k].kind == Tok::Digit;
        if (digit_before) {
            sec.mode = Mode::Scientific;
            sec.exponent = i;
            break;
        }
    }
    const size_t mantissa_end = sec.exponent;
    sec.point = mantissa_end;
    for (size_t i = 0; i < mantissa_end; ++i) {
        if (t[i].kind != Tok::Point) continue;
        if (sec.point == mantissa_end) sec.point = i;
        else t[i].kind = Tok::Literal;  // a second point is text
    }
    for (size_t i = sec.point; i < mantissa_end; ++i) sec.decimals += t[i].kind == Tok::Digit;
    // Commas: between two integer placeholders they group; right after the last placeholder of
    // a part each one divides by 1000; elsewhere they are text.
    for (size_t i = 0; i < mantissa_end; ++i) {
        if (t[i].kind != Tok::Comma) continue;
        size_t before = i, after = i;
        while (before > 0 && t[before - 1].kind == Tok::Comma) --before;
        while (after + 1 < mantissa_end && t[after + 1].kind == Tok::Comma) ++after;
        const bool digit_before = before > 0 && t[before - 1].kind == Tok::Digit;
        const bool digit_after = after + 1 < mantissa_end && t[after + 1].kind == Tok::Digit;
        if (digit_before && digit_after && i < sec.point) {
            t[i].role = CommaRole::Group;
            sec.grouping = true;
        } else if (digit_before && !digit_after) {
            t[i].role = CommaRole::Scale;
            ++sec.scales;
        }
    }
}

void analyse(Section& sec) {
    bool date = false;
    for (const Token& tok : sec.tokens) date |= is_date_kind(tok.kind);
    if (date) {
        sec.mode = Mode::Date;
        analyse_date(sec);
        return;
    }
    analyse_number(sec);
}

// ---- rendering -------------------------------------------------------------------------------

// The literal text a token shows where it is not read as a placeholder.
void append_literal(std::string& out, const Token& t) {
    switch (t.kind) {
        case Tok::Comma:
            if (t.role == CommaRole::Literal) out += ',';
            return;
        case Tok::At:
        case Tok::General: return;
        default: out += t.text;
    }
}

// The integer digits of a decimal ("" below one).
std::string integer_digits(const ShownDecimal& d) {
    std::string out;
    for (int64_t k = 0; k < d.exponent; ++k)
        out += k < static_cast<int64_t>(d.digits.size()) ? d.digits[static_cast<size_t>(k)] : '0';
    return out;
}

// The first `places` digits after the point.
std::string fraction_digits(const ShownDecimal& d, int64_t places) {
    std::string out;
    out.reserve(static_cast<size_t>(std::max<int64_t>(places, 0)));
    for (int64_t j = 0; j < places; ++j) {
        const int64_t k = d.exponent + j;
        out += k >= 0 && k < static_cast<int64_t>(d.digits.size()) ? d.digits[static_cast<size_t>(k)] : '0';
    }
    return out;
}

// Integer digits placed into the placeholders of tokens [from, to), right to left: each
// placeholder takes one digit, the leftmost takes all that remain; a placeholder without a digit
// shows '0' for 0, a space for '?' and nothing for '#'. With grouping a ',' goes between each
// group of three. Texts among the placeholders stay where they are.
void place_integer(std::string& out, const std::vector<Token>& t, size_t from, size_t to, std::string_view digits,
                   bool grouping) {
    size_t first = to;
    for (size_t k = from; k < to; ++k)
        if (t[k].kind == Tok::Digit) {
            first = k;
            break;
        }
    // Built right to left into `rev`, every piece's bytes reversed, then turned around once.
    std::string rev;
    size_t j = digits.size();
    uint64_t pos = 0;
    auto emit_char = [&](char c) {
        if (grouping && pos > 0 && pos % 3 == 0) rev += c == ' ' ? ' ' : ',';
        rev += c;
        ++pos;
    };
    for (size_t k = to; k-- > from;) {
        const Token& tok = t[k];
        if (tok.kind != Tok::Digit) {
            std::string lit;
            append_literal(lit, tok);
            rev.append(lit.rbegin(), lit.rend());
            continue;
        }
        if (j > 0) {
            const size_t take = k == first ? j : 1;
            for (size_t n = 0; n < take; ++n) emit_char(digits[--j]);
        } else if (tok.ch == '0') {
            emit_char('0');
        } else if (tok.ch == '?') {
            emit_char(' ');
        }
    }
    out.append(rev.rbegin(), rev.rend());
}

// Decimal digits placed into the placeholders of tokens [from, to), left to right; zeros after
// the last significant digit show only under '0' ('?' shows a space, '#' nothing).
void place_decimals(std::string& out, const std::vector<Token>& t, size_t from, size_t to, std::string_view digits) {
    size_t last = digits.size();
    while (last > 0 && digits[last - 1] == '0') --last;
    size_t k = 0;
    for (size_t i = from; i < to; ++i) {
        const Token& tok = t[i];
        if (tok.kind == Tok::Point) {
            out += '.';
            continue;
        }
        if (tok.kind != Tok::Digit) {
            append_literal(out, tok);
            continue;
        }
        const char c = k < digits.size() ? digits[k] : '0';
        if (k < last || tok.ch == '0') out += c;
        else if (tok.ch == '?') out += ' ';
        ++k;
    }
}

// The magnitude of the value shown: as a double (fractions, dates) and as the decimal that the
// digits come from (the shown decimal of the double, or an integer's exact digits).
struct Magnitude {
    double v;
    ShownDecimal d;
};

ShownDecimal scaled(const Magnitude& m, const Section& sec) {
    ShownDecimal d = m.d;
    if (!d.is_zero()) d.exponent += 2 * sec.percents - 3 * sec.scales;
    return d;
}

// The scientific text d.dddddE+nn of d with at most `decimals` decimals (trailing zeros
// dropped) and an exponent of at least two digits.
std::string general_scientific(const ShownDecimal& d, int64_t decimals) {
    ShownDecimal m = d;
    m.negative = false;
    // The mantissa rounded to 1 + decimals significant digits (9.999996 becomes 10.0000, and
    // the exponent moves up).
    m = round_decimal_places(m, decimals + 1 - m.exponent, DecimalRounding::HalfAwayFromZero);
    m.negative = d.negative;
    return exponent_text(m);
}

// General as a worksheet shows it: at most 11 characters besides a minus sign. Numbers from
// 1E-4 below 1E11 are written positionally, rounded to the decimals that fit (1/3 is
// 0.333333333, 1234.56789012 is 1234.56789); beyond, and where the rounding reaches 1E11, as
// d.dddddE+nn (123456789012 is 1.23457E+11; a three-digit exponent leaves four decimals).
std::string general_worksheet(const ShownDecimal& d) {
    constexpr int64_t kWidth = 11;
    const int64_t e10 = d.exponent - 1;
    if (e10 >= -4 && e10 < kWidth) {
        // Integer digits, the point, then the decimals that fit ("0." before a fraction).
        const int64_t places = e10 >= 0 ? kWidth - 2 - e10 : kWidth - 2;
        ShownDecimal m = d;
        m.negative = false;
        m = round_decimal_places(m, std::max<int64_t>(places, 0), DecimalRounding::HalfAwayFromZero);
        if (m.exponent - 1 < kWidth) {
            std::string out = d.negative ? "-" : "";
            out += positional_text(m, std::max<int64_t>(0, static_cast<int64_t>(m.digits.size()) - m.exponent));
            return out;
        }
    }
    const int64_t exponent_digits = e10 <= -100 || e10 >= 99 ? 3 : 2;
    return general_scientific(d, kWidth - 4 - exponent_digits);
}

// Every digit of d: positionally for magnitudes from 1E-20 below 1E16, else as d.dddE+nn. What
// '@' shows for a number, and General in VBA's Format.
std::string full_text(const ShownDecimal& d) {
    if (d.is_zero()) return "0";
    const int64_t e10 = d.exponent - 1;
    std::string out;
    if (d.negative) out += '-';
    if (e10 >= -20 && e10 < 16) {
        ShownDecimal m = d;
        m.negative = false;
        out += positional_text(m, std::max<int64_t>(0, static_cast<int64_t>(d.digits.size()) - d.exponent));
        return out;
    }
    return general_scientific(d, static_cast<int64_t>(d.digits.size()) - 1);
}

// General: as a worksheet shows it, or every digit in VBA's Format.
std::string general_text(const ShownDecimal& d, FormatDialect dialect) {
    if (d.is_zero()) return "0";
    return dialect == FormatDialect::Worksheet ? general_worksheet(d) : full_text(d);
}

// Returns whether the number shown is 0 (the value rounded away).
bool render_plain(std::string& out, const Section& sec, const Magnitude& v) {
    const ShownDecimal r = round_decimal_places(scaled(v, sec), sec.decimals, DecimalRounding::HalfAwayFromZero);
    place_integer(out, sec.tokens, 0, sec.point, integer_digits(r), sec.grouping);
    if (sec.point < sec.tokens.size())
        place_decimals(out, sec.tokens, sec.point, sec.tokens.size(), fraction_digits(r, sec.decimals));
    return r.is_zero();
}

void render_scientific(std::string& out, const Section& sec, const Magnitude& v) {
    const auto& t = sec.tokens;
    // With n integer placeholders the exponent is a multiple of n ("##0.0E+0" shows
    // engineering notation, "00.00E+00" shows 12.35E+02 and 01.02E+06).
    int64_t int_places = 0;
    for (size_t k = 0; k < sec.point; ++k) int_places += t[k].kind == Tok::Digit;
    const int64_t width = std::max<int64_t>(int_places, 1);
    ShownDecimal d = scaled(v, sec);
    int64_t exp10 = 0;
    ShownDecimal mantissa;
    if (!d.is_zero()) {
        // The exponent for a value whose first digit stands at 10^e.
        auto exponent_for = [&](int64_t e) { return (e >= 0 ? e / width : -((-e + width - 1) / width)) * width; };
        exp10 = exponent_for(d.exponent - 1);
        ShownDecimal r = round_decimal_places(d, sec.decimals - exp10, DecimalRounding::HalfAwayFromZero);
        if (r.exponent - 1 != d.exponent - 1) exp10 = exponent_for(r.exponent - 1);  // 9.99 became 10.0
        mantissa = r;
        mantissa.exponent -= exp10;
    }
    place_integer(out, t, 0, sec.point, integer_digits(mantissa), false);
    place_decimals(out, t, sec.point, sec.exponent, fraction_digits(mantissa, sec.decimals));
    const Token& e = t[sec.exponent];
    out += e.ch;
    if (exp10 < 0) out += '-';
    else if (e.plus) out += '+';
    std::string digits;
    append_uint(digits, static_cast<uint64_t>(exp10 < 0 ? -exp10 : exp10));
    place_integer(out, t, sec.exponent + 1, t.size(), digits, false);
}

// The fraction p/q with q <= max_q nearest to x in [0, 1) (the smaller q on a tie): the best
// convergent or semiconvergent of x's continued fraction.
std::pair<uint64_t, uint64_t> best_fraction(double x, uint64_t max_q) {
    if (x <= 0) return {0, 1};
    uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    long double y = x;
    for (int guard = 0; guard < 64; ++guard) {
        const long double a_f = std::floor(y);
        if (a_f > 1e18L) break;
        const uint64_t a = static_cast<uint64_t>(a_f);
        if (q1 != 0 && a > (max_q - q0) / q1) break;
        const uint64_t q2 = q0 + a * q1;
        if (q2 > max_q) break;
        const uint64_t p2 = p0 + a * p1;
        p0 = p1, q0 = q1, p1 = p2, q1 = q2;
        const long double rest = y - a_f;
        if (rest <= 0) break;
        y = 1 / rest;
    }
    if (q1 == 0) return {0, 1};
    // The semiconvergent with the largest denominator that fits, against the convergent.
    const uint64_t k = (max_q - q0) / q1;
    const uint64_t ps = p0 + k * p1, qs = q0 + k * q1;
    const long double ex = x;
    const long double err_c = std::fabs(ex - static_cast<long double>(p1) / static_cast<long double>(q1));
    const long double err_s = std::fabs(ex - static_cast<long double>(ps) / static_cast<long double>(qs));
    if (err_s < err_c) return {ps, qs};
    return {p1, q1};
}

// Returns whether the number shown is 0 (no whole part and a zero numerator).
bool render_fraction(std::string& out, const Section& sec, const Magnitude& m) {
    const double v = m.v;
    const auto& t = sec.tokens;
    const size_t den_places = sec.denominator_end - sec.slash - 1;
    uint64_t max_q = 1;
    for (size_t k = 0; k < den_places && max_q < 100'000'000'000ULL; ++k) max_q *= 10;
    max_q = max_q > 1 ? max_q - 1 : 1;
    std::string whole_digits;
    double frac = v;
    uint64_t whole = 0;
    if (v >= 9007199254740992.0) {
        // No fraction is left in a number this large.
        whole_digits = integer_digits(round_decimal_places(m.d, 0, DecimalRounding::HalfAwayFromZero));
        whole = sat_u64(v);
        frac = 0;
    } else {
        whole = static_cast<uint64_t>(std::floor(v));
        frac = v - std::floor(v);
    }
    uint64_t num = 0, den = 1;
    if (sec.fixed_denominator) {
        den = sec.fixed_denominator;
        num = static_cast<uint64_t>(std::llround(frac * static_cast<double>(den)));
    } else {
        std::tie(num, den) = best_fraction(frac, max_q);
    }
    if (num == den) {
        ++whole;
        num = 0;
    }
    if (!sec.fraction_whole) {
        // No whole part: an improper fraction.
        num = whole > (UINT64_MAX - num) / den ? UINT64_MAX : num + whole * den;
        whole = 0;
        whole_digits.clear();
    }
    if (whole_digits.empty() && whole > 0) append_uint(whole_digits, whole);
    const bool blank_fraction = sec.fraction_whole && num == 0;
    if (blank_fraction && whole_digits.empty()) whole_digits = "0";
    place_integer(out, t, 0, sec.numerator, whole_digits, sec.grouping);
    if (blank_fraction) {
        // A whole number: spaces where the numerator, the bar and a variable denominator stand.
        const size_t den_width = sec.fixed_denominator ? 0 : sec.denominator_end - sec.slash - 1;
        out.append(sec.slash - sec.numerator + 1 + den_width, ' ');
    } else {
        std::string n;
        append_uint(n, num);
        place_integer(out, t, sec.numerator, sec.slash, n, false);
        out += '/';
        if (sec.fixed_denominator) {
            for (size_t k = sec.slash + 1; k < sec.denominator_end; ++k) out += t[k].text;
        } else {
            // Left-aligned: the digits, then what the remaining placeholders show.
            std::string d;
            append_uint(d, den);
            out += d;
            for (size_t k = sec.slash + 1 + d.size(); k < sec.denominator_end; ++k) {
                if (t[k].ch == '0') out += '0';
                else if (t[k].ch == '?') out += ' ';
            }
        }
    }
    for (size_t k = sec.denominator_end; k < t.size(); ++k) append_literal(out, t[k]);
    return whole == 0 && num == 0;
}


constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 7> kDays = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

void append_padded(std::string& out, uint64_t v, uint32_t width) {
    std::string d;
    append_uint(d, v);
    if (d.size() < width) out.append(width - d.size(), '0');
    out += d;
}

// The calendar and clock parts of a value, rounded to the smallest unit the section shows.
struct Moment {
    int64_t serial = 0;  // whole days, toward zero
    types::Ymd ymd;
    int weekday = 0;  // 0 Sunday
    int64_t day_of_year = 0;
    uint64_t days = 0;           // whole days of |x|
    uint64_t second_of_day = 0;  // 0 to 86,399
    uint64_t sub_second = 0;     // in units of 10^-digits
};

// The moment a serial names. A worksheet counts days by the 1900 serials (1 is 1900-01-01,
// with its phantom 29 February); VBA counts from 1899-12-30 without a gap, so its day 1 is
// 1899-12-31 and its negative days run back before 1900 (Format(-49, "dd/mm/yyyy") is
// 11/11/1899); a negative VBA serial's time of day counts away from zero.
Moment moment_of(double x, uint32_t digits, FormatDialect dialect) {
    Moment m;
    uint64_t scale = 1;
    for (uint32_t k = 0; k < digits; ++k) scale *= 10;
    const double a = std::fabs(x);
    double day = std::floor(a);
    const uint64_t per_day = 86'400 * scale;
    double units = std::round((a - day) * static_cast<double>(per_day));
    if (units >= static_cast<double>(per_day)) {
        day += 1;
        units -= static_cast<double>(per_day);
    }
    const uint64_t u = static_cast<uint64_t>(units);
    m.days = sat_u64(day);
    m.second_of_day = u / scale;
    m.sub_second = u % scale;
    // Serials far outside the calendar are clamped; the calendar clamps them further.
    constexpr int64_t kSerialLimit = int64_t{1} << 50;
    const int64_t whole = static_cast<int64_t>(std::min<uint64_t>(m.days, kSerialLimit));
    m.serial = x < 0 ? -whole : whole;
    if (dialect == FormatDialect::Vba) {
        constexpr int64_t kVbaDayLimit = int64_t{1} << 40;
        const int64_t day = std::clamp(m.serial, -kVbaDayLimit, kVbaDayLimit);
        const int64_t since_1970 = day + types::days_from_civil(1899, 12, 30);
        int64_t y;
        unsigned mo, d;
        types::civil_from_days(since_1970, y, mo, d);
        m.ymd = types::Ymd{static_cast<int32_t>(y), mo, d};
        m.weekday = static_cast<int>(((since_1970 % 7) + 7 + 4) % 7);
        m.day_of_year = since_1970 - types::days_from_civil(y, 1, 1) + 1;
        return m;
    }
    m.ymd = types::serial_to_ymd(m.serial);
    // The weekday counts on from serial 1, a Sunday, over the phantom 29 February 1900 (serial
    // 60, a Wednesday), as WEEKDAY does; from 1 March 1900 on it is the calendar's own.
    m.weekday = static_cast<int>(((m.serial - 1) % 7 + 7) % 7);
    if (m.ymd.day >= 1 && m.ymd.day <= 31)
        m.day_of_year = types::days_from_civil(m.ymd.year, m.ymd.month, m.ymd.day) -
                        types::days_from_civil(m.ymd.year, 1, 1) + 1;
    return m;
}

uint64_t sat_add(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }

std::vector<Section> read_sections(std::string_view code, FormatDialect dialect) {
    std::vector<Section> list = Reader(code, dialect).read();
    for (Section& sec : list) analyse(sec);
    return list;
}

// VBA's ddddd and dddddd: the short and the long date of en-US.
const Section& vba_short_date() {
    static const Section s = read_sections("m/d/yyyy", FormatDialect::Vba)[0];
    return s;
}
const Section& vba_long_date() {
    static const Section s = read_sections("dddd, mmmm d, yyyy", FormatDialect::Vba)[0];
    return s;
}

void render_date(std::string& out, const Section& sec, double x, FormatDialect dialect);

void append_date_token(std::string& out, const Token& tok, const Section& sec, const Moment& m, FormatDialect dialect) {
    const uint64_t h = m.second_of_day / 3600, mi = (m.second_of_day / 60) % 60, s = m.second_of_day % 60;
    switch (tok.kind) {
        case Tok::Year: {
            const int64_t y = m.ymd.year;
            if (tok.width <= 2) {
                append_padded(out, static_cast<uint64_t>(y < 0 ? -y : y) % 100, 2);
            } else {
                if (y < 0) out += '-';
                append_padded(out, static_cast<uint64_t>(y < 0 ? -y : y), 4);
            }
            return;
        }
        case Tok::Month:
            if (tok.width <= 2) append_padded(out, m.ymd.month, tok.width);
            else if (tok.width == 3) out.append(kMonths[m.ymd.month - 1], 3);
            else if (tok.width == 5) out += kMonths[m.ymd.month - 1][0];
            else out += kMonths[m.ymd.month - 1];
            return;
        case Tok::Day:
            if (tok.width <= 2) {
                append_padded(out, m.ymd.day, tok.width);
            } else if (tok.width == 3) {
                out.append(kDays[static_cast<size_t>(m.weekday)], 3);
            } else if (dialect == FormatDialect::Vba && tok.width == 5) {
                render_date(out, vba_short_date(), static_cast<double>(m.serial), dialect);
            } else if (dialect == FormatDialect::Vba && tok.width >= 6) {
                render_date(out, vba_long_date(), static_cast<double>(m.serial), dialect);
            } else {
                out += kDays[static_cast<size_t>(m.weekday)];
            }
            return;
        case Tok::Hour: {
            uint64_t hour = h;
            if (sec.twelve_hour) hour = h % 12 == 0 ? 12 : h % 12;
            append_padded(out, hour, std::min<uint32_t>(tok.width, 2));
            return;
        }
        case Tok::Minute: append_padded(out, mi, std::min<uint32_t>(tok.width, 2)); return;
        case Tok::Second: append_padded(out, s, std::min<uint32_t>(tok.width, 2)); return;
        case Tok::SubSecond: {
            out += '.';
            std::string d;
            append_padded(d, m.sub_second, sec.sub_second_digits);
            out.append(d, 0, std::min<size_t>(tok.width, d.size()));
            if (tok.width > d.size()) out.append(tok.width - d.size(), '0');
            return;
        }
        case Tok::AmPm: {
            const size_t bar = tok.text.find('/');
            out += h < 12 ? tok.text.substr(0, bar) : tok.text.substr(bar + 1);
            return;
        }
        case Tok::ElapsedHour: append_padded(out, sat_add(sat_mul(m.days, 24), h), tok.width); return;
        case Tok::ElapsedMinute:
            append_padded(out, sat_add(sat_mul(m.days, 1440), m.second_of_day / 60), tok.width);
            return;
        case Tok::ElapsedSecond: append_padded(out, sat_add(sat_mul(m.days, 86'400), m.second_of_day), tok.width); return;
        case Tok::Quarter: append_uint(out, (m.ymd.month - 1) / 3 + 1); return;
        case Tok::Weekday: append_uint(out, static_cast<uint64_t>(m.weekday) + 1); return;
        case Tok::WeekOfYear: {
            // Week 1 holds 1 January; weeks begin on Sunday.
            const int64_t jan1_weekday = ((m.weekday - (m.day_of_year - 1)) % 7 + 7) % 7;
            append_uint(out, static_cast<uint64_t>((m.day_of_year - 1 + jan1_weekday) / 7 + 1));
            return;
        }
        case Tok::DayOfYear: append_uint(out, static_cast<uint64_t>(std::max<int64_t>(m.day_of_year, 0))); return;
        case Tok::Digit:
        case Tok::Point:
        case Tok::Percent:
        case Tok::Slash:
        case Tok::Exponent:
        case Tok::Literal: out += tok.text; return;
        default: append_literal(out, tok);
    }
}

void render_date(std::string& out, const Section& sec, double x, FormatDialect dialect) {
    if (x < 0 && sec.elapsed) out += '-';
    const Moment m = moment_of(x, sec.sub_second_digits, dialect);
    for (const Token& tok : sec.tokens) append_date_token(out, tok, sec, m, dialect);
}

}  // namespace

NumberFormat::NumberFormat(std::string_view code, FormatDialect dialect)
    : sections_(std::make_unique<Sections>()) {
    sections_->dialect = dialect;
    if (code.empty()) return;
    sections_->list = read_sections(code, dialect);
    auto& list = sections_->list;
    sections_->numeric = list.size();
    if (list.size() == 4) {
        sections_->text_section = 3;
        sections_->numeric = 3;
    } else if (list.back().has_at) {
        sections_->text_section = static_cast<int>(list.size() - 1);
        if (list.size() > 1) sections_->numeric = list.size() - 1;
    }
}

NumberFormat::~NumberFormat() = default;
NumberFormat::NumberFormat(const NumberFormat& o) : sections_(std::make_unique<Sections>(*o.sections_)) {}
NumberFormat& NumberFormat::operator=(const NumberFormat& o) {
    if (this != &o) sections_ = std::make_unique<Sections>(*o.sections_);
    return *this;
}
NumberFormat::NumberFormat(NumberFormat&&) noexcept = default;
NumberFormat& NumberFormat::operator=(NumberFormat&&) noexcept = default;

namespace {

// The value under the sections; `exact` holds an integer's digits when there is one.
// The section that shows x: by the conditions when the first two sections have any, else
// positive; negative; zero. An index past the numeric sections means none does (General).
size_t section_index(const NumberFormat::Sections& sections, double x) {
    const auto& list = sections.list;
    const size_t n = sections.numeric;
    const CondOp c0 = list[0].op, c1 = n > 1 ? list[1].op : CondOp::None;
    if (c0 != CondOp::None || c1 != CondOp::None) {
        const bool first = n == 1 || (c0 == CondOp::None ? x >= 0 : holds(c0, list[0].limit, x));
        if (first) return 0;
        if (n > 1 && holds(c1, list[1].limit, x)) return 1;
        return 2;
    }
    if (n == 2) return x < 0 ? 1 : 0;
    if (n >= 3) return x > 0 ? 0 : x < 0 ? 1 : 2;
    return 0;
}

// The minus sign shows only in the first section, unless that one is for negatives.
bool negative_section(const NumberFormat::Sections& sections, size_t idx) {
    const auto& list = sections.list;
    return idx > 0 || ((list[0].op == CondOp::Lt || list[0].op == CondOp::Le) && list[0].limit == 0);
}

std::string render(const NumberFormat::Sections& sections, double x, const ShownDecimal* exact) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    const auto& list = sections.list;
    const size_t n = sections.numeric;
    // An empty code shows nothing; a code that is only a text section shows the number as
    // General.
    if (list.empty()) return std::string();
    Magnitude v{std::fabs(x), exact ? *exact : shown_decimal(std::fabs(x))};
    v.d.negative = false;
    const FormatDialect dialect = sections.dialect;
    if (n == 0) return (x < 0 ? "-" : "") + general_text(v.d, dialect);
    const size_t idx = section_index(sections, x);
    const bool sign = x < 0 && !negative_section(sections, idx);
    // The conditions may leave no section for the value: General then.
    if (idx >= n) return general_text(v.d, dialect);
    std::string out;
    const Section& sec = list[idx];
    switch (sec.mode) {
        case Mode::Literals:
            for (const Token& tok : sec.tokens) append_literal(out, tok);
            return out;
        case Mode::Date: render_date(out, sec, sign ? x : v.v, dialect); return out;
        default: break;
    }
    bool zero_shown = false;
    switch (sec.mode) {
        case Mode::General:
            for (const Token& tok : sec.tokens) {
                if (tok.kind == Tok::General) out += general_text(v.d, dialect);
                else if (tok.kind == Tok::At) out += full_text(v.d);
                else append_literal(out, tok);
            }
            break;
        case Mode::Plain: zero_shown = render_plain(out, sec, v); break;
        case Mode::Scientific: render_scientific(out, sec, v); break;
        case Mode::Fraction: zero_shown = render_fraction(out, sec, v); break;
        default: break;
    }
    // A negative number that rounds to zero shows no sign on a worksheet (TEXT(-0.4, "0") is
    // "0"); VBA's Format keeps it ("-0").
    if (sign && !(zero_shown && dialect == FormatDialect::Worksheet)) out.insert(0, 1, '-');
    return out;
}

}  // namespace

std::string NumberFormat::format_number(double x) const { return render(*sections_, x, nullptr); }

std::string NumberFormat::format_integer(int64_t n) const {
    ShownDecimal d;
    append_uint(d.digits, n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n));
    d.exponent = static_cast<int64_t>(d.digits.size());
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    if (d.digits.empty()) d = ShownDecimal{};
    return render(*sections_, static_cast<double>(n), &d);
}

std::string NumberFormat::format_decimal(int64_t n, int decimals) const {
    ShownDecimal d;
    append_uint(d.digits, n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n));
    d.exponent = static_cast<int64_t>(d.digits.size()) - decimals;
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    if (d.digits.empty()) d = ShownDecimal{};
    double scale = 1.0;
    for (int k = 0; k < decimals; ++k) scale *= 10.0;
    return render(*sections_, static_cast<double>(n) / scale, &d);
}

bool NumberFormat::has_text_section() const { return sections_->text_section >= 0; }

bool NumberFormat::valid() const {
    for (const Section& sec : sections_->list)
        if (sec.invalid) return false;
    return true;
}

bool NumberFormat::date_outside_calendar(double x) const {
    const Sections& sections = *sections_;
    if (sections.list.empty() || sections.numeric == 0 || !std::isfinite(x)) return false;
    const size_t idx = section_index(sections, x);
    if (idx >= sections.numeric) return false;
    const Section& sec = sections.list[idx];
    if (sec.mode != Mode::Date || sec.elapsed) return false;
    // The value the section shows: signed in the first section, its magnitude in a section
    // for negatives.
    const double shown = x < 0 && !negative_section(sections, idx) ? x : std::fabs(x);
    return shown < 0 || shown >= kFirstSerialPastCalendar;
}

std::string NumberFormat::format_text(std::string_view text) const {
    if (sections_->text_section < 0) return std::string(text);
    std::string out;
    for (const Token& tok : sections_->list[static_cast<size_t>(sections_->text_section)].tokens) {
        if (tok.kind == Tok::At) out += text;
        else if (tok.kind == Tok::Comma) out += ',';
        else out += tok.text;
    }
    return out;
}

const NumberFormat& cached_number_format(std::string_view code) {
    // A few codes per thread, replaced in turn: a column formatted with one code reads it once.
    struct Slot {
        std::string code;
        std::unique_ptr<NumberFormat> format;
    };
    thread_local std::array<Slot, 8> slots;
    thread_local size_t next = 0;
    for (Slot& s : slots)
        if (s.format && s.code == code) return *s.format;
    Slot& s = slots[next];
    next = (next + 1) % slots.size();
    s.format.reset();
    s.code = std::string(code);
    s.format = std::make_unique<NumberFormat>(code);
    return *s.format;
}

std::string format_number(double x, std::string_view code) { return cached_number_format(code).format_number(x); }

std::string group_thousands(std::string_view digits) {
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace korvane::formula
