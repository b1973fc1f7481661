// New tables of a save: numbered after the source's table parts, written with their
// relationships into the sheets' relationship parts; the relationships of removed tables
// taken out of them; and the tidy-up that returns every untouched sheet relationship part to
// the raw copies.
#include <algorithm>
#include <map>
#include <set>

#include "base/numtext.hpp"
#include "base/utf8.hpp"
#include "model/workbook.hpp"
#include "reader/tables.hpp"
#include "reader/xml_scanner.hpp"
#include "types/a1.hpp"
#include "reader/xml_spans.hpp"
#include "writer/save_pipeline.hpp"
#include "writer/save_view.hpp"

namespace korvane::writer {
namespace {

std::string lossy(std::string_view bytes) {
    if (utf8::valid(bytes)) return std::string(bytes);
    std::string out;
    for (size_t i = 0; i < bytes.size();) utf8::append(out, utf8::next(bytes, i));
    return out;
}

// 1 + the largest N of the ids "rId{N}" in the text; 1 without one.
uint32_t next_relationship_id(std::string_view rels_text) {
    uint32_t highest = 0;
    for (const auto& id : reader::relationship_ids(rels_text)) {
        std::string_view n(id);
        if (!n.starts_with("rId")) continue;
        n.remove_prefix(3);
        if (!n.empty() && n.front() == '+') n.remove_prefix(1);
        if (n.empty() || n.front() == '+' || n.front() == '-') continue;
        if (auto v = parse_u32(n)) highest = std::max(highest, *v);
    }
    return highest + 1;
}

// The relationship text without the internal relationships whose targets (resolved against
// `folder`) are among `parts`; the ids of those left out are appended to `ids`.
std::string without_relationships_to(std::string_view text, std::string_view folder,
                                     std::span<const std::string> parts, std::vector<std::string>& ids) {
    std::string out;
    size_t at = 0;
    for (size_t pos = 0;;) {
        const auto el = reader::find_raw_element(text, "Relationship", pos);
        if (!el) break;
        pos = el->end;
        const auto tag = reader::find_next_open_tag(text, el->begin);
        if (!tag) continue;
        std::optional<std::string> id, target, mode;
        for (const auto& a : reader::parse_attrs(tag->attrs_without_slash(text))) {
            if (a.local() == "Id") id = a.value_string();
            else if (a.local() == "Target") target = a.value_string();
            else if (a.local() == "TargetMode") mode = a.value_string();
        }
        if (!id || !target || (mode && *mode == "External")) continue;
        const std::string part = resolve_relationship_target(folder, *target);
        if (std::find(parts.begin(), parts.end(), part) == parts.end()) continue;
        out += text.substr(at, el->begin - at);
        at = el->end;
        ids.push_back(*id);
    }
    out += text.substr(at);
    return out;
}

// Tables that row or column deletions removed: their relationships leave their sheets'
// relationship parts (the parts themselves are pruned, and the sheets' tablePart entries
// follow the ids recorded here).
void drop_removed_tables(const SaveView& view, std::span<const WorksheetOutputPlan> plans, CarriedParts& carried) {
    for (const auto& plan : plans) {
        const auto removed = view.removed_table_parts(plan.sheet_key);
        if (removed.empty() || !plan.part_from_source) continue;
        auto it = carried.rels_texts.find(plan.rels_part_name);
        if (it == carried.rels_texts.end()) continue;
        const std::string folder = plan.part_name.substr(0, plan.part_name.rfind('/') + 1);
        std::vector<std::string>& ids = carried.removed_table_ids[plan.sheet_key];
        std::string next = without_relationships_to(it->second, folder, removed, ids);
        if (ids.empty()) continue;
        std::erase(carried.raw_copies, plan.rels_part_name);
        std::erase_if(carried.edited, [&](const auto& e) { return e.first == plan.rels_part_name; });
        carried.edited.emplace_back(plan.rels_part_name, std::move(next));
    }
}

}  // namespace

void add_new_tables(const SaveView& view, std::span<const WorksheetOutputPlan> plans, uint32_t highest_table,
                    CarriedParts& carried) {
    drop_removed_tables(view, plans, carried);
    for (const auto& plan : plans) {
        for (const auto& table : view.tables(plan.sheet_key)) {
            if (!table.part_path.empty()) continue;
            const uint32_t n = ++highest_table;
            const std::string part = "xl/tables/table" + std::to_string(n) + ".xml";
            carried.edited.emplace_back(part, reader::render_table_xml(table, n));
            carried.overrides.emplace_back("/" + part,
                                           "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml");
            // The sheet's relationship text: an edited entry first, else the carried one.
            auto edited = std::find_if(carried.edited.begin(), carried.edited.end(),
                                       [&](const auto& e) { return e.first == plan.rels_part_name; });
            std::optional<std::string> text;
            if (edited != carried.edited.end()) text = lossy(edited->second);
            else if (auto it = carried.rels_texts.find(plan.rels_part_name); it != carried.rels_texts.end())
                text = it->second;
            const uint32_t rid = text ? next_relationship_id(*text) : 1;
            const std::string element = "<Relationship Id=\"rId" + std::to_string(rid) +
                                        "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                        "relationships/table\" Target=\"../tables/table" +
                                        std::to_string(n) + ".xml\"/>";
            std::string next = text ? reader::insert_before_close(*text, element)
                                    : "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                                      "relationships\">" +
                                          element + "</Relationships>\n";
            if (edited != carried.edited.end()) {
                edited->second = std::move(next);
            } else {
                std::erase(carried.raw_copies, plan.rels_part_name);
                carried.edited.emplace_back(plan.rels_part_name, std::move(next));
            }
            carried.new_table_parts[plan.sheet_key].push_back(
                "<tablePart xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                "r:id=\"rId" +
                std::to_string(rid) + "\"/>");
        }
    }
    // Tidy-up: a sheet relationship part stays written from memory only when a new table
    // changed it; the source copy is written otherwise.
    std::vector<std::string> keep_edited;
    for (const auto& plan : plans)
        if (carried.new_table_parts.contains(plan.sheet_key) || carried.removed_table_ids.contains(plan.sheet_key))
            keep_edited.push_back(plan.rels_part_name);
    for (auto it = carried.edited.begin(); it != carried.edited.end();) {
        const std::string& name = it->first;
        if (name.size() >= 20 && name.starts_with("xl/worksheets/_rels/") && name.ends_with(".rels") &&
            std::find(keep_edited.begin(), keep_edited.end(), name) == keep_edited.end()) {
            carried.raw_copies.push_back(name);
            it = carried.edited.erase(it);
        } else {
            ++it;
        }
    }
}

// Whether every cell that a calculation chain lists still holds a formula in the view; cells
// name their sheet by sheetId, an entry without one keeps the previous entry's sheet.
bool calc_chain_is_current(std::string_view chain, const SaveView& view) {
    std::map<std::string, std::string, std::less<>> key_by_id;
    for (const auto& key : view.sheet_keys())
        if (const SheetOrigin* o = view.origin(key); o && o->sheet_id) key_by_id.emplace(*o->sheet_id, key);
    std::map<std::string, std::set<uint64_t>, std::less<>> formulas;
    auto formula_cells = [&](const std::string& key) -> const std::set<uint64_t>& {
        auto [it, fresh] = formulas.try_emplace(key);
        if (fresh)
            view.visit_cells(key, [&](uint32_t r, uint32_t c, const types::CellContent& cell) {
                if (cell.has_formula()) it->second.insert((uint64_t(r) << 32) | c);
            });
        return it->second;
    };
    std::optional<std::string> sheet_id;
    for (size_t at = chain.find("<c "); at != std::string_view::npos; at = chain.find("<c ", at + 3)) {
        const size_t close = chain.find('>', at);
        if (close == std::string_view::npos) return false;
        const std::string_view tag = chain.substr(at, close - at + 1);
        if (auto i = model::xml_attr_value(tag, "i")) sheet_id = std::move(i);
        const auto ref = model::xml_attr_value(tag, "r");
        if (!sheet_id || !ref) return false;
        auto key = key_by_id.find(*sheet_id);
        if (key == key_by_id.end()) return false;
        const auto cell = types::parse_cell_addr(*ref);
        if (!cell || !formula_cells(key->second).contains((uint64_t(cell->row) << 32) | cell->col)) return false;
    }
    return true;
}

}  // namespace korvane::writer
