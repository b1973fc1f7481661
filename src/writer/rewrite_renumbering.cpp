// Relationship renumbering of the externalReferences and pivotCaches elements that the save
// carries from the source workbook part into the new one, whose relationships get new ids.
#include <map>
#include <set>

#include "reader/reader.hpp"
#include "writer/part_rewriters.hpp"
#include "xml/splice.hpp"

namespace korvane::writer {

using namespace reader::splice;

namespace {

// Whether the fragment holds ":id=" followed by the id in double quotes or apostrophes.
bool refers_to(std::string_view fragment, std::string_view id) {
    for (char q : {'"', '\''}) {
        std::string needle = ":id=";
        needle += q;
        needle.append(id);
        needle += q;
        if (fragment.find(needle) != npos) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> rewrite_external_references_xml(
    std::string_view fragment, std::string_view source_rels_text,
    const std::vector<std::pair<std::string, std::string>>& carried, uint64_t first_id) {
    std::map<std::pair<std::string, std::string>, std::string> new_id_of;
    std::set<std::string, std::less<>> new_ids;
    for (size_t i = 0; i < carried.size(); ++i) {
        std::string id = with_number("rId", first_id + i, "");
        new_ids.insert(id);
        new_id_of.insert_or_assign(carried[i], std::move(id));
    }
    std::map<std::string, std::string, std::less<>> renumber;  // old id -> new id
    for (const reader::RelationshipDecl& d : reader::workbook_rels_decls_with_ids(source_rels_text)) {
        auto it = new_id_of.find(std::make_pair(d.type, d.target));
        if (it != new_id_of.end()) renumber.insert_or_assign(d.id, it->second);
        else if (refers_to(fragment, d.id)) return std::nullopt;
    }
    // One simultaneous substitution: each reference is renumbered once, from its source id.
    std::string out;
    out.reserve(fragment.size() + 16);
    size_t pos = 0, scan = 0;
    while ((scan = fragment.find(":id=", scan)) != npos) {
        size_t q = scan + 4;
        const bool r_prefix = (scan >= 1 && fragment.compare(scan - 1, 1, "r") == 0) ||
                              (scan >= 3 && fragment.compare(scan - 3, 3, "rel") == 0);
        if (q >= fragment.size() || (fragment[q] != '"' && fragment[q] != '\'')) {
            scan = q;
            continue;
        }
        size_t close = fragment.find(fragment[q], q + 1);
        if (close == npos) return std::nullopt;
        std::string_view value = fragment.substr(q + 1, close - q - 1);
        std::string_view result = value;
        if (r_prefix) {
            auto it = renumber.find(value);
            if (it != renumber.end()) result = it->second;
        }
        // Every reference must end up naming a relationship of the new package.
        if (!new_ids.contains(result)) return std::nullopt;
        out.append(fragment.substr(pos, q + 1 - pos));
        out.append(result);
        pos = close;
        scan = close + 1;
    }
    out.append(fragment.substr(pos));
    return out;
}

}  // namespace korvane::writer
