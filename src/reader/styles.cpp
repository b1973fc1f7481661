/*
 * Turns the XML of a style part into lookup tables and answers questions about number formats.
 * xlsx_styles cuts the part into raw records, then resolves each cellXfs record by using its font,
 * fill and border ids as indexes into the lists of those records. A separate scan collects
 * number-format ids and custom codes; an id is looked up among the custom codes first, then in the
 * built-in table, and the code found is classified by walking its characters. An id that is
 * missing or out of range leaves the fields that depend on it unset.
 */
#include "reader/styles.hpp"

#include "base/numtext.hpp"
#include "xml/scanner.hpp"
#include "xml/spans.hpp"

namespace korvane::reader {

namespace {

struct BuiltinFormat {
    uint32_t id;
    std::string_view code;
};

// Ids 23 to 36 have no entry, nor has 0, which builtin_number_format_id handles itself. No code
// occurs twice, so the lookup from code to id is unambiguous. The backslash between two question
// marks is only C++ escaping against trigraphs; the stored code has plain question marks.
constexpr BuiltinFormat kBuiltinFormats[] = {
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {5, "$#,##0;($#,##0)"},
    {6, "$#,##0;[Red]($#,##0)"},
    {7, "$#,##0.00;($#,##0.00)"},
    {8, "$#,##0.00;[Red]($#,##0.00)"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/??"},
    {14, "m/d/yyyy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yyyy h:mm"},
    {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"},
    {39, "#,##0.00;(#,##0.00)"},
    {40, "#,##0.00;[Red](#,##0.00)"},
    {41, "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)"},
    {42, "_($* #,##0_);_($* (#,##0);_($* \"-\"_);_(@_)"},
    {43, "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"?\?_);_(@_)"},
    {44, "_($* #,##0.00_);_($* (#,##0.00);_($* \"-\"?\?_);_(@_)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mm:ss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
};

// Only a literal rgb attribute counts; a colour given by theme or palette index gives nothing.
std::optional<std::string> rgb_of(const Ev& ev) {
    if (auto v = ev.attr_value("rgb")) return v->str();
    return std::nullopt;
}

// b, i and u are on unless val turns them off ("0"/"false" for b and i, "none" for u).
bool flag_on(const Ev& ev, bool underline) {
    auto val = ev.attr_value("val");
    if (!val) return true;
    if (underline) return val->view() != "none";
    return val->view() != "0" && val->view() != "false";
}

}  // namespace

// Id 0 (General) gives nothing here, and number_format_kinds_by_xf then falls back to a plain
// number.
std::optional<std::string_view> builtin_number_format(uint32_t id) {
    for (const auto& f : kBuiltinFormats)
        if (f.id == id) return f.code;
    return std::nullopt;
}

// The text must match exactly: "0.00" gives 2, but "general" in lower case gives nothing.
std::optional<uint32_t> builtin_number_format_id(std::string_view code) {
    if (code == "General") return 0;
    for (const auto& f : kBuiltinFormats)
        if (f.code == code) return f.id;
    return std::nullopt;
}

// Walks the code once, collecting flags that are weighed at the end. "yyyy-mm-dd hh:mm" sets date
// at the first y and time at the first h, so it is DateTime; "0.00" sets nothing and is a Number;
// "[h]:mm:ss" sets elapsed at the bracket and time at the s, and elapsed wins.
NumberFormatClass classify_number_format(std::string_view code) {
    const auto lower = [](char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    NumberFormatClass out;
    bool date = false, time = false, elapsed = false;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        // A semicolon inside quotes or after a backslash is skipped by the branches below, so this
        // one really ends the first section.
        if (c == ';') break;
        if (c == '"') {
            const size_t end = code.find('"', i + 1);
            // An unclosed quote or bracket ends the scan, but the flags set so far still count.
            if (end == std::string_view::npos) break;
            // Branches that skip text leave i on the last character they used up, because the loop
            // adds one more.
            i = end;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;  // the next character is literal, a padding width or the fill character
        } else if (c == '[') {
            const size_t end = code.find(']', i + 1);
            if (end == std::string_view::npos) break;
            const std::string_view inner = code.substr(i + 1, end - i - 1);
            if (!inner.empty() && inner[0] == '$') {
                // [$â¬-407] names a currency symbol; [$-409] only a locale.
                if (inner.size() > 1 && inner[1] != '-') out.currency = true;
            } else if (!inner.empty()) {
                const char k = lower(inner[0]);
                // The whole bracket must repeat one letter: "[hh]" passes, "[Red]" fails on its
                // first letter, and "[Magenta]" starts with m but fails at the a.
                bool same = k == 'h' || k == 'm' || k == 's';
                for (char x : inner) same = same && lower(x) == k;
                elapsed = elapsed || same;
            }
            i = end;
        } else if (code.size() - i >= 7 && lower(c) == 'g' && lower(code[i + 1]) == 'e' && lower(code[i + 2]) == 'n' &&
                   lower(code[i + 3]) == 'e' && lower(code[i + 4]) == 'r' && lower(code[i + 5]) == 'a' &&
                   lower(code[i + 6]) == 'l') {
            i += 6;
        } else if (c == '$') {
            out.currency = true;
        } else {
            const char k = lower(c);
            // An m can be a month or a minute, so by itself it counts only as a date; in "mm:ss"
            // it is the s that makes the section a time.
            time = time || k == 'h' || k == 's';
            date = date || time || k == 'y' || k == 'm' || k == 'd';
        }
    }
    // The order matters, since a time also sets date, and an elapsed format usually has letters
    // outside its bracket that set time.
    out.kind = elapsed ? NumberFormatKind::Elapsed
               : time  ? NumberFormatKind::DateTime
               : date  ? NumberFormatKind::Date
                       : NumberFormatKind::Number;
    return out;
}

std::optional<std::string> resolve_number_format(uint32_t id, const std::map<uint32_t, std::string>& custom_formats) {
    if (auto it = custom_formats.find(id); it != custom_formats.end()) return it->second;
    if (auto code = builtin_number_format(id)) return std::string(*code);
    return std::nullopt;
}

// One scan serves dxf, font and fill records, because elements are matched by local name at
// whatever depth they stand.
ConditionalFormatStyle xlsx_dxf_style(std::string_view record) {
    ConditionalFormatStyle out;
    bool in_font = false;
    bool in_pattern = false;
    XmlIter it(record);
    while (const Ev* ev = it.next_ev()) {
        if (ev->kind == Ev::End) {
            if (ev->is("font")) in_font = false;
            else if (ev->is("patternFill")) in_pattern = false;
            continue;
        }
        if (!ev->is_tag()) continue;
        std::string_view name = ev->local();
        // Only a start tag opens the context. An empty font element has no content, and setting
        // the flag for it would let a later colour, such as a border's, pass for the font's.
        if (ev->kind == Ev::Start && name == "font") {
            in_font = true;
        } else if (ev->kind == Ev::Start && name == "patternFill") {
            in_pattern = true;
        } else if (name == "b") {
            // An explicit off leaves the field as it was, so the result does not tell "turned off"
            // from "not mentioned".
            if (flag_on(*ev, false)) out.bold = true;
        } else if (name == "i") {
            if (flag_on(*ev, false)) out.italic = true;
        } else if (name == "u") {
            if (flag_on(*ev, true)) out.underline = true;
        } else if (name == "color") {
            if (in_font && !out.font_color) out.font_color = rgb_of(*ev);
        } else if (name == "fgColor" || name == "bgColor") {
            // The first colour with an rgb value wins. If fgColor has only a theme colour, the
            // field stays empty and a following bgColor can still fill it.
            if (in_pattern && !out.fill_color) out.fill_color = rgb_of(*ev);
        }
    }
    return out;
}

CellStyleDef xlsx_cell_style(std::string_view xf_record, std::span<const std::string> font_records,
                             std::span<const std::string> fill_records,
                             std::span<const std::string> border_records) {
    CellStyleDef out;
    std::optional<uint64_t> font_id, fill_id, border_id;
    bool xf_seen = false;
    XmlIter it(xf_record);
    while (const Ev* ev = it.next_ev()) {
        if (!ev->is_tag()) continue;
        // The ids come from the first xf element alone.
        if (!xf_seen && ev->is("xf")) {
            xf_seen = true;
            auto id = [&](std::string_view key) -> std::optional<uint64_t> {
                if (auto v = ev->attr_value(key)) return parse_u64(v->view());
                return std::nullopt;
            };
            // An id that is absent or does not parse stays empty; there is no fallback to record
            // 0.
            font_id = id("fontId");
            fill_id = id("fillId");
            border_id = id("borderId");
        } else if (ev->is("alignment")) {
            if (auto v = ev->attr_value("horizontal")) out.horizontal_alignment = v->str();
            if (auto v = ev->attr_value("vertical")) out.vertical_alignment = v->str();
            if (auto v = ev->attr_value("wrapText")) out.wrap_text = v->view() == "true" || v->view() == "1";
        }
    }
    // The range check is made on the 64-bit value before the cast, so a huge id cannot shrink into
    // a valid index.
    if (font_id && *font_id < font_records.size()) {
        ConditionalFormatStyle f = xlsx_dxf_style(font_records[static_cast<size_t>(*font_id)]);
        out.font_color = std::move(f.font_color);
        out.bold = f.bold;
        out.italic = f.italic;
        out.underline = f.underline;
    }
    if (fill_id && *fill_id < fill_records.size())
        out.fill_color = xlsx_dxf_style(fill_records[static_cast<size_t>(*fill_id)]).fill_color;
    if (border_id && *border_id < border_records.size()) {
        // These two arrays and kSides share one order, since side_index gives the position used in
        // all three. The diagonal is not among them, so its style and colour are ignored.
        std::optional<std::string>* styles[] = {&out.border_left_style, &out.border_right_style,
                                                &out.border_top_style, &out.border_bottom_style};
        std::optional<std::string>* colors[] = {&out.border_left_color, &out.border_right_color,
                                                &out.border_top_color, &out.border_bottom_color};
        static constexpr std::string_view kSides[] = {"left", "right", "top", "bottom"};
        auto side_index = [](std::string_view name) -> int {
            for (int i = 0; i < 4; ++i)
                if (kSides[i] == name) return i;
            return -1;
        };
        int open_side = -1;  // the side element whose content is being read
        XmlIter bit(border_records[static_cast<size_t>(*border_id)]);
        while (const Ev* ev = bit.next_ev()) {
            if (ev->kind == Ev::End) {
                // Comparing the name keeps the end tag of a nested colour element from closing the
                // side.
                if (open_side >= 0 && side_index(ev->local()) == open_side) open_side = -1;
                continue;
            }
            if (!ev->is_tag()) continue;
            int side = side_index(ev->local());
            if (side >= 0) {
                if (auto v = ev->attr_value("style")) *styles[side] = v->str();
                else styles[side]->reset();
                // An empty side element has no content, so it must not stay open and claim a
                // colour that follows it.
                open_side = ev->kind == Ev::Start ? side : -1;
            } else if (ev->is("color") && open_side >= 0) {
                *colors[open_side] = rgb_of(*ev);
            }
        }
    }
    return out;
}

namespace {

// The number-format id of each cellXfs xf (when with_ids) and the custom numFmt map, in one
// scan of the part.
void scan_number_formats(std::string_view styles_xml, std::vector<std::optional<uint32_t>>* ids,
                         std::map<uint32_t, std::string>& custom) {
    bool in_cell_xfs = false;
    XmlIter it(styles_xml);
    while (const Ev* ev = it.next_ev()) {
        if (ev->kind == Ev::End) {
            if (ev->is("cellXfs")) in_cell_xfs = false;
            continue;
        }
        if (!ev->is_tag()) continue;
        std::string_view name = ev->local();
        if (name == "cellXfs") {
            if (ev->kind == Ev::Start) in_cell_xfs = true;
        } else if (name == "xf") {
            // Elements named xf also occur in cellStyleXfs; counting those would shift the indexes
            // that cells use.
            if (in_cell_xfs && ids) {
                std::optional<uint32_t> id;
                if (auto v = ev->attr_value("numFmtId")) id = parse_u32(v->view());
                // Pushed even when there is no usable id, so that the position in the list stays
                // equal to the record index.
                ids->push_back(id);
            }
        } else if (name == "numFmt") {
            auto idv = ev->attr_value("numFmtId");
            auto code = ev->attr_value("formatCode");
            if (!idv || !code) continue;
            // No check is made of where the numFmt stands, so one inside a dxf that reuses id 164
            // replaces an earlier definition of 164.
            if (auto id = parse_u32(idv->view())) custom[*id] = code->str();
        }
    }
}

}  // namespace

// The font, fill and border lists must be complete before the cellXfs loop, which indexes into
// them. dxf styles need no such lists, as they carry their own content.
StyleTables xlsx_styles(std::string_view styles_xml) {
    StyleTables out;
    auto dxfs = extract_records(styles_xml, "dxfs", "dxf");
    auto fonts = extract_records(styles_xml, "fonts", "font");
    auto fills = extract_records(styles_xml, "fills", "fill");
    auto borders = extract_records(styles_xml, "borders", "border");
    auto xfs = extract_records(styles_xml, "cellXfs", "xf");
    out.dxf_styles.reserve(dxfs.size());
    for (const auto& d : dxfs) out.dxf_styles.push_back(xlsx_dxf_style(d));
    out.cell_formats.reserve(xfs.size());
    for (const auto& xf : xfs) out.cell_formats.push_back(xlsx_cell_style(xf, fonts, fills, borders));
    scan_number_formats(styles_xml, &out.number_format_ids, out.custom_number_formats);
    return out;
}

std::map<uint32_t, std::string> custom_number_formats(std::string_view styles_xml) {
    std::map<uint32_t, std::string> out;
    // A null id list makes the scan pass over the xf records and gather the codes alone.
    scan_number_formats(styles_xml, nullptr, out);
    return out;
}

std::vector<NumberFormatKind> number_format_kinds_by_xf(std::string_view styles_xml) {
    std::vector<std::optional<uint32_t>> ids;
    std::map<uint32_t, std::string> custom;
    scan_number_formats(styles_xml, &ids, custom);
    std::map<uint32_t, NumberFormatKind> by_id;
    std::vector<NumberFormatKind> out;
    out.reserve(ids.size());
    for (const auto& id : ids) {
        NumberFormatKind kind = NumberFormatKind::Number;
        if (id) {
            // The entry starts as Number, which is what an id without a format keeps. With three
            // records of id 14, "m/d/yyyy" is classified for the first, and the other two reuse
            // Date.
            auto [it, fresh] = by_id.try_emplace(*id, NumberFormatKind::Number);
            if (fresh)
                if (auto code = resolve_number_format(*id, custom)) it->second = classify_number_format(*code).kind;
            kind = it->second;
        }
        out.push_back(kind);
    }
    return out;
}

std::optional<uint32_t> named_style_xf_id(std::string_view styles_xml, std::string_view style_name) {
    for (const auto& record : extract_records(styles_xml, "cellStyles", "cellStyle")) {
        auto tag = find_next_open_tag(record, 0);
        if (!tag) continue;
        auto attrs = parse_attrs(tag->attrs_without_slash(record));
        const Attr* name = nullptr;
        const Attr* xf_id = nullptr;
        for (const Attr& a : attrs) {
            if (!name && a.local() == "name") name = &a;
            if (!xf_id && a.local() == "xfId") xf_id = &a;
        }
        // A style with the right name but no usable xfId does not end the search; a later one of
        // the same name can still answer.
        if (!name || name->value().view() != style_name || !xf_id) continue;
        if (auto id = parse_u32(xf_id->value().view())) return id;
    }
    return std::nullopt;
}

}  // namespace korvane::reader
