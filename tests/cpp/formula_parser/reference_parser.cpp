// The formula parser as first written: a plain recursive descent over the decoded characters,
// one function per precedence level, every result returned by value. Kept here only as the
// oracle that the optimised parser in src/formula must match exactly: same trees, same
// reference occurrences, same messages.
#include "reference_parser.hpp"

#include <cctype>
#include <string>
#include <utility>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "types/a1.hpp"

namespace korvane::formula::reference {

using parser::CharSpan;
using parser::kMaxAstDepth;
using parser::kMaxFormulaBytes;
using parser::kMaxNesting;
using parser::kMaxNodes;
using parser::kMaxReferences;
using parser::ParsedFormula;
using parser::RefOccurrence;

// Both checks are plain functions outside the parser class: the preparation runs before a parser
// is built, and the shape check runs on the finished tree, after the parser has succeeded.
std::string_view reference_prepare(std::string_view text);
Status reference_validate(const ast::FormulaExpr& node, uint32_t depth, size_t& counter);

// The parser itself, for one run over one prepared text. Most callers use the free functions.
class FormulaParser {
public:
    // `prepared` is the text after prepare_formula.
    explicit FormulaParser(std::string_view prepared);

    // Parses the whole text: the expression, then nothing but blanks and tabs.
    Result<ast::FormulaExpr> parse_all();
    const std::vector<RefOccurrence>& refs() const noexcept { return refs_; }
    // Moves the list out, so call it after parse_all has returned; refs() no longer describes the
    // parsed text afterwards.
    std::vector<RefOccurrence> take_refs() noexcept { return std::move(refs_); }
    std::vector<ast::SheetQualifier> take_ref_error_prefixes() noexcept { return std::move(ref_error_prefixes_); }

private:
    // The functions from here to parse_range go from the loosest binding level to the tightest,
    // and each calls the next one for its operands. Parentheses and argument lists lead from the
    // bottom back to parse_expr. In 1+2*3&4=5 the "=" is therefore handled here and ends up at the
    // root, giving (((1 + (2 * 3)) & 4) = 5).
    Result<ast::FormulaExpr> parse_expr();
    Result<ast::FormulaExpr> parse_concat();
    Result<ast::FormulaExpr> parse_additive();
    Result<ast::FormulaExpr> parse_multiplicative();
    Result<ast::FormulaExpr> parse_power();
    Result<ast::FormulaExpr> parse_postfix();
    Result<ast::FormulaExpr> parse_unary();
    Result<ast::FormulaExpr> parse_range();
    // The four lookahead tests take an index and are const: they judge the text at i without
    // moving pos_, so a caller can still decline what it sees and leave the text for someone else.
    bool corner_at(size_t i) const;
    std::optional<size_t> after_prefix(size_t i) const;
    bool reference_call_at(size_t i) const;
    bool prefixed_or_call_side_at(size_t i) const;
    Result<ast::FormulaExpr> parse_array();
    Result<ast::FormulaExpr> parse_error_literal();
    // A whole-column ("$A:C") or whole-row ("1:$3") range at the current position, or nothing
    // (the position unchanged) when the text there is not one.
    Result<std::optional<ast::FormulaExpr>> try_whole_range(std::optional<ast::SheetQualifier>& sheet);
    Result<ast::FormulaExpr> parse_primary();
    Result<ast::FormulaExpr> parse_ident_or_ref();
    // This one moves pos_ even when it returns nothing, so callers save the position first and put
    // it back.
    std::optional<std::string> underscored_name();
    Result<ast::FormulaExpr> finish_name(std::string name);
    struct Corner;
    Result<Corner> parse_ref_corner();
    Result<ast::FormulaExpr> parse_prefixed_ref(ast::SheetQualifier sheet);
    Result<ast::FormulaExpr> finish_ref(std::optional<ast::SheetQualifier> sheet, Corner first);
    Result<std::vector<ast::FormulaExpr>> parse_argument_list();
    Result<std::optional<ast::SheetQualifier>> try_sheet_prefix();

    bool at_end() const noexcept { return pos_ >= chars_.size(); }
    // The character `ahead` places on, or kNone past the end.
    static constexpr char32_t kNone = static_cast<char32_t>(0xFFFFFFFFu);
    // kNone lies above the Unicode range and equals no syntax character, so callers can compare
    // the result directly without testing for the end first.
    char32_t peek(size_t ahead = 0) const noexcept {
        return pos_ + ahead < chars_.size() ? chars_[pos_ + ahead] : kNone;
    }
    void skip_blanks() noexcept;
    std::string rest_from(size_t pos) const;

