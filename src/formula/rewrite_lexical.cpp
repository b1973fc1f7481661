// Row and column shifts of formula texts without the parser.
//
// A row or column edit rewrites every formula of the workbook that can name the edited sheet.
// Building a syntax tree for each one only to find its references costs most of the edit, so
// this file reads the common grammar directly over the bytes of the prepared text: it checks
// the text as the parser does (it never rewrites a text the parser would refuse), meets the same
// reference occurrences in the same order, and moves them with the shift of one reference that
// the parse path uses. What it does not read (array constants, letters beyond ASCII outside
// quotes, texts near the parser's size and depth limits, and every text it would refuse) it
// leaves to the parser, which also gives the message of a refused text.
//
// The reading mirrors the parser rule by rule; the operator precedence is left out, since every
// binary operator chains to the left and an operand followed by any operator is read the same
// way at every level.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "formula/parser.hpp"
#include "formula/rewrite_internal.hpp"
#include "types/a1.hpp"

namespace korvane::formula::rewrite::detail {

namespace {

using parser::CharSpan;
using parser::RefOccurrence;

// Tree nodes the parser would build, counted from above. Kept well below the parser's depth
// limit: a tree of at most this many nodes can be neither too deep nor too large.
constexpr uint32_t kMaxNodes = 250;

bool letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// The error literals in the parser's order; matched ignoring ASCII case.
constexpr std::string_view kErrorLiterals[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",         "#NAME?",
                                               "#NUM!",  "#N/A",    "#GETTING_DATA", "#SPILL!", "#CALC!"};
constexpr std::string_view kNamePrefixes[] = {"_xlfn.", "_xlws.", "_xlpm.", "_xlop."};

// A sheet prefix: the bytes [start, end) without the "!", quotes included when quoted.
struct Prefix {
    size_t start = 0, end = 0;
    bool quoted = false;
};

class QuickShift {
public:
    QuickShift(std::string_view text, const ShiftPlan& plan, std::string_view edited_key, bool own_sheet,
               std::vector<Patch>& patches)
        : t_(text), n_(text.size()), plan_(plan), edited_key_(edited_key), own_sheet_(own_sheet), patches_(patches) {}

    // Reads the whole text; false when the parser must decide.
    bool run() {
        if (!expression()) return false;
        skip_blanks();
        return pos_ == n_;
    }

private:
    unsigned char at(size_t i) const { return i < n_ ? static_cast<unsigned char>(t_[i]) : 0; }
    unsigned char peek(size_t ahead = 0) const { return at(pos_ + ahead); }
    bool blank(size_t i) const { return i < n_ && (t_[i] == ' ' || t_[i] == '\t'); }
    void skip_blanks() {
        while (blank(pos_)) ++pos_;
    }
    size_t skip_blanks_from(size_t i) const {
        while (blank(i)) ++i;
        return i;
    }
    bool node() { return ++nodes_ <= kMaxNodes; }

    // The whole grammar of binary operators: operand (operator operand)*.
    bool expression() {
        if (!operand()) return false;
        for (;;) {
            skip_blanks();
            const unsigned char c = peek();
            if (c == '<' || c == '>') {
                const unsigned char d = peek(1);
                pos_ += (d == '=' || (c == '<' && d == '>')) ? 2 : 1;
            } else if (c == '=' || c == '&' || c == '+' || c == '-' || c == '*' || c == '/' || c == '^') {
                ++pos_;
            } else {
                return true;
            }
            if (!node() || !operand()) return false;
        }
    }

    // One sign at most, the primary, then any number of "%".
    bool operand() {
        skip_blanks();
        if (peek() == '+' || peek() == '-') {
            ++pos_;
            if (!node()) return false;
        }
        if (!primary()) return false;
        for (;;) {
            size_t i = skip_blanks_from(pos_);
            if (at(i) != '%') return true;
            pos_ = i + 1;
            if (!node()) return false;
        }
    }

