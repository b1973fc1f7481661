// Criteria of the counting and summing functions (">=10", "<>x", "a*", a plain value) and the
// glob matchers behind them.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formula/eval/value_rules.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval {

using types::Variant;

// A glob pattern read once: '*' any run, '?' one character, '~x' the character x literally
// (a trailing '~' is a literal '~'). Matching is by exact code point.
class WildcardPattern {
public:
    WildcardPattern() = default;
    explicit WildcardPattern(std::string_view pattern);

    // Whether the whole text matches the whole pattern.
    bool matches(std::string_view text) const;
    // For a pattern read from upper-cased text: whether the upper-cased form of an ASCII text
    // matches, found without making that form; nothing when the pattern is not one literal
    // piece or two around a '*' (the caller then upper-cases the text and calls matches).
    std::optional<bool> matches_ascii_upper_of(std::string_view ascii_text) const;
    // For a pattern of ASCII text around one '*' ("AP*", "*ING", "A*Z"): the text before and
    // after the star; false for any other pattern.
    bool ascii_around_star(std::string_view& before, std::string_view& after) const {
        if (!simple_ || pieces_.size() != 2) return false;
        for (const std::string& piece : pieces_)
            for (char ch : piece)
                if (static_cast<unsigned char>(ch) >= 0x80) return false;
        before = pieces_[0];
        after = pieces_[1];
        return true;
    }

private:
    struct Token {
        char32_t cp;
        bool literal;  // escaped by '~': never acts as '*' or '?'
    };
    bool simple_ = true;               // only literal text and '*': piece search, no table
    std::vector<std::string> pieces_;  // simple: the pattern split at every '*'
    std::vector<Token> tokens_;        // otherwise: the tokens
    bool matches_pieces(std::string_view text) const;
    bool matches_tokens(std::string_view text) const;
};

bool wildcard_match(std::string_view text, std::string_view pattern);
// Whether some prefix of the text (the empty one included) matches the whole pattern; '~' is
// an ordinary character here.
bool wildcard_match_prefix(std::span<const char32_t> text, std::span<const char32_t> pattern);

// How a criterion that is not text is compared with a value under the plain rules
// (parse_plain_criteria): the caller's own equality.
using CriterionEquality = bool (*)(const Variant& value, const Variant& criterion);

struct ParsedCriteria {
    enum class Kind : uint8_t {
        Exact = 0, Numeric = 1, TextEqual = 2, TextNotEqual = 3, Wildcard = 4, Compare = 5,
        // The plain rules (parse_plain_criteria).
        PlainEqual = 6, PlainCompare = 7, PlainText = 8, PlainNotText = 9,
    };
    // Compare operators.
    enum class CmpOp : uint8_t { Gt = 0, Ge = 1, Lt = 2, Le = 3, Ne = 4 };

    Kind kind = Kind::Exact;
    Variant value;         // Exact, Numeric
    std::string text;      // TextEqual, TextNotEqual: as written; Wildcard: upper-cased;
                           // Compare: the operand when it is a text (not a number)
    CmpOp op = CmpOp::Gt;  // Compare
    double number = 0.0;   // Compare: the operand, NaN when it is not a number
    WildcardPattern pattern;  // Wildcard: `text` compiled
    bool negated = false;     // Wildcard, Exact: matches what the criterion does not ("<>a*", "<>TRUE")
    CriterionEquality equal = nullptr;  // PlainEqual: compares a value with `value`
};

ParsedCriteria parse_criteria(const Variant& criterion);

// A criterion read by the plain rules, those of a macro's WorksheetFunction.CountIf and SumIf,
// which know no patterns and no number texts:
// - a criterion that is not text (PlainEqual) takes the values `equal` finds equal to it;
// - a text criterion is trimmed; ">=", "<=", "<>", "<" or ">" followed by a number (any
//   parse_f64 literal) compares numbers exactly, "<>" included (PlainCompare: a value that is
//   not a number never matches);
// - "<>" followed by anything else takes the values whose text differs from the rest
//   (PlainNotText), any other text the values whose text is the criterion, an operator before
//   a non-number included (PlainText); texts compare lower-cased, a value that is not text by
//   its to_str text.
// The caller gives each value in the form its own rules read it (plain_operand_kind says which):
// the number it converts to for a comparison, its text for a text criterion.
ParsedCriteria parse_plain_criteria(const Variant& criterion, CriterionEquality equal);