    // The text is held as decoded characters, not bytes, so positions in spans and messages count
    // characters. In SUM(Ünï!C3) é the last letter is at position 12 although its byte offset is
    // larger.
    std::vector<char32_t> chars_;
    size_t pos_ = 0;
    // Counts the parentheses and arguments open at this moment, which bounds the recursion through
    // parse_expr. An increment must be matched by a decrement before control returns to the
    // caller.
    uint32_t depth_ = 0;
    // An occurrence is appended when its reference has been completely read, so the list follows
    // text order. Its size is checked against kMaxReferences before each append.
    std::vector<RefOccurrence> refs_;
    // Sheet prefixes that stood before a #REF!. Such a reference yields an error node and no
    // occurrence, so the prefix would otherwise be lost.
    std::vector<ast::SheetQualifier> ref_error_prefixes_;
};

using ast::CellCorner;
using ast::ExprKind;
using ast::FormulaExpr;
using ast::SheetQualifier;

namespace {

bool is_ascii_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
char ascii_up(char32_t c) { return static_cast<char>(c >= U'a' && c <= U'z' ? c - 32 : c); }

// First character of an unquoted sheet prefix, and every further one.
bool sheet_name_first(char32_t c) { return is_ascii_letter(c) || c == U'_' || unicode::is_alphabetic(c); }
// Digits are allowed here but not as the first character: Sheet1! works unquoted, while a name
// that begins with a digit is not taken as a prefix unless it is quoted.
bool sheet_name_next(char32_t c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == U'_' || unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

// Column letters in bijective base 26, each step capped at 4,294,967,295.
uint32_t column_number(std::string_view upper_letters) {
    // 64 bits are needed for the step before the cap: 4,294,967,295 * 26 + 26 does not fit in 32
    // bits.
    uint64_t col = 0;
    for (char ch : upper_letters) {
        // A counts as 1, not 0. For XFD the value goes 24, then 24 * 26 + 6 = 630, then 630 * 26 +
        // 4 = 16384; XFE gives 16385.
        col = col * 26 + static_cast<uint64_t>(ch - 'A' + 1);
        // Without the cap a long run of letters could wrap round to a small, valid column number.
        // The input must be upper-case letters, since the step subtracts 'A'.
        if (col > UINT32_MAX) col = UINT32_MAX;
    }
    return static_cast<uint32_t>(col);
}

std::string message_with(const char* before, std::string_view value, const char* after) {
    std::string m = before;
    m += value;
    m += after;
    return m;
}

// The error literals, as files write them; matched ignoring ASCII case.
constexpr std::string_view kErrorLiterals[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",  "#NAME?",
                                               "#NUM!",  "#N/A",    "#GETTING_DATA", "#SPILL!", "#CALC!"};

// The prefixes that files put before the names of newer functions ("_xlfn.", "_xlws.") and of
// LAMBDA and LET parameters ("_xlpm.").
constexpr std::u32string_view kNamePrefixes[] = {U"_xlfn.", U"_xlws.", U"_xlpm."};

std::string nesting_message() {
    return "Formula nesting exceeds the maximum depth of " + std::to_string(kMaxNesting);
}

}  // namespace

// The result is a view into the caller's text, which must outlive it. Blanks are trimmed before
// the "=" signs and not again after them: "= =1" becomes " =1", whose remaining "=" is then
// refused as an unexpected character.
std::string_view reference_prepare(std::string_view text) {
    std::string_view t = unicode::trim(text);
    while (!t.empty() && t.front() == '=') t.remove_prefix(1);
    return t;
}

// A corner together with the characters it was written with, "$" signs included, so that
// first_span and second_span of an occurrence can be filled from it.
struct FormulaParser::Corner {
    CellCorner corner;
    CharSpan span;
};

// The byte count is an upper bound for the number of characters, so the reserve avoids regrowth.
// utf8::next advances i past the character it decodes.
FormulaParser::FormulaParser(std::string_view prepared) {
    chars_.reserve(prepared.size());
    for (size_t i = 0; i < prepared.size();) chars_.push_back(utf8::next(prepared, i));
}

// Space and tab are the only blanks inside a formula. A no-break space or a line break in the
// middle stays in place and is reported as unexpected input.
void FormulaParser::skip_blanks() noexcept {
    while (pos_ < chars_.size() && (chars_[pos_] == U' ' || chars_[pos_] == U'\t')) ++pos_;
}

std::string FormulaParser::rest_from(size_t pos) const {
    std::string out;
    for (size_t i = pos; i < chars_.size(); ++i) utf8::append(out, chars_[i]);
    return out;
}

Result<FormulaExpr> FormulaParser::parse_all() {
    auto expr = parse_expr();
    if (!expr) return expr;
    skip_blanks();
    // The levels below stop at the first character they cannot use and leave it here. For "1 2"
    // the blank has been skipped, so the message names position 2 and quotes '2'.
    if (!at_end()) {
        return fail("Unexpected input at position " + std::to_string(pos_) + ": '" + rest_from(pos_) + "'");
    }
    return expr;
}

Result<FormulaExpr> FormulaParser::parse_expr() {
    auto left = parse_concat();
    if (!left) return left;
    // Looping instead of recursing on the right makes equal operators chain to the left: each pass
    // wraps the tree so far as the left operand of a new node.
    for (;;) {
        skip_blanks();
        ast::BinaryOp op;
        char32_t c = peek();
        if (c == U'=') {
            op = ast::BinaryOp::Eq;
            pos_ += 1;
        } else if (c == U'<') {
            // The two-character operators must be recognised before the single "<". Otherwise
            // "1<=2" would leave "=" where the right operand is expected and fail there.
            char32_t n = peek(1);
            if (n == U'=') {
                op = ast::BinaryOp::Le;
                pos_ += 2;
            } else if (n == U'>') {
                op = ast::BinaryOp::Ne;
                pos_ += 2;
            } else {
                op = ast::BinaryOp::Lt;
                pos_ += 1;
            }
        } else if (c == U'>') {
            if (peek(1) == U'=') {
                op = ast::BinaryOp::Ge;
                pos_ += 2;
            } else {
                op = ast::BinaryOp::Gt;
                pos_ += 1;
            }
        } else {
            // No operator of this level follows, so the tree built so far is the result. The
            // character stays unread for the caller, which may accept a comma, a closing
            // parenthesis or the end.
            return left;
        }
        auto right = parse_concat();
        if (!right) return right;
        *left = FormulaExpr::make_binary(op, std::move(*left), std::move(*right));
    }
}

Result<FormulaExpr> FormulaParser::parse_concat() {
    auto left = parse_additive();
    if (!left) return left;
    for (;;) {
        skip_blanks();
        if (peek() != U'&') return left;
        ++pos_;
        auto right = parse_additive();
        if (!right) return right;
        *left = FormulaExpr::make_binary(ast::BinaryOp::Concat, std::move(*left), std::move(*right));
    }
}

Result<FormulaExpr> FormulaParser::parse_additive() {
    auto left = parse_multiplicative();
    if (!left) return left;
    for (;;) {
        skip_blanks();
        char32_t c = peek();
        if (c != U'+' && c != U'-') return left;
        ++pos_;
        // c still holds the operator read before the step forward, and it chooses between Add and
        // Sub once the right side is known. The right side is one multiplicative term, so 1-2-3
        // becomes ((1 - 2) - 3).
        auto right = parse_multiplicative();
        if (!right) return right;
        *left = FormulaExpr::make_binary(c == U'+' ? ast::BinaryOp::Add : ast::BinaryOp::Sub, std::move(*left),
                                         std::move(*right));
    }
}

Result<FormulaExpr> FormulaParser::parse_multiplicative() {
    auto left = parse_power();
    if (!left) return left;
    for (;;) {
        skip_blanks();
        char32_t c = peek();
        if (c != U'*' && c != U'/') return left;
        ++pos_;
        auto right = parse_power();
        if (!right) return right;
        *left = FormulaExpr::make_binary(c == U'*' ? ast::BinaryOp::Mul : ast::BinaryOp::Div, std::move(*left),
                                         std::move(*right));
    }
}

// "^" binds looser than the sign and "%", and chains to the left.
Result<FormulaExpr> FormulaParser::parse_power() {
    auto left = parse_postfix();
    if (!left) return left;
    for (;;) {
        skip_blanks();
        if (peek() != U'^') return left;
        ++pos_;
        // The exponent goes through the sign and percent levels as well, which is what lets 2^-1
        // parse. For the same reason -2^2 takes the sign first and gives (-(2) ^ 2).
        auto right = parse_postfix();
        if (!right) return right;
        *left = FormulaExpr::make_binary(ast::BinaryOp::Pow, std::move(*left), std::move(*right));
    }
}

// Any number of postfix "%" after a signed operand: -50% is (-50)/100.
Result<FormulaExpr> FormulaParser::parse_postfix() {
    auto operand = parse_unary();
    if (!operand) return operand;
    for (;;) {
        size_t save = pos_;
        skip_blanks();
        if (peek() != U'%') {
            // Blanks that turn out not to lead to a "%" are given back, so this level consumes
            // nothing beyond its operand and its percent signs.
            pos_ = save;
            return operand;
        }
        ++pos_;
        *operand = FormulaExpr::make_percent(std::move(*operand));
    }
}

// A run of prefix signs, blanks between them: plus signs are dropped, an odd count of minus
// signs negates once, an even count of two or more twice.
Result<FormulaExpr> FormulaParser::parse_unary() {
    size_t minus = 0;
    for (;;) {
        skip_blanks();
        const char32_t c = peek();
        if (c != U'+' && c != U'-') break;
        if (c == U'-') ++minus;
        ++pos_;
    }
    // The signs are counted before the range is read, so the range operator binds tighter:
    // -A1:OFFSET(A1,1,1) negates the whole span, not its first corner.
    auto operand = parse_range();
    if (!operand || minus == 0) return operand;
    FormulaExpr out = FormulaExpr::make_neg(std::move(*operand));
    // Two negations are kept for an even count because they turn TRUE into a number. "- - -A1" has
    // three signs and gives -(A1); "----1" has four and gives -(-(1)).
    if (minus % 2 == 0) out = FormulaExpr::make_neg(std::move(out));
    return out;
}

namespace {

// The comparison is exact, so callers pass names already turned to upper case.
bool is_reference_function(const std::string& upper) {
    return upper == "INDEX" || upper == "OFFSET" || upper == "INDIRECT" || upper == "CHOOSE" || upper == "IF";
}

bool can_be_range_side(const FormulaExpr& e) {
    // RangeSpan is included so that a span can itself be the left side of a further ":", which
    // makes chains possible.
    if (e.kind == ExprKind::CellRef || e.kind == ExprKind::RangeRef || e.kind == ExprKind::RangeSpan) return true;
    // A call without children does not qualify: the bare name INDEX, which is also a Call node, is
    // not a side of the range operator.
    return e.kind == ExprKind::Call && !e.children.empty() && is_reference_function(e.text);
}

}  // namespace

// A plain corner at i: [$]letters[$]digits, then neither a letter, "_", ".", "$", "!" nor "#",
// and no "(" after blanks.
bool FormulaParser::corner_at(size_t i) const {
    auto ch = [&](size_t k) { return k < chars_.size() ? chars_[k] : kNone; };
    if (ch(i) == U'$') ++i;
    size_t n = 0;
    while (is_ascii_letter(ch(i))) ++i, ++n;
    if (n == 0) return false;
    if (ch(i) == U'$') ++i;
    n = 0;
    while (is_ascii_digit(ch(i))) ++i, ++n;
    if (n == 0) return false;
    const std::u32string_view stops = U"_.$!#";
    // These characters show that the text goes on as something else, such as a longer name, a
    // sheet prefix or a spill reference. That is why INDEX(A:A,1):A1# is refused at its colon. The
    // end of the text gives kNone, which is not among them, so a corner may stand last.
    if (is_ascii_letter(ch(i)) || stops.find(ch(i)) != std::u32string_view::npos) return false;
    while (ch(i) == U' ' || ch(i) == U'\t') ++i;
    // A parenthesis after the blanks would make it a call, since A1(2) calls a function named A1.
    return ch(i) != U'(';
}

// Just after a sheet prefix written at i ('quoted'! or name!), or nothing.
std::optional<size_t> FormulaParser::after_prefix(size_t i) const {
    auto ch = [&](size_t k) { return k < chars_.size() ? chars_[k] : kNone; };
    if (ch(i) == U'\'') {
        size_t k = i + 1;
        for (;;) {
            if (k >= chars_.size()) return std::nullopt;
            // The doubled quote has to be tested before the single one, or the first half of ''
            // would be taken for the end of the name. In 'It''s'!B2 the name closes at the quote
            // before "!".
            if (chars_[k] == U'\'' && ch(k + 1) == U'\'') {
                k += 2;
            } else if (chars_[k] == U'\'') {
                if (ch(k + 1) == U'!') return k + 2;
                return std::nullopt;
            } else {
                ++k;
            }
        }
    }
    // The end of the text is ruled out first so that kNone is not passed on to the Unicode lookup.
    if (ch(i) == kNone || !sheet_name_first(ch(i))) return std::nullopt;
    size_t k = i + 1;
    while (k < chars_.size() && sheet_name_next(chars_[k])) ++k;
    if (ch(k) != U'!') return std::nullopt;
    return k + 1;
}

// INDEX, OFFSET, INDIRECT, CHOOSE or IF, blanks, "(".
bool FormulaParser::reference_call_at(size_t i) const {
    // The name is collected from letters alone, so INDEX2( does not match: after the letters comes
    // a digit instead of a parenthesis.
    std::string name;
    while (i < chars_.size() && is_ascii_letter(chars_[i])) name += ascii_up(chars_[i++]);
    while (i < chars_.size() && (chars_[i] == U' ' || chars_[i] == U'\t')) ++i;
    return i < chars_.size() && chars_[i] == U'(' && is_reference_function(name);
}

bool FormulaParser::prefixed_or_call_side_at(size_t i) const {
    // Once a prefix is found, the text after it must be a plain corner; a function call is
    // considered only where there is no prefix.
    if (auto p = after_prefix(i)) return corner_at(*p);
    return reference_call_at(i);
}

// A primary, then any ":" with a side of the range operator after it, to the left; a side in
// parentheses takes no part.
// A #REF! side (a reference a deletion took, with or without a sheet prefix) makes the whole
// chain the #REF! error; the other sides are still read.
Result<FormulaExpr> FormulaParser::parse_range() {
    skip_blanks();
    // This has to be noted before the primary is read, because parentheses leave no node in the
    // tree. It is what makes (A1):B2 stop at position 4 instead of forming a range.
    const bool enclosed = peek() == U'(';
    auto left = parse_primary();
    auto lost = [](const FormulaExpr& e) { return e.kind == ExprKind::Error && e.text == "#REF!"; };
    auto ref_error_at = [&](size_t i) {
        if (auto p = after_prefix(i)) i = *p;
        const std::u32string_view lit = U"#REF!";
        for (size_t k = 0; k < lit.size(); ++k)
            if (i + k >= chars_.size() || char32_t(ascii_up(chars_[i + k])) != lit[k]) return false;
        return true;
    };
    if (!left || enclosed) return left;
    bool broken = lost(*left);
    // A number, a text or an ordinary call cannot start a range. A ":" after it stays unread and
    // parse_all reports it, as in SUM(A1):B2.
    if (!broken && !can_be_range_side(*left)) return left;
    // The error replaces the tree only at the end of the chain. Until then the remaining sides are
    // parsed as usual, so their references still reach refs_.
    auto finish = [&]() -> Result<FormulaExpr> {
        if (broken) return FormulaExpr::make_error("#REF!");
        return left;
    };
    for (;;) {
        const size_t save = pos_;
        skip_blanks();
        if (peek() != U':') {
            pos_ = save;
            return finish();
        }
        const size_t colon = pos_;
        ++pos_;
        skip_blanks();
        // The side is checked by lookahead before it is parsed. If nothing suitable follows, the
        // position returns to where it was before the blanks, and the caller's message quotes the
        // colon: "INDEX(A:A,1):" fails at position 12.
        if (!corner_at(pos_) && !prefixed_or_call_side_at(pos_) && !ref_error_at(pos_)) {
            pos_ = save;
            return finish();
        }
        // Reading a primary and not a whole range is what chains to the left: A1:INDEX(A:A,2):B9
        // becomes [[A1 : INDEX(A:A, 2)] : B9]. Two plain corners are already joined inside the
        // primary, so INDEX(A:A,2):B4:C5 has B4:C5 as its right side.
        auto right = parse_primary();
        if (!right) return right;
        if (lost(*right)) {
            broken = true;
            continue;
        }
        // The lookahead sees just the start of the side. A call such as IF() passes it but has no
        // arguments, and is refused here.
        if (!can_be_range_side(*right)) return fail("Expected a reference after ':' at position " + std::to_string(colon));
        // After a #REF! side the new side is dropped from the tree, since finish() returns the
        // error whatever left holds.
        if (!broken) left = FormulaExpr::make_range_span(std::move(*left), std::move(*right));
    }
}

// There are three outcomes: a qualifier with the position after "!", nothing with the position
// unchanged, or an error. The one error is a quoted name that reaches the end of the text without
// a closing quote.
Result<std::optional<SheetQualifier>> FormulaParser::try_sheet_prefix() {
    const size_t start = pos_;
    char32_t c = peek();
    if (c == U'\'') {
        std::string name;
        size_t i = start + 1;
        for (;;) {
            if (i >= chars_.size()) return fail("Unterminated sheet name (missing closing ')");
            char32_t ch = chars_[i];
            if (ch != U'\'') {
                utf8::append(name, ch);
                ++i;
                continue;
            }
            char32_t next = i + 1 < chars_.size() ? chars_[i + 1] : kNone;
            // A doubled quote stands for one quote in the name, while raw keeps the text as
            // written: 'It''s' has the name It's.
            if (next == U'\'') {
                name += '\'';
                i += 2;
                continue;
            }
            if (next == U'!') {
                SheetQualifier q;
                for (size_t k = start; k <= i; ++k) utf8::append(q.raw, chars_[k]);
                // 'First:Last'!: a run of sheets.
                if (auto colon = name.find(':'); colon != std::string::npos) {
                    // The split is at the first colon of the unquoted name: the part before it
                    // becomes the first sheet and the rest the last one.
                    q.last = name.substr(colon + 1);
                    name = name.substr(0, colon);
                }
                q.name = std::move(name);
                q.start = start;
                // The qualifier ends just after the closing quote, without the "!", and the
                // position moves past both. For 'It''s'!B2 the qualifier covers 0 to 7 and the
                // reference starts at 8.
                q.end = i + 1;
                pos_ = i + 2;
                return std::optional<SheetQualifier>(std::move(q));
            }
            // A quote not followed by "!" (or standing last): not a prefix.
            return std::optional<SheetQualifier>();
        }
    }
    if (c == kNone || !sheet_name_first(c)) return std::optional<SheetQualifier>();
    size_t i = start + 1;
    while (i < chars_.size() && sheet_name_next(chars_[i])) ++i;
    SheetQualifier q;
    for (size_t k = start; k < i; ++k) utf8::append(q.name, chars_[k]);
    // First:Last!: a run of sheets, unless an end reads as a cell of the grid.
    auto cell_like = [](const std::string& n) {
        size_t k = 0;
        while (k < n.size() && std::isalpha(static_cast<unsigned char>(n[k]))) ++k;
        // At most three letters and seven digits can name a cell. The limit on digits also keeps
        // the conversion to a number below from overflowing.
        if (k == 0 || k > 3 || k == n.size() || n.size() - k > 7) return false;
        for (size_t d = k; d < n.size(); ++d)
            if (!std::isdigit(static_cast<unsigned char>(n[d]))) return false;
        uint64_t col = 0;
        for (size_t c = 0; c < k; ++c) col = col * 26 + uint64_t(std::toupper(static_cast<unsigned char>(n[c])) - 'A' + 1);
        const uint64_t row = std::stoull(n.substr(k));
        // JAN2024 counts as a cell, since JAN is column 6800 and 2024 a valid row. Sheet1 does
        // not, because it has five letters, so Sheet1:Sheet3!A1 can be read as a run of sheets.
        return col <= 16384 && row >= 1 && row <= 1048576;
    };
    // No blanks are allowed round this colon. If the second name turns out not to end in "!", i
    // still points at the colon and the test below reports that there is no prefix.
    if (i + 1 < chars_.size() && chars_[i] == U':' && sheet_name_first(chars_[i + 1]) && !cell_like(q.name)) {
        size_t j = i + 1;
        std::string last;
        while (j < chars_.size() && sheet_name_next(chars_[j])) utf8::append(last, chars_[j++]);
        if (j < chars_.size() && chars_[j] == U'!' && !cell_like(last)) {
            q.last = std::move(last);
            // Moving i to the end of the second name makes the "!" test, the raw text and the end
            // position below cover the whole run.
            i = j;
        }
    }
    if (i >= chars_.size() || chars_[i] != U'!') return std::optional<SheetQualifier>();
    for (size_t k = start; k < i; ++k) utf8::append(q.raw, chars_[k]);
    q.start = start;
    q.end = i;
    pos_ = i + 1;
    return std::optional<SheetQualifier>(std::move(q));
}

Result<FormulaExpr> FormulaParser::parse_primary() {
    skip_blanks();
    if (at_end()) return fail("Unexpected end of formula");

    // The prefix is tried before anything else because an unquoted one begins like a name or a
    // cell: Sheet1!A1 would otherwise start out as the name SHEET1.
    auto prefix = try_sheet_prefix();
    if (!prefix) return fail(std::move(prefix.error()));
    if (prefix->has_value()) return parse_prefixed_ref(std::move(**prefix));

    char32_t c = peek();
    if (c == U'#') return parse_error_literal();
    if (c == U'{') return parse_array();
    // Digits may begin a whole-row range such as 1:3, so that is tried before a number. When it
    // does not fit, "1" goes on to the number branch and "$1" to parse_ident_or_ref, which refuses
    // it.
    if (is_ascii_digit(c) || (c == U'$' && is_ascii_digit(peek(1)))) {
        std::optional<SheetQualifier> none;
        auto whole = try_whole_range(none);
        if (!whole) return fail(std::move(whole.error()));
        if (whole->has_value()) return std::move(**whole);
    }
    if (c == U'_') {
        // Prefixed names: "_xlfn.XLOOKUP", "_xlfn._xlws.SORT", "_xlpm.x".
        bool prefixed = false;
        // The table is searched again from its start after each match, so stacked prefixes like
        // _xlfn._xlws.SORT are removed one by one.
        for (bool again = true; again;) {
            again = false;
            for (std::u32string_view pre : kNamePrefixes) {
                if (pos_ + pre.size() > chars_.size()) continue;
                bool match = true;
                for (size_t k = 0; k < pre.size() && match; ++k) {
                    char32_t ch = chars_[pos_ + k];
                    if (ch >= U'A' && ch <= U'Z') ch += 32;
                    match = ch == pre[k];
                }
                if (match) {
                    pos_ += pre.size();
                    prefixed = again = true;
                    break;
                }
            }
        }
        if (prefixed) {
            // A prefix has to be followed by a letter. What comes next is read as an ordinary
            // name, so the tree holds XLOOKUP and X without their prefixes.
            if (is_ascii_letter(peek())) return parse_ident_or_ref();
            if (at_end()) return fail("Unexpected end of formula");
            std::string ch;
            utf8::append(ch, peek());
            return fail(message_with("Unexpected character: '", ch, "'"));
        }
        const size_t from = pos_;
        // A lone underscore is not a name. The position is put back and the character reaches the
        // general message at the end of this function.
        if (auto name = underscored_name(); name && name->size() > 1) return finish_name(std::move(*name));
        pos_ = from;
    }
    if (c == U'"') {
        std::string s;
        size_t i = pos_ + 1;
        for (;;) {
            if (i >= chars_.size()) return fail("Unterminated string literal");
            if (chars_[i] == U'"') {
                // Two quotes in a row are one quote inside the text; a single one closes it.
                // "a""b" yields a"b, and "a"" is unterminated because its last two quotes form
                // such a pair.
                if (i + 1 < chars_.size() && chars_[i + 1] == U'"') {
                    s += '"';
                    i += 2;
                    continue;
                }
                pos_ = i + 1;
                return FormulaExpr::make_text(std::move(s));
            }
            utf8::append(s, chars_[i]);
            ++i;
        }
    }
    if (c == U'(') {
        // Testing before the increment allows exactly kMaxNesting open levels: 256 nested
        // parentheses parse and the next one is refused before it recurses.
        if (depth_ >= kMaxNesting) return fail(nesting_message());
        ++pos_;
        ++depth_;
        auto inner = parse_expr();
        if (!inner) {
            --depth_;
            return inner;
        }
        skip_blanks();
        // A reference union, "(A1:B2, D1:E2)": every area a reference, or a #REF! a deletion
        // left, which makes the whole union #REF!.
        const auto lost = [](const FormulaExpr& e) { return e.kind == ExprKind::Error && e.text == "#REF!"; };
        const auto union_area = [&](const FormulaExpr& e) {
            return can_be_range_side(e) || lost(e) || (e.kind == ExprKind::Call && e.text == ast::kReferenceUnion);
        };
        // A comma starts a union only after a reference. In (1, A1) this branch is not entered,
        // and the closing test below reports the missing parenthesis.
        if (peek() == U',' && union_area(*inner)) {
            bool broken = lost(*inner);
            std::vector<FormulaExpr> areas;
            areas.push_back(std::move(*inner));
            while (peek() == U',') {
                ++pos_;
                skip_blanks();
                const size_t at = pos_;
                // An area is read as a full expression and judged by its resulting node. B1+1
                // gives a binary node, so (A1, B1+1) is refused although B1 alone would do.
                auto area = parse_expr();
                if (!area) {
                    --depth_;
                    return area;
                }
                if (!union_area(*area)) {
                    pos_ = at;
                    --depth_;
                    return fail("Expected ')'");
                }
                // One deleted area is enough to lose the union, but the loop reads on, so
                // references in the later areas are still recorded.
                broken = broken || lost(*area);
                areas.push_back(std::move(*area));
                skip_blanks();
            }
            inner = broken ? FormulaExpr::make_error("#REF!")
                           : FormulaExpr::make_call(std::string(ast::kReferenceUnion), std::move(areas));
        }
        --depth_;
        if (peek() != U')') return fail("Expected ')'");
        ++pos_;
        // The inner tree is returned without a node for the parentheses: ((1)) is simply 1.
        return inner;
    }
    if (is_ascii_digit(c)) {
        std::string digits;
        while (is_ascii_digit(peek())) digits += static_cast<char>(chars_[pos_++]);
        if (peek() == U'.') {
            digits += '.';
            ++pos_;
            while (is_ascii_digit(peek())) digits += static_cast<char>(chars_[pos_++]);
        }
        // An exponent: "1E+30", "2.5e-3", "1e5".
        if ((peek() == U'e' || peek() == U'E') &&
            (is_ascii_digit(peek(1)) || ((peek(1) == U'+' || peek(1) == U'-') && is_ascii_digit(peek(2))))) {
            // The condition looks up to two characters ahead before anything is consumed. In "1E+"
            // no digit follows, so the number is 1 and the message points to 'E+' at position 1.
            digits += 'e';
            ++pos_;
            if (peek() == U'+' || peek() == U'-') digits += static_cast<char>(chars_[pos_++]);
            while (is_ascii_digit(peek())) digits += static_cast<char>(chars_[pos_++]);
        }
        auto v = parse_f64_decimal(digits);
        // The digits were collected in a valid number form, so a failed conversion is treated as
        // an internal failure and not as a mistake in the formula.
        if (!v) throw InternalFailure("number literal did not convert: " + digits);
        return FormulaExpr::make_number(*v);
    }
    if (is_ascii_letter(c) || c == U'$') return parse_ident_or_ref();

    std::string ch;
    // Encoding the decoded character again puts it whole into the message, so é is shown as é and
    // not as one of its bytes.
    utf8::append(ch, c);
    return fail(message_with("Unexpected character: '", ch, "'"));
}

Result<FormulaExpr> FormulaParser::parse_ident_or_ref() {
    {
        std::optional<SheetQualifier> none;
        // Whole columns come first because A:A begins with letters alone, which the steps below
        // would take for the bare name A.
        auto whole = try_whole_range(none);
        if (!whole) return fail(std::move(whole.error()));
        if (whole->has_value()) return std::move(**whole);
    }
    const size_t start = pos_;
    const bool col_abs = peek() == U'$';
    if (col_abs) {
        ++pos_;
        if (!is_ascii_letter(peek())) return fail("Expected column letters after '$'");
    }
    if (!col_abs) {
        // A run with an underscore is one name, so this comes before the split into letters and
        // digits; Sales_Q1 or A1_ would otherwise be cut up. Text starting with "$" skips it,
        // which is why $Tax_Rate fails with "Expected row number after 'TAX'".
        const size_t from = pos_;
        if (auto whole = underscored_name()) return finish_name(std::move(*whole));
        pos_ = from;
    }
    std::string name;
    while (is_ascii_letter(peek())) name += ascii_up(chars_[pos_++]);
    // Remembers how much of name can be column letters, since dots, digits and further runs may be
    // appended to it below.
    const size_t letters_len = name.size();

    bool dotted = false;
    if (!col_abs) {
        // The dot belongs to the name only if a letter or digit follows. The inner loop takes
        // digits too, so F.DIST.RT and similar names are read here completely.
        while (peek() == U'.' && (is_ascii_letter(peek(1)) || is_ascii_digit(peek(1)))) {
            dotted = true;
            name += '.';
            ++pos_;
            while (is_ascii_letter(peek()) || is_ascii_digit(peek())) name += ascii_up(chars_[pos_++]);
        }
    }

    // A dotted name is a function or bare name, never a column: a "$" after it is left for the
    // caller to refuse.
    bool row_abs = false;
    if (!dotted && peek() == U'$') {
        row_abs = true;
        ++pos_;
    }
    std::string digits;
    while (is_ascii_digit(peek())) digits += static_cast<char>(chars_[pos_++]);

    if (!col_abs && !row_abs && !digits.empty()) {
        // LOG10(, DEC2HEX(, SUMX2MY2(: letters, digits and a further run make one function name.
        size_t i = pos_;
        std::string run;
        while (i < chars_.size() &&
               (is_ascii_letter(chars_[i]) || is_ascii_digit(chars_[i]) || chars_[i] == U'_')) {
            run += ascii_up(chars_[i]);
            ++i;
        }
        size_t j = i;
        while (j < chars_.size() && (chars_[j] == U' ' || chars_[j] == U'\t')) ++j;
        // The longer name is accepted only with a parenthesis after it. DEC2HEX(255) is joined
        // from DEC, 2 and HEX, whereas in R1C1 the cell R1 is kept and 'C1' is left over as
        // unexpected input.
        if (!run.empty() && j < chars_.size() && chars_[j] == U'(') {
            name += digits;
            name += run;
            digits.clear();
            pos_ = i;
        }
    }

    // A "$" commits the text to being a cell, so a row is required. The column limit in the other
    // branch does not apply either: $XFE$1 stays a reference, while XFE1 becomes a name.
    if (col_abs || row_abs) {
        if (digits.empty()) return fail(message_with("Expected row number after '", name, "'"));
    } else if (!digits.empty()) {
        // Letters and digits make a cell reference (A1, XFD1048576, x1) unless "(" follows them
        // (A1( calls A1) or the letters name no column of the grid (TRUE1, NAMED3: a name).
        size_t j = pos_;
        while (j < chars_.size() && (chars_[j] == U' ' || chars_[j] == U'\t')) ++j;
        // This view points into name, so it has to be read before the digits are appended, which
        // may move the string's storage.
        const std::string_view letters = std::string_view(name).substr(0, letters_len);
        if (dotted || (j < chars_.size() && chars_[j] == U'(') || letters_len > 3 ||
            column_number(letters) > types::kMaxCols) {
            name += digits;
            digits.clear();
        }
    }

    // Digits still held at this point mean a cell; the branches above empty them whenever they
    // belong to a name.
    if (!digits.empty()) {
        // The row is limited by its 32-bit type and not by the grid: A0 and A4294967295 are
        // accepted, and A4294967296 is refused.
        auto row = parse_u32(digits);
        if (!row) return fail("number too large to fit in target type");
        Corner corner;
        corner.corner.col = column_number(std::string_view(name).substr(0, letters_len));
        corner.corner.row = *row;
        corner.corner.col_abs = col_abs;
        corner.corner.row_abs = row_abs;
        corner.span = CharSpan{start, pos_};
        return finish_ref(std::nullopt, corner);
    }

    return finish_name(std::move(name));
}

// A run of letters, digits, underscores and dots (a dot only before a letter, digit or
// underscore) holding an underscore is one name, upper-cased; the position moves past it.
// Without an underscore: nothing (the position is then undefined for the caller to restore).
std::optional<std::string> FormulaParser::underscored_name() {
    std::string run;
    bool underscore = false;
    while (!at_end()) {
        const char32_t c = peek();
        const char32_t n = peek(1);
        // A dot needs something to continue the name. A trailing dot ends the run and is left for
        // the caller.
        const bool dot = c == U'.' && (is_ascii_letter(n) || is_ascii_digit(n) || n == U'_');
        if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == U'_' || dot)) break;
        underscore = underscore || c == U'_';
        run += ascii_up(c);
        ++pos_;
    }
    if (!underscore) return std::nullopt;
    return run;
}

