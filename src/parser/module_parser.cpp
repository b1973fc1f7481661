// The module parser: class headers, Attribute and Option lines, procedure definitions,
// user types, constants, Implements and module-level variables; unrecognised lines are
// skipped with a warning.
#include "parser/module_parser.hpp"

#include <pthread.h>

#include <exception>
#include <optional>

#include "parser/declarations.hpp"
#include "base/result.hpp"
#include "parser/stmt_parser.hpp"
#include "parser/tokenizer.hpp"

namespace korvane::parser {

using ast::Expr;
using ast::Stmt;
using ast::Visibility;

namespace {

struct ModuleState {
    ast::Program prog;
};

enum class ProcKind { Sub, Function, Property };

// The type each DefType word gives (DefObj and DefVar: Variant, as a name without one).
std::optional<std::string_view> def_type_word(std::string_view w) {
    static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
        {"defbool", "boolean"}, {"defbyte", "byte"},     {"defint", "integer"}, {"deflng", "long"},
        {"deflnglng", "longlong"}, {"defcur", "currency"}, {"defsng", "single"}, {"defdbl", "double"},
        {"defdec", "decimal"},  {"defdate", "date"},     {"defstr", "string"},  {"defobj", ""},
        {"defvar", ""},
    };
    for (const auto& [word, type] : kWords)
        if (word == w) return type;
    return std::nullopt;
}

// DefInt I-N, K, DefStr S: the letter ranges, each a letter or two joined by '-', set the type of
// names that begin with them. False (nothing set) when the line is not of that form.
bool parse_def_type_line(Parser& p, std::string_view type) {
    const size_t start = p.pos;
    p.bump();  // the DefType word
    const auto letter = [&](size_t k) -> int {
        const Tok& t = p.peek(k);
        if (!t.is(TokKind::Ident) || t.text.size() != 1 || t.text[0] < 'a' || t.text[0] > 'z') return -1;
        return t.text[0] - 'a';
    };
    std::vector<std::pair<int, int>> ranges;
    for (;;) {
        const int from = letter(0);
        if (from < 0) break;
        p.bump();
        int to = from;
        if (p.at(TokKind::Minus)) {
            to = letter(1);
            if (to < 0) break;
            p.bump();
            p.bump();
        }
        ranges.emplace_back(std::min(from, to), std::max(from, to));
        if (!p.at(TokKind::Comma)) break;
        p.bump();
    }
    if (ranges.empty() || !p.at_stmt_end() || p.at(TokKind::Colon)) {
        p.pos = start;
        return false;
    }
    for (const auto& [from, to] : ranges)
        for (int c = from; c <= to; ++c) p.def_types[static_cast<size_t>(c)] = std::string(type);
    p.skip_to_eol();
    return true;
}

// A Sub, Function or Property definition at its keyword.
Status parse_procedure(Parser& p, ModuleState& st, ProcKind kind, Visibility access) {
    const char* keyword = kind == ProcKind::Sub ? "sub" : kind == ProcKind::Function ? "function" : "property";
    p.bump();  // the keyword
    ast::PropertyKind prop_kind = ast::PropertyKind::Get;
    if (kind == ProcKind::Property) {
        if (p.is_ident("get")) prop_kind = ast::PropertyKind::Get;
        else if (p.is_ident("let")) prop_kind = ast::PropertyKind::Let;
        else if (p.is_ident("set")) prop_kind = ast::PropertyKind::Set;
        else return fail("expected Get, Let, or Set after Property");
        p.bump();
    }
    auto declared = consume_declared_name(p);
    if (!declared) return fail(std::move(declared.error()));
    std::optional<std::string> name = std::move(declared->name);
    KV_TRY(p.expect_tok(TokKind::LParen));
    auto params = parse_params(p);
    if (!params) return fail(std::move(params.error()));
    KV_TRY(p.expect_tok(TokKind::RParen));
    // A parameter without a type takes the module's DefType for its name (not a ParamArray).
    for (size_t i = 0; i < params->names.size() && i < params->types.size(); ++i)
        if (!params->types[i] && !std::holds_alternative<ast::ParamMode::ParamArray>(params->modes[i].mode))
            if (const std::string& t = p.def_type_of(params->names[i]); !t.empty()) params->types[i] = t;
    std::optional<std::string> ret;
    if (kind != ProcKind::Sub && !declared->type.empty()) ret = std::move(declared->type);
    if (kind != ProcKind::Sub && p.is_ident("as")) {
        p.bump();
        auto t = p.consume_ident();
        if (!t) return fail(std::move(t.error()));
        ret = std::move(*t);
        // As Long(): the function returns an array of that type, held as a Variant holds
        // one (its elements keep the types the body gave them).
        if (p.at(TokKind::LParen) && p.at_kind(1, TokKind::RParen)) {
            p.bump();
            p.bump();
            ret = "variant";
        }
    }
    if (kind != ProcKind::Sub && !ret)
        if (const std::string& t = p.def_type_of(*name); !t.empty()) ret = t;
    KV_TRY(p.eat_stmt_end());
    const StopAt stop = kind == ProcKind::Sub        ? StopAt::EndSub
                        : kind == ProcKind::Function ? StopAt::EndFunction
                                                     : StopAt::EndProperty;
    auto body = parse_stmts(p, stop);
    if (!body) return fail(std::move(body.error()));
    KV_TRY(p.expect_ident("end"));
    KV_TRY(p.expect_ident(keyword));
    p.skip_nl();
    switch (kind) {
        case ProcKind::Sub: {
            ast::SubDef d;
            d.name = std::move(*name);
            d.params = std::move(params->names);
            d.param_types = std::move(params->types);
            d.param_modes = std::move(params->modes);
            d.access = access;
            d.body = std::move(*body);
            st.prog.subs.push_back(std::move(d));
            break;
        }
        case ProcKind::Function: {
            ast::FuncDef d;
            d.name = std::move(*name);
            d.params = std::move(params->names);
            d.param_types = std::move(params->types);
            d.param_modes = std::move(params->modes);
            d.return_type = std::move(ret);
            d.access = access;
            d.body = std::move(*body);
            st.prog.funcs.push_back(std::move(d));
            break;
        }
        case ProcKind::Property: {
            ast::PropertyDef d;
            d.name = std::move(*name);
            d.kind = prop_kind;
            d.params = std::move(params->names);
            d.param_types = std::move(params->types);
            d.param_modes = std::move(params->modes);
            d.prop_type = std::move(ret);
            d.access = access;
            d.body = std::move(*body);
            st.prog.properties.push_back(std::move(d));
            break;
        }
    }
    return {};
}

// A Type ... End Type block at `type`.
Status parse_type_block(Parser& p, ModuleState& st) {
    const uint32_t start = p.cur_start();
    p.bump();
    auto name = p.consume_ident();
    if (!name) return fail(std::move(name.error()));
    KV_TRY(p.eat_stmt_end());
    ast::TypeDef def;
    def.name = std::move(*name);
    for (;;) {
        p.skip_nl();
        if (p.at_eof() || (p.is_ident("end") && p.is_ident_at(1, "type"))) break;
        if (p.at(TokKind::Ident)) {
            std::string field = p.advance().text;
            // An array field keeps its bounds as written after the element type: "long()" for
            // Items() As Long, "double(1 to 12)" for Months(1 To 12) As Double.
            std::string dims;
            const bool is_array = p.at(TokKind::LParen);
            if (is_array) {
                p.bump();
                while (!p.at(TokKind::RParen) && !p.at_stmt_end()) {
                    if (!dims.empty()) dims += ' ';
                    const Tok& t = p.advance();
                    if (t.kind == TokKind::Int) dims += std::to_string(t.int_value);
                    else if (t.kind == TokKind::Ident) dims += t.text;
                    else if (t.kind == TokKind::Comma) dims += ',';
                    else if (t.kind == TokKind::Minus) dims += '-';
                    else if (t.kind != TokKind::Plus) dims += '?';  // a bound no record default can size
                }
                if (p.at(TokKind::RParen)) p.bump();
            }
            std::string type = "variant";
            if (p.is_ident("as")) {
                p.bump();
                auto t = consume_qualified_type_name(p);
                if (!t) return fail(std::move(t.error()));
                type = std::move(*t);
            }
            if (is_array) type += "(" + dims + ")";
            def.fields.emplace_back(std::move(field), std::move(type));
        }
        p.skip_to_eol();
    }
    KV_TRY(p.expect_ident("end"));
    KV_TRY(p.expect_ident("type"));
    def.span = ast::SourceSpan{start, p.cur_start()};
    p.skip_nl();
    st.prog.types.push_back(std::move(def));
    return {};
}

void parse_attribute_line(Parser& p, ModuleState& st) {
    p.bump();  // attribute
    if (p.is_ident("vb_name") && p.at_kind(1, TokKind::Eq) && p.at_kind(2, TokKind::Str)) {
        p.bump();
        p.bump();
        st.prog.module_name = p.advance().text;
        st.prog.module_display_name = st.prog.module_name;
    }
    p.skip_to_eol();
}

void parse_option_line(Parser& p, ModuleState& st) {
    p.bump();  // option
    if (p.is_ident("explicit")) {
        st.prog.option_explicit = true;
    } else if (p.is_ident("compare")) {
        if (p.is_ident_at(1, "text")) st.prog.option_compare = ast::OptionCompare::Text;
        else if (p.is_ident_at(1, "binary")) st.prog.option_compare = ast::OptionCompare::Binary;
    } else if (p.is_ident("base")) {
        if (p.at_kind(1, TokKind::Int)) st.prog.option_base = p.peek(1).int_value;
    }
    p.skip_to_eol();
}

void skip_with_warning(Parser& p, ModuleState& st) {
    const uint32_t start = p.cur_start();
    std::string message;
    if (p.at(TokKind::Ident)) {
        message = "Module-level statement starting with '" + p.cur().text + "' is not recognized and was skipped";
    } else {
        message = "Module-level statement is not recognized and was skipped";
    }
    p.skip_to_eol();
    st.prog.warnings.emplace_back(std::move(message), ast::SourceSpan{start, p.cur_start()});
}

// Declare [PtrSafe] Sub|Function name Lib "..." ...: the name is recorded (the sandbox refuses
// its calls) and the rest of the line is skipped.
void parse_declare_line(Parser& p, ModuleState& st) {
    p.bump();  // declare
    if (p.is_ident("ptrsafe")) p.bump();
    if (p.is_ident("sub") || p.is_ident("function")) {
        p.bump();
        if (p.at(TokKind::Ident)) st.prog.external_procedures.push_back(p.cur().text);
    }
    p.skip_to_eol();
}

std::vector<ast::ClassFieldDef>& field_list(ModuleState& st) {
    return st.prog.is_class ? st.prog.class_fields : st.prog.module_vars;
}

}  // namespace

