// Regular expressions: REGEXTEST, REGEXEXTRACT and REGEXREPLACE, on RE2, so that no pattern a
// workbook holds can make a match slower than linear.
//
// A small translator adapts the worksheet dialect to RE2's: \d is \p{Nd}, \w is [\p{L}\p{N}_]
// and \s the White_Space set (TRIM's), their negations and their uses inside classes included;
// (?<name>...) is read as (?P<name>...); class set operations (&&, --, ~~, a nested '['), which
// RE2 would read silently as something else, and \C (one byte, which could split a character)
// are refused. \b and \B stay RE2's ASCII word boundaries. The case flag compiles the pattern
// with RE2's case-insensitive option.
//
// Successive matches (REGEXEXTRACT mode 1, REGEXREPLACE): after a non-empty match the search
// goes on at its end, where an empty match is allowed; after an empty match it goes on one whole
// character later. The dollar-sign expander of REGEXREPLACE is our own.
#include <re2/re2.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

#include "base/unicode.hpp"
#include "formula/functions/registry.hpp"
#include "formula/functions/text_support.hpp"

namespace korvane::formula::functions {

namespace {

using namespace text;

// Code point ranges as the inside of an RE2 class.
using Ranges = std::vector<std::pair<char32_t, char32_t>>;

void append_class_char(std::string& out, char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(cp));
    out += buf;
}

std::string class_body(const Ranges& ranges) {
    std::string out;
    for (const auto& [a, b] : ranges) {
        append_class_char(out, a);
        if (b != a) {
            out += '-';
            append_class_char(out, b);
        }
    }
    return out;
}

// The ranges of the code points (up to `last`) for which `in` holds.
template <class Pred>
Ranges ranges_where(Pred in, char32_t last) {
    Ranges out;
    bool open = false;
    for (char32_t cp = 0; cp <= last; ++cp) {
        const bool yes = (cp < 0xD800 || cp > 0xDFFF) && in(cp);
        if (yes && !open) out.push_back({cp, cp}), open = true;
        else if (yes) out.back().second = cp;
        else open = false;
    }
    return out;
}

bool is_word(char32_t cp) {
    if (cp == U'_') return true;
    const int c = unicode::general_category(cp);
    // ICU's categories 1 to 5 are the letters, 9 to 11 the numbers.
    return (c >= 1 && c <= 5) || (c >= 9 && c <= 11);
}

// The White_Space set (all of it lies below U+3001) and its complement, and the complement of
// the word characters, as class bodies; made once, when first needed.
const std::string& space_body() {
    static const std::string body = class_body(ranges_where(unicode::is_white_space, 0x3000));
    return body;
}
const std::string& non_space_body() {
    static const std::string body = class_body(ranges_where([](char32_t cp) { return !unicode::is_white_space(cp); }, 0x10FFFF));
    return body;
}
const std::string& non_word_body() {
    static const std::string body = class_body(ranges_where([](char32_t cp) { return !is_word(cp); }, 0x10FFFF));
    return body;
}

constexpr std::string_view kWordBody = "\\p{L}\\p{N}_";

// The worksheet dialect rewritten for RE2, or the reason it cannot be.
Result<std::string> translate(std::string_view p) {
    std::string out;
    out.reserve(p.size() + 16);
    size_t i = 0;
    // An escape at p[i] == '\\' inside or outside a class: appends its translation.
    auto escape = [&](bool in_class) -> Status {
        if (i + 1 >= p.size()) {
            out += '\\';
            ++i;
            return {};
        }
        const char c = p[i + 1];
        switch (c) {
            case 'd': out += "\\p{Nd}"; i += 2; return {};
            case 'D': out += "\\P{Nd}"; i += 2; return {};
            case 'w':
                out += in_class ? std::string(kWordBody) : "[" + std::string(kWordBody) + "]";
                i += 2;
                return {};
            case 'W':
                out += in_class ? non_word_body() : "[^" + std::string(kWordBody) + "]";
                i += 2;
                return {};
            case 's':
                out += in_class ? space_body() : "[" + space_body() + "]";
                i += 2;
                return {};
            case 'S':
                out += in_class ? non_space_body() : "[^" + space_body() + "]";
                i += 2;
                return {};
            case 'C': return fail("\\C (a single byte) is not supported");
            case 'Q': {
                // Quoted text up to \E, copied as it is.
                const size_t end = p.find("\\E", i + 2);
                const size_t stop = end == std::string_view::npos ? p.size() : end + 2;
                out.append(p.substr(i, stop - i));
                i = stop;
                return {};
            }
            default: {
                out += '\\';
                ++i;
                const size_t from = i;
                utf8::next(p, i);
                out.append(p.substr(from, i - from));
                return {};
            }
        }
    };
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\') {
            KV_TRY(escape(false));
            continue;
        }
        if (c == '(' && p.substr(i, 3) == "(?<" && i + 3 < p.size() && p[i + 3] != '=' && p[i + 3] != '!') {
            out += "(?P<";
            i += 3;
            continue;
        }
        if (c != '[') {
            out += c;
            ++i;
            continue;
        }
        // A class: copied with its escapes translated; set operations are refused.
        out += '[';
        ++i;
        if (i < p.size() && p[i] == '^') out += p[i++];
        if (i < p.size() && p[i] == ']') out += p[i++];
        while (i < p.size() && p[i] != ']') {
            if (p[i] == '\\') {
                KV_TRY(escape(true));
                continue;
            }
            if (p[i] == '[') {
                const size_t close = p.find(":]", i + 2);
                if (p.substr(i, 2) == "[:" && close != std::string_view::npos) {
                    out.append(p.substr(i, close + 2 - i));
                    i = close + 2;
                    continue;
                }
                return fail("nested classes are not supported");
            }
            const std::string_view two = p.substr(i, 2);
            if (two == "&&" || two == "--" || two == "~~")
                return fail("class set operation " + std::string(two) + " is not supported");
            out += p[i++];
        }
        if (i < p.size()) out += p[i++];
    }
    return out;
}