// The form in which a plain criterion wants its values: a number (PlainCompare), a text
// (PlainText, PlainNotText) or the value itself (PlainEqual).
enum class PlainOperand : uint8_t { Value, Number, Text };
inline PlainOperand plain_operand_kind(const ParsedCriteria& c) noexcept {
    using Kind = ParsedCriteria::Kind;
    if (c.kind == Kind::PlainCompare) return PlainOperand::Number;
    if (c.kind == Kind::PlainText || c.kind == Kind::PlainNotText) return PlainOperand::Text;
    return PlainOperand::Value;
}

namespace detail {
bool matches_parsed_general(const Variant& value, const ParsedCriteria& criterion);
}  // namespace detail

// A number against a comparison criterion's operand. "<>" counts numbers within one machine
// epsilon of the operand as equal, so that a computed 0.1 + 0.2 is not "<>" 0.3.
[[gnu::always_inline]] inline bool compare_number(ParsedCriteria::CmpOp op, double v, double x) {
    switch (op) {
        case ParsedCriteria::CmpOp::Gt: return v > x;
        case ParsedCriteria::CmpOp::Ge: return v >= x;
        case ParsedCriteria::CmpOp::Lt: return v < x;
        case ParsedCriteria::CmpOp::Le: return v <= x;
        case ParsedCriteria::CmpOp::Ne: return std::fabs(v - x) > 2.220446049250313e-16;
    }
    return false;
}

// Whether the value meets the criterion. The cases a fold over a range meets most (a number
// against a comparison, a text against a text) are decided here, inline in the fold's loop;
// the others by matches_parsed_general.
inline bool matches_parsed(const Variant& value, const ParsedCriteria& criterion) {
    using Kind = ParsedCriteria::Kind;
    if (criterion.kind == Kind::Compare && value.is_number()) {
        return compare_number(criterion.op, value.number_unchecked(), criterion.number);
    }
    if ((criterion.kind == Kind::TextEqual || criterion.kind == Kind::TextNotEqual) && value.is_str()) {
        const std::string& text = value.as_str();
        const bool equal = text.size() == criterion.text.size() && text_eq_ascii_ci(text, criterion.text);
        // "<>" alone takes every text, the empty text a formula gives included.
        return criterion.kind == Kind::TextEqual ? equal : !equal || criterion.text.empty();
    }
    return detail::matches_parsed_general(value, criterion);
}

// A criterion tested over many cells: matches_parsed, with the fields the common cases read
// copied out once, so that a fold's loop keeps them in registers.
class CriterionTest {
public:
    explicit CriterionTest(const ParsedCriteria& c) noexcept
        : criterion_(&c), kind_(c.kind), op_(c.op), number_(c.number), text_(c.text) {
        short_text_ = text_.size() <= sizeof lower_;
        if (short_text_) {
            unsigned char mask[16] = {};
            for (size_t i = 0; i < text_.size(); ++i) {
                lower_[i] = fold_ascii(static_cast<unsigned char>(text_[i]));
                mask[i] = 0xFF;
            }
            std::memcpy(lower_words_, lower_, sizeof lower_words_);
            std::memcpy(mask_words_, mask, sizeof mask_words_);
        }
        if (kind_ == ParsedCriteria::Kind::Wildcard) {
            glob_ = c.pattern.ascii_around_star(glob_before_, glob_after_);
            negated_ = c.negated;
        }
        // A number criterion (COUNTIF(A1:A9, 500)) against a number is one comparison of
        // doubles, as exact as the rule's while the criterion is below 2^53 in magnitude: a
        // cell's integer from 2^53 on cannot equal it then.
        if (kind_ == ParsedCriteria::Kind::Exact && !c.negated && c.value.is_number() &&
            (!c.value.is_integer() || (c.value.as_integer() > -kExactDoubleLimit && c.value.as_integer() < kExactDoubleLimit))) {
            exact_number_ = true;
            number_ = c.value.number_unchecked();
        }
    }

    // Inlined into the loops over cells; the rare cases call matches_parsed_general.
    [[gnu::always_inline]] bool operator()(const Variant& value) const {
        using Kind = ParsedCriteria::Kind;
        if (kind_ == Kind::Compare && value.is_number()) {
            return compare_number(op_, value.number_unchecked(), number_);
        }
        if ((kind_ == Kind::TextEqual || kind_ == Kind::TextNotEqual) && value.is_str()) {
            const std::string& text = value.as_str();
            const bool equal = short_text_ ? equals_short(text) : text.size() == text_.size() && text_eq_ascii_ci(text, text_);
            return kind_ == Kind::TextEqual ? equal : !equal || text_.empty();
        }
        if (kind_ == Kind::Wildcard && glob_ && value.is_str()) {
            const int m = glob_ascii(value.as_str());
            if (m >= 0) return (m != 0) != negated_;
        }
        if (exact_number_ && value.is_number()) return value.number_unchecked() == number_;
        return detail::matches_parsed_general(value, *criterion_);
    }