Result<FormulaExpr> FormulaParser::finish_name(std::string name) {
    skip_blanks();
    // Blanks before the parenthesis are allowed, so "atan2 (1,2)" is a call. The argument list
    // reader expects to start just after the parenthesis and consumes the closing one.
    if (peek() == U'(') {
        ++pos_;
        auto args = parse_argument_list();
        if (!args) return fail(std::move(args.error()));
        FormulaExpr call = FormulaExpr::make_call(std::move(name), std::move(*args));
        if (call.text == "LAMBDA") {
            size_t save = pos_;
            skip_blanks();
            // Only a LAMBDA call may be followed directly by a second list, and by one such list
            // at most: LAMBDA(x,x)(1)(2) leaves '(2)' at position 14.
            if (peek() == U'(') {
                ++pos_;
                auto invoke = parse_argument_list();
                if (!invoke) return fail(std::move(invoke.error()));
                return FormulaExpr::make_lambda_call(std::move(call), std::move(*invoke));
            }
            pos_ = save;
        }
        return call;
    }
    // The constants are recognised after the test for a parenthesis, so TRUE() remains a call and
    // the bare word becomes a boolean.
    if (name == "TRUE") return FormulaExpr::make_bool(true);
    if (name == "FALSE") return FormulaExpr::make_bool(false);
    // A bare name is stored as a call without arguments; no other node kind is used for it.
    return FormulaExpr::make_call(std::move(name), {});
}

