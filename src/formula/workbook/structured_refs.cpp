// Rewriting of structured references (Table1[Amount], [@Qty], ...) into ordinary references
// before a formula is parsed.
#include <algorithm>
#include <string>
#include <vector>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "formula/workbook/workbook.hpp"

namespace korvane::formula::workbook {

namespace {

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::optional<uint32_t> read_row(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    return parse_u32(s);
}

std::optional<std::string> one_replacement(std::string_view value, std::string_view sheet_key, uint32_t row);

// The replacement of one key for this cell, or nothing when no row template applies.
std::optional<std::string> replacement_for(std::string_view value, std::string_view sheet_key, uint32_t row) {
    size_t from = 0;
    while (true) {
        const size_t sep = value.find(kTemplateSeparator, from);
        if (sep == std::string_view::npos) return one_replacement(value.substr(from), sheet_key, row);
        if (auto r = one_replacement(value.substr(from, sep - from), sheet_key, row)) return r;
        from = sep + 1;
    }
}

std::optional<std::string> one_replacement(std::string_view value, std::string_view sheet_key, uint32_t row) {
    constexpr std::string_view kTemplate = "@sheet:";
    std::string_view text = value;
    if (value.substr(0, kTemplate.size()) == kTemplate) {
        const std::string_view rest = value.substr(kTemplate.size());
        const size_t bar = rest.find('|');
        if (bar != std::string_view::npos) {
            const std::string_view head = rest.substr(0, bar);
            const size_t rows_at = head.find(";rows:");
            if (rows_at == std::string_view::npos) return std::nullopt;
            const std::string_view sheet = head.substr(0, rows_at);
            const std::string_view rows = head.substr(rows_at + 6);
            const size_t dash = rows.find('-');
            if (dash == std::string_view::npos) return std::nullopt;
            auto first = read_row(rows.substr(0, dash));
            auto last = read_row(rows.substr(dash + 1));
            if (!first || !last) return std::nullopt;
            if (fold_sheet_key(sheet) != sheet_key) return std::nullopt;
            if (row < *first || row > *last) return std::nullopt;
            text = rest.substr(bar + 1);
        }
    }
    std::string out;
    const std::string row_text = std::to_string(row);
    size_t pos = 0;
    while (true) {
        const size_t at = text.find("{row}", pos);
        if (at == std::string_view::npos) break;
        out.append(text.substr(pos, at - pos));
        out += row_text;
        pos = at + 5;
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace

std::string normalize_structured_refs(std::string_view text, const StructuredRefMap& refs, std::string_view sheet_key,
                                      uint32_t row, uint32_t /*col*/) {
    std::string current(text);
    if (refs.empty()) return current;
    std::vector<const std::pair<const std::string, std::string>*> keys;
    keys.reserve(refs.size());
    for (const auto& entry : refs)
        if (!entry.first.empty()) keys.push_back(&entry);
    std::stable_sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return a->first.size() > b->first.size(); });
    for (const auto* entry : keys) {
        const std::string key_lower = unicode::ascii_lower(entry->first);
        std::string lower = unicode::ascii_lower(current);
        size_t at = lower.find(key_lower);
        if (at == std::string::npos) continue;
        auto replacement = replacement_for(entry->second, sheet_key, row);
        if (!replacement) continue;
        std::string out;
        size_t copied = 0, quotes = 0, counted = 0;
        while (at != std::string::npos) {
            for (; counted < at; ++counted) quotes += current[counted] == '"';
            const size_t after = at + key_lower.size();
            const bool before_ok = at == 0 || !is_word_byte(current[at - 1]);
            const bool after_ok = after >= current.size() || !is_word_byte(current[after]);
            if (before_ok && after_ok && quotes % 2 == 0) {
                out.append(current, copied, at - copied);
                out += *replacement;
                copied = after;
            }
            at = lower.find(key_lower, after);
        }
        out.append(current, copied, std::string::npos);
        current = std::move(out);
    }
    return current;
}

}  // namespace korvane::formula::workbook
