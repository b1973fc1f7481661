// What the text families share: reading text and count arguments, the bound on the size of a
// text result, and character-level views of UTF-8 text.
//
// A text result is sized before it is built: a function whose result multiplies its input
// (REPT, SUBSTITUTE, REPLACE, CONCAT, TEXTJOIN, JIS, REGEXREPLACE ...) computes the byte count
// first and fails above kMaxTextResultBytes, so no formula can ask for more memory than that.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/numtext.hpp"
#include "base/result.hpp"
#include "base/utf8.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"

namespace korvane::formula::functions::text {

using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Variant;
using types::VariantList;
using Args = std::span<const FormulaExpr>;

inline constexpr uint64_t kMaxTextResultBytes = 268'435'456;

inline std::string text_too_large_message(uint64_t bytes) {
    return "Text result too large (" + std::to_string(bytes) + " bytes); maximum is 268,435,456";
}

// Fails when a result of `bytes` bytes would pass the bound.
inline Status check_text_size(uint64_t bytes) {
    if (bytes > kMaxTextResultBytes) return fail(text_too_large_message(bytes));
    return {};
}

// a + b and a x b, stopping at the largest integer (sizes compared with the bound only).
inline uint64_t sat_add(uint64_t a, uint64_t b) noexcept { return a + b < a ? UINT64_MAX : a + b; }
inline uint64_t sat_mul(uint64_t a, uint64_t b) noexcept {
    return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

// The text of an argument: evaluated, then written as the & operator writes it (a Str is
// moved out, not copied; a number with the 15 digits a cell shows, a date as its serial); an
// error value ends the formula with that error.
inline Result<std::string> text_of(const FormulaExpr& arg, const CellSource& cells) {
    auto v = eval::evaluate(arg, cells);
    if (!v) return fail(std::move(v.error()));
    if (v->is_str()) return std::move(v->as_str());
    KV_TRY(eval::fail_on_error(*v));
    if (v->is_array() || v->is_vba_array() || v->is_record()) return eval::to_str(*v);
    std::string out;
    eval::append_concat_text(out, *v);
    return out;
}

// The text of an argument, read where it is kept when the argument is a text literal, or a
// cell or a LET or LAMBDA name holding a text (no copy is made); any other argument is
// evaluated as by text_of and its text kept in `scratch`. The view lasts while the function
// runs, also across the evaluation of its other arguments: those leave the cells unchanged,
// end no scope they did not push, and a bound text stays in its own allocation however the
// scope stack grows (eval::stored_value_of). A function reads each argument once, in order,
// so the failures it reports are those evaluation in order would meet.
Result<std::string_view> text_view_of(const FormulaExpr& arg, const CellSource& cells, std::string& scratch);

// A count argument: `to_float`, truncated toward zero to an unsigned 64-bit integer; values
// beyond the range give the largest integer. A count below 0 (after truncation) is #VALUE!, as
// spreadsheets answer LEFT("abc", -1) or MID("abc", 1, -1).
inline Result<uint64_t> count_of(const FormulaExpr& arg, const CellSource& cells) {
    auto d = number_of(arg, cells);
    if (!d) return fail(std::move(d.error()));
    if (std::trunc(*d) < 0) return types::fail_error(ExcelError::Value, "a character count is below 0");
    return sat_u64(*d);
}

// The text and the count of LEFT, RIGHT, LEFTB and RIGHTB (1 when the count is omitted).
inline Result<std::pair<std::string, uint64_t>> text_and_count(Args args, const CellSource& cells) {
    KV_ASSIGN(s, text_of(args[0], cells));
    uint64_t n = 1;
    if (args.size() > 1) {
        KV_ASSIGN(c, count_of(args[1], cells));
        n = c;
    }
    return std::pair{std::move(s), n};
}

// The 0-based character index of a 1-based position argument. A position below 1 (after
// truncation) is #VALUE!, as spreadsheets answer MID("abc", 0, 1) or FIND("a", "abc", 0).
inline Result<uint64_t> index_of(const FormulaExpr& arg, const CellSource& cells) {
    auto d = number_of(arg, cells);
    if (!d) return fail(std::move(d.error()));
    if (!(std::trunc(*d) >= 1)) return types::fail_error(ExcelError::Value, "a character position is below 1");
    return sat_u64(*d) - 1;
}

// Whether a number is finite, whole and within [lo, hi].
inline bool whole_in(double d, double lo, double hi) noexcept {
    return d >= lo && d <= hi && std::trunc(d) == d;
}

// The code points of a text, decoded once.
inline std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) out.push_back(utf8::next(s, i));
    return out;
}

// Moves i past one character as utf8::next does: ASCII bytes and well-formed two-byte
// characters (Latin, Greek, Cyrillic ...) inline, anything else through utf8::next.
inline void skip_char(std::string_view s, size_t& i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) ++i;
    else if (c >= 0xC2 && c <= 0xDF && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) i += 2;
    else utf8::next(s, i);
}

