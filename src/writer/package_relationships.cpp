// Package paths, carried relationships, the relationship graph and pruning (see
// package_relationships.hpp).
#include "writer/package_relationships.hpp"

#include <map>

#include "base/utf8.hpp"
#include "reader/reader.hpp"

namespace korvane::writer {
namespace {

// A string shorter than the prefix compares unequal, because substr clamps the length.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
    // The size test has to come first: with a shorter s the unsigned subtraction would wrap round
    // and substr would throw.
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

std::string resolve_relationship_target(std::string_view folder, std::string_view target) {
    return reader::resolve_part_target(folder, target);
}

PartSet direct_rel_targets(const SourceEntries& entries, std::string_view rels_part) {
    PartSet out;
    auto it = entries.find(rels_part);
    // A caller cannot tell an absent or undecodable part from one that declares nothing, so a walk
    // just ends there.
    if (it == entries.end() || !utf8::valid(it->second)) return out;
    std::string_view folder = reader::rels_target_dir(rels_part);
    // The type is dropped and repeated targets collapse in the set. A target need not name an
    // existing entry, so callers that need one must check.
    for (const auto& [type, target] : reader::workbook_rels_decls(it->second))
        out.insert(resolve_relationship_target(folder, target));
    return out;
}

bool is_writer_owned_part(std::string_view part) {
    static constexpr std::string_view kOwned[] = {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                                  "xl/_rels/workbook.xml.rels", "xl/styles.xml",
                                                  "xl/sharedStrings.xml"};
    for (auto o : kOwned)
        if (part == o) return true;
    // Worksheets count only directly inside the folder: "xl/worksheets/sheet1.xml" matches, while
    // "xl/worksheets/sub/a.xml" has a further slash and "xl/worksheets/_rels/sheet1.xml.rels"
    // lacks the ending.
    constexpr std::string_view kSheets = "xl/worksheets/";
    return starts_with(part, kSheets) && ends_with(part, ".xml") &&
           part.substr(kSheets.size()).find('/') == std::string_view::npos;
}

std::vector<std::pair<std::string, std::string>> carry_over_rels(const SourceEntries& entries,
                                                                 std::string_view rels_part,
                                                                 std::string_view base_folder, const PartSet& kept,
                                                                 std::span<const std::string_view> excluded_types) {
    std::vector<std::pair<std::string, std::string>> out;
    auto it = entries.find(rels_part);
    if (it == entries.end() || !utf8::valid(it->second)) return out;
    // The binding is not const, so that the strings of a surviving declaration can be moved out
    // below.
    for (auto& [type, target] : reader::workbook_rels_decls(it->second)) {
        bool excluded = false;
        for (auto t : excluded_types) excluded = excluded || type == t;
        // The resolved path decides whether the target is kept, but the target is carried as
        // spelled in the source. With the folder "xl", "theme/theme1.xml" is looked up as
        // "xl/theme/theme1.xml" and emitted unchanged, so the regenerated part must resolve
        // against the same folder.
        if (excluded || !kept.contains(resolve_relationship_target(base_folder, target))) continue;
        out.emplace_back(std::move(type), std::move(target));
    }
    return out;
}

PartSet reachable_closure(const SourceEntries& entries, const PartSet& seeds, const PartSet& blocked) {
    // Doubles as the visited set: a part is queued only when first inserted, so parts that point
    // to each other do not loop.
    PartSet result;
    std::vector<std::string> work;
    for (const auto& s : seeds) {
        // A blocked part is neither recorded nor walked, so whatever is reachable only through it
        // stays out too.
        if (blocked.contains(s)) continue;
        if (result.insert(s).second) work.push_back(s);
    }
    while (!work.empty()) {
        std::string part = std::move(work.back());
        work.pop_back();
        std::string rels = reader::part_rels_name(part);
        if (!entries.contains(rels)) continue;
        // Recorded so that pruning a part also takes its relationship part along.
        result.insert(rels);
        for (const auto& target : direct_rel_targets(entries, rels)) {
            if (blocked.contains(target) || result.contains(target)) continue;
            result.insert(target);
            work.push_back(target);
        }
    }
    return result;
}

PartSet deleted_sheet_prunable_parts(const SourceEntries& entries, const PartSet& removed_sheet_parts,
                                     const PartSet& kept_sheet_parts) {
    PartSet out;
    if (removed_sheet_parts.empty()) return out;
    PartSet seeds = kept_sheet_parts;
    for (const auto& t : direct_rel_targets(entries, "xl/_rels/workbook.xml.rels")) seeds.insert(t);
    for (const auto& t : direct_rel_targets(entries, "_rels/.rels")) seeds.insert(t);
    // The source workbook's relationships still name the removed sheets. Unless these were
    // blocked, they would count as live, and nothing belonging to them could be pruned.
    PartSet live = reachable_closure(entries, seeds, removed_sheet_parts);
    // Nothing is blocked here, so this set may include shared parts, and the subtraction below
    // takes them out. If removed sheet2 leads to drawing1 and image1, and kept sheet1 also leads
    // to image1, then drawing1 is pruned and image1 stays.
    PartSet candidates = reachable_closure(entries, removed_sheet_parts, {});
    for (const auto& c : candidates)
        if (!live.contains(c) && entries.contains(c)) out.insert(c);
    return out;
}

bool relationship_owner_graph_is_connected(std::string_view owner_element, std::string_view owner_rels_text,
                                           std::string_view owner_rels_name,
                                           const std::map<std::string, std::string, std::less<>>& rels_texts,
                                           const PartSet& output_parts) {
    PartSet visited;
    std::vector<std::string> stack;
    auto visit = [&](std::string_view name, std::string_view text, const std::string_view* element) -> bool {
        // A relationship part already visited counts as passed, which ends cycles.
        if (!visited.insert(std::string(name)).second) return true;
        std::map<std::string, std::string, std::less<>> targets;
        std::vector<std::string> declared;
        for (auto& d : reader::workbook_rels_decls_with_ids(text)) {
            // With an id declared twice, it would be unclear which target a reference means.
            if (targets.contains(d.id)) return false;
            declared.push_back(d.id);
            targets.emplace(d.id, std::move(d.target));
        }
        std::vector<std::string> ids;
        // For the owner only the ids its element uses are followed, so an unused relationship with
        // a missing target does no harm. Parts reached from it have all their declared
        // relationships checked.
        if (element) {
            // Starts at the colon so that any namespace prefix matches: r:id="rId3" yields rId3.
            constexpr std::string_view kMarker = ":id=\"";
            size_t pos = 0;
            while ((pos = element->find(kMarker, pos)) != std::string_view::npos) {
                size_t start = pos + kMarker.size();
                size_t end = element->find('"', start);
                if (end == std::string_view::npos) return false;
                ids.emplace_back(element->substr(start, end - start));
                pos = end + 1;
            }
        } else {
            ids = std::move(declared);
        }
        std::string_view folder = reader::rels_target_dir(name);
        for (const auto& id : ids) {
            auto it = targets.find(id);
            if (it == targets.end()) return false;
            const std::string& target = it->second;
            // Web addresses lie outside the package, so there is no output part to look for.
            if (starts_with(target, "http://") || starts_with(target, "https://")) continue;
            std::string resolved = resolve_relationship_target(folder, target);
            if (!output_parts.contains(resolved)) return false;
            stack.push_back(std::move(resolved));
        }
        return true;
    };
    if (!visit(owner_rels_name, owner_rels_text, &owner_element)) return false;
    while (!stack.empty()) {
        std::string part = std::move(stack.back());
        stack.pop_back();
        std::string rels = reader::part_rels_name(part);
        auto it = rels_texts.find(rels);
        // A part without carried relationships is a leaf; its presence was checked before it was
        // pushed.
        if (it != rels_texts.end() && !visit(rels, it->second, nullptr)) return false;
    }
    return true;
}

bool has_unrewritable_structural_ooxml_refs(const SourceEntries& entries, bool rename_only, bool charts_stuck,
                                            bool pivots_stuck) {
    if (rename_only) return false;
    bool drawing = false, chart = false, pivot = false;
    if (auto it = entries.find("xl/workbook.xml");
        it != entries.end() && it->second.find("<pivotCaches") != std::string::npos)
        pivot = true;
    for (const auto& [name, bytes] : entries) {
        if (!drawing && starts_with(name, "xl/worksheets/") && ends_with(name, ".xml") &&
            (bytes.find("<drawing") != std::string::npos || bytes.find("<legacyDrawing") != std::string::npos))
            drawing = true;
        if (ends_with(name, ".rels")) {
            // A plain text search, which matches a relationship type ending in "/chart" as well as
            // a target such as "../charts/chart1.xml".
            chart = chart || bytes.find("/chart") != std::string::npos;
            pivot = pivot || bytes.find("/pivot") != std::string::npos;
        }
    }
    // Pivot tables and caches follow row and column edits where they can (the pivot part
    // rewriters refuse an edit that cuts through one); chart series follow them too
    // (shift_chart_refs), unless a sheet they may read was removed.
    if (pivot && pivots_stuck) return true;
    // Charts block the save only if some worksheet also holds a drawing, whereas pivots need no
    // such second sign.
    return drawing && chart && charts_stuck;
}

}  // namespace korvane::writer
