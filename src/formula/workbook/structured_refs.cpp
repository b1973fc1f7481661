// Rewriting of structured references (Table1[Amount], [@Qty], ...) into ordinary references
// before a formula is parsed.
#include <optional>
#include <string>
#include <vector>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "formula/parser.hpp"
#include "formula/workbook/workbook.hpp"

namespace korvane::formula::workbook {

namespace {

// A byte of a table, sheet or defined name: ASCII letters, digits, '_' and '.', and every byte
// of a non-ASCII character.
bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           static_cast<unsigned char>(c) >= 0x80;
}

std::optional<uint32_t> read_row(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    return parse_u32(s);
}

// "A-B" as its two bounds.
std::optional<std::pair<uint32_t, uint32_t>> read_bounds(std::string_view s) {
    const size_t dash = s.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto first = read_row(s.substr(0, dash));
    auto last = read_row(s.substr(dash + 1));
    if (!first || !last) return std::nullopt;
    return std::pair{*first, *last};
}

std::optional<std::string> one_replacement(std::string_view value, std::string_view sheet_key, uint32_t row,
                                           uint32_t col);

// The replacement of one key for this cell, or nothing when no template applies.
std::optional<std::string> replacement_for(std::string_view value, std::string_view sheet_key, uint32_t row,
                                           uint32_t col) {
    size_t from = 0;
    while (true) {
        const size_t sep = value.find(kTemplateSeparator, from);
        if (sep == std::string_view::npos) return one_replacement(value.substr(from), sheet_key, row, col);
        if (auto r = one_replacement(value.substr(from, sep - from), sheet_key, row, col)) return r;
        from = sep + 1;
    }
}

// A template "@sheet:KEY;rows:A-B[;cols:C-D]|TEXT" applies to a formula of that sheet within
// those rows (and columns).
std::optional<std::string> one_replacement(std::string_view value, std::string_view sheet_key, uint32_t row,
                                           uint32_t col) {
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
            std::string_view rows = head.substr(rows_at + 6);
            if (const size_t cols_at = rows.find(";cols:"); cols_at != std::string_view::npos) {
                auto cols = read_bounds(rows.substr(cols_at + 6));
                if (!cols || col < cols->first || col > cols->second) return std::nullopt;
                rows = rows.substr(0, cols_at);
            }
            auto bounds = read_bounds(rows);
            if (!bounds) return std::nullopt;
            if (fold_sheet_key(sheet) != sheet_key) return std::nullopt;
            if (row < bounds->first || row > bounds->second) return std::nullopt;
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

// The spellings the reference map may key a bracket group by, in the order to try them. The
// map keys each part of a table in one spelling: a special item alone (Table1[#All]), a column
// alone (Table1[Qty]), a this-row column or span ([[#This Row],[Qty]:[Price]]), else a list of
// bracketed items (Table1[[#Headers],[#Data],[Qty]:[Price]]), with column names unescaped.
// Excel reads the longer spellings alike: Table1[] is Table1[#Data], Table1[[#All]] is
// Table1[#All], [[Qty]:[Qty]] is [Qty], [@[Qty]] and [@Qty] are [[#This Row],[Qty]], [@] is
// [#This Row], special items pair in either order (#Headers before #Data before #Totals), a
// span of columns written in reverse is the same span, spaces around the items are no part of
// them (Table1[ [#Headers], [Price]:[Qty] ]) and a quote escapes the character after it
// (Table1[Q'#1] is the column "Q#1"). A column written alone in the outer bracket is its text
// as written, spaces included; its text without the outer spaces is tried after it. Nothing
// when the text is no such group.
std::vector<std::string> canonical_groups(std::string_view text) {
    const size_t open = text.find('[');
    if (open == std::string_view::npos || text.size() < open + 2 || text.back() != ']') return {};
    const std::string name(text.substr(0, open));
    const std::string_view inner = text.substr(open + 1, text.size() - open - 2);
    auto unescaped = [](std::string_view s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\'' && i + 1 < s.size()) ++i;
            out += s[i];
        }
        return out;
    };
    auto trimmed = [](std::string_view s) {
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
        return s;
    };
    auto special_rank = [](std::string_view item) {
        const std::string lower = unicode::ascii_lower(item);
        return lower == "#headers" ? 0 : lower == "#data" ? 1 : lower == "#totals" ? 2 : lower == "#all" ? 3
             : lower == "#this row" ? 4 : -1;
    };
    std::vector<std::string> specials, columns;
    std::string_view body = trimmed(inner);
    bool this_row = false;
    if (!body.empty() && body.front() == '@') {
        // [@Qty], [@[Qty]], [@[Qty]:[Price]], [@]: the row's own cells.
        this_row = true;
        specials.push_back("#This Row");
        body = trimmed(body.substr(1));
        if (body.empty()) return {name + "[#This Row]"};
        if (body.front() != '[') return {name + "[[#This Row],[" + unescaped(body) + "]]"};
    }
    if (body.empty()) return {name + "[#Data]"};
    if (body.front() != '[') {
        // One item in the outer bracket: a special item, or a column.
        if (body.front() == '#') {
            if (special_rank(body) < 0) return {};
            return {name + "[" + std::string(body) + "]"};
        }
        std::vector<std::string> out{name + "[" + unescaped(inner) + "]"};
        if (body.size() != inner.size()) out.push_back(name + "[" + unescaped(body) + "]");
        return out;
    }
    // The items: bracketed texts separated by commas, the last two columns possibly joined by ':'.
    bool joined = false;
    size_t i = 0;
    auto skip_blanks = [&] {
        while (i < body.size() && body[i] == ' ') ++i;
    };
    while (true) {
        skip_blanks();
        if (i >= body.size() || body[i] != '[') return {};
        size_t close = i + 1;
        while (close < body.size() && body[close] != ']') close += body[close] == '\'' ? 2 : 1;
        if (close >= body.size()) return {};
        const std::string_view item = body.substr(i + 1, close - i - 1);
        if (!item.empty() && item.front() == '#') {
            if (!columns.empty() || special_rank(item) < 0) return {};
            specials.emplace_back(item);
        } else {
            if (columns.size() == 2 || (columns.size() == 1 && !joined)) return {};
            columns.push_back(unescaped(item));
        }
        i = close + 1;
        skip_blanks();
        if (i == body.size()) break;
        if (body[i] == ':' && columns.size() == 1 && !joined) {
            joined = true;
        } else if (body[i] != ',' || !columns.empty()) {
            return {};
        }
        ++i;
    }
    if (joined && columns.size() != 2) return {};
    if (columns.size() == 2 && unicode::ascii_lower(columns[0]) == unicode::ascii_lower(columns[1])) columns.pop_back();
    if (specials.size() > 2 || (this_row && specials.size() > 1)) return {};
    if (specials.size() == 2 && special_rank(specials[0]) > special_rank(specials[1])) std::swap(specials[0], specials[1]);
    auto spelled = [&](const std::vector<std::string>& cols) {
        std::string out = name;
        out += '[';
        if (specials.size() == 1 && cols.empty()) {
            out += specials[0];
        } else if (specials.empty() && cols.size() == 1) {
            out += cols[0];
        } else {
            bool first = true;
            for (const std::string& item : specials) {
                if (!first) out += ',';
                first = false;
                out += '[';
                out += item;
                out += ']';
            }
            for (size_t c = 0; c < cols.size(); ++c) {
                out += c == 0 ? (first ? "" : ",") : ":";
                out += '[';
                out += cols[c];
                out += ']';
            }
        }
        out += ']';
        return out;
    };
    std::vector<std::string> out{spelled(columns)};
    if (columns.size() == 2) out.push_back(spelled({columns[1], columns[0]}));
    return out;
}