#if defined(__SSE2__)
// char_count_two_byte for a text of at least sixteen bytes, sixteen at a time: a bit mask each
// of the bytes with the top bit set, of continuation bytes (10xxxxxx), of two-byte leads
// (110xxxxx) and of the overlong leads C0 and C1. Well-formed means every high byte is a lead
// or a continuation, no lead is overlong, and the continuations are the leads moved one byte
// on. The last block is the text's last sixteen bytes with those already read cleared (zero
// bytes are ASCII, so a lead at the very end shows as a mismatch).
inline std::optional<uint64_t> char_count_two_byte_16(std::string_view s) {
    const __m128i top2 = _mm_set1_epi8(char(0xC0)), top3 = _mm_set1_epi8(char(0xE0)), top7 = _mm_set1_epi8(char(0xFE));
    const __m128i cont_bits = _mm_set1_epi8(char(0x80)), one = _mm_set1_epi8(1), zero = _mm_setzero_si128();
    uint64_t continuations = 0;
    unsigned bad = 0, carry = 0;
    auto add = [&](__m128i b, unsigned carry_in) {
        const __m128i cont = _mm_cmpeq_epi8(_mm_and_si128(b, top2), cont_bits);
        const unsigned high = unsigned(_mm_movemask_epi8(b));
        const unsigned c = unsigned(_mm_movemask_epi8(cont));
        const unsigned l = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(b, top3), top2)));
        const unsigned over = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(b, top7), top2)));
        bad |= (high & ~(c | l)) | over | (c ^ (((l << 1) | carry_in) & 0xFFFFu));
        carry = l >> 15;
        const __m128i sums = _mm_sad_epu8(_mm_and_si128(cont, one), zero);
        continuations += unsigned(_mm_cvtsi128_si32(sums)) + unsigned(_mm_extract_epi16(sums, 4));
    };
    size_t i = 0;
    for (; s.size() - i >= 16; i += 16) add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i)), carry);
    if (i < s.size()) {
        const unsigned drop = unsigned(16 - (s.size() - i));
        const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i kept = _mm_cmpgt_epi8(lanes, _mm_set1_epi8(char(drop - 1)));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + s.size() - 16));
        add(_mm_and_si128(b, kept), carry << drop);
    }
    if (bad | carry) return std::nullopt;
    return s.size() - continuations;
}
#endif

// The number of characters of a text of at least eight bytes whose non-ASCII characters are
// all well-formed two-byte ones (Latin, Greek, Cyrillic ...): its bytes less its continuation
// bytes, found eight at a time (sixteen, from sixteen bytes on, where the processor has SSE2)
// without a branch per byte or per character, which random texts would mispredict. Nothing
// when the text holds anything else (a longer character or an ill-formed byte), which
// char_count then counts one character at a time.
inline std::optional<uint64_t> char_count_two_byte(std::string_view s) {
#if defined(__SSE2__)
    if (s.size() >= 16) return char_count_two_byte_16(s);
#endif
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    uint64_t continuations = 0, mismatch = 0, carry = 0;
    auto word_at = [&](size_t at) {
        uint64_t w;
        std::memcpy(&w, s.data() + at, 8);
        return w;
    };
    auto add = [&](uint64_t w) {
        // Bit 7 of each byte: continuation 10xxxxxx, lead 110xxxxx (C2..DF: bits 4..1 not all
        // zero), longer lead 111xxxxx.
        const uint64_t cont = w & ~(w << 1) & kHigh;
        const uint64_t lead = w & (w << 1) & ~(w << 2) & kHigh;
        const uint64_t not_overlong = ((w << 3) | (w << 4) | (w << 5) | (w << 6)) & kHigh;
        const uint64_t longer = w & (w << 1) & (w << 2) & kHigh;
        // Each lead is followed by exactly one continuation, and every continuation follows a lead.
        mismatch |= longer | (lead & ~not_overlong) | (cont ^ ((lead << 8) | carry));
        carry = lead >> 56;
        continuations += ((cont >> 7) * 0x0101010101010101ULL) >> 56;  // the flags summed
    };
    size_t i = 0;
    for (; s.size() - i >= 8; i += 8) add(word_at(i));
    if (i < s.size()) {
        // The last bytes, as the top of the last eight bytes moved down; the zero bytes above
        // them read as ASCII, so a lead at the very end shows as a mismatch.
        const size_t rest = s.size() - i;
        add(word_at(s.size() - 8) >> (8 * (8 - rest)));
    } else {
        mismatch |= carry;
    }
    if (mismatch) return std::nullopt;
    return s.size() - continuations;
}

// The number of characters, as utf8::count counts them, with ASCII bytes taken inline, eight
// at a time where eight in a row are ASCII.
inline uint64_t char_count(std::string_view s) {
    if (s.size() >= 8) {
        if (auto n = char_count_two_byte(s)) return *n;
    }
    uint64_t n = 0;
    size_t i = 0;
    while (i < s.size()) {
        while (s.size() - i >= 8) {
            uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
            n += 8;
        }
        if (i == s.size()) break;
        skip_char(s, i);
        ++n;
    }
    return n;
}

// Byte offset of the character `n` characters after byte offset `from` (clamped at the end).
inline size_t skip_chars(std::string_view s, size_t from, uint64_t n) {
    size_t i = from;
    for (uint64_t k = 0; k < n && i < s.size(); ++k) skip_char(s, i);
    return i;
}

// The first start i >= `from` (and i <= text.size(), or < text.size() when `include_end` is
// false) at which the glob `pattern` ('*' any run, '?' one character, every other character
// itself, no escape) matches some beginning of text[i..]; nothing when there is none. Runs in
// O(text x pattern): the part before the first '*' is matched at each start, and the first
// start where it matches decides, since a later start can only leave less text for the rest.
std::optional<size_t> wildcard_search(std::span<const char32_t> text, std::span<const char32_t> pattern, size_t from,
                                      bool include_end);

}  // namespace korvane::formula::functions::text
