#include "formula/rewrite.hpp"

#include <algorithm>
#include <utility>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "formula/parser.hpp"
#include "formula/rewrite_internal.hpp"
#include "reader/reader.hpp"
#include "types/a1.hpp"

namespace korvane::formula::rewrite {

using parser::RefOccurrence;

namespace {

constexpr char kRefError[] = "#REF!";

bool is_ascii_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Largest coordinate on an axis.
int64_t axis_max(bool rows) { return rows ? types::kMaxRows : types::kMaxCols; }

// Offsets beyond this send any coordinate off the grid; clamping first keeps the arithmetic
// far from overflow.
int64_t clamp_offset(int64_t d) {
    constexpr int64_t kLimit = int64_t{1} << 40;
    return std::clamp(d, -kLimit, kLimit);
}

// Whether the reference lies on the sheet `key` alone. A reference across a run of sheets does
// only when both ends name that sheet: an edit of one sheet of a longer run leaves it as it is,
// as spreadsheet programs leave it (they move such a reference only when the edit spans all of
// its sheets).
bool sheet_matches(const RefOccurrence& r, std::string_view key) {
    if (!r.sheet || unicode::to_lower(r.sheet->name) != key) return false;
    return !r.sheet->last || unicode::to_lower(*r.sheet->last) == key;
}

// The prefix text (without "!") of a run of sheets from `first` to `last`: both names bare when
// both can stand so, else one quoted text holding both.
std::string format_run_qualifier(std::string_view first, std::string_view last) {
    // Names that read as cells (Q1, A1) are quoted too: unquoted they would not read as a run.
    auto cell_like = [](std::string_view n) {
        size_t k = 0;
        while (k < n.size() && is_ascii_letter(static_cast<unsigned char>(n[k]))) ++k;
        if (k == 0 || k > 3 || k == n.size() || n.size() - k > 7) return false;
        if (!std::all_of(n.begin() + k, n.end(), [](char c) { return is_ascii_digit(c); })) return false;
        int64_t col = 0, row = 0;
        for (size_t c = 0; c < k; ++c) col = col * 26 + ((n[c] | 0x20) - 'a' + 1);
        for (size_t d = k; d < n.size(); ++d) row = row * 10 + (n[d] - '0');
        return col <= types::kMaxCols && row >= 1 && row <= types::kMaxRows;
    };
    const std::string a = format_sheet_qualifier(first), b = format_sheet_qualifier(last);
    if (a.front() != '\'' && b.front() != '\'' && !cell_like(first) && !cell_like(last)) return a + ":" + b;
    std::string out = "'";
    auto add = [&](std::string_view name) {
        for (char c : name) {
            if (c == '\'') out += '\'';
            out += c;
        }
    };
    add(first);
    out += ':';
    add(last);
    out += '\'';
    return out;
}

uint32_t& coord(ast::CellCorner& c, bool rows) { return rows ? c.row : c.col; }
uint32_t coord(const ast::CellCorner& c, bool rows) { return rows ? c.row : c.col; }

// The text of one corner: a cell ("$A$1"), or for whole columns and rows the letters ("$A") or
// the row ("$1") alone.
Patch corner_patch(const parser::CharSpan& span, const ast::CellCorner& c,
                   ast::RefExtent extent = ast::RefExtent::Cells) {
    std::string text;
    if (extent == ast::RefExtent::Columns) {
        if (c.col_abs) text += '$';
        types::append_col_letters(text, c.col);
    } else if (extent == ast::RefExtent::Rows) {
        if (c.row_abs) text += '$';
        text += std::to_string(c.row);
    } else {
        text = format_cell_ref(c.col, c.row, c.col_abs, c.row_abs);
    }
    return Patch{span.start, span.end, std::move(text)};
}

Patch ref_error_patch(const parser::CharSpan& span) { return Patch{span.start, span.end, kRefError}; }

TextChange finish(std::string_view prepared, std::vector<Patch> patches) {
    if (patches.empty()) return std::nullopt;
    return apply_patches(prepared, std::move(patches));
}

// Range corners after an axis edit: the written-first corner takes the high value when it was
// the larger one, so a range written backwards stays backwards.
void assign_range(RefOccurrence& r, bool rows, int64_t low, int64_t high) {
    const bool first_is_high = coord(r.start, rows) > coord(r.end, rows);
    coord(r.start, rows) = static_cast<uint32_t>(first_is_high ? high : low);
    coord(r.end, rows) = static_cast<uint32_t>(first_is_high ? low : high);
}

// Patches for a range whose corners were recomputed: only corners that changed.
void patch_changed_corners(const RefOccurrence& before, const RefOccurrence& after, std::vector<Patch>& out) {
    if (!(before.start == after.start)) out.push_back(corner_patch(after.first_span, after.start, after.extent));
    if (!(before.end == after.end)) out.push_back(corner_patch(after.second_span, after.end, after.extent));
}

}  // namespace

std::string apply_patches(std::string_view text, std::vector<Patch> patches) {
    std::stable_sort(patches.begin(), patches.end(),
                     [](const Patch& a, const Patch& b) { return a.start < b.start; });
    // Byte offset of every character position, with the parser's decoding.
    std::vector<size_t> offsets;
    offsets.reserve(text.size() + 1);
    for (size_t i = 0; i < text.size();) {
        offsets.push_back(i);
        utf8::next(text, i);
    }
    offsets.push_back(text.size());
    const uint64_t nchars = offsets.size() - 1;

    std::string out;
    out.reserve(text.size() + 16 * patches.size());
    uint64_t cursor = 0;
    for (const Patch& p : patches) {
        if (p.start < cursor || p.end < p.start || p.end > nchars) {
            throw InternalFailure("formula patch outside the text or overlapping another");
        }
        out.append(text.substr(offsets[cursor], offsets[p.start] - offsets[cursor]));
        out += p.text;
        cursor = p.end;
    }
    out.append(text.substr(offsets[cursor]));
    return out;
}

std::string format_cell_ref(uint32_t col, uint32_t row, bool col_abs, bool row_abs) {
    std::string out;
    if (col_abs) out += '$';
    types::append_col_letters(out, col);
    if (row_abs) out += '$';
    out += std::to_string(row);
    return out;
}

namespace {

std::string quoted_sheet_qualifier(std::string_view name) {
    std::string out = "'";
    for (char ch : name) {
        if (ch == '\'') out += '\'';
        out += ch;
    }
    out += '\'';
    return out;
}

// Whether a ':' stands right before character `at` of `text`. A sheet's name written bare
// there would join the word before the ':' into a run of sheets (Start:Data!B5 reads as the
// sheets Start to Data, Start:'Data'!B5 as the range from Start to Data!B5), so a prefix
// written there is quoted.
bool after_colon(std::string_view text, uint32_t at) {
    if (at == 0) return false;
    const size_t before = utf8::offset_of(text, at - 1);
    return before < text.size() && text[before] == ':';
}

// The prefix text (without "!") of one sheet written at character `at` of `text`.
std::string sheet_qualifier_at(std::string_view text, uint32_t at, std::string_view name) {
    return after_colon(text, at) ? quoted_sheet_qualifier(name) : format_sheet_qualifier(name);
}

}  // namespace

std::string format_sheet_qualifier(std::string_view name) {
    bool plain = !name.empty();
    size_t i = 0;
    bool first = true;
    while (plain && i < name.size()) {
        char32_t c = utf8::next(name, i);
        if (first) {
            plain = is_ascii_letter(c) || c == U'_' || unicode::is_alphabetic(c);
            first = false;
        } else {
            plain = is_ascii_letter(c) || is_ascii_digit(c) || c == U'_' || unicode::is_alphabetic(c) ||
                    unicode::is_numeric(c);
        }
    }
    if (plain) return std::string(name);
    return quoted_sheet_qualifier(name);
}

namespace detail {

ShiftPlan plan_shift(const StructuralEdit& edit) {
    ShiftPlan p;
    p.rows = edit.rows;
    p.deletes = edit.deletes;
    p.at = edit.at;
    p.count = edit.count;
    if (p.at < 1) {
        // Row and column 0 do not exist: an edit starting there starts at 1, and a deletion
        // loses the one band position that lay before the grid.
        if (p.deletes) p.count = std::max<int64_t>(p.count - 1, 0);
        p.at = 1;
    }
    p.max = axis_max(p.rows);
    p.cross_first = edit.cross_first;
    p.cross_last = edit.cross_last;
    p.cross_whole = edit.cross_first <= 1 && int64_t(edit.cross_last) >= int64_t(axis_max(!p.rows));
    return p;
}

namespace {

// Whether every cell of the reference lies in the plan's band: a whole row (column) spans
// every column (row), so it lies in a band only when the band is whole.
bool within_cross_band(const RefOccurrence& r, const ShiftPlan& plan) {
    if (plan.cross_whole) return true;
    const bool cross_rows = !plan.rows;
    if (r.is_range() && r.extent == (cross_rows ? ast::RefExtent::Columns : ast::RefExtent::Rows)) return false;
    const int64_t a = coord(r.start, cross_rows);
    const int64_t b = r.is_range() ? coord(r.end, cross_rows) : a;
    return std::min(a, b) >= plan.cross_first && std::max(a, b) <= plan.cross_last;
}

}  // namespace

void shift_occurrence(const RefOccurrence& r, const ShiftPlan& plan, std::vector<Patch>& patches) {
    const bool rows = plan.rows;
    const int64_t at = plan.at, count = plan.count, max = plan.max;
    if (!within_cross_band(r, plan)) return;
    if (!r.is_range()) {
        const int64_t v = coord(r.start, rows);
        int64_t nv = v;
        if (v >= at) {
            if (!plan.deletes) {
                nv = v + count;
            } else if (v <= at + count - 1) {
                patches.push_back(ref_error_patch(r.span));
                return;
            } else {
                nv = v - count;
            }
        }
        if (nv == v) return;
        if (nv > max && nv > v) {
            patches.push_back(ref_error_patch(r.span));
            return;
        }
        ast::CellCorner c = r.start;
        coord(c, rows) = static_cast<uint32_t>(nv);
        patches.push_back(corner_patch(r.span, c));
        return;
    }
    // Whole columns span every row, whole rows every column: an edit across them leaves them
    // as they are.
    if (r.extent == (rows ? ast::RefExtent::Columns : ast::RefExtent::Rows)) return;
    const int64_t a = coord(r.start, rows);
    const int64_t b = coord(r.end, rows);
    int64_t low = std::min(a, b), high = std::max(a, b);
    if (!plan.deletes) {
        if (low >= at) low += count;
        if (high >= at) high += count;
    } else {
        const int64_t last = at + count - 1;
        low = low < at ? low : (low <= last ? at : low - count);
        high = high < at ? high : (high <= last ? at - 1 : high - count);
    }
    if (high < low || (low > max && low != std::min(a, b))) {
        patches.push_back(ref_error_patch(r.span));
        return;
    }
    if (high > max && high != std::max(a, b)) high = max;
    RefOccurrence moved = r;
    assign_range(moved, rows, low, high);
    patch_changed_corners(r, moved, patches);
}

TextChange without_lost_spill_marks(TextChange change) {
    if (!change || change->find("#REF!#") == std::string::npos) return change;
    std::string& text = *change;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '"' || text[i] == '\'') {
            const size_t j = reader::structured_quoted_end(text, i);
            out.append(text, i, j - i);
            i = j;
            continue;
        }
        if (text.compare(i, 6, "#REF!#") == 0) {
            out += "#REF!";
            i += 6;
            continue;
        }
        out += text[i++];
    }
    text = std::move(out);
    return change;
}

