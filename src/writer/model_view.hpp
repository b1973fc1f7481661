// ModelView: the SaveView of a workbook model. It borrows the model for its lifetime and
// reads it in place; only the few records whose types differ between the model and the
// writer (intervals, column ranges, style edits) are converted once, when the view is made.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/workbook.hpp"
#include "writer/part_edits.hpp"
#include "writer/save_view.hpp"

namespace korvane::writer {

// Answers the writer's questions about a workbook from two sources: live reads through wb_, and
// members held by the view itself, such as converted_, renames_ and part_edits_. Per-sheet queries
// take the sheet key; find() leads to the model's sheet and converted() to the view's own record
// for it. Small results come back as spans or pointers into one of those sources, while the visit_
// methods hand records to a callback. Since the held members do not follow later model edits, the
// workbook must stay unchanged while a view is in use, or the two sources would disagree.
class ModelView : public SaveView {
public:
    // Only a reference and a pointer are kept, so both the workbook and the flag must outlive the
    // view; a temporary workbook would leave wb_ dangling. With the default nullptr, cancel_flag()
    // returns null, so a caller tests the pointer before loading from it.
    explicit ModelView(const model::Workbook& wb, const std::atomic<bool>* cancel = nullptr);

    // The span points at the model's own key sequence, so it must not be held across a change to
    // the sheet order.
    std::span<const std::string> sheet_keys() const override { return wb_.order(); }
    std::vector<std::string> origin_keys() const override;
    const SheetOrigin* origin(std::string_view key) const override;
    std::string_view sheet_state(std::string_view key) const override;
    bool has_cells(std::string_view key) const override;
    size_t cell_count(std::string_view key) const override;
    void visit_cells(std::string_view key, CellVisitor visit) const override;
    std::span<const Interval> hidden_rows(std::string_view key) const override;
    std::span<const Interval> hidden_columns(std::string_view key) const override;
    void visit_row_heights(std::string_view key, RowHeightVisitor visit) const override;
    std::span<const ColumnWidth> column_widths(std::string_view key) const override;
    std::span<const reader::CellRect> merges(std::string_view key) const override;
    const reader::AutoFilterDef* autofilter(std::string_view key) const override;
    bool autofilter_edited(std::string_view key) const override;
    // A pointer rather than a span lets null be told apart from an empty list, so callers check it
    // before use.
    const std::vector<reader::DataValidationRule>* validations(std::string_view key) const override;
    bool validations_edited(std::string_view key) const override;
    void visit_cell_styles(std::string_view key, CellStyleVisitor visit) const override;
    void visit_row_styles(std::string_view key, IndexStyleVisitor visit) const override;
    std::span<const ColumnStyleRange> column_styles(std::string_view key) const override;
    size_t pending_number_format_count(std::string_view key) const override;
    void visit_pending_number_formats(std::string_view key, NumberFormatVisitor visit) const override;
    size_t pending_cell_edit_count(std::string_view key) const override;
    void visit_pending_cell_edits(std::string_view key, CellEditVisitor visit) const override;
    size_t pending_style_copy_count(std::string_view key) const override;
    void visit_pending_style_copies(std::string_view key, StyleCopyVisitor visit) const override;
    size_t pending_row_edit_count(std::string_view key) const override;
    void visit_pending_row_edits(std::string_view key, IndexEditVisitor visit) const override;
    size_t pending_column_edit_count(std::string_view key) const override;
    void visit_pending_column_edits(std::string_view key, IndexEditVisitor visit) const override;
    const std::atomic<bool>* cancel_flag() const override { return cancel_; }

