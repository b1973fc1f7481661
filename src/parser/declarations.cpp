/*
 * Reads declarations from the token stream and turns them into names, type names and syntax tree
 * nodes. The functions work on the one cursor of the Parser passed to them, so a helper starts
 * where its caller stopped. A Dim goes from parse_dim through the comma loop of
 * parse_dim_declarators to parse_dim_declarator, which picks the node from the parentheses, As and
 * New it meets. A failure is handed up unchanged and the cursor is not moved back, so a caller
 * that wants to recover must find its own place.
 */
#include "parser/declarations.hpp"

#include <array>

namespace korvane::parser {

namespace {
using ast::Expr;
using ast::Stmt;

// Skips a declarator's remaining tokens up to the next Comma, Colon, Newline or Eof.
void skip_declarator_rest(Parser& p) {
    while (!p.at(TokKind::Comma) && !p.at_stmt_end()) p.bump();
}
}  // namespace

Result<DeclaredName> consume_declared_name(Parser& p) {
    // The type character belongs to the identifier token, so it has to be read before
    // consume_ident moves on. Zero means none and leaves the type empty.
    const char sfx = p.at(TokKind::Ident) ? p.cur().suffix : 0;
    auto name = p.consume_ident();
    if (!name) return fail(std::move(name.error()));
    DeclaredName out{std::move(*name), {}};
    switch (sfx) {
        case '%': out.type = "integer"; break;
        // For the other characters the suffix alone decides. `&` is also an operator, so it gives
        // a type when its token follows unspaced, and it must then be consumed: `l&` is long,
        // while `l &` leaves the Amp to the caller and the type empty.
        case '&':
            if (p.at(TokKind::Amp) && !p.cur().spaced) {
                p.bump();
                out.type = "long";
            }
            break;
        case '$': out.type = "string"; break;
        case '!': out.type = "single"; break;
        case '#': out.type = "double"; break;
        case '@': out.type = "currency"; break;
        default: break;
    }
    return out;
}

Result<ParamList> parse_params(Parser& p) {
    ParamList out;
    while (!p.at(TokKind::RParen) && !p.at_eof()) {
        enum class Passing { None, ByVal, ByRef } passing = Passing::None;
        if (p.is_ident("byval")) {
            p.bump();
            passing = Passing::ByVal;
        } else if (p.is_ident("byref")) {
            p.bump();
            passing = Passing::ByRef;
        }
        bool optional = false, param_array = false;
        if (p.is_ident("optional")) {
            p.bump();
            optional = true;
            // "Optional ByVal x" and "Optional ByRef x", the order real modules use, mean the
            // same as "ByVal Optional x" and "ByRef Optional x".
            if (passing == Passing::None && p.at_kind(1, TokKind::Ident)) {
                // The word counts as a passing mode when another identifier follows it. In
                // `Optional ByVal = 1` none does, so the word is left to be read as the name.
                if (p.is_ident("byval")) {
                    p.bump();
                    passing = Passing::ByVal;
                } else if (p.is_ident("byref")) {
                    p.bump();
                    passing = Passing::ByRef;
                }
            }
        }
        if (p.is_ident("paramarray")) {
            p.bump();
            param_array = true;
        }
        auto declared = consume_declared_name(p);
        if (!declared) return fail(std::move(declared.error()));
        std::optional<std::string> name = std::move(declared->name);
        // An array parameter (arr() As Double) receives the caller's array by reference; its
        // element type is not checked, so the parameter is kept untyped, a Variant holding the
        // array.
        bool array_param = false;
        // ParamArray fails without `()`; another parameter is an array when `(` and `)` follow
        // directly. array_param stays false for ParamArray, so a type written after it is kept,
        // while that of `arr() As Double` is read and then dropped.
        if (param_array || (p.at(TokKind::LParen) && p.at_kind(1, TokKind::RParen))) {
            if (auto s = p.expect_tok(TokKind::LParen); !s) return fail(std::move(s.error()));
            if (auto s = p.expect_tok(TokKind::RParen); !s) return fail(std::move(s.error()));
            array_param = !param_array;
        }
        std::optional<std::string> type;
        if (!declared->type.empty() && !array_param) type = std::move(declared->type);
        if (p.is_ident("as")) {
            p.bump();
            auto t = p.consume_ident();
            if (!t) return fail(std::move(t.error()));
            type = std::move(*t);
            // A qualified type (d As Scripting.Dictionary) is the dotted name.
            while (p.at(TokKind::Dot) && p.at_kind(1, TokKind::Ident)) {
                p.bump();
                auto part = p.consume_ident();
                if (!part) return fail(std::move(part.error()));
                *type += "." + *part;
            }
            if (array_param) type.reset();
        }
        ast::Box<Expr> default_value;
        if (optional && p.at(TokKind::Eq)) {
            p.bump();
            auto e = parse_expr(p);
            if (!e) return fail(std::move(e.error()));
            default_value = std::move(*e);
        }
        ast::ParamMode mode;
        // ParamArray wins over the other words, and Optional over the plain modes. `Optional ByVal
        // n = 5` becomes OptionalByVal holding the 5; `Optional ByRef n` and `Optional n` both
        // become Optional, with an empty box for want of a default. Implicit keeps a parameter
        // without a passing word distinct from a written ByRef.
        if (param_array) {
            mode.mode = ast::ParamMode::ParamArray{};
        } else if (optional) {
            if (passing == Passing::ByVal)
                mode.mode = ast::ParamMode::OptionalByVal{std::move(default_value)};
            else
                mode.mode = ast::ParamMode::Optional{std::move(default_value)};
        } else if (passing == Passing::ByVal) {
            mode.mode = ast::ParamMode::ByVal{};
        } else if (passing == Passing::ByRef) {
            mode.mode = ast::ParamMode::ByRef{};
        } else {
            mode.mode = ast::ParamMode::Implicit{};
        }
        // The three lists grow together, so one index means the same parameter in names, types and
        // modes.
        out.names.push_back(std::move(*name));
        out.types.push_back(std::move(type));
        out.modes.push_back(std::move(mode));
        if (p.at(TokKind::Comma)) p.bump();
    }
    return out;
}

Result<ast::ArrayDim> parse_array_dim(Parser& p) {
    auto first = parse_expr(p);
    if (!first) return fail(std::move(first.error()));
    ast::ArrayDim dim;
    // The first expression's role is known once `To` has been looked for: `1 To 5` gives lower 1
    // and upper 5, a plain `5` gives upper 5 and leaves lower unset.
    if (p.is_ident("to")) {
        p.bump();
        auto second = parse_expr(p);
        if (!second) return fail(std::move(second.error()));
        dim.lower = std::move(*first);
        dim.upper = std::move(*second);
    } else {
        dim.upper = std::move(*first);
    }
    return dim;
}

Result<std::string> consume_qualified_type_name(Parser& p) {
    auto name = p.consume_ident();
    if (!name) return fail(std::move(name.error()));
    if (p.at(TokKind::Dot)) {
        p.bump();
        auto second = p.consume_ident();
        if (!second) return fail(std::move(second.error()));
        *name += '.';
        *name += *second;
    }
    return name;
}

bool is_vba_builtin_type(std::string_view text) {
    static constexpr std::array<std::string_view, 13> kBuiltin = {
        "long",   "date",    "byte",    "single",  "double",   "string",  "object",
        "integer", "boolean", "variant", "decimal", "longlong", "currency"};
    // The comparison is exact, so the text must already be in lower case. `object` is in the list,
    // which is why parse_dim_declarator tests for it by name before asking here.
    for (auto b : kBuiltin)
        if (b == text) return true;
    return false;
}

Result<std::vector<ast::ArrayDim>> parse_dim_bounds(Parser& p) {
    std::vector<ast::ArrayDim> dims;
    if (!p.at(TokKind::RParen)) {
        for (;;) {
            auto d = parse_array_dim(p);
            if (!d) return fail(std::move(d.error()));
            dims.push_back(std::move(*d));
            if (!p.at(TokKind::Comma)) break;
            p.bump();
        }
    }
    if (auto s = p.expect_tok(TokKind::RParen); !s) return fail(std::move(s.error()));
    return dims;
}

Result<Stmt> parse_dim_declarator(Parser& p) {
    if (!p.at(TokKind::Ident)) {
        // A declarator that does not begin with a name is passed over and stands as a NoOp, so the
        // names after the next comma are still read.
        skip_declarator_rest(p);
        return Stmt(Stmt::NoOp{});
    }
    auto declared = consume_declared_name(p);
    if (!declared) return fail(std::move(declared.error()));
    std::string name = std::move(declared->name);
    if (p.at(TokKind::LParen)) {
        p.bump();
        auto dims = parse_dim_bounds(p);
        if (!dims) return fail(std::move(dims.error()));
        std::string elem_type = declared->type.empty() ? p.def_type_of(name) : std::move(declared->type);
        if (p.is_ident("as")) {
            // As outranks both the type character and DefType. Clearing the earlier type also
            // makes `As Variant` come out as an empty element type, even where DefType would give
            // the name another one.
            elem_type.clear();
            p.bump();
            auto t = consume_qualified_type_name(p);
            if (!t) return fail(std::move(t.error()));
            if (*t == "object" || !is_vba_builtin_type(*t))
                return Stmt(Stmt::DimObjectArray{std::move(name), std::move(*dims), std::move(*t)});
            if (*t != "variant") elem_type = std::move(*t);
        }
        return Stmt(Stmt::DimArray{std::move(name), std::move(*dims), std::move(elem_type)});
    }
    if (p.is_ident("as")) {
        p.bump();
        bool is_new = false;
        if (p.is_ident("new")) {
            p.bump();
            is_new = true;
        }
        auto t = consume_qualified_type_name(p);
        if (!t) return fail(std::move(t.error()));
        // Dictionary and Collection have nodes of their own and other names become NewObject,
        // which copies the name because the DimObject below still takes it.
        if (is_new) {
            ast::ObjectExpr obj;
            if (*t == "scripting.dictionary")
                obj = ast::ObjectExpr::NewDictionary{};
            else if (*t == "collection")
                obj = ast::ObjectExpr::NewCollection{};
            else
                obj = ast::ObjectExpr::NewObject{*t};
            return Stmt(Stmt::DimObject{std::move(name), std::move(*t), std::move(obj)});
        }
        if (*t == "object" || !is_vba_builtin_type(*t))
            return Stmt(Stmt::DimRecord{std::move(name), std::move(*t)});
        // Variant is stored as an empty type. Tokens left after the type are skipped, so `As
        // String * 10` gives a plain string.
        std::string type = *t == "variant" ? std::string() : std::move(*t);
        skip_declarator_rest(p);
        return Stmt(Stmt::Dim{std::move(name), std::move(type)});
    }
    skip_declarator_rest(p);
    // Without As the type is the type character's, else the module's DefType for the name.
    std::string type = declared->type.empty() ? p.def_type_of(name) : std::move(declared->type);
    return Stmt(Stmt::Dim{std::move(name), std::move(type)});
}

Result<Stmt> parse_dim(Parser& p) {
    if (auto s = p.expect_ident("dim"); !s) return fail(std::move(s.error()));
    return parse_dim_declarators(p);
}

Result<Stmt> parse_dim_declarators(Parser& p) {
    std::vector<Stmt> decls;
    for (;;) {
        // Types do not carry over between declarators: in `Dim a, b As Long` b is long and a falls
        // back to the module's DefType. One failing declarator fails the whole statement.
        auto d = parse_dim_declarator(p);
        if (!d) return fail(std::move(d.error()));
        decls.push_back(std::move(*d));
        if (!p.at(TokKind::Comma)) break;
        p.bump();
    }
    if (decls.size() == 1) return std::move(decls.front());
    return Stmt(Stmt::Block{std::move(decls)});
}

Result<Stmt> parse_const(Parser& p) {
    if (auto s = p.expect_ident("const"); !s) return fail(std::move(s.error()));
    auto declared = consume_declared_name(p);
    if (!declared) return fail(std::move(declared.error()));
    std::optional<std::string> name = std::move(declared->name);
    // The type is read to get past it and then not used.
    if (p.is_ident("as")) {
        p.bump();
        auto t = p.consume_ident();
        if (!t) return fail(std::move(t.error()));
    }
    if (auto s = p.expect_tok(TokKind::Eq); !s) return fail(std::move(s.error()));
    auto value = parse_expr(p);
    if (!value) return fail(std::move(value.error()));
    // The constant is a variable of the procedure, declared before its value is given: it
    // hides a module-level constant or variable of the same name, of its own module or of
    // another, for the rest of the procedure.
    std::vector<Stmt> decl;
    // The name is copied because the Assign below takes it. `Const k = 5` becomes a Block of a Dim
    // of k with an empty type and an Assign of 5 to k.
    decl.push_back(Stmt(Stmt::Dim{*name, std::string()}));
    decl.push_back(Stmt(Stmt::Assign{std::move(*name), std::move(*value)}));
    return Stmt(Stmt::Block{std::move(decl)});
}

}  // namespace korvane::parser