Result<TextChange> shift_references_parsed(std::string_view formula, std::string_view formula_sheet_key,
                                           std::string_view edited_sheet_key, const StructuralEdit& edit) {
    std::string_view prepared = parser::prepare_formula(formula);
    auto parsed = parser::parse_with_refs(formula);
    if (!parsed) return fail(std::move(parsed.error()));
    const ShiftPlan plan = plan_shift(edit);
    const bool own_sheet = formula_sheet_key == edited_sheet_key;
    std::vector<Patch> patches;
    for (const RefOccurrence& r : parsed->refs) {
        if (r.sheet ? !sheet_matches(r, edited_sheet_key) : !own_sheet) continue;
        shift_occurrence(r, plan, patches);
    }
    return without_lost_spill_marks(finish(prepared, std::move(patches)));
}

}  // namespace detail

namespace {

// A formula with its structured references set aside: each one (Sales[Total],
// Sales[[#This Row],[Qty]], [@Qty]) replaced by a string literal "<marker><n>" of its own.
struct SetAside {
    std::string text;
    std::string marker;
    std::vector<std::string> refs;
};

// None when the formula holds no structured reference, or a bracket this does not read as one
// (an external workbook's [1]Sheet1!A1, an unclosed group).
std::optional<SetAside> set_aside_structured_refs(std::string_view formula) {
    if (formula.find('[') == std::string_view::npos) return std::nullopt;
    SetAside out;
    out.marker = "kvref";
    while (formula.find(out.marker) != std::string_view::npos) out.marker += '_';
    for (size_t i = 0; i < formula.size();) {
        const char c = formula[i];
        if (c == '"' || c == '\'') {
            const size_t j = reader::structured_quoted_end(formula, i);
            out.text.append(formula.substr(i, j - i));
            i = j;
            continue;
        }
        size_t word_end = i;
        while (word_end < formula.size() && reader::structured_name_char(formula[word_end])) ++word_end;
        if (word_end > i && (word_end >= formula.size() || formula[word_end] != '[')) {
            out.text.append(formula.substr(i, word_end - i));
            i = word_end;
            continue;
        }
        if (formula[word_end] != '[') {
            out.text += c;
            ++i;
            continue;
        }
        const auto end = reader::structured_group_end(formula, word_end);
        if (!end) return std::nullopt;
        // A group followed by a sheet name or a quote is an external workbook's prefix.
        if (*end < formula.size() && (reader::structured_name_char(formula[*end]) || formula[*end] == '\'' ||
                                      formula[*end] == '!'))
            return std::nullopt;
        out.text += '"' + out.marker + std::to_string(out.refs.size()) + '"';
        out.refs.emplace_back(formula.substr(i, *end - i));
        i = *end;
    }
    if (out.refs.empty()) return std::nullopt;
    return out;
}

// The rewritten text with the set-aside references put back.
std::string put_back_structured_refs(std::string text, const SetAside& aside) {
    for (size_t n = aside.refs.size(); n-- > 0;) {
        const std::string literal = '"' + aside.marker + std::to_string(n) + '"';
        if (const size_t at = text.find(literal); at != std::string::npos) text.replace(at, literal.size(), aside.refs[n]);
    }
    return text;
}

Result<TextChange> shift_references_of_cells(std::string_view formula, std::string_view formula_sheet_key,
                                             std::string_view edited_sheet_key, const StructuralEdit& edit) {
    // Most formulas are read without the parser; the rest, and every text the parser refuses,
    // take the parse path.
    if (auto quick = detail::shift_references_lexically(formula, formula_sheet_key, edited_sheet_key, edit))
        return std::move(*quick);
    return detail::shift_references_parsed(formula, formula_sheet_key, edited_sheet_key, edit);
}

}  // namespace