Status parse_module_fields(Parser& p, std::vector<ast::ClassFieldDef>& target, Visibility visibility) {
    while (p.at(TokKind::Ident)) {
        ast::ClassFieldDef f;
        auto declared = consume_declared_name(p);
        if (!declared) return fail(std::move(declared.error()));
        f.name = std::move(declared->name);
        if (!declared->type.empty()) f.type_name = std::move(declared->type);
        else if (const std::string& t = p.def_type_of(f.name); !t.empty()) f.type_name = t;
        f.access = visibility;
        if (p.at(TokKind::LParen)) {
            p.bump();
            auto dims = parse_dim_bounds(p);
            if (!dims) return fail(std::move(dims.error()));
            f.dims = std::move(*dims);
            f.is_array = true;
        }
        while (!p.at(TokKind::Comma) && !p.at(TokKind::Newline) && !p.at_eof()) {
            if (p.is_ident("as")) {
                p.bump();
                if (p.at(TokKind::Ident)) f.type_name = p.advance().text;
            } else {
                p.bump();
            }
        }
        target.push_back(std::move(f));
        if (!p.at(TokKind::Comma)) break;
        p.bump();
    }
    p.skip_to_eol();
    return {};
}

Result<ast::ConstDef> parse_module_const(Parser& p, Visibility visibility) {
    KV_TRY(p.expect_ident("const"));
    auto declared = consume_declared_name(p);
    if (!declared) return fail(std::move(declared.error()));
    ast::ConstDef def;
    def.name = std::move(declared->name);
    if (!declared->type.empty()) def.type_name = std::move(declared->type);
    def.access = visibility;
    if (p.is_ident("as")) {
        p.bump();
        auto t = consume_qualified_type_name(p);
        if (!t) return fail(std::move(t.error()));
        def.type_name = std::move(*t);
    }
    KV_TRY(p.expect_tok(TokKind::Eq));
    auto value = parse_expr(p);
    if (!value) return fail(std::move(value.error()));
    def.value = std::move(*value);
    p.skip_to_eol();
    return def;
}

