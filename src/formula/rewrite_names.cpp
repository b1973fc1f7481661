// Defined names after sheet renames, at save time.
#include <string>
#include <utility>
#include <vector>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "formula/rewrite.hpp"

namespace korvane::formula::rewrite {

namespace {

bool is_ascii_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Only letters, digits, "$" and ":": the text of an A1 area.
bool is_area_text(std::string_view s) {
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == '$' || c == ':')) return false;
    }
    return true;
}

struct PiecePrefix {
    std::string name;   // the sheet name, unquoted
    size_t rest = 0;    // byte offset just after the "!"
};

// A sheet prefix at the start of a piece, directly followed by "!".
std::optional<PiecePrefix> piece_prefix(std::string_view piece) {
    if (piece.empty()) return std::nullopt;
    if (piece.front() == '\'') {
        std::string name;
        size_t i = 1;
        while (i < piece.size()) {
            if (piece[i] != '\'') {
                name += piece[i++];
                continue;
            }
            if (i + 1 < piece.size() && piece[i + 1] == '\'') {
                name += '\'';
                i += 2;
                continue;
            }
            if (i + 1 < piece.size() && piece[i + 1] == '!') return PiecePrefix{std::move(name), i + 2};
            return std::nullopt;
        }
        return std::nullopt;
    }
    size_t i = 0;
    bool first = true;
    while (i < piece.size()) {
        const size_t at = i;
        char32_t c = utf8::next(piece, i);
        bool ok = first ? (is_ascii_letter(c) || c == U'_' || unicode::is_alphabetic(c))
                        : (is_ascii_letter(c) || is_ascii_digit(c) || c == U'_' || unicode::is_alphabetic(c) ||
                           unicode::is_numeric(c));
        if (!ok) {
            if (!first && c == U'!') return PiecePrefix{std::string(piece.substr(0, at)), i};
            return std::nullopt;
        }
        first = false;
    }
    return std::nullopt;
}

// A list of areas ("Sheet1!$A$1:$B$2,Sheet1!$D$1"), piece by piece; nullopt when a piece is
// not an area the walk understands.
std::optional<std::string> rewrite_area_list(std::string_view text, const SheetRenames& renames) {
    std::string out;
    size_t from = 0;
    for (bool first = true;; first = false) {
        const size_t comma = text.find(',', from);
        std::string_view piece = unicode::trim(text.substr(from, comma == std::string_view::npos ? text.npos : comma - from));
        if (!first) out += ',';
        auto prefix = piece_prefix(piece);
        if (!prefix) {
            if (!is_area_text(piece)) return std::nullopt;
            out += piece;
        } else {
            std::string_view rest = piece.substr(prefix->rest);
            if (!is_area_text(rest)) return std::nullopt;
            auto it = renames.find(unicode::to_lower(prefix->name));
            if (it == renames.end()) {
                out += piece;
            } else {
                out += format_sheet_qualifier(it->second);
                out += '!';
                out += rest;
            }
        }
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    return out;
}

}  // namespace

DefinedNameChange rewrite_defined_name_for_renames(std::string_view text, const SheetRenames& renames) {
    if (renames.empty()) return {};
    // A formula: every rename at once through the parser.
    auto formula = rename_sheets_references(text, renames);
    if (formula) {
        if (!*formula) return {};
        return DefinedNameChange{DefinedNameOutcome::Rewritten, std::move(**formula)};
    }
    // Not a formula (a list of areas, for one): piece by piece.
    if (auto list = rewrite_area_list(text, renames)) {
        if (*list == text) return {};
        return DefinedNameChange{DefinedNameOutcome::Rewritten, std::move(*list)};
    }
    // Something else: it cannot be edited safely if it mentions a renamed sheet at all.
    const std::string lowered = unicode::to_lower(text);
    for (const auto& [old_key, new_name] : renames) {
        if (lowered.find(old_key) != std::string::npos) return DefinedNameChange{DefinedNameOutcome::Unrewritable, {}};
    }
    return {};
}

}  // namespace korvane::formula::rewrite
