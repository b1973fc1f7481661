// Autofilter records: a sheet's filter range with its per-column criteria, as read from an
// autoFilter element (of a worksheet or of a table part) and as the interpreter edits them.
// The writer turns them back into XML (reader/autofilter_xml.hpp).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "reader/merge_ref.hpp"

namespace korvane::reader {

// One dateGroupItem. A number that did not parse is absent.
struct DateGroupItem {
    std::string grouping{};  // the dateTimeGrouping attribute, empty when absent
    std::optional<int32_t> year{};
    std::optional<uint32_t> month{};
    std::optional<uint32_t> day{};
    std::optional<uint32_t> hour{};
    std::optional<uint32_t> minute{};
    std::optional<uint32_t> second{};
    bool operator==(const DateGroupItem&) const = default;
};

// The five kinds of criteria, in this order (FilterCriteria::index() gives it).
struct FilterValues {  // "values": the val of each filter element, in order
    std::vector<std::string> values{};
    bool operator==(const FilterValues&) const = default;
};
struct FilterCustom {  // "custom": one or two conditions joined by and / or
    std::string operator_{};
    std::string value{};
    std::optional<std::string> operator2{};  // present together with value2
    std::optional<std::string> value2{};
    bool and_ = false;
    bool operator==(const FilterCustom&) const = default;
};
struct FilterBlank {  // "blank"
    bool operator==(const FilterBlank&) const = default;
};
struct FilterTop10 {  // "top10"
    bool top = true;
    bool percent = false;
    double val = 0.0;
    bool operator==(const FilterTop10&) const = default;
};
struct FilterDateGroup {  // "date_group"
    std::vector<DateGroupItem> groups{};
    bool operator==(const FilterDateGroup&) const = default;
};

// Copies are deep (plain value semantics).
using FilterCriteria = std::variant<FilterValues, FilterCustom, FilterBlank, FilterTop10, FilterDateGroup>;

// The name by which the Python interface reports the kind: "values", "custom", "blank",
// "top10" or "date_group".
inline std::string_view filter_criteria_type(const FilterCriteria& c) {
    static constexpr std::string_view names[] = {"values", "custom", "blank", "top10", "date_group"};
    return names[c.index()];
}

// One filterColumn.
struct FilterColumn {
    // The element exactly as read ('<' through its close tag or "/>"); absent for a column
    // that the system made. The writer writes it back unchanged (with colId rewritten when
    // col_offset_moved), so attributes and children the criteria do not model survive.
    std::optional<std::string> raw_xml{};
    FilterCriteria criteria;
    uint32_t col_offset = 0;      // colId: 0-based offset within the filter range
    bool hidden_button = false;   // hiddenButton is exactly "1"
    bool show_button = true;      // false only when showButton is exactly "0"
    bool col_offset_moved = false;  // set when a row/column edit moved col_offset
    bool operator==(const FilterColumn&) const = default;
};

// A sheet's own autofilter.
struct AutoFilterDef {
    CellRect ref{};
    std::vector<FilterColumn> columns{};  // document order
    bool operator==(const AutoFilterDef&) const = default;
};

}  // namespace korvane::reader
