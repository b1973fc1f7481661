// Applying the queued edits of an existing table to its carried part text. Everything in
// the part that an edit does not touch survives as written.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "reader/records.hpp"

namespace korvane::reader {

// The part text with every edit applied in order, each to the result of the previous one.
// No edits: an unchanged copy. An edit whose target element is missing (the autoFilter of
// SetAutoFilterRef, SetFilterColumn, ClearFilterColumn) leaves the text as it is; a missing
// tableColumns or tableStyleInfo is inserted at its schema position. Never fails.
std::string apply_table_edits(std::string_view part_text, std::span<const TableEditOp> edits);

}  // namespace korvane::reader
