// The form a formula takes in a worksheet part (see formula_file_form.hpp).
#include "writer/formula_file_form.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "formula/functions/file_prefix.hpp"

namespace korvane::writer {
namespace {

// A function that files name with "_xlfn." though this engine has no row for it: the field of
// a linked data type, which it does not evaluate. Every other prefix is read from the function's
// row (formula/functions/file_prefix.hpp).
constexpr std::string_view kUnrowedFutureFunction = "FIELDVALUE";

constexpr std::string_view kPrefixes[] = {"_xlfn.", "_xlws.", "_xlpm.", "_xlop."};

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool has_prefix(std::string_view name) {
    const std::string u = upper(name.substr(0, 6));
    for (auto p : kPrefixes)
        if (u == upper(p)) return true;
    return false;
}

bool ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '\\' || (c & 0x80); }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9') || c == '.'; }

enum class Kind { Ident, Other };
struct Token {
    Kind kind;
    size_t begin, end;
};

// Strings, quoted names and bracketed parts are single Other tokens; identifiers are runs of
// name characters; everything else is one character.
std::vector<Token> tokenize(std::string_view f) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < f.size()) {
        const char c = f[i];
        const size_t start = i;
        if (c == '"' || c == '\'') {
            for (++i; i < f.size(); ++i)
                if (f[i] == c) {
                    if (i + 1 < f.size() && f[i + 1] == c) ++i;
                    else break;
                }
            i = std::min(i + 1, f.size());
            out.push_back({Kind::Other, start, i});
        } else if (c == '[') {
            int depth = 0;
            for (; i < f.size(); ++i) {
                if (f[i] == '[') ++depth;
                else if (f[i] == ']' && --depth == 0) break;
            }
            i = std::min(i + 1, f.size());
            out.push_back({Kind::Other, start, i});
        } else if (ident_start(c)) {
            while (i < f.size() && ident_char(f[i])) ++i;
            out.push_back({Kind::Ident, start, i});
        } else {
            ++i;
            out.push_back({Kind::Other, start, i});
        }
    }
    return out;
}

// Where a cell reference that ends `out` starts ($A$1, Sheet2!B3, 'My Sheet'!C4), sheet
// prefix included; npos when `out` does not end with one.
size_t trailing_cell_ref(std::string_view out) {
    size_t i = out.size();
    auto digit = [&](size_t k) { return out[k] >= '0' && out[k] <= '9'; };
    auto letter = [&](size_t k) { return (out[k] >= 'A' && out[k] <= 'Z') || (out[k] >= 'a' && out[k] <= 'z'); };
    const size_t digits_end = i;
    while (i > 0 && digit(i - 1)) --i;
    if (i == digits_end) return std::string_view::npos;
    if (i > 0 && out[i - 1] == '$') --i;
    const size_t letters_end = i;
    while (i > 0 && letter(i - 1)) --i;
    if (i == letters_end || letters_end - i > 3) return std::string_view::npos;
    if (i > 0 && out[i - 1] == '$') --i;
    if (i == 0) return i;
    if (out[i - 1] != '!') return ident_char(out[i - 1]) ? std::string_view::npos : i;
    size_t p = i - 1;  // the '!'
    if (p > 0 && out[p - 1] == '\'') {
        // A quoted sheet name; a doubled quote inside it is one quote.
        size_t q = p - 1;
        while (true) {
            const size_t open = q == 0 ? std::string_view::npos : out.rfind('\'', q - 1);
            if (open == std::string_view::npos) return std::string_view::npos;
            if (open > 0 && out[open - 1] == '\'') {
                q = open - 1;
                continue;
            }
            return open;
        }
    }
    while (p > 0 && ident_char(out[p - 1])) --p;
    return p == i - 1 ? std::string_view::npos : p;
}

// A name that a LET or LAMBDA declares, by token position, and the call's token span.
struct Scope {
    std::string name;  // upper case, without prefix
    size_t first, last;
};

// The tokens of a formula with the formula's text, read by position.
struct TokenView {
    std::string_view f;
    const std::vector<Token>& tokens;

    std::string_view text(size_t k) const { return f.substr(tokens[k].begin, tokens[k].end - tokens[k].begin); }
    bool is(size_t k, char c) const {
        return k < tokens.size() && tokens[k].kind == Kind::Other && text(k) == std::string_view(&c, 1);
    }
    bool called(size_t k) const { return tokens[k].kind == Kind::Ident && is(k + 1, '('); }
};