Result<FormulaExpr> FormulaParser::parse_prefixed_ref(SheetQualifier sheet) {
    // "Sheet1!#REF!": a reference the rewriters turned into an error; it is the error value.
    if (peek() == U'#') {
        size_t save = pos_;
        auto err = parse_error_literal();
        if (err && err->text == "#REF!") {
            // The error node does not carry the sheet, so the prefix is kept in this separate
            // list.
            ref_error_prefixes_.push_back(std::move(sheet));
            return err;
        }
        pos_ = save;
        return fail("Expected column letters in range");
    }
    // Read before the qualifier is moved away on the next line. It tells whether the result needs
    // the extra node for a run of sheets.
    const bool run = sheet.last.has_value();
    std::optional<SheetQualifier> q(std::move(sheet));
    // The qualifier is moved out of q only when a whole range is found, so it is still available
    // for finish_ref otherwise. No blanks are skipped here: "Sheet1! A1" is refused.
    auto whole = try_whole_range(q);
    if (!whole) return fail(std::move(whole.error()));
    Result<FormulaExpr> ref = whole->has_value() ? Result<FormulaExpr>(std::move(**whole)) : FormulaExpr();
    if (!whole->has_value()) {
        auto corner = parse_ref_corner();
        if (!corner) return fail(std::move(corner.error()));
        ref = finish_ref(std::move(q), *corner);
    }
    if (!ref || !run) return ref;
    // A run of sheets: the reference without its prefix under a node of its own.
    if (!ref->is_ref()) return fail("A reference across sheets cannot be a spill reference");
    // The qualifier now belongs to the reference node, so it is copied back from there for the new
    // node.
    SheetQualifier prefix = *ref->sheet;
    return FormulaExpr::make_sheet_run_ref(std::move(prefix), ref->clone());
}

