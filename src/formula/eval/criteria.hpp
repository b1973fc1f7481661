// Criteria of the counting and summing functions (">=10", "<>x", "a*", a plain value) and the
// glob matchers behind them.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

struct ParsedCriteria {
    enum class Kind : uint8_t { Exact = 0, Numeric = 1, TextEqual = 2, TextNotEqual = 3, Wildcard = 4, Compare = 5 };
    // Compare operators.
    enum class CmpOp : uint8_t { Gt = 0, Ge = 1, Lt = 2, Le = 3, Ne = 4 };

    Kind kind = Kind::Exact;
    Variant value;         // Exact, Numeric
    std::string text;      // TextEqual, TextNotEqual: as written; Wildcard: upper-cased
    CmpOp op = CmpOp::Gt;  // Compare
    double number = 0.0;   // Compare: the operand, NaN when it is not a number
    WildcardPattern pattern;  // Wildcard: `text` compiled
};

ParsedCriteria parse_criteria(const Variant& criterion);
bool matches_parsed(const Variant& value, const ParsedCriteria& criterion);

}  // namespace korvane::formula::eval