// A compiled pattern; the last few are kept per thread, keyed by pattern and case flag.
Result<std::shared_ptr<const re2::RE2>> compile(std::string_view pattern, bool ignore_case, std::string_view name) {
    struct Slot {
        std::string pattern;
        bool ignore_case = false;
        std::shared_ptr<const re2::RE2> re;
    };
    thread_local std::array<Slot, 16> slots;
    thread_local size_t next = 0;
    for (const Slot& s : slots)
        if (s.re && s.ignore_case == ignore_case && s.pattern == pattern) return s.re;
    const std::string prefix = std::string(name) + ": invalid pattern: ";
    auto translated = translate(pattern);
    if (!translated) return fail(FailureCode::General, prefix + translated.error().text());
    re2::RE2::Options options;
    options.set_log_errors(false);
    options.set_case_sensitive(!ignore_case);
    auto re = std::make_shared<const re2::RE2>(*translated, options);
    if (!re->ok()) return fail(prefix + re->error());
    Slot& s = slots[next];
    next = (next + 1) % slots.size();
    s.pattern = std::string(pattern);
    s.ignore_case = ignore_case;
    s.re = re;
    return re;
}

// The pattern of the second argument, compiled; the case argument at `case_index`, when the
// call reaches it, must be 0 or 1.
Result<std::shared_ptr<const re2::RE2>> regex_from_args(Args args, const CellSource& cells, bool has_case,
                                                        size_t case_index, std::string_view name) {
    std::string scratch;
    KV_ASSIGN(pattern, text_view_of(args[1], cells, scratch));
    bool ignore_case = false;
    if (has_case && args.size() > case_index) {
        KV_ASSIGN(flag, number_of(args[case_index], cells));
        if (!whole_in(flag, 0, 1)) return fail(std::string(name) + ": case_sensitivity must be 0 or 1");
        ignore_case = flag == 1;
    }
    return compile(pattern, ignore_case, name);
}

using Piece = re2::StringPiece;

// Calls `visit(groups)` for each successive match of `re` in `text` until it returns false.
template <class Visit>
void for_each_match(const re2::RE2& re, std::string_view text, std::vector<Piece>& groups, Visit visit) {
    const Piece whole(text.data(), text.size());
    size_t pos = 0;
    while (pos <= text.size()) {
        if (!re.Match(whole, pos, text.size(), re2::RE2::UNANCHORED, groups.data(), static_cast<int>(groups.size())))
            return;
        const size_t start = static_cast<size_t>(groups[0].data() - text.data());
        const size_t end = start + groups[0].size();
        if (!visit(groups)) return;
        if (end > start) {
            pos = end;
        } else {
            if (end >= text.size()) return;
            pos = end;
            utf8::next(text, pos);
        }
    }
}

std::string piece_text(const Piece& p) { return p.data() ? std::string(p.data(), p.size()) : std::string(); }

Result<Variant> func_regextest(std::string_view, Args args, const CellSource& cells) {
    std::string scratch;
    KV_ASSIGN(s, text_view_of(args[0], cells, scratch));
    KV_ASSIGN(re, regex_from_args(args, cells, true, 2, "REGEXTEST"));
    return Variant::boolean(re->Match(Piece(s.data(), s.size()), 0, s.size(), re2::RE2::UNANCHORED, nullptr, 0));
}

