// Text functions over characters (Unicode scalar values): T, LEN, LEFT, RIGHT, MID, FIND,
// SEARCH, REPLACE, SUBSTITUTE, REPT, TRIM, CLEAN, UPPER, LOWER, PROPER, EXACT, CONCATENATE,
// CONCAT, TEXTJOIN, CHAR, CODE, UNICHAR and UNICODE.
//
// Positions and lengths count characters. Exact searches (FIND, SUBSTITUTE) run on the UTF-8
// bytes, forward from the last position: a valid UTF-8 needle can only match at a character
// boundary, so byte offsets convert to character positions by counting the characters passed.
#include <algorithm>
#include <cmath>
#include <optional>

#include "base/unicode.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/criteria.hpp"
#include "formula/eval/scopes.hpp"
#include "formula/functions/registry.hpp"
#include "formula/functions/text_support.hpp"

namespace korvane::formula::functions {

namespace text {

std::optional<size_t> wildcard_search(std::span<const char32_t> text, std::span<const char32_t> pattern, size_t from,
                                      bool include_end) {
    const size_t n = text.size();
    const size_t star = static_cast<size_t>(std::find(pattern.begin(), pattern.end(), U'*') - pattern.begin());
    const std::span<const char32_t> head = pattern.first(star);
    const size_t last = include_end ? n : (n == 0 ? 0 : n - 1);
    if (!include_end && n == 0) return std::nullopt;
    for (size_t i = from; i <= last; ++i) {
        if (n - i < head.size()) return std::nullopt;
        size_t k = 0;
        while (k < head.size() && (head[k] == U'?' || head[k] == text[i + k])) ++k;
        if (k < head.size()) continue;
        if (star == pattern.size()) return i;
        // The head matches here; the rest ('*' first) either matches from here or nowhere.
        if (eval::wildcard_match_prefix(text.subspan(i), pattern)) return i;
        return std::nullopt;
    }
    return std::nullopt;
}

Result<std::string_view> text_view_of(const FormulaExpr& arg, const CellSource& cells, std::string& scratch) {
    if (const std::string* literal = eval::literal_text_of(arg)) return std::string_view(*literal);
    const Variant* stored = eval::stored_value_of(arg, cells);
    if (stored && stored->is_str()) return std::string_view(stored->as_str());
    KV_ASSIGN(s, text_of(arg, cells));
    scratch = std::move(s);
    return std::string_view(scratch);
}

}  // namespace text

namespace {

using namespace text;

Result<Variant> func_t(std::string_view, Args args, const CellSource& cells) {
    auto v = eval::evaluate(args[0], cells);
    if (!v) return v;
    // A text, or an error value, passes through; every other value becomes "".
    if (v->is_str() || v->is_error()) return v;
    return Variant::str("");
}

Result<Variant> func_len(std::string_view, Args args, const CellSource& cells) {
    std::string scratch;
    KV_ASSIGN(s, text_view_of(args[0], cells, scratch));
    return Variant::integer(static_cast<int64_t>(char_count(s)));
}

// LEFT and RIGHT: the first or last n characters (1 when the count is omitted).
Result<Variant> func_left_right(std::string_view name, Args args, const CellSource& cells) {
    std::string scratch;
    KV_ASSIGN(s, text_view_of(args[0], cells, scratch));
    uint64_t n = 1;
    if (args.size() > 1) {
        KV_ASSIGN(c, count_of(args[1], cells));
        n = c;
    }
    if (name == "LEFT") return Variant::str(s.substr(0, skip_chars(s, 0, n)));
    const uint64_t total = char_count(s);
    if (n >= total) return Variant::str(s);
    return Variant::str(s.substr(skip_chars(s, 0, total - n)));
}

Result<Variant> func_mid(std::string_view, Args args, const CellSource& cells) {
    std::string scratch;
    KV_ASSIGN(s, text_view_of(args[0], cells, scratch));
    KV_ASSIGN(start, index_of(args[1], cells));
    KV_ASSIGN(n, count_of(args[2], cells));
    const size_t from = skip_chars(s, 0, start);
    const size_t to = skip_chars(s, from, n);
    return Variant::str(s.substr(from, to - from));
}

// The arguments of FIND and SEARCH: the texts (views of where they are kept, or of the
// scratch strings) and the 0-based start (0 without one). Filled in place: the views may
// point into the scratch strings, so the struct is never copied or moved.
struct SearchArgs {
    std::string sought_scratch, within_scratch;
    std::string_view sought, within;
    uint64_t start = 0;

