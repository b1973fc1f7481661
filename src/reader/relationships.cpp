/*
 * Turns relationship XML into id maps, declaration lists and archive entry names, and pulls table
 * ids and hyperlink tags out of worksheet XML. The functions that read Relationship elements share
 * one walker and differ in the lambda they pass, which filters by attributes and copies what it
 * keeps into strings the result owns. Two of them can reject their input: the lambda stores a
 * message and stops the walk, and the message becomes the failure afterwards. No state outlives a
 * call, so the functions can be called in any order.
 */
#include "reader/relationships.hpp"

#include "base/unicode.hpp"
#include "reader/package_paths.hpp"
#include "xml/scanner.hpp"
#include "xml/spans.hpp"

namespace korvane::reader {

namespace {

// The size test comes first because the unsigned subtraction would wrap for a string shorter than
// the suffix.
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Visits every Relationship element (self-closing only, or open tags too) with its Id, Type
// and Target values (absent ones as null).
template <class Fn>
void each_relationship(std::string_view rels_xml, bool open_tags_too, Fn&& fn) {
    XmlIter it(rels_xml);
    while (const Ev* ev = it.next_ev()) {
        if (ev->kind != Ev::Empty && !(open_tags_too && ev->kind == Ev::Start)) continue;
        if (!ev->is("Relationship")) continue;
        // The callback receives the whole event, reads the attributes itself, and returns false to
        // end the walk early.
        if (!fn(*ev)) return;
    }
}

}  // namespace

Result<std::map<std::string, std::string>> xlsx_worksheet_rels(std::string_view rels_xml) {
    std::map<std::string, std::string> out;
    std::string error;
    each_relationship(rels_xml, false, [&](const Ev& ev) {
        auto id = ev.attr_value("Id");
        auto type = ev.attr_value("Type");
        auto target = ev.attr_value("Target");
        // An incomplete relationship is skipped, not treated as an error.
        if (!id || !type || !target) return true;
        // Comparing only the end of Type accepts both the transitional and the strict namespace.
        // The slash in the suffix makes the whole last segment match.
        if (!ends_with(type->view(), "/worksheet")) return true;
        // This runs after the type filter, so external relationships of other types, such as
        // hyperlinks, do not fail the read. A missing TargetMode counts as internal.
        if (auto mode = ev.attr_value("TargetMode"); mode && unicode::ascii_iequal(mode->view(), "external")) {
            error = "external worksheet relationship target is not allowed: " + target->str();
            return false;
        }
        // emplace leaves an existing entry alone and reports it, so a repeated Id fails even when
        // both targets are equal.
        auto [pos, inserted] = out.emplace(id->str(), target->str());
        if (!inserted) {
            error = "duplicate worksheet relationship id is not allowed: " + id->str();
            return false;
        }
        return true;
    });
    // The text doubles as the failure flag, which works because both messages start with fixed
    // words and are never empty.
    if (!error.empty()) return fail(std::move(error));
    return out;
}

std::map<std::string, std::string> xlsx_rels(std::string_view rels_xml, std::string_view type_suffix) {
    std::map<std::string, std::string> out;
    each_relationship(rels_xml, false, [&](const Ev& ev) {
        auto id = ev.attr_value("Id");
        auto type = ev.attr_value("Type");
        auto target = ev.attr_value("Target");
        // TargetMode is not examined here, so external targets are returned like internal ones.
        if (id && type && target && ends_with(type->view(), type_suffix)) out[id->str()] = target->str();
        return true;
    });
    return out;
}

std::map<std::string, std::pair<std::string, std::string>> xlsx_other_sheet_rels(std::string_view rels_xml) {
    // The leading slash keeps the two macro-sheet suffixes apart, so a Type matches at most one
    // row and the order of rows does not matter.
    static constexpr std::pair<std::string_view, std::string_view> kinds[] = {
        {"/chartsheet", "chartsheet"},
        {"/dialogsheet", "dialogsheet"},
        {"/xlMacrosheet", "macrosheet"},
        {"/xlIntlMacrosheet", "macrosheet"},
    };
    std::map<std::string, std::pair<std::string, std::string>> out;
    each_relationship(rels_xml, false, [&](const Ev& ev) {
        auto id = ev.attr_value("Id");
        auto type = ev.attr_value("Type");
        auto target = ev.attr_value("Target");
        if (!id || !type || !target) return true;
        for (const auto& [suffix, kind] : kinds)
            if (ends_with(type->view(), suffix)) {
                out[id->str()] = {std::string(kind), target->str()};
                break;
            }
        return true;
    });
    return out;
}

bool workbook_has_external_link_relationship(std::string_view rels_xml) {
    return !xlsx_rels(rels_xml, "/externalLink").empty();
}

Status validate_workbook_rels_targets(std::string_view rels_xml) {
    std::string error;
    each_relationship(rels_xml, true, [&](const Ev& ev) {
        auto target = ev.attr_value("Target");
        if (!target) return true;
        if (auto mode = ev.attr_value("TargetMode"); mode && unicode::ascii_iequal(mode->view(), "external")) return true;
        // Resolving first catches different spellings: "workbook.xml" and "/xl/workbook.xml" both
        // come out as "xl/workbook.xml". Type is not consulted, so a relationship of any type is
        // refused.
        if (resolve_part_target("xl/", target->view()) != "xl/workbook.xml") return true;
        auto id = ev.attr_value("Id");
        // A missing Id does not excuse the relationship; the message then just ends without one.
        error = "workbook relationship points at the workbook part: " + (id ? id->str() : std::string());
        return false;
    });
    if (!error.empty()) return fail(std::move(error));
    return {};
}

Result<std::string> resolve_xlsx_target(std::string_view target) {
    std::string_view rest = target;
    std::vector<std::string_view> segments;
    if (!rest.empty() && rest.front() == '/') {
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    } else {
        // Seeding the folder as a segment lets ".." climb out of it once: "../data/s.xml" gives
        // "data/s.xml", while "../../s.xml" finds the list empty and fails.
        segments.push_back("xl");
    }
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t slash = rest.find('/', pos);
        // With no slash left, the segment runs to the end and pos becomes size + 1, which ends the
        // loop. A trailing slash costs one more pass with an empty segment, which is skipped.
        if (slash == std::string_view::npos) slash = rest.size();
        std::string_view seg = rest.substr(pos, slash - pos);
        pos = slash + 1;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            if (segments.empty()) return fail("worksheet relationship escapes ZIP root: " + std::string(target));
            segments.pop_back();
            continue;
        }
        segments.push_back(seg);
    }
    // Targets such as "/" and ".." end here. An empty target does not, since the seeded "xl"
    // remains.
    if (segments.empty()) return fail("worksheet relationship has an empty target: " + std::string(target));
    std::string out;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i) out.push_back('/');
        out += segments[i];
    }
    return out;
}

