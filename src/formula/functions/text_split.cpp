// Text cut at delimiters: TEXTSPLIT (a two-dimensional array of texts by column and row
// delimiters), TEXTBEFORE and TEXTAFTER (the text before or after one chosen occurrence).
//
// Searches run forward from the last position: each delimiter keeps its next occurrence and is
// searched again only once the position has passed it. Under match mode 1 the text and the
// delimiters are lower-cased character by character (each character's full mapping, without
// context), and a match is widened to the whole characters of the text it touches, so that no
// piece ever splits a character.
#include <algorithm>
#include <cmath>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "formula/eval/collect.hpp"
#include "formula/functions/registry.hpp"
#include "formula/functions/text_support.hpp"

namespace korvane::formula::functions {

namespace {

using namespace text;

// Each character replaced by its full lower-case mapping, taken alone.
std::string lower_each(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t from = i;
        const char32_t cp = utf8::next(s, i);
        if (cp < 0x80) out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
        else out += unicode::to_lower(s.substr(from, i - from));
    }
    return out;
}

// The text searched: the text itself, or under match mode 1 its lower-cased form with the
// offsets of each character in both forms.
class Haystack {
public:
    Haystack(std::string_view text, bool fold) : text_(text), fold_(fold && !utf8::is_ascii(text)) {
        if (fold && !fold_) {
            store_ = unicode::ascii_lower(text);
            searched_ = store_;
            return;
        }
        if (!fold_) {
            searched_ = text;
            return;
        }
        for (size_t i = 0; i < text.size();) {
            const size_t from = i;
            const char32_t cp = utf8::next(text, i);
            original_at_.push_back(from);
            searched_at_.push_back(store_.size());
            if (cp < 0x80) store_ += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
            else store_ += unicode::to_lower(text.substr(from, i - from));
        }
        original_at_.push_back(text.size());
        searched_at_.push_back(store_.size());
        searched_ = store_;
    }

    Haystack(const Haystack&) = delete;
    Haystack& operator=(const Haystack&) = delete;

