// Shared-string index and part (see shared_strings_part.hpp).
#include "writer/shared_strings_part.hpp"

#include <algorithm>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "reader/xml_text.hpp"
#include "writer/save_view.hpp"

namespace korvane::writer {

uint32_t SharedStringIndex::add(std::string_view text) {
    auto [it, inserted] = map_.try_emplace(text, static_cast<uint32_t>(texts_.size()));
    if (inserted) texts_.push_back(text);
    return it->second;
}

std::optional<uint32_t> SharedStringIndex::find(std::string_view text) const {
    auto it = map_.find(text);
    if (it == map_.end()) return std::nullopt;
    return it->second;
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
        view.visit_cells(sheet, [&](uint32_t row, uint32_t col, const types::CellContent& cell) {
            if (cell.value.is_str()) cells.push_back({(uint64_t(row) << 32) | col, &cell.value.as_str()});
        });
        std::sort(cells.begin(), cells.end(), [](const TextCell& a, const TextCell& b) { return a.key < b.key; });
        for (const auto& c : cells) index.add(*c.text);
    }
    return index;
}

Status write_xlsx_shared_strings_from_index(CancellableWriter& sink, const SharedStringIndex& index) {
    std::string out;
    out.reserve(kWriterBufferSize / 2);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"";
    append_uint(out, index.size());
    out += "\" uniqueCount=\"";
    append_uint(out, index.size());
    out += "\">\n";
    for (std::string_view text : index.texts()) {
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

bool shared_string_table_matches_index(std::span<const std::string> source, const SharedStringIndex& index) {
    if (source.size() != index.size()) return false;
    auto texts = index.texts();
    for (size_t i = 0; i < texts.size(); ++i)
        if (source[i] != texts[i]) return false;
    return true;
}

}  // namespace korvane::writer
