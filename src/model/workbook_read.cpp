/*
 * Loads workbooks and fills in the formulas that followers of shared formulas lack. Packages go
 * from read_workbook through read_workbook_buffer, which takes the reader's unexpanded result and
 * runs expand_shared_formulas on each sheet in place; other formats go straight to the reader.
 * Expansion has to precede to_loaded_sheets, because it works on the groups and follower cells
 * recorded in the buffer sheets.
 */
#include "model/workbook_read.hpp"

#include <map>
#include <optional>
#include <utility>

#include "formula/rewrite.hpp"
#include "reader/reader.hpp"

namespace korvane::model {

size_t expand_shared_formulas(reader::BufferSheet& sheet) {
    if (sheet.shared_formula_cells.empty()) return 0;
    std::map<uint32_t, const reader::SharedFormulaGroup*> groups;
    // If two groups share an si, emplace keeps the first. The stored pointers stay valid because
    // the loop below never changes shared_formulas.
    for (const auto& g : sheet.shared_formulas) groups.emplace(g.si, &g);
    size_t added = 0;
    for (const auto& e : sheet.shared_formula_cells) {
        auto it = groups.find(e.value);
        if (it == groups.end()) continue;
        const reader::SharedFormulaGroup& g = *it->second;
        types::CellCoord at = e.coord();
        if (at == g.master || sheet.formula_texts.contains(at)) continue;
        // Widening to signed first lets a follower above the master get a negative offset: master
        // row 5 and follower row 3 give -2.
        int64_t drow = static_cast<int64_t>(at.row) - static_cast<int64_t>(g.master.row);
        int64_t dcol = static_cast<int64_t>(at.col) - static_cast<int64_t>(g.master.col);
        // A master this parser cannot read is translated lexically, so that no follower is
        // left with a value and no formula.
        auto text = formula::rewrite::translate_formula(g.formula, drow, dcol);
        if (!text) text = formula::rewrite::translate_formula_lexically(g.formula, drow, dcol);
        // This copy must come before the next line, which moves the text away.
        sheet.sheet.formulas.set(at, *text);
        sheet.formula_texts.set(at, std::move(*text));
        ++added;
    }
    // Followers usually come in row-major order after their master, but a group may be
    // interleaved with formulas of other cells.
    sheet.sheet.formulas.normalize();
    sheet.formula_texts.normalize();
    return added;
}

Result<reader::WorkbookReadResult> read_workbook_buffer(const std::string& path,
                                                                 const reader::ReadOptions& options) {
    auto result = reader::read_workbook_buffer_unexpanded(path, options);
    if (!result) return result;
    for (auto& sheet : result->sheets) expand_shared_formulas(sheet);
    return result;
}

Result<std::vector<reader::WorkbookSheet>> read_workbook(const std::string& path,
                                                                  const reader::ReadOptions& options) {
    if (reader::input_format(path) != reader::InputFormat::Package)
        return reader::read_workbook_unexpanded(path, options);
    auto result = read_workbook_buffer(path, options);
    if (!result) return std::unexpected(std::move(result.error()));
    return reader::to_loaded_sheets(std::move(result->sheets));
}

}  // namespace korvane::model
