// Statements on an unqualified range of the active sheet: Range("a")..., Cells(r, c) = v,
// Rows(i) / Columns(i) insert and delete.
#include "parser/stmt_parser.hpp"

#include "base/unicode.hpp"
#include "base/result.hpp"

namespace korvane::parser {

using ast::Expr;
using ast::Stmt;

namespace {

// Named arguments of Sort, AutoFilter and PasteSpecial, read to the end of the statement (a
// statement after a colon on the same line is a statement of its own).
struct NamedArgs {
    uint32_t key_column = 1;
    bool descending = false;
    bool header = false;
    bool guess_header = false;  // Header:=xlGuess
    ast::Box<Expr> field, criteria, transpose;
    // PasteSpecial's Paste:=, Operation:= and SkipBlanks:=, as named arguments.
    std::vector<Expr> paste_options;
};

enum class ScanFor { Sort, AutoFilter, PasteSpecial };

// An identifier value (xlDescending, xlYes): only that token is consumed and `flag` is set
// when its text contains `needle`; any other value is parsed and discarded.
Status read_flag(Parser& p, std::string_view needle, bool& flag) {
    if (p.at(TokKind::Ident)) {
        flag = p.advance().text.find(needle) != std::string::npos;
        return {};
    }
    auto e = parse_expr(p);
    if (!e) return fail(std::move(e.error()));
    flag = false;
    return {};
}

// Order1:= and Header:= given as a constant's name or as a number: the values of xlAscending / xlDescending (1, 2) and
// xlGuess / xlYes / xlNo (0, 1, 2). Any other number, or an expression, is refused: sorting in
// an order the macro did not ask for would report success with the rows misplaced.
Status read_sort_number(Parser& p, const std::string& name, bool& flag) {
    if (p.at(TokKind::Ident)) {
        const std::string& c = p.cur().text;
        const bool known = name == "order1" ? c.find("ascend") != std::string::npos || c.find("descend") != std::string::npos
                                            : c.find("yes") != std::string::npos || c.find("no") != std::string::npos ||
                                                  c.find("guess") != std::string::npos;
        if (known) return read_flag(p, name == "order1" ? "descend" : "yes", flag);
    } else if (p.at(TokKind::Int)) {
        const int64_t v = p.advance().int_value;
        if (name == "order1" && (v == 1 || v == 2)) {
            flag = v == 2;
            return {};
        }
        if (name == "header" && v >= 0 && v <= 2) {
            flag = v == 1;
            return {};
        }
    }
    return fail("Range(...).Sort takes " + name + " as a constant such as " +
                (name == "order1" ? "xlAscending or xlDescending" : "xlYes or xlNo"));
}

// Key1:=Range("C2"), or the key column as a range (Range("C2:C9")): the column of its first cell.
Status read_sort_key(Parser& p, uint32_t& column) {
    const char* refusal = "Range(...).Sort takes Key1 as Range(\"...\") with a literal address";
    if (!p.is_ident("range") || !p.at_kind(1, TokKind::LParen)) return fail(refusal);
    p.bump();
    if (!p.at_paren_str()) return fail(refusal);
    auto addr = p.consume_paren_str();
    if (!addr) return fail(std::move(addr.error()));
    std::string first(std::string_view(*addr).substr(0, addr->find(':')));
    std::erase(first, '$');
    std::erase(first, '"');
    auto cell = parse_cell_addr(first);
    if (!cell) return fail(refusal);
    column = cell->first;
    return {};
}

Result<NamedArgs> scan_named_args(Parser& p, ScanFor method) {
    NamedArgs out;
    while (!p.at_stmt_end()) {
        if (!p.at(TokKind::Ident) || !p.at_kind(1, TokKind::ColonEq)) {
            // A sort by arguments that were not read would put the rows in another order.
            if (method == ScanFor::Sort) return fail("Range(...).Sort takes named arguments: Key1:=, Order1:=, Header:=");
            if (method == ScanFor::PasteSpecial) {
                // PasteSpecial xlPasteValues: its arguments in order (Paste, Operation,
                // SkipBlanks, Transpose); one left out keeps its place.
                if (p.at(TokKind::Comma)) {
                    out.paste_options.push_back(Expr(Expr::OmittedArg{}));
                } else {
                    KV_ASSIGN(e, parse_expr(p));
                    out.paste_options.push_back(std::move(e));
                }
                if (p.at(TokKind::Comma)) p.bump();
                continue;
            }
            p.bump();
            continue;
        }
        std::string name = p.advance().text;
        p.bump();  // :=
        if (method == ScanFor::Sort && name == "key1") {
            KV_TRY(read_sort_key(p, out.key_column));
        } else if (method == ScanFor::Sort && name == "order1") {
            KV_TRY(read_sort_number(p, name, out.descending));
        } else if (method == ScanFor::Sort && name == "header") {
            out.guess_header = (p.at(TokKind::Ident) && p.cur().text.find("guess") != std::string::npos) ||
                               (p.at(TokKind::Int) && p.cur().int_value == 0);
            KV_TRY(read_sort_number(p, name, out.header));
        } else if (method == ScanFor::Sort && (name.starts_with("key") || name.starts_with("order"))) {
            return fail("Range(...).Sort sorts by one key column: " + name + " is not supported");
        } else {
            auto e = parse_expr(p);
            if (!e) return fail(std::move(e.error()));
            if (method == ScanFor::AutoFilter && name == "field")
                out.field = std::move(*e);
            else if (method == ScanFor::AutoFilter && name == "criteria1")
                out.criteria = std::move(*e);
            else if (method == ScanFor::PasteSpecial && name == "transpose")
                out.transpose = std::move(*e);
            else if (method == ScanFor::PasteSpecial)
                out.paste_options.push_back(Expr(Expr::NamedArg{std::move(*e), std::move(name)}));
        }
        if (p.at(TokKind::Comma)) p.bump();
    }
    return out;
}

}  // namespace

// Range(expr) with an address computed when the statement runs (Range("A" & n)): its value,
// Value2 or Formula written, or its cells cleared.
Result<Stmt> computed_range_stmt(Parser& p) {
    KV_TRY(p.expect_tok(TokKind::LParen));
    KV_ASSIGN(address, parse_expr(p));
    KV_TRY(p.expect_tok(TokKind::RParen));
    std::string m = "value";
    if (!p.at(TokKind::Eq)) {
        KV_TRY(p.expect_tok(TokKind::Dot));
        KV_ASSIGN(member, p.consume_ident());
        m = std::move(member);
    }
    if (m == "clear" || m == "clearcontents")
        return Stmt(Stmt::RangeClear{std::string(), m == "clearcontents", std::move(address)});
    if (m == "offset") {
        KV_TRY(p.expect_tok(TokKind::LParen));
        KV_ASSIGN(offset, parse_expr_pair_rparen(p));
        auto& [r, c] = offset;
        KV_TRY(p.expect_tok(TokKind::Dot));
        KV_TRY(p.expect_ident("value"));
        KV_TRY(p.expect_tok(TokKind::Eq));
        KV_ASSIGN(value, parse_expr(p));
        return Stmt(Stmt::RangeOffsetWrite{std::string(), std::move(r), std::move(c), std::move(value), std::move(address)});
    }
    if (m != "value" && m != "value2" && !ast::is_formula_member(m))
        return fail("Range(...)." + m + " takes its address as a string literal, not a computed one");
    KV_TRY(p.expect_tok(TokKind::Eq));
    KV_ASSIGN(value, parse_expr(p));
    return Stmt(Stmt::RangeWrite{std::string(), std::move(value), ast::is_formula_member(m), std::move(address),
                                 ast::is_dynamic_formula_member(m)});
}

namespace {

enum class LineBand { Rows, Columns, Block };

// Whether a literal address (with or without a sheet prefix) names whole rows ("2:3", "$5:$5"),
// whole columns ("C:C", "$B:$D") or anything else.
LineBand line_band(std::string_view address) {
    if (const size_t bang = address.rfind('!'); bang != std::string_view::npos) address.remove_prefix(bang + 1);
    const size_t colon = address.find(':');
    if (colon == std::string_view::npos) return LineBand::Block;
    auto all_of = [](std::string_view side, bool letters) {
        if (!side.empty() && side.front() == '$') side.remove_prefix(1);
        if (side.empty()) return false;
        for (char c : side) {
            const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            if (letters ? !letter : !(c >= '0' && c <= '9')) return false;
        }
        return true;
    };
    const std::string_view a = address.substr(0, colon), b = address.substr(colon + 1);
    if (all_of(a, true) && all_of(b, true)) return LineBand::Columns;
    if (all_of(a, false) && all_of(b, false)) return LineBand::Rows;
    return LineBand::Block;
}

}  // namespace

Result<Stmt> parse_range_stmt(Parser& p) {
    KV_TRY(p.expect_ident("range"));
    if (!p.at_paren_str()) return computed_range_stmt(p);
    auto addr_r = p.consume_paren_str();
    if (!addr_r) return fail(std::move(addr_r.error()));
    std::string address = std::move(*addr_r);
    if (p.at(TokKind::Eq)) {
        p.bump();
        auto v = parse_expr(p);
        if (!v) return fail(std::move(v.error()));
        return Stmt(Stmt::RangeWrite{std::move(address), std::move(*v), false, {}});
    }
    KV_TRY(p.expect_tok(TokKind::Dot));
    auto member_r = p.consume_ident();
    if (!member_r) return fail(std::move(member_r.error()));
    const std::string& m = *member_r;
    if (m == "value" || m == "value2" || ast::is_formula_member(m)) {
        KV_TRY(p.expect_tok(TokKind::Eq));
        auto v = parse_expr(p);
        if (!v) return fail(std::move(v.error()));
        return Stmt(Stmt::RangeWrite{std::move(address), std::move(*v), ast::is_formula_member(m), {},
                                     ast::is_dynamic_formula_member(m)});
    }
    if (m == "paste") return Stmt(Stmt::RangePaste{std::move(address), {}, {}});
    if (m == "clear" || m == "clearcontents") return Stmt(Stmt::RangeClear{std::move(address), m == "clearcontents", {}});
    // Range("C:E") and Range("2:5") name whole columns or rows, which .Delete and .Insert
    // remove or add. Any other address (a block, a cell, a name) is left to the object form,
    // which edits a name that stands for whole rows or columns and refuses a block of cells:
    // taking the block's rows would move or destroy every other column's cells too.
    if (m == "delete" || m == "insert") {
        const LineBand band = line_band(address);
        if (band == LineBand::Block) return fail("Range(...)." + m + " of a block is read as an object call");
        p.skip_to_stmt_end();  // Shift:= and CopyOrigin:= change nothing for whole rows or columns
        const bool columns = band == LineBand::Columns;
        if (m == "delete") return Stmt(Stmt::RangeDelete{std::move(address), columns});
        return Stmt(Stmt::RangeInsert{std::move(address), columns});
    }
    if (m == "offset") {
        KV_TRY(p.expect_tok(TokKind::LParen));
        auto offset = parse_expr_pair_rparen(p);
        if (!offset) return fail(std::move(offset.error()));
        auto& [r, c] = *offset;
        KV_TRY(p.expect_tok(TokKind::Dot));
        KV_TRY(p.expect_ident("value"));
        KV_TRY(p.expect_tok(TokKind::Eq));
        auto v = parse_expr(p);
        if (!v) return fail(std::move(v.error()));
        return Stmt(Stmt::RangeOffsetWrite{unicode::ascii_upper(address), std::move(r), std::move(c), std::move(*v), {}});
    }
    if (m == "copy") {
        // The destination comes named (Destination:=Range("C1")) or as the first argument.
        const bool positional = p.is_ident("range") && p.at_kind(1, TokKind::LParen);
        if (positional || p.is_ident("destination")) {
            if (!positional) {
                p.bump();
                KV_TRY(p.expect_tok(TokKind::ColonEq));
            }
            KV_TRY(p.expect_ident("range"));
            auto dest = p.consume_paren_str();
            if (!dest) return fail(std::move(dest.error()));
            return Stmt(Stmt::RangeCopy{std::move(address), std::move(*dest)});
        }
        return Stmt(Stmt::RangeCopy{std::move(address), std::nullopt});
    }
    if (m == "name") {
        KV_TRY(p.expect_tok(TokKind::Eq));
        auto text = p.consume_str();
        if (!text) return fail(std::move(text.error()));
        return Stmt(Stmt::RangeName{std::move(address), std::move(*text)});
    }
    if (m == "sort") {
        auto a = scan_named_args(p, ScanFor::Sort);
        if (!a) return fail(std::move(a.error()));
        return Stmt(Stmt::RangeSort{std::move(address), a->key_column, a->descending, a->header, a->guess_header});
    }
    if (m == "autofilter") {
        auto a = scan_named_args(p, ScanFor::AutoFilter);
        if (!a) return fail(std::move(a.error()));
        return Stmt(Stmt::RangeAutoFilter{std::move(address), std::move(a->field), std::move(a->criteria)});
    }
    if (m == "pastespecial") {
        auto a = scan_named_args(p, ScanFor::PasteSpecial);
        if (!a) return fail(std::move(a.error()));
        return Stmt(Stmt::RangePaste{std::move(address), std::move(a->transpose), std::move(a->paste_options)});
    }
    if (m == "entirerow" || m == "entirecolumn") {
        const bool column = m == "entirecolumn";
        KV_TRY(p.expect_tok(TokKind::Dot));
        auto method = p.consume_ident();
        if (!method) return fail(std::move(method.error()));
        if (*method == "clear" || *method == "clearcontents")
            return Stmt(Stmt::RangeClear{std::move(address), *method == "clearcontents", {}});
        if (*method == "delete") return Stmt(Stmt::RangeDelete{std::move(address), column});
        if (*method == "insert") {
            p.skip_to_stmt_end();  // Shift:= and CopyOrigin:= are not needed
            return Stmt(Stmt::RangeInsert{std::move(address), column});
        }
        p.skip_to_stmt_end();
        return unsupported_member(unsupported_text::entire_row_column(*method), *method);
    }
    p.skip_to_stmt_end();
    return unsupported_member(unsupported_text::range_member(m), m);
}

Result<Stmt> parse_cell_write_stmt(Parser& p) {
    KV_TRY(p.expect_ident("cells"));
    KV_TRY(p.expect_tok(TokKind::LParen));
    auto cell = parse_expr_pair_rparen(p);
    if (!cell) return fail(std::move(cell.error()));
    auto& [row, col] = *cell;
    if (p.at(TokKind::Dot)) {
        p.bump();
        auto prop = p.consume_ident();
        if (!prop) return fail(std::move(prop.error()));
        if (*prop != "value" && *prop != "value2") return fail("unexpected property after Cells(...): " + *prop);
    }
    KV_TRY(p.expect_tok(TokKind::Eq));
    auto v = parse_expr(p);
    if (!v) return fail(std::move(v.error()));
    return Stmt(Stmt::CellsWrite{std::move(row), std::move(col), std::move(*v)});
}

Result<Stmt> parse_rows_cols_stmt(Parser& p, std::string_view keyword, bool columns) {
    KV_TRY(p.expect_ident(keyword));
    KV_TRY(p.expect_tok(TokKind::LParen));
    auto index = parse_expr(p);
    if (!index) return fail(std::move(index.error()));
    KV_TRY(p.expect_tok(TokKind::RParen));
    KV_TRY(p.expect_tok(TokKind::Dot));
    auto method = p.consume_ident();
    if (!method) return fail(std::move(method.error()));
    // Columns(i).EntireColumn and Rows(i).EntireRow are the same columns or rows.
    if (*method == (columns ? "entirecolumn" : "entirerow") && p.at(TokKind::Dot) &&
        (p.is_ident_at(1, "insert") || p.is_ident_at(1, "delete"))) {
        p.bump();
        method = p.consume_ident();
        if (!method) return fail(std::move(method.error()));
    }
    if (*method == "insert") {
        p.skip_to_stmt_end();  // Shift:= and CopyOrigin:= are not needed
        return Stmt(Stmt::RowsColumnsInsert{std::move(*index), columns});
    }
    if (*method == "delete") return Stmt(Stmt::RowsColumnsDelete{std::move(*index), columns});
    p.skip_to_stmt_end();
    return unsupported_member(unsupported_text::rows_columns(keyword, *method), *method);
}

}  // namespace korvane::parser
