// Charts created since loading: queued with their first series and cached points, numbered
// after the source package's own chart-new-N.xml parts, and extended by further series.
#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "model/workbook.hpp"
#include "types/a1.hpp"
#include "zip/zip_reader.hpp"

namespace korvane::model {

namespace {

// add_chart builds its part names from this prefix and created_chart_number parses them back, so
// the two must agree on it.
constexpr std::string_view kChartNewPrefix = "xl/charts/chart-new-";
constexpr size_t kMaxText = 16384;
// Counts only the series added after the first, which the chart record itself holds; hence the
// limit of 65 in the error message.
constexpr size_t kMaxFurtherSeries = 64;

// The number N of an "xl/charts/chart-new-N.xml" name: digits, optionally after "+".
std::optional<uint64_t> created_chart_number(std::string_view name) {
    if (!name.starts_with(kChartNewPrefix) || !name.ends_with(".xml")) return std::nullopt;
    // Keeps the unsigned length on the next line from wrapping. For "xl/charts/chart-new-12.xml"
    // that length is 26 - 20 - 4 = 2, which leaves "12".
    if (name.size() < kChartNewPrefix.size() + 4) return std::nullopt;
    return parse_u64(name.substr(kChartNewPrefix.size(), name.size() - kChartNewPrefix.size() - 4));
}

// Returns 0 when there is no source path or the archive cannot be opened, so numbering then starts
// at 1.
uint64_t source_chart_base(const Workbook& wb) {
    if (!wb.source_path) return 0;
    auto archive = zip::ZipArchive::open_file(*wb.source_path);
    if (!archive) return 0;
    std::vector<std::string> names;
    for (const auto& e : archive->entries()) names.push_back(e.name);
    return largest_created_chart_number(names);
}

Status check_formula(std::string_view text, std::string_view label) {
    if (text.empty() || text.size() > kMaxText)
        return fail("chart " + std::string(label) + " formula must be 1..=16384 bytes");
    if (has_control_char(text)) return fail("chart " + std::string(label) + " formula contains a control character");
    return {};
}

}  // namespace

// Names of any other form are skipped, and gaps are not looked for: entries numbered 3 and 7 give
// 7, so the next chart becomes 8.
uint64_t largest_created_chart_number(const std::vector<std::string>& entry_names) {
    uint64_t best = 0;
    for (const auto& n : entry_names)
        if (auto v = created_chart_number(n)) best = std::max(best, *v);
    return best;
}

// Reads the cells behind a reference such as 'My Sheet'!$B$2:$C$4, row by row. A reference that
// cannot be resolved gives an empty list rather than an error, so a chart can still be queued with
// a formula this function cannot read.
std::vector<types::Variant> chart_cache_values(const Workbook& wb, std::string_view reference) {
    // Splits at the last "!", because a quoted sheet name may contain one itself while the range
    // after it cannot.
    size_t bang = reference.rfind('!');
    if (bang == std::string_view::npos) return {};
    std::string_view quoted = reference.substr(0, bang);
    while (!quoted.empty() && quoted.front() == '\'') quoted.remove_prefix(1);
    while (!quoted.empty() && quoted.back() == '\'') quoted.remove_suffix(1);
    std::string sheet;
    // A doubled apostrophe stands for one inside a quoted name: the first is kept and the second
    // skipped, so It''s becomes It's.
    for (size_t i = 0; i < quoted.size(); ++i) {
        sheet.push_back(quoted[i]);
        if (quoted[i] == '\'' && i + 1 < quoted.size() && quoted[i + 1] == '\'') ++i;
    }
    std::string range;
    // Absolute markers make no difference to which cells are read: $B$2:$C$4 becomes B2:C4.
    for (char c : reference.substr(bang + 1))
        if (c != '$') range.push_back(c);
    auto corners = types::parse_range_addr(range);
    if (!corners) return {};
    const CellStore* cells = wb.get_sheet_cells(sheet);
    if (!cells) return {};
    // The corners may come in either order. Sorting them makes C4:B2 read like B2:C4 and keeps the
    // unsigned subtractions below from wrapping.
    uint32_t r1 = std::min(corners->first.row, corners->second.row);
    uint32_t r2 = std::max(corners->first.row, corners->second.row);
    uint32_t c1 = std::min(corners->first.col, corners->second.col);
    uint32_t c2 = std::max(corners->first.col, corners->second.col);
    // Widened before multiplying, since the cell count of a large range need not fit in 32 bits.
    // B2:C4 gives 3 * 2 = 6.
    uint64_t count = (uint64_t{r2} - r1 + 1) * (uint64_t{c2} - c1 + 1);
    // A rectangle larger than a chart cache can hold is not read at all.
    if (count > kMaxChartCachePoints) return {};
    std::vector<types::Variant> out;
    out.reserve(count);
    for (uint32_t r = r1; r <= r2; ++r)
        for (uint32_t c = c1; c <= c2; ++c) {
            // A cell that is not stored still yields an empty value, so that each point keeps its
            // position in the range.
            const types::CellContent* cell = cells->find(r, c);
            out.push_back(cell ? cell->value : types::Variant{});
        }
    return out;
}

// Every check comes before the first change to the workbook, so a refused chart leaves the queue
// and its base number alone. The returned part path is the handle that add_chart_series expects.
Result<std::string> add_chart(Workbook& wb, std::string_view drawing_part, std::string_view chart_type,
                              std::string_view categories, std::string_view values,
                              const std::optional<std::string>& title, uint32_t from_row, uint32_t from_col,
                              uint32_t to_row, uint32_t to_col) {
    if (!has_package_source(wb)) return fail("chart creation requires a loaded XLSX/XLSM workbook");
    if (!drawing_part.starts_with("xl/drawings/") || !drawing_part.ends_with(".xml"))
        return fail("drawing_part must be an xl/drawings/*.xml path");
    std::string kind = unicode::ascii_lower(chart_type);
    if (kind != "line" && kind != "bar" && kind != "area" && kind != "pie")
        return fail("chart_type must be line, bar, area, or pie");
    KV_TRY(check_formula(categories, "categories"));
    KV_TRY(check_formula(values, "values"));
    // Ordering is checked first because the span test below subtracts unsigned numbers, which
    // would wrap if the end came before the start.
    if (from_row < 1 || from_col < 1 || to_row < from_row || to_col < from_col)
        return fail("chart anchor must be positive and ordered");
    if (to_row - from_row > 1000 || to_col - from_col > 1000) return fail("chart anchor span is too large");
    // A missing title is accepted, but an empty one is refused.
    if (title && !text_ok(*title, 1, kMaxText))
        return fail("chart title must be 1..=16384 bytes without control characters");
    // The base is read only while the queue is empty. It has to stay fixed afterwards, because the
    // numbers already handed out are turned back into queue positions by subtracting it.
    if (wb.chart_creations.empty()) wb.chart_creation_base = source_chart_base(wb);
    // With a base of 7 and two charts queued, the new one gets 7 + 2 + 1 = 10.
    uint64_t number = wb.chart_creation_base + wb.chart_creations.size() + 1;
    ChartCreation c;
    c.drawing_part = std::string(drawing_part);
    c.chart_type = std::move(kind);
    c.categories_formula = std::string(categories);
    c.values_formula = std::string(values);
    // Both caches hold the cell values as they are at this call.
    c.category_cache = chart_cache_values(wb, categories);
    c.value_cache = chart_cache_values(wb, values);
    c.title = title;
    c.from_row = from_row;
    c.from_col = from_col;
    c.to_row = to_row;
    c.to_col = to_col;
    wb.chart_creations.push_back(std::move(c));
    std::string path(kChartNewPrefix);
    append_uint(path, number);
    path += ".xml";
    return path;
}

Status add_chart_series(Workbook& wb, std::string_view chart_part, std::string_view categories,
                        std::string_view values, const std::optional<std::string>& title) {
    // 24 is the 20 bytes of the prefix plus the 4 of ".xml".
    if (!chart_part.starts_with(kChartNewPrefix) || !chart_part.ends_with(".xml") || chart_part.size() < 24)
        return fail("chart_part must be an xl/charts/chart-new-N.xml path");
    auto number = created_chart_number(chart_part);
    if (!number || *number == 0) return fail("chart_part creation index must be positive");
    // Only charts in the queue can be extended. With a base of 7 and two queued, 8 and 9 pass,
    // while 7 belongs to the source package and 10 was not handed out. The first test also keeps
    // the subtraction in the second from wrapping.
    if (*number <= wb.chart_creation_base || *number - wb.chart_creation_base > wb.chart_creations.size())
        return fail("created chart does not exist: " + std::string(chart_part));
    if (categories.empty() || values.empty()) return fail("created chart series formulas must not be empty");
    if (categories.size() > kMaxText || values.size() > kMaxText)
        return fail("created chart series formulas must be 1..=16384 bytes");
    if (has_control_char(categories) || has_control_char(values))
        return fail("created chart series formulas contain a control character");
    if (title && !text_ok(*title, 1, kMaxText)) return fail("created chart series title is invalid");
    // Reverses the numbering in add_chart: number 9 with a base of 7 is index 1, the second chart
    // queued.
    ChartCreation& chart = wb.chart_creations[*number - wb.chart_creation_base - 1];
    if (chart.series.size() >= kMaxFurtherSeries) return fail("created chart supports at most 65 series");
    // The caches are read once every check has passed.
    chart.series.push_back(ChartCreationSeries{std::string(categories), std::string(values),
                                               chart_cache_values(wb, categories), chart_cache_values(wb, values),
                                               title});
    return {};
}

}  // namespace korvane::model
