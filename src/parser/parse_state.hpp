// The token cursor shared by every VBA parser, its small moving/testing/expecting operations,
// the nesting bound, and the free-function entry points of the expression, object-path and
// sheet-statement parsers.
//
// Recursive-descent parsers written elsewhere take a `Parser&` and use the operations below.
// Every parse function returns its result or a message text (no position is added); the first
// failure ends the whole parse.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "parser/ast.hpp"
#include "parser/token.hpp"
#include "parser/tokenizer.hpp"

namespace korvane::parser {

// Bound on the nesting of one parse: every native recursion of the parsers (parentheses,
// argument lists, prefix operators, nested blocks) counts one level, and every tree built may
// be at most this many levels deep counted from the outermost construct, also where a loop
// builds it (a flat chain 1+1+...+1 is as deep as it is long).
inline constexpr uint32_t kMaxNesting = 1000;

// "VBA source is nested too deeply (maximum is 1000)"
std::string nesting_message();

// The detail of a Parse failure at a character offset of the source: 1 + the offset (0 stands
// for no position, see `parse`).
inline int32_t position_detail(uint32_t char_offset) noexcept {
    return char_offset >= uint32_t(INT32_MAX) ? 0 : static_cast<int32_t>(char_offset) + 1;
}

class Parser {
public:
    std::vector<Tok> tokens;
    std::vector<ast::SourceSpan> spans;
    size_t pos = 0;
    // Current nesting level (see kMaxNesting); maintained by DepthGuard.
    uint32_t depth = 0;
    // The module's DefInt I-N, DefStr S and the like: the built-in type (lower case) that a
    // name beginning with each letter a..z has when nothing else declares its type; empty for
    // Variant.
    std::array<std::string, 26> def_types{};

    // The type a DefType statement gives the name, or empty.
    const std::string& def_type_of(std::string_view name) const noexcept {
        static const std::string none;
        if (name.empty() || name[0] < 'a' || name[0] > 'z') return none;
        return def_types[static_cast<size_t>(name[0] - 'a')];
    }

    Parser() = default;
    explicit Parser(TokenList list) : tokens(std::move(list.tokens)), spans(std::move(list.spans)) {}

    // The current token; Eof at or past the end.
    const Tok& cur() const noexcept;
    // The token k places after the current one; Eof past the end.
    const Tok& peek(size_t k) const noexcept;
    bool at(TokKind k) const noexcept { return cur().kind == k; }
    bool at_kind(size_t k, TokKind kind) const noexcept { return peek(k).kind == kind; }
    // Whether a string literal in parentheses comes next: an address as written, ("A1:B2"),
    // rather than one computed when the statement runs.
    bool at_paren_str() const noexcept { return at(TokKind::LParen) && at_kind(1, TokKind::Str) && at_kind(2, TokKind::RParen); }
    bool at_eof() const noexcept { return cur().kind == TokKind::Eof; }
    // Colon, Newline or Eof.
    bool at_stmt_end() const noexcept;
    // The current token is a LParen whose group, closed on this statement, is followed by a
    // Comma or by an operator that goes on with the expression: "Foo (a), b", "Foo (a) & c, d",
    // where the parentheses hold (part of) the first argument, not the argument list.
    bool at_parenthesized_first_argument() const noexcept;

    // Span of the current token; (n, n) at the end.
    ast::SourceSpan cur_span() const noexcept;
    uint32_t cur_start() const noexcept { return cur_span().start; }

    // Returns a copy of the current token and moves past it (at the end: Eof, no move).
    Tok advance();
    // Moves past the current token without copying it.
    void bump() noexcept;
    // Moves past any run of Newline tokens.
    void skip_nl() noexcept;
    // The current token is the identifier `word` (given in lower case).
    bool is_ident(std::string_view word) const noexcept;
    // The same test on the token k places after the current one.
    bool is_ident_at(size_t k, std::string_view word) const noexcept;
    // When the current token equals `t`: moves past it; otherwise fails with
    // "expected {}, got {}" and does not move.
    Status expect_tok(const Tok& t);
    // When the current token is the identifier `word`: moves past it; otherwise fails with
    // "expected '{}', got {}" and does not move.
    Status expect_ident(std::string_view word);
    // Moves past the current token in every case; its text when it is an identifier, else
    // "expected identifier, got {}".
    Result<std::string> consume_ident();
    // Moves past the current token in every case; its text when it is a string literal, else
    // "expected string literal, got {}".
    Result<std::string> consume_str();
    // expect_tok(LParen), consume_str(), expect_tok(RParen): the text of `("...")`, as in
    // Range("A1"), or the first of their messages.
    Result<std::string> consume_paren_str();
    // Moves past every token up to and including the next Newline; stops in front of Eof.
    void skip_to_eol() noexcept;
    // Eof: nothing; Newline: moves past it; Colon: moves past the whole run of Colons;
    // otherwise "expected newline, got {}" without moving.
    Status eat_stmt_end();
    // Moves forward until the current token is Colon, Newline or Eof (not consumed).
    void skip_to_stmt_end() noexcept;
    // expect_ident("end"), then expect_ident(word).
    Status consume_end_kw(std::string_view word);
    // The current token is `end` and the next one `select`.
    bool is_end_kw() const noexcept;
    // The current token is `elseif`, or `else` followed by `if`.
    bool is_elseif() const noexcept;

