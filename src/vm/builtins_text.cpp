// Built-in text functions: Len, Mid, Left, Right, InStr, InStrRev, Replace, the trims, the case
// maps, StrConv, Chr, Asc, Join, Split, Filter, Format, StrComp, Space, String and StrReverse.
// Characters are Unicode scalar values; lengths of results are bytes. Replace, Join, Split,
// Space and String size their result before building it, so a result past the string or array
// budget fails without being allocated.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "types/vba_array.hpp"
#include "vm/builtins_internal.hpp"
#include "vm/format.hpp"

namespace korvane::vm::builtins {
namespace {

using types::Variant;

// Texts larger than this cannot be built at all (the budget off): a failure, not an
// allocation that cannot succeed.
constexpr uint64_t kMaxTextBytes = std::numeric_limits<int64_t>::max() / 2;
// Split's piece count above which it runs out of memory when the array budget is off.
constexpr uint64_t kMaxPieces = 10'000'000;

Status check_text_size(const Interpreter& vm, uint64_t bytes) {
    if (vm.budgets.max_string_bytes && bytes > *vm.budgets.max_string_bytes)
        return fail(string_budget_message(bytes, *vm.budgets.max_string_bytes));
    KV_TRY(vm.check_memory_for(bytes));
    if (bytes > kMaxTextBytes) return fail("Out of memory");
    return {};
}

// The text of a value as the text conversion gives it, borrowed when the value is a Str.
struct TextArg {
    std::string owned;
    std::string_view view;
    explicit TextArg(const Variant& v) {
        if (v.is_str()) {
            view = v.as_str();
        } else {
            owned = vba_to_str(v);
            view = owned;
        }
    }
};

char ascii_up(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

// 1-based position of the first window at or after character `start` (1-based, >= 1) where
// `sought` matches `text` case-insensitively, or 0.
int64_t instr_position(std::string_view text, std::string_view sought, uint64_t start) {
    if (utf8::is_ascii(text) && utf8::is_ascii(sought)) {
        if (start > text.size()) return 0;
        if (sought.size() > text.size()) return 0;
        for (size_t i = start - 1; i + sought.size() <= text.size(); ++i) {
            size_t k = 0;
            while (k < sought.size() && ascii_up(text[i + k]) == ascii_up(sought[k])) ++k;
            if (k == sought.size()) return static_cast<int64_t>(i + 1);
        }
        return 0;
    }
    std::vector<char32_t> t = unicode::upper_firsts(text), s = unicode::upper_firsts(sought);
    if (start > t.size()) return 0;
    if (s.size() > t.size()) return 0;
    auto it = std::search(t.begin() + static_cast<ptrdiff_t>(start - 1), t.end(), s.begin(), s.end());
    return it == t.end() ? 0 : static_cast<int64_t>(it - t.begin()) + 1;
}

Result<Variant> fn_len(Call& c) {
    const Variant& v = c.vals[0];
    if (v.is_str()) return Variant::integer(static_cast<int64_t>(utf8::count(v.as_str())));
    if (v.is_empty()) return Variant::integer(0);
    return Variant::integer(static_cast<int64_t>(utf8::count(display_text(v))));
}

// The characters [skip, skip + n) of a text.
std::string_view chars(std::string_view s, uint64_t skip, uint64_t n) {
    size_t b = utf8::offset_of(s, static_cast<size_t>(std::min<uint64_t>(skip, s.size())));
    std::string_view rest = s.substr(b);
    return rest.substr(0, utf8::offset_of(rest, static_cast<size_t>(std::min<uint64_t>(n, rest.size()))));
}

Result<Variant> fn_mid(Call& c) {
    TextArg s(c.vals[0]);
    KV_ASSIGN(start, count(c.vals[1]));
    uint64_t n = std::numeric_limits<uint64_t>::max();
    if (c.vals.size() > 2) {
        KV_ASSIGN(k, count(c.vals[2]));
        n = k;
    }
    return Variant::str(chars(s.view, start == 0 ? 0 : start - 1, n));
}

Result<Variant> fn_left(Call& c) {
    TextArg s(c.vals[0]);
    KV_ASSIGN(n, count(c.vals[1]));
    return Variant::str(chars(s.view, 0, n));
}

Result<Variant> fn_right(Call& c) {
    TextArg s(c.vals[0]);
    KV_ASSIGN(n, count(c.vals[1]));
    size_t total = utf8::count(s.view);
    if (n >= total) return Variant::str(s.view);
    return Variant::str(s.view.substr(utf8::offset_of(s.view, static_cast<size_t>(total - n))));
}

// The code points of a text, case-folded by upper_first for a text comparison (compare 1),
// as they are for a binary one (compare 0, the default).
std::vector<char32_t> compared_chars(std::string_view s, bool text_compare) {
    if (text_compare) return unicode::upper_firsts(s);
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) out.push_back(utf8::next(s, i));
    return out;
}

// The compare argument at index i: 0 (binary) or 1 (text); left out, or -1 (vbUseCompareOption),
// it is the running module's Option Compare, binary unless the module says Option Compare Text.
Result<bool> compare_arg(Call& c, size_t i) {
    if (c.vals.size() <= i || c.vals[i].is_empty()) return c.vm.modes.compare == parser::ast::OptionCompare::Text;
    KV_ASSIGN(k, number(c.vals[i]));
    if (k == -1.0) return c.vm.modes.compare == parser::ast::OptionCompare::Text;
    if (k != 0.0 && k != 1.0) return fail(vba_failure(VbaError::InvalidCall));
    return k == 1.0;
}

// The byte spans [begin, end) of the first `max` occurrences of `sought` (not empty) in `text`,
// left to right and not overlapping; a text comparison (compare 1) matches characters by their
// upper-case form, as InStr does.
std::vector<std::pair<size_t, size_t>> occurrences(std::string_view text, std::string_view sought, bool text_compare,
                                                   uint64_t max) {
    std::vector<std::pair<size_t, size_t>> hits;
    if (!text_compare) {
        for (size_t at = text.find(sought); at != std::string_view::npos && hits.size() < max;
             at = text.find(sought, at + sought.size()))
            hits.emplace_back(at, at + sought.size());
        return hits;
    }
    const std::vector<char32_t> t = compared_chars(text, true), f = compared_chars(sought, true);
    std::vector<size_t> offset;  // byte offset of each character, and the text's end
    offset.reserve(t.size() + 1);
    for (size_t i = 0; i < text.size(); utf8::next(text, i)) offset.push_back(i);
    offset.push_back(text.size());
    for (auto it = t.begin(); hits.size() < max;) {
        it = std::search(it, t.end(), f.begin(), f.end());
        if (it == t.end()) break;
        const size_t k = static_cast<size_t>(it - t.begin());
        hits.emplace_back(offset[k], offset[k + f.size()]);
        it += static_cast<ptrdiff_t>(f.size());
    }
    return hits;
}

// A whole-number argument at index i (truncated toward zero); left out or Empty, `absent`.
Result<int64_t> whole_arg(Call& c, size_t i, int64_t absent) {
    if (c.vals.size() <= i || c.vals[i].is_empty()) return absent;
    KV_ASSIGN(d, number(c.vals[i]));
    return sat_i64(std::trunc(d));
}

// InStr([start,] text, sought [, compare]): the compare argument comes only after a start, as in
// VBA; without one the module's Option Compare decides (binary by default: InStr("ABC", "b") is 0).
Result<Variant> fn_instr(Call& c) {
    uint64_t start = 1;
    size_t first = 0;
    if (c.vals.size() >= 3) {
        KV_ASSIGN(s, count(c.vals[0]));
        start = std::max<uint64_t>(s, 1);
        first = 1;
    }
    TextArg text(c.vals[first]), sought(c.vals[first + 1]);
    bool text_compare = c.vm.modes.compare == parser::ast::OptionCompare::Text;
    if (first == 1) {
        KV_ASSIGN(t, compare_arg(c, 3));
        text_compare = t;
    }
    if (sought.view.empty()) return Variant::integer(static_cast<int64_t>(std::min<uint64_t>(start, INT64_MAX)));
    if (text_compare) return Variant::integer(instr_position(text.view, sought.view, start));
    // Texts of ASCII characters only: a byte is a character, so a byte search gives the same
    // position without decoding either text.
    if (utf8::is_ascii(text.view) && utf8::is_ascii(sought.view)) {
        if (start > text.view.size()) return Variant::integer(0);
        const size_t at = text.view.find(sought.view, static_cast<size_t>(start - 1));
        return Variant::integer(at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1);
    }
    const std::vector<char32_t> t = compared_chars(text.view, false), f = compared_chars(sought.view, false);
    if (start > t.size() || f.size() > t.size()) return Variant::integer(0);
    auto it = std::search(t.begin() + static_cast<ptrdiff_t>(start - 1), t.end(), f.begin(), f.end());
    return Variant::integer(it == t.end() ? 0 : static_cast<int64_t>(it - t.begin()) + 1);
}

// Replace(s, find, with [, start [, count [, compare]]]): as VBA replaces, the result is the text
// from character `start` on (1 by default) with at most `count` occurrences of find (-1, the
// default, is every one) replaced, left to right, compared as the compare argument says.
Result<Variant> fn_replace(Call& c) {
    TextArg s(c.vals[0]), find(c.vals[1]), with(c.vals[2]);
    KV_ASSIGN(start, whole_arg(c, 3, 1));
    KV_ASSIGN(limit, whole_arg(c, 4, -1));
    if (start < 1 || limit < -1) return fail(vba_failure(VbaError::InvalidCall));
    KV_ASSIGN(text_compare, compare_arg(c, 5));
    const std::string_view rest = chars(s.view, static_cast<uint64_t>(start - 1), UINT64_MAX);
    if (find.view.empty() || limit == 0) return Variant::str(rest);
    const auto hits = occurrences(rest, find.view, text_compare, limit < 0 ? UINT64_MAX : uint64_t(limit));
    if (hits.empty()) return Variant::str(rest);
    uint64_t removed = 0;
    for (const auto& [b, e] : hits) removed += e - b;
    // hits * |with| cannot overflow: both factors are below 2^63 / 2^31 in any text that exists.
    uint64_t bytes = uint64_t(rest.size()) - removed;
    if (with.view.size() && hits.size() > (kMaxTextBytes - bytes) / with.view.size()) bytes = kMaxTextBytes + 1;
    else bytes += hits.size() * with.view.size();
    KV_TRY(check_text_size(c.vm, bytes));
    std::string out;
    out.reserve(bytes);
    size_t from = 0;
    for (const auto& [b, e] : hits) {
        out.append(rest.substr(from, b - from));
        out.append(with.view);
        from = e;
    }
    out.append(rest.substr(from));
    return Variant::str(std::move(out));
}

Result<Variant> fn_trim(Call& c) { return Variant::str(unicode::trim(TextArg(c.vals[0]).view)); }
Result<Variant> fn_ltrim(Call& c) { return Variant::str(unicode::trim_start(TextArg(c.vals[0]).view)); }
Result<Variant> fn_rtrim(Call& c) { return Variant::str(unicode::trim_end(TextArg(c.vals[0]).view)); }
Result<Variant> fn_ucase(Call& c) { return Variant::str(unicode::to_upper(TextArg(c.vals[0]).view)); }
Result<Variant> fn_lcase(Call& c) { return Variant::str(unicode::to_lower(TextArg(c.vals[0]).view)); }

Result<Variant> fn_chr(Call& c) {
    KV_ASSIGN(d, number(c.vals[0]));
    uint32_t code = sat_u32(d);
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return fail("Chr: invalid code " + std::to_string(code));
    std::string out;
    utf8::append(out, code);
    return Variant::str(std::move(out));
}

Result<Variant> fn_asc(Call& c) {
    TextArg s(c.vals[0]);
    if (s.view.empty()) return fail("Asc: empty string");
    size_t i = 0;
    return Variant::integer(static_cast<int64_t>(utf8::next(s.view, i)));
}

// AscW: the first UTF-16 code unit of the text as VBA's Integer, so a unit from &H8000 up is
// negative (AscW(ChrW(&HFFFF)) is -1) and a character beyond the basic plane gives its high
// surrogate.
Result<Variant> fn_ascw(Call& c) {
    TextArg s(c.vals[0]);
    if (s.view.empty()) return fail("AscW: empty string");
    size_t i = 0;
    int64_t unit = static_cast<int64_t>(utf8::next(s.view, i));
    if (unit > 0xFFFF) unit = 0xD800 + ((unit - 0x10000) >> 10);
    if (unit >= 0x8000) unit -= 0x10000;
    return Variant::integer(unit);
}

// ChrW: the character of a UTF-16 code unit given from -32768 to 65535 (a negative code is the
// unit 65536 above it, as AscW gives it).
Result<Variant> fn_chrw(Call& c) {
    KV_ASSIGN(d, number(c.vals[0]));
    const double code = std::nearbyint(d);
    if (!(code >= -32768 && code <= 65535)) return fail(vba_failure(VbaError::InvalidCall));
    uint32_t unit = uint32_t(code < 0 ? code + 65536 : code);
    if (unit >= 0xD800 && unit <= 0xDFFF) return fail("ChrW: a lone surrogate " + std::to_string(unit) + " is no character");
    std::string out;
    utf8::append(out, unit);
    return Variant::str(std::move(out));
}

// LSet and RSet (read as s = __lset(s, x)): x placed at the left (right) of as many characters
// as s holds, padded with spaces or cut to that length.
Result<Variant> placed_in_length(Call& c, bool right) {
    const size_t width = compared_chars(TextArg(c.vals[0]).view, false).size();
    std::vector<char32_t> chars = compared_chars(TextArg(c.vals[1]).view, false);
    if (chars.size() > width) chars.resize(width);
    std::string out;
    if (right) out.append(width - chars.size(), ' ');
    for (char32_t ch : chars) utf8::append(out, ch);
    if (!right) out.append(width - chars.size(), ' ');
    return Variant::str(std::move(out));
}
Result<Variant> fn_lset(Call& c) { return placed_in_length(c, false); }
Result<Variant> fn_rset(Call& c) { return placed_in_length(c, true); }

Result<Variant> fn_join(Call& c) {
    const Variant& a = c.vals[0];
    std::span<const Variant> items(&a, 1);
    if (a.is_array()) items = a.as_array();
    else if (a.is_vba_array()) items = a.as_vba_array().elements;
    std::string delim = c.vals.size() > 1 ? vba_to_str(c.vals[1]) : std::string(" ");
    uint64_t bytes = items.empty() ? 0 : uint64_t(delim.size()) * (items.size() - 1);
    for (const Variant& v : items) bytes += v.is_str() ? v.as_str().size() : vba_to_str(v).size();
    KV_TRY(check_text_size(c.vm, bytes));
    std::string out;
    out.reserve(bytes);
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += delim;
        if (items[i].is_str()) out += items[i].as_str();
        else out += vba_to_str(items[i]);
    }
    return Variant::str(std::move(out));
}

// Split(s [, delimiter [, limit [, compare]]]) as VBA splits: an empty text gives an array with
// no elements (bounds 0 to -1), so UBound(Split(s, ",")) + 1 counts the pieces of s; an empty
// delimiter leaves the text whole. A limit n above 0 gives at most n pieces, the last holding
// the rest of the text with its delimiters (Split("k=a=b", "=", 2) is "k" and "a=b"); 0 gives
// no pieces; -1, the default, every piece. The delimiter is found as the compare argument says.
Result<Variant> fn_split(Call& c) {
    TextArg s(c.vals[0]);
    std::string delim = c.vals.size() > 1 && !c.vals[1].is_empty() ? vba_to_str(c.vals[1]) : std::string(" ");
    KV_ASSIGN(limit, whole_arg(c, 2, -1));
    if (limit < -1) return fail(vba_failure(VbaError::InvalidCall));
    KV_ASSIGN(text_compare, compare_arg(c, 3));
    std::string_view t = s.view;
    const uint64_t max_pieces = limit < 0 ? UINT64_MAX : uint64_t(limit);
    std::vector<std::pair<size_t, size_t>> cuts;
    if (!t.empty() && !delim.empty() && max_pieces > 1) cuts = occurrences(t, delim, text_compare, max_pieces - 1);
    const uint64_t pieces = t.empty() || max_pieces == 0 ? 0 : cuts.size() + 1;
    const auto& budget = c.vm.budgets.max_array_elements;
    if (budget && pieces > *budget) return fail(array_budget_message(pieces, *budget));
    if (!budget && pieces > kMaxPieces) return fail("Out of memory");
    types::VariantList out;
    out.reserve(pieces);
    if (pieces) {
        size_t from = 0;
        for (const auto& [b, e] : cuts) {
            out.push_back(Variant::str(t.substr(from, b - from)));
            from = e;
        }
        out.push_back(Variant::str(t.substr(from)));
    }
    return Variant::vba_array(types::VbaArray::from_vec(std::move(out)));
}

Result<Variant> fn_format(Call& c) {
    std::string fmt = c.vals.size() > 1 ? vba_to_str(c.vals[1]) : std::string();
    KV_ASSIGN(text, format_vba(c.vals[0], fmt));
    return Variant::str(std::move(text));
}



// InStrRev(s, find [, start [, compare]]): the position of the last occurrence of find that
// ends at or before character start (-1, the default, is the end of s); 0 when there is none.
Result<Variant> fn_instrrev(Call& c) {
    TextArg text(c.vals[0]), sought(c.vals[1]);
    int64_t start = -1;
    if (c.vals.size() > 2 && !c.vals[2].is_empty()) {
        KV_ASSIGN(s, number(c.vals[2]));
        if (s != -1.0 && !(s >= 1.0)) return fail(vba_failure(VbaError::InvalidCall));
        start = s == -1.0 ? -1 : static_cast<int64_t>(std::min(s, 9.0e18));
    }
    KV_ASSIGN(text_compare, compare_arg(c, 3));
    const std::vector<char32_t> t = compared_chars(text.view, text_compare);
    const std::vector<char32_t> f = compared_chars(sought.view, text_compare);
    const int64_t n = static_cast<int64_t>(t.size());
    if (start == -1) start = n;
    if (start > n) return Variant::integer(0);
    if (f.empty()) return Variant::integer(start);
    for (int64_t end = start; end >= static_cast<int64_t>(f.size()); --end) {
        const int64_t at = end - static_cast<int64_t>(f.size());
        if (std::equal(f.begin(), f.end(), t.begin() + at)) return Variant::integer(at + 1);
    }
    return Variant::integer(0);
}

// StrComp(a, b [, compare]): -1, 0 or 1 as a sorts before, with or after b, by code point
// (binary) or ignoring case (text); Null when either is Null.
Result<Variant> fn_strcomp(Call& c) {
    if (c.vals[0].is_null() || c.vals[1].is_null()) return Variant::null();
    TextArg a(c.vals[0]), b(c.vals[1]);
    KV_ASSIGN(text_compare, compare_arg(c, 2));
    const std::vector<char32_t> x = compared_chars(a.view, text_compare);
    const std::vector<char32_t> y = compared_chars(b.view, text_compare);
    return Variant::integer(x < y ? -1 : (y < x ? 1 : 0));
}

// The elements of a Like pattern: ? any one character, * any run, # one digit, [list] one
// character of the list (ranges a-z; [!list] one character outside it), anything else itself.
struct LikeElement {
    enum Kind : uint8_t { One, Any, Run, Digit, Set } kind = One;
    bool negated = false;
    char32_t ch = 0;
    std::vector<std::pair<char32_t, char32_t>> ranges;
};

Result<std::vector<LikeElement>> like_pattern(const std::vector<char32_t>& p) {
    std::vector<LikeElement> out;
    for (size_t i = 0; i < p.size(); ++i) {
        LikeElement e;
        if (p[i] == U'?') e.kind = LikeElement::Any;
        else if (p[i] == U'*') e.kind = LikeElement::Run;
        else if (p[i] == U'#') e.kind = LikeElement::Digit;
        else if (p[i] == U'[') {
            e.kind = LikeElement::Set;
            size_t j = i + 1;
            if (j < p.size() && p[j] == U'!') {
                e.negated = true;
                ++j;
            }
            for (; j < p.size() && p[j] != U']'; ++j) {
                // A hyphen between two characters is a range; first or last in the list it is itself.
                if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
                    if (p[j] > p[j + 2]) return fail(FailureCode::Vba, "Invalid pattern string", 93);
                    e.ranges.emplace_back(p[j], p[j + 2]);
                    j += 2;
                } else {
                    e.ranges.emplace_back(p[j], p[j]);
                }
            }
            if (j >= p.size()) return fail(FailureCode::Vba, "Invalid pattern string", 93);
            i = j;
        } else {
            e.ch = p[i];
        }
        out.push_back(std::move(e));
    }
    return out;
}

