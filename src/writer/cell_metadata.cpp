// The dynamic-array cell metadata of a saved package (see cell_metadata.hpp).
#include "writer/cell_metadata.hpp"

#include <set>
#include <string>
#include <vector>

#include "base/numtext.hpp"
#include "xml/root_children.hpp"
#include "xml/scanner.hpp"
#include "xml/spans.hpp"

namespace korvane::writer {
namespace {

// Works out which cell-metadata record a dynamic-array formula can point at, reading the part's
// XML as text spans. dynamic_array_metadata first looks for a complete chain: a cellMetadata bk
// whose rc names the type by a 1-based t and a futureMetadata bk by a 0-based v. When no chain is
// complete, it appends entries and rebuilds the part from the root's children, so existing indexes
// keep their meaning. The two constants here are the entries it appends, and a brand-new part is
// built from them too. value_metadata_count stands apart and only reads.
constexpr std::string_view kType =
    "<metadataType name=\"XLDAPR\" minSupportedVersion=\"120000\" copy=\"1\" pasteAll=\"1\" pasteValues=\"1\" "
    "merge=\"1\" splitFirst=\"1\" rowColShift=\"1\" clearFormats=\"1\" clearComments=\"1\" assign=\"1\" "
    "coerce=\"1\" cellMeta=\"1\"/>";
constexpr std::string_view kFutureBk =
    "<bk><extLst><ext uri=\"{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}\"><xda:dynamicArrayProperties "
    "xmlns:xda=\"http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray\" fDynamic=\"1\" "
    "fCollapsed=\"0\"/></ext></extLst></bk>";

// An attribute of the first element of a text.
std::optional<std::string> first_attr(std::string_view text, std::string_view name) {
    reader::XmlIter it(text);
    while (const reader::Ev* ev = it.next_ev())
        if (ev->is_tag()) {
            // The first tag settles the answer: if it lacks the attribute the result is none, and
            // a nested element's attribute of the same name is not picked up.
            if (auto v = ev->attr_value(name)) return v->str();
            return std::nullopt;
        }
    return std::nullopt;
}

// None stands both for an absent attribute and for a value parse_u32 gives no number for.
std::optional<uint32_t> first_attr_u32(std::string_view text, std::string_view name) {
    auto v = first_attr(text, name);
    return v ? parse_u32(*v) : std::nullopt;
}

// The element's children of the given local name.
std::vector<std::string_view> children_named(std::string_view element, std::string_view local) {
    // The order of root_children is kept because callers use positions in this list as metadata
    // indexes. The entries are views, so the text behind them must outlive the list.
    std::vector<std::string_view> out;
    for (const auto& c : reader::root_children(element))
        if (c.local == local) out.emplace_back(c.text);
    return out;
}

// Whether a future-metadata bk marks a dynamic array.
bool dynamic_bk(std::string_view bk) {
    reader::XmlIter it(bk);
    while (const reader::Ev* ev = it.next_ev())
        if (ev->is_tag() && ev->is("dynamicArrayProperties")) {
            // The first dynamicArrayProperties tag decides, at whatever depth it sits; without
            // fDynamic the bk does not count as dynamic. Both spellings of an XML boolean true are
            // accepted.
            auto f = ev->attr_value("fDynamic");
            return f && (f->view() == "1" || f->view() == "true");
        }
    return false;
}

// The count passed in is the total after the addition, so callers give the old size plus one.
std::string with_added_child(std::string_view element, std::string_view child, size_t count) {
    std::string out = reader::insert_before_close(element, child);
    return reader::with_attr(out, "count", std::to_string(count));
}

}  // namespace

DynamicArrayMetadata dynamic_array_metadata(std::optional<std::string_view> source) {
    DynamicArrayMetadata out;
    // A source without any opening tag is handled like a missing one. In the new part the single
    // rc has t=1, the first type, and v=0, the first future bk, which makes cm 1.
    if (!source || !reader::find_next_open_tag(*source, 0)) {
        out.cm = 1;
        out.text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                   "<metadata xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><metadataTypes "
                   "count=\"1\">" + std::string(kType) + "</metadataTypes><futureMetadata name=\"XLDAPR\" count=\"1\">" +
                   std::string(kFutureBk) +
                   "</futureMetadata><cellMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/></bk></cellMetadata></metadata>\n";
        return out;
    }
    const std::string_view text = *source;
    const auto children = reader::root_children(text);
    auto child = [&](std::string_view local) -> std::optional<std::string_view> {
        return reader::first_child(children, local);
    };
    // The XLDAPR type (1-based), its future-metadata bks that mark dynamic arrays (0-based),
    // and a cell-metadata record naming one of them.
    std::optional<uint32_t> type;
    std::vector<std::string_view> types;
    if (auto t = child("metadataTypes")) types = children_named(*t, "metadataType");
    // The loop stops at the first match, so a second XLDAPR type would not change the index.
    for (size_t i = 0; i < types.size() && !type; ++i)
        if (first_attr(types[i], "name") == "XLDAPR") type = static_cast<uint32_t>(i + 1);
    std::optional<std::string_view> future;
    for (const auto& c : children)
        if (c.local == "futureMetadata" && first_attr(c.text, "name") == "XLDAPR") {
            future = c.text;
            break;
        }
    std::vector<std::string_view> future_bks;
    if (future) future_bks = children_named(*future, "bk");
    std::set<uint32_t> dynamic;
    for (size_t k = 0; k < future_bks.size(); ++k)
        if (dynamic_bk(future_bks[k])) dynamic.insert(static_cast<uint32_t>(k));
    std::vector<std::string_view> cell_bks;
    if (auto cm = child("cellMetadata")) cell_bks = children_named(*cm, "bk");
    // Without this guard an rc lacking t would compare equal to an absent type, since two empty
    // optionals are equal.
    if (type)
        for (size_t i = 0; i < cell_bks.size(); ++i) {
            const auto rcs = children_named(cell_bks[i], "rc");
            // A record with more than one rc is passed over, as it would attach other metadata to
            // the cell as well.
            if (rcs.size() == 1 && first_attr_u32(rcs[0], "t") == type) {
                auto v = first_attr_u32(rcs[0], "v");
                if (v && dynamic.contains(*v)) {
                    out.cm = static_cast<uint32_t>(i + 1);
                    return out;  // the source's part already says it
                }
            }
        }

    // Add what is missing: the type, a future-metadata bk and a cell-metadata record.
    const uint32_t t = type.value_or(static_cast<uint32_t>(types.size() + 1));
    // The new bk goes after the existing ones, so the old size is its 0-based index. With two
    // other types, no future bks and four cell records, t is 3, v is 0 and cm is 5.
    const uint32_t v = static_cast<uint32_t>(future_bks.size());
    const std::string rc = "<bk><rc t=\"" + std::to_string(t) + "\" v=\"" + std::to_string(v) + "\"/></bk>";
    out.cm = static_cast<uint32_t>(cell_bks.size() + 1);
    std::string content;
    bool future_done = false, cells_done = false;
    // Writes a new futureMetadata element only when the source has none for XLDAPR; an existing
    // one is extended in the loop below. The flag lets several call sites ask for it while it is
    // written at most once.
    auto add_future = [&] {
        if (!future_done && !future)
            content += "<futureMetadata name=\"XLDAPR\" count=\"1\">" + std::string(kFutureBk) + "</futureMetadata>";
        future_done = true;
    };
    auto add_cells = [&] {
        // The schema puts futureMetadata before cellMetadata, so it has to be written first.
        add_future();
        if (!cells_done && cell_bks.empty() && !child("cellMetadata"))
            content += "<cellMetadata count=\"1\">" + rc + "</cellMetadata>";
        cells_done = true;
    };
    // metadataTypes comes first in the schema's order. With that element absent, types is empty
    // and t is 1, which matches this one entry.
    if (!child("metadataTypes")) content += "<metadataTypes count=\"1\">" + std::string(kType) + "</metadataTypes>";
    for (const auto& c : children) {
        // Missing elements are slotted in just before the first child that must follow them,
        // because the schema fixes the order of the root's children.
        if (c.local == "cellMetadata" || c.local == "valueMetadata" || c.local == "extLst") add_future();
        if (c.local == "valueMetadata" || c.local == "extLst") add_cells();
        if (c.local == "metadataTypes" && !type) {
            content += with_added_child(c.text, kType, types.size() + 1);
        } else if (future && c.text.data() == future->data()) {
            // Comparing data pointers picks out the very element found earlier, so a
            // futureMetadata of another name is copied unchanged.
            content += with_added_child(c.text, kFutureBk, future_bks.size() + 1);
        } else if (c.local == "cellMetadata" && !cells_done) {
            content += with_added_child(c.text, rc, cell_bks.size() + 1);
            cells_done = true;
        } else {
            content += c.text;
        }
    }
    // Covers a part that ends without any of the later elements; the flags make this a no-op for
    // what is already written.
    add_cells();
    const auto root = reader::find_next_open_tag(text, 0);
    std::string part(text.substr(0, root->gt() + 1));
    // A self-closing root has no room for children, so its tag is written again with the same name
    // and attributes but without the slash.
    if (root->self_closing(text)) {
        part = std::string(text.substr(0, root->start)) + "<" + std::string(root->name) +
               std::string(root->attrs_without_slash(text)) + ">";
    }
    part += content;
    part += "</" + std::string(root->name) + ">\n";
    out.text = std::move(part);
    return out;
}

// Counts the bk elements themselves and does not rely on the count attribute.
uint32_t value_metadata_count(std::string_view metadata_part) {
    if (!reader::find_next_open_tag(metadata_part, 0)) return 0;
    const auto children = reader::root_children(metadata_part);
    auto values = reader::first_child(children, "valueMetadata");
    return values ? static_cast<uint32_t>(children_named(*values, "bk").size()) : 0;
}

}  // namespace korvane::writer
