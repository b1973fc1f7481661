// One worksheet part, streamed into the package from the workbook view: columns, rows and
// cells, the autofilter, merged ranges and validations from the view, and the elements the
// system does not model carried verbatim from the source worksheet part, all in the element
// order of the SpreadsheetML schema.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "writer/cancellable_writer.hpp"
#include "writer/style_maps.hpp"

namespace korvane::writer {

class SaveView;
class SharedStringIndex;

// Raw elements cut out of the source worksheet part; each may be absent.
struct WorksheetSourcePieces {
    std::optional<std::string> root_attributes;
    std::optional<std::string> sheet_pr;
    std::optional<std::string> sheet_views;
    std::optional<std::string> sheet_format_pr;
    std::optional<std::string> sheet_calc_pr;
    std::optional<std::string> sheet_protection;
    std::optional<std::string> protected_ranges;
    std::optional<std::string> scenarios;
    std::optional<std::string> auto_filter;
    std::optional<std::string> sort_state;
    std::optional<std::string> data_consolidate;
    std::optional<std::string> custom_sheet_views;
    std::optional<std::string> phonetic_pr;
    std::vector<std::string> conditional_formattings;
    std::optional<std::string> data_validations;
    std::vector<std::string> hyperlinks;
    std::optional<std::string> print_options;
    std::optional<std::string> page_margins;
    std::optional<std::string> page_setup;
    std::optional<std::string> header_footer;
    std::optional<std::string> row_breaks;
    std::optional<std::string> col_breaks;
    std::optional<std::string> custom_properties;
    std::optional<std::string> cell_watches;
    std::optional<std::string> ignored_errors;
    std::optional<std::string> smart_tags;
    std::optional<std::string> table_parts;
    std::optional<std::string> drawing;
    std::optional<std::string> legacy_drawing;
    std::optional<std::string> legacy_drawing_hf;
    std::optional<std::string> drawing_hf;
    std::optional<std::string> picture;
    std::optional<std::string> ole_objects;
    std::optional<std::string> controls;
    std::optional<std::string> web_publish_items;
    // The worksheet's extension list, each ext inside it as it came.
    std::optional<std::string> ext_lst;
    // The cm attribute of a dynamic-array formula's cell, and whether the cm values the source
    // gave its own dynamic-array formulas still name records of the saved metadata part.
    uint32_t dynamic_array_cm = 1;
    bool source_cell_metadata = false;
    // The number of value-metadata records of the saved metadata part: a cell's vm index is
    // written only when it names one of them.
    uint32_t value_metadata_count = 0;
};

// Writes the worksheet of `sheet`. The three style tables are the resolved ones when the
// style resolution produced them for this sheet, else nullptr (the view's loaded styles are
// used). Fails with the sink's first failure, unchanged, or with the message of
// reader::check_xml_text for a formula that a part cannot carry.
Status write_xlsx_sheet(const SaveView& view, std::string_view sheet, const SharedStringIndex& strings,
                        const WorksheetSourcePieces& pieces, const CellStyleMap* cell_styles,
                        const RowStyleMap* row_styles, const ColumnRanges* column_ranges, CancellableWriter& sink);

// True when the sheet has at least 10,000 cells and every value is an Integer, Float,
// Boolean, Date or Empty: such a part is stored uncompressed.
bool worksheet_prefers_stored_compression(const SaveView& view, std::string_view sheet);

// The formula text as written into <f>: a text that begins with '=' (after white space) is
// trimmed and loses every leading '='; any other text (as a part holds it) is kept as it is.
std::string_view formula_for_save(std::string_view formula);
// Whether a stored formula was entered as text ('=' first, after white space) rather than
// read from a part.
bool entered_formula(std::string_view formula);

}  // namespace korvane::writer