Result<Variant> func_regexextract(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(s, text_of(args[0], cells));
    int mode = 0;
    if (args.size() > 2) {
        KV_ASSIGN(m, number_of(args[2], cells));
        if (!whole_in(m, 0, 2)) return Variant::error(ExcelError::Value);
        mode = static_cast<int>(m);
    }
    KV_ASSIGN(re, regex_from_args(args, cells, true, 3, "REGEXEXTRACT"));
    const std::string_view text = s;
    if (mode == 1) {
        // Every match: counted first, so that too many are refused before any is collected.
        std::vector<Piece> groups(1);
        uint64_t count = 0;
        for_each_match(*re, text, groups, [&](const std::vector<Piece>&) { return ++count, true; });
        if (!array_result_fits(1, count)) return fail(array_too_large_message(1, count));
        VariantList items;
        items.reserve(count);
        for_each_match(*re, text, groups, [&](const std::vector<Piece>& g) {
            items.push_back(Variant::str(std::string_view(g[0].data(), g[0].size())));
            return true;
        });
        return Variant::array(std::move(items), count == 0 ? 0 : 1, count);
    }
    const int n = re->NumberOfCapturingGroups();
    std::vector<Piece> groups(static_cast<size_t>(mode == 2 ? n + 1 : 1));
    if (!re->Match(Piece(text.data(), text.size()), 0, text.size(), re2::RE2::UNANCHORED, groups.data(),
                   static_cast<int>(groups.size())))
        return Variant::error(ExcelError::NA);
    if (mode == 0) return Variant::str(std::string_view(groups[0].data(), groups[0].size()));
    if (n == 0) return Variant::error(ExcelError::NA);
    VariantList items;
    items.reserve(static_cast<size_t>(n));
    for (int k = 1; k <= n; ++k) items.push_back(Variant::str(piece_text(groups[static_cast<size_t>(k)])));
    return Variant::array(std::move(items), 1, static_cast<uint64_t>(n));
}

// A replacement read once: literal texts and group references (-1: a group that does not
// exist, which inserts nothing).
struct ReplacementPart {
    std::string literal;
    int group = -2;  // -2: a literal
};

bool is_ref_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::vector<ReplacementPart> read_replacement(std::string_view r, const re2::RE2& re) {
    std::vector<ReplacementPart> parts;
    auto literal = [&](std::string_view text) {
        if (parts.empty() || parts.back().group != -2) parts.emplace_back();
        parts.back().literal.append(text);
    };
    auto reference = [&](std::string_view ref) {
        ReplacementPart part;
        bool digits = true;
        for (char c : ref) digits = digits && c >= '0' && c <= '9';
        if (digits) {
            const auto n = parse_u64(ref);
            part.group = n && *n <= static_cast<uint64_t>(re.NumberOfCapturingGroups()) ? static_cast<int>(*n) : -1;
        } else {
            const auto& names = re.NamedCapturingGroups();
            const auto it = names.find(std::string(ref));
            part.group = it == names.end() ? -1 : it->second;
        }
        parts.push_back(std::move(part));
    };
    size_t i = 0;
    while (i < r.size()) {
        const size_t dollar = r.find('$', i);
        if (dollar == std::string_view::npos) {
            literal(r.substr(i));
            break;
        }
        literal(r.substr(i, dollar - i));
        i = dollar + 1;
        if (i < r.size() && r[i] == '$') {
            literal("$");
            ++i;
            continue;
        }
        if (i < r.size() && r[i] == '{') {
            const size_t close = r.find('}', i + 1);
            if (close != std::string_view::npos && close > i + 1) {
                reference(r.substr(i + 1, close - i - 1));
                i = close + 1;
                continue;
            }
            literal("$");
            continue;
        }
        size_t end = i;
        while (end < r.size() && is_ref_char(r[end])) ++end;
        if (end == i) {
            literal("$");
            continue;
        }
        reference(r.substr(i, end - i));
        i = end;
    }
    return parts;
}

Result<Variant> func_regexreplace(std::string_view, Args args, const CellSource& cells) {
    std::string text_scratch, replacement_scratch;
    KV_ASSIGN(s, text_view_of(args[0], cells, text_scratch));
    KV_ASSIGN(re, regex_from_args(args, cells, false, 0, "REGEXREPLACE"));
    KV_ASSIGN(replacement, text_view_of(args[2], cells, replacement_scratch));
    const std::vector<ReplacementPart> parts = read_replacement(replacement, *re);
    int used = 0;
    for (const auto& part : parts) used = std::max(used, part.group);
    const std::string_view text = s;
    std::vector<Piece> groups(static_cast<size_t>(used + 1));
    std::string out;
    uint64_t size = 0;
    size_t from = 0;
    // The result is built while it stays within the bound; past it only its size is counted.
    auto add = [&](std::string_view piece) {
        size = sat_add(size, piece.size());
        if (size <= kMaxTextResultBytes) out.append(piece);
    };
    for_each_match(*re, text, groups, [&](const std::vector<Piece>& g) {
        const size_t start = static_cast<size_t>(g[0].data() - text.data());
        add(text.substr(from, start - from));
        for (const auto& part : parts) {
            if (part.group == -2) add(part.literal);
            else if (part.group >= 0 && g[static_cast<size_t>(part.group)].data())
                add(std::string_view(g[static_cast<size_t>(part.group)].data(), g[static_cast<size_t>(part.group)].size()));
        }
        from = start + g[0].size();
        return true;
    });
    add(text.substr(from));
    KV_TRY(check_text_size(size));
    return Variant::str(std::move(out));
}

}  // namespace

void install_text_regex_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"REGEXTEST", 2, 3, func_regextest, lifts(Lifted::First) | kXlfn},
        {"REGEXEXTRACT", 2, 4, func_regexextract, kXlfn},
        {"REGEXREPLACE", 3, 3, func_regexreplace, lifts(Lifted::First) | kXlfn},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
