// Pivot cache definitions: the worksheet source's sheet after renames, the source sheet and
// range on request, the refresh-on-load flag and the captions of cache fields; the source range
// and the pivot tables' locations after row and column edits. Cache records and pivot table
// layouts are never touched.
#include <algorithm>
#include <charconv>
#include <functional>

#include "base/unicode.hpp"
#include "xml/text.hpp"
#include "xml/unescape.hpp"
#include "types/a1.hpp"
#include "writer/package_relationships.hpp"
#include "writer/part_rewriters.hpp"
#include "xml/splice.hpp"

namespace korvane::writer {

using namespace reader::splice;

Result<std::string> rewrite_pivot_cache_sheet_refs(std::string_view part_text, const SheetRenames& renames) {
    if (renames.empty()) return std::string(part_text);
    std::string out;
    out.reserve(part_text.size() + 32);
    size_t pos = 0, scan = 0;
    while ((scan = part_text.find("<worksheetSource", scan)) != npos) {
        size_t gt = tag_end(part_text, scan);
        if (gt == npos) return fail("pivot worksheetSource element is unterminated");
        std::string_view tag = part_text.substr(scan, gt + 1 - scan);
        AttrValue a = find_attr(tag, "sheet");
        if (a.status == AttrStatus::Malformed) return fail("pivot worksheetSource sheet attribute is malformed");
        if (a.status == AttrStatus::Unterminated) return fail("pivot worksheetSource sheet attribute is unterminated");
        if (a.status == AttrStatus::Found) {
            std::string key = unicode::to_lower(reader::xml_unescape(tag.substr(a.begin, a.end - a.begin)));
            auto it = renames.find(key);
            if (it != renames.end()) {
                out.append(part_text.substr(pos, scan + a.begin - pos));
                reader::append_xml_escaped(out, it->second);
                pos = scan + a.end;
            }
        }
        scan = gt + 1;
    }
    out.append(part_text.substr(pos));
    return out;
}

Result<std::string> rewrite_pivot_worksheet_source(std::string_view part_text,
                                                   const std::optional<std::string>& sheet,
                                                   const std::optional<std::string>& reference) {
    size_t source = part_text.find("<cacheSource");
    if (source == npos) return fail("Pivot cache is missing <cacheSource>");
    size_t source_end = part_text.find("</cacheSource>", source);
    if (source_end == npos) return fail("Pivot cacheSource element is unterminated");
    size_t ws = part_text.find("<worksheetSource", source);
    if (ws == npos) return fail("Pivot cache is missing <worksheetSource>");
    if (ws >= source_end) return fail("Pivot cache is missing worksheet-backed source");
    size_t gt = tag_end(part_text, ws);
    if (gt == npos) return fail("Pivot worksheetSource element is unterminated");
    std::string tag(part_text.substr(ws, gt + 1 - ws));
    auto set = [&](std::string_view name, const std::string& value) -> Status {
        const std::string n(name);
        auto r = set_attr(tag, name, reader::xml_escape(value),
                          AttrMessages{"Pivot worksheetSource is missing " + n + " attribute",
                                       "Pivot worksheetSource " + n + " attribute is malformed",
                                       "Pivot worksheetSource " + n + " attribute is unterminated"},
                          false);
        if (!r) return fail(std::move(r.error()));
        tag = std::move(*r);
        return {};
    };
    if (sheet)
        if (auto st = set("sheet", *sheet); !st) return fail(st.error());
    if (reference)
        if (auto st = set("ref", *reference); !st) return fail(st.error());
    return replace_range(part_text, ws, gt + 1, tag);
}

Result<std::string> rewrite_pivot_cache_refresh_on_load(std::string_view part_text, bool refresh_on_load) {
    size_t def = part_text.find("<pivotCacheDefinition");
    if (def == npos) return fail("Pivot cache is missing <pivotCacheDefinition>");
    size_t gt = tag_end(part_text, def);
    if (gt == npos) return fail("Pivot cache definition element is unterminated");
    std::string_view tag = part_text.substr(def, gt + 1 - def);
    const std::string_view value = refresh_on_load ? "1" : "0";
    AttrValue a = find_attr(tag, "refreshOnLoad");
    std::string changed;
    switch (a.status) {
        case AttrStatus::Malformed: return fail("Pivot refreshOnLoad attribute is malformed");
        case AttrStatus::Unterminated: return fail("Pivot refreshOnLoad attribute is unterminated");
        case AttrStatus::Found: changed = replace_range(tag, a.begin, a.end, value); break;
        case AttrStatus::Missing: {
            // Before the start tag's final '>', after all its declarations and attributes.
            changed = replace_range(tag, tag.size() - (tag_self_closing(tag) ? 2 : 1),
                                    tag.size() - (tag_self_closing(tag) ? 2 : 1),
                                    " refreshOnLoad=\"" + std::string(value) + "\"");
            break;
        }
    }
    return replace_range(part_text, def, gt + 1, changed);
}

Result<std::string> rewrite_pivot_cache_field_captions(std::string_view part_text,
                                                       const std::map<uint64_t, std::string>& captions) {
    size_t fields = part_text.find("<cacheFields");
    if (fields == npos) return fail("Pivot cache is missing <cacheFields>");
    size_t fields_end = part_text.find("</cacheFields>", fields);
    if (fields_end == npos) return fail("Pivot cacheFields element is unterminated");
    if (captions.empty()) return std::string(part_text);
    // The start tags of the fields, counted once inside the cacheFields element: a caption edit
    // changes nothing outside its own tag, so the earlier tags stay where they are.
    std::string_view region = part_text.substr(0, fields_end + 14);
    std::vector<Span> tags;
    bool unterminated = false;
    size_t pos = fields + 12;
    const uint64_t wanted = captions.rbegin()->first + 1;
    while (tags.size() < wanted) {
        size_t p = pos;
        for (;;) {
            p = region.find("<cacheField", p);
            if (p == npos) break;
            size_t after = p + 11;
            if (after < region.size() && (is_xml_space(region[after]) || region[after] == '>')) break;
            ++p;
        }
        if (p == npos) break;
        size_t gt = tag_end(region, p);
        if (gt == npos) {
            unterminated = true;
            break;
        }
        tags.push_back(Span{p, gt + 1});
        pos = gt + 1;
    }
    std::vector<std::pair<size_t, std::string>> replaced;
    for (auto it = captions.rbegin(); it != captions.rend(); ++it) {
        if (it->first >= tags.size()) {
            if (unterminated) return fail("Pivot cacheField element is unterminated");
            return fail(with_number("Pivot cache field index ", it->first, " is out of range"));
        }
        const Span s = tags[it->first];
        auto tag = set_attr(part_text.substr(s.begin, s.end - s.begin), "name", reader::xml_escape(it->second),
                            AttrMessages{"Pivot cacheField is missing name attribute", "Pivot cacheField name attribute is malformed",
                                         "Pivot cacheField name attribute is unterminated"},
                            false);
        if (!tag) return fail(std::move(tag.error()));
        replaced.emplace_back(it->first, std::move(*tag));
    }
    std::string out;
    out.reserve(part_text.size() + 64);
    size_t at = 0;
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
        const Span s = tags[it->first];
        out.append(part_text.substr(at, s.begin - at));
        out.append(it->second);
        at = s.end;
    }
    out.append(part_text.substr(at));
    return out;
}

}  // namespace korvane::writer

