// The worksheet formula parser: a hand-written recursive-descent parser over the characters
// of the prepared formula text.
//
// Grammar: numbers (with an optional exponent), strings, TRUE/FALSE, error literals, array
// constants, A1 references with optional sheet prefixes (cells, ranges, whole columns "A:C",
// whole rows "1:3", and "#REF!" after a prefix), function calls with possibly empty arguments
// (names may carry the prefixes "_xlfn.", "_xlws." and "_xlpm." that files add; the name is
// kept without them), an immediately invoked LAMBDA, unary plus and minus, postfix "%", and
// the operators ^ * / + - & = <> < <= > >=. Precedence, tightest first: unary sign, "%",
// "^" (left-associative, so -2^2 is 4 and 2^3^2 is 64), * and /, + and -, &, comparisons.
// Everything else is refused with a message.
//
// Positions (in messages, sheet qualifiers and reference occurrences) count characters, not
// bytes, of the prepared text: trimmed of white space at both ends, every leading "=" removed.
//
// The parser bounds its own work: text length, nesting of parentheses and argument lists,
// number of references, number of nodes and tree depth. Binary operator chains are loops;
// native recursion happens only through parentheses and argument lists (bounded by the nesting
// limit) and one level of unary sign.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "formula/ast.hpp"

namespace korvane::formula::parser {

inline constexpr size_t kMaxFormulaBytes = 1'048'576;
inline constexpr uint32_t kMaxNesting = 256;
inline constexpr size_t kMaxReferences = 100'000;
inline constexpr size_t kMaxNodes = 200'000;
inline constexpr uint32_t kMaxAstDepth = 256;

// [start, end) in characters of the prepared text.
struct CharSpan {
    uint64_t start = 0;
    uint64_t end = 0;
    bool operator==(const CharSpan&) const = default;
};

// One cell or range reference met by the parser, in the order each was completed.
struct RefOccurrence {
    enum class Kind : uint8_t { Cell, Range };
    Kind kind = Kind::Cell;
    // The prefix written before the (first) corner; never part of `span`.
    std::optional<ast::SheetQualifier> sheet;
    // Cell: the reference text without prefix. Range: from the first corner's first character
    // to just after the second corner's last digit (blanks around ":" inside).
    CharSpan span;
    CharSpan first_span;   // the first (or only) corner's own text
    CharSpan second_span;  // Range: the second corner's own text
    ast::CellCorner start; // Cell: the corner; Range: the first corner as written
    ast::CellCorner end;   // Range: the second corner as written
    // Range: whole columns (the spans hold the column letters only) or whole rows (the row
    // digits only); the corners are those of the tree (see ast::RefExtent).
    ast::RefExtent extent = ast::RefExtent::Cells;

    bool is_range() const noexcept { return kind == Kind::Range; }
    bool operator==(const RefOccurrence&) const = default;
};

struct ParsedFormula {
    ast::FormulaExpr expr;
    std::vector<RefOccurrence> refs;
    // The sheet prefixes written before "#REF!" ("Sheet1!#REF!"), in text order: no reference
    // is left there, but a sheet rename still renames the prefix.
    std::vector<ast::SheetQualifier> ref_error_prefixes;
};

// The prepared text: White_Space trimmed at both ends, then every leading "=" removed.
std::string_view prepare_formula(std::string_view text);

// The tree, or the parser's message.
Result<ast::FormulaExpr> parse(std::string_view text);
// The tree and every reference occurrence, or the parser's message.
Result<ParsedFormula> parse_with_refs(std::string_view text);

// Walks a tree in pre-order counting its nodes in `counter` and checking depth (the node given
// has depth `depth`): "Formula AST is too large (maximum is 200000 nodes)" once the counter has
// already counted 200,000 nodes, "Formula AST exceeds the maximum depth of 256" for a node
// deeper than 256. Iterative, so any tree can be checked.
Status validate_expr_shape(const ast::FormulaExpr& node, uint32_t depth, size_t& counter);

// The parser itself, for one run over one prepared text. Most callers use the free functions.
class FormulaParser {
public:
    // `prepared` is the text after prepare_formula.
    explicit FormulaParser(std::string_view prepared);

    // Parses the whole text: the expression, then nothing but blanks and tabs.
    Result<ast::FormulaExpr> parse_all();
    const std::vector<RefOccurrence>& refs() const noexcept { return refs_; }
    std::vector<RefOccurrence> take_refs() noexcept { return std::move(refs_); }
    std::vector<ast::SheetQualifier> take_ref_error_prefixes() noexcept { return std::move(ref_error_prefixes_); }

    static Result<ast::FormulaExpr> parse(std::string_view text) { return parser::parse(text); }
    static Result<ParsedFormula> parse_with_refs(std::string_view text) { return parser::parse_with_refs(text); }

private:
    Result<ast::FormulaExpr> parse_expr();
    Result<ast::FormulaExpr> parse_concat();
    Result<ast::FormulaExpr> parse_additive();
    Result<ast::FormulaExpr> parse_multiplicative();
    Result<ast::FormulaExpr> parse_power();
    Result<ast::FormulaExpr> parse_postfix();
    Result<ast::FormulaExpr> parse_unary();
    Result<ast::FormulaExpr> parse_array();
    Result<ast::FormulaExpr> parse_error_literal();
    // A whole-column ("$A:C") or whole-row ("1:$3") range at the current position, or nothing
    // (the position unchanged) when the text there is not one.
    Result<std::optional<ast::FormulaExpr>> try_whole_range(std::optional<ast::SheetQualifier>& sheet);
    Result<ast::FormulaExpr> parse_primary();
    Result<ast::FormulaExpr> parse_ident_or_ref();
    struct Corner;
    Result<Corner> parse_ref_corner();
    Result<ast::FormulaExpr> parse_prefixed_ref(ast::SheetQualifier sheet);
    Result<ast::FormulaExpr> finish_ref(std::optional<ast::SheetQualifier> sheet, Corner first);
    Result<std::vector<ast::FormulaExpr>> parse_argument_list();
    Result<std::optional<ast::SheetQualifier>> try_sheet_prefix();

    bool at_end() const noexcept { return pos_ >= chars_.size(); }
    // The character `ahead` places on, or kNone past the end.
    static constexpr char32_t kNone = static_cast<char32_t>(0xFFFFFFFFu);
    char32_t peek(size_t ahead = 0) const noexcept {
        return pos_ + ahead < chars_.size() ? chars_[pos_ + ahead] : kNone;
    }
    void skip_blanks() noexcept;
    std::string rest_from(size_t pos) const;

    std::vector<char32_t> chars_;
    size_t pos_ = 0;
    uint32_t depth_ = 0;
    std::vector<RefOccurrence> refs_;
    std::vector<ast::SheetQualifier> ref_error_prefixes_;
};

}  // namespace korvane::formula::parser
