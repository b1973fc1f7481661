// The formula parser (grammar and limits in parser.hpp). One template serves both kinds of text:
// ASCII texts are read in place, others through their decoded code points. Formulas are parsed
// by the hundred thousand when a workbook loads or recalculates, so the parser avoids what
// costs per node: it builds each node where it ends up instead of returning and moving it, sizes
// argument lists before filling them, and leaves reference lists out when the caller does not
// want them.
#include "formula/parser.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "types/a1.hpp"

namespace korvane::formula::parser {

using ast::CellCorner;
using ast::ExprKind;
using ast::FormulaExpr;
using ast::SheetQualifier;

namespace {

bool is_ascii_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
char ascii_up(char32_t c) { return static_cast<char>(c >= U'a' && c <= U'z' ? c - 32 : c); }

// First character of an unquoted sheet prefix, and every further one; ASCII is decided inline.
[[gnu::noinline]] bool wide_sheet_name_first(char32_t c) { return unicode::is_alphabetic(c); }
[[gnu::noinline]] bool wide_sheet_name_next(char32_t c) { return unicode::is_alphabetic(c) || unicode::is_numeric(c); }
inline bool sheet_name_first(char32_t c) {
    if (c < 0x80) return is_ascii_letter(c) || c == U'_';
    return wide_sheet_name_first(c);
}
inline bool sheet_name_next(char32_t c) {
    if (c < 0x80) return is_ascii_letter(c) || is_ascii_digit(c) || c == U'_';
    return wide_sheet_name_next(c);
}

std::string message_with(const char* before, std::string_view value, const char* after) {
    std::string m = before;
    m += value;
    m += after;
    return m;
}

// The error literals, as files write them; matched ignoring ASCII case.
constexpr std::string_view kErrorLiterals[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",  "#NAME?",
                                               "#NUM!",  "#N/A",    "#GETTING_DATA", "#SPILL!", "#CALC!"};

// The prefixes that files put before the names of newer functions ("_xlfn.", "_xlws."), of
// LAMBDA and LET parameters ("_xlpm.") and of optional LAMBDA parameters ("_xlop.", shown as
// [x]). The name is kept without them, except that an optional parameter keeps its mark as
// ast::kOptionalParameterMark, which the LAMBDA reads.
constexpr std::string_view kNamePrefixes[] = {"_xlfn.", "_xlws.", "_xlpm.", "_xlop."};
constexpr std::string_view kOptionalPrefix = "_xlop.";

std::string nesting_message() {
    return "Formula nesting exceeds the maximum depth of " + std::to_string(kMaxNesting);
}

std::string too_many_refs_message() {
    return "Formula has too many references (maximum is " + std::to_string(kMaxReferences) + ")";
}

constexpr const char* kRowTooLarge = "number too large to fit in target type";

// The characters that count_arguments looks at.
constexpr std::array<bool, 128> kListChars = [] {
    std::array<bool, 128> t{};
    for (char c : std::string_view("(){},\"'")) t[static_cast<unsigned char>(c)] = true;
    return t;
}();

// Texts up to this many characters need no tree shape check (see run_parser).
constexpr size_t kNoShapeCheckChars = 128;
static_assert(kNoShapeCheckChars <= kMaxAstDepth && kNoShapeCheckChars < kMaxNodes);

// The characters of a prepared text that holds only ASCII: a character is a byte, so positions
// are byte offsets and runs of the text are its own substrings. Most formulas take this path.
class AsciiText {
public:
    explicit AsciiText(std::string_view s) : s_(s) {}
    size_t size() const noexcept { return s_.size(); }
    char32_t operator[](size_t i) const noexcept { return static_cast<unsigned char>(s_[i]); }
    // Appends the characters [from, to) as UTF-8.
    void append(std::string& out, size_t from, size_t to) const { out.append(s_.data() + from, to - from); }
    // The characters [from, to), known to be ASCII, as bytes; `buf` is not needed here.
    std::string_view ascii(size_t from, size_t to, std::string&) const { return s_.substr(from, to - from); }

private:
    std::string_view s_;
};

// The characters of any other prepared text, decoded once into code points (ill-formed bytes
// as U+FFFD), so that positions count characters.
class WideText {
public:
    explicit WideText(std::string_view s) {
        chars_.reserve(s.size());
        for (size_t i = 0; i < s.size();) {
            const auto b = static_cast<unsigned char>(s[i]);
            if (b < 0x80) {
                chars_.push_back(b);
                ++i;
            } else {
                chars_.push_back(utf8::next(s, i));
            }
        }
    }
    size_t size() const noexcept { return chars_.size(); }
    char32_t operator[](size_t i) const noexcept { return chars_[i]; }
    void append(std::string& out, size_t from, size_t to) const {
        for (size_t i = from; i < to; ++i) utf8::append(out, chars_[i]);
    }
    std::string_view ascii(size_t from, size_t to, std::string& buf) const {
        buf.clear();
        for (size_t i = from; i < to; ++i) buf += static_cast<char>(chars_[i]);
        return buf;
    }

private:
    std::vector<char32_t> chars_;
};

// Column letters [from, to) in bijective base 26, each step capped at 4,294,967,295.
template <class Text>
uint32_t column_number(const Text& t, size_t from, size_t to) {
    uint64_t col = 0;
    for (size_t i = from; i < to; ++i) {
        col = col * 26 + static_cast<uint64_t>(ascii_up(t[i]) - 'A' + 1);
        if (col > UINT32_MAX) col = UINT32_MAX;
    }
    return static_cast<uint32_t>(col);
}

// Row digits [from, to) (at least one ASCII digit), or nothing above 4,294,967,295.
template <class Text>
std::optional<uint32_t> row_number(const Text& t, size_t from, size_t to) {
    uint64_t v = 0;
    for (size_t i = from; i < to; ++i) {
        v = v * 10 + (t[i] - U'0');
        if (v > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

// One corner of a reference as written, and its characters.
struct Corner {
    CellCorner corner;
    CharSpan span;
};

// One run over one prepared text. Every parse_* function leaves its result in `out` (a fresh
// node, as default-constructed, whenever it is called) and returns true, or records the message
// in err_ and returns false; the first message ends the run.
template <class Text>
class Parser {
public:
    Parser(Text text, bool record_refs) : t_(std::move(text)), record_refs_(record_refs) {}

    // Characters of the text (its size, for the shape check).
    size_t size() const noexcept { return t_.size(); }

    // Parses the whole text: the expression, then nothing but blanks and tabs.
    bool parse_all(FormulaExpr& out) {
        if (!parse_binary(out, 0)) return false;
        skip_blanks();
        if (!at_end()) {
            std::string rest;
            t_.append(rest, pos_, t_.size());
            return fail("Unexpected input at position " + std::to_string(pos_) + ": '" + rest + "'");
        }
        return true;
    }

    std::string take_error() { return std::move(err_); }
    std::vector<RefOccurrence> take_refs() { return std::move(refs_); }
    std::vector<SheetQualifier> take_ref_error_prefixes() { return std::move(ref_error_prefixes_); }

private:
    static constexpr char32_t kNone = static_cast<char32_t>(0xFFFFFFFFu);

    bool at_end() const noexcept { return pos_ >= t_.size(); }
    char32_t peek(size_t ahead = 0) const noexcept { return pos_ + ahead < t_.size() ? t_[pos_ + ahead] : kNone; }
    char32_t at(size_t i) const noexcept { return i < t_.size() ? t_[i] : kNone; }
    bool blank_at(size_t i) const noexcept { return i < t_.size() && (t_[i] == U' ' || t_[i] == U'\t'); }
    void skip_blanks() noexcept {
        while (blank_at(pos_)) ++pos_;
    }
    bool fail(std::string message) {
        err_ = std::move(message);
        return false;
    }
    bool fail_unexpected(char32_t c) {
        std::string ch;
        utf8::append(ch, c);
        return fail(message_with("Unexpected character: '", ch, "'"));
    }

    // Nodes are built in place in `out`, which the caller passes fresh (an EmptyArg with no
    // payload), saving the moves of the factories; each sets the fields and has_sheet_ref as
    // the factory of its kind does.

    // `out` becomes the first child of a new node of `kind`; a Binary gets `right` as the second.
    // The new node is built in `out` itself: once its content has moved into the child, `out`
    // is an empty husk, replaced in place by a fresh node.
    static void wrap(FormulaExpr& out, ExprKind kind, ast::BinaryOp op = ast::BinaryOp::Add,
                     FormulaExpr* right = nullptr) {
        std::vector<FormulaExpr> children;
        children.reserve(right ? 2 : 1);
        children.push_back(std::move(out));
        if (right) children.push_back(std::move(*right));
        std::destroy_at(&out);
        std::construct_at(&out);
        out.kind = kind;
        out.op = op;
        out.has_sheet_ref = children[0].has_sheet_ref || (right && children[1].has_sheet_ref);
        out.children = std::move(children);
    }

    static void become_call(FormulaExpr& out, std::string upper_name, std::vector<FormulaExpr> args) {
        out.kind = ExprKind::Call;
        out.text = std::move(upper_name);
        out.children = std::move(args);
        out.refresh_sheet_ref();
    }

    // A CellRef (`second` unused) or RangeRef, taking the prefix out of `sheet`.
    static void become_ref(FormulaExpr& out, ExprKind kind, std::optional<SheetQualifier>& sheet,
                           const CellCorner& first, const CellCorner& second) {
        out.kind = kind;
        out.start = first;
        if (kind == ExprKind::RangeRef) out.end = second;
        if (sheet) out.sheet = std::make_unique<SheetQualifier>(std::move(*sheet));
        out.has_sheet_ref = out.sheet != nullptr;
    }

    // The binary operator at the position: its operator, level (0 comparisons, 1 "&", 2 "+"
    // and "-", 3 "*" and "/", 4 "^") and length; false when there is none.
    bool peek_operator(ast::BinaryOp& op, int& level, size_t& len) const noexcept {
        using ast::BinaryOp;
        len = 1;
        switch (peek()) {
            case U'=': op = BinaryOp::Eq, level = 0; return true;
            case U'<': {
                char32_t n = peek(1);
                level = 0;
                if (n == U'=') op = BinaryOp::Le, len = 2;
                else if (n == U'>') op = BinaryOp::Ne, len = 2;
                else op = BinaryOp::Lt;
                return true;
            }
            case U'>':
                level = 0;
                if (peek(1) == U'=') op = BinaryOp::Ge, len = 2;
                else op = BinaryOp::Gt;
                return true;
            case U'&': op = BinaryOp::Concat, level = 1; return true;
            case U'+': op = BinaryOp::Add, level = 2; return true;
            case U'-': op = BinaryOp::Sub, level = 2; return true;
            case U'*': op = BinaryOp::Mul, level = 3; return true;
            case U'/': op = BinaryOp::Div, level = 3; return true;
            case U'^': op = BinaryOp::Pow, level = 4; return true;
            default: return false;
        }
    }

    // Operators of level `min_level` and tighter, every level chaining to the left: the same
    // trees as one function per level, with native recursion bounded by the five levels.
    bool parse_binary(FormulaExpr& out, int min_level) {
        if (!parse_postfix(out)) return false;
        for (;;) {
            skip_blanks();
            ast::BinaryOp op;
            int level;
            size_t len;
            if (!peek_operator(op, level, len) || level < min_level) return true;
            pos_ += len;
            FormulaExpr right;
            if (!parse_binary(right, level + 1)) return false;
            wrap(out, ExprKind::Binary, op, &right);
        }
    }

    // Any number of postfix "%" after a signed operand: -50% is (-50)/100.
    bool parse_postfix(FormulaExpr& out) {
        if (!parse_unary(out)) return false;
        for (;;) {
            size_t save = pos_;
            skip_blanks();
            if (peek() != U'%') {
                pos_ = save;
                return true;
            }
            ++pos_;
            wrap(out, ExprKind::Percent);
        }
    }

    // A run of prefix signs, blanks allowed between them ("--A1>0", "-+A1", "- -A1"): a plus
    // is dropped; the minus signs negate. The negation turns its operand into a number, so
    // every even count of two or more acts as two and every odd count as one: at most two Neg
    // nodes are made, whatever the run's length.
    bool parse_unary(FormulaExpr& out) {
        size_t minus = 0;
        for (;;) {
            skip_blanks();
            const char32_t c = peek();
            if (c != U'+' && c != U'-') break;
            if (c == U'-') ++minus;
            ++pos_;
        }
        // "@" before an operand asks for one value of it, as files write SINGLE(operand): a
        // range intersected with the formula's row or column, an array's first element.
        const bool single = peek() == U'@';
        if (single) ++pos_;
        if (!parse_range_chain(out)) return false;
        if (single) {
            std::vector<FormulaExpr> args;
            args.push_back(std::move(out));
            out = FormulaExpr::make_call("SINGLE", std::move(args));
        }
        const size_t negations = minus == 0 ? 0 : (minus % 2 == 1 ? 1 : 2);
        for (size_t i = 0; i < negations; ++i) wrap(out, ExprKind::Neg);
        return true;
    }

    // The functions whose result can be a reference, and so a side of the range operator.
    static bool is_reference_function(std::string_view upper) noexcept {
        return upper == "INDEX" || upper == "OFFSET" || upper == "INDIRECT" || upper == "CHOOSE" || upper == "IF";
    }

    // Whether a parsed primary can be a side of the range operator: a cell or range reference
    // (with or without a sheet prefix), a call of a function that can give a reference, or
    // a range operator itself.
    static bool is_range_operand(const FormulaExpr& e) noexcept {
        if (e.is_ref() || e.kind == ExprKind::RangeSpan) return true;
        return e.kind == ExprKind::Call && !e.children.empty() && is_reference_function(e.text);
    }

    // Whether an expression can be an area of a reference union: a reference, a range
    // operator, a call that gives a reference, or a union itself.
    static bool is_union_area(const FormulaExpr& e) noexcept {
        return is_range_operand(e) || (e.kind == ExprKind::Call && e.text == ast::kReferenceUnion);
    }

    // The #REF! that a row, column or sheet deletion leaves in place of a reference.
    static bool is_lost_reference(const FormulaExpr& e) noexcept {
        return e.kind == ExprKind::Error && e.text == "#REF!";
    }

    // "(a, b, ...)" after its first area `out`, the cursor on the first ",": the union of the
    // areas, one Call (ast::kReferenceUnion) holding them in order. An area that cannot be a
    // reference is refused where it stands ("(A1, 2)" does not parse, as before).
    //
    // An area that a deletion took ("(Data!#REF!, Data!A3)", as the rewriters and Excel write
    // it) makes the whole union the #REF! error, as a deleted reference is: SUM, MAX, AREAS and
    // INDEX over it give #REF!, COUNT skips it. The other areas are still read, so that their
    // references are seen and later edits keep following them.
    bool parse_union(FormulaExpr& out) {
        std::vector<FormulaExpr> areas;
        bool broken = is_lost_reference(out);
        areas.push_back(std::move(out));
        while (peek() == U',') {
            ++pos_;
            skip_blanks();
            const size_t at_area = pos_;
            FormulaExpr area;
            if (!parse_binary(area, 0)) return false;
            if (is_lost_reference(area)) {
                broken = true;
            } else if (!is_union_area(area)) {
                pos_ = at_area;
                return fail("Expected ')'");
            }
            areas.push_back(std::move(area));
            skip_blanks();
        }
        out = FormulaExpr();
        if (broken) {
            out.kind = ExprKind::Error;
            out.text = "#REF!";
            return true;
        }
        become_call(out, std::string(ast::kReferenceUnion), std::move(areas));
        return true;
    }

    // A primary and the range operators after it: "a:b:c" chains to the left. Only a side
    // written without parentheses around it takes part, and a primary that cannot be a reference
    // leaves its ":" to whoever reads on (which refuses it).
    //
    // A side that a row or column deletion took ("#REF!:INDEX(A:A, 5)", "Data!#REF!:A9",
    // "INDEX(A:A, 2):#REF!") makes the whole range the #REF! error, as spreadsheet programs
    // compute it; its other sides are still read, so that their references are seen.
    bool parse_range_chain(FormulaExpr& out) {
        skip_blanks();
        const bool enclosed = peek() == U'(';
        if (!parse_primary(out)) return false;
        const auto lost = is_lost_reference;
        bool broken = !enclosed && lost(out);
        if (enclosed || (!broken && !is_range_operand(out))) return true;
        const auto finish = [&] {
            if (broken && out.kind != ExprKind::Error) {
                FormulaExpr error;
                error.kind = ExprKind::Error;
                error.text = "#REF!";
                out = std::move(error);
            }
            return true;
        };
        for (;;) {
            const size_t save = pos_;
            skip_blanks();
            if (peek() != U':') {
                pos_ = save;
                return finish();
            }
            const size_t colon = pos_;
            size_t after = colon + 1;
            while (blank_at(after)) ++after;
            // Anything else after the ":" is left to whoever reads on, which refuses it.
            if (!any_range_side_at(after) && !ref_error_at(after)) {
                pos_ = save;
                return finish();
            }
            pos_ = after;
            FormulaExpr right;
            if (!parse_primary(right)) return false;
            if (lost(right)) {
                broken = true;
                continue;
            }
            if (!is_range_operand(right)) return fail("Expected a reference after ':' at position " + std::to_string(colon));
            if (!broken) wrap(out, ExprKind::RangeSpan, ast::BinaryOp::Add, &right);
        }
    }

    // Whether the text at `i` is the #REF! of a deleted reference, with or without a sheet prefix.
    bool ref_error_at(size_t i) const {
        if (const auto after_prefix = sheet_prefix_end(i)) i = *after_prefix;
        constexpr std::u32string_view lit = U"#REF!";
        for (size_t k = 0; k < lit.size(); ++k)
            if (char32_t(ascii_up(at(i + k))) != lit[k]) return false;
        return true;
    }

    // Where a plain corner ("B4", "$B$4") written at `i` ends, or nothing when the text there is
    // no corner: letters and digits followed by "(" (after blanks), "_", "." or a further letter
    // or digit name a function or a name instead, and "#" makes a spill reference, "!" a prefix.
    std::optional<size_t> plain_corner_end(size_t i) const {
        if (at(i) == U'$') ++i;
        const size_t letters = i;
        while (is_ascii_letter(at(i))) ++i;
        if (i == letters) return std::nullopt;
        if (at(i) == U'$') ++i;
        const size_t digits = i;
        while (is_ascii_digit(at(i))) ++i;
        if (i == digits) return std::nullopt;
        const char32_t next = at(i);
        if (is_ascii_letter(next) || next == U'_' || next == U'.' || next == U'$' || next == U'!' || next == U'#')
            return std::nullopt;
        size_t j = i;
        while (blank_at(j)) ++j;
        if (at(j) == U'(') return std::nullopt;
        return i;
    }

    // Where a sheet prefix written at `i` ends (just after its "!"), or nothing.
    std::optional<size_t> sheet_prefix_end(size_t i) const {
        const char32_t c = at(i);
        if (c == U'\'') {
            for (size_t j = i + 1; j < t_.size(); ++j) {
                if (t_[j] != U'\'') continue;
                if (at(j + 1) == U'\'') {
                    ++j;
                    continue;
                }
                if (at(j + 1) == U'!') return j + 2;
                return std::nullopt;
            }
            return std::nullopt;
        }
        if (c == kNone || !sheet_name_first(c)) return std::nullopt;
        size_t j = i + 1;
        while (j < t_.size() && sheet_name_next(t_[j])) ++j;
        if (at(j) != U'!') return std::nullopt;
        return j + 1;
    }

    // Whether a call of a reference function starts at `i`: its name, blanks and "(".
    bool reference_call_at(size_t i) const {
        size_t k = i;
        while (is_ascii_letter(at(k))) ++k;
        if (k == i || k - i > 8) return false;
        std::string name;
        for (size_t n = i; n < k; ++n) name += ascii_up(t_[n]);
        while (blank_at(k)) ++k;
        return at(k) == U'(' && is_reference_function(name);
    }

    // Whether the text at `i` (just after a ":" and its blanks) starts a side of the range
    // operator that a reference's own ":" does not take: a prefixed corner (Sheet1!B2) or a
    // call of a reference function. A reference stops before such a ":" and leaves the side to
    // parse_range_chain.
    bool range_side_at(size_t i) const {
        if (const auto after_prefix = sheet_prefix_end(i)) return plain_corner_end(*after_prefix).has_value();
        return reference_call_at(i);
    }

    // Whether the text at `i` starts any side of the range operator: a plain corner (whose
    // reference may go on with ":" to a range) or one of range_side_at.
    bool any_range_side_at(size_t i) const { return plain_corner_end(i).has_value() || range_side_at(i); }

    // A sheet prefix ("Sheet1!", "'My Sheet'!") at the position: consumed and left in `q`, or
    // `q` left empty and the position unchanged.
    bool try_sheet_prefix(std::optional<SheetQualifier>& q) {
        const size_t start = pos_;
        char32_t c = peek();
        if (c == U'\'') {
            std::string name;
            size_t run = start + 1;  // the first character not yet in `name`
            for (size_t i = start + 1;;) {
                if (i >= t_.size()) return fail("Unterminated sheet name (missing closing ')");
                if (t_[i] != U'\'') {
                    ++i;
                    continue;
                }
                char32_t next = at(i + 1);
                if (next == U'\'') {
                    t_.append(name, run, i + 1);  // one quote of the two
                    i += 2;
                    run = i;
                    continue;
                }
                if (next == U'!') {
                    t_.append(name, run, i);
                    q.emplace();
                    t_.append(q->raw, start, i + 1);
                    // No sheet name holds ":": one inside the quotes ends the first sheet of a
                    // run ('Jan 2026:Dec 2026'!).
                    if (const size_t colon = name.find(':'); colon != std::string::npos) {
                        q->last = name.substr(colon + 1);
                        name.resize(colon);
                    }
                    q->name = std::move(name);
                    q->start = start;
                    q->end = i + 1;
                    pos_ = i + 2;
                    return true;
                }
                // A quote not followed by "!" (or standing last): not a prefix.
                return true;
            }
        }
        if (c == kNone || !sheet_name_first(c)) return true;
        size_t i = start + 1;
        while (i < t_.size() && sheet_name_next(t_[i])) ++i;
        // A run of sheets, Jan:Dec!: a second name after ":" and then "!". Names that read as
        // cells (A1, Q4) are written quoted ('Q1:Q4'!), so with one of them it is no run.
        size_t last_from = 0, last_to = 0;
        if (at(i) == U':' && at(i + 1) != kNone && sheet_name_first(at(i + 1)) && !names_cell(start, i)) {
            size_t j = i + 2;
            while (j < t_.size() && sheet_name_next(t_[j])) ++j;
            if (at(j) == U'!' && !names_cell(i + 1, j)) {
                last_from = i + 1;
                last_to = j;
            }
        }
        if (last_to == 0 && (i >= t_.size() || t_[i] != U'!')) return true;
        q.emplace();
        if (last_to != 0) {
            t_.append(q->raw, start, last_to);
            t_.append(q->name, start, i);
            q->last.emplace();
            t_.append(*q->last, last_from, last_to);
            i = last_to;
        } else {
            t_.append(q->raw, start, i);
            q->name = q->raw;
        }
        q->start = start;
        q->end = i;
        pos_ = i + 1;
        return true;
    }

    // Whether the characters [from, to) read as a cell of the grid: one to three letters, then
    // a row from 1 to 1,048,576, the column at most XFD.
    bool names_cell(size_t from, size_t to) const {
        size_t k = from;
        while (k < to && is_ascii_letter(t_[k])) ++k;
        if (k == from || k - from > 3 || k == to) return false;
        for (size_t d = k; d < to; ++d)
            if (!is_ascii_digit(t_[d])) return false;
        const auto row = row_number(t_, k, to);
        return column_number(t_, from, k) <= types::kMaxCols && row && *row >= 1 && *row <= types::kMaxRows;
    }

    bool parse_primary(FormulaExpr& out) {
        skip_blanks();
        if (at_end()) return fail("Unexpected end of formula");

        char32_t c = peek();
        if (c == U'\'' || sheet_name_first(c)) {
            std::optional<SheetQualifier> prefix;
            if (!try_sheet_prefix(prefix)) return false;
            if (prefix) return parse_prefixed_ref(std::move(prefix), out);
        }

        if (c == U'#') return parse_error_literal(out);
        if (c == U'{') return parse_array(out);
        if (is_ascii_digit(c) || (c == U'$' && is_ascii_digit(peek(1)))) {
            std::optional<SheetQualifier> none;
            bool found = false;
            if (!try_whole_range(none, out, found)) return false;
            if (found) return true;
        }
        if (c == U'_') {
            // Prefixed names: "_xlfn.XLOOKUP", "_xlfn._xlws.SORT", "_xlpm.x", "_xlop.x".
            bool prefixed = false, optional = false;
            for (bool again = true; again;) {
                again = false;
                for (std::string_view pre : kNamePrefixes) {
                    if (pos_ + pre.size() > t_.size()) continue;
                    bool match = true;
                    for (size_t k = 0; k < pre.size() && match; ++k) {
                        char32_t ch = t_[pos_ + k];
                        if (ch >= U'A' && ch <= U'Z') ch += 32;
                        match = ch == static_cast<unsigned char>(pre[k]);
                    }
                    if (match) {
                        pos_ += pre.size();
                        prefixed = again = true;
                        optional = optional || pre == kOptionalPrefix;
                        break;
                    }
                }
            }
            if (prefixed) {
                if (is_ascii_letter(peek())) {
                    if (!parse_ident_or_ref(out)) return false;
                    if (optional && out.is_bare_name()) out.text.insert(0, ast::kOptionalParameterMark);
                    return true;
                }
                if (at_end()) return fail("Unexpected end of formula");
                return fail_unexpected(peek());
            }
            if (const auto end = underscored_name_end(pos_); end && *end > pos_ + 1) {
                const size_t from = pos_;
                pos_ = *end;
                return finish_name(from, *end, out);
            }
        }
        if (c == U'"') return parse_string(out);
        if (c == U'(') {
            if (depth_ >= kMaxNesting) return fail(nesting_message());
            ++pos_;
            ++depth_;
            bool ok = parse_binary(out, 0);
            if (ok) {
                skip_blanks();
                if (peek() == U',' && (is_union_area(out) || is_lost_reference(out))) ok = parse_union(out);
            }
            --depth_;
            if (!ok) return false;
            skip_blanks();
            if (peek() != U')') return fail("Expected ')'");
            ++pos_;
            return true;
        }
        if (is_ascii_digit(c)) return parse_number(out);
        if (is_ascii_letter(c) || c == U'$') return parse_ident_or_ref(out);
        return fail_unexpected(c);
    }

    bool parse_string(FormulaExpr& out) {
        std::string& s = out.text;
        size_t run = pos_ + 1;  // the first character not yet in `s`
        for (size_t i = pos_ + 1;;) {
            if (i >= t_.size()) return fail("Unterminated string literal");
            if (t_[i] != U'"') {
                ++i;
                continue;
            }
            if (at(i + 1) == U'"') {
                t_.append(s, run, i + 1);  // one quote of the two
                i += 2;
                run = i;
                continue;
            }
            t_.append(s, run, i);
            pos_ = i + 1;
            out.kind = ExprKind::Text;
            return true;
        }
    }

    // Digits, an optional fraction and an optional exponent ("1E+30", "2.5e-3", "1e5").
    bool parse_number(FormulaExpr& out) {
        const size_t start = pos_;
        bool integer = true;
        while (is_ascii_digit(peek())) ++pos_;
        if (peek() == U'.') {
            integer = false;
            ++pos_;
            while (is_ascii_digit(peek())) ++pos_;
        }
        if ((peek() == U'e' || peek() == U'E') &&
            (is_ascii_digit(peek(1)) || ((peek(1) == U'+' || peek(1) == U'-') && is_ascii_digit(peek(2))))) {
            integer = false;
            pos_ += 2;
            while (is_ascii_digit(peek())) ++pos_;
        }
        // Up to 15 digits are exact as a double: no decimal conversion needed.
        if (integer && pos_ - start <= 15) {
            uint64_t v = 0;
            for (size_t i = start; i < pos_; ++i) v = v * 10 + (t_[i] - U'0');
            out.kind = ExprKind::Number;
            out.number = static_cast<double>(v);
            return true;
        }
        std::string buf;
        std::string_view digits = t_.ascii(start, pos_, buf);
        auto v = parse_f64_decimal(digits);
        if (!v) throw InternalFailure("number literal did not convert: " + std::string(digits));
        out.kind = ExprKind::Number;
        out.number = *v;
        return true;
    }

    bool parse_ident_or_ref(FormulaExpr& out) {
        {
            std::optional<SheetQualifier> none;
            bool found = false;
            if (!try_whole_range(none, out, found)) return false;
            if (found) return true;
        }
        const size_t start = pos_;
        const bool col_abs = peek() == U'$';
        if (col_abs) {
            ++pos_;
            if (!is_ascii_letter(peek())) return fail("Expected column letters after '$'");
        }
        // The name is always the upper-cased text [letters_from, name_end): letters, then any
        // dotted parts, then (for a function) the digits and the run after them.
        const size_t letters_from = pos_;
        while (is_ascii_letter(peek())) ++pos_;
        const size_t letters_to = pos_;

        bool dotted = false;
        if (!col_abs) {
            while (peek() == U'.' && (is_ascii_letter(peek(1)) || is_ascii_digit(peek(1)))) {
                dotted = true;
                ++pos_;
                while (is_ascii_letter(peek()) || is_ascii_digit(peek())) ++pos_;
            }
        }
        size_t name_end = pos_;
        if (!col_abs)
            if (const auto end = underscored_name_end(letters_from)) {
                pos_ = *end;
                return finish_name(letters_from, *end, out);
            }

        // A dotted name is a function or bare name, never a column: a "$" after it is left for the
        // caller to refuse.
        bool row_abs = false;
        if (!dotted && peek() == U'$') {
            row_abs = true;
            ++pos_;
        }
        const size_t digits_from = pos_;
        while (is_ascii_digit(peek())) ++pos_;
        size_t digits_to = pos_;

        if (!col_abs && !row_abs && digits_to > digits_from) {
            // LOG10(, DEC2HEX(, SUMX2MY2(: letters, digits and a further run make one function name.
            size_t i = pos_;
            while (i < t_.size() && (is_ascii_letter(t_[i]) || is_ascii_digit(t_[i]) || t_[i] == U'_')) ++i;
            size_t j = i;
            while (blank_at(j)) ++j;
            if (i > pos_ && at(j) == U'(') {
                name_end = i;
                digits_to = digits_from;
                pos_ = i;
            }
        }

        if (col_abs || row_abs) {
            if (digits_to == digits_from) {
                return fail(message_with("Expected row number after '", upper_run(letters_from, name_end), "'"));
            }
        } else if (digits_to > digits_from) {
            // Letters and digits make a cell reference (A1, XFD1048576, x1, TRUE1) unless "(" follows
            // them (A1( calls A1), or their letters name no column of the grid: more than three
            // letters, or letters past XFD, make a defined name, as spreadsheets read
            // AddressLine1, Rate5 and Total2024.
            size_t j = pos_;
            while (blank_at(j)) ++j;
            if (dotted || at(j) == U'(' || letters_to - letters_from > 3 ||
                column_number(t_, letters_from, letters_to) > types::kMaxCols) {
                name_end = digits_to;
                digits_to = digits_from;
            }
        }

        if (digits_to > digits_from) {
            auto row = row_number(t_, digits_from, digits_to);
            if (!row) return fail(kRowTooLarge);
            Corner corner;
            corner.corner.col = column_number(t_, letters_from, letters_to);
            corner.corner.row = *row;
            corner.corner.col_abs = col_abs;
            corner.corner.row_abs = row_abs;
            corner.span = CharSpan{start, pos_};
            std::optional<SheetQualifier> none;
            return finish_ref(none, corner, out);
        }

        return finish_name(letters_from, name_end, out);
    }

    // Names hold underscores as spreadsheet programs allow them (Tax_Rate, Sales_Q1, Q1_Total,
    // _Total): a run of letters, digits, underscores and dots that holds an underscore is one
    // name, never a cell reference. The run starts at `from`; its end, or nothing without an
    // underscore.
    std::optional<size_t> underscored_name_end(size_t from) const {
        size_t i = from;
        bool underscore = false;
        while (i < t_.size()) {
            const char32_t ch = t_[i];
            if (ch == U'_') {
                underscore = true;
            } else if (ch == U'.') {
                if (!(is_ascii_letter(at(i + 1)) || is_ascii_digit(at(i + 1)) || at(i + 1) == U'_')) break;
            } else if (!is_ascii_letter(ch) && !is_ascii_digit(ch)) {
                break;
            }
            ++i;
        }
        if (!underscore) return std::nullopt;
        return i;
    }

    // The name [from, to), upper-cased: a function call when "(" follows, TRUE or FALSE, or a
    // bare name.
    bool finish_name(size_t from, size_t to, FormulaExpr& out) {
        std::string name = upper_run(from, to);
        skip_blanks();
        if (peek() == U'(') {
            ++pos_;
            std::vector<FormulaExpr> args;
            if (!parse_argument_list(args)) return false;
            become_call(out, std::move(name), std::move(args));
            if (out.text == "LAMBDA") {
                size_t save = pos_;
                skip_blanks();
                if (peek() == U'(') {
                    ++pos_;
                    std::vector<FormulaExpr> invoke;
                    if (!parse_argument_list(invoke)) return false;
                    out = FormulaExpr::make_lambda_call(std::move(out), std::move(invoke));
                    return true;
                }
                pos_ = save;
            }
            return true;
        }
        if (name == "TRUE" || name == "FALSE") {
            out.kind = ExprKind::Bool;
            out.bool_value = name == "TRUE";
        } else {
            become_call(out, std::move(name), {});
        }
        return true;
    }

    // The characters [from, to), all ASCII, upper-cased.
    std::string upper_run(size_t from, size_t to) const {
        std::string s(to - from, '\0');
        for (size_t k = from; k < to; ++k) s[k - from] = ascii_up(t_[k]);
        return s;
    }

    bool parse_prefixed_ref(std::optional<SheetQualifier> sheet, FormulaExpr& out) {
        // "Sheet1!#REF!": a reference the rewriters turned into an error; it is the error value.
        if (peek() == U'#') {
            if (parse_error_literal(out) && out.text == "#REF!") {
                ref_error_prefixes_.push_back(std::move(*sheet));
                return true;
            }
            return fail("Expected column letters in range");
        }
        const bool run = sheet->last.has_value();
        bool found = false;
        if (!try_whole_range(sheet, out, found)) return false;
        if (!found) {
            Corner corner;
            if (!parse_ref_corner(corner)) return false;
            if (!finish_ref(sheet, corner, out)) return false;
        }
        if (run) return become_sheet_run(out);
        return true;
    }

    // The reference just built with a prefix naming a run of sheets, made the run's node.
    bool become_sheet_run(FormulaExpr& out) {
        if (!out.is_ref()) return fail("A reference across sheets cannot be a spill reference");
        SheetQualifier q = std::move(*out.sheet);
        out.sheet.reset();
        FormulaExpr area = std::move(out);
        out = FormulaExpr::make_sheet_run_ref(std::move(q), std::move(area));
        return true;
    }

    bool parse_error_literal(FormulaExpr& out) {
        for (std::string_view lit : kErrorLiterals) {
            if (pos_ + lit.size() > t_.size()) continue;
            bool match = true;
            for (size_t k = 0; k < lit.size() && match; ++k)
                match = static_cast<char32_t>(ascii_up(t_[pos_ + k])) == static_cast<unsigned char>(lit[k]);
            if (match) {
                pos_ += lit.size();
                out.kind = ExprKind::Error;
                out.text.assign(lit);
                return true;
            }
        }
        return fail(message_with("Unexpected character: '", "#", "'"));
    }

    bool parse_array(FormulaExpr& out) {
        ++pos_;  // "{"
        std::vector<FormulaExpr> elements;
        size_t cols = 0, in_row = 0;
        for (;;) {
            skip_blanks();
            char32_t c = peek();
            FormulaExpr element;
            if (c == U'-' || c == U'+' || is_ascii_digit(c)) {
                const bool negative = c == U'-';
                if (c == U'-' || c == U'+') {
                    ++pos_;
                    skip_blanks();
                }
                if (!is_ascii_digit(peek())) return fail("Expected a constant in array");
                FormulaExpr number;
                if (!parse_primary(number)) return false;
                if (number.kind != ExprKind::Number) return fail("Expected a constant in array");
                element = negative ? FormulaExpr::make_neg(std::move(number)) : std::move(number);
            } else if (c == U'"' || c == U'#') {
                if (!parse_primary(element)) return false;
            } else if (is_ascii_letter(c)) {
                std::string word;
                while (is_ascii_letter(peek())) word += ascii_up(t_[pos_++]);
                if (word == "TRUE" || word == "FALSE") element = FormulaExpr::make_bool(word == "TRUE");
                else return fail("Expected a constant in array");
            } else {
                return fail("Expected a constant in array");
            }
            elements.push_back(std::move(element));
            ++in_row;
            skip_blanks();
            c = peek();
            if (c == U',') {
                ++pos_;
                continue;
            }
            if (c != U';' && c != U'}') return fail("Expected ',', ';' or '}' in array");
            if (cols == 0) cols = in_row;
            else if (in_row != cols) return fail("Array constant rows must have the same number of elements");
            in_row = 0;
            ++pos_;
            if (c == U'}') {
                out.kind = ExprKind::Array;
                out.array_cols = static_cast<uint32_t>(cols);
                out.children = std::move(elements);
                out.refresh_sheet_ref();
                return true;
            }
        }
    }

    // Counts one more reference against the limit (and makes room for it in refs_).
    bool count_ref() {
        if (ref_count_ >= kMaxReferences) return fail(too_many_refs_message());
        ++ref_count_;
        if (record_refs_ && refs_.capacity() == 0) refs_.reserve(4);
        return true;
    }

    // A whole-column ("$A:C") or whole-row ("1:$3") range at the position: `found` set and the
    // range in `out`, or `found` left false and the position unchanged.
    bool try_whole_range(std::optional<SheetQualifier>& sheet, FormulaExpr& out, bool& found) {
        // Most texts here are a cell, a name or a number: no ":" after the first run.
        size_t i = pos_;
        if (at(i) == U'$') ++i;
        if (is_ascii_letter(at(i))) {
            while (is_ascii_letter(at(i))) ++i;
        } else if (is_ascii_digit(at(i))) {
            while (is_ascii_digit(at(i))) ++i;
        } else {
            return true;
        }
        while (blank_at(i)) ++i;
        if (at(i) != U':') return true;
        return whole_range(sheet, out, found);
    }

    // try_whole_range past its first look.
    [[gnu::noinline]] bool whole_range(std::optional<SheetQualifier>& sheet, FormulaExpr& out, bool& found) {
        const bool columns = is_ascii_letter(peek()) || (peek() == U'$' && is_ascii_letter(peek(1)));
        const bool rows = is_ascii_digit(peek()) || (peek() == U'$' && is_ascii_digit(peek(1)));
        if (!columns && !rows) return true;
        auto part_char = [&](char32_t ch) { return columns ? is_ascii_letter(ch) : is_ascii_digit(ch); };
        // One side: an optional "$" and a run of letters (or digits); [first, end) of the run.
        struct Side {
            bool abs = false;
            size_t first = 0, end = 0, from = 0;
        };
        auto scan_side = [&](size_t i, Side& side) {
            side.from = i;
            if (at(i) == U'$') {
                side.abs = true;
                ++i;
            }
            side.first = i;
            while (i < t_.size() && part_char(t_[i])) ++i;
            side.end = i;
            return side.end > side.first;
        };
        Side a, b;
        if (!scan_side(pos_, a)) return true;
        size_t i = a.end;
        while (blank_at(i)) ++i;
        if (at(i) != U':') return true;
        ++i;
        while (blank_at(i)) ++i;
        if (!scan_side(i, b)) return true;
        // The run must end the reference: "A:A1" is a range of cells, "1:2.5" nothing of this kind.
        if (b.end < t_.size()) {
            char32_t next = t_[b.end];
            if (is_ascii_letter(next) || is_ascii_digit(next) || next == U'$' || next == U'.' || next == U'(' ||
                next == U'_' || next == U'!')
                return true;
        }
        CellCorner first, second;
        if (columns) {
            first = CellCorner{column_number(t_, a.first, a.end), 1, a.abs, false};
            second = CellCorner{column_number(t_, b.first, b.end), types::kMaxRows, b.abs, false};
        } else {
            auto r1 = row_number(t_, a.first, a.end);
            auto r2 = row_number(t_, b.first, b.end);
            if (!r1 || !r2) return fail(kRowTooLarge);
            first = CellCorner{1, *r1, false, a.abs};
            second = CellCorner{types::kMaxCols, *r2, false, b.abs};
        }
        const ast::RefExtent extent = columns ? ast::RefExtent::Columns : ast::RefExtent::Rows;
        if (!count_ref()) return false;
        if (record_refs_) {
            RefOccurrence& occ = refs_.emplace_back();
            occ.kind = RefOccurrence::Kind::Range;
            occ.extent = extent;
            occ.sheet = sheet;
            occ.start = first;
            occ.end = second;
            occ.first_span = CharSpan{a.from, a.end};
            occ.second_span = CharSpan{b.from, b.end};
            occ.span = CharSpan{a.from, b.end};
        }
        pos_ = b.end;
        become_ref(out, ExprKind::RangeRef, sheet, first, second);
        out.extent = extent;
        found = true;
        return true;
    }

    bool parse_ref_corner(Corner& corner) {
        const size_t start = pos_;
        if (peek() == U'$') {
            corner.corner.col_abs = true;
            ++pos_;
        }
        const size_t letters_from = pos_;
        while (is_ascii_letter(peek())) ++pos_;
        const size_t letters_to = pos_;
        if (letters_to == letters_from) return fail("Expected column letters in range");
        if (peek() == U'$') {
            corner.corner.row_abs = true;
            ++pos_;
        }
        const size_t digits_from = pos_;
        while (is_ascii_digit(peek())) ++pos_;
        if (pos_ == digits_from) {
            std::string letters;
            for (size_t k = letters_from; k < letters_to; ++k) letters += ascii_up(t_[k]);
            return fail(message_with("Expected row number after '", letters, "' in range"));
        }
        auto row = row_number(t_, digits_from, pos_);
        if (!row) return fail(kRowTooLarge);
        corner.corner.col = column_number(t_, letters_from, letters_to);
        corner.corner.row = *row;
        corner.span = CharSpan{start, pos_};
        return true;
    }

    bool finish_ref(std::optional<SheetQualifier>& sheet, const Corner& first, FormulaExpr& out) {
        skip_blanks();
        Corner second;
        bool range = false;
        if (peek() == U':') {
            size_t after = pos_ + 1;
            while (blank_at(after)) ++after;
            // "A1:#REF!" (an end a deletion took) is left to the range chain, which makes the
            // whole range #REF!.
            if (!range_side_at(after) && !ref_error_at(after)) {
                pos_ = after;
                if (!parse_ref_corner(second)) return false;
                range = true;
            }
        }
        if (!count_ref()) return false;
        if (record_refs_) {
            RefOccurrence& occ = refs_.emplace_back();
            occ.start = first.corner;
            occ.first_span = first.span;
            occ.sheet = sheet;
            if (range) {
                occ.kind = RefOccurrence::Kind::Range;
                occ.end = second.corner;
                occ.second_span = second.span;
                occ.span = CharSpan{first.span.start, second.span.end};
            } else {
                occ.kind = RefOccurrence::Kind::Cell;
                occ.span = first.span;
            }
        }
        become_ref(out, range ? ExprKind::RangeRef : ExprKind::CellRef, sheet, first.corner,
                   range ? second.corner : CellCorner{});
        if (!range && pos_ == first.span.end && peek() == U'#') {
            // A spill reference, A1#: the cells the array of A1's formula spills into; files
            // write it as ANCHORARRAY(A1).
            ++pos_;
            std::vector<FormulaExpr> args;
            args.push_back(std::move(out));
            out = FormulaExpr::make_call("ANCHORARRAY", std::move(args));
        }
        return true;
    }

    // How many arguments the list at the position (just after its "(") holds: the commas at
    // its own level before its ")", strings and quoted sheet names skipped, within a bounded
    // look-ahead. It only sizes the list, so a list longer than the look-ahead merely grows.
    size_t count_arguments() const {
        size_t i = pos_;
        while (blank_at(i)) ++i;
        if (at(i) == U')') return 0;
        const size_t limit = std::min(t_.size(), pos_ + 1024);
        size_t level = 0, commas = 0;
        for (; i < limit; ++i) {
            const char32_t c = t_[i];
            if (c >= 0x80 || !kListChars[c]) continue;
            switch (c) {
                case U'(':
                case U'{': ++level; break;
                case U')':
                case U'}':
                    if (level == 0) return commas + 1;
                    --level;
                    break;
                case U',':
                    if (level == 0) ++commas;
                    break;
                default:  // a quote: skip to its closing one
                    for (++i; i < limit && t_[i] != c; ++i) {
                    }
                    break;
            }
        }
        return commas + 1;
    }

    // The arguments after "(" up to and including ")"; each is parsed in its place in `args`,
    // which is sized beforehand.
    bool parse_argument_list(std::vector<FormulaExpr>& args) {
        if (size_t n = count_arguments()) args.reserve(n);
        bool after_comma = false;
        skip_blanks();
        for (;;) {
            char32_t c = peek();
            if (c == U')') {
                ++pos_;
                if (after_comma) args.emplace_back();  // an EmptyArg
                return true;
            }
            if (c == U',') {
                args.emplace_back();  // an EmptyArg
                ++pos_;
                skip_blanks();
                after_comma = true;
                continue;
            }
            if (depth_ >= kMaxNesting) return fail(nesting_message());
            ++depth_;
            // Nested lists fill lists of their own, so `arg` stays in place while it is parsed.
            FormulaExpr& arg = args.emplace_back();
            bool ok = parse_binary(arg, 0);
            --depth_;
            if (!ok) return false;
            skip_blanks();
            c = peek();
            if (c == U')') {
                ++pos_;
                return true;
            }
            if (c != U',') return fail("Expected ')' after arguments");
            ++pos_;
            skip_blanks();
            after_comma = true;
        }
    }

    // Held here rather than referred to, so that the compiler knows that moving pos_ leaves the
    // text's own fields alone and keeps them in registers.
    const Text t_;
    const bool record_refs_;
    size_t pos_ = 0;
    uint32_t depth_ = 0;
    size_t ref_count_ = 0;
    std::vector<RefOccurrence> refs_;
    std::vector<SheetQualifier> ref_error_prefixes_;
    std::string err_;
};

// Whether every byte is below 0x80, eight bytes at a step.
bool all_ascii(std::string_view s) {
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (w & 0x8080808080808080ull) return false;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    return true;
}

// Parses a prepared text into `out` (a fresh node); the references go to `refs` and
// `ref_error_prefixes` when given (they are counted against the limit either way). The
// message, if any, goes to `error`.
template <class Text>
bool run_parser(Text text, FormulaExpr& out, std::vector<RefOccurrence>* refs,
                std::vector<SheetQualifier>* ref_error_prefixes, std::string& error) {
    Parser<Text> p(std::move(text), refs != nullptr);
    if (!p.parse_all(out)) {
        error = p.take_error();
        return false;
    }
    // Every node takes at least one character of its own (an empty argument the "," or ")"
    // after it), so a short text makes a tree far inside both limits.
    if (p.size() > kNoShapeCheckChars) {
        size_t counter = 0;
        if (auto shape = validate_expr_shape(out, 0, counter); !shape) {
            error = std::move(shape.error());
            return false;
        }
    }
    if (refs) *refs = p.take_refs();
    if (ref_error_prefixes) *ref_error_prefixes = p.take_ref_error_prefixes();
    return true;
}

// Prepares and parses a text, as run_parser.
bool parse_text(std::string_view text, FormulaExpr& out, std::vector<RefOccurrence>* refs,
                std::vector<SheetQualifier>* ref_error_prefixes, std::string& error) {
    std::string_view prepared = prepare_formula(text);
    if (prepared.size() > kMaxFormulaBytes) {
        error = "Formula is too long (" + std::to_string(prepared.size()) + " bytes; maximum is " +
                std::to_string(kMaxFormulaBytes) + ")";
        return false;
    }
    if (all_ascii(prepared)) return run_parser(AsciiText(prepared), out, refs, ref_error_prefixes, error);
    return run_parser(WideText(prepared), out, refs, ref_error_prefixes, error);
}

// Bytes that are never white space: a text that starts and ends with one needs no trimming.
bool solid_ascii(char c) { return c > 0x20 && c < 0x7F; }

}  // namespace

std::string_view prepare_formula(std::string_view text) {
    std::string_view t = text;
    if (t.empty() || !solid_ascii(t.front())) t = unicode::trim_start(t);
    if (!t.empty() && !solid_ascii(t.back())) t = unicode::trim_end(t);
    while (!t.empty() && t.front() == '=') t.remove_prefix(1);
    return t;
}

Status validate_expr_shape(const FormulaExpr& node, uint32_t depth, size_t& counter) {
    // The walk's stack: on the native stack for the usual small trees, on the heap past that.
    struct Item {
        const FormulaExpr* node;
        uint32_t depth;
    };
    std::array<Item, 64> local;
    size_t used = 0;
    std::vector<Item> spill;
    auto push = [&](const FormulaExpr* n, uint32_t d) {
        if (spill.empty() && used < local.size()) local[used++] = Item{n, d};
        else spill.push_back(Item{n, d});
    };
    push(&node, depth);
    while (used > 0 || !spill.empty()) {
        Item it;
        if (!spill.empty()) {
            it = spill.back();
            spill.pop_back();
        } else {
            it = local[--used];
        }
        if (counter >= kMaxNodes) {
            return fail("Formula AST is too large (maximum is " + std::to_string(kMaxNodes) + " nodes)");
        }
        ++counter;
        if (it.depth > kMaxAstDepth) {
            return fail("Formula AST exceeds the maximum depth of " + std::to_string(kMaxAstDepth));
        }
        // Pushed in reverse so that the children are visited in order (pre-order).
        const auto& children = it.node->children;
        for (size_t i = children.size(); i-- > 0;) push(&children[i], it.depth + 1);
    }
    return {};
}

// Both build their result in place and return that one object, so that the tree is never
// moved on the way out.
Result<ParsedFormula> parse_with_refs(std::string_view text) {
    Result<ParsedFormula> parsed(std::in_place);
    std::string error;
    if (!parse_text(text, parsed->expr, &parsed->refs, &parsed->ref_error_prefixes, error)) {
        parsed = fail(FailureCode::Parse, std::move(error));
    }
    return parsed;
}

Result<FormulaExpr> parse(std::string_view text) {
    Result<FormulaExpr> tree(std::in_place);
    std::string error;
    if (!parse_text(text, *tree, nullptr, nullptr, error)) tree = fail(FailureCode::Parse, std::move(error));
    return tree;
}

}  // namespace korvane::formula::parser
