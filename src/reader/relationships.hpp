// Relationship parts: maps for reading, declaration lists for carrying parts over, the
// resolution of relationship targets to archive entry names, and the worksheet extractors
// that follow relationships (table parts, hyperlinks).
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "reader/records.hpp"

namespace korvane::reader {

// Id -> Target of the worksheet relationships of the workbook's relationship part. An
// external or duplicate worksheet relationship fails.
Result<std::map<std::string, std::string>> xlsx_worksheet_rels(std::string_view rels_xml);

// Id -> (kind, Target) of the relationships of the workbook's relationship part that declare a
// sheet other than a worksheet: kind "chartsheet", "dialogsheet" or "macrosheet" (for both
// the macro-sheet and the international macro-sheet types). A later Id replaces an earlier one.
std::map<std::string, std::pair<std::string, std::string>> xlsx_other_sheet_rels(std::string_view rels_xml);

// Id -> Target of every self-closing Relationship whose Type ends with type_suffix ("/table",
// "/comments", "/drawing", "/chart", "/externalLink"); a later Id replaces an earlier one.
std::map<std::string, std::string> xlsx_rels(std::string_view rels_xml, std::string_view type_suffix);

bool workbook_has_external_link_relationship(std::string_view rels_xml);

// Refuses a relationship of the workbook's relationship part whose internal target is the
// workbook part itself ("workbook relationship points at the workbook part: {Id}"): the part
// would be read as a sheet, and written twice by a save.
Status validate_workbook_rels_targets(std::string_view rels_xml);

// The archive entry name of a worksheet target of the workbook relationships: relative to
// "xl/", or from the package root when it begins with '/'. Climbing above the root or an
// empty result fails.
Result<std::string> resolve_xlsx_target(std::string_view target);

// The archive entry name of a target relative to a folder (rels_target_dir of the
// relationship part); a climb above the root is dropped. Never fails.
std::string resolve_part_target(std::string_view folder, std::string_view target);

// (Type, Target) and (Id, Type, Target) of every Relationship element (open or self-closing)
// that has them, in document order.
std::vector<std::pair<std::string, std::string>> workbook_rels_decls(std::string_view rels_xml);
std::vector<RelationshipDecl> workbook_rels_decls_with_ids(std::string_view rels_xml);

// The relationship ids of the tablePart elements inside the first tableParts element.
std::vector<std::string> xlsx_table_part_rids(std::string_view sheet_xml);

// The raw open tag of every hyperlink element inside the first hyperlinks element; those
// that name a relationship (an external target) only when keep_relationship_links.
std::vector<std::string> extract_hyperlinks(std::string_view sheet_xml, bool keep_relationship_links);

}  // namespace korvane::reader
