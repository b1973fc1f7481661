/*
 * Applies a list of edits to the XML text of a table part. Each edit takes the text left by the
 * one before, so order matters: a column that has been renamed must be removed by its new name.
 * Column edits cut out the tableColumn records, change the list and write the whole tableColumns
 * element again; filter edits do the same with the filter columns of autoFilter. An edit changes
 * just its own piece: adding a column, for instance, leaves the table's ref alone, which takes a
 * SetRef edit.
 */
#include "reader/table_edits.hpp"

#include <array>
#include <type_traits>

#include "base/numtext.hpp"
#include "reader/autofilter_xml.hpp"
#include "reader/structured_refs.hpp"
#include "xml/attrs.hpp"
#include "xml/scanner.hpp"
#include "xml/unescape.hpp"
#include "reader/tables.hpp"
#include "xml/spans.hpp"
#include "xml/text.hpp"

namespace korvane::reader {
namespace {

// The schema order of the table element's children that the edits touch.
constexpr std::array<std::string_view, 4> kChildOrder = {"autoFilter", "sortState", "tableColumns",
                                                         "tableStyleInfo"};

// The order list gives a child that the table lacks its proper place. Passing no child is how
// SetStyleName without a name drops the style element.
std::string put_child(std::string_view text, std::string_view tag, const std::optional<std::string_view>& child) {
    return with_ordered_child(text, tag, kChildOrder, child);
}

// The element is written anew from the records alone, so its count cannot drift from them;
// anything else the old element held is not carried over.
std::string rebuild_columns(std::string_view text, const std::vector<std::string>& records) {
    std::string element = "<tableColumns count=\"";
    append_uint(element, records.size());
    element += "\">";
    for (const std::string& r : records) element += r;
    element += "</tableColumns>";
    return put_child(text, "tableColumns", element);
}

std::string add_column(std::string_view text, std::string_view name, std::optional<uint32_t> position) {
    std::vector<std::string> records = extract_records(text, "tableColumns", "tableColumn");
    std::optional<uint32_t> largest;
    for (const std::string& r : records) {
        auto id_text = span_attr_str(r, "id");
        if (!id_text) continue;
        auto id = parse_attr_u32(*id_text);
        if (id && (!largest || *id > *largest)) largest = id;
    }
    // Based on the largest id and not on the number of columns, since removals leave gaps: ids 1,
    // 2 and 5 give 6, where counting would give 4. Ids that do not parse are passed over, and a
    // table with none starts at 1.
    uint32_t next = largest ? static_cast<uint32_t>(*largest + 1u) : 1u;
    std::string column = "<tableColumn id=\"";
    append_uint(column, next);
    column += "\" name=\"";
    append_xml_escaped_attr(column, name);
    column += "\"/>";
    // The position counts from 0. With three columns, 1 makes the new column the second, while 3
    // or more, or no position, puts it last.
    if (position && *position < records.size()) records.insert(records.begin() + *position, std::move(column));
    else records.push_back(std::move(column));
    return rebuild_columns(text, records);
}

// The table's names (name and display name) as its part gives them.
std::vector<std::string> table_names(std::string_view text) {
    std::vector<std::string> tables;
    if (auto attrs = extract_root_attrs(text, "table"))
        for (const auto& a : parse_attrs(*attrs))
            if (a.local() == "name" || a.local() == "displayName") tables.push_back(a.value_string());
    return tables;
}

// Each column formula (calculated and totals) of a column record through `change`, which
// gives the new formula text or none.
template <class Change>
void change_column_formulas(std::string& r, const Change& change) {
    for (std::string_view tag : {"calculatedColumnFormula", "totalsRowFormula"}) {
        // Searched anew for each tag, because a change to the first formula can shift the offsets
        // of the second.
        const auto el = find_raw_element(r, tag);
        if (!el) continue;
        const auto open = find_next_open_tag(r, el->begin);
        // A self-closing formula element has no text to change.
        if (!open || open->self_closing(r)) continue;
        const size_t begin = open->gt() + 1;
        // Searching backwards from the element's end finds its own close tag.
        const size_t end = r.rfind("</", el->end - 1);
        if (end == std::string::npos || end < begin) continue;
        // The change works on plain formula text, so entities are decoded first and encoded again
        // afterwards; a column called "R&D" would not match otherwise. When the change gives
        // nothing, the record keeps its exact bytes.
        const std::string formula = xml_unescape(std::string_view(r).substr(begin, end - begin));
        if (auto changed = change(formula)) r = r.substr(0, begin) + xml_escape(*changed) + r.substr(end);
    }
}

// The column removed, and the references to it in the other columns' formulas #REF!, as the
// workbook's formulas have them once the column is deleted.
std::string remove_column(std::string_view text, std::string_view name) {
    const std::vector<std::string> tables = table_names(text);
    const std::vector<std::string> gone{std::string(name)};
    std::vector<std::string> kept;
    for (std::string& r : extract_records(text, "tableColumns", "tableColumn")) {
        auto n = span_attr_str(r, "name");
        // The dropped column's own formulas go with it, so only the remaining records have their
        // references rewritten. Removing "Tax" from Net, Tax and Total keeps two records, and
        // rebuild_columns writes a count of 2.
        if (n && *n == name) continue;
        change_column_formulas(r, [&](const std::string& f) { return drop_table_column_refs(f, tables, gone, true); });
        kept.push_back(std::move(r));
    }
    return rebuild_columns(text, kept);
}

// The column `from` renamed `to`, and the column formulas (calculated and totals) of every
// column following the rename.
std::string rename_column(std::string_view text, std::string_view from, std::string_view to) {
    const std::vector<std::string> tables = table_names(text);
    std::vector<std::string> records = extract_records(text, "tableColumns", "tableColumn");
    for (std::string& r : records) {
        // Only the record whose name matches exactly gets the new name, but the formulas of each
        // record are processed, since other columns may refer to the renamed one.
        if (auto n = span_attr_str(r, "name"); n && *n == from) r = with_attr(r, "name", to);
        change_column_formulas(r, [&](const std::string& f) { return rename_table_column_refs(f, tables, from, to, true); });
    }
    return rebuild_columns(text, records);
}

// The table without a totals row: no totalsRowCount on the table, and no totals function,
// label or formula on its columns. totalsRowShown says whether a totals row was ever shown and
// stays as it is.
std::string drop_totals_row(std::string_view text) {
    std::string out = without_attr(text, "totalsRowCount");
    // Without this return, rebuild_columns would add an empty tableColumns element to a table that
    // has none.
    if (!find_raw_element(out, "tableColumns")) return out;
    std::vector<std::string> records = extract_records(out, "tableColumns", "tableColumn");
    for (std::string& r : records) {
        for (std::string_view attr : {"totalsRowFunction", "totalsRowLabel"}) r = without_attr(r, attr);
        // Looked up after the attributes are gone, because removing them shifts the offsets in the
        // record.
        if (const auto el = find_raw_element(r, "totalsRowFormula")) r.erase(el->begin, el->end - el->begin);
    }
    return rebuild_columns(out, records);
}

// Replaces (criteria present) or drops the filter column at `offset` of the part's first
// autoFilter element; the new column goes last.
std::string edit_filter_column(std::string_view text, uint32_t offset, const FilterCriteria* criteria) {
    auto element = extract_raw_element(text, "autoFilter");
    // A table without an autoFilter is left unchanged; none is created for the criteria.
    if (!element) return std::string(text);
    std::string ref = span_attr_str(*element, "ref").value_or(std::string());
    std::string children;
    for (const std::string& r : extract_records(*element, "autoFilter", "filterColumn")) {
        auto col_id = span_attr_str(r, "colId");
        std::optional<uint32_t> id = col_id ? parse_attr_u32(*col_id) : std::nullopt;
        // A filter column whose colId is missing or unreadable is kept, as it cannot be shown to
        // be the one meant. With filters at 0, 2 and 5, replacing 2 gives 0, 5, 2 and clearing it
        // gives 0, 5.
        if (!id || *id != offset) children += r;
    }
    if (criteria != nullptr) {
        // Built from the criteria alone with its button shown, so button settings of the replaced
        // record are not taken over.
        FilterColumn column;
        column.criteria = *criteria;
        column.col_offset = offset;
        column.hidden_button = false;
        column.show_button = true;
        children += build_filter_column_xml(column);
    }
    std::string container = rebuild_autofilter_container(std::string_view(*element), ref, children);
    return put_child(text, "autoFilter", container);
}

std::string apply_one(std::string_view text, const TableEditOp& edit) {
    return std::visit(
        [&](const auto& op) -> std::string {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, TableEditOp::SetDisplayName>) {
                return with_attr(text, "displayName", op.name);
            } else if constexpr (std::is_same_v<T, TableEditOp::SetName>) {
                return with_attr(text, "name", op.name);
            } else if constexpr (std::is_same_v<T, TableEditOp::SetRef>) {
                return with_attr(text, "ref", format_merge_ref(op.ref));
            } else if constexpr (std::is_same_v<T, TableEditOp::SetAutoFilterRef>) {
                auto element = extract_raw_element(text, "autoFilter");
                if (!element) return std::string(text);
                // Only the range changes here; the filter columns inside the element stay as they
                // are.
                std::string updated = with_attr(*element, "ref", format_merge_ref(op.ref));
                return put_child(text, "autoFilter", updated);
            } else if constexpr (std::is_same_v<T, TableEditOp::SetStyleName>) {
                if (!op.name) return put_child(text, "tableStyleInfo", std::nullopt);
                std::string child;
                if (auto existing = extract_raw_element(text, "tableStyleInfo")) {
                    // Changing the name in place keeps the element's other attributes, such as the
                    // row stripe setting.
                    child = with_attr(*existing, "name", *op.name);
                } else {
                    child = "<tableStyleInfo name=\"";
                    append_xml_escaped_attr(child, *op.name);
                    child += "\"/>";
                }
                return put_child(text, "tableStyleInfo", child);
            } else if constexpr (std::is_same_v<T, TableEditOp::SetTotalsRowShown>) {
                return with_attr(text, "totalsRowShown", op.shown ? "1" : "0");
            } else if constexpr (std::is_same_v<T, TableEditOp::AddColumn>) {
                return add_column(text, op.name, op.position);
            } else if constexpr (std::is_same_v<T, TableEditOp::RemoveColumn>) {
                return remove_column(text, op.name);
            } else if constexpr (std::is_same_v<T, TableEditOp::RenameColumn>) {
                return rename_column(text, op.from, op.to);
            } else if constexpr (std::is_same_v<T, TableEditOp::DropTotalsRow>) {
                return drop_totals_row(text);
            } else if constexpr (std::is_same_v<T, TableEditOp::SetFilterColumn>) {
                return edit_filter_column(text, op.column_offset, &op.criteria);
            } else {
                // If an edit type is added to the variant without a branch of its own, the build
                // stops here instead of treating it as a cleared filter.
                static_assert(std::is_same_v<T, TableEditOp::ClearFilterColumn>);
                return edit_filter_column(text, op.column_offset, nullptr);
            }
        },
        edit.op);
}

}  // namespace

std::string apply_table_edits(std::string_view part_text, std::span<const TableEditOp> edits) {
    std::string text(part_text);
    // apply_one reads a view of this same string, which works because it returns a finished new
    // string before the assignment replaces the old one. With no edits, the result is a plain copy
    // of the part.
    for (const TableEditOp& edit : edits) text = apply_one(text, edit);
    return text;
}

}  // namespace korvane::reader
