// The worksheet formula parser: a hand-written recursive-descent parser over the characters
// of the prepared formula text.
//
// A text of ASCII characters only is read byte by byte in place; any other is decoded into
// code points first, so that positions count characters either way. parse() gathers no
// reference occurrences (it still counts them against the limit).
//
// Grammar: numbers (with an optional exponent), strings, TRUE/FALSE, error literals, array
// constants, A1 references with optional sheet prefixes (cells, ranges, whole columns "A:C",
// whole rows "1:3", and "#REF!" after a prefix; a prefix may name a run of sheets, Jan:Dec! or
// 'Jan 2026:Dec 2026'!, which makes a SheetRunRef), function calls with possibly empty arguments
// (names may carry the prefixes "_xlfn.", "_xlws.", "_xlpm." and "_xlop." that files add; the name is
// kept without them), an immediately invoked LAMBDA, unary plus and minus, postfix "%", and
// the operators ^ * / + - & = <> < <= > >=. Precedence, tightest first: the range operator ":"
// between references (below), unary sign, "%", "^" (left-associative, so -2^2 is 4 and 2^3^2
// is 64), * and /, + and -, &, comparisons. Everything else is refused with a message.
//
// "A1:B2" with two plain corners is one RangeRef. Where a side of ":" is computed or carries its
// own prefix (A1:INDEX(A:A,3), OFFSET(A1,1,0):A9, Sheet1!A1:Sheet1!B2), the two sides make a
// RangeSpan node, chained to the left; a side is a cell or range reference, with or without a
// prefix, or a call of INDEX, OFFSET, INDIRECT, CHOOSE or IF, never one in parentheses. The
// references inside both sides are ordinary reference occurrences.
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

}  // namespace korvane::formula::parser