namespace korvane::writer {
namespace {

using namespace reader::splice;

// An inclusive band of rows or columns.
struct Band {
    uint32_t first = 0;
    uint32_t last = 0;
};

// The band after one edit along its own axis: moved, grown or shrunk as `grow_inside` allows;
// none when the edit cuts through it in a way that is refused.
//  - cells (a pivot table): an insertion strictly inside or a deletion that meets it is refused;
//  - a source range (grow_inside): an insertion after its first row or column grows it, a
//    deletion inside shrinks it, one that takes its first row or column is refused.
std::optional<Band> band_after(Band b, const formula::rewrite::StructuralEdit& e, bool grow_inside, uint32_t limit) {
    if (e.count == 0) return b;
    const uint64_t at = e.at, n = e.count, last_deleted = at + n - 1;
    if (!e.deletes) {
        if (at <= b.first) {
            if (uint64_t(b.last) + n > limit) return std::nullopt;
            return Band{uint32_t(b.first + n), uint32_t(b.last + n)};
        }
        if (at > b.last) return b;
        if (!grow_inside) return std::nullopt;
        if (uint64_t(b.last) + n > limit) return std::nullopt;
        return Band{b.first, uint32_t(b.last + n)};
    }
    if (last_deleted < b.first) return Band{uint32_t(b.first - n), uint32_t(b.last - n)};
    if (at > b.last) return b;
    if (!grow_inside || at <= b.first) return std::nullopt;
    // Rows or columns after the first, inside the band and perhaps beyond it.
    const uint64_t removed = std::min<uint64_t>(last_deleted, b.last) - at + 1;
    return Band{b.first, uint32_t(b.last - removed)};
}

// The range text of `ref` (A1:C9 or a single cell) after the edits that `of_sheet` picks; none
// when one is refused. A pivot cache's `source` grows and shrinks by rows inside it (never by
// columns: they are the cache's fields); a pivot table's cells never do.
std::optional<std::string> range_after(std::string_view ref, std::span<const ChartRowColumnEdit> edits,
                                       const std::function<bool(const ChartRowColumnEdit&)>& of_sheet, bool source) {
    const auto range = types::parse_range_addr(ref);
    if (!range) return std::nullopt;
    Band rows{std::min(range->first.row, range->second.row), std::max(range->first.row, range->second.row)};
    Band cols{std::min(range->first.col, range->second.col), std::max(range->first.col, range->second.col)};
    if (rows.first == 0 || cols.first == 0) return std::nullopt;
    for (const auto& e : edits) {
        if (!of_sheet(e)) continue;
        Band& b = e.edit.rows ? rows : cols;
        // A source grows or shrinks only by data rows: its columns are the cache's fields.
        const bool grow = source && e.edit.rows;
        const auto next = band_after(b, e.edit, grow, e.edit.rows ? types::kMaxRows : types::kMaxCols);
        if (!next) return std::nullopt;
        b = *next;
    }
    if (rows.first == rows.last && cols.first == cols.last && ref.find(':') == std::string_view::npos)
        return types::cell_name(rows.first, cols.first);
    return types::cell_name(rows.first, cols.first) + ":" + types::cell_name(rows.last, cols.last);
}

std::optional<uint32_t> unsigned_attr(std::string_view tag, std::string_view name) {
    const AttrValue a = find_attr(tag, name);
    if (a.status != AttrStatus::Found) return std::nullopt;
    uint32_t v = 0;
    const std::string_view text = tag.substr(a.begin, a.end - a.begin);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

auto refused() { return fail(std::string(kStructuralEditRejected)); }

}  // namespace

Result<std::string> shift_pivot_cache_source(std::string_view part_text, std::span<const ChartRowColumnEdit> edits) {
    if (edits.empty()) return std::string(part_text);
    const size_t source = find_named(part_text, "<cacheSource");
    if (source == npos) return std::string(part_text);
    const size_t ws = find_named(part_text, "<worksheetSource", source);
    if (ws == npos) return std::string(part_text);
    const size_t gt = tag_end(part_text, ws);
    if (gt == npos) return fail("Pivot worksheetSource element is unterminated");
    const std::string_view tag = part_text.substr(ws, gt + 1 - ws);
    const AttrValue ref = find_attr(tag, "ref");
    // A source given by a defined name or a table follows the model's names and tables; one in
    // another workbook (r:id) is not this workbook's cells.
    if (ref.status == AttrStatus::Missing) return std::string(part_text);
    if (ref.status != AttrStatus::Found) return fail("Pivot worksheetSource ref attribute is malformed");
    if (find_attr(tag, "r:id").status != AttrStatus::Missing) return std::string(part_text);
    const AttrValue sheet = find_attr(tag, "sheet");
    if (sheet.status != AttrStatus::Found) {
        return refused();
    }
    const std::string key = unicode::to_lower(reader::xml_unescape(tag.substr(sheet.begin, sheet.end - sheet.begin)));
    const std::string old_ref = reader::xml_unescape(tag.substr(ref.begin, ref.end - ref.begin));
    bool touched = false;
    for (const auto& e : edits) touched = touched || e.sheet_key == key;
    if (!touched) return std::string(part_text);
    const auto moved = range_after(old_ref, edits, [&](const ChartRowColumnEdit& e) { return e.sheet_key == key; },
                                   true);
    if (!moved) {
        return refused();
    }
    if (*moved == old_ref) return std::string(part_text);
    return replace_range(part_text, ws + ref.begin, ws + ref.end, *moved);
}

Result<std::string> shift_pivot_table_location(std::string_view part_text, std::string_view sheet_key,
                                               std::span<const ChartRowColumnEdit> edits) {
    bool touched = false;
    for (const auto& e : edits) touched = touched || e.sheet_key == sheet_key;
    if (!touched) return std::string(part_text);
    const size_t loc = find_named(part_text, "<location");
    if (loc == npos) return fail("Pivot table is missing <location>");
    const size_t gt = tag_end(part_text, loc);
    if (gt == npos) return fail("Pivot location element is unterminated");
    const std::string_view tag = part_text.substr(loc, gt + 1 - loc);
    const AttrValue ref = find_attr(tag, "ref");
    if (ref.status != AttrStatus::Found) return fail("Pivot location is missing ref attribute");
    const std::string old_ref = reader::xml_unescape(tag.substr(ref.begin, ref.end - ref.begin));
    const auto range = types::parse_range_addr(old_ref);
    if (!range) {
        return refused();
    }
    auto of_sheet = [&](const ChartRowColumnEdit& e) { return e.sheet_key == sheet_key; };
    // The report filters stand above the table (one row each, and a blank row before the
    // table), in as many columns as they take (a label and a value each, a blank column
    // between groups): no edit may cut through them either.
    const uint32_t page_rows = unsigned_attr(tag, "rowPageCount").value_or(0);
    const uint32_t page_cols = unsigned_attr(tag, "colPageCount").value_or(0);
    const uint32_t first_row = std::min(range->first.row, range->second.row);
    const uint32_t last_row = std::max(range->first.row, range->second.row);
    const uint32_t first_col = std::min(range->first.col, range->second.col);
    const uint32_t last_col = std::max(range->first.col, range->second.col);
    if (first_row == 0 || first_col == 0) {
        return refused();
    }
    const uint32_t top = page_rows > 0 ? uint32_t(std::max<int64_t>(1, int64_t(first_row) - page_rows - 1)) : first_row;
    const uint32_t right =
        page_cols > 0 ? uint32_t(std::min<uint64_t>(types::kMaxCols, std::max<uint64_t>(last_col, uint64_t(first_col) + 3 * uint64_t(page_cols) - 2)))
                      : last_col;
    const std::string area = types::cell_name(top, first_col) + ":" + types::cell_name(last_row, right);
    const auto moved_area = range_after(area, edits, of_sheet, false);
    const auto moved = range_after(old_ref, edits, of_sheet, false);
    if (!moved_area || !moved) {
        return refused();
    }
    if (*moved == old_ref) return std::string(part_text);
    return replace_range(part_text, loc + ref.begin, loc + ref.end, *moved);
}

}  // namespace korvane::writer