Result<TextChange> shift_references(std::string_view formula, std::string_view formula_sheet_key,
                                    std::string_view edited_sheet_key, const StructuralEdit& edit) {
    // Structured references name table columns, not cells: the edit leaves them as written
    // (the table's range moves with the table), while the cell references around them move
    // ([@Total]*$H$1 reads $I$1 once a column is inserted before H). The parser does not read
    // them, so they are set aside while the rest is shifted.
    if (auto aside = set_aside_structured_refs(formula)) {
        auto shifted = shift_references_of_cells(aside->text, formula_sheet_key, edited_sheet_key, edit);
        if (shifted) {
            if (!*shifted) return TextChange();
            return TextChange(put_back_structured_refs(std::move(**shifted), *aside));
        }
    }
    return shift_references_of_cells(formula, formula_sheet_key, edited_sheet_key, edit);
}

Result<TextChange> rename_sheets_references(std::string_view formula, const SheetRenames& renames) {
    std::string_view prepared = parser::prepare_formula(formula);
    auto parsed = parser::parse_with_refs(formula);
    if (!parsed) return fail(std::move(parsed.error()));
    if (renames.empty()) return TextChange();

    std::map<std::string_view, std::string> prefixes;  // old key -> new prefix text, made once
    auto prefix_at = [&](SheetRenames::const_iterator it, uint32_t at) {
        auto [pit, fresh] = prefixes.try_emplace(it->first);
        if (fresh) pit->second = format_sheet_qualifier(it->second);
        if (pit->second.front() == '\'' || !after_colon(prepared, at)) return pit->second;
        return quoted_sheet_qualifier(it->second);
    };
    std::vector<Patch> patches;
    // A run of sheets is written anew when either end is renamed.
    auto rename_run = [&](const ast::SheetQualifier& q) {
        auto first = renames.find(unicode::to_lower(q.name));
        auto last = renames.find(unicode::to_lower(*q.last));
        if (first == renames.end() && last == renames.end()) return;
        patches.push_back(Patch{q.start, q.end,
                                format_run_qualifier(first == renames.end() ? q.name : first->second,
                                                     last == renames.end() ? *q.last : last->second)});
    };
    for (const RefOccurrence& r : parsed->refs) {
        if (!r.sheet) continue;
        if (r.sheet->last) {
            rename_run(*r.sheet);
            continue;
        }
        auto it = renames.find(unicode::to_lower(r.sheet->name));
        if (it == renames.end()) continue;
        patches.push_back(Patch{r.sheet->start, r.sheet->end, prefix_at(it, r.sheet->start)});
    }
    for (const ast::SheetQualifier& q : parsed->ref_error_prefixes) {
        if (q.last) {
            rename_run(q);
            continue;
        }
        auto it = renames.find(unicode::to_lower(q.name));
        if (it == renames.end()) continue;
        patches.push_back(Patch{q.start, q.end, prefix_at(it, q.start)});
    }
    return finish(prepared, std::move(patches));
}

