// Feeds arbitrary text to every feature-part reader and the table editor, checking the
// invariants their callers rely on (sorted comment cells, anchor sizes of at least one cell,
// an empty edit queue leaving the part unchanged).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "reader/autofilter.hpp"
#include "reader/charts.hpp"
#include "reader/comments.hpp"
#include "reader/conditional_formats.hpp"
#include "reader/drawings.hpp"
#include "reader/table_edits.hpp"
#include "reader/tables.hpp"
#include "reader/validations.hpp"

using namespace korvane::reader;

// Each reader gets the same raw bytes, so a table reader may well be handed text that is no table
// at all. A broken invariant ends in __builtin_trap, which stops the process; calls cast to void
// are run without looking at their result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto cells = xlsx_comment_cells(text);
    // Starting at 1 lets empty and single-cell lists pass. The strict comparison rejects a
    // repeated cell as well as a misplaced one.
    for (size_t i = 1; i < cells.size(); ++i) if (!(cells[i - 1] < cells[i])) __builtin_trap();
    auto notes = xlsx_comment_notes(text);
    for (size_t i = 1; i < notes.size(); ++i) if (!(notes[i - 1].cell < notes[i].cell)) __builtin_trap();
    for (const auto& a : drawing_chart_anchors(text)) if (a.width_cols < 1 || a.height_rows < 1) __builtin_trap();
    if (auto c = parse_chart_xml(text)) {
        if (c->kind != "line" && c->kind != "bar") __builtin_trap();
        // Equal columns are accepted, so a chart over a single column passes.
        if (c->first_col > c->last_col) __builtin_trap();
    }
    (void)chart_text(text);
    (void)xlsx_autofilter(text);
    // Whatever the validation reader accepts must also go through the save path, so its records
    // are serialized at once.
    for (const auto& r : xlsx_data_validations(text)) (void)data_validation_xml_for_save(r);
    (void)xlsx_conditional_formats(text);
    (void)xlsx_conditional_format_ranges(text);
    if (apply_table_edits(text, {}) != text) __builtin_trap();
    if (auto t = parse_table_xml(text)) {
        for (const auto& fc : t->autofilter_columns) (void)filter_column_xml_for_save(fc);
        (void)render_table_xml(*t, 1);
    }
    // The list adds and removes the same name, "n", and gives SetStyleName both a value and
    // nullopt. The edited text is then parsed again.
    std::vector<TableEditOp> edits = {
        {TableEditOp::SetDisplayName{"D"}}, {TableEditOp::AddColumn{"n"}}, {TableEditOp::RemoveColumn{"n"}},
        {TableEditOp::SetFilterColumn{FilterBlank{}, 1}}, {TableEditOp::ClearFilterColumn{0}},
        {TableEditOp::SetStyleName{"S"}}, {TableEditOp::SetStyleName{std::nullopt}},
        {TableEditOp::SetAutoFilterRef{CellRect{1, 1, 2, 2}}}, {TableEditOp::SetRef{CellRect{1, 1, 2, 2}}},
        {TableEditOp::SetTotalsRowShown{true}},
    };
    (void)parse_table_xml(apply_table_edits(text, edits));
    return 0;
}