bool like_one(const LikeElement& e, char32_t c) {
    switch (e.kind) {
        case LikeElement::Any: return true;
        case LikeElement::Digit: return c >= U'0' && c <= U'9';
        case LikeElement::Set: {
            bool in = false;
            for (const auto& [lo, hi] : e.ranges) in = in || (c >= lo && c <= hi);
            return in != e.negated;
        }
        case LikeElement::One: return c == e.ch;
        case LikeElement::Run: return true;
    }
    return false;
}

// text Like pattern (the Like operator): the whole text matches the pattern, case-folded under
// Option Compare Text; Null when either side is Null. A run (*) is matched by taking as few
// characters as the rest allows, going back to the last run on a mismatch.
Result<Variant> fn_like(Call& c) {
    if (c.vals[0].is_null() || c.vals[1].is_null()) return Variant::null();
    TextArg text(c.vals[0]), pattern(c.vals[1]);
    const bool text_compare = c.vm.modes.compare == parser::ast::OptionCompare::Text;
    const std::vector<char32_t> t = compared_chars(text.view, text_compare);
    KV_ASSIGN(elements, like_pattern(compared_chars(pattern.view, text_compare)));
    size_t ti = 0, pi = 0, star = SIZE_MAX, star_t = 0;
    while (ti < t.size()) {
        if (pi < elements.size() && elements[pi].kind == LikeElement::Run) {
            star = pi++;
            star_t = ti;
        } else if (pi < elements.size() && like_one(elements[pi], t[ti])) {
            ++pi;
            ++ti;
        } else if (star != SIZE_MAX) {
            pi = star + 1;
            ti = ++star_t;
        } else {
            return Variant::boolean(false);
        }
    }
    while (pi < elements.size() && elements[pi].kind == LikeElement::Run) ++pi;
    return Variant::boolean(pi == elements.size());
}

