// Renaming a table column in the structured references of formula text. A workbook's
// formulas and its table parts' column formulas name table columns as Table1[Qty],
// Table1[[#Headers],[Qty]], Table1[[Qty]:[Price]], [@Qty] or [@[Qty]]; when a column takes a
// new name they follow it. The table edits of a carried part and the workbook model use this.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane::reader {

// Whether c may stand in a table name or right after one (letters, digits, _ . \ and any
// non-ASCII byte).
bool structured_name_char(char c);

// The end (one past the closing ']') of the bracket group opening at `open`; a quote escapes
// the next character. None when it is not closed.
std::optional<size_t> structured_group_end(std::string_view s, size_t open);

// The end (one past the closing quote) of the string literal or quoted sheet name opening at
// `i`; a doubled quote stands for one.
size_t structured_quoted_end(std::string_view s, size_t i);

// The formula text with every reference to the column `from` of a table named by one of
// `tables` (ASCII case ignored, as column names are) renamed to `to`; with `inside_table`, the
// references without a table name too (a formula of the table's own cells). Text in string
// literals is left alone. None when nothing changed.
std::optional<std::string> rename_table_column_refs(std::string_view formula, std::span<const std::string> tables,
                                                    std::string_view from, std::string_view to, bool inside_table);

// The formula text with every structured reference that names one of the columns `gone` of a
// table named by one of `tables` (Sales[Total], Sales[[#This Row],[Total]], Sales[[Qty]:[Total]])
// replaced by #REF!, as deleting the column leaves it; with `inside_table`, the references
// without a table name too ([@Total]). Text in string literals is left alone. None when
// nothing changed.
std::optional<std::string> drop_table_column_refs(std::string_view formula, std::span<const std::string> tables,
                                                  std::span<const std::string> gone, bool inside_table);

// The formula text with every structured reference to a table named by one of `tables`
// (Sales[Total], Sales[#All], Sales[[#This Row],[Qty]]) replaced by #REF!, as deleting the
// table leaves it. Text in string literals is left alone. None when nothing changed.
std::optional<std::string> drop_table_refs(std::string_view formula, std::span<const std::string> tables);

// The formula text with every reference to a table named by one of `tables` (ASCII case
// ignored) naming it `to` instead: Sales[Total], Sales[#Totals], Sales[[#This Row],[Qty]] and
// the bare table name (SUM(Sales)), as renaming the table rewrites them. A word followed by "("
// (a function) or "!" (a sheet) is no table name. Text in string literals and quoted sheet
// names is left alone. None when nothing changed.
std::optional<std::string> rename_table_refs(std::string_view formula, std::span<const std::string> tables,
                                             std::string_view to);

}  // namespace korvane::reader
