#include "formula/eval/criteria.hpp"

#include <cmath>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/datetime_text.hpp"
#include "types/excel_error.hpp"

namespace korvane::formula::eval {

namespace {

// Reusable rows of the matching table, so that testing many cells allocates nothing.
struct DpRows {
    std::vector<uint8_t> prev, cur;
    void reset(size_t width) {
        prev.assign(width, 0);
        cur.assign(width, 0);
    }
};
thread_local DpRows t_rows;

bool starts_with(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.compare(0, p.size(), p) == 0; }
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

}  // namespace

WildcardPattern::WildcardPattern(std::string_view pattern) {
    bool has_tilde = false, has_question = false;
    for (char ch : pattern) {
        has_tilde |= ch == '~';
        has_question |= ch == '?';
    }
    if (!has_tilde && !has_question) {
        simple_ = true;
        size_t from = 0;
        while (true) {
            size_t star = pattern.find('*', from);
            if (star == std::string_view::npos) {
                pieces_.emplace_back(pattern.substr(from));
                break;
            }
            pieces_.emplace_back(pattern.substr(from, star - from));
            from = star + 1;
        }
        return;
    }
    simple_ = false;
    size_t i = 0;
    while (i < pattern.size()) {
        char32_t cp = utf8::next(pattern, i);
        if (cp == U'~') {
            if (i < pattern.size()) {
                tokens_.push_back({utf8::next(pattern, i), true});
            } else {
                tokens_.push_back({U'~', true});
            }
            continue;
        }
        // A run of stars matches what one star matches.
        if (cp == U'*' && !tokens_.empty() && tokens_.back().cp == U'*' && !tokens_.back().literal) continue;
        tokens_.push_back({cp, false});
    }
}

bool WildcardPattern::matches(std::string_view text) const { return simple_ ? matches_pieces(text) : matches_tokens(text); }

namespace {

// Whether the ASCII text upper-cased equals the upper-cased piece.
bool equals_upper(std::string_view text, std::string_view piece) {
    if (text.size() != piece.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
        if (ch != piece[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<bool> WildcardPattern::matches_ascii_upper_of(std::string_view text) const {
    if (!simple_ || pieces_.size() > 2) return std::nullopt;
    if (pieces_.size() == 1) return equals_upper(text, pieces_.front());
    // As matches_pieces with nothing between the first and the last piece.
    const std::string& first = pieces_.front();
    const std::string& last = pieces_.back();
    if (first.size() + last.size() > text.size()) return false;
    return equals_upper(text.substr(0, first.size()), first) && equals_upper(text.substr(text.size() - last.size()), last);
}

bool WildcardPattern::matches_pieces(std::string_view text) const {
    if (pieces_.size() == 1) return text == pieces_.front();
    const std::string& first = pieces_.front();
    const std::string& last = pieces_.back();
    if (!starts_with(text, first) || !ends_with(text, last)) return false;
    if (first.size() + last.size() > text.size()) return false;
    size_t pos = first.size();
    const size_t limit = text.size() - last.size();
    for (size_t k = 1; k + 1 < pieces_.size(); ++k) {
        const std::string& piece = pieces_[k];
        if (piece.empty()) continue;
        std::string_view window = text.substr(0, limit);
        size_t at = window.find(piece, pos);
        if (at == std::string_view::npos) return false;
        pos = at + piece.size();
    }
    return true;
}

bool WildcardPattern::matches_tokens(std::string_view text) const {
    const size_t m = tokens_.size();
    DpRows& rows = t_rows;
    rows.reset(m + 1);
    auto is_star = [&](size_t k) { return !tokens_[k].literal && tokens_[k].cp == U'*'; };
    auto is_any = [&](size_t k) { return !tokens_[k].literal && tokens_[k].cp == U'?'; };
    rows.prev[0] = 1;
    for (size_t k = 1; k <= m && is_star(k - 1); ++k) rows.prev[k] = 1;
    size_t i = 0;
    while (i < text.size()) {
        char32_t ch = utf8::next(text, i);
        rows.cur[0] = 0;
        bool any = false;
        for (size_t k = 1; k <= m; ++k) {
            uint8_t v;
            if (is_star(k - 1)) {
                v = rows.cur[k - 1] | rows.prev[k];
            } else if (is_any(k - 1)) {
                v = rows.prev[k - 1];
            } else {
                v = rows.prev[k - 1] && tokens_[k - 1].cp == ch;
            }
            rows.cur[k] = v;
            any |= v != 0;
        }
        if (!any) return false;
        std::swap(rows.prev, rows.cur);
    }
    return rows.prev[m] != 0;
}

bool wildcard_match(std::string_view text, std::string_view pattern) { return WildcardPattern(pattern).matches(text); }

bool wildcard_match_prefix(std::span<const char32_t> text, std::span<const char32_t> pattern) {
    bool has_glob = false;
    for (char32_t c : pattern) has_glob |= c == U'*' || c == U'?';
    if (!has_glob) {
        if (text.size() < pattern.size()) return false;
        for (size_t k = 0; k < pattern.size(); ++k)
            if (text[k] != pattern[k]) return false;
        return true;
    }
    const size_t m = pattern.size();
    DpRows& rows = t_rows;
    rows.reset(m + 1);
    rows.prev[0] = 1;
    for (size_t k = 1; k <= m && pattern[k - 1] == U'*'; ++k) rows.prev[k] = 1;
    if (rows.prev[m]) return true;
    for (char32_t ch : text) {
        rows.cur[0] = 0;
        bool any = false;
        for (size_t k = 1; k <= m; ++k) {
            char32_t p = pattern[k - 1];
            uint8_t v = p == U'*' ? (rows.cur[k - 1] | rows.prev[k]) : p == U'?' ? rows.prev[k - 1] : (rows.prev[k - 1] && p == ch);
            rows.cur[k] = v;
            any |= v != 0;
        }
        if (rows.cur[m]) return true;
        if (!any) return false;
        std::swap(rows.prev, rows.cur);
    }
    return false;
}

namespace {

// A criterion's operand as a number: a number, else a date written as text ("2024-03-01",
// "1/15/2024", "15 Mar 2024"), which spreadsheets read as its serial so that "<2024-03-01"
// compares dates, with the time of day written after it ("<2024-03-01 12:00" is noon), or a
// time alone (">=12:30" is 0.5208...); NaN for anything else.
double criterion_number(std::string_view operand) {
    if (auto d = parse_f64_decimal(operand)) return *d;
    if (operand.empty()) return std::nan("");
    auto date = functions::read_date_text(operand);
    if (date && date->is_date()) {
        if (auto with_time = functions::read_value_text(operand)) return *with_time;
        return date->as_date_serial();
    }
    if (auto time = functions::read_time_text(operand)) return *time;
    return std::nan("");
}

// A comparison criterion. An operand that is no number is a text: ">m" matches the texts
// after m (ignoring case), as spreadsheets read it, and never a number.
ParsedCriteria make_compare(ParsedCriteria::CmpOp op, std::string_view operand) {
    ParsedCriteria c;
    c.kind = ParsedCriteria::Kind::Compare;
    c.op = op;
    c.number = criterion_number(operand);
    // An operand that reads as a number once trimmed (">= 5") stays a number that matches nothing.
    if (std::isnan(c.number) && !parse_f64_decimal(operand) && !parse_f64_decimal(unicode::trim(operand))) c.text = std::string(operand);
    return c;
}

// Upper-cases with the full Unicode mapping; pure ASCII takes a cheap path.
void upper_into(std::string& out, std::string_view s) {
    bool ascii = true;
    for (char ch : s) ascii &= static_cast<unsigned char>(ch) < 0x80;
    if (ascii) {
        out.assign(s);
        for (char& ch : out)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    } else {
        out = unicode::to_upper(s);
    }
}

// Equality of a cell's value with a criterion's value: variant_eq, except that numbers and
// dates compare by their serials, so that a date with a time of day (a Date) meets the criterion
// DATE(2024, 1, 15) + 0.5 or "1/15/2024 12:00" (Floats).
bool criterion_equal(const Variant& value, const Variant& wanted) {
    const auto serial = [](const Variant& v) -> std::optional<double> {
        if (v.is_number()) return v.number_unchecked();  // a date's serial too
        return std::nullopt;
    };
    if (value.is_date() || wanted.is_date()) {
        const auto a = serial(value), b = serial(wanted);
        if (a && b) return *a == *b;
    }
    return variant_eq(value, wanted);
}

// Whether a cell's text reads as a decimal number equal to the criterion's number.
bool numeric_text_equal(const std::string& text, const Variant& wanted) {
    const auto d = parse_f64_decimal(text);
    return d && criterion_equal(number_value(*d), wanted);
}

// A criterion text that reads as a logical value ("TRUE", "false") or an error value ("#N/A",
// "#div/0!"), ignoring ASCII case: that value, which the criterion then matches alone, never a
// text spelt the same.
std::optional<Variant> logical_or_error_text(std::string_view text) {
    if (text_eq_ascii_ci(text, "TRUE")) return Variant::boolean(true);
    if (text_eq_ascii_ci(text, "FALSE")) return Variant::boolean(false);
    if (text.starts_with('#'))
        for (int i = 0; i < types::kExcelErrorCount; ++i)
            if (text_eq_ascii_ci(text, types::error_text(static_cast<types::ExcelError>(i))))
                return Variant::error(static_cast<types::ExcelError>(i));
    return std::nullopt;
}

ParsedCriteria exact_criterion(Variant value, bool negated) {
    ParsedCriteria c;
    c.kind = ParsedCriteria::Kind::Exact;
    c.value = std::move(value);
    c.negated = negated;
    return c;
}

bool text_equal_test(const Variant& value, const std::string& t) {
    if (value.is_str()) return text_eq_ascii_ci(value.as_str(), t);
    if (value.is_empty()) return t.empty();
    return text_eq_ascii_ci(to_str(value), t);
}

}  // namespace

ParsedCriteria parse_criteria(const Variant& criterion) {
    using Kind = ParsedCriteria::Kind;
    using Op = ParsedCriteria::CmpOp;
    ParsedCriteria c;
    if (!criterion.is_str()) {
        c.kind = Kind::Exact;
        c.value = criterion;
        return c;
    }
    std::string_view s = criterion.as_str();
    if (s.size() >= 2) {
        std::string_view head = s.substr(0, 2), rest = s.substr(2);
        if (head == ">=") return make_compare(Op::Ge, rest);
        if (head == "<=") return make_compare(Op::Le, rest);
        if (head == "<>") {
            if (const double d = criterion_number(rest); !std::isnan(d)) {
                c.kind = Kind::Compare;
                c.op = Op::Ne;
                c.number = d;
                return c;
            }
            if (auto v = logical_or_error_text(rest)) return exact_criterion(std::move(*v), true);
            // "<>a*" matches what the pattern does not, as spreadsheets read it.
            if (rest.find_first_of("*?~") != std::string_view::npos) {
                c.kind = Kind::Wildcard;
                c.negated = true;
                upper_into(c.text, rest);
                c.pattern = WildcardPattern(c.text);
                return c;
            }
            c.kind = Kind::TextNotEqual;
            c.text = std::string(rest);
            return c;
        }
    }
    if (!s.empty() && s.front() == '<') return make_compare(Op::Lt, s.substr(1));
    if (!s.empty() && s.front() == '>') return make_compare(Op::Gt, s.substr(1));
    // "=x" is the criterion x, as "="&A1 writes it; "=" alone matches the cells holding
    // nothing.
    if (!s.empty() && s.front() == '=') {
        s.remove_prefix(1);
        if (s.empty()) return c;  // Exact, with the Empty value
    }
    if (auto v = logical_or_error_text(s)) return exact_criterion(std::move(*v), false);
    // A '~' makes a pattern too: "a~~b" is the text a~b, "a~*" the text a* (as MATCH reads them).
    if (s.find_first_of("*?~") != std::string_view::npos) {
        c.kind = Kind::Wildcard;
        upper_into(c.text, s);
        c.pattern = WildcardPattern(c.text);
        return c;
    }
    if (const double d = criterion_number(s); !std::isnan(d)) {
        c.kind = Kind::Numeric;
        c.value = number_value(d);
        return c;
    }
    c.kind = Kind::TextEqual;
    c.text = std::string(s);
    return c;
}

ParsedCriteria parse_plain_criteria(const Variant& criterion, CriterionEquality equal) {
    using Kind = ParsedCriteria::Kind;
    using Op = ParsedCriteria::CmpOp;
    ParsedCriteria c;
    if (!criterion.is_str()) {
        c.kind = Kind::PlainEqual;
        c.value = criterion;
        c.equal = equal;
        return c;
    }
    const std::string_view s = unicode::trim(criterion.as_str());
    std::optional<Op> op;
    std::string_view rest;
    if (s.size() >= 2 && s.starts_with(">=")) op = Op::Ge;
    else if (s.size() >= 2 && s.starts_with("<=")) op = Op::Le;
    else if (s.size() >= 2 && s.starts_with("<>")) op = Op::Ne;
    if (op) {
        rest = s.substr(2);
    } else if (!s.empty() && (s[0] == '<' || s[0] == '>')) {
        op = s[0] == '<' ? Op::Lt : Op::Gt;
        rest = s.substr(1);
    }
    if (op) {
        if (const auto number = parse_f64(rest)) {
            c.kind = Kind::PlainCompare;
            c.op = *op;
            c.number = *number;
            return c;
        }
        if (*op == Op::Ne) {
            c.kind = Kind::PlainNotText;
            c.text = unicode::to_lower(rest);
            return c;
        }
    }
    c.kind = Kind::PlainText;
    c.text = unicode::to_lower(s);
    return c;
}

namespace {

// Whether the text, lower-cased, is `lowered`; an ASCII text is folded in place.
bool same_lowered(std::string_view text, const std::string& lowered) {
    if (utf8::is_ascii(text)) {
        if (text.size() != lowered.size()) return false;
        for (size_t i = 0; i < text.size(); ++i) {
            char ch = text[i];
            if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
            if (ch != lowered[i]) return false;
        }
        return true;
    }
    return unicode::to_lower(text) == lowered;
}

// compare_number without its tolerance on "<>": the plain rules compare exactly.
bool plain_compare(ParsedCriteria::CmpOp op, double v, double x) {
    return op == ParsedCriteria::CmpOp::Ne ? v != x : compare_number(op, v, x);
}

}  // namespace

bool detail::matches_parsed_general(const Variant& value, const ParsedCriteria& criterion) {
    using Kind = ParsedCriteria::Kind;
    switch (criterion.kind) {
        case Kind::Exact: {
            // A number criterion (COUNTIF(A1:A9, 23)) is read as its text "23" would be: it takes
            // the cells holding that number as text too.
            bool equal;
            if (value.is_str() && criterion.value.is_number()) equal = numeric_text_equal(value.as_str(), criterion.value);
            // An error value (COUNTIF(A1:A9, NA()), a criterion cell holding #N/A) takes the cells
            // holding that same error, which equality of values never does.
            else if (criterion.value.is_error()) equal = value.is_error() && value.as_error() == criterion.value.as_error();
            else equal = criterion_equal(value, criterion.value);
            return equal != criterion.negated;
        }
        case Kind::Numeric: {
            // A criterion written as text ("10") also takes a cell holding that number as text,
            // as spreadsheets compare them.
            if (value.is_str()) return numeric_text_equal(value.as_str(), criterion.value);
            return criterion_equal(value, criterion.value);
        }
        case Kind::TextEqual: return text_equal_test(value, criterion.text);
        case Kind::TextNotEqual:
            // "<>" alone takes every cell that holds something, a formula's empty text included.
            if (criterion.text.empty()) return !value.is_empty();
            return !text_equal_test(value, criterion.text);
        case Kind::Wildcard: {
            // A pattern describes texts: a number, a logical value, an error or an empty cell
            // never matches it (so "*" counts the cells holding text), and "<>" with a pattern
            // takes every one of them.
            if (!value.is_str()) return criterion.negated;
            thread_local std::string upper;
            const std::string& text = value.as_str();
            bool ascii = true;
            for (char ch : text) ascii &= static_cast<unsigned char>(ch) < 0x80;
            if (ascii)
                if (auto m = criterion.pattern.matches_ascii_upper_of(text)) return *m != criterion.negated;
            upper_into(upper, text);
            return criterion.pattern.matches(upper) != criterion.negated;
        }
        case Kind::Compare: {
            if (!criterion.text.empty()) {
                if (!value.is_str()) return false;
                const int c = text_order(value.as_str(), criterion.text);
                switch (criterion.op) {
                    case ParsedCriteria::CmpOp::Gt: return c > 0;
                    case ParsedCriteria::CmpOp::Ge: return c >= 0;
                    case ParsedCriteria::CmpOp::Lt: return c < 0;
                    case ParsedCriteria::CmpOp::Le: return c <= 0;
                    case ParsedCriteria::CmpOp::Ne: return c != 0;
                }
                return false;
            }
            // A number operand compares numbers (and dates) only: an empty cell, a text (a
            // number written as text too), a logical value or an error value is never "<=0" or
            // ">5"; each of them is "<>5" (not equal to it).
            if (value.is_number()) return compare_number(criterion.op, value.number_unchecked(), criterion.number);
            return criterion.op == ParsedCriteria::CmpOp::Ne && !value.is_array() && !value.is_vba_array();
        }
        case Kind::PlainEqual: return criterion.equal(value, criterion.value);
        case Kind::PlainCompare:
            return value.is_number() && plain_compare(criterion.op, value.number_unchecked(), criterion.number);
        case Kind::PlainText:
        case Kind::PlainNotText: {
            const bool equal = value.is_str() ? same_lowered(value.as_str(), criterion.text)
                                              : same_lowered(to_str(value), criterion.text);
            return equal == (criterion.kind == Kind::PlainText);
        }
    }
    return false;
}

}  // namespace korvane::formula::eval
