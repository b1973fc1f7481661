// The token cursor's operations and their failure messages.
#include "parser/parse_state.hpp"

#include <pthread.h>

#include <cstdint>

namespace korvane::parser {

namespace {
// Gives cur(), peek() and advance() one shared Eof token to fall back on when an index is out of
// range. Being static, it outlives the call, so a reference to it stays valid.
const Tok& eof_token() {
    static const Tok eof(TokKind::Eof);
    return eof;
}
}  // namespace

namespace {

// Stack kept free below the deepest parser frame: room for one more nesting level of the
// largest frames, building a message, and unwinding.
constexpr uintptr_t kStackReserve = 512 * 1024;

// Lowest usable address of this thread's stack (0 when unknown).
uintptr_t stack_floor() noexcept {
    // Each thread has its own stack, so the value is cached per thread; the lambda runs once, on
    // that thread's first call.
    static thread_local uintptr_t floor = [] {
        uintptr_t low = 0;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            size_t size = 0;
            // The address returned is the lowest one of the stack, not its top. If either pthread
            // call fails, low stays 0, meaning unknown.
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) low = reinterpret_cast<uintptr_t>(addr);
            pthread_attr_destroy(&attr);
        }
        return low;
    }();
    return floor;
}

}  // namespace

// Measures the gap between the current frame and the stack floor, as the stack grows downwards.
// With 600 KiB left the answer is true; with exactly 512 KiB it is false. An unknown floor gives
// true, so this check then imposes no limit.
bool native_stack_left() noexcept {
    uintptr_t low = stack_floor();
    if (low == 0) return true;
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // The first comparison keeps the unsigned subtraction from wrapping to a huge value.
    return here > low && here - low > kStackReserve;
}

std::string nesting_message() {
    return "VBA source is nested too deeply (maximum is " + std::to_string(kMaxNesting) + ")";
}

const Tok& Parser::cur() const noexcept { return pos < tokens.size() ? tokens[pos] : eof_token(); }

const Tok& Parser::peek(size_t k) const noexcept {
    size_t i = pos + k;
    // A very large k could wrap pos + k round to a small index; i >= pos catches that and yields
    // Eof.
    return (i >= pos && i < tokens.size()) ? tokens[i] : eof_token();
}

bool Parser::at_stmt_end() const noexcept {
    TokKind k = cur().kind;
    return k == TokKind::Colon || k == TokKind::Newline || k == TokKind::Eof;
}

// Scans ahead, without moving the cursor, to the parenthesis matching the current one and decides
// by the token after it. For `(a) + b, c` that token is Plus, so the result is true; for `(a, b)`
// at the end of a line it is Newline, so the result is false. A statement end inside the
// parentheses also gives false.
bool Parser::at_parenthesized_first_argument() const noexcept {
    if (!at(TokKind::LParen)) return false;
    size_t depth = 0;
    for (size_t i = pos; i < tokens.size(); ++i) {
        const TokKind k = tokens[i].kind;
        if (k == TokKind::Colon || k == TokKind::Newline || k == TokKind::Eof) return false;
        // The scan starts on an LParen, so depth is at least 1 before any decrement and cannot
        // underflow.
        if (k == TokKind::LParen) ++depth;
        else if (k == TokKind::RParen && --depth == 0) {
            if (i + 1 >= tokens.size()) return false;
            const Tok& next = tokens[i + 1];
            switch (next.kind) {
                case TokKind::Comma:
                case TokKind::Ne:
                case TokKind::Lt:
                case TokKind::Le:
                case TokKind::Gt:
                case TokKind::Ge:
                case TokKind::Plus:
                case TokKind::Minus:
                case TokKind::Star:
                case TokKind::Slash:
                case TokKind::Amp:
                case TokKind::Backslash:
                case TokKind::Caret: return true;
                case TokKind::Ident:
                    return next.text == "mod" || next.text == "and" || next.text == "or" || next.text == "xor" ||
                           next.text == "like" || next.text == "is" || next.text == "imp" || next.text == "eqv";
                default: return false;
            }
        }
    }
    return false;
}

// Past the last span, returns an empty span at the end of the source covered, so messages still
// have a position; with no spans at all, a default one.
ast::SourceSpan Parser::cur_span() const noexcept {
    if (pos < spans.size()) return spans[pos];
    if (!spans.empty()) return ast::SourceSpan{spans.back().end, spans.back().end};
    return {};
}