// A group naming the header row together with the totals row
// (Table1[[#Headers],[#Totals],[Qty]], lower case) as the group without the totals row
// (Table1[[#headers],[qty]]); nothing for any other group. Excel's formulas pair the header row
// only with the data and the data only with the totals (its file format has no kind for this
// pair), and LibreOffice reads the pair as #VALUE!: it is that value wherever the table and
// its columns resolve, rather than a text left unread.
std::optional<std::string> without_paired_totals(std::string_view lower_spelling) {
    constexpr std::string_view kPair = "[#headers],[#totals]";
    const size_t at = lower_spelling.find(kPair);
    if (at == std::string_view::npos || at == 0 || lower_spelling[at - 1] != '[') return std::nullopt;
    std::string out(lower_spelling.substr(0, at));
    const std::string_view rest = lower_spelling.substr(at + kPair.size());
    if (rest == "]") {
        out.pop_back();  // Table1[[#Headers],[#Totals]]: the header row alone is Table1[#Headers]
        out += "[#headers]";
        return out;
    }
    out += "[#headers]";
    out += rest;
    return out;
}

}  // namespace

std::string normalize_structured_refs(std::string_view text, const StructuredRefMap& refs, std::string_view sheet_key,
                                      uint32_t row, uint32_t col) {
    if (refs.empty() || text.find_first_of("[!") == std::string_view::npos) return std::string(text);
    std::string out;
    // The text is read once: each candidate is looked up whole, in ASCII lower case. A
    // candidate is a bracket group with the name written before it (Table1[[#Totals],[Qty]],
    // [@Qty]) or a sheet prefix with the name after it (Sales!Units, 'Q1 Data'!Units); string
    // literals hold none.
    size_t copied = 0;
    auto try_replace = [&](size_t from, size_t to) {
        auto it = refs.find(unicode::ascii_lower(text.substr(from, to - from)));
        // A sheet prefix is compared as sheet keys are, in full Unicode lower case
        // ('Übersicht'!rate is kept as 'übersicht'!rate).
        if (it == refs.end() && text[to - 1] != ']') it = refs.find(fold_sheet_key(text.substr(from, to - from)));
        bool headers_with_totals = false;
        if (it == refs.end() && text[to - 1] == ']') {
            const auto spellings = canonical_groups(text.substr(from, to - from));
            for (const std::string& spelling : spellings) {
                it = refs.find(unicode::ascii_lower(spelling));
                if (it != refs.end()) break;
            }
            for (size_t k = 0; it == refs.end() && k < spellings.size(); ++k)
                if (auto base = without_paired_totals(unicode::ascii_lower(spellings[k]))) {
                    it = refs.find(*base);
                    headers_with_totals = it != refs.end();
                }
        }
        if (it == refs.end()) return false;
        auto replacement = replacement_for(it->second, sheet_key, row, col);
        if (!replacement) return false;
        if (headers_with_totals) replacement = "#VALUE!";
        out.append(text, copied, from - copied);
        out += *replacement;
        copied = to;
        return true;
    };
    auto name_after = [&](size_t at) {
        while (at < text.size() && is_name_byte(text[at])) ++at;
        return at;
    };
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            const size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos) break;
            i = close + 1;  // a doubled quote inside reopens at once
        } else if (c == '\'') {
            // A quoted sheet prefix: 'It''s'!Name.
            size_t close = i + 1;
            while (close < text.size() && (text[close] != '\'' || (close + 1 < text.size() && text[close + 1] == '\'')))
                close += text[close] == '\'' ? 2 : 1;
            if (close >= text.size()) break;
            if (close + 1 < text.size() && text[close + 1] == '!') {
                const size_t end = name_after(close + 2);
                if (end > close + 2 && try_replace(i, end)) {
                    i = end;
                    continue;
                }
            }
            i = close + 1;
        } else if (c == '!') {
            size_t start = i;
            while (start > copied && is_name_byte(text[start - 1])) --start;
            const size_t end = name_after(i + 1);
            if (start < i && end > i + 1 && try_replace(start, end)) {
                i = end;
                continue;
            }
            ++i;
        } else if (c == '[') {
            size_t start = i;
            while (start > copied && is_name_byte(text[start - 1])) --start;
            // The group ends at its matching bracket; a quote escapes the character after it.
            size_t depth = 0, end = i;
            for (; end < text.size(); ++end) {
                if (text[end] == '\'') {
                    ++end;
                } else if (text[end] == '[') {
                    ++depth;
                } else if (text[end] == ']' && --depth == 0) {
                    break;
                }
            }
            if (end >= text.size()) break;
            ++end;
            try_replace(start, end);
            i = end;  // an unknown group is passed whole: nothing inside it is a reference
        } else {
            ++i;
        }
    }
    if (copied == 0) return std::string(text);
    out.append(text, copied, std::string_view::npos);
    return out;
}