std::string resolve_part_target(std::string_view folder, std::string_view target) {
    if (!target.empty() && target.front() == '/') {
        while (!target.empty() && target.front() == '/') target.remove_prefix(1);
        return normalize_part_path(target);
    }
    // No separator is inserted, so folder must end in '/' unless it is empty: "xl/worksheets/" and
    // "../tables/t.xml" join as "xl/worksheets/../tables/t.xml" before normalizing.
    std::string joined(folder);
    joined += target;
    return normalize_part_path(joined);
}

std::vector<std::pair<std::string, std::string>> workbook_rels_decls(std::string_view rels_xml) {
    std::vector<std::pair<std::string, std::string>> out;
    each_relationship(rels_xml, true, [&](const Ev& ev) {
        auto type = ev.attr_value("Type");
        auto target = ev.attr_value("Target");
        if (type && target) out.emplace_back(type->str(), target->str());
        return true;
    });
    return out;
}

std::vector<RelationshipDecl> workbook_rels_decls_with_ids(std::string_view rels_xml) {
    std::vector<RelationshipDecl> out;
    each_relationship(rels_xml, true, [&](const Ev& ev) {
        auto id = ev.attr_value("Id");
        auto type = ev.attr_value("Type");
        auto target = ev.attr_value("Target");
        // Entries without an Id are dropped here but kept by workbook_rels_decls, so the two lists
        // cannot be matched by index.
        if (id && type && target) out.push_back(RelationshipDecl{id->str(), type->str(), target->str()});
        return true;
    });
    return out;
}

std::vector<std::string> xlsx_table_part_rids(std::string_view sheet_xml) {
    std::vector<std::string> out;
    auto parts = extract_raw_element(sheet_xml, "tableParts");
    if (!parts) return out;
    XmlIter it(*parts);
    while (const Ev* ev = it.next_ev()) {
        if (ev->kind == Ev::Empty && ev->is("tablePart"))
            if (auto id = ev->attr_value("id")) out.push_back(id->str());
    }
    return out;
}

std::vector<std::string> extract_hyperlinks(std::string_view sheet_xml, bool keep_relationship_links) {
    std::vector<std::string> out;
    auto links = extract_raw_element(sheet_xml, "hyperlinks");
    if (!links) return out;
    std::string_view text = *links;
    size_t pos = 0;
    while (auto tag = find_next_open_tag(text, pos)) {
        // Moving past '>' before any continue guarantees progress, and pos also serves as the end
        // of the copied tag: a start of 12 and a '>' at 40 copy 29 characters.
        pos = tag->gt() + 1;
        if (local_name(tag->name) != "hyperlink") continue;
        if (!keep_relationship_links) {
            bool has_rid = false;
            for (const Attr& a : parse_attrs(tag->attrs_without_slash(text)))
                if (a.matches("id")) { has_rid = true; break; }
            if (has_rid) continue;
        }
        // The tag is copied from the source text rather than rebuilt, so its attributes keep their
        // order, prefixes and escaping.
        out.emplace_back(text.substr(tag->start, pos - tag->start));
    }
    return out;
}

}  // namespace korvane::reader
