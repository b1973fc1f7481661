/*
 * Rewrites formula text when a table or one of its columns is renamed or deleted, working on the
 * characters alone without building a syntax tree. Each rewriter walks the formula once from left
 * to right, copying quoted text whole, taking runs of name characters as words, and pairing a word
 * with the bracket group that directly follows it. The helpers in the unnamed namespace then
 * decide whether a group names a given column and build its replacement. No state is kept between
 * calls; a result comes back only if something changed, so a caller can keep its own text
 * otherwise.
 */
#include "reader/structured_refs.hpp"

#include <vector>

namespace korvane::reader {
namespace {

// Folds A to Z only, independent of the locale, so the bytes of a non-ASCII letter must match
// exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// A column name as a structured reference writes it: [, ], # and ' escaped with a quote.
std::string escaped(std::string_view name) {
    // The reverse of unescaped: the column Qty#1 is written Qty'#1. Every new column name must
    // pass through here, or a bracket in it would end or nest the group.
    std::string out;
    for (char c : name) {
        if (c == '[' || c == ']' || c == '#' || c == '\'') out += '\'';
        out += c;
    }
    return out;
}

std::string unescaped(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The quote is skipped and the character after it taken literally, so '' gives one quote.
        // A quote that ends the text has nothing to escape and is kept.
        if (text[i] == '\'' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// Whether a name written alone after '@' or inside a one-level group needs its own brackets.
bool needs_brackets(std::string_view name) {
    // Qty can stand as [@Qty], while Unit Price holds a space and has to become [@[Unit Price]].
    // An empty name asks for brackets too.
    for (char c : name)
        if (!structured_name_char(c)) return true;
    return name.empty();
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Whether the one specifier of a one-level group (Sales[Price], Sales[ Price ], [@ Price])
// names the column: its text as written, or without the spaces around it, as the formula
// reads it.
bool lone_item_names(std::string_view item, std::string_view column) {
    // The untrimmed comparison comes first so that a column whose name really begins or ends with
    // a space can still be matched.
    return iequal(unescaped(item), column) || iequal(unescaped(trimmed(item)), column);
}

// One bracket group (from its '[' through its ']') with the column renamed.
std::string renamed_group(std::string_view group, std::string_view from, std::string_view to) {
    // Relies on the group having come from structured_group_end: with at least the two brackets
    // present, size() - 2 cannot wrap around.
    const std::string_view inner = group.substr(1, group.size() - 2);
    if (inner.find('[') == std::string_view::npos) {
        // One specifier: a column, "@column", or a special item such as #All.
        std::string_view name = trimmed(inner);
        const bool this_row = !name.empty() && name.front() == '@';
        if (this_row) name.remove_prefix(1);
        // Without '@' the spaces are put back, since lone_item_names tries the text both as
        // written and trimmed.
        if (!this_row) name = inner;
        // A leading # marks a special item. A column whose own name starts with # is written '#
        // and so gets past this test to the comparison. The empty groups [] and [@] are returned
        // as they are.
        if (trimmed(name).empty() || trimmed(name).front() == '#' || !lone_item_names(name, from))
            return std::string(group);
        // With from Qty and to Unit Price, [@Qty] becomes [@[Unit Price]]; with to Count it
        // becomes [@Count]. Spaces around the old name are not carried over.
        if (this_row) return needs_brackets(to) ? "[@[" + escaped(to) + "]]" : "[@" + escaped(to) + "]";
        return "[" + escaped(to) + "]";
    }
    // Nested specifiers: each inner [column] is renamed; the text between them stays.
    std::string out = "[";
    for (size_t i = 1; i + 1 < group.size();) {
        if (group[i] != '[') {
            out += group[i++];
            continue;
        }
        // The outer ']' is cut off so that an unclosed inner '[' cannot pair with it. Cutting at
        // the back leaves the indices valid for group itself.
        const auto end = structured_group_end(group.substr(0, group.size() - 1), i);
        if (!end) return std::string(group);
        // In [[Qty]:[Price]] the first item opens at 1 and ends at 6, so it is the 6 - 1 - 2 = 3
        // characters from 2: Qty. The ':' is then copied and Price is handled the same way.
        const std::string_view item = group.substr(i + 1, *end - i - 2);
        if (!item.empty() && item.front() != '#' && iequal(unescaped(item), from))
            out += "[" + escaped(to) + "]";
        else
            out += group.substr(i, *end - i);
        i = *end;
    }
    out += "]";
    return out;
}

// Whether a bracket group names one of the columns (a special item such as #Totals does not).
bool names_any(std::string_view group, std::span<const std::string> columns) {
    // Used for the items of nested groups only; the one-level case below goes through
    // lone_item_names, which also allows for spaces around the name.
    const auto listed = [&](std::string_view item) {
        if (!item.empty() && item.front() == '@') item.remove_prefix(1);
        if (item.empty() || item.front() == '#') return false;
        const std::string name = unescaped(item);
        for (const auto& c : columns)
            if (iequal(name, c)) return true;
        return false;
    };
    const std::string_view inner = group.substr(1, group.size() - 2);
    if (inner.find('[') == std::string_view::npos) {
        std::string_view item = trimmed(inner);
        if (!item.empty() && item.front() == '@') item = item.substr(1);
        else item = inner;
        if (trimmed(item).empty() || trimmed(item).front() == '#') return false;
        for (const auto& c : columns)
            if (lone_item_names(item, c)) return true;
        return false;
    }
    // One match is enough. A range counts only by the names written in it: [[Qty]:[Total]] matches
    // Qty or Total, but not a column lying between them.
    for (size_t i = 1; i + 1 < group.size();) {
        if (group[i] != '[') {
            ++i;
            continue;
        }
        const auto end = structured_group_end(group.substr(0, group.size() - 1), i);
        if (!end) return false;
        if (listed(group.substr(i + 1, *end - i - 2))) return true;
        i = *end;
    }
    return false;
}

}  // namespace

namespace {

// The formula with every structured reference that `gone(group)` picks replaced by #REF!: one
// after a table name among `tables` (`qualified`), and with `inside_table` one without a name.
template <class Gone>
std::optional<std::string> drop_refs(std::string_view formula, std::span<const std::string> tables, bool inside_table,
                                     const Gone& gone) {
    // Every reference dropped here has a bracket group, so a formula without '[' needs no scan.
    if (formula.find('[') == std::string_view::npos) return std::nullopt;
    std::string out;
    bool changed = false;
    for (size_t i = 0; i < formula.size();) {
        const char c = formula[i];
        // Quoted text goes first so that brackets and table names inside a string literal or a
        // quoted sheet name are never taken for references.
        if (c == '"' || c == '\'') {
            const size_t j = structured_quoted_end(formula, i);
            out += formula.substr(i, j - i);
            i = j;
            continue;
        }
        if (structured_name_char(c)) {
            size_t j = i;
            while (j < formula.size() && structured_name_char(formula[j])) ++j;
            // The word is held back rather than written at once, because #REF! replaces the table
            // name together with its group: Sales[Total]*2 becomes #REF!*2.
            const std::string_view word = formula.substr(i, j - i);
            i = j;
            bool ours = false;
            for (const auto& t : tables) ours = ours || iequal(word, t);
            if (i < formula.size() && formula[i] == '[') {
                if (auto end = structured_group_end(formula, i)) {
                    // Another table's reference is copied whole.
                    const std::string_view group = formula.substr(i, *end - i);
                    if (ours && gone(group)) {
                        out += "#REF!";
                        changed = true;
                    } else {
                        // Copying the group along with its word also keeps it from the nameless
                        // branch below, where inside_table would treat another table's column as
                        // this table's own.
                        out += word;
                        out += group;
                    }
                    i = *end;
                    continue;
                }
            }
            out += word;
            continue;
        }
        if (c == '[') {
            if (auto end = structured_group_end(formula, i)) {
                const std::string_view group = formula.substr(i, *end - i);
                if (inside_table && gone(group)) {
                    out += "#REF!";
                    changed = true;
                } else {
                    out += group;
                }
                i = *end;
                continue;
            }
        }
        // Operators, spaces and a '[' that is never closed end up here and are copied one
        // character at a time.
        out += c;
        ++i;
    }
    if (!changed) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::string> drop_table_column_refs(std::string_view formula, std::span<const std::string> tables,
                                                  std::span<const std::string> gone, bool inside_table) {
    if (gone.empty()) return std::nullopt;
    return drop_refs(formula, tables, inside_table, [&](std::string_view group) { return names_any(group, gone); });
}

std::optional<std::string> drop_table_refs(std::string_view formula, std::span<const std::string> tables) {
    // Every group after a listed name goes, special items such as [#All] included. Passing false
    // for inside_table leaves groups without a name in front, such as a workbook prefix,
    // untouched.
    return drop_refs(formula, tables, false, [](std::string_view) { return true; });
}

std::optional<std::string> rename_table_column_refs(std::string_view formula, std::span<const std::string> tables,
                                                    std::string_view from, std::string_view to, bool inside_table) {
    if (formula.find('[') == std::string_view::npos) return std::nullopt;
    std::string out;
    bool changed = false;
    for (size_t i = 0; i < formula.size();) {
        const char c = formula[i];
        if (c == '"') {
            // A string literal, "" standing for a quote inside it.
            size_t j = i + 1;
            while (j < formula.size()) {
                if (formula[j] == '"' && j + 1 < formula.size() && formula[j + 1] == '"') j += 2;
                else if (formula[j] == '"') break;
                else ++j;
            }
            j = std::min(formula.size(), j + 1);
            out += formula.substr(i, j - i);
            i = j;
            continue;
        }
        if (c == '\'') {
            // A quoted sheet name.
            size_t j = i + 1;
            while (j < formula.size()) {
                if (formula[j] == '\'' && j + 1 < formula.size() && formula[j + 1] == '\'') j += 2;
                else if (formula[j] == '\'') break;
                else ++j;
            }
            j = std::min(formula.size(), j + 1);
            out += formula.substr(i, j - i);
            i = j;
            continue;
        }
        if (structured_name_char(c)) {
            size_t j = i;
            while (j < formula.size() && structured_name_char(formula[j])) ++j;
            const std::string_view word = formula.substr(i, j - i);
            // Unlike in drop_refs the word can be written straight away, since renaming a column
            // leaves the table name as it is.
            out += word;
            i = j;
            if (i < formula.size() && formula[i] == '[') {
                bool ours = false;
                for (const auto& t : tables) ours = ours || iequal(word, t);
                if (auto end = structured_group_end(formula, i)) {
                    const std::string_view group = formula.substr(i, *end - i);
                    // Another table's group is copied here and stepped over, so the nameless
                    // branch cannot rename Other[Qty] when inside_table is set. If the group is
                    // not closed, i stays on the '[' and the next pass copies it as a plain
                    // character.
                    std::string next = ours ? renamed_group(group, from, to) : std::string(group);
                    // Compared by exact text, so a rename that changes only letter case counts as
                    // a change, and one that yields the same text does not.
                    changed = changed || next != group;
                    out += next;
                    i = *end;
                }
            }
            continue;
        }
        if (c == '[') {
            if (auto end = structured_group_end(formula, i)) {
                const std::string_view group = formula.substr(i, *end - i);
                std::string next = inside_table ? renamed_group(group, from, to) : std::string(group);
                changed = changed || next != group;
                out += next;
                i = *end;
                continue;
            }
        }
        out += c;
        ++i;
    }
    if (!changed) return std::nullopt;
    return out;
}

std::optional<std::string> rename_table_refs(std::string_view formula, std::span<const std::string> tables,
                                             std::string_view to) {
    std::string out;
    bool changed = false;
    // There is no early exit on a missing '[' here, because a bare table name such as the one in
    // SUM(Sales) is rewritten too.
    for (size_t i = 0; i < formula.size();) {
        const char c = formula[i];
        if (c == '"' || c == '\'') {
            const size_t j = std::min(formula.size(), structured_quoted_end(formula, i));
            out += formula.substr(i, j - i);
            i = j;
            continue;
        }
        if (c == '[') {
            // A bracket group (a column list, or a workbook prefix) names no table itself.
            const size_t j = structured_group_end(formula, i).value_or(formula.size());
            out += formula.substr(i, j - i);
            i = j;
            continue;
        }
        if (structured_name_char(c)) {
            size_t j = i;
            while (j < formula.size() && structured_name_char(formula[j])) ++j;
            const std::string_view word = formula.substr(i, j - i);
            // Words are taken at full length, so Sales is not found inside Sales2, and the
            // character at j is the first one that cannot belong to the name.
            const bool call_or_sheet = j < formula.size() && (formula[j] == '(' || formula[j] == '!');
            bool ours = false;
            if (!call_or_sheet)
                for (const auto& t : tables) ours = ours || iequal(word, t);
            if (ours) {
                out += to;
                changed = changed || word != to;
            } else {
                out += word;
            }
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    if (!changed) return std::nullopt;
    return out;
}

bool structured_name_char(char c) {
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there
    // and fail the comparison with 0x80.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '\\' || static_cast<unsigned char>(c) >= 0x80;
}

std::optional<size_t> structured_group_end(std::string_view s, size_t open) {
    int depth = 0;
    // s[open] must be the '[' itself, which brings depth to 1. For [[Qty]:[Price]] depth goes 1,
    // 2, 1, 2, 1, 0 and the result is 15, the length of the group. An escaped bracket is jumped
    // over and does not count.
    for (size_t i = open; i < s.size(); ++i) {
        if (s[i] == '\'') {
            ++i;
            continue;
        }
        if (s[i] == '[') ++depth;
        if (s[i] == ']' && --depth == 0) return i + 1;
    }
    return std::nullopt;
}

size_t structured_quoted_end(std::string_view s, size_t i) {
    const char q = s[i];
    size_t j = i + 1;
    // For "a""b" the scan jumps over the doubled quote at 2 and 3, stops at the quote at 5 and
    // returns 6.
    while (j < s.size()) {
        if (s[j] == q && j + 1 < s.size() && s[j + 1] == q) j += 2;
        else if (s[j] == q) break;
        else ++j;
    }
    // Unclosed text runs to the end of s, and the limit keeps the result within it. The result is
    // also greater than i, so the calling loops move forward.
    return std::min(s.size(), j + 1);
}

}  // namespace korvane::reader