Result<Variant> fn_space(Call& c) {
    KV_ASSIGN(n, count(c.vals[0]));
    KV_TRY(check_text_size(c.vm, n));
    return Variant::str(std::string(static_cast<size_t>(n), ' '));
}

// String(n, character): n copies of the first character of a text, or of the character whose
// code a number gives.
Result<Variant> fn_string(Call& c) {
    KV_ASSIGN(d, number(c.vals[0]));
    if (d < 0.0) return fail(vba_failure(VbaError::InvalidCall));
    const auto n = static_cast<uint64_t>(round_half_even_i64(d));
    std::string unit;
    if (c.vals[1].is_str()) {
        const std::string_view s = c.vals[1].as_str();
        if (s.empty()) return fail(vba_failure(VbaError::InvalidCall));
        size_t end = 0;
        utf8::next(s, end);
        unit = s.substr(0, end);
    } else {
        KV_ASSIGN(x, number(c.vals[1]));
        const uint32_t code = sat_u32(x);
        if (x < 0.0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return fail(vba_failure(VbaError::InvalidCall));
        utf8::append(unit, code);
    }
    const uint64_t bytes = n > kMaxTextBytes / unit.size() ? kMaxTextBytes + 1 : n * unit.size();
    KV_TRY(check_text_size(c.vm, bytes));
    std::string out;
    out.reserve(bytes);
    for (uint64_t i = 0; i < n; ++i) out += unit;
    return Variant::str(std::move(out));
}

// StrConv(s, mode): 1 upper case, 2 lower case, 3 the first letter of each word upper case and
// the rest lower case (words are separated by white space and NUL).
Result<Variant> fn_strconv(Call& c) {
    TextArg s(c.vals[0]);
    KV_ASSIGN(mode, number(c.vals[1]));
    if (mode == 1.0) return Variant::str(unicode::to_upper(s.view));
    if (mode == 2.0) return Variant::str(unicode::to_lower(s.view));
    if (mode != 3.0) return fail(vba_failure(VbaError::InvalidCall));
    const std::string lower = unicode::to_lower(s.view);
    std::string out;
    out.reserve(lower.size());
    bool word_start = true;
    for (size_t i = 0; i < lower.size();) {
        const size_t from = i;
        const char32_t cp = utf8::next(lower, i);
        const std::string_view ch = std::string_view(lower).substr(from, i - from);
        if (word_start) out += unicode::to_upper(ch);
        else out += ch;
        word_start = cp == 0 || unicode::is_white_space(cp);
    }
    return Variant::str(std::move(out));
}

// Filter(list, match [, include [, compare]]): the items of a one-dimensional array, as texts,
// that contain match (include True, the default) or do not (include False), compared as
// binary (0, the default) or ignoring case (1); a 0-based array.
Result<Variant> fn_filter(Call& c) {
    const Variant& list = c.vals[0];
    std::span<const Variant> items;
    if (list.is_array()) items = list.as_array();
    else if (list.is_vba_array() && list.as_vba_array().bounds.size() == 1) items = list.as_vba_array().elements;
    else return fail(vba_failure(VbaError::TypeMismatch));
    TextArg match(c.vals[1]);
    const bool include = c.vals.size() <= 2 || c.vals[2].is_empty() || is_truthy(c.vals[2]);
    KV_ASSIGN(text_compare, compare_arg(c, 3));
    const std::vector<char32_t> sought = text_compare ? compared_chars(match.view, true) : std::vector<char32_t>{};
    types::VariantList out;
    for (const Variant& item : items) {
        if (item.is_array() || item.is_vba_array()) return fail(vba_failure(VbaError::TypeMismatch));
        std::string text = item.is_str() ? item.as_str() : vba_to_str(item);
        bool contains;
        if (text_compare) {
            const std::vector<char32_t> t = compared_chars(text, true);
            contains = std::search(t.begin(), t.end(), sought.begin(), sought.end()) != t.end();
        } else {
            contains = text.find(match.view) != std::string::npos;
        }
        if (contains == include) out.push_back(Variant::str(std::move(text)));
    }
    return Variant::vba_array(types::VbaArray::from_vec(std::move(out)));
}

Result<Variant> fn_strreverse(Call& c) {
    TextArg s(c.vals[0]);
    const std::vector<char32_t> chars = compared_chars(s.view, false);
    std::string out;
    out.reserve(s.view.size());
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) utf8::append(out, *it);
    return Variant::str(std::move(out));
}

