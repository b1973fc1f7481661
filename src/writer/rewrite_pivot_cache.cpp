// Pivot cache definitions: the worksheet source's sheet after renames, the source sheet and
// range on request, the refresh-on-load flag and the captions of cache fields. Cache records
// and pivot table layouts are never touched.
#include "base/unicode.hpp"
#include "reader/xml_text.hpp"
#include "reader/xml_unescape.hpp"
#include "writer/part_rewriters.hpp"
#include "writer/rewrite_toolkit.hpp"

namespace korvane::writer {

using namespace splice;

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