Result<FormulaExpr> FormulaParser::parse_error_literal() {
    for (std::string_view lit : kErrorLiterals) {
        if (pos_ + lit.size() > chars_.size()) continue;
        bool match = true;
        for (size_t k = 0; k < lit.size() && match; ++k) match = static_cast<char32_t>(ascii_up(chars_[pos_ + k])) == static_cast<unsigned char>(lit[k]);
        if (match) {
            pos_ += lit.size();
            // The node gets the spelling of the table and not that of the formula: #div/0! is
            // stored as #DIV/0!. Later comparisons with "#REF!" depend on this.
            return FormulaExpr::make_error(std::string(lit));
        }
    }
    return fail(message_with("Unexpected character: '", "#", "'"));
}

Result<FormulaExpr> FormulaParser::parse_array() {
    ++pos_;  // "{"
    std::vector<FormulaExpr> elements;
    // cols is the width of the first row, and 0 until that row has ended; in_row counts the
    // elements of the current row.
    size_t cols = 0, in_row = 0;
    for (;;) {
        skip_blanks();
        char32_t c = peek();
        FormulaExpr element;
        if (c == U'-' || c == U'+' || is_ascii_digit(c)) {
            const bool negative = c == U'-';
            if (c == U'-' || c == U'+') {
                ++pos_;
                skip_blanks();
            }
            // One sign is accepted per element, and blanks may follow it. A second sign or a name,
            // as in {-x}, is refused here.
            if (!is_ascii_digit(peek())) return fail("Expected a constant in array");
            auto number = parse_primary();
            if (!number) return number;
            // parse_primary also accepts whole rows, so {1:2} comes back as a range and not as a
            // number; this test keeps it out of the array.
            if (number->kind != ExprKind::Number) return fail("Expected a constant in array");
            // A minus is kept as a negation node round the number, and a plus leaves no trace: {
            // -1 ; +2.5 } holds -(1) and 2.5.
            element = negative ? FormulaExpr::make_neg(std::move(*number)) : std::move(*number);
        } else if (c == U'"' || c == U'#') {
            auto lit = parse_primary();
            if (!lit) return lit;
            element = std::move(*lit);
        } else if (is_ascii_letter(c)) {
            std::string word;
            while (is_ascii_letter(peek())) word += ascii_up(chars_[pos_++]);
            if (word == "TRUE" || word == "FALSE") element = FormulaExpr::make_bool(word == "TRUE");
            else return fail("Expected a constant in array");
        } else {
            return fail("Expected a constant in array");
        }
        elements.push_back(std::move(element));
        ++in_row;
        skip_blanks();
        c = peek();
        if (c == U',') {
            ++pos_;
            // After a comma the loop requires another constant, so a trailing comma as in {1,} is
            // refused.
            continue;
        }
        if (c != U';' && c != U'}') return fail("Expected ',', ';' or '}' in array");
        // The closing brace passes through the same test as ";", so the last row is checked too.
        // In {1,2;3} cols is 2 and in_row is 1, which is an error.
        if (cols == 0) cols = in_row;
        else if (in_row != cols) return fail("Array constant rows must have the same number of elements");
        in_row = 0;
        ++pos_;
        // The elements form one list, row after row. The width given with it is what separates the
        // rows again.
        if (c == U'}') return FormulaExpr::make_array(static_cast<uint32_t>(cols), std::move(elements));
    }
}

