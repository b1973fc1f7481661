// Fuzz target: random and mutated VBA source through the tokenizer (with the parse-entry
// limits) and the expression, object-path and sheet-statement parsers. Every parsed tree is
// dumped, copied and destroyed. Failures are messages; only crashes, sanitizer reports and
// broken invariants count.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "parser/dump.hpp"
#include "parser/parse_state.hpp"

using namespace korvane::parser;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Parses one construct at the cursor with the chosen parser; returns false on a failure.
bool parse_one(Parser& p, unsigned mode) {
    switch (mode % 5) {
        case 0: {
            auto r = parse_expr(p);
            if (!r) return false;
            korvane::parser::ast::Expr copy = *r;
            check(dump(copy) == dump(*r));
            return true;
        }
        case 1: {
            auto r = parse_object_expr(p);
            if (!r) return false;
            if (*r) {
                auto copy = **r;
                check(dump(copy) == dump(**r));
            }
            return true;
        }
        case 2: {
            if (p.is_ident("sheets") || p.is_ident("worksheets")) {
                auto r = parse_sheets_stmt(p);
                if (r) (void)dump(*r);
                return static_cast<bool>(r);
            }
            if (p.is_ident("workbooks")) {
                auto r = parse_workbook_qualified_stmt(p);
                if (r) (void)dump(*r);
                return static_cast<bool>(r);
            }
            if (p.at(TokKind::Ident) && p.at_kind(1, TokKind::Dot)) {
                std::string name = p.advance().text;
                auto r = parse_sheet_property_write(p, korvane::parser::ast::Expr::WorksheetVarName{name});
                if (r) (void)dump(*r);
                return static_cast<bool>(r);
            }
            auto r = parse_expr(p);
            return static_cast<bool>(r);
        }
        case 3: {
            auto r = parse_method_call_args(p);
            return static_cast<bool>(r);
        }
        default: {
            (void)parse_dot_field_chain(p);
            auto r = parse_primary(p);
            return static_cast<bool>(r);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned mode = data[0];
    std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);

    auto toks = tokenize_for_parse(source);
    if (!toks) return 0;
    check(toks->tokens.size() == toks->spans.size());
    check(!toks->tokens.empty() && toks->tokens.back().kind == TokKind::Eof);
    for (size_t i = 0; i + 1 < toks->spans.size(); ++i) {
        // Every token covers characters of its own, except the '(' that a bracketed range
        // ([A1] reads as Range("A1")) adds without writing it, and the empty text of [].
        const Tok& t = toks->tokens[i];
        check(toks->spans[i].start < toks->spans[i].end ||
              (toks->spans[i].start == toks->spans[i].end &&
               (t.kind == TokKind::LParen || (t.kind == TokKind::Str && t.text.empty()))));
        check(toks->spans[i].end <= toks->spans[i + 1].start);
        if (i > 0) check(!(toks->tokens[i].kind == TokKind::Newline && toks->tokens[i - 1].kind == TokKind::Newline));
    }
    for (const auto& t : toks->tokens) (void)tok_debug(t);

    // Parse statement after statement; a failure skips to the next statement end.
    Parser p(std::move(*toks));
    unsigned step = mode;
    size_t guard = 0;
    while (!p.at_eof() && guard++ < 100000) {
        size_t before = p.pos;
        bool ok = parse_one(p, step++);
        check(p.depth == 0);
        if (!ok || p.pos == before) {
            p.skip_to_stmt_end();
            if (p.pos == before) p.bump();
        }
        (void)p.eat_stmt_end();
    }
    return 0;
}
