// Style tables (see style_tables.hpp).
#include "writer/style_tables.hpp"

#include <algorithm>

#include "reader/reader.hpp"
#include "xml/attrs.hpp"
#include "xml/spans.hpp"
#include "xml/text.hpp"

namespace korvane::writer {

// Turns style edits into indices of record lists and puts the grown lists back into the stylesheet
// text. Extraction fills the lists from the source, an edit changes a copy of a base xf and finds
// or appends the result, and reserialization swaps whole table elements in the text. Lists grow
// only at their end, so indices already handed out keep their meaning, and writing back has to
// come after the last edit. Number formats run beside this: NumberFormats gives out the ids and
// collects new elements, which rewrite_num_fmts then splices in.
const std::string_view kDefaultStylesheet =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n"
    "<fonts><font/></fonts>\n"
    "<fills><fill><patternFill/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>\n"
    "<borders><border/></borders>\n"
    "<cellStyleXfs><xf/></cellStyleXfs>\n"
    "<cellXfs><xf/></cellXfs>\n"
    "<cellStyles><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>\n"
    "</styleSheet>\n";

namespace {

RecordList records_or_default(std::string_view text, std::string_view container, std::string_view record,
                              std::string_view fallback) {
    // A missing container and one without records are treated alike: the fallback becomes record
    // 0, so a list made here is not empty and index 0 resolves.
    auto list = reader::extract_records(text, container, record);
    if (list.empty()) list.emplace_back(fallback);
    return RecordList(std::move(list));
}

// Replaces the first element of that name by `element`, or inserts it before the anchor.
std::string replace_or_insert(std::string_view text, std::string_view name, std::string_view element,
                              std::string_view anchor) {
    std::string out(text);
    if (auto old = reader::extract_raw_element(text, name)) {
        // The old element was taken from text, so it is located in the copy by its content before
        // being replaced.
        size_t at = out.find(*old);
        if (at != std::string::npos) out.replace(at, old->size(), element);
        return out;
    }
    // Anchors such as "<fills" are open-ended so that they match a tag with or without attributes.
    // When the anchor is absent too, the text comes back unchanged.
    size_t at = out.find(anchor);
    if (at != std::string::npos) out.insert(at, element);
    return out;
}

std::string table_element(std::string_view name, const RecordList& list) {
    std::string out = "<";
    out += name;
    out += " count=\"";
    // The count is taken from the list itself, so it agrees with the records written even after
    // appends.
    out += std::to_string(list.size());
    out += "\">";
    for (const auto& r : list.records()) out += r;
    out += "</";
    out += name;
    out += ">";
    return out;
}

}  // namespace

RecordList::RecordList(std::vector<std::string> records) : records_(std::move(records)) {
    // try_emplace keeps the first position of a repeated text: records A, B, A index A as 0 and B
    // as 1. The duplicate still stays in records_, because removing it would shift the indices
    // that existing cells use.
    for (size_t i = 0; i < records_.size(); ++i) first_.try_emplace(records_[i], static_cast<uint32_t>(i));
}

uint32_t RecordList::find_or_append(std::string text) {
    auto it = first_.find(text);
    if (it != first_.end()) return it->second;
    uint32_t index = static_cast<uint32_t>(records_.size());
    // The index entry copies the text before the vector takes it by move; in the opposite order a
    // moved-from string would be indexed.
    first_.emplace(text, index);
    records_.push_back(std::move(text));
    return index;
}

StyleTables extract_style_tables(std::string_view stylesheet) {
    return StyleTables{
        records_or_default(stylesheet, "fonts", "font", kDefaultFont),
        records_or_default(stylesheet, "fills", "fill", kDefaultFill),
        records_or_default(stylesheet, "borders", "border", kDefaultBorder),
        records_or_default(stylesheet, "cellXfs", "xf", kDefaultCellFormat),
    };
}

RecordList extract_cell_formats(std::string_view stylesheet) {
    return records_or_default(stylesheet, "cellXfs", "xf", kDefaultCellFormat);
}

// Unlike the other extractors this one adds no default record, so the result can be empty;
// apply_style_edit_to_xf checks the bound before it reads from it.
std::vector<std::string> extract_named_style_formats(std::string_view stylesheet) {
    return reader::extract_records(stylesheet, "cellStyleXfs", "xf");
}

// Works on a copy of the base xf, so other cells that use the base index keep their format. The
// named style goes first because it replaces the whole xf, and the other parts of the edit are
// then laid over it. That is also the only step here that returns a failure, and it comes before
// any append, so a failed edit leaves all lists as they were.
Result<uint32_t> apply_style_edit_to_xf(uint32_t base, const reader::StyleAttrEdit& edit, RecordList& cell_formats,
                                        RecordList& fonts, RecordList& fills, RecordList& borders,
                                        std::span<const std::string> named_formats, std::string_view stylesheet) {
    std::string xf(cell_formats.at_or(base, kDefaultCellFormat));
    if (edit.named_style) {
        auto xf_id = reader::named_style_xf_id(stylesheet, *edit.named_style);
        if (!xf_id) return fail("named style '" + *edit.named_style + "' not found in this file's <cellStyles>");
        // The base xf is dropped entirely here. An id past the end of the named formats starts
        // from the default format but is still written as xfId below.
        xf = *xf_id < named_formats.size() ? named_formats[*xf_id] : std::string(kDefaultCellFormat);
        xf = reader::with_attr(xf, "xfId", std::to_string(*xf_id));
    }
    if (edit.font) {
        // The id is read from the xf as it now stands, so after a named style the edit builds on
        // that style's font. With fontId 2 in a list of 5 fonts, an edited text not yet listed is
        // appended as 5 and fontId becomes 5; record 2 stays as it was for its other users.
        uint32_t id = reader::span_attr_u32(xf, "fontId");
        std::string font = reader::with_font_edit(fonts.at_or(id, kDefaultFont), *edit.font);
        uint32_t index = fonts.find_or_append(std::move(font));
        xf = reader::with_attr(xf, "fontId", std::to_string(index));
        xf = reader::with_attr(xf, "applyFont", "1");
    }
    // The fill is written from scratch, without reading the old fillId, so nothing of the previous
    // pattern or colours carries over.
    if (edit.fill) {
        // An empty colour removes the fill (a macro's xlNone): the pattern "none" record.
        std::string fill = edit.fill->empty()
                               ? std::string("<fill><patternFill patternType=\"none\"/></fill>")
                               : "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"" +
                                     reader::xml_escape(*edit.fill) + "\"/><bgColor indexed=\"64\"/></patternFill></fill>";
        uint32_t index = fills.find_or_append(std::move(fill));
        xf = reader::with_attr(xf, "fillId", std::to_string(index));
        xf = reader::with_attr(xf, "applyFill", "1");
    }
    if (edit.border) {
        uint32_t id = reader::span_attr_u32(xf, "borderId");
        std::string border = reader::with_border_edit(borders.at_or(id, kDefaultBorder), *edit.border);
        uint32_t index = borders.find_or_append(std::move(border));
        xf = reader::with_attr(xf, "borderId", std::to_string(index));
        xf = reader::with_attr(xf, "applyBorder", "1");
    }
    // The schema wants alignment before protection inside an xf; with_ordered_child is given this
    // order to place either child when the other is already there.
    static constexpr std::string_view kChildOrder[] = {"alignment", "protection"};
    if (edit.alignment) {
        std::string span = reader::merged_alignment_span(xf, *edit.alignment);
        xf = reader::with_ordered_child(xf, "alignment", kChildOrder, std::string_view(span));
        xf = reader::with_attr(xf, "applyAlignment", "1");
    }
    if (edit.has_protection()) {
        std::string span = reader::merged_protection_span(xf, edit.locked, edit.hidden);
        xf = reader::with_ordered_child(xf, "protection", kChildOrder, std::string_view(span));
        xf = reader::with_attr(xf, "applyProtection", "1");
    }
    // An edit whose result equals an existing xf returns that index, so applying the same edit to
    // many cells adds at most one record.
    return cell_formats.find_or_append(std::move(xf));
}

std::string reserialize_cell_xfs(std::string_view stylesheet, const RecordList& cell_formats) {
    return replace_or_insert(stylesheet, "cellXfs", table_element("cellXfs", cell_formats), "</styleSheet>");
}

std::string reserialize_style_tables(std::string_view stylesheet, const RecordList& fonts, const RecordList& fills,
                                     const RecordList& borders, const RecordList& cell_formats) {
    // Each call must take the text returned by the one before, or the earlier replacement would be
    // lost. The anchors follow the schema's order of fonts, fills, borders and cellStyleXfs, so
    // that a table which was absent lands ahead of its successor.
    std::string text = replace_or_insert(stylesheet, "fonts", table_element("fonts", fonts), "<fills");
    text = replace_or_insert(text, "fills", table_element("fills", fills), "<borders");
    text = replace_or_insert(text, "borders", table_element("borders", borders), "<cellStyleXfs");
    return reserialize_cell_xfs(text, cell_formats);
}

std::optional<uint32_t> builtin_number_format_id(std::string_view code) {
    return reader::builtin_number_format_id(code);
}

NumberFormats::NumberFormats(std::map<uint32_t, std::string> custom) : custom_(std::move(custom)) {
    // The map is walked in ascending id order and try_emplace keeps the first entry, so when two
    // ids share a code the lowest id is the one reused.
    for (const auto& [id, code] : custom_) by_code_.try_emplace(code, id);
}

uint32_t NumberFormats::id_of(const std::string& code) {
    if (auto it = by_code_.find(code); it != by_code_.end()) return it->second;
    if (auto id = builtin_number_format_id(code)) return *id;
    // Custom ids start at 164, the lower ones being left to built-in formats. A largest id of 170
    // gives 171, while a largest id of 50 still gives 164. The empty case is separate because
    // rbegin has no element to read there.
    uint32_t id = custom_.empty() ? 164 : std::max<uint32_t>(164, custom_.rbegin()->first + 1);
    // The three records must be updated together: custom_ moves the next id on and feeds the
    // count, by_code_ makes a second request return this id, and new_elements_ holds the text to
    // be written.
    custom_.emplace(id, code);
    by_code_.emplace(code, id);
    new_elements_ += "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" + reader::xml_escape(code) + "\"/>";
    return id;
}

uint32_t apply_number_format_to_xf(uint32_t base, uint32_t format_id, RecordList& cell_formats) {
    std::string xf = reader::with_attr(cell_formats.at_or(base, kDefaultCellFormat), "numFmtId", std::to_string(format_id));
    return cell_formats.find_or_append(std::move(xf));
}

std::string rewrite_num_fmts(std::string_view stylesheet, const NumberFormats& formats) {
    if (!formats.created_any()) return std::string(stylesheet);
    // This counts the source's custom formats as well as the created ones, matching the old
    // content plus the additions.
    std::string count = std::to_string(formats.custom_count());
    std::string out(stylesheet);
    if (auto old = reader::extract_raw_element(stylesheet, "numFmts")) {
        std::string_view el = *old;
        size_t gt = el.find('>');
        // For a self-closed `<numFmts count="0"/>` the '>' is the last character and no closing
        // tag is found, so both bounds equal the element's size. The old content is then empty and
        // only the new elements are written.
        size_t inner_start = gt == std::string_view::npos ? el.size() : gt + 1;
        size_t close = el.rfind("</numFmts>");
        size_t inner_end = close == std::string_view::npos || close < inner_start ? el.size() : close;
        std::string element = "<numFmts count=\"" + count + "\">" +
                              std::string(el.substr(inner_start, inner_end - inner_start)) + formats.new_elements() +
                              "</numFmts>";
        size_t at = out.find(el);
        if (at != std::string::npos) out.replace(at, el.size(), element);
        return out;
    }
    size_t at = out.find("<fonts");
    if (at != std::string::npos) out.insert(at, "<numFmts count=\"" + count + "\">" + formats.new_elements() + "</numFmts>");
    return out;
}

}  // namespace korvane::writer
