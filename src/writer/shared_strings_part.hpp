// The shared-string table of a saved package: the index that maps every distinct cell text
// of the workbook to its position, the xl/sharedStrings.xml part written from it, and the
// test whether the source package's own part lists the same texts at the same positions (and
// can be copied unchanged).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "writer/cancellable_writer.hpp"

namespace korvane::types {
class CellContent;
}

namespace korvane::writer {

class SaveView;

// Which texts of one sheet's cells a save keeps in the cells (t="str") rather than in the shared
// strings, as the source kept them: a formula's text result stored so, and the texts of the
// other cells of an array formula's rectangle that the source stored so. Every other text goes
// to the shared strings.
class TextsInCells {
public:
    TextsInCells(const SaveView& view, std::string_view sheet);
    bool in_cell(uint32_t row, uint32_t col, const types::CellContent& cell) const;

private:
    std::vector<std::array<uint32_t, 4>> rects_;  // first row, first column, last row, last column
};

// Text -> 0-based position. Texts are borrowed from the view they were taken from, which
// must outlive the index.
class SharedStringIndex {
public:
    // The position of the text, adding it at the end when it is new.
    uint32_t add(std::string_view text);
    std::optional<uint32_t> find(std::string_view text) const;
    size_t size() const { return texts_.size(); }
    // The texts in position order.
    std::span<const std::string_view> texts() const { return texts_; }

private:
    std::unordered_map<std::string_view, uint32_t> map_;
    std::vector<std::string_view> texts_;
};

// For each sheet in tab order, the sheet's text cells (formula results included, those kept in
// their cells left out) in (row, column) order, each text not yet indexed taking the next
// position.
SharedStringIndex build_shared_string_index(const SaveView& view);
// The reader's limits of a shared-string table (count, then bytes), over the index: a save
// refuses a table that a load of the file would refuse, with the load's text.
Status check_shared_string_index(const SharedStringIndex& index);

// The items of a source table that hold more than their text (rich-text runs with their
// fonts, phonetic readings), by text: the raw <si> element of each such text that exactly one
// item of the table holds. `source_texts` are the table's texts as the reader gives them; when
// the items found do not match them one for one, nothing is carried.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using CarriedStringItems = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
CarriedStringItems carried_string_items(std::string_view source_xml, std::span<const std::string> source_texts);
// Adds the rich inline texts of source worksheet parts (<is> elements with runs, as some
// writers store every text) to `carried` as shared items: each text whose inline occurrences
// all hold the same runs and that no plain item or plain inline text of the source holds.
// `source_texts` are the source table's texts (none without a table).
void add_inline_string_items(CarriedStringItems& carried, std::span<const std::string> source_texts,
                             std::span<const std::string_view> sheet_xmls);

// Writes the whole part through the sink; the first write failure is returned unchanged. A
// text that `carried` holds is written as the source's item, so a cell whose text did not
// change keeps its rich-text formatting when the table is written anew.
Status write_xlsx_shared_strings_from_index(CancellableWriter& sink, const SharedStringIndex& index,
                                            const CarriedStringItems* carried = nullptr);

// Whether the source table holds exactly the index's texts at the index's positions.
bool shared_string_table_matches_index(std::span<const std::string> source, const SharedStringIndex& index);

}  // namespace korvane::writer