// The cursor never moves past the final Eof token, so the current span is always a real one.
Tok Parser::advance() {
    // Eof is returned but not stepped over, so repeated calls at the end keep giving Eof.
    if (pos < tokens.size() && tokens[pos].kind != TokKind::Eof) return tokens[pos++];
    return eof_token();
}

void Parser::bump() noexcept {
    if (pos < tokens.size() && tokens[pos].kind != TokKind::Eof) ++pos;
}

void Parser::skip_nl() noexcept {
    while (at(TokKind::Newline)) bump();
}

bool Parser::is_ident(std::string_view word) const noexcept { return cur().is_ident(word); }

bool Parser::is_ident_at(size_t k, std::string_view word) const noexcept { return peek(k).is_ident(word); }

// Consumes the token only on a match; on failure the cursor stays put, so the message and position
// both describe the offending token.
Status Parser::expect_tok(const Tok& t) {
    if (cur() == t) {
        bump();
        return {};
    }
    std::string m = "expected ";
    append_tok_debug(m, t);
    m += ", got ";
    append_tok_debug(m, cur());
    return fail(FailureCode::Parse, std::move(m), position_detail(cur_start()));
}

Status Parser::expect_ident(std::string_view word) {
    if (is_ident(word)) {
        bump();
        return {};
    }
    std::string m = "expected '";
    m += word;
    m += "', got ";
    append_tok_debug(m, cur());
    return fail(FailureCode::Parse, std::move(m), position_detail(cur_start()));
}

Result<std::string> Parser::consume_ident() {
    // Saved first because advance() moves past the token even when it turns out to be the wrong
    // kind.
    const uint32_t at = cur_start();
    Tok t = advance();
    if (t.kind == TokKind::Ident) return std::move(t.text);
    return fail(FailureCode::Parse, "expected identifier, got " + tok_debug(t), position_detail(at));
}

Result<std::string> Parser::consume_str() {
    const uint32_t at = cur_start();
    Tok t = advance();
    if (t.kind == TokKind::Str) return std::move(t.text);
    return fail(FailureCode::Parse, "expected string literal, got " + tok_debug(t), position_detail(at));
}

// Consumes the newline as well and runs through colons, whereas skip_to_stmt_end() stops in front
// of either.
void Parser::skip_to_eol() noexcept {
    while (!at_eof()) {
        bool nl = at(TokKind::Newline);
        bump();
        if (nl) break;
    }
}

Result<std::string> Parser::consume_paren_str() {
    if (auto s = expect_tok(TokKind::LParen); !s) return fail(std::move(s.error()));
    auto text = consume_str();
    if (!text) return text;
    if (auto s = expect_tok(TokKind::RParen); !s) return fail(std::move(s.error()));
    return text;
}

// Takes a single newline but a whole run of colons, so `a :: b` has one separator. A newline after
// the colons is left in place, and Eof succeeds without being consumed.
Status Parser::eat_stmt_end() {
    if (at_eof()) return {};
    if (at(TokKind::Newline)) {
        bump();
        return {};
    }
    if (at(TokKind::Colon)) {
        while (at(TokKind::Colon)) bump();
        return {};
    }
    return fail(FailureCode::Parse, "expected newline, got " + tok_debug(cur()), position_detail(cur_start()));
}

void Parser::skip_to_stmt_end() noexcept {
    while (!at_stmt_end()) bump();
}

// If the second word does not match, `end` has already been consumed.
Status Parser::consume_end_kw(std::string_view word) {
    if (auto s = expect_ident("end"); !s) return s;
    return expect_ident(word);
}

// True only for `end select`; any other word after `end` gives false.
bool Parser::is_end_kw() const noexcept { return is_ident("end") && is_ident_at(1, "select"); }

// Matches one token or two, so whoever consumes the keyword must tell the spellings apart.
bool Parser::is_elseif() const noexcept {
    return is_ident("elseif") || (is_ident("else") && is_ident_at(1, "if"));
}

// Tests whether h more levels fit on top of the current depth, without changing it; reaching
// kMaxNesting exactly is allowed. Widening to 64 bits first keeps a large h from wrapping the sum
// to below the limit.
Status Parser::check_height(uint32_t h) const {
    if (static_cast<uint64_t>(depth) + h > kMaxNesting) return fail(nesting_message());
    return {};
}

}  // namespace korvane::parser