Result<ast::Program> parse_program(Parser& p) {
    ModuleState st;
    p.skip_nl();
    while (!p.at_eof()) {
        const Tok& t = p.cur();
        if (t.is(TokKind::Newline)) {
            p.bump();
            continue;
        }
        if (!t.is(TokKind::Ident)) {
            skip_with_warning(p, st);
            continue;
        }
        const std::string& w = t.text;
        if (w == "version" && p.is_ident_at(2, "class")) {
            st.prog.is_class = true;
            p.skip_to_eol();
            continue;
        }
        if (w == "begin" && st.prog.is_class) {
            // The class header's property block, up to and including its `END` line.
            for (;;) {
                p.skip_to_eol();
                if (p.at_eof()) break;
                if (p.is_ident("end")) {
                    p.skip_to_eol();
                    break;
                }
            }
            continue;
        }
        if (w == "attribute") {
            parse_attribute_line(p, st);
            continue;
        }
        if (w == "option") {
            parse_option_line(p, st);
            continue;
        }
        if (auto type = def_type_word(w); type && parse_def_type_line(p, *type)) continue;
        Visibility vis = Visibility::Public;
        bool modifier = false;
        // Global is the older form of Public (Global g As Long, Global Const X = 1).
        if (w == "public" || w == "private" || w == "friend" || w == "static" || w == "global") {
            vis = w == "private" ? Visibility::Private : w == "friend" ? Visibility::Friend : Visibility::Public;
            modifier = true;
            p.bump();
        }
        const Tok& k = p.cur();
        if (k.is_ident("declare")) {
            parse_declare_line(p, st);
        } else if (k.is_ident("sub")) {
            KV_TRY(parse_procedure(p, st, ProcKind::Sub, vis));
        } else if (k.is_ident("function")) {
            KV_TRY(parse_procedure(p, st, ProcKind::Function, vis));
        } else if (k.is_ident("property")) {
            KV_TRY(parse_procedure(p, st, ProcKind::Property, vis));
        } else if (k.is_ident("type")) {
            KV_TRY(parse_type_block(p, st));
        } else if (k.is_ident("const")) {
            // A Const line without Public or Global belongs to its own module.
            auto c = parse_module_const(p, modifier ? vis : Visibility::Private);
            if (!c) return fail(std::move(c.error()));
            st.prog.consts.push_back(std::move(*c));
        } else if (modifier) {
            KV_TRY(parse_module_fields(p, field_list(st), vis));
        } else if (k.is_ident("implements")) {
            p.bump();
            auto name = p.consume_ident();
            if (!name) return fail(std::move(name.error()));
            st.prog.implements.push_back(std::move(*name));
            p.skip_to_eol();
        } else if (k.is_ident("dim")) {
            p.bump();
            KV_TRY(parse_module_fields(p, field_list(st), Visibility::Private));
        } else {
            skip_with_warning(p, st);
        }
    }
    // The interpreter gives the DefType to the variables that the module's code creates by
    // assigning them, which only it can tell from the module and Public variables they may name.
    st.prog.def_types = p.def_types;
    return std::move(st.prog);
}

