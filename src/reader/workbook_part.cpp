#include "reader/workbook_part.hpp"

#include <set>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "xml/scanner.hpp"

namespace korvane::reader {

std::string sheet_key(std::string_view sheet_name) { return unicode::to_lower(sheet_name); }

Status validate_workbook_sheet_elements(std::string_view workbook_xml) {
    XmlIter it(workbook_xml);
    while (const Ev* ev = it.next_ev()) {
        if (!ev->is_tag() || !ev->is("sheet")) continue;
        if (ev->kind == Ev::Start) return fail("worksheet element must be self-closing");
        if (!ev->attr("name")) return fail("worksheet is missing its name attribute");
        if (!ev->attr("id")) return fail("worksheet is missing its relationship id");
    }
    return {};
}

std::vector<SheetDecl> xlsx_workbook_sheets(std::string_view workbook_xml) {
    std::vector<SheetDecl> out;
    XmlIter it(workbook_xml);
    while (const Ev* ev = it.next_ev()) {
        if (ev->kind != Ev::Empty || !ev->is("sheet")) continue;
        auto name = ev->attr_value("name");
        auto id = ev->attr_value("id");
        if (!name || !id) continue;
        SheetDecl d;
        d.name = name->str();
        d.relationship_id = id->str();
        if (auto v = ev->attr_value("sheetId")) d.sheet_id = v->str();
        if (auto v = ev->attr_value("state")) d.state = v->str();
        out.push_back(std::move(d));
    }
    return out;
}

Status validate_workbook_sheets(std::span<const SheetDecl> sheets) {
    std::set<std::string, std::less<>> keys;
    std::set<std::string_view> rel_ids;
    std::set<std::string_view> sheet_ids;
    for (const SheetDecl& d : sheets) {
        if (unicode::trim(d.name).empty()) return fail("worksheet name must not be empty");
        if (utf8::count(d.name) > kMaxSheetNameChars)
            return fail("worksheet name exceeds the 31-character limit: " + d.name);
        if (d.name.find_first_of("*/:?[\\]") != std::string::npos)
            return fail("worksheet name contains a forbidden character: " + d.name);
        if (unicode::trim(d.relationship_id).empty()) return fail("worksheet relationship id must not be empty");
        if (!keys.insert(sheet_key(d.name)).second) return fail("duplicate worksheet name is not allowed: " + d.name);
        if (!rel_ids.insert(d.relationship_id).second)
            return fail("duplicate worksheet relationship reference is not allowed: " + d.relationship_id);
        if (d.sheet_id) {
            auto v = parse_u32(*d.sheet_id);
            if (!v || *v == 0) return fail("invalid worksheet sheetId is not allowed: " + *d.sheet_id);
            if (!sheet_ids.insert(*d.sheet_id).second)
                return fail("duplicate worksheet sheetId is not allowed: " + *d.sheet_id);
        }
        if (d.state && *d.state != "visible" && *d.state != "hidden" && *d.state != "veryHidden")
            return fail("invalid worksheet state is not allowed: " + *d.state);
    }
    return {};
}

Status validate_workbook_model_count(uint64_t sheet_count) {
    if (sheet_count <= kMaxWorkbookSheets) return {};
    std::string m = "workbook has too many sheets (";
    append_uint(m, sheet_count);
    m += "; maximum is ";
    append_uint(m, kMaxWorkbookSheets);
    m += ")";
    return fail(std::move(m));
}

bool xlsx_workbook_date1904(std::string_view workbook_xml) {
    XmlIter it(workbook_xml);
    while (const Ev* ev = it.next_ev()) {
        if (ev->is_tag() && ev->is("workbookPr")) return attr_is_true(ev->attrs, "date1904");
    }
    return false;
}

}  // namespace korvane::reader