    // Whether the test reads the texts of the cells it meets (anything but a comparison with
    // a number).
    bool reads_text() const noexcept { return kind_ != ParsedCriteria::Kind::Compare || !text_.empty(); }

private:
    static unsigned char fold_ascii(unsigned char ch) noexcept {
        return static_cast<unsigned char>(unsigned(ch) - 'A' < 26u ? ch + 32 : ch);
    }
    // text_eq_ascii_ci against the criterion's text of at most 16 bytes, without a branch on
    // the texts: criteria meet texts of other lengths and contents at random, and branches on
    // them would be mispredicted. Byte i of the text is read at min(i, size): a shorter text
    // repeats its terminating NUL (std::string keeps one) and differs by its size anyway.
    bool equals_short(const std::string& text) const noexcept {
        const size_t size = text.size(), n = text_.size();
        const char* const p = text.data();
        if (text.capacity() >= 15) {
            // The text's buffer holds at least 16 bytes (capacity() + 1): compared eight at a
            // time, folded to lower case and masked to the criterion's length; bytes past the
            // text's end count for nothing once the sizes differ.
            uint64_t w[2];
            std::memcpy(w, p, sizeof w);
            const uint64_t d =
                ((fold_ascii8(w[0]) ^ lower_words_[0]) & mask_words_[0]) | ((fold_ascii8(w[1]) ^ lower_words_[1]) & mask_words_[1]);
            return (d == 0) & (size == n);
        }
        unsigned diff = size != n;
        for (size_t i = 0; i < n; ++i) diff |= fold_ascii(static_cast<unsigned char>(p[i < size ? i : size])) ^ lower_[i];
        return diff == 0;
    }

    // fold_ascii on each of eight bytes.
    static uint64_t fold_ascii8(uint64_t w) noexcept {
        constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
        const uint64_t low7 = w & ~high;
        const uint64_t from_a = low7 + ones * (0x80 - 'A');     // high bit set where low7 >= 'A'
        const uint64_t past_z = low7 + ones * (0x80 - 'Z' - 1);  // high bit set where low7 > 'Z'
        const uint64_t capitals = (from_a ^ past_z) & ~w & high;  // ASCII capitals
        return w | (capitals >> 2);
    }
    static unsigned char upper_ascii(unsigned char ch) noexcept {
        return static_cast<unsigned char>(unsigned(ch) - 'a' < 26u ? ch - 32 : ch);
    }
    // A pattern of ASCII pieces around one '*' against a text, as the general rule decides it
    // on the text's upper-cased form, without making that form: 1 or 0 when the bytes that the
    // pieces fall on are ASCII (upper-casing maps each code point on its own, so ASCII bytes at
    // the ends of the text stay where they are and map to their ASCII capitals), -1 when a
    // non-ASCII byte there leaves it to the general rule (its capital may be ASCII, as that of
    // the dotless i is I, or of another length, as that of the sharp s is SS).
    int glob_ascii(const std::string& text) const noexcept {
        const size_t size = text.size(), nb = glob_before_.size(), na = glob_after_.size();
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        for (size_t i = 0; i < nb; ++i) {
            if (i == size) return 0;  // an ASCII text shorter than the first piece
            if (p[i] >= 0x80) return -1;
            if (upper_ascii(p[i]) != static_cast<unsigned char>(glob_before_[i])) return 0;
        }
        if (size < nb + na) {
            // Too short for both pieces, unless non-ASCII text grows when upper-cased.
            for (size_t i = nb; i < size; ++i)
                if (p[i] >= 0x80) return -1;
            return 0;
        }
        const size_t from = size - na;
        for (size_t i = 0; i < na; ++i) {
            if (p[from + i] >= 0x80) return -1;
            if (upper_ascii(p[from + i]) != static_cast<unsigned char>(glob_after_[i])) return 0;
        }
        return 1;
    }

    static constexpr int64_t kExactDoubleLimit = int64_t(1) << 53;

    const ParsedCriteria* criterion_;
    ParsedCriteria::Kind kind_;
    ParsedCriteria::CmpOp op_;
    double number_;  // Compare: the operand; Exact with exact_number_: the criterion's number
    bool exact_number_ = false;
    std::string_view text_;
    bool short_text_ = false;
    unsigned char lower_[16] = {};
    uint64_t lower_words_[2] = {}, mask_words_[2] = {};  // lower_ and its length as 64-bit words
    bool glob_ = false;     // Wildcard: ASCII pieces around one '*'
    bool negated_ = false;  // Wildcard: "<>" before the pattern
    std::string_view glob_before_, glob_after_;
};

}  // namespace korvane::formula::eval
