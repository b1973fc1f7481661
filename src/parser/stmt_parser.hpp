// The VBA statement parsers: the dispatcher, statement lists, and every statement family
// (assignments and calls, control flow, error handling and jumps, With blocks, range and cell
// statements, Application / WorksheetFunction / collection statements).
//
// All of them are free functions over the shared cursor `Parser` (parse_state.hpp). Each
// returns its statement or a message text; the first message ends the whole parse.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "parser/ast.hpp"
#include "parser/parse_state.hpp"

namespace korvane::parser {

// ---------------------------------------------------------------------------------------------
// Dispatch and statement lists (stmt_parser.cpp)

// Where a statement list stops (tested on the current token; Eof always stops).
enum class StopAt : uint8_t {
    Loop,       // `loop` (Do bodies)
    Next,       // `next` (For and For Each bodies)
    EndWith,    // `end with`
    CaseArm,    // `end select` or `case`
    ThenBody,   // ElseIf, `else`, `end if`
    ElseBody,   // `end if`
    Wend,       // `wend`
    EndSub,     // `end sub` (procedure bodies)
    EndFunction,
    EndProperty,
};

// One statement: a statement, nothing (at Newline or Eof, not consumed), or a message.
Result<std::optional<ast::Stmt>> parse_stmt(Parser& p);
// Statements until the stop condition or Eof (not consumed), each with its span.
Result<ast::Body> parse_stmts(Parser& p, StopAt stop);
// The keyword dispatch of non-block statements; does not take the statement end.
Result<ast::Stmt> parse_simple_stmt_no_eol(Parser& p);
// Statements that begin with an ordinary identifier.
Result<ast::Stmt> parse_ident_stmt(Parser& p);
Result<ast::Stmt> parse_call_stmt(Parser& p);
// After a member name (of `object`, or of the With target when there is none): its arguments,
// then `= value` makes a property assignment, anything else a method call.
Result<ast::Stmt> parse_member_call_stmt(Parser& p, std::optional<std::string> object, std::string member);
// `a, b)` after an opening parenthesis, as in Cells(row, column) and Offset(rows, columns).
Result<std::pair<ast::Expr, ast::Expr>> parse_expr_pair_rparen(Parser& p);
Result<ast::Stmt> parse_set(Parser& p);
Result<ast::Stmt> parse_redim(Parser& p);
Result<ast::Stmt> parse_erase(Parser& p);
Result<ast::Stmt> parse_msgbox(Parser& p);
// After `Debug.Print`.
Result<ast::Stmt> parse_debug_print(Parser& p);

// ---------------------------------------------------------------------------------------------
// Control flow (control_flow.cpp)

Result<ast::Stmt> parse_if(Parser& p);
Result<ast::Body> parse_elseif_chain(Parser& p);
Result<ast::Body> parse_single_line_if_branch_list(Parser& p);
Result<ast::SpannedStmt> parse_single_line_if_branch(Parser& p);
Result<ast::Stmt> parse_for(Parser& p);
Result<ast::Stmt> parse_for_each(Parser& p);
Result<ast::Stmt> parse_do_loop(Parser& p);
Result<ast::Stmt> parse_while_wend(Parser& p);
Result<ast::Stmt> parse_select_case(Parser& p);
Result<ast::DoCondition> parse_do_cond(Parser& p);
Result<std::vector<ast::CaseMatch>> parse_case_match_list(Parser& p);
Result<ast::CaseMatch> parse_case_match(Parser& p);
Result<ast::Stmt> parse_exit(Parser& p);

// ---------------------------------------------------------------------------------------------
// Error handling and jumps (error_stmts.cpp)

Result<ast::Stmt> parse_on_error(Parser& p);
Result<ast::Stmt> parse_err_stmt(Parser& p);
Result<ast::Stmt> parse_goto(Parser& p);
Result<ast::Stmt> parse_resume(Parser& p);

// ---------------------------------------------------------------------------------------------
// With blocks (with_block.cpp)

Result<ast::Stmt> parse_with(Parser& p);
Result<ast::Stmt> finish_with(Parser& p, ast::WithTarget target);
Result<ast::Stmt> parse_with_dot_stmt(Parser& p);
// The statement the shape parser `shaped` makes of the cursor's line; where it refuses it, or
// leaves it unmodelled, and the line reads as a write through an object path, that write.
Result<ast::Stmt> shaped_or_object_assign(Parser& p, Result<ast::Stmt> (*shaped)(Parser&));
Result<ast::Stmt> finish_with_dot(Parser& p, ast::WithMember member, std::string_view display);

// ---------------------------------------------------------------------------------------------
// Range, Cells, Rows and Columns statements (range_statements.cpp)

Result<ast::Stmt> parse_range_stmt(Parser& p);
Result<ast::Stmt> parse_cell_write_stmt(Parser& p);
// `keyword` is "rows" or "columns"; `columns` is set for columns.
Result<ast::Stmt> parse_rows_cols_stmt(Parser& p, std::string_view keyword, bool columns);

// ---------------------------------------------------------------------------------------------
// Application, WorksheetFunction and collection statements (app_statements.cpp)

Result<ast::Stmt> parse_application_stmt(Parser& p);
Result<ast::Stmt> parse_wsf_call_stmt(Parser& p);
// After the method word (`add` or `remove`), which the caller has consumed.
Result<ast::Stmt> parse_collection_method_stmt(Parser& p, std::optional<std::string> receiver,
                                               std::string_view method);

// ---------------------------------------------------------------------------------------------
// Texts of statements that parse but cannot act (Stmt::Unsupported). The interpreter's failures
// quote them, so they are fixed byte for byte.
namespace unsupported_text {
std::string bare_statement(std::string_view name);
std::string member_read(std::string_view name, std::string_view path);
std::string indexed_member_read(std::string_view name, std::string_view field);
std::string unmodeled_set(std::string_view name, std::string_view rhs);
std::string workbook_file_method(std::string_view object, std::string_view member);
inline constexpr std::string_view kUnknownDebugMember = "unknown Debug member";
inline constexpr std::string_view kSingleLineBranch =
    "single-line 'If ... Then ...' branch isn't a recognized statement shape";
inline constexpr std::string_view kWithDotUnrecognized =
    "With-block dotted statement is not recognized and was skipped";
std::string with_member_read(std::string_view display);
std::string entire_row_column(std::string_view method);
std::string range_member(std::string_view member);
std::string rows_columns(std::string_view keyword, std::string_view method);
}  // namespace unsupported_text

// After `.Borders`: an index in parentheses that is a constant's name or a number
// (Borders(xlEdgeLeft), Borders(9)), consumed and given as "(xledgeleft)" / "(9)" to append to
// the path element; nullopt, consuming nothing, for anything else.
std::optional<std::string> border_index_suffix(Parser& p);

// The Unsupported statement that acts through `member` (lower case): Select and Activate only
// change what a screen shows and run as nothing; any other member is refused when it runs.
ast::Stmt::Unsupported unmodeled_member(std::string message, std::string member);
ast::Stmt unsupported_member(std::string message, std::string member);

}  // namespace korvane::parser