    bool primary() {
        skip_blanks();
        if (pos_ >= n_) return false;
        const unsigned char c = peek();
        if (c >= 0x80) return false;
        // A sheet prefix comes first: 'Quoted name'! or an unquoted name and "!".
        if (c == '\'') {
            for (size_t i = pos_ + 1; i < n_; ++i) {
                if (t_[i] != '\'') continue;
                if (at(i + 1) == '\'') {
                    ++i;
                    continue;
                }
                if (at(i + 1) != '!') return false;
                // A run of sheets ('Jan 2026:Dec 2026'!) is left to the parser.
                if (t_.substr(pos_, i - pos_).find(':') != std::string_view::npos) return false;
                const Prefix p{pos_, i + 1, true};
                pos_ = i + 2;
                return prefixed_ref(p);
            }
            return false;
        }
        if (letter(c) || c == '_') {
            size_t i = pos_ + 1;
            while (i < n_ && (letter(at(i)) || digit(at(i)) || at(i) == '_')) ++i;
            // A letter beyond ASCII may continue a sheet name.
            if (at(i) >= 0x80) return false;
            if (at(i) == '!') {
                const Prefix p{pos_, i, false};
                pos_ = i + 1;
                return prefixed_ref(p);
            }
        }
        if (c == '#') return error_literal() && node();
        if (digit(c) || (c == '$' && digit(peek(1)))) {
            bool found = false;
            if (!whole_range(nullptr, found)) return false;
            if (found) return true;
        }
        if (c == '_') {
            bool prefixed = false;
            for (bool again = true; again;) {
                again = false;
                for (std::string_view pre : kNamePrefixes) {
                    if (matches_ignoring_case(pos_, pre)) {
                        pos_ += pre.size();
                        prefixed = again = true;
                        break;
                    }
                }
            }
            return prefixed && letter(peek()) && ident_or_ref();
        }
        if (c == '"') {
            for (size_t i = pos_ + 1; i < n_; ++i) {
                if (t_[i] != '"') continue;
                if (at(i + 1) == '"') {
                    ++i;
                    continue;
                }
                pos_ = i + 1;
                return node();
            }
            return false;
        }
        if (c == '(') {
            if (depth_ >= parser::kMaxNesting) return false;
            ++pos_;
            ++depth_;
            if (!expression()) return false;
            --depth_;
            skip_blanks();
            if (peek() != ')') return false;
            ++pos_;
            return true;
        }
        if (digit(c)) {
            while (digit(peek())) ++pos_;
            if (peek() == '.') {
                ++pos_;
                while (digit(peek())) ++pos_;
            }
            if ((peek() == 'e' || peek() == 'E') &&
                (digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && digit(peek(2))))) {
                pos_ += digit(peek(1)) ? 1 : 2;
                while (digit(peek())) ++pos_;
            }
            return node();
        }
        if (letter(c) || c == '$') return ident_or_ref();
        return false;
    }

    bool matches_ignoring_case(size_t i, std::string_view word) const {
        if (i + word.size() > n_) return false;
        for (size_t k = 0; k < word.size(); ++k)
            if (ascii_lower(at(i + k)) != ascii_lower(static_cast<unsigned char>(word[k]))) return false;
        return true;
    }

    bool error_literal() {
        for (std::string_view lit : kErrorLiterals) {
            if (matches_ignoring_case(pos_, lit)) {
                pos_ += lit.size();
                return true;
            }
        }
        return false;
    }

    // A cell reference, a function call or a bare name (a defined name, TRUE, FALSE).
    bool ident_or_ref() {
        bool found = false;
        if (!whole_range(nullptr, found)) return false;
        if (found) return true;
        const size_t start = pos_;
        const bool col_abs = peek() == '$';
        if (col_abs) {
            ++pos_;
            if (!letter(peek())) return false;
        }
        const size_t letters_start = pos_;
        while (letter(peek())) ++pos_;
        const size_t letters_end = pos_;
        bool dotted = false;
        if (!col_abs) {
            while (peek() == '.' && (letter(peek(1)) || digit(peek(1)))) {
                dotted = true;
                ++pos_;
                while (letter(peek()) || digit(peek())) ++pos_;
            }
        }
        bool row_abs = false;
        if (!dotted && peek() == '$') {
            row_abs = true;
            ++pos_;
        }
        const size_t digits_start = pos_;
        while (digit(peek())) ++pos_;
        const size_t digits_end = pos_;
        bool cell = digits_end > digits_start;
        if (!col_abs && !row_abs && cell) {
            // LOG10(, DEC2HEX(: letters, digits and a further run make one function name.
            size_t i = pos_;
            while (i < n_ && (letter(at(i)) || digit(at(i)) || at(i) == '_')) ++i;
            if (i > pos_ && at(skip_blanks_from(i)) == '(') {
                cell = false;
                pos_ = i;
            }
        }
        if (col_abs || row_abs) {
            if (!cell) return false;
        } else if (cell && (dotted || at(skip_blanks_from(pos_)) == '(' || letters_end - letters_start > 3 ||
                            column_number(letters_start, letters_end) > types::kMaxCols)) {
            // A function call, or letters that name no column of the grid (NAMED3,
            // AddressLine1): a defined name, which no edit moves.
            cell = false;
        }
        if (cell) {
            ast::CellCorner corner;
            if (!row_number(digits_start, digits_end, corner.row)) return false;
            corner.col = column_number(letters_start, letters_end);
            corner.col_abs = col_abs;
            corner.row_abs = row_abs;
            return finish_ref(nullptr, corner, CharSpan{start, pos_});
        }
        const size_t name_end = pos_;
        if (!node()) return false;
        skip_blanks();
        if (peek() != '(') return true;
        ++pos_;
        if (!argument_list()) return false;
        if (name_end - letters_start == 6 && matches_ignoring_case(letters_start, "LAMBDA")) {
            const size_t save = pos_;
            skip_blanks();
            if (peek() != '(') {
                pos_ = save;
                return true;
            }
            ++pos_;
            return node() && argument_list();
        }
        return true;
    }

