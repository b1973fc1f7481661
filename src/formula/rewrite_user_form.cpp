// A formula as its user reads it (see formula_user_form in rewrite.hpp): the inverse of the
// prefixes the workbook writer gives a formula in a worksheet part.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "formula/rewrite.hpp"

namespace korvane::formula::rewrite {

namespace {

constexpr std::array<std::string_view, 3> kPrefixes = {"_xlfn.", "_xlws.", "_xlpm."};
// An optional LAMBDA parameter's prefix: its user reads the name in brackets ([y]).
constexpr std::string_view kOptionalPrefix = "_xlop.";
constexpr std::string_view kAnchorArray = "ANCHORARRAY(";

bool name_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '\\' || c >= 0x80;
}

bool starts_with_ignoring_case(std::string_view text, size_t at, std::string_view word) {
    if (at + word.size() > text.size()) return false;
    for (size_t k = 0; k < word.size(); ++k) {
        unsigned char c = static_cast<unsigned char>(text[at + k]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
        unsigned char w = static_cast<unsigned char>(word[k]);
        if (w >= 'A' && w <= 'Z') w = static_cast<unsigned char>(w + 32);
        if (c != w) return false;
    }
    return true;
}

// The end of a quoted run starting at `at` (a string literal or a quoted sheet name, a doubled
// quote standing for one), just after its closing quote or at the end of the text.
size_t quoted_end(std::string_view t, size_t at) {
    const char q = t[at];
    size_t j = at + 1;
    while (j < t.size()) {
        if (t[j] == q) {
            if (j + 1 < t.size() && t[j + 1] == q) {
                j += 2;
                continue;
            }
            return j + 1;
        }
        ++j;
    }
    return j;
}

// The end of a bracketed part starting at `at`, nested brackets included.
size_t bracket_end(std::string_view t, size_t at) {
    int depth = 0;
    for (size_t j = at; j < t.size(); ++j) {
        if (t[j] == '[') ++depth;
        else if (t[j] == ']' && --depth == 0) return j + 1;
    }
    return t.size();
}

// The reference inside ANCHORARRAY( ... ) starting at `at` (just after the parenthesis): its
// end (at the ")") when it is one cell, as a spill's anchor is (letters, digits, "$", "!", "."
// and "_", a quoted sheet name before the "!"), else nothing.
std::optional<size_t> plain_reference_end(std::string_view t, size_t at) {
    size_t j = at;
    if (j < t.size() && t[j] == '\'') j = quoted_end(t, j);
    for (; j < t.size() && t[j] != ')'; ++j) {
        const unsigned char c = static_cast<unsigned char>(t[j]);
        if (!(name_byte(c) || c == '$' || c == '!')) return std::nullopt;
    }
    if (j >= t.size() || j == at) return std::nullopt;
    return j;
}

}  // namespace

std::string formula_user_form(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (c == '"' || c == '\'') {
            const size_t end = quoted_end(t, i);
            out.append(t.substr(i, end - i));
            i = end;
            continue;
        }
        if (c == '[') {
            const size_t end = bracket_end(t, i);
            out.append(t.substr(i, end - i));
            i = end;
            continue;
        }
        const bool starts_name = i == 0 || !name_byte(static_cast<unsigned char>(t[i - 1]));
        if (c == '_' && starts_name && starts_with_ignoring_case(t, i, kOptionalPrefix)) {
            size_t end = i + kOptionalPrefix.size();
            while (end < t.size() && name_byte(static_cast<unsigned char>(t[end]))) ++end;
            out += '[';
            out.append(t.substr(i + kOptionalPrefix.size(), end - i - kOptionalPrefix.size()));
            out += ']';
            i = end;
            continue;
        }
        if (c == '_' && starts_name) {
            size_t j = i;
            for (bool again = true; again;) {
                again = false;
                for (std::string_view p : kPrefixes)
                    if (starts_with_ignoring_case(t, j, p)) {
                        j += p.size();
                        again = true;
                    }
            }
            if (j > i) {
                if (starts_with_ignoring_case(t, j, kAnchorArray))
                    if (const auto end = plain_reference_end(t, j + kAnchorArray.size())) {
                        out.append(t.substr(j + kAnchorArray.size(), *end - j - kAnchorArray.size()));
                        out += '#';
                        i = *end + 1;
                        continue;
                    }
                i = j;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace korvane::formula::rewrite