    std::string_view searched() const { return searched_; }
    // A searched offset moved down / up to the start of a character of the text.
    size_t floor_char(size_t at) const {
        if (!fold_) return at;
        auto it = std::upper_bound(searched_at_.begin(), searched_at_.end(), at);
        return *(it - 1);
    }
    size_t ceil_char(size_t at) const {
        if (!fold_) return at;
        return *std::lower_bound(searched_at_.begin(), searched_at_.end(), at);
    }
    // The text between two searched offsets that start characters.
    std::string_view original(size_t from, size_t to) const {
        if (!fold_) return text_.substr(from, to - from);
        const size_t a = original_at_[static_cast<size_t>(
            std::lower_bound(searched_at_.begin(), searched_at_.end(), from) - searched_at_.begin())];
        const size_t b = original_at_[static_cast<size_t>(
            std::lower_bound(searched_at_.begin(), searched_at_.end(), to) - searched_at_.begin())];
        return text_.substr(a, b - a);
    }

private:
    std::string_view text_;
    bool fold_;
    std::string store_;
    std::string_view searched_;
    std::vector<size_t> original_at_, searched_at_;
};

struct Span {
    size_t from, to;  // searched offsets
};

// Calls `piece(span)` for each piece of [from, to) between the occurrences of any delimiter
// (the whole range when there is none): at each step the occurrence that starts first wins, the
// longer one on a tie.
template <class Piece>
void for_each_piece(const Haystack& hay, size_t from, size_t to, const std::vector<std::string>& delims,
                    Piece&& piece) {
    const std::string_view s = hay.searched().substr(0, to);
    std::vector<size_t> next(delims.size());
    for (size_t d = 0; d < delims.size(); ++d) next[d] = s.find(delims[d], from);
    size_t pos = from;
    while (true) {
        size_t best = std::string_view::npos, best_end = 0;
        for (size_t d = 0; d < delims.size(); ++d) {
            if (next[d] == std::string_view::npos) continue;
            const size_t end = next[d] + delims[d].size();
            if (next[d] < best || (next[d] == best && end > best_end)) {
                best = next[d];
                best_end = end;
            }
        }
        if (best == std::string_view::npos) {
            piece(Span{pos, to});
            return;
        }
        piece(Span{pos, hay.floor_char(best)});
        pos = hay.ceil_char(best_end);
        for (size_t d = 0; d < delims.size(); ++d)
            if (next[d] != std::string_view::npos && next[d] < pos) next[d] = s.find(delims[d], pos);
    }
}

// Walks TEXTSPLIT's grid row by row: `cell(span)` for each piece of a row, then `row_end()`;
// under `ignore_empty` empty rows and empty pieces are skipped. TEXTSPLIT walks twice with the
// same matching, first to count and then to build, so that a result too large fails before
// anything of its size is held.
template <class Cell, class RowEnd>
void walk_grid(const Haystack& hay, const std::vector<std::string>& row_delims,
               const std::vector<std::string>& col_delims, bool ignore_empty, Cell&& cell, RowEnd&& row_end) {
    for_each_piece(hay, 0, hay.searched().size(), row_delims, [&](Span r) {
        if (ignore_empty && r.from == r.to) return;
        for_each_piece(hay, r.from, r.to, col_delims, [&](Span c) {
            if (ignore_empty && c.from == c.to) return;
            cell(c);
        });
        row_end();
    });
}

// The delimiters of one TEXTSPLIT argument: its values' texts. One empty text means none; an
// empty text among several is refused.
Result<std::vector<std::string>> textsplit_delimiters(const FormulaExpr& arg, const CellSource& cells) {
    KV_ASSIGN(values, eval::collect_values(arg, cells));
    std::vector<std::string> out;
    out.reserve(values.size());
    for (Variant& v : values) out.push_back(v.is_str() ? std::move(v.as_str()) : eval::to_str(v));
    if (out.size() == 1 && out[0].empty()) return std::vector<std::string>{};
    for (const std::string& d : out)
        if (d.empty()) return fail("TEXTSPLIT: delimiter cannot be empty");
    return out;
}

// A match mode or match end: finite, whole, 0 or 1; nothing otherwise.
Result<std::optional<bool>> flag_of(const FormulaExpr& arg, const CellSource& cells) {
    KV_ASSIGN(d, number_of(arg, cells));
    if (!whole_in(d, 0, 1)) return std::optional<bool>();
    return std::optional<bool>(d == 1);
}

Result<Variant> func_textsplit(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(s, text_of(args[0], cells));
    KV_ASSIGN(col_delims, textsplit_delimiters(args[1], cells));
    std::vector<std::string> row_delims;
    if (args.size() > 2) {
        KV_ASSIGN(r, textsplit_delimiters(args[2], cells));
        row_delims = std::move(r);
    }
    if (col_delims.empty() && row_delims.empty()) return fail("TEXTSPLIT: at least one delimiter is required");
    bool ignore_empty = false, fold = false;
    if (args.size() > 3) {
        auto v = eval::evaluate(args[3], cells);
        if (!v) return fail(std::move(v.error()));
        ignore_empty = eval::is_truthy(*v);
    }
    if (args.size() > 4) {
        KV_ASSIGN(mode, flag_of(args[4], cells));
        if (!mode) return Variant::error(ExcelError::Value);
        fold = *mode;
    }
    std::string pad = "#N/A";
    if (args.size() > 5) {
        KV_ASSIGN(p, text_of(args[5], cells));
        pad = std::move(p);
    }
    if (fold) {
        for (auto& d : col_delims) d = lower_each(d);
        for (auto& d : row_delims) d = lower_each(d);
    }
    const Haystack hay(s, fold);
    // Counting pass: the shape, the bytes of the pieces and the first piece.
    uint64_t n_rows = 0, cols = 0, pieces = 0, bytes = 0, in_row = 0;
    Span first{0, 0};
    walk_grid(
        hay, row_delims, col_delims, ignore_empty,
        [&](Span c) {
            if (pieces == 0) first = c;
            ++pieces;
            ++in_row;
            bytes += c.to - c.from;
        },
        [&]() {
            ++n_rows;
            cols = std::max(cols, in_row);
            in_row = 0;
        });
    if (!array_result_fits(n_rows, cols)) return fail(array_too_large_message(n_rows, cols));
    if (cols == 0) return Variant();
    const uint64_t pads = n_rows * cols - pieces;
    KV_TRY(check_text_size(sat_add(bytes, sat_mul(pads, pad.size()))));
    if (n_rows == 1 && cols == 1) return Variant::str(hay.original(first.from, first.to));
    VariantList items;
    items.reserve(n_rows * cols);
    in_row = 0;
    walk_grid(
        hay, row_delims, col_delims, ignore_empty,
        [&](Span c) {
            items.push_back(Variant::str(hay.original(c.from, c.to)));
            ++in_row;
        },
        [&]() {
            for (; in_row < cols; ++in_row) items.push_back(Variant::str(pad));
            in_row = 0;
        });
    return Variant::array(std::move(items), n_rows, cols);
}

// TEXTBEFORE and TEXTAFTER, told apart by the name. The instance is cut toward zero (1.6 is the
// first occurrence, -1.6 the last). An instance of 0 or one counting more characters than the
// text has, and a delimiter longer than the text, are #VALUE! whatever if_not_found says; an
// occurrence that is not there is if_not_found, else #N/A, and an if_not_found left blank
// gives "".
Result<Variant> func_text_before_after(std::string_view name, Args args, const CellSource& cells) {
    const bool before = name == "TEXTBEFORE";
    KV_ASSIGN(s, text_of(args[0], cells));
    KV_ASSIGN(delim, text_of(args[1], cells));
    int64_t n = 1;
    if (args.size() > 2) {
        KV_ASSIGN(d, number_of(args[2], cells));
        const double t = std::trunc(d);
        if (!whole_in(t, -kTwoPow63, kTwoPow63)) return Variant::error(ExcelError::Value);
        n = sat_i64(t);
    }
    bool fold = false, match_end = false;
    if (args.size() > 3) {
        KV_ASSIGN(mode, flag_of(args[3], cells));
        if (!mode) return Variant::error(ExcelError::Value);
        fold = *mode;
    }
    if (args.size() > 4) {
        KV_ASSIGN(e, flag_of(args[4], cells));
        if (!e) return Variant::error(ExcelError::Value);
        match_end = *e;
    }
    const uint64_t length = char_count(s);
    const uint64_t mag = n < 0 ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
    if (n == 0 || mag > length || char_count(delim) > length) return Variant::error(ExcelError::Value);
    if (delim.empty()) {
        const bool whole = before ? n < 0 : n > 0;
        return Variant::str(whole ? std::move(s) : std::string());
    }
    const Haystack hay(s, fold);
    if (fold) delim = lower_each(delim);
    const std::string_view h = hay.searched();
    // The occurrences, left to right without overlap; with match_end the end of the text is one
    // more after the last.
    std::vector<Span> found;
    const uint64_t wanted = n > 0 ? static_cast<uint64_t>(n) : UINT64_MAX;
    for (size_t at = h.find(delim); at != std::string_view::npos && found.size() < wanted;) {
        const Span occ{hay.floor_char(at), hay.ceil_char(at + delim.size())};
        found.push_back(occ);
        at = h.find(delim, occ.to);
    }
    if (match_end && found.size() < wanted) found.push_back({h.size(), h.size()});
    if (mag > found.size()) {
        if (args.size() <= 5) return Variant::error(ExcelError::NA);
        if (args[5].kind == ast::ExprKind::EmptyArg) return Variant::str("");
        KV_ASSIGN(fallback, eval::evaluate(args[5], cells));
        if (fallback.is_empty()) return Variant::str("");
        return fallback;
    }
    const Span& occ = found[n > 0 ? mag - 1 : found.size() - mag];
    return Variant::str(before ? hay.original(0, occ.from) : hay.original(occ.to, h.size()));
}

}  // namespace

void install_text_split_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"TEXTSPLIT", 2, 6, func_textsplit, kXlfn},
        {"TEXTBEFORE", 2, kAnyCount, func_text_before_after, lifts(Lifted::First) | kXlfn},
        {"TEXTAFTER", 2, kAnyCount, func_text_before_after, lifts(Lifted::First) | kXlfn},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
