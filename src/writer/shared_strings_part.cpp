// Shared-string index and part (see shared_strings_part.hpp).
#include "writer/shared_strings_part.hpp"

#include <algorithm>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "reader/reader.hpp"
#include "xml/text.hpp"
#include "writer/save_view.hpp"

namespace korvane::writer {

// The table's size before the call is offered as the position and is used only when the text is
// new. Adding "a", "b", "a" returns 0, 1, 0.
uint32_t SharedStringIndex::add(std::string_view text) {
    auto [it, inserted] = map_.try_emplace(text, static_cast<uint32_t>(texts_.size()));
    // Growing the list only on insertion keeps the map and the list in step: the text mapped to n
    // is the list's entry n.
    if (inserted) texts_.push_back(text);
    return it->second;
}

std::optional<uint32_t> SharedStringIndex::find(std::string_view text) const {
    auto it = map_.find(text);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

// Gathers the marked rectangles once, so that in_cell can be asked for each cell without visiting
// the array formulas again.
TextsInCells::TextsInCells(const SaveView& view, std::string_view sheet) {
    view.visit_array_formulas(sheet, [&](uint32_t, uint32_t, const ArrayFormulaOut& f) {
        if (f.texts_in_cell) rects_.push_back({f.ref.first_row, f.ref.first_col, f.ref.last_row, f.ref.last_col});
    });
}

bool TextsInCells::in_cell(uint32_t row, uint32_t col, const types::CellContent& cell) const {
    // A cell with a formula, an array formula's anchor included, is decided by its own mark alone.
    // The rectangles speak only for cells without a formula.
    if (cell.has_formula()) return cell.text_kept_in_cell();
    return std::any_of(rects_.begin(), rects_.end(), [&](const auto& r) {
        return row >= r[0] && row <= r[2] && col >= r[1] && col <= r[3];
    });
}

SharedStringIndex build_shared_string_index(const SaveView& view) {
    SharedStringIndex index;
    struct TextCell {
        uint64_t key;
        const std::string* text;
    };
    std::vector<TextCell> cells;
    for (const auto& sheet : view.sheet_keys()) {
        if (!view.has_cells(sheet)) continue;
        cells.clear();
        const TextsInCells kept(view, sheet);
        view.visit_cells(sheet, [&](uint32_t row, uint32_t col, const types::CellContent& cell) {
            // The row fills the high 32 bits and the column the low 32, so comparing keys compares
            // rows first: (1, 9) sorts before (2, 1). The cast must come before the shift, which a
            // 32-bit row could not take. The text's address is used after the visit ends, so the
            // view's strings must stay in place until then.
            if (cell.value.is_str() && !kept.in_cell(row, col, cell))
                cells.push_back({(uint64_t(row) << 32) | col, &cell.value.as_str()});
        });
        // The view gives a sheet's cells in order as a rule; each position comes once.
        const auto by_key = [](const TextCell& a, const TextCell& b) { return a.key < b.key; };
        if (!std::is_sorted(cells.begin(), cells.end(), by_key)) std::sort(cells.begin(), cells.end(), by_key);
        for (const auto& c : cells) index.add(*c.text);
    }
    return index;
}

// Each distinct text counts once, by its length before XML escaping. The sum is kept in 64 bits.
Status check_shared_string_index(const SharedStringIndex& index) {
    uint64_t bytes = 0;
    for (std::string_view t : index.texts()) bytes += t.size();
    return reader::validate_shared_string_totals(index.size(), bytes);
}

namespace {

// Whether a string item holds more than its text: rich-text runs or phonetic readings.
bool has_runs(std::string_view item) {
    return item.find("<r>") != std::string_view::npos || item.find("<r ") != std::string_view::npos ||
           item.find("<rPh") != std::string_view::npos;
}

}  // namespace

CarriedStringItems carried_string_items(std::string_view source_xml, std::span<const std::string> source_texts) {
    // The items in order: <si>...</si> or <si/>, unprefixed (a prefixed item would need its
    // namespace declaration, which the new part does not make).
    std::vector<std::string_view> items;
    size_t at = 0;
    while ((at = source_xml.find("<si", at)) != std::string_view::npos) {
        const size_t after = at + 3;
        if (after >= source_xml.size()) break;
        const char next = source_xml[after];
        if (next != '>' && next != '/' && next != ' ' && next != '\t' && next != '\n' && next != '\r') {
            at = after;  // <sst, <sid...: another element
            continue;
        }
        const size_t open_end = source_xml.find('>', after);
        // A broken tag gives up the whole result, since a partial list could no longer be paired
        // with the texts by position.
        if (open_end == std::string_view::npos) return {};
        // An empty item still takes a place in the list, otherwise every later item would be
        // paired with the wrong text.
        if (source_xml[open_end - 1] == '/') {
            items.push_back(source_xml.substr(at, open_end + 1 - at));
            at = open_end + 1;
            continue;
        }
        const size_t close = source_xml.find("</si>", open_end);
        if (close == std::string_view::npos) return {};
        items.push_back(source_xml.substr(at, close + 5 - at));
        at = close + 5;
    }
    if (items.size() != source_texts.size()) return {};
    std::unordered_map<std::string_view, uint32_t> uses;
    // The result is looked up by text alone, so a text held by two items, say one plain and one
    // with runs, cannot tell which one a cell meant. Such texts are left out.
    for (const std::string& t : source_texts) ++uses[t];
    CarriedStringItems out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (has_runs(items[i]) && uses[source_texts[i]] == 1) out.emplace(source_texts[i], std::string(items[i]));
    }
    return out;
}

namespace {

// Calls f(inner) for the content of every unprefixed <is> element of a worksheet part.
template <class F>
void for_each_inline_string(std::string_view xml, F&& f) {
    size_t at = 0;
    while ((at = xml.find("<is", at)) != std::string_view::npos) {
        const size_t open_end = xml.find('>', at);
        if (open_end == std::string_view::npos) return;
        // The '>' found above lies at `at + 3` or later, so this read stays inside the text. The
        // character tells <is> from longer element names that begin the same way.
        const char next = xml[at + 3];
        if ((next != '>' && next != ' ') || xml[open_end - 1] == '/') {
            at = open_end;
            continue;
        }
        const size_t close = xml.find("</is>", open_end);
        if (close == std::string_view::npos) return;
        // For "<is><t>a</t></is>" open_end is 3 and close is 12, so the 8 characters "<t>a</t>"
        // are passed on.
        f(xml.substr(open_end + 1, close - open_end - 1));
        at = close + 5;
    }
}

}  // namespace

// Works in three steps: collect the rich inline texts of all sheets, strike out those that are
// ambiguous or also held elsewhere, then add what is left to `carried`.
void add_inline_string_items(CarriedStringItems& carried, std::span<const std::string> source_texts,
                             std::span<const std::string_view> sheet_xmls) {
    // The text of an item as the reader gives it (runs joined, escapes resolved).
    auto text_of = [](std::string_view item) {
        // Going through the reader's own parser makes the result comparable with `source_texts`,
        // which come from the reader too.
        auto texts = reader::xlsx_shared_strings("<sst>" + std::string(item) + "</sst>");
        return texts.size() == 1 ? std::optional<std::string>(std::move(texts[0])) : std::nullopt;
    };
    // Text -> its one item, or nothing once the text is held plain or with other runs.
    std::unordered_map<std::string, std::optional<std::string>> rich;
    for (std::string_view xml : sheet_xmls)
        for_each_inline_string(xml, [&](std::string_view inner) {
            if (!has_runs(inner)) return;
            std::string item = "<si>" + std::string(inner) + "</si>";
            auto text = text_of(item);
            if (!text) return;
            auto [it, added] = rich.try_emplace(std::move(*text), item);
            // A conflicting text keeps its entry with the item emptied. Erasing it would let a
            // later occurrence enter it again as if it were the first.
            if (!added && it->second && *it->second != item) it->second.reset();
        });
    if (rich.empty()) return;
    for (const std::string& t : source_texts)
        if (auto it = rich.find(t); it != rich.end()) it->second.reset();
    // This needs a second pass over the sheets, because a plain occurrence may come before the
    // rich one it rules out.
    for (std::string_view xml : sheet_xmls)
        for_each_inline_string(xml, [&](std::string_view inner) {
            if (has_runs(inner)) return;
            if (auto text = text_of("<si>" + std::string(inner) + "</si>"))
                if (auto it = rich.find(*text); it != rich.end()) it->second.reset();
        });
    for (auto& [text, item] : rich)
        if (item && !carried.contains(text)) carried.emplace(text, std::move(*item));
}

Status write_xlsx_shared_strings_from_index(CancellableWriter& sink, const SharedStringIndex& index,
                                            const CarriedStringItems* carried) {
    // An empty map is treated like none, which spares a lookup for each text.
    if (carried && carried->empty()) carried = nullptr;
    std::string out;
    out.reserve(kWriterBufferSize / 2);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"";
    // The index does not record how many cells use a text, so both attributes get the number of
    // distinct texts.
    append_uint(out, index.size());
    out += "\" uniqueCount=\"";
    append_uint(out, index.size());
    out += "\">\n";
    for (std::string_view text : index.texts()) {
        if (carried)
            if (auto it = carried->find(text); it != carried->end()) {
                // The item is already XML from the source, so it goes out without escaping. It
                // takes the place of the plain item, which leaves the positions of the other texts
                // unchanged.
                out += it->second;
                out += '\n';
                continue;
            }
        // Leading or trailing white space needs xml:space="preserve" to survive a reader.
        if (unicode::trim(text).size() != text.size()) out += "<si><t xml:space=\"preserve\">";
        else out += "<si><t>";
        reader::append_xml_escaped_cell_text(out, text);
        out += "</t></si>\n";
        if (out.size() >= kWriterBufferSize / 2) {
            if (auto st = sink.write_all(out); !st) return st;
            out.clear();
        }
    }
    out += "</sst>\n";
    return sink.write_all(out);
}

// Cells refer to shared strings by position, so order matters: "a", "b" does not match "b", "a".
// Comparing sizes first keeps the loop's index within both lists.
bool shared_string_table_matches_index(std::span<const std::string> source, const SharedStringIndex& index) {
    if (source.size() != index.size()) return false;
    auto texts = index.texts();
    for (size_t i = 0; i < texts.size(); ++i)
        if (source[i] != texts[i]) return false;
    return true;
}

}  // namespace korvane::writer
