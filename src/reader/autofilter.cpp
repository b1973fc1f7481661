/*
 * Turns autoFilter markup into filter records and decides which text a filter column is saved as.
 * Reading goes from the sheet text to the raw autoFilter element and from there to one
 * filterColumn string at a time, each parsed on its own. The parser takes the attributes of the
 * opening tag, walks the whole element once to collect whatever criteria it meets, and only then
 * settles on a single kind. The source text travels inside the record, so that saving can return
 * it instead of rendering the fields.
 */
#include "reader/autofilter.hpp"

#include <utility>

#include "base/numtext.hpp"
#include "reader/autofilter_xml.hpp"
#include "xml/attrs.hpp"
#include "xml/attrs.hpp"
#include "xml/scanner.hpp"
#include "xml/spans.hpp"

namespace korvane::reader {
namespace {

const Attr* find_attr(const std::vector<Attr>& attrs, std::string_view name) {
    for (const Attr& a : attrs)
        if (a.matches(name)) return &a;
    return nullptr;
}

bool attr_equals(const Ev& ev, std::string_view name, std::string_view wanted) {
    const Attr* a = ev.attr(name);
    return a != nullptr && a->value() == wanted;
}

// Parses in 64 bits so that the range can be tested before narrowing: 2147483648 gives none
// instead of wrapping to a negative number.
std::optional<int32_t> attr_i32(const Ev& ev, std::string_view name) {
    const Attr* a = ev.attr(name);
    if (a == nullptr) return std::nullopt;
    auto v = parse_i64(a->value().view());
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(*v);
}

struct Condition {
    std::string op;
    std::string value;
};

}  // namespace

std::optional<FilterColumn> parse_filter_column_xml(std::string_view text) {
    auto tag = find_next_open_tag(text, 0);
    if (!tag) return std::nullopt;
    std::vector<Attr> attrs = parse_attrs(tag->attrs_without_slash(text));
    const Attr* col_id = find_attr(attrs, "colId");
    if (col_id == nullptr) return std::nullopt;
    auto offset = parse_u32(col_id->value().view());
    if (!offset) return std::nullopt;
    const Attr* hidden = find_attr(attrs, "hiddenButton");
    const Attr* show = find_attr(attrs, "showButton");

    // These are filled side by side during the walk; the choice between them comes after it, so
    // the order of the child elements does not decide the kind.
    bool blank = false;
    std::vector<std::string> values;
    bool and_flag = true;  // conditions without a customFilters parent are joined by "and"
    std::vector<Condition> conditions;
    std::vector<DateGroupItem> groups;
    std::optional<FilterTop10> top10;

    XmlIter it(text);
    while (const Ev* ev = it.next_ev()) {
        if (!ev->is_tag()) continue;
        std::string_view name = ev->local();
        if (name == "filters") {
            if (attr_equals(*ev, "blank", "1")) blank = true;
        } else if (name == "filter") {
            if (auto v = attr_string(*ev, "val")) values.push_back(std::move(*v));
        } else if (name == "customFilters") {
            // Once the parent element is there, a missing attribute means "or", so this assignment
            // must also be able to turn the initial true into false.
            and_flag = attr_equals(*ev, "and", "1");
        } else if (name == "customFilter") {
            // A condition with missing attributes is still recorded, which keeps the positions in
            // the list equal to document order.
            conditions.push_back(Condition{attr_string(*ev, "operator").value_or("equal"),
                                           attr_string(*ev, "val").value_or(std::string())});
        } else if (name == "dateGroupItem") {
            DateGroupItem item;
            item.grouping = attr_string(*ev, "dateTimeGrouping").value_or(std::string());
            item.year = attr_i32(*ev, "year");
            item.month = attr_u32(*ev, "month");
            item.day = attr_u32(*ev, "day");
            item.hour = attr_u32(*ev, "hour");
            item.minute = attr_u32(*ev, "minute");
            item.second = attr_u32(*ev, "second");
            groups.push_back(std::move(item));
        } else if (name == "top10") {
            FilterTop10 t;
            // The two flags have opposite defaults: without attributes the filter is "top" and not
            // "percent".
            t.top = !attr_equals(*ev, "top", "0");
            t.percent = attr_equals(*ev, "percent", "1");
            t.val = 0.0;
            if (const Attr* v = ev->attr("val")) t.val = parse_f64(v->value().view()).value_or(0.0);
            top10 = t;
        }
    }

    FilterColumn column;
    // A record holds one kind, so this order is the precedence. With blank="1" and a filter of "a"
    // in the same element the result is FilterBlank; the "a" then lives on only in raw_xml.
    if (top10) {
        column.criteria = *top10;
    } else if (!conditions.empty()) {
        FilterCustom c;
        c.operator_ = std::move(conditions[0].op);
        c.value = std::move(conditions[0].value);
        // The record has room for two conditions. operator2 and value2 are set together because
        // the renderer writes the second condition only when both are present.
        if (conditions.size() > 1) {
            c.operator2 = std::move(conditions[1].op);
            c.value2 = std::move(conditions[1].value);
        }
        c.and_ = and_flag;
        column.criteria = std::move(c);
    } else if (!groups.empty()) {
        column.criteria = FilterDateGroup{std::move(groups)};
    } else if (blank) {
        column.criteria = FilterBlank{};
    } else if (!values.empty()) {
        column.criteria = FilterValues{std::move(values)};
    } else {
        return std::nullopt;
    }
    // The copy must be owned: autofilter_columns passes a view into a list of strings that is gone
    // after its loop.
    column.raw_xml = std::string(text);
    column.col_offset = *offset;
    column.hidden_button = hidden != nullptr && hidden->value() == "1";
    column.show_button = !(show != nullptr && show->value() == "0");
    column.col_offset_moved = false;
    return column;
}

std::vector<FilterColumn> autofilter_columns(std::string_view autofilter_element) {
    std::vector<FilterColumn> out;
    for (const std::string& record : extract_records(autofilter_element, "autoFilter", "filterColumn")) {
        if (auto c = parse_filter_column_xml(record)) out.push_back(std::move(*c));
    }
    return out;
}

std::optional<AutoFilterDef> xlsx_autofilter(std::string_view sheet_text) {
    // An autofilter without a readable ref is dropped as a whole, whereas an unreadable column
    // further down costs only that column.
    auto element = extract_raw_element(sheet_text, "autoFilter");
    if (!element) return std::nullopt;
    auto ref_text = span_attr_str(*element, "ref");
    if (!ref_text) return std::nullopt;
    auto ref = parse_merge_ref(*ref_text);
    if (!ref) return std::nullopt;
    AutoFilterDef def;
    def.ref = *ref;
    def.columns = autofilter_columns(*element);
    return def;
}

std::string filter_column_xml_for_save(const FilterColumn& column) {
    if (!column.raw_xml) return build_filter_column_xml(column);
    // For a column that was read, edits to the criteria or button fields do not reach the saved
    // text, and a new col_offset does so only if col_offset_moved is set with it.
    if (!column.col_offset_moved) return *column.raw_xml;
    std::string offset;
    append_uint(offset, column.col_offset);
    return with_attr(*column.raw_xml, "colId", offset);
}

}  // namespace korvane::reader
