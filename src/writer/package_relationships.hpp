// Package paths and relationships of a source package, as the save sees them: which parts
// the writer always regenerates, where relationship targets lead, which relationships of the
// regenerated relationship parts survive, which parts belong only to deleted sheets, whether
// a carried element's relationships still lead to parts the output holds, and whether the
// package holds references the writer cannot adjust after a structural edit.
#pragma once
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::writer {

// The source package's entries: part name -> bytes (empty for parts not read).
using SourceEntries = std::map<std::string, std::string, std::less<>>;
using PartSet = std::set<std::string, std::less<>>;

// A relationship target resolved against a folder: from the root when it begins with '/'
// (leading slashes dropped), else appended to the folder; normalised either way.
std::string resolve_relationship_target(std::string_view folder, std::string_view target);

// The part names that a relationship part points to (empty when it is absent or not UTF-8).
PartSet direct_rel_targets(const SourceEntries& entries, std::string_view rels_part);

// True for the parts the writer always writes itself.
bool is_writer_owned_part(std::string_view part);

// The (Type, Target) declarations of a source relationship part that a regenerated one
// carries: types not excluded, targets among the kept parts; in document order.
std::vector<std::pair<std::string, std::string>> carry_over_rels(const SourceEntries& entries,
                                                                 std::string_view rels_part,
                                                                 std::string_view base_folder, const PartSet& kept,
                                                                 std::span<const std::string_view> excluded_types);

// Parts reachable from the seeds through relationship parts, not passing blocked parts;
// relationship part names enter the result but are not walked.
PartSet reachable_closure(const SourceEntries& entries, const PartSet& seeds, const PartSet& blocked);

// The source parts that belong only to removed sheets: the closure of the removed sheets'
// parts, less everything that the kept sheets' parts, the workbook and the package lead to.
PartSet deleted_sheet_prunable_parts(const SourceEntries& entries, const PartSet& removed_sheet_parts,
                                     const PartSet& kept_sheet_parts);

// Whether a carried element (its r:id references) and everything reachable from it through
// the carried relationship parts lead only to parts the output holds, each id declared once.
bool relationship_owner_graph_is_connected(std::string_view owner_element, std::string_view owner_rels_text,
                                           std::string_view owner_rels_name,
                                           const std::map<std::string, std::string, std::less<>>& rels_texts,
                                           const PartSet& output_parts);

// Whether a save after a structural edit (other than a rename only) must be refused: pivot
// tables when they cannot follow the edits (`pivots_stuck`: a sheet removed or moved, a pivot
// chart, slicer or timeline), and charts when their series cannot follow them (`charts_stuck`:
// a sheet they name was removed).
bool has_unrewritable_structural_ooxml_refs(const SourceEntries& entries, bool rename_only, bool charts_stuck,
                                            bool pivots_stuck);

inline constexpr std::string_view kStructuralEditRejected =
    "OOXML structural edit rejected: chart/drawing or pivot references cannot yet be rewritten safely; save "
    "without the structural edit or use a workbook without these objects";

}  // namespace korvane::writer