constexpr Entry kEntries[] = {
    {"len", 1, "Len requires 1 argument", fn_len},
    {"mid", 2, "Mid requires at least 2 arguments", fn_mid},
    {"left", 2, "Left requires 2 arguments", fn_left},
    {"right", 2, "Right requires 2 arguments", fn_right},
    {"instr", 2, "InStr requires at least 2 arguments", fn_instr},
    {"replace", 3, "Replace requires at least 3 arguments", fn_replace},
    {"trim", 1, "Trim requires 1 argument", fn_trim},
    {"ltrim", 1, "LTrim requires 1 argument", fn_ltrim},
    {"rtrim", 1, "RTrim requires 1 argument", fn_rtrim},
    {"ucase", 1, "UCase requires 1 argument", fn_ucase},
    {"lcase", 1, "LCase requires 1 argument", fn_lcase},
    {"chr", 1, "Chr requires 1 argument", fn_chr},
    {"asc", 1, "Asc requires 1 argument", fn_asc},
    {"ascw", 1, "AscW requires 1 argument", fn_ascw},
    {"chrw", 1, "ChrW requires 1 argument", fn_chrw},
    {"__lset", 2, "LSet requires a target and a text", fn_lset},
    {"__rset", 2, "RSet requires a target and a text", fn_rset},
    {"join", 1, "Join requires at least 1 argument", fn_join},
    {"split", 1, "Split requires at least 1 argument", fn_split},
    {"format", 1, "Format requires at least 1 argument", fn_format},
    {"instrrev", 2, "InStrRev requires at least 2 arguments", fn_instrrev},
    {"strcomp", 2, "StrComp requires at least 2 arguments", fn_strcomp},
    // The Like operator: "a Like b" is read as like(a, b) (Like is a keyword, so no procedure
    // of a macro has this name).
    {"like", 2, "Like requires 2 operands", fn_like},
    {"space", 1, "Space requires 1 argument", fn_space},
    {"strreverse", 1, "StrReverse requires 1 argument", fn_strreverse},
    {"string", 2, "String requires 2 arguments", fn_string},
    {"strconv", 2, "StrConv requires at least 2 arguments", fn_strconv},
    {"filter", 2, "Filter requires at least 2 arguments", fn_filter},
};

}  // namespace

std::span<const Entry> text_entries() { return kEntries; }

}  // namespace korvane::vm::builtins
