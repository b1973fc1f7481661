// Workbook-level names defined after loading (by a macro or a caller), and names read back as
// ranges. They live in the same store as the names a file brings, so recalculation expands them
// and saving writes them like the file's own.
#include <algorithm>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "formula/parser.hpp"
#include "formula/rewrite.hpp"
#include "model/workbook.hpp"
#include "types/a1.hpp"

namespace korvane::model {

namespace {

constexpr size_t kMaxNameLength = 255;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// R1C1 text a formula would read as a reference: R, C, R<n>, C<n>, R<n>C<n> (any letter case).
bool looks_like_r1c1(std::string_view s) {
    auto digits = [&](size_t& i) {
        while (i < s.size() && is_digit(s[i])) ++i;
    };
    size_t i = 0;
    if (i < s.size() && (s[i] == 'r' || s[i] == 'R')) {
        ++i;
        digits(i);
    }
    if (i < s.size() && (s[i] == 'c' || s[i] == 'C')) {
        ++i;
        digits(i);
    }
    return i > 0 && i == s.size();
}

// A name a formula can use: starts with a letter, "_" or "\", goes on with letters, digits,
// "_", "." and "\" (letters beyond ASCII are taken as letters), is at most 255 bytes, and is
// neither a cell reference nor R1C1 text. Anything else would read as something other than
// the name, or make the saved file unreadable to a spreadsheet program.
bool valid_defined_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength || !utf8::valid(name)) return false;
    const unsigned char first = static_cast<unsigned char>(name.front());
    if (!(is_letter(char(first)) || first == '_' || first == '\\' || first >= 0x80)) return false;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!(is_letter(c) || is_digit(c) || c == '_' || c == '.' || c == '\\' || u >= 0x80)) return false;
    }
    if (auto cell = types::parse_cell_addr(name); cell && cell->col <= types::kMaxCols && cell->row <= types::kMaxRows)
        return false;
    return !looks_like_r1c1(name);
}

std::string quoted(std::string_view name) {
    std::string m = "'";
    m += name;
    m += "'";
    return m;
}

// A definition split at the commas outside quoted sheet names; each piece is "Sheet!area" or a
// plain area. All qualified pieces must name one sheet (the returned name, unquoted; empty for
// a definition without a qualifier); none for anything else.
std::optional<std::pair<std::string, std::vector<Rect>>> definition_areas(std::string_view text) {
    std::string sheet;
    bool qualified = false;
    std::vector<Rect> areas;
    size_t i = 0;
    while (true) {
        std::optional<std::string> piece_sheet;
        if (i < text.size() && text[i] == '\'') {
            std::string name;
            size_t j = i + 1;
            bool closed = false;
            while (j < text.size()) {
                if (text[j] == '\'') {
                    if (j + 1 < text.size() && text[j + 1] == '\'') {
                        name += '\'';
                        j += 2;
                        continue;
                    }
                    closed = true;
                    ++j;
                    break;
                }
                name += text[j++];
            }
            if (!closed || j >= text.size() || text[j] != '!') return std::nullopt;
            piece_sheet = std::move(name);
            i = j + 1;
        }
        const size_t comma = text.find(',', i);
        std::string_view piece = text.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i);
        if (!piece_sheet) {
            if (const size_t bang = piece.find('!'); bang != std::string_view::npos) {
                piece_sheet = std::string(piece.substr(0, bang));
                piece.remove_prefix(bang + 1);
            }
        }
        if (piece_sheet) {
            if (areas.empty()) {
                sheet = *piece_sheet;
                qualified = true;
            } else if (!qualified || Workbook::sheet_key(*piece_sheet) != Workbook::sheet_key(sheet)) {
                return std::nullopt;
            }
        } else if (qualified) {
            return std::nullopt;
        }
        auto area = parse_multi_area_addr(piece);
        if (!area || area->size() != 1) return std::nullopt;
        areas.push_back(area->front());
        if (comma == std::string_view::npos) break;
        i = comma + 1;
    }
    return std::pair{std::move(sheet), std::move(areas)};
}

}  // namespace

std::optional<RangeRef> Workbook::resolve_range_ref(std::string_view text) const {
    const std::string key = unicode::ascii_lower(text);
    const std::string* definition = nullptr;
    // "Sheet1!A2", "'My Sheet'!A2:B3": an address on the sheet it names.
    if (text.find('!') != std::string_view::npos) {
        auto found = definition_areas(text);
        if (!found || found->first.empty()) return std::nullopt;
        std::string sheet_of = sheet_key(found->first);
        if (!has_sheet(sheet_of)) return std::nullopt;
        return RangeRef{std::move(sheet_of), std::move(found->second)};
    }
    if (auto areas = parse_multi_area_addr(text)) return RangeRef{active_, std::move(*areas)};
    if (const Sheet* s = sheet(active_))
        if (auto it = s->scope_names.find(key); it != s->scope_names.end()) definition = &it->second;
    if (!definition)
        if (auto it = workbook_names.find(key); it != workbook_names.end()) definition = &it->second;
    if (!definition) return std::nullopt;
    auto found = definition_areas(formula::parser::prepare_formula(*definition));
    if (!found) return std::nullopt;
    if (found->first.empty()) return RangeRef{active_, std::move(found->second)};
    std::string sheet_of = sheet_key(found->first);
    if (!has_sheet(sheet_of)) return std::nullopt;
    return RangeRef{std::move(sheet_of), std::move(found->second)};
}

Status Workbook::define_workbook_name(std::string_view name, std::string_view refers_to) {
    if (!valid_defined_name(name)) return fail("Invalid name " + quoted(name));
    const std::string_view text = formula::parser::prepare_formula(refers_to);
    // The text is saved as markup: control characters other than TAB, LF and CR cannot go there.
    const bool storable = utf8::valid(text) && std::none_of(text.begin(), text.end(), [](char c) {
                              return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
                          });
    // A list of areas on one sheet is kept too (a multi-area range's name), though formulas
    // cannot read it as one reference.
    if (text.empty() || !storable || (!formula::parser::parse_with_refs(text) && !definition_areas(text)))
        return fail("Invalid definition for name " + quoted(name));
    const std::string key = unicode::ascii_lower(name);
    workbook_names[key] = std::string(text);
    names_defined_since_load[key] = std::string(name);
    // Every formula naming it reads the new definition at the next recalculation.
    full_recalc_required = true;
    formulas_stale = true;
    return {};
}

Status Workbook::define_workbook_name_for_range(std::string_view name, const RangeRef& range) {
    if (range.areas.empty()) return fail("Invalid definition for name " + quoted(name));
    const std::string qualifier = formula::rewrite::format_sheet_qualifier(sheet_display_name(range.sheet));
    std::string text;
    for (const Rect& area : range.areas) {
        if (!text.empty()) text += ',';
        text += qualifier;
        text += '!';
        text += range_address({area});
    }
    return define_workbook_name(name, text);
}

}  // namespace korvane::model