Result<TextChange> retarget_sheet_runs(std::string_view formula, const RunDecision& decide) {
    std::string_view prepared = parser::prepare_formula(formula);
    auto parsed = parser::parse_with_refs(formula);
    if (!parsed) return fail(std::move(parsed.error()));
    std::vector<Patch> patches;
    for (const RefOccurrence& r : parsed->refs) {
        if (!r.sheet || !r.sheet->last) continue;
        const RunChange change = decide(r.sheet->name, *r.sheet->last);
        if (change.kind == RunChange::Kind::Retarget)
            patches.push_back(Patch{r.sheet->start, r.sheet->end, format_run_qualifier(change.first, change.last)});
        else if (change.kind == RunChange::Kind::Remove)
            patches.push_back(Patch{r.sheet->start, r.span.end, kRefError});
    }
    return finish(prepared, std::move(patches));
}

Result<TextChange> remove_sheet_references(std::string_view formula, std::span<const std::string> removed_keys) {
    auto gone = [&](const std::string& name) {
        const std::string key = unicode::to_lower(name);
        return std::find(removed_keys.begin(), removed_keys.end(), key) != removed_keys.end();
    };
    std::string_view prepared = parser::prepare_formula(formula);
    auto parsed = parser::parse_with_refs(formula);
    if (!parsed) return fail(std::move(parsed.error()));
    std::vector<Patch> patches;
    for (const RefOccurrence& r : parsed->refs) {
        if (!r.sheet || !gone(r.sheet->name)) continue;
        if (r.sheet->last && unicode::to_lower(*r.sheet->last) != unicode::to_lower(r.sheet->name)) continue;
        patches.push_back(Patch{r.sheet->start, r.span.end, kRefError});
    }
    for (const ast::SheetQualifier& q : parsed->ref_error_prefixes)
        // The prefix and the "!" after it go; the "#REF!" stays.
        if (gone(q.name) && (!q.last || gone(*q.last))) patches.push_back(Patch{q.start, q.end + 1, ""});
    return finish(prepared, std::move(patches));
}