// The names LET and LAMBDA declare, each with the token span of the call that declares it: a
// call frame per open parenthesis.
std::vector<Scope> declared_scopes(const TokenView& v) {
    struct Frame {
        bool let = false, lambda = false;
        size_t open;               // token of the '('
        size_t arg = 0;            // argument index
        size_t arg_first;          // first token of the argument
        std::vector<std::string> names;
    };
    std::vector<Frame> frames;
    std::vector<Scope> scopes;
    auto name_of_arg = [&](const Frame& fr, size_t end) -> std::optional<std::string> {
        size_t a = fr.arg_first, b = end;
        while (a < b && v.text(a) == " ") ++a;
        while (b > a && v.text(b - 1) == " ") --b;
        if (b != a + 1 || v.tokens[a].kind != Kind::Ident) return std::nullopt;
        std::string_view n = v.text(a);
        while (has_prefix(n)) n.remove_prefix(6);
        return upper(n);
    };
    for (size_t k = 0; k < v.tokens.size(); ++k) {
        if (v.is(k, '(')) {
            Frame fr;
            fr.open = k;
            fr.arg_first = k + 1;
            if (k > 0 && v.tokens[k - 1].kind == Kind::Ident) {
                std::string_view n = v.text(k - 1);
                while (has_prefix(n)) n.remove_prefix(6);
                const std::string u = upper(n);
                fr.let = u == "LET";
                fr.lambda = u == "LAMBDA";
            }
            frames.push_back(std::move(fr));
        } else if (v.is(k, ',') && !frames.empty()) {
            Frame& fr = frames.back();
            // Every argument before a comma is a name for LAMBDA; the even ones for LET.
            if ((fr.lambda || (fr.let && fr.arg % 2 == 0)))
                if (auto n = name_of_arg(fr, k)) fr.names.push_back(*n);
            ++fr.arg;
            fr.arg_first = k + 1;
        } else if (v.is(k, ')') && !frames.empty()) {
            Frame fr = std::move(frames.back());
            frames.pop_back();
            for (auto& n : fr.names) scopes.push_back({std::move(n), fr.open, k});
        }
    }
    return scopes;
}

// The token just after the operand of an "@" at k: a reference or name (with its sheet prefix,
// "$" markers and range colons) or a call, its parenthesised arguments included.
size_t operand_end_at(const TokenView& v, size_t k) {
    size_t j = k + 1;
    while (j < v.tokens.size()) {
        const std::string_view t = v.text(j);
        const bool digit = t.size() == 1 && t[0] >= '0' && t[0] <= '9';
        if (v.tokens[j].kind == Kind::Ident && v.is(j + 1, '(')) {
            size_t depth = 0;
            for (++j; j < v.tokens.size(); ++j) {
                if (v.is(j, '(')) ++depth;
                else if (v.is(j, ')') && --depth == 0) break;
            }
            j = std::min(j + 1, v.tokens.size());
            continue;
        }
        if (v.tokens[j].kind == Kind::Ident || digit || t == "$" || t == ":" || t == "!" || t.front() == '\'' ||
            t.front() == '[') {
            ++j;
            continue;
        }
        break;
    }
    return j;
}

}  // namespace

std::string formula_file_form(std::string_view f) {
    const auto tokens = tokenize(f);
    const TokenView v{f, tokens};
    auto text = [&](size_t k) { return v.text(k); };
    auto is = [&](size_t k, char c) { return v.is(k, c); };
    auto called = [&](size_t k) { return v.called(k); };
    const std::vector<Scope> scopes = declared_scopes(v);
    auto operand_end = [&](size_t k) { return operand_end_at(v, k); };

    std::string out;
    out.reserve(f.size() + 16);
    std::vector<size_t> closes;  // where the calls that stand for "@" end, innermost last
    for (size_t k = 0; k < tokens.size(); ++k) {
        while (!closes.empty() && closes.back() == k) {
            out += ')';
            closes.pop_back();
        }
        const std::string_view t = text(k);
        // "@x" is written as files hold it: _xlfn.SINGLE(x).
        if (is(k, '@') && operand_end(k) > k + 1) {
            out += "_xlfn.SINGLE(";
            closes.push_back(operand_end(k));
            continue;
        }
        if (tokens[k].kind == Kind::Ident && !has_prefix(t) && !(k > 0 && is(k - 1, '!')) && !is(k + 1, '!')) {
            const std::string u = upper(t);
            // A declared name (also one called, as a LAMBDA parameter may be), else a newer
            // function's call.
            if (std::any_of(scopes.begin(), scopes.end(),
                            [&](const Scope& s) { return s.name == u && s.first < k && k < s.last; })) {
                out += "_xlpm.";
            } else if (called(k)) {
                out += u == kUnrowedFutureFunction ? std::string_view("_xlfn.") : formula::functions::file_prefix(u);
            }
        }
        if (t == "#" && tokens[k].kind == Kind::Other) {
            // A spill reference, A1#, is written as files hold it: _xlfn.ANCHORARRAY(A1).
            if (const size_t start = trailing_cell_ref(out); start != std::string_view::npos) {
                out.insert(start, "_xlfn.ANCHORARRAY(");
                out += ')';
                continue;
            }
        }
        out += t;
    }
    for (; !closes.empty(); closes.pop_back()) out += ')';
    return out;
}

}  // namespace korvane::writer