    SearchArgs() = default;
    SearchArgs(const SearchArgs&) = delete;
    SearchArgs& operator=(const SearchArgs&) = delete;
};

Status read_search_args(Args args, const CellSource& cells, SearchArgs& a) {
    KV_ASSIGN(sought, text_view_of(args[0], cells, a.sought_scratch));
    a.sought = sought;
    KV_ASSIGN(within, text_view_of(args[1], cells, a.within_scratch));
    a.within = within;
    if (args.size() > 2) {
        KV_ASSIGN(i, index_of(args[2], cells));
        a.start = i;
    }
    return {};
}

Result<Variant> func_find(std::string_view, Args args, const CellSource& cells) {
    SearchArgs a;
    KV_TRY(read_search_args(args, cells, a));
    const std::string_view sought = a.sought;
    const std::string_view within = a.within;
    const uint64_t s = a.start;
    const size_t from = skip_chars(within, 0, s);
    // Characters actually skipped: fewer than s when the text is shorter.
    const uint64_t skipped = char_count(within.substr(0, from));
    if (sought.empty()) {
        if (skipped == s) return Variant::integer(static_cast<int64_t>(s + 1));
        return fail("FIND: value not found");
    }
    if (skipped < s) return fail("FIND: value not found");
    const size_t at = within.find(sought, from);
    if (at == std::string_view::npos) return fail("FIND: value not found");
    const uint64_t pos = s + char_count(within.substr(from, at - from));
    return Variant::integer(static_cast<int64_t>(pos + 1));
}

Result<Variant> func_search(std::string_view, Args args, const CellSource& cells) {
    SearchArgs a;
    KV_TRY(read_search_args(args, cells, a));
    const uint64_t s = a.start;
    std::vector<char32_t> pattern = code_points(unicode::to_upper(a.sought));
    std::vector<char32_t> text = unicode::upper_firsts(a.within);
    if (s > text.size()) return fail("SEARCH: value not found");
    // A '~' makes the character after it stand for itself: "~*", "~?" and "~~" the wildcard or
    // tilde, "~d" a plain d (SEARCH("~d", "My dear") is 4); a '~' at the end is a tilde. The
    // text's '*' and '?' and the escaped ones become the same code past Unicode, which only a
    // wildcard or its escape matches; one code point for one keeps every position.
    constexpr char32_t kLiteral = 0x110000;
    for (char32_t& c : text)
        if (c == U'*' || c == U'?') c += kLiteral;
    std::vector<char32_t> unescaped;
    unescaped.reserve(pattern.size());
    for (size_t k = 0; k < pattern.size(); ++k) {
        if (pattern[k] == U'~' && k + 1 < pattern.size()) {
            const char32_t next = pattern[++k];
            unescaped.push_back(next == U'*' || next == U'?' ? next + kLiteral : next);
        } else {
            unescaped.push_back(pattern[k]);
        }
    }
    pattern = std::move(unescaped);
    auto at = wildcard_search(text, pattern, static_cast<size_t>(s), true);
    if (!at) return fail("SEARCH: value not found");
    return Variant::integer(static_cast<int64_t>(*at + 1));
}

Result<Variant> func_replace(std::string_view, Args args, const CellSource& cells) {
    std::string old_scratch, new_scratch;
    KV_ASSIGN(old_text, text_view_of(args[0], cells, old_scratch));
    KV_ASSIGN(start, index_of(args[1], cells));
    KV_ASSIGN(n, count_of(args[2], cells));
    KV_ASSIGN(new_text, text_view_of(args[3], cells, new_scratch));
    const size_t cut = skip_chars(old_text, 0, start);
    const size_t resume = skip_chars(old_text, cut, n);
    const uint64_t size = cut + new_text.size() + (old_text.size() - resume);
    KV_TRY(check_text_size(size));
    std::string out;
    out.reserve(size);
    out.append(old_text.substr(0, cut));
    out += new_text;
    out.append(old_text.substr(resume));
    return Variant::str(std::move(out));
}

Result<Variant> func_substitute(std::string_view, Args args, const CellSource& cells) {
    std::string text_scratch, old_scratch, new_scratch;
    KV_ASSIGN(text, text_view_of(args[0], cells, text_scratch));
    KV_ASSIGN(old_text, text_view_of(args[1], cells, old_scratch));
    KV_ASSIGN(new_text, text_view_of(args[2], cells, new_scratch));
    if (old_text.empty()) return Variant::str(text);
    if (args.size() > 3) {
        KV_ASSIGN(k, count_of(args[3], cells));
        if (k == 0) return Variant::error(ExcelError::Value);
        // Occurrences are counted as they are replaced without an instance: from the left,
        // the next one starting after the previous one ends (SUBSTITUTE("aaaa", "aa", "x", 2)
        // is "aax").
        uint64_t seen = 0;
        size_t at = text.find(old_text);
        while (at != std::string_view::npos && ++seen < k) at = text.find(old_text, at + old_text.size());
        if (at == std::string_view::npos) return Variant::str(text);
        const uint64_t size = text.size() - old_text.size() + new_text.size();
        KV_TRY(check_text_size(size));
        std::string out;
        out.reserve(size);
        out.append(text.substr(0, at));
        out += new_text;
        out.append(text.substr(at + old_text.size()));
        return Variant::str(std::move(out));
    }
    // The occurrences are counted first and found again while the result is built: searching
    // twice costs less than keeping their positions in a list of their own on every call.
    uint64_t hits = 0;
    for (size_t at = text.find(old_text); at != std::string_view::npos; at = text.find(old_text, at + old_text.size()))
        ++hits;
    if (hits == 0) return Variant::str(text);
    const uint64_t size = sat_add(text.size() - hits * old_text.size(), sat_mul(hits, new_text.size()));
    KV_TRY(check_text_size(size));
    std::string out;
    out.reserve(size);
    size_t from = 0;
    for (size_t at = text.find(old_text); at != std::string_view::npos; at = text.find(old_text, from)) {
        out.append(text.substr(from, at - from));
        out += new_text;
        from = at + old_text.size();
    }
    out.append(text.substr(from));
    return Variant::str(std::move(out));
}

Result<Variant> func_rept(std::string_view, Args args, const CellSource& cells) {
    std::string scratch;
    KV_ASSIGN(s, text_view_of(args[0], cells, scratch));
    KV_ASSIGN(d, number_of(args[1], cells));
    const int64_t n = sat_i64(d);
    if (n < 0) return Variant::error(ExcelError::Value);
    const uint64_t size = sat_mul(s.size(), static_cast<uint64_t>(n));
    KV_TRY(check_text_size(size));
    std::string out;
    out.reserve(size);
    if (size == 0) return Variant::str(std::move(out));
    out += s;
    // Doubling: the copies made so far are copied again, until the size is reached.
    while (out.size() < size) out.append(out, 0, std::min<uint64_t>(out.size(), size - out.size()));
    return Variant::str(std::move(out));
}

Result<Variant> func_trim(std::string_view, Args args, const CellSource& cells) {
    std::string scratch;
    KV_ASSIGN(s, text_view_of(args[0], cells, scratch));
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        // Skip a run of white space, then copy one word.
        size_t word = i;
        while (word < s.size()) {
            size_t j = word;
            if (!unicode::is_white_space(utf8::next(s, j))) break;
            word = j;
        }
        if (word == s.size()) break;
        size_t end = word;
        while (end < s.size()) {
            size_t j = end;
            if (unicode::is_white_space(utf8::next(s, j))) break;
            end = j;
        }
        if (!out.empty()) out += ' ';
        out.append(s.substr(word, end - word));
        i = end;
    }
    return Variant::str(std::move(out));
}

Result<Variant> func_clean(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(s, text_of(args[0], cells));
    // Code points below 32 are single bytes in UTF-8 and never part of another character.
    std::erase_if(s, [](char c) { return static_cast<unsigned char>(c) < 32; });
    return Variant::str(std::move(s));
}

Result<Variant> func_upper(std::string_view, Args args, const CellSource& cells) {
    std::string scratch;
    KV_ASSIGN(s, text_view_of(args[0], cells, scratch));
    return Variant::str(unicode::to_upper(s));
}

Result<Variant> func_lower(std::string_view, Args args, const CellSource& cells) {
    std::string scratch;
    KV_ASSIGN(s, text_view_of(args[0], cells, scratch));
    return Variant::str(unicode::to_lower(s));
}

Result<Variant> func_proper(std::string_view, Args args, const CellSource& cells) {
    std::string scratch;
    KV_ASSIGN(s, text_view_of(args[0], cells, scratch));
    std::string out;
    out.reserve(s.size());
    bool start = true;
    for (size_t i = 0; i < s.size();) {
        const char32_t cp = utf8::next(s, i);
        utf8::append(out, start ? unicode::upper_first(cp) : unicode::lower_first(cp));
        // A word starts after anything that is not a letter: a digit too, so "3rd" becomes
        // "3Rd" and "a1b" "A1B", as spreadsheets capitalise.
        start = cp < 0x80 ? !((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) : !unicode::is_alphabetic(cp);
    }
    return Variant::str(std::move(out));
}

Result<Variant> func_exact(std::string_view, Args args, const CellSource& cells) {
    std::string a_scratch, b_scratch;
    KV_ASSIGN(a, text_view_of(args[0], cells, a_scratch));
    KV_ASSIGN(b, text_view_of(args[1], cells, b_scratch));
    return Variant::boolean(a == b);
}

// A value as CONCAT, CONCATENATE and TEXTJOIN join it: as the & operator writes it (a number
// with the 15 significant digits a cell shows, so 0.1+0.2 joins as 0.3; a date as its serial);
// an array's elements joined by ", ".
void append_joined_text(std::string& out, const Variant& v) {
    if (v.is_array() || v.is_vba_array() || v.is_record()) eval::append_str(out, v);
    else eval::append_concat_text(out, v);
}

// The joined texts of values, in order. The size is checked before each piece is added; past
// the bound the remaining values are still measured so that the message gives the whole size.
class TextJoiner {
public:
    // The first error value added is the result instead of any text.
    void add(const Variant& v) {
        if (v.is_error()) {
            if (!error_) error_ = v.as_error();
            return;
        }
        if (size_ <= kMaxTextResultBytes) {
            append_joined_text(out_, v);
            size_ = out_.size();
            if (size_ > kMaxTextResultBytes) out_ = std::string();
        } else {
            std::string piece;
            append_joined_text(piece, v);
            size_ = sat_add(size_, piece.size());
        }
    }
    Result<Variant> result() {
        if (error_) return Variant::error(*error_);
        KV_TRY(check_text_size(size_));
        return Variant::str(std::move(out_));
    }

private:
    std::optional<types::ExcelError> error_;
    std::string out_;
    uint64_t size_ = 0;
};

// CONCATENATE: the texts of the arguments, each a single value (over arrays the dispatcher
// takes it element by element).
Result<Variant> func_concatenate(std::string_view, Args args, const CellSource& cells) {
    TextJoiner joined;
    for (const FormulaExpr& arg : args) {
        auto v = eval::evaluate(arg, cells);
        if (!v) return fail(std::move(v.error()));
        joined.add(*v);
    }
    return joined.result();
}

// CONCAT: the texts of every value of its arguments, in order: a range's cells row by row (a
// cell holding nothing adds nothing), an array's elements.
Result<Variant> func_concat(std::string_view, Args args, const CellSource& cells) {
    TextJoiner joined;
    for (const FormulaExpr& arg : args) {
        auto outcome = eval::visit_values(arg, cells, [&](const Variant& v) {
            if (v.is_array() || v.is_vba_array()) {
                for (const Variant& e : eval::variant_values(v)) joined.add(e);
            } else {
                joined.add(v);
            }
            return true;
        });
        if (!outcome) return fail(std::move(outcome.error()));
    }
    return joined.result();
}

// TEXTJOIN: a range or array of delimiters is used in turn, one per join, from its first
// element again after its last (TEXTJOIN(A1:A2, TRUE, ...) with "-" and "+" joins a-b+c-d);
// a blank delimiter cell joins with nothing.
Result<Variant> func_textjoin(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(delimiter_values, eval::collect_values(args[0], cells));
    std::vector<std::string> delimiters;
    delimiters.reserve(delimiter_values.size());
    for (const Variant& d : delimiter_values) {
        if (d.is_error()) return d;
        append_joined_text(delimiters.emplace_back(), d);
    }
    if (delimiters.empty()) delimiters.emplace_back();
    auto flag = eval::evaluate(args[1], cells);
    if (!flag) return fail(std::move(flag.error()));
    const bool ignore_empty = eval::is_truthy(*flag);
    KV_ASSIGN(values, eval::collect_all(args.subspan(2), cells));
    std::vector<std::string> texts;
    texts.reserve(values.size());
    uint64_t size = 0;
    for (Variant& v : values) {
        if (v.is_error()) return std::move(v);  // the first error value is the result
        std::string t;
        if (v.is_str()) t = std::move(v.as_str());
        else append_joined_text(t, v);
        if (ignore_empty && t.empty()) continue;
        size = sat_add(size, t.size());
        if (!texts.empty()) size = sat_add(size, delimiters[(texts.size() - 1) % delimiters.size()].size());
        texts.push_back(std::move(t));
    }
    KV_TRY(check_text_size(size));
    std::string out;
    out.reserve(size);
    for (size_t k = 0; k < texts.size(); ++k) {
        if (k) out += delimiters[(k - 1) % delimiters.size()];
        out += texts[k];
    }
    return Variant::str(std::move(out));
}

bool is_scalar_value(uint64_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

// The characters of the Windows code page 1252 at 128 to 159 (the euro sign, typographic
// quotes, dashes, ...); the five codes it leaves unassigned (129, 141, 143, 144, 157) stand for
// the character of the same number.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

Result<Variant> func_char(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(d, number_of(args[0], cells));
    // CHAR covers the one-byte character set, Windows code page 1252: codes 1 to 255 after
    // dropping the fraction; anything else is #VALUE! (UNICHAR reaches the rest of Unicode).
    const double whole = std::trunc(d);
    if (!(whole >= 1.0 && whole <= 255.0)) return Variant::error(ExcelError::Value);
    auto code = static_cast<char32_t>(whole);
    if (code >= 128 && code < 160) code = kWindows1252High[code - 128];
    std::string out;
    utf8::append(out, code);
    return Variant::str(std::move(out));
}

Result<Variant> func_code(std::string_view name, Args args, const CellSource& cells) {
    std::string scratch;
    KV_ASSIGN(s, text_view_of(args[0], cells, scratch));
    if (s.empty()) {
        if (name == "UNICODE") return Variant::error(ExcelError::Value);
        return fail("CODE: empty string");
    }
    size_t i = 0;
    return Variant::integer(static_cast<int64_t>(utf8::next(s, i)));
}

Result<Variant> func_unichar(std::string_view, Args args, const CellSource& cells) {
    auto v = eval::evaluate(args[0], cells);
    if (!v) return fail(std::move(v.error()));
    auto d = eval::to_float(*v);
    if (!d || !whole_in(*d, 1, 1114111) || !is_scalar_value(static_cast<uint64_t>(*d)))
        return Variant::error(ExcelError::Value);
    std::string out;
    utf8::append(out, static_cast<char32_t>(*d));
    return Variant::str(std::move(out));
}

}  // namespace

void install_text_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"T", 1, 1, func_t, kEach},
        {"LEN", 1, 1, func_len, kEach},
        {"LEFT", 1, 2, func_left_right, kEach},
        {"RIGHT", 1, 2, func_left_right, kEach},
        {"MID", 3, 3, func_mid, kEach},
        {"FIND", 2, 3, func_find, kEach},
        {"SEARCH", 2, 3, func_search, kEach},
        {"REPLACE", 4, 4, func_replace, kEach},
        {"SUBSTITUTE", 3, 4, func_substitute, kEach},
        {"REPT", 2, 2, func_rept, kEach},
        {"TRIM", 1, 1, func_trim, kEach},
        {"CLEAN", 1, 1, func_clean, kEach},
        {"UPPER", 1, 1, func_upper, kEach},
        {"LOWER", 1, 1, func_lower, kEach},
        {"PROPER", 1, 1, func_proper, kEach},
        {"EXACT", 2, 2, func_exact, kEach},
        {"CONCATENATE", 0, kAnyCount, func_concatenate, kEach},
        {"CONCAT", 0, kAnyCount, func_concat, kXlfn},
        {"TEXTJOIN", 3, kAnyCount, func_textjoin, kXlfn | vba(VbaForm::TextJoin)},
        {"CHAR", 1, 1, func_char, kEach},
        {"CODE", 1, 1, func_code, kEach},
        {"UNICHAR", 1, 1, func_unichar, kEach | kXlfn},
        {"UNICODE", 1, 1, func_code, kEach | kXlfn},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
