// FixtureView: a SaveView over plain containers, filled by tests and by kvtool write-workbook.
// The workbook model supplies its own SaveView; this one only holds what a caller puts in.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "writer/save_view.hpp"

namespace korvane::writer {

class FixtureView final : public SaveView {
public:
    struct Sheet {
        bool has_cells = true;
        // (row << 32 | column, cell); a later entry of the same position replaces an earlier
        // one once finish() ran.
        std::vector<std::pair<uint64_t, types::CellContent>> cells;
        std::vector<Interval> hidden_rows;
        std::vector<Interval> hidden_columns;
        std::map<uint32_t, double> row_heights;
        std::vector<ColumnWidth> column_widths;
        std::vector<reader::CellRect> merges;
        std::optional<reader::AutoFilterDef> autofilter;
        bool autofilter_edited = false;
        std::optional<std::vector<reader::DataValidationRule>> validations;
        bool validations_edited = false;
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> cell_styles;
        std::map<uint32_t, uint32_t> row_styles;
        std::vector<ColumnStyleRange> column_styles;
        std::map<std::pair<uint32_t, uint32_t>, std::string> number_formats;
        std::map<std::pair<uint32_t, uint32_t>, StyleAttrEdit> cell_edits;
        std::map<std::pair<uint32_t, uint32_t>, std::pair<uint32_t, uint32_t>> style_copies;
        std::map<uint32_t, StyleAttrEdit> row_edits;
        std::map<uint32_t, StyleAttrEdit> column_edits;
        reader::SheetOutline outline;

        void set_cell(uint32_t row, uint32_t col, types::CellContent content) {
            cells.emplace_back((uint64_t(row) << 32) | col, std::move(content));
        }
    };

    // Adds a sheet at the end of the tab order, with an origin holding the display name (and
    // the given sheetId and source part, when any).
    Sheet& add_sheet(const std::string& key, SheetOrigin origin = {});
    Sheet* sheet(std::string_view key);
    // An origin of a sheet that no longer exists.
    void add_removed_origin(const std::string& key, SheetOrigin origin);
    // Orders the cells and keeps the last entry of each position.
    void finish();
    void set_cancel_flag(const std::atomic<bool>* flag) { cancel_ = flag; }

    std::span<const std::string> sheet_keys() const override { return keys_; }
    std::vector<std::string> origin_keys() const override;
    const SheetOrigin* origin(std::string_view key) const override;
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
    const std::vector<reader::DataValidationRule>* validations(std::string_view key) const override;
    bool validations_edited(std::string_view key) const override;
    void visit_cell_styles(std::string_view key, CellStyleVisitor visit) const override;
    void visit_row_styles(std::string_view key, IndexStyleVisitor visit) const override;
    std::span<const ColumnStyleRange> column_styles(std::string_view key) const override;
    const reader::SheetOutline* outline(std::string_view key) const override;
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

private:
    const Sheet* find(std::string_view key) const;

    std::vector<std::string> keys_;
    std::map<std::string, std::unique_ptr<Sheet>, std::less<>> sheets_;
    std::map<std::string, SheetOrigin, std::less<>> origins_;
    const std::atomic<bool>* cancel_ = nullptr;
};

}  // namespace korvane::writer