    // Fails with the nesting message when a tree of height h, built at the current level,
    // would reach deeper than kMaxNesting.
    Status check_height(uint32_t h) const;
};

// True while the calling thread has more than a safety reserve of its native stack left.
bool native_stack_left() noexcept;

// Counts one nesting level for its lifetime. Check ok() right after constructing it:
//     DepthGuard guard(p);
//     if (!guard.ok()) return fail(nesting_message());
class DepthGuard {
public:
    explicit DepthGuard(Parser& p) noexcept : p_(p) { ++p_.depth; }
    ~DepthGuard() { --p_.depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    // Within the nesting bound, and enough native stack left for one more level. The stack
    // test only answers first where frames are unusually large (sanitizer builds) or the
    // thread's stack is small; the message is the same either way.
    bool ok() const noexcept { return p_.depth <= kMaxNesting && native_stack_left(); }

private:
    Parser& p_;
};

// ---------------------------------------------------------------------------------------------
// Expressions (expr_parser.cpp). Each leaves the cursor on the first token it did not use and
// never consumes a statement end.

// A whole expression (the Xor level).
Result<ast::Expr> parse_expr(Parser& p);
// The arguments inside call parentheses, called after the LParen; stops in front of RParen.
Result<std::vector<ast::Expr>> parse_arg_list(Parser& p);
// One argument: `name := value` or an expression.
Result<ast::Expr> parse_call_arg(Parser& p);
// One primary expression (literals, names, calls, member chains, the spreadsheet forms).
Result<ast::Expr> parse_primary(Parser& p);

// ---------------------------------------------------------------------------------------------
// Spreadsheet object syntax (object_expr.cpp)

// Rows.Count / Columns.Count: `word . count`, giving RowsCount or ColumnsCount.
Result<ast::Expr> parse_rows_cols_count(Parser& p, std::string_view word, ast::ExprKind kind);
// Cells(r, c).Value, Cells(r, c).End(dir).Row, Cells.Find(What:=...).Row.
Result<ast::Expr> parse_cells_expr(Parser& p);
// Range("a").Value, Range("a").Offset(r, c).Value, Range("a").
Result<ast::Expr> parse_range_expr(Parser& p);
// Application.WorksheetFunction.Name(args).
Result<ast::Expr> parse_application_wsf_expr(Parser& p);
// [WorksheetFunction].Name(args).
Result<ast::Expr> parse_wsf_expr(Parser& p);
// An object path (Set and With targets). nullopt: the tokens are no object expression; the
// cursor is then where it was (inside a Union, where the failing part began).
Result<std::optional<ast::ObjectExpr>> parse_object_expr(Parser& p);
// A run of .SpecialCells(...) and .Areas(...) applied to base.
Result<ast::ObjectExpr> parse_object_suffix(Parser& p, ast::ObjectExpr base);
// Arguments after a method name in a statement: (args) with its RParen; nothing at a statement
// end; else a comma-separated list of expressions.
Result<std::vector<ast::Expr>> parse_method_call_args(Parser& p);
// A trailing run of `.name` pairs, lower-cased; a Dot not followed by a name is left.
std::vector<std::string> parse_dot_field_chain(Parser& p);

// Lenient A1 reader: (column, row), or nullopt. Trims white space, upper-cases, folds every
// character before the first digit as a base-26 column (wrapping), reads the rest as an
// unsigned 32-bit row of digits only.
std::optional<std::pair<uint32_t, uint32_t>> parse_cell_addr(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Sheet and workbook statements and reads (sheet_statements.cpp)

// A string literal (Expr::Str) or an integer literal (Expr::Int) naming a sheet or workbook;
// else "expected a sheet name or index, got {}".
Result<ast::Expr> parse_sheet_key(Parser& p);
// At `sheets` / `worksheets` at the start of a statement.
Result<ast::Stmt> parse_sheets_stmt(Parser& p);
// At the Dot after a sheet reference in a statement.
Result<ast::Stmt> parse_sheet_property_write(Parser& p, ast::Expr sheet);
// Just after `.Copy` of a sheet: its place arguments to the statement's end (`sheet` none: the
// sheet of the enclosing With block).
Result<ast::Stmt> parse_sheet_copy(Parser& p, ast::Box<ast::Expr> sheet);
// Just after `.Copy`: whether a sheet's place follows (Before:= or After:=), which a range's
// Copy never takes.
bool at_sheet_copy_place(const Parser& p);
// At `workbooks` at the start of a statement.
Result<ast::Stmt> parse_workbook_qualified_stmt(Parser& p);
// At `sheets` / `worksheets` inside an expression.
Result<ast::Expr> parse_sheet_cell_read(Parser& p);
// At the Dot after a sheet reference inside an expression.
Result<ast::Expr> parse_sheet_property_read(Parser& p, ast::Expr sheet);
// At `workbooks` inside an expression.
Result<ast::Expr> parse_workbook_qualified_read(Parser& p);

// ---------------------------------------------------------------------------------------------
// Convenience for tools and tests: tokenizes `source` (with the parse-entry limits) and parses
// one expression that must end at a statement end.
Result<ast::Expr> parse_expression_text(std::string_view source);

}  // namespace korvane::parser