Result<std::optional<FormulaExpr>> FormulaParser::try_whole_range(std::optional<SheetQualifier>& sheet) {
    using Found = std::optional<FormulaExpr>;
    // The first side decides between columns and rows, and the second is scanned for the same kind
    // of character. 1:A is therefore not a whole range.
    const bool columns = is_ascii_letter(peek()) || (peek() == U'$' && is_ascii_letter(peek(1)));
    const bool rows = is_ascii_digit(peek()) || (peek() == U'$' && is_ascii_digit(peek(1)));
    if (!columns && !rows) return Found();
    auto part_char = [&](char32_t ch) { return columns ? is_ascii_letter(ch) : is_ascii_digit(ch); };
    // One side: an optional "$" and a run of letters (or digits); [first, end) of the run.
    struct Side {
        // from includes the "$" and is used for spans; first to end covers the letters or digits
        // alone, which are converted to a number.
        bool abs = false;
        size_t first = 0, end = 0, from = 0;
    };
    auto scan_side = [&](size_t i, Side& side) {
        side.from = i;
        if (i < chars_.size() && chars_[i] == U'$') {
            side.abs = true;
            ++i;
        }
        side.first = i;
        while (i < chars_.size() && part_char(chars_[i])) ++i;
        side.end = i;
        return side.end > side.first;
    };
    auto blank = [&](size_t i) { return i < chars_.size() && (chars_[i] == U' ' || chars_[i] == U'\t'); };
    Side a, b;
    // Scanning works on indexes until the range is certain, so the early returns leave the
    // position where the caller had it.
    if (!scan_side(pos_, a)) return Found();
    size_t i = a.end;
    while (blank(i)) ++i;
    if (i >= chars_.size() || chars_[i] != U':') return Found();
    ++i;
    while (blank(i)) ++i;
    if (!scan_side(i, b)) return Found();
    // The run must end the reference: "A:A1" is a range of cells, "1:2.5" nothing of this kind.
    if (b.end < chars_.size()) {
        char32_t next = chars_[b.end];
        if (is_ascii_letter(next) || is_ascii_digit(next) || next == U'$' || next == U'.' || next == U'(' ||
            next == U'_' || next == U'!')
            return Found();
    }
    auto text_of = [&](const Side& s) {
        std::string t;
        for (size_t k = s.first; k < s.end; ++k) t += ascii_up(chars_[k]);
        return t;
    };
    CellCorner first, second;
    if (columns) {
        // Whole columns are stored with the rows of the full grid as corners. The row flags stay
        // false because no row was written, and the extent records that these rows are not part of
        // the text.
        first = CellCorner{column_number(text_of(a)), 1, a.abs, false};
        second = CellCorner{column_number(text_of(b)), types::kMaxRows, b.abs, false};
    } else {
        auto r1 = parse_u32(text_of(a));
        auto r2 = parse_u32(text_of(b));
        if (!r1 || !r2) return fail("number too large to fit in target type");
        first = CellCorner{1, *r1, false, a.abs};
        second = CellCorner{types::kMaxCols, *r2, false, b.abs};
    }
    if (refs_.size() >= kMaxReferences) {
        return fail("Formula has too many references (maximum is " + std::to_string(kMaxReferences) + ")");
    }
    RefOccurrence occ;
    occ.kind = RefOccurrence::Kind::Range;
    occ.extent = columns ? ast::RefExtent::Columns : ast::RefExtent::Rows;
    // The occurrence gets its own copy of the qualifier, because the original is moved into the
    // tree node at the end.
    occ.sheet = sheet;
    occ.start = first;
    occ.end = second;
    occ.first_span = CharSpan{a.from, a.end};
    occ.second_span = CharSpan{b.from, b.end};
    occ.span = CharSpan{a.from, b.end};
    refs_.push_back(std::move(occ));
    pos_ = b.end;
    // The extent is read back from the stored element, as occ itself has been moved from.
    return Found(FormulaExpr::make_whole_range_ref(std::move(sheet), first, second, refs_.back().extent));
}