    bool argument_list() {
        bool after_comma = false;
        skip_blanks();
        for (;;) {
            unsigned char c = peek();
            if (pos_ < n_ && c == ')') {
                ++pos_;
                return !after_comma || node();
            }
            if (pos_ < n_ && c == ',') {
                if (!node()) return false;
                ++pos_;
                skip_blanks();
                after_comma = true;
                continue;
            }
            if (depth_ >= parser::kMaxNesting) return false;
            ++depth_;
            if (!expression()) return false;
            --depth_;
            skip_blanks();
            c = peek();
            if (pos_ < n_ && c == ')') {
                ++pos_;
                return true;
            }
            if (pos_ >= n_ || c != ',') return false;
            ++pos_;
            skip_blanks();
            after_comma = true;
        }
    }

    // After a sheet prefix: "#REF!", whole columns or rows, or a cell or range.
    bool prefixed_ref(const Prefix& p) {
        if (peek() == '#') {
            if (!matches_ignoring_case(pos_, "#REF!")) return false;
            pos_ += 5;
            return node();
        }
        bool found = false;
        if (!whole_range(&p, found)) return false;
        if (found) return true;
        ast::CellCorner first;
        CharSpan span;
        if (!corner(first, span)) return false;
        return finish_ref(&p, first, span);
    }

    // "$"? letters "$"? digits.
    bool corner(ast::CellCorner& c, CharSpan& span) {
        span.start = pos_;
        c.col_abs = peek() == '$';
        if (c.col_abs) ++pos_;
        const size_t letters_start = pos_;
        while (letter(peek())) ++pos_;
        if (pos_ == letters_start) return false;
        const size_t letters_end = pos_;
        c.row_abs = peek() == '$';
        if (c.row_abs) ++pos_;
        const size_t digits_start = pos_;
        while (digit(peek())) ++pos_;
        if (pos_ == digits_start || !row_number(digits_start, pos_, c.row)) return false;
        c.col = column_number(letters_start, letters_end);
        span.end = pos_;
        return true;
    }

    // A cell, or a range when ":" and a second corner follow.
    bool finish_ref(const Prefix* p, const ast::CellCorner& first, const CharSpan& first_span) {
        skip_blanks();
        RefOccurrence occ;
        occ.start = first;
        occ.first_span = first_span;
        occ.span = first_span;
        if (peek() == ':') {
            ++pos_;
            skip_blanks();
            CharSpan second_span;
            if (!corner(occ.end, second_span)) return false;
            occ.kind = RefOccurrence::Kind::Range;
            occ.second_span = second_span;
            occ.span = CharSpan{first_span.start, second_span.end};
        }
        reference(occ, p);
        return node();
    }

    // Whole columns ("$A:C") or whole rows ("1:$3") at the current position; `found` false (the
    // position unchanged) when the text there is not one.
    bool whole_range(const Prefix* p, bool& found) {
        found = false;
        const bool columns = letter(peek()) || (peek() == '$' && letter(peek(1)));
        const bool rows = digit(peek()) || (peek() == '$' && digit(peek(1)));
        if (!columns && !rows) return true;
        auto part = [&](unsigned char ch) { return columns ? letter(ch) : digit(ch); };
        struct Side {
            bool abs = false;
            size_t from = 0, first = 0, end = 0;
        };
        auto scan = [&](size_t i, Side& s) {
            s.from = i;
            s.abs = at(i) == '$';
            if (s.abs) ++i;
            s.first = i;
            while (i < n_ && part(at(i))) ++i;
            s.end = i;
            return s.end > s.first;
        };
        Side a, b;
        if (!scan(pos_, a)) return true;
        size_t i = skip_blanks_from(a.end);
        if (at(i) != ':' || i >= n_) return true;
        i = skip_blanks_from(i + 1);
        if (!scan(i, b)) return true;
        if (b.end < n_) {
            const unsigned char next = at(b.end);
            if (letter(next) || digit(next) || next == '$' || next == '.' || next == '(' || next == '_' || next == '!')
                return true;
        }
        RefOccurrence occ;
        occ.kind = RefOccurrence::Kind::Range;
        if (columns) {
            occ.extent = ast::RefExtent::Columns;
            occ.start = ast::CellCorner{column_number(a.first, a.end), 1, a.abs, false};
            occ.end = ast::CellCorner{column_number(b.first, b.end), types::kMaxRows, b.abs, false};
        } else {
            occ.extent = ast::RefExtent::Rows;
            uint32_t r1 = 0, r2 = 0;
            if (!row_number(a.first, a.end, r1) || !row_number(b.first, b.end, r2)) return false;
            occ.start = ast::CellCorner{1, r1, false, a.abs};
            occ.end = ast::CellCorner{types::kMaxCols, r2, false, b.abs};
        }
        occ.first_span = CharSpan{a.from, a.end};
        occ.second_span = CharSpan{b.from, b.end};
        occ.span = CharSpan{a.from, b.end};
        reference(occ, p);
        pos_ = b.end;
        found = true;
        return node();
    }