Result<TextChange> rename_sheet_references(std::string_view formula, std::string_view old_key,
                                           std::string_view new_name) {
    SheetRenames one;
    one.emplace(std::string(old_key), std::string(new_name));
    return rename_sheets_references(formula, one);
}

namespace {

// One axis of a reference moved by an offset: the new low and high, clipped into the grid, or
// false when the whole reference leaves the grid on this axis.
bool move_axis(int64_t& lo, int64_t& hi, int64_t max) {
    if (hi < 1 || lo > max) return false;
    lo = std::max<int64_t>(lo, 1);
    hi = std::min(hi, max);
    return true;
}

}  // namespace

Result<MoveChange> translate_references_for_move(std::string_view formula, std::string_view moved_sheet_key,
                                                 const CellMove& move, bool unprefixed_on_moved_sheet) {
    if (move.row_offset == 0 && move.col_offset == 0) return MoveChange{};
    std::string_view prepared = parser::prepare_formula(formula);
    auto parsed = parser::parse_with_refs(formula);
    if (!parsed) return fail(std::move(parsed.error()));

    const int64_t dr = clamp_offset(move.row_offset);
    const int64_t dc = clamp_offset(move.col_offset);
    auto inside = [&](const ast::CellCorner& c) {
        return c.row >= move.top && c.row <= move.bottom && c.col >= move.left && c.col <= move.right;
    };

    std::vector<Patch> patches;
    for (const RefOccurrence& r : parsed->refs) {
        if (r.sheet && !sheet_matches(r, moved_sheet_key)) continue;
        if (!r.sheet && !unprefixed_on_moved_sheet) continue;
        if (!r.is_range()) {
            if (!inside(r.start)) continue;
            const int64_t row = r.start.row + dr, col = r.start.col + dc;
            if (row < 1 || row > types::kMaxRows || col < 1 || col > types::kMaxCols) {
                patches.push_back(ref_error_patch(r.span));
                continue;
            }
            ast::CellCorner c = r.start;
            c.row = static_cast<uint32_t>(row);
            c.col = static_cast<uint32_t>(col);
            patches.push_back(corner_patch(r.span, c));
            continue;
        }
        // Whole columns and rows are not cells of a moved rectangle: they stay.
        if (r.extent != ast::RefExtent::Cells) continue;
        const bool in_first = inside(r.start), in_second = inside(r.end);
        if (!in_first && !in_second) continue;
        if (in_first != in_second) return MoveChange{MoveOutcome::StraddlingRange, {}};
        // Both corners lie inside the rectangle, which lies inside the grid; moved together
        // they can only leave it on the far side of the move, and are clipped like a shift.
        int64_t r1 = r.start.row + dr, r2 = r.end.row + dr, c1 = r.start.col + dc, c2 = r.end.col + dc;
        int64_t rlo = std::min(r1, r2), rhi = std::max(r1, r2), clo = std::min(c1, c2), chi = std::max(c1, c2);
        if (!move_axis(rlo, rhi, types::kMaxRows) || !move_axis(clo, chi, types::kMaxCols)) {
            patches.push_back(ref_error_patch(r.span));
            continue;
        }
        RefOccurrence moved = r;
        assign_range(moved, true, rlo, rhi);
        assign_range(moved, false, clo, chi);
        patch_changed_corners(r, moved, patches);
    }
    if (patches.empty()) return MoveChange{};
    return MoveChange{MoveOutcome::Rewritten, apply_patches(prepared, std::move(patches))};
}