Result<FormulaParser::Corner> FormulaParser::parse_ref_corner() {
    Corner corner;
    const size_t start = pos_;
    if (peek() == U'$') {
        corner.corner.col_abs = true;
        ++pos_;
    }
    std::string letters;
    while (is_ascii_letter(peek())) letters += ascii_up(chars_[pos_++]);
    // Reached for "A1:1" and "Sheet1!1", where a corner has to begin with letters. Blanks are not
    // skipped inside a corner.
    if (letters.empty()) return fail("Expected column letters in range");
    if (peek() == U'$') {
        corner.corner.row_abs = true;
        ++pos_;
    }
    std::string digits;
    while (is_ascii_digit(peek())) digits += static_cast<char>(chars_[pos_++]);
    if (digits.empty()) return fail(message_with("Expected row number after '", letters, "' in range"));
    auto row = parse_u32(digits);
    if (!row) return fail("number too large to fit in target type");
    corner.corner.col = column_number(letters);
    corner.corner.row = *row;
    corner.span = CharSpan{start, pos_};
    return corner;
}

Result<FormulaExpr> FormulaParser::finish_ref(std::optional<SheetQualifier> sheet, Corner first) {
    skip_blanks();
    RefOccurrence occ;
    occ.start = first.corner;
    occ.first_span = first.span;
    std::optional<Corner> second;
    if (peek() == U':') {
        // The colon's position is kept because this function joins just two plain corners. If the
        // right side has a prefix, is a reference function or is #REF!, the colon is given back
        // and parse_range takes over with the cell as its left side.
        const size_t colon = pos_;
        ++pos_;
        skip_blanks();
        size_t lit = pos_;
        if (auto p = after_prefix(lit)) lit = *p;
        bool ref_error = true;
        for (char32_t ch : std::u32string_view(U"#REF!"))
            ref_error = ref_error && lit < chars_.size() && char32_t(ascii_up(chars_[lit++])) == ch;
        if (prefixed_or_call_side_at(pos_) || ref_error) {
            // A prefixed corner or a reference function: the range operator's side; a #REF!
            // end a deletion left makes the range #REF! there.
            pos_ = colon;
        } else {
            // Anything else after the colon must be a plain corner, and a failure here is final:
            // A1:(B2) ends with "Expected column letters in range".
            auto corner = parse_ref_corner();
            if (!corner) return fail(std::move(corner.error()));
            second = *corner;
        }
    }
    if (refs_.size() >= kMaxReferences) {
        return fail("Formula has too many references (maximum is " + std::to_string(kMaxReferences) + ")");
    }
    occ.sheet = sheet;
    if (second) {
        occ.kind = RefOccurrence::Kind::Range;
        occ.end = second->corner;
        occ.second_span = second->span;
        // The span runs from the first corner to the second, including blanks round the colon. The
        // corners are not sorted, so B5:A1 keeps its order.
        occ.span = CharSpan{first.span.start, second->span.end};
        refs_.push_back(std::move(occ));
        return FormulaExpr::make_range_ref(std::move(sheet), first.corner, second->corner);
    }
    occ.kind = RefOccurrence::Kind::Cell;
    occ.span = first.span;
    refs_.push_back(std::move(occ));
    FormulaExpr cell = FormulaExpr::make_cell_ref(std::move(sheet), first.corner);
    // A1#, written right after the cell: the call ANCHORARRAY(A1).
    if (pos_ == first.span.end && peek() == U'#') {
        // The position must still be right after the cell, so blanks before the "#" rule this out.
        // The occurrence recorded above covers the cell without the "#".
        ++pos_;
        std::vector<FormulaExpr> args;
        args.push_back(std::move(cell));
        return FormulaExpr::make_call("ANCHORARRAY", std::move(args));
    }
    return cell;
}