    // Column letters in bijective base 26, each step capped at 4,294,967,295 as the parser does.
    uint32_t column_number(size_t from, size_t to) const {
        uint64_t col = 0;
        for (size_t k = from; k < to; ++k) {
            col = col * 26 + (ascii_lower(at(k)) - 'a' + 1);
            if (col > UINT32_MAX) col = UINT32_MAX;
        }
        return static_cast<uint32_t>(col);
    }

    // A run of digits as a row; false when it does not fit 32 bits (the parser refuses it).
    bool row_number(size_t from, size_t to, uint32_t& row) const {
        uint64_t v = 0;
        for (size_t k = from; k < to; ++k) {
            v = v * 10 + (at(k) - '0');
            if (v > UINT32_MAX) return false;
        }
        row = static_cast<uint32_t>(v);
        return true;
    }

    // Whether a prefix names the edited sheet: its name lower-cased with the full Unicode
    // mapping equals the key. ASCII names are compared byte by byte.
    bool names_edited_sheet(const Prefix& p) const {
        const size_t from = p.quoted ? p.start + 1 : p.start;
        const size_t to = p.quoted ? p.end - 1 : p.end;
        bool ascii = true;
        for (size_t k = from; k < to && ascii; ++k) ascii = at(k) < 0x80;
        if (ascii) {
            size_t j = 0;
            for (size_t k = from; k < to; ++k) {
                if (p.quoted && t_[k] == '\'') ++k;  // a doubled quote stands for one
                if (j >= edited_key_.size() || ascii_lower(at(k)) != static_cast<unsigned char>(edited_key_[j]))
                    return false;
                ++j;
            }
            return j == edited_key_.size();
        }
        // The name as the parser decodes it: ill-formed bytes become U+FFFD.
        std::string name;
        const std::string_view raw = t_.substr(from, to - from);
        for (size_t k = 0; k < raw.size();) {
            const char32_t ch = utf8::next(raw, k);
            utf8::append(name, ch);
            if (ch == U'\'') ++k;  // a doubled quote stands for one
        }
        return unicode::to_lower(name) == edited_key_;
    }

    void reference(const RefOccurrence& occ, const Prefix* p) {
        if (p ? names_edited_sheet(*p) : own_sheet_) shift_occurrence(occ, plan_, patches_);
    }

    std::string_view t_;
    size_t n_;
    const ShiftPlan& plan_;
    std::string_view edited_key_;
    bool own_sheet_;
    std::vector<Patch>& patches_;
    size_t pos_ = 0;
    uint32_t depth_ = 0;
    uint32_t nodes_ = 0;
};

}  // namespace

std::optional<TextChange> shift_references_lexically(std::string_view formula, std::string_view formula_sheet_key,
                                                     std::string_view edited_sheet_key, const StructuralEdit& edit) {
    const std::string_view t = parser::prepare_formula(formula);
    // Longer texts always exceed the node bound or hold a long literal; the parser decides them.
    if (t.size() > 4096) return std::nullopt;
    // One scratch list per thread: most formulas need few patches and no allocation.
    thread_local std::vector<Patch> patches;
    patches.clear();
    const ShiftPlan plan = plan_shift(edit);
    QuickShift reader(t, plan, edited_sheet_key, formula_sheet_key == edited_sheet_key, patches);
    if (!reader.run()) return std::nullopt;
    if (patches.empty()) return TextChange();
    // The patches come in text order, each at its reference's byte positions.
    std::string out;
    out.reserve(t.size() + 8 * patches.size());
    size_t cursor = 0;
    for (const Patch& p : patches) {
        if (p.start < cursor || p.end < p.start || p.end > t.size())
            throw InternalFailure("formula patch outside the text or overlapping another");
        out.append(t.substr(cursor, p.start - cursor));
        out += p.text;
        cursor = p.end;
    }
    out.append(t.substr(cursor));
    return without_lost_spill_marks(TextChange(std::move(out)));
}

}  // namespace korvane::formula::rewrite::detail