Result<MoveChange> translate_references_for_sheet_move(std::string_view formula, std::string_view formula_sheet_key,
                                                       const SheetMove& m, bool moves_with) {
    std::string_view prepared = parser::prepare_formula(formula);
    auto parsed = parser::parse_with_refs(formula);
    if (!parsed) return fail(std::move(parsed.error()));

    const CellMove& move = m.move;
    const int64_t dr = clamp_offset(move.row_offset);
    const int64_t dc = clamp_offset(move.col_offset);
    const std::string_view home_after = moves_with ? std::string_view(m.to_key) : formula_sheet_key;
    auto inside = [&](const ast::CellCorner& c) {
        return c.row >= move.top && c.row <= move.bottom && c.col >= move.left && c.col <= move.right;
    };

    std::vector<Patch> patches;
    for (const RefOccurrence& r : parsed->refs) {
        if (r.sheet && r.sheet->last) continue;  // a run of sheets stays as written
        const bool on_from = r.sheet ? sheet_matches(r, m.from_key) : formula_sheet_key == m.from_key;
        bool follows = false;
        if (on_from && r.extent == ast::RefExtent::Cells) {
            const bool a = inside(r.start), b = r.is_range() ? inside(r.end) : a;
            if (a != b) return MoveChange{MoveOutcome::StraddlingRange, {}};
            follows = a;
        }
        if (!follows) {
            // A reference left behind keeps naming its own sheet once the formula stands on another.
            if (moves_with && !r.sheet)
                patches.push_back(
                    Patch{r.span.start, r.span.start, sheet_qualifier_at(prepared, r.span.start, m.from_name) + "!"});
            continue;
        }
        RefOccurrence moved = r;
        if (!r.is_range()) {
            const int64_t row = r.start.row + dr, col = r.start.col + dc;
            if (row < 1 || row > types::kMaxRows || col < 1 || col > types::kMaxCols) {
                patches.push_back(ref_error_patch(r.span));
                continue;
            }
            moved.start.row = static_cast<uint32_t>(row);
            moved.start.col = static_cast<uint32_t>(col);
        } else {
            int64_t r1 = r.start.row + dr, r2 = r.end.row + dr, c1 = r.start.col + dc, c2 = r.end.col + dc;
            int64_t rlo = std::min(r1, r2), rhi = std::max(r1, r2), clo = std::min(c1, c2), chi = std::max(c1, c2);
            if (!move_axis(rlo, rhi, types::kMaxRows) || !move_axis(clo, chi, types::kMaxCols)) {
                patches.push_back(ref_error_patch(r.span));
                continue;
            }
            assign_range(moved, true, rlo, rhi);
            assign_range(moved, false, clo, chi);
        }
        // The prefix: the new sheet's name, none when the formula stands on that sheet.
        const bool wants_prefix = home_after != m.to_key;
        // A written prefix spans the name; the "!" after it goes with it when it is dropped.
        if (r.sheet) {
            if (wants_prefix)
                patches.push_back(Patch{r.sheet->start, r.sheet->end, sheet_qualifier_at(prepared, r.sheet->start, m.to_name)});
            else patches.push_back(Patch{r.sheet->start, r.sheet->end + 1, std::string()});
        }
        else if (wants_prefix)
            patches.push_back(Patch{r.span.start, r.span.start, sheet_qualifier_at(prepared, r.span.start, m.to_name) + "!"});
        if (!r.is_range()) patches.push_back(corner_patch(r.span, moved.start));
        else {
            patches.push_back(corner_patch(moved.first_span, moved.start, moved.extent));
            patches.push_back(corner_patch(moved.second_span, moved.end, moved.extent));
        }
    }
    if (patches.empty()) return MoveChange{};
    return MoveChange{MoveOutcome::Rewritten, apply_patches(prepared, std::move(patches))};
}