Result<std::vector<FormulaExpr>> FormulaParser::parse_argument_list() {
    std::vector<FormulaExpr> args;
    // Tells an empty list from one that ends in a comma: F() has no arguments, while F(1,) has a
    // second, empty one.
    bool after_comma = false;
    skip_blanks();
    for (;;) {
        char32_t c = peek();
        if (c == U')') {
            ++pos_;
            if (after_comma) args.push_back(FormulaExpr::make_empty_arg());
            return args;
        }
        if (c == U',') {
            // A comma where a value should start stands for a missing argument. In F(,) this adds
            // one, and the closing parenthesis after the comma adds the other.
            args.push_back(FormulaExpr::make_empty_arg());
            ++pos_;
            skip_blanks();
            after_comma = true;
            continue;
        }
        // An argument takes a nesting level while it is being parsed, from the same counter as
        // parentheses. Calls and parentheses together are thus held to kMaxNesting.
        if (depth_ >= kMaxNesting) return fail(nesting_message());
        ++depth_;
        auto arg = parse_expr();
        --depth_;
        if (!arg) return fail(std::move(arg.error()));
        args.push_back(std::move(*arg));
        skip_blanks();
        c = peek();
        if (c == U')') {
            ++pos_;
            return args;
        }
        if (c != U',') return fail("Expected ')' after arguments");
        ++pos_;
        skip_blanks();
        after_comma = true;
    }
}

Status reference_validate(const FormulaExpr& node, uint32_t depth, size_t& counter) {
    // An explicit stack replaces recursion, so a very deep tree is measured without using up the
    // call stack. The pointers stay valid because the tree is not changed meanwhile.
    std::vector<std::pair<const FormulaExpr*, uint32_t>> work;
    work.emplace_back(&node, depth);
    while (!work.empty()) {
        auto [n, d] = work.back();
        work.pop_back();
        // The node count is tested before the depth of the same node, so when both limits are
        // passed the message depends on which is reached first in pre-order. The counter belongs
        // to the caller and is continued, not reset.
        if (counter >= kMaxNodes) {
            return fail("Formula AST is too large (maximum is " + std::to_string(kMaxNodes) + " nodes)");
        }
        ++counter;
        // The root is at the depth the caller passes, here 0. A sum of 257 ones has its deepest
        // leaf at 256 and passes; one more term puts it at 257 and fails.
        if (d > kMaxAstDepth) return fail("Formula AST exceeds the maximum depth of " + std::to_string(kMaxAstDepth));
        // Pushed in reverse so that the children are visited in order (pre-order).
        for (size_t i = n->children.size(); i-- > 0;) work.emplace_back(&n->children[i], d + 1);
    }
    return {};
}

Result<ParsedFormula> parse_with_refs(std::string_view text) {
    std::string_view prepared = reference_prepare(text);
    // The limit applies to bytes after preparation, so surrounding blanks and leading "=" signs do
    // not count. It is tested before decoding, which keeps an oversized text from being expanded
    // into characters.
    if (prepared.size() > kMaxFormulaBytes) {
        return fail("Formula is too long (" + std::to_string(prepared.size()) + " bytes; maximum is " +
                    std::to_string(kMaxFormulaBytes) + ")");
    }
    FormulaParser p(prepared);
    auto expr = p.parse_all();
    if (!expr) return fail(std::move(expr.error()));
    size_t counter = 0;
    // The shape is examined only after a complete parse, so syntax errors and too many references
    // are reported ahead of node and depth limits.
    if (auto shape = reference_validate(*expr, 0, counter); !shape) return fail(std::move(shape.error()));
    return ParsedFormula{std::move(*expr), p.take_refs(), p.take_ref_error_prefixes()};
}


}  // namespace korvane::formula::reference