    std::optional<std::string_view> source_path() const override;
    ExternalLinks external_links_policy() const override;
    bool results_pending() const override;
    bool structural_edit() const override { return wb_.structural_edit_made; }
    // Implies structural_edit(): with the edit flag set and the waiver clear, structural_edit() is
    // true and this is false; with both set, both are true; a waiver without an edit gives false.
    bool rename_only() const override { return wb_.structural_edit_made && wb_.structural_edit_waiver; }
    std::vector<TableColumnRename> table_column_renames() const override;
    std::optional<std::string> source_sheet_key(std::string_view key) const override;
    bool sheet_moved() const override { return wb_.sheet_order_changed; }
    // The reference is to the view's own map and is valid only as long as the view.
    const SheetRenameMap& sheet_renames() const override { return renames_; }
    std::span<const RowColumnEdit> row_column_edits() const override { return row_column_edits_; }
    std::span<const RangeMove> range_moves() const override { return range_moves_; }
    std::span<const SheetCopy> sheet_copies() const override { return sheet_copies_; }
    std::span<const ConditionalFormatPiece> conditional_format_pieces(std::string_view key) const override;
    std::span<const reader::TableDef> tables(std::string_view key) const override;
    std::span<const std::string> removed_table_parts(std::string_view key) const override;
    std::span<const reader::OtherSheetDecl> other_sheets() const override { return wb_.other_sheets; }
    const std::string* model_defined_name(std::string_view sheet, std::string_view name) const override;
    const std::map<std::string, std::string>* sheet_scope_names(std::string_view sheet) const override;
    std::optional<std::string> sheet_scope_name_as_written(std::string_view sheet, std::string_view lower) const override;
    std::vector<TableRename> table_renames() const override;
    bool scope_name_defined_since_load(std::string_view sheet, std::string_view name) const override;
    std::vector<WorkbookName> workbook_level_names() const override;
    const PendingPartEdits* part_edits() const override { return part_edits_.get(); }
    const std::vector<std::vector<reader::CellRect>>* conditional_format_areas(std::string_view key) const override;
    const reader::SheetOutline* outline(std::string_view key) const override;
    void visit_array_formulas(std::string_view key, ArrayFormulaVisitor visit) const override;
    void visit_value_metadata(std::string_view key, ValueMetadataVisitor visit) const override;
    const std::set<types::CellCoord>* comment_cells(std::string_view key) const override;
    std::optional<CopiedSheet> copied_from(std::string_view key) const override;

private:
    // Holds, for one sheet, writer-typed records in contiguous vectors, because the accessors
    // return spans and pointers, which need storage that outlasts the call.
    struct Converted {
        SheetOrigin origin;
        std::vector<Interval> hidden_rows, hidden_columns;
        std::vector<ColumnWidth> widths;
        std::vector<ColumnStyleRange> column_styles;
    };
    // Looks the sheet up in the model on each call, so unlike converted() it sees the model's
    // present state.
    const model::Sheet* find(std::string_view key) const { return wb_.sheet(key); }
    const Converted* converted(std::string_view key) const;

    const model::Workbook& wb_;
    const std::atomic<bool>* cancel_;
    // The transparent comparator lets a string_view key be looked up without building a string.
    // Map nodes do not move, so a pointer to one sheet's record stays good when other sheets are
    // added.
    std::map<std::string, Converted, std::less<>> converted_;
    SheetRenameMap renames_;
    std::vector<RowColumnEdit> row_column_edits_;
    std::vector<RangeMove> range_moves_;
    std::vector<SheetCopy> sheet_copies_;
    std::map<std::string, std::vector<ConditionalFormatPiece>, std::less<>> format_pieces_;
    // Owned here and lent out as a raw pointer by part_edits(), so callers must not delete it. The
    // unique_ptr also makes the view non-copyable.
    std::unique_ptr<PendingPartEdits> part_edits_;
};

// The model's pending part edits as the part rewriters take them (line widths in EMU).
// nullptr when the workbook has none.
std::unique_ptr<PendingPartEdits> to_pending_part_edits(const model::Workbook& wb);

// The model's style delta as the writer's style resolution takes it.
StyleAttrEdit to_writer_style_edit(const model::StyleAttrEdit& e);

}  // namespace korvane::writer