namespace {
constexpr std::string_view kSpillKeyPrefix = "#spill:";
}

std::string spill_key(std::string_view folded_sheet, uint32_t row, uint32_t col) {
    std::string key(kSpillKeyPrefix);
    key += folded_sheet;
    key += '!';
    key += std::to_string(row);
    key += ':';
    key += std::to_string(col);
    return key;
}

bool holds_spill_ranges(const StructuredRefMap& refs) {
    auto it = refs.lower_bound(kSpillKeyPrefix);
    return it != refs.end() && std::string_view(it->first).starts_with(kSpillKeyPrefix);
}

bool may_hold_spill_ref(std::string_view text) {
    for (size_t at = text.find('#'); at != std::string_view::npos; at = text.find('#', at + 1))
        if (at > 0 && text[at - 1] >= '0' && text[at - 1] <= '9') return true;
    // ANCHORARRAY in any letter case, found without a lower-cased copy of every formula.
    constexpr std::string_view kName = "anchorarray";
    for (size_t at = 0; at + kName.size() <= text.size(); ++at) {
        if ((text[at] | 0x20) != 'a') continue;
        size_t k = 1;
        while (k < kName.size() && (text[at + k] | 0x20) == kName[k]) ++k;
        if (k == kName.size()) return true;
    }
    return false;
}

void resolve_spill_refs(FormulaExpr& tree, const StructuredRefMap& refs, std::string_view folded_sheet) {
    std::vector<FormulaExpr*> stack{&tree};
    bool replaced = false;
    while (!stack.empty()) {
        FormulaExpr* e = stack.back();
        stack.pop_back();
        if (e->kind == ast::ExprKind::Call && e->text == "ANCHORARRAY" && e->children.size() == 1 &&
            e->children[0].kind == ast::ExprKind::CellRef) {
            const FormulaExpr& ref = e->children[0];
            const std::string sheet = ref.sheet ? fold_sheet_key(ref.sheet->name) : std::string(folded_sheet);
            auto it = refs.find(spill_key(sheet, ref.start.row, ref.start.col));
            if (it != refs.end())
                if (auto range = parser::parse(it->second)) {
                    if (range->is_ref()) range->text = "#";
                    *e = std::move(*range);
                    replaced = true;
                    continue;
                }
        }
        for (FormulaExpr& c : e->children) stack.push_back(&c);
    }
    if (replaced) ast::refresh_sheet_ref_flags(tree);
}

}  // namespace korvane::formula::workbook