namespace {

Result<ast::Program> parse_on_this_thread(std::string_view source) {
    // Every failure of the tokenizer and the parser is a parse failure, whatever its text. The
    // tokenizer and the cursor's expectations give their own position; any other failure of the
    // parser points at the token the parser stands on.
    auto tokens = tokenize_for_parse(source);
    if (!tokens) {
        const int32_t at = tokens.error().is(FailureCode::Parse) ? tokens.error().detail : 0;
        return fail(FailureCode::Parse, std::move(tokens.error()), at);
    }
    drop_library_qualifiers(*tokens);
    Parser p(std::move(*tokens));
    auto prog = parse_program(p);
    if (!prog) {
        const Failure& f = prog.error();
        const int32_t at = f.is(FailureCode::Parse) && f.detail > 0 ? f.detail : position_detail(p.cur_start());
        return fail(FailureCode::Parse, std::move(prog.error()), at);
    }
    for (auto& s : prog->subs) s.module = prog->module_name;
    for (auto& f : prog->funcs) f.module = prog->module_name;
    for (auto& pr : prog->properties) pr.module = prog->module_name;
    return prog;
}

// The parsers recurse once per nesting level, up to kMaxNesting levels. How much stack one
// level takes differs widely between optimised, debug and sanitizer builds (and the caller's
// thread may have a small stack), so the parse runs on a thread of its own whose stack holds
// the deepest accepted source in every build. Only touched pages are ever committed.
constexpr size_t kParseStackBytes = size_t{64} << 20;

struct ParseJob {
    std::string_view source;
    std::optional<Result<ast::Program>> result;
    std::exception_ptr error;
};

void* run_parse_job(void* arg) {
    auto* job = static_cast<ParseJob*>(arg);
    try {
        job->result.emplace(parse_on_this_thread(job->source));
    } catch (...) {
        job->error = std::current_exception();
    }
    return nullptr;
}

}  // namespace

