// The byte-counting twins of the text functions: LENB, LEFTB, RIGHTB, MIDB, FINDB, SEARCHB and
// REPLACEB. They measure text as a double-byte character set would: a character below U+0080
// is one byte wide, any other two. The text stays UTF-8 and no character is ever split: a
// character that does not fit whole is left out.
#include <cmath>

#include "base/unicode.hpp"
#include "formula/functions/registry.hpp"
#include "formula/functions/text_support.hpp"

namespace korvane::formula::functions {

namespace {

using namespace text;

uint64_t width_of(char32_t cp) { return cp < 0x80 ? 1 : 2; }

uint64_t byte_width(std::string_view s) {
    uint64_t w = 0;
    for (size_t i = 0; i < s.size();) w += width_of(utf8::next(s, i));
    return w;
}

// Byte offset (UTF-8) where the characters taken from `from` while their width stays at most
// n end.
size_t take_width(std::string_view s, size_t from, uint64_t n) {
    uint64_t w = 0;
    size_t i = from;
    while (i < s.size()) {
        size_t j = i;
        const uint64_t cw = width_of(utf8::next(s, j));
        if (w + cw > n) break;
        w += cw;
        i = j;
    }
    return i;
}

Result<Variant> func_lenb(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(s, text_of(args[0], cells));
    return Variant::integer(static_cast<int64_t>(byte_width(s)));
}

Result<Variant> func_leftb(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(tc, text_and_count(args, cells));
    auto& [s, n] = tc;
    s.resize(take_width(s, 0, n));
    return Variant::str(std::move(s));
}

Result<Variant> func_rightb(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(tc, text_and_count(args, cells));
    auto& [s, n] = tc;
    // Characters from the end while the running width stays at most n: the start of the
    // result is the first character from which the rest of the text fits.
    std::vector<std::pair<size_t, uint64_t>> starts;  // (byte offset, width)
    for (size_t i = 0; i < s.size();) {
        const size_t at = i;
        starts.push_back({at, width_of(utf8::next(s, i))});
    }
    uint64_t w = 0;
    size_t from = s.size();
    for (size_t k = starts.size(); k-- > 0;) {
        if (w + starts[k].second > n) break;
        w += starts[k].second;
        from = starts[k].first;
    }
    return Variant::str(s.substr(from));
}

Result<Variant> func_midb(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(s, text_of(args[0], cells));
    KV_ASSIGN(start, index_of(args[1], cells));
    KV_ASSIGN(n, count_of(args[2], cells));
    // Skip the characters whose offset is below the start (a double-byte character that
    // begins one byte before it is skipped whole).
    uint64_t offset = 0;
    size_t i = 0;
    while (i < s.size() && offset < start) {
        offset += width_of(utf8::next(s, i));
    }
    const size_t end = take_width(s, i, n);
    return Variant::str(s.substr(i, end - i));
}

// A start_num of FINDB and SEARCHB: finite, whole and at least 1; the 0-based byte offset.
Result<uint64_t> byte_start(Args args, const CellSource& cells, const char* message) {
    if (args.size() < 3) return 0;
    KV_ASSIGN(d, number_of(args[2], cells));
    if (!(std::isfinite(d) && std::trunc(d) == d && d >= 1)) return fail(message);
    return sat_u64(d) - 1;
}

Result<Variant> func_findb(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(sought, text_of(args[0], cells));
    KV_ASSIGN(within, text_of(args[1], cells));
    KV_ASSIGN(o, byte_start(args, cells, "FINDB: invalid start position"));
    if (sought.empty()) {
        if (byte_width(within) >= o) return Variant::integer(static_cast<int64_t>(o + 1));
        return fail("FINDB: value not found");
    }
    // The first character whose offset is at least o; the search runs on the bytes from there.
    uint64_t offset = 0;
    size_t i = 0;
    while (i < within.size() && offset < o) offset += width_of(utf8::next(within, i));
    const size_t at = std::string_view(within).find(sought, i);
    if (at == std::string_view::npos) return fail("FINDB: value not found");
    offset += byte_width(std::string_view(within).substr(i, at - i));
    return Variant::integer(static_cast<int64_t>(offset + 1));
}

Result<Variant> func_searchb(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(sought, text_of(args[0], cells));
    KV_ASSIGN(within, text_of(args[1], cells));
    KV_ASSIGN(o, byte_start(args, cells, "SEARCHB: invalid start position"));
    const std::vector<char32_t> pattern = code_points(unicode::to_upper(sought));
    const std::vector<char32_t> text = unicode::upper_firsts(within);
    if (text.empty()) return fail("SEARCHB: value not found");
    // Offsets add up the widths of within_text's own characters.
    uint64_t offset = 0;
    size_t first = 0, i = 0;
    while (first < text.size() && offset < o) {
        offset += width_of(utf8::next(within, i));
        ++first;
    }
    if (first == text.size()) return fail("SEARCHB: value not found");
    auto at = wildcard_search(text, pattern, first, false);
    if (!at) return fail("SEARCHB: value not found");
    for (; first < *at; ++first) offset += width_of(utf8::next(within, i));
    return Variant::integer(static_cast<int64_t>(offset + 1));
}

Result<Variant> func_replaceb(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(old_text, text_of(args[0], cells));
    KV_ASSIGN(start, number_of(args[1], cells));
    KV_ASSIGN(count, number_of(args[2], cells));
    if (!(std::isfinite(start) && std::trunc(start) == start && start >= 1 && std::isfinite(count) &&
          std::trunc(count) == count && count >= 0))
        return fail("REPLACEB: invalid byte position or length");
    KV_ASSIGN(new_text, text_of(args[3], cells));
    const uint64_t p = sat_u64(start) - 1;
    const uint64_t q = sat_add(p, sat_u64(count));
    // A character [offset, offset + width) goes to the prefix when it ends by p, to the suffix
    // when it starts at q or later; one that touches [p, q) or straddles p or q disappears.
    size_t prefix_end = 0, suffix_start = old_text.size();
    bool suffix_found = false;
    uint64_t offset = 0;
    for (size_t i = 0; i < old_text.size();) {
        const size_t at = i;
        const uint64_t w = width_of(utf8::next(old_text, i));
        if (offset + w <= p) prefix_end = i;
        if (!suffix_found && offset >= q) {
            suffix_start = at;
            suffix_found = true;
        }
        offset += w;
    }
    const uint64_t size = prefix_end + new_text.size() + (old_text.size() - suffix_start);
    KV_TRY(check_text_size(size));
    std::string out;
    out.reserve(size);
    out.append(old_text, 0, prefix_end);
    out += new_text;
    out.append(old_text, suffix_start);
    return Variant::str(std::move(out));
}

}  // namespace

void install_text_byte_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"LENB", 1, 1, func_lenb, kEach},
        {"LEFTB", 1, 2, func_leftb, kEach},
        {"RIGHTB", 1, 2, func_rightb, kEach},
        {"MIDB", 3, 3, func_midb, kEach},
        {"FINDB", 2, 3, func_findb, kEach},
        {"SEARCHB", 2, 3, func_searchb, kEach},
        {"REPLACEB", 4, 4, func_replaceb, kEach},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