Result<std::string> translate_formula(std::string_view text, int64_t drow, int64_t dcol) {
    std::string_view prepared = parser::prepare_formula(text);
    auto parsed = parser::parse_with_refs(text);
    if (!parsed) return fail(std::move(parsed.error()));
    const int64_t dr = clamp_offset(drow), dc = clamp_offset(dcol);

    // Moves the relative parts of one corner; false when a moved part leaves the grid. Whole
    // columns move only along the row of columns, whole rows only down the rows.
    auto move_corner = [&](ast::CellCorner& c, ast::RefExtent extent) {
        if (!c.row_abs && dr != 0 && extent != ast::RefExtent::Columns) {
            const int64_t v = c.row + dr;
            if (v < 1 || v > types::kMaxRows) return false;
            c.row = static_cast<uint32_t>(v);
        }
        if (!c.col_abs && dc != 0 && extent != ast::RefExtent::Rows) {
            const int64_t v = c.col + dc;
            if (v < 1 || v > types::kMaxCols) return false;
            c.col = static_cast<uint32_t>(v);
        }
        return true;
    };

    std::vector<Patch> patches;
    for (const RefOccurrence& r : parsed->refs) {
        RefOccurrence moved = r;
        bool ok = move_corner(moved.start, r.extent);
        if (r.is_range()) ok = move_corner(moved.end, r.extent) && ok;
        if (!ok) {
            patches.push_back(ref_error_patch(r.span));
            continue;
        }
        if (!r.is_range()) {
            if (!(moved.start == r.start)) patches.push_back(corner_patch(r.span, moved.start));
        } else {
            patch_changed_corners(r, moved, patches);
        }
    }
    if (patches.empty()) return std::string(prepared);
    return apply_patches(prepared, std::move(patches));
}

namespace {

bool ident_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c >= 0x80;
}
bool letter_byte(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digit_byte(unsigned char c) { return c >= '0' && c <= '9'; }

// One part of a lexical reference: "$"? then letters (a column) or digits (a row).
struct LexPart {
    bool abs = false;
    size_t begin = 0, end = 0;  // the run without the "$"
};

size_t scan_run(std::string_view t, size_t i, bool letters) {
    while (i < t.size() && (letters ? letter_byte(t[i]) : digit_byte(t[i]))) ++i;
    return i;
}

}  // namespace

