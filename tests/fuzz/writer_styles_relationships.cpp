// Feeds arbitrary text, as a source stylesheet and as relationship parts, to the style surgery
// (every kind of pending edit through the four resolution steps), the relationship graph check
// and the deleted-sheet pruning, checking the invariants the save relies on: a resolution gives
// the same result again for the same text, a style copy takes its source's index, pruning never
// names a part that the package lacks nor a kept sheet's part.
#include <cstdint>
#include <string>
#include <string_view>

#include "writer/fixture_view.hpp"
#include "writer/package_relationships.hpp"
#include "writer/pending_styles.hpp"
#include "writer/style_tables.hpp"

using namespace korvane;
using namespace korvane::writer;

namespace {

reader::StyleAttrEdit edit_from(uint8_t b) {
    reader::StyleAttrEdit e;
    if (b & 1) {
        e.font = reader::FontEdit{};
        e.font->bold = (b & 2) != 0;
        e.font->size = 11.5;
    }
    if (b & 4) e.fill = "FF00FF00";
    if (b & 8) {
        e.border = reader::BorderEdit{};
        e.border->left = reader::BorderSideEdit{"thin", "FF000000"};
    }
    if (b & 16) {
        e.alignment = reader::AlignmentEdit{};
        e.alignment->horizontal = "center";
    }
    if (b & 32) e.locked = true;
    if (b & 64) e.named_style = (b & 128) ? "Normal" : "Good";
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t selector = data[0];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    FixtureView view;
    auto& s = view.add_sheet("s");
    s.cell_styles[{1, 1}] = selector % 7;
    s.number_formats[{1, 1}] = (selector & 1) ? "0.000" : "0.00";
    s.cell_edits[{1, 1}] = edit_from(selector);
    s.cell_edits[{2, 2}] = edit_from(static_cast<uint8_t>(selector * 7 + 3));
    s.style_copies[{3, 3}] = {1, 1};
    s.column_styles = {{1, 5, static_cast<uint32_t>(selector % 5)}};
    s.row_edits[4] = edit_from(static_cast<uint8_t>(selector ^ 0x55));
    s.column_edits[3] = edit_from(static_cast<uint8_t>(selector ^ 0xAA));
    view.finish();

    auto res = resolve_pending_styles(view, text);
    if (res) {
        // The resolution is a pure function of the text and the edits.
        auto again = resolve_pending_styles(view, text);
        if (!again || again->stylesheet != res->stylesheet || again->cell_styles != res->cell_styles) __builtin_trap();
        // The copy of A1 into C3 takes exactly A1's resolved index.
        if (res->cell_styles) {
            const auto& m = res->cell_styles->at("s");
            if (m.at(cell_key(3, 3)) != m.at(cell_key(1, 1))) __builtin_trap();
        }
    }

    SourceEntries entries;
    entries["xl/_rels/workbook.xml.rels"] = std::string(text);
    entries["xl/worksheets/_rels/sheet2.xml.rels"] = std::string(text);
    entries["xl/worksheets/sheet1.xml"] = "";
    entries["xl/worksheets/sheet2.xml"] = "";
    entries["xl/drawings/drawing1.xml"] = "";
    auto pruned = deleted_sheet_prunable_parts(entries, {"xl/worksheets/sheet2.xml"}, {"xl/worksheets/sheet1.xml"});
    for (const auto& p : pruned)
        if (!entries.contains(p) || p == "xl/worksheets/sheet1.xml") __builtin_trap();

    std::map<std::string, std::string, std::less<>> texts;
    texts["xl/drawings/_rels/drawing1.xml.rels"] = std::string(text);
    PartSet output = {"xl/drawings/drawing1.xml", "xl/charts/chart1.xml"};
    (void)relationship_owner_graph_is_connected(text, text, "xl/worksheets/_rels/sheet1.xml.rels", texts, output);
    (void)has_unrewritable_structural_ooxml_refs(entries, (selector & 1) != 0, (selector & 2) != 0, (selector & 4) != 0);
    return 0;
}