std::optional<SourcePosition> parse_failure_position(const Failure& failure, std::string_view source) {
    if (!failure.is(FailureCode::Parse) || failure.detail <= 0) return std::nullopt;
    const uint64_t target = static_cast<uint64_t>(failure.detail) - 1;
    SourcePosition at;
    uint64_t chars = 0;
    for (size_t i = 0; i < source.size() && chars < target; ++i) {
        const unsigned char b = static_cast<unsigned char>(source[i]);
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte belongs to the character before
        ++chars;
        if (b == '\n' || (b == '\r' && (i + 1 >= source.size() || source[i + 1] != '\n'))) {
            ++at.line;
            at.column = 1;
        } else if (b != '\r') {
            ++at.column;
        }
    }
    return at;
}

std::string_view source_line_text(std::string_view source, uint32_t line) {
    size_t begin = 0;
    for (uint32_t l = 1; l < line && begin < source.size(); ++l) {
        size_t br = source.find_first_of("\r\n", begin);
        if (br == std::string_view::npos) return {};
        begin = br + ((source[br] == '\r' && br + 1 < source.size() && source[br + 1] == '\n') ? 2 : 1);
    }
    if (begin > source.size()) return {};
    size_t end = source.find_first_of("\r\n", begin);
    return source.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

Result<ast::Program> parse(std::string_view source) {
    ParseJob job{source, std::nullopt, nullptr};
    pthread_attr_t attr;
    bool started = false;
    pthread_t thread;
    if (pthread_attr_init(&attr) == 0) {
        if (pthread_attr_setstacksize(&attr, kParseStackBytes) == 0)
            started = pthread_create(&thread, &attr, run_parse_job, &job) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!started) return parse_on_this_thread(source);  // no thread available: parse here
    pthread_join(thread, nullptr);
    if (job.error) std::rethrow_exception(job.error);
    if (!job.result) throw InternalFailure("VBA parse thread ended without a result");
    return std::move(*job.result);
}

}  // namespace korvane::parser