std::string translate_formula_lexically(std::string_view text, int64_t drow, int64_t dcol) {
    const std::string_view t = parser::prepare_formula(text);
    const int64_t dr = clamp_offset(drow), dc = clamp_offset(dcol);
    std::string out;
    out.reserve(t.size() + 8);
    // The moved value of a column or row, or nothing when it leaves the grid.
    auto moved = [](int64_t v, bool abs, int64_t d, int64_t max) -> std::optional<int64_t> {
        if (abs || d == 0) return v;
        v += d;
        if (v < 1 || v > max) return std::nullopt;
        return v;
    };
    auto column_of = [&](const LexPart& p) {
        int64_t col = 0;
        for (size_t k = p.begin; k < p.end; ++k) col = col * 26 + (static_cast<unsigned char>(t[k]) | 0x20) - 'a' + 1;
        return col;
    };
    auto row_of = [&](const LexPart& p) {
        int64_t row = 0;
        for (size_t k = p.begin; k < p.end && row <= types::kMaxRows; ++k) row = row * 10 + (t[k] - '0');
        return row;
    };
    auto part_at = [&](size_t i, bool letters, LexPart& p) {
        p.abs = i < t.size() && t[i] == '$';
        p.begin = p.abs ? i + 1 : i;
        p.end = scan_run(t, p.begin, letters);
        return p.end > p.begin;
    };
    auto append_col = [&](bool abs, int64_t col) {
        if (abs) out += '$';
        types::append_col_letters(out, static_cast<uint32_t>(col));
    };
    auto append_row = [&](bool abs, int64_t row) {
        if (abs) out += '$';
        out += std::to_string(row);
    };
    // Whether a reference ending at `end` stands alone on its right.
    auto ends_alone = [&](size_t end) {
        if (end >= t.size()) return true;
        const unsigned char c = static_cast<unsigned char>(t[end]);
        return !ident_byte(c) && c != '(' && c != '!' && c != '$' && c != '[';
    };

    size_t i = 0;
    int bracket_depth = 0;
    while (i < t.size()) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (c == '"' || (c == '\'' && bracket_depth == 0)) {
            // A string literal or a quoted sheet name, with its doubled quotes, copied whole.
            size_t j = i + 1;
            while (j < t.size()) {
                if (t[j] == static_cast<char>(c)) {
                    if (j + 1 < t.size() && t[j + 1] == static_cast<char>(c)) {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            out.append(t.substr(i, j - i));
            i = j;
            continue;
        }
        if (c == '[') ++bracket_depth;
        if (c == ']' && bracket_depth > 0) --bracket_depth;
        const bool starts_token = i == 0 || !ident_byte(static_cast<unsigned char>(t[i - 1]));
        if (bracket_depth == 0 && starts_token && (c == '$' || letter_byte(c) || digit_byte(c))) {
            LexPart col, row, col2, row2;
            // A cell: "$"? letters "$"? digits; with ":" and a second cell, a range, which
            // becomes "#REF!" as a whole when either corner leaves the grid.
            auto cell_at = [&](size_t at, LexPart& c, LexPart& r) {
                if (!part_at(at, true, c) || !part_at(c.end, false, r) || c.end - c.begin > 3 || !ends_alone(r.end))
                    return false;
                const int64_t cv = column_of(c), rv = row_of(r);
                return cv <= types::kMaxCols && rv >= 1 && rv <= types::kMaxRows;
            };
            if (cell_at(i, col, row)) {
                size_t end = row.end;
                bool range = false;
                size_t k = row.end;
                while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
                if (k < t.size() && t[k] == ':') {
                    ++k;
                    while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
                    range = cell_at(k, col2, row2);
                    if (range) end = row2.end;
                }
                auto nc = moved(column_of(col), col.abs, dc, types::kMaxCols);
                auto nr = moved(row_of(row), row.abs, dr, types::kMaxRows);
                std::optional<int64_t> nc2, nr2;
                if (range) {
                    nc2 = moved(column_of(col2), col2.abs, dc, types::kMaxCols);
                    nr2 = moved(row_of(row2), row2.abs, dr, types::kMaxRows);
                }
                if (!nc || !nr || (range && (!nc2 || !nr2))) {
                    out += "#REF!";
                } else {
                    append_col(col.abs, *nc);
                    append_row(row.abs, *nr);
                    if (range) {
                        out.append(t.substr(row.end, col2.begin - (col2.abs ? 1 : 0) - row.end));
                        append_col(col2.abs, *nc2);
                        append_row(row2.abs, *nr2);
                    }
                }
                i = end;
                continue;
            }
            // Whole columns "A:C" or whole rows "1:3".
            for (bool letters : {true, false}) {
                LexPart a, b;
                if (!part_at(i, letters, a) || a.end >= t.size() || t[a.end] != ':') continue;
                if (!part_at(a.end + 1, letters, b) || !ends_alone(b.end)) continue;
                const int64_t max = letters ? types::kMaxCols : types::kMaxRows;
                const int64_t av = letters ? column_of(a) : row_of(a), bv = letters ? column_of(b) : row_of(b);
                if ((letters && (a.end - a.begin > 3 || b.end - b.begin > 3)) || av < 1 || bv < 1 || av > max || bv > max)
                    continue;
                const int64_t d = letters ? dc : dr;
                auto na = moved(av, a.abs, d, max), nb = moved(bv, b.abs, d, max);
                if (!na || !nb) {
                    out += "#REF!";
                } else if (letters) {
                    append_col(a.abs, *na);
                    out += ':';
                    append_col(b.abs, *nb);
                } else {
                    append_row(a.abs, *na);
                    out += ':';
                    append_row(b.abs, *nb);
                }
                i = b.end;
                goto next;
            }
            {
                // Not a reference: copy the whole identifier-like run.
                size_t j = i + 1;
                while (j < t.size() && (ident_byte(static_cast<unsigned char>(t[j])) || t[j] == '$')) ++j;
                out.append(t.substr(i, j - i));
                i = j;
                continue;
            }
        }
        out += static_cast<char>(c);
        ++i;
    next:;
    }
    return out;
}

std::string with_original_surroundings(std::string_view original, std::string_view rewritten) {
    const std::string_view prepared = parser::prepare_formula(original);
    const size_t head = static_cast<size_t>(prepared.data() - original.data());
    std::string out(original.substr(0, head));
    out += rewritten;
    out += original.substr(head + prepared.size());
    return out;
}

}  // namespace korvane::formula::rewrite
