// Queued edits of existing chart parts: every setter checks the workbook's source, the part
// path and its value (first failure wins, nothing stored), then stores under the part path.
#include <algorithm>
#include <array>
#include <cmath>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "model/workbook.hpp"

namespace korvane::model {

// Tests decoded code points, not bytes: the values 0x80 to 0x9F also occur as continuation bytes
// of ordinary UTF-8 letters, which a byte test would refuse. Tabs and line breaks count as control
// characters here. Empty text has none.
bool has_control_char(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        // The call moves i past the code point it read, which is what ends the loop.
        char32_t cp = utf8::next(text, i);
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    }
    return false;
}

// The limits count bytes, not characters, and both ends are included. A minimum of 0 lets empty
// text through.
bool text_ok(std::string_view text, size_t min_bytes, size_t max_bytes) {
    return text.size() >= min_bytes && text.size() <= max_bytes && !has_control_char(text);
}

// Decides from the path alone, without opening the file: whatever does not end in .ods counts as a
// package, including a name without an extension.
bool has_package_source(const Workbook& wb) {
    if (!wb.source_path) return false;
    const std::string& p = *wb.source_path;
    size_t dot = p.rfind('.');
    size_t slash = p.find_last_of("/\\");
    // A dot before the last separator belongs to a directory, so "/data.v2/book" has no extension.
    // Both slash styles are recognised.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return true;
    return unicode::ascii_lower(std::string_view(p).substr(dot + 1)) != "ods";
}

namespace {

// True for empty text, so callers have to check the length as well.
bool all_hex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// Removes a single "#"; a second one stays and then fails the hex test.
std::string_view drop_hash(std::string_view s) {
    if (!s.empty() && s.front() == '#') s.remove_prefix(1);
    return s;
}

}  // namespace

// Gives six upper-case digits without the "#": "#1a2b3c" becomes "1A2B3C". Eight digits with an
// alpha part are refused, unlike in argb_hex_color.
std::optional<std::string> rgb_hex_color(std::string_view text) {
    std::string_view s = drop_hash(text);
    if (s.size() != 6 || !all_hex(s)) return std::nullopt;
    return unicode::ascii_upper(s);
}

// Accepts six or eight digits after an optional "#". Six digits carry no alpha, so FF, fully
// opaque, is put in front; eight are taken to include it already.
std::optional<std::string> argb_hex_color(std::string_view text) {
    std::string_view s = drop_hash(text);
    if (!all_hex(s)) return std::nullopt;
    if (s.size() == 6) return "FF" + std::string(s);
    if (s.size() == 8) return unicode::ascii_upper(s);
    return std::nullopt;
}

namespace {

// A limit in bytes for texts, which check_cache also uses as the largest number of points in a
// cache.
constexpr size_t kMaxText = 16384;

// Each setter passes one of these to check_chart_target, so that the refusal names the kind of
// edit that was tried.
constexpr std::string_view kTitleSource = "chart title edits require a loaded XLSX/XLSM workbook";
constexpr std::string_view kStyleSource = "chart style edits require a loaded XLSX/XLSM workbook";
constexpr std::string_view kLegendPositionSource = "chart legend position edits require a loaded XLSX/XLSM workbook";
constexpr std::string_view kLegendOverlaySource = "chart legend overlay edits require a loaded XLSX/XLSM workbook";
constexpr std::string_view kAxisTitleSource = "chart axis title edits require a loaded XLSX/XLSM workbook";
constexpr std::string_view kSeriesSource = "chart series edits require a loaded XLSX/XLSM workbook";
constexpr std::string_view kMarkerSource = "chart series marker edits require a loaded XLSX/XLSM workbook";
constexpr std::string_view kCacheSource = "chart series cache edits require a loaded XLSX/XLSM workbook";
constexpr std::string_view kLabelsSource = "chart data-label edits require a loaded XLSX/XLSM workbook";

// Steps 1 and 2 of every chart setter.
Status check_chart_target(const Workbook& wb, std::string_view source_message, std::string_view part) {
    // The source is tested before the path, so a workbook without a package reports that even if
    // the path is wrong too.
    if (!has_package_source(wb)) return fail(std::string(source_message));
    // Only the form of the path is checked here; whether the package holds such a part is not
    // looked up.
    if (!part.starts_with("xl/charts/") || !part.ends_with(".xml"))
        return fail("chart_part must be an xl/charts/*.xml path");
    return {};
}

// Finds or creates the one record that gathers the edits of a series, so a marker size and a
// smooth flag set by separate calls end up together. Because it creates the record when absent,
// setters call it only after their last check; otherwise a refused edit would leave an empty
// record behind.
ChartSeriesEdit& series_record(Workbook& wb, std::string_view part, uint64_t index) {
    auto it = wb.chart_edits.chart_series_edits.find(part);
    if (it == wb.chart_edits.chart_series_edits.end())
        it = wb.chart_edits.chart_series_edits.emplace(std::string(part), std::map<uint64_t, ChartSeriesEdit>{}).first;
    return it->second[index];
}

// Like series_record, but with one record for the whole chart part, as these label settings take
// no series index. It also creates what it does not find, so it must come after the checks.
ChartDataLabelsEdit& labels_record(Workbook& wb, std::string_view part) {
    auto it = wb.chart_edits.chart_data_labels_edits.find(part);
    if (it == wb.chart_edits.chart_data_labels_edits.end())
        it = wb.chart_edits.chart_data_labels_edits.emplace(std::string(part), ChartDataLabelsEdit{}).first;
    return it->second;
}

// Keeps one value per part and index, a later call replacing the earlier one. Axis titles and the
// two series colors are stored this way, outside the series record.
template <class T>
void store_indexed(IndexedPartMap<T>& map, std::string_view part, uint64_t index, T value) {
    auto it = map.find(part);
    if (it == map.end()) it = map.emplace(std::string(part), std::map<uint64_t, T>{}).first;
    it->second[index] = std::move(value);
}

// Keeps one value per part: setting a title twice leaves only the second.
template <class T>
void store_part(PartMap<T>& map, std::string_view part, T value) {
    auto it = map.find(part);
    if (it == map.end()) map.emplace(std::string(part), std::move(value));
    else it->second = std::move(value);
}

// The chart creation code has its own function of this name with the same limit and messages, so a
// change to the rule has to be made in both places.
Status check_formula(std::string_view text, std::string_view label) {
    if (text.empty() || text.size() > kMaxText)
        return fail("chart " + std::string(label) + " formula must be 1..=16384 bytes");
    if (has_control_char(text)) return fail("chart " + std::string(label) + " formula contains a control character");
    return {};
}

// Points are kept as text. With numeric set, each must also parse as a finite number, which rules
// out an empty point; category points may be empty, since only their length and characters are
// checked.
Status check_cache(const std::vector<std::string>& points, std::string_view label, bool numeric) {
    if (points.size() > kMaxText) return fail("chart " + std::string(label) + " cache has too many points");
    for (const auto& p : points) {
        if (p.size() > kMaxText || has_control_char(p))
            return fail("chart " + std::string(label) + " cache contains an invalid point");
        if (numeric) {
            // The parsed number serves only this test and is then dropped; the caller stores the
            // text as it was given.
            auto v = parse_f64(p);
            if (!v || !std::isfinite(*v)) return fail("chart value cache points must be finite numbers");
        }
    }
    return {};
}

}  // namespace

// Empty text is accepted and stored as an edit. Length is tested before the character scan, each
// with its own message.
Status set_chart_title(Workbook& wb, std::string_view part, std::string_view text) {
    KV_TRY(check_chart_target(wb, kTitleSource, part));
    if (text.size() > kMaxText) return fail("chart title must be at most 16384 bytes");
    if (has_control_char(text)) return fail("chart title contains a control character");
    store_part(wb.chart_edits.chart_title_edits, part, ChartTitleEdit{std::string(text)});
    return {};
}

// Both ends of the range are valid: 1 and 48 pass, 0 and 49 fail.
Status set_chart_style(Workbook& wb, std::string_view part, uint32_t style) {
    KV_TRY(check_chart_target(wb, kStyleSource, part));
    if (style < 1 || style > 48) return fail("chart style must be in the range 1..=48");
    store_part(wb.chart_edits.chart_style_edits, part, ChartStyleEdit{style});
    return {};
}

Status set_chart_legend_position(Workbook& wb, std::string_view part, std::string_view position) {
    KV_TRY(check_chart_target(wb, kLegendPositionSource, part));
    static constexpr std::array<std::string_view, 5> kPositions{"b", "tr", "r", "l", "t"};
    // The match is exact, with no trimming or case folding, so "B" or " b" is refused.
    if (std::find(kPositions.begin(), kPositions.end(), position) == kPositions.end())
        return fail("chart legend position must be one of b, tr, r, l, t");
    store_part(wb.chart_edits.chart_legend_position_edits, part, ChartLegendPositionEdit{std::string(position)});
    return {};
}

Status set_chart_legend_overlay(Workbook& wb, std::string_view part, bool overlay) {
    KV_TRY(check_chart_target(wb, kLegendOverlaySource, part));
    store_part(wb.chart_edits.chart_legend_overlay_edits, part, ChartLegendOverlayEdit{overlay});
    return {};
}

// Empty text passes because the minimum is 0. The index is taken as given and not compared with
// the axes the chart has.
Status set_chart_axis_title(Workbook& wb, std::string_view part, uint64_t axis_index, std::string_view text) {
    KV_TRY(check_chart_target(wb, kAxisTitleSource, part));
    if (!text_ok(text, 0, kMaxText))
        return fail("chart axis title must be at most 16KiB and contain no control characters");
    store_indexed(wb.chart_edits.chart_axis_title_edits, part, axis_index, std::string(text));
    return {};
}

// The two formulas are stored as a pair, so one left out replaces an earlier queued one: setting
// categories first and then only values leaves just the values formula. Pass both to keep both.
Status set_chart_series_formulas(Workbook& wb, std::string_view part, uint64_t series_index,
                                 const std::optional<std::string>& categories,
                                 const std::optional<std::string>& values) {
    KV_TRY(check_chart_target(wb, kSeriesSource, part));
    if (!categories && !values) return fail("at least one chart series formula is required");
    // Both formulas are checked before the record is fetched, so a bad values formula does not
    // leave the categories half stored.
    if (categories) KV_TRY(check_formula(*categories, "categories"));
    if (values) KV_TRY(check_formula(*values, "values"));
    auto& rec = series_record(wb, part, series_index);
    rec.categories_formula = categories;
    rec.values_formula = values;
    return {};
}

Status set_chart_series_name_formula(Workbook& wb, std::string_view part, uint64_t series_index,
                                     std::string_view name_formula) {
    KV_TRY(check_chart_target(wb, kSeriesSource, part));
    if (name_formula.empty() || name_formula.size() > kMaxText)
        return fail("chart series name formula must be 1..=16384 bytes");
    if (has_control_char(name_formula)) return fail("chart series name formula contains a control character");
    // Only this field is written; formulas, caches and marker settings queued for the same series
    // stay.
    series_record(wb, part, series_index).name_formula = std::string(name_formula);
    return {};
}

// Works on the pair like set_chart_series_formulas: a cache left out replaces the one queued
// before. The formulas are not touched, so a caller changing the range has to set the cache
// separately. A list that is present but empty counts as given and passes the checks.
Status set_chart_series_cache(Workbook& wb, std::string_view part, uint64_t series_index,
                              const std::optional<std::vector<std::string>>& categories,
                              const std::optional<std::vector<std::string>>& values) {
    KV_TRY(check_chart_target(wb, kCacheSource, part));
    if (!categories && !values) return fail("at least one chart series cache is required");
    if (categories) KV_TRY(check_cache(*categories, "category", false));
    if (values) KV_TRY(check_cache(*values, "value", true));
    auto& rec = series_record(wb, part, series_index);
    rec.category_cache = categories;
    rec.value_cache = values;
    return {};
}

Status set_chart_series_marker_symbol(Workbook& wb, std::string_view part, uint64_t series_index,
                                      std::string_view symbol) {
    KV_TRY(check_chart_target(wb, kMarkerSource, part));
    static constexpr std::array<std::string_view, 11> kSymbols{
        "circle", "dash", "diamond", "dot", "none", "picture", "plus", "square", "star", "triangle", "x"};
    // Compared exactly, so the symbol must be in lower case as listed.
    if (std::find(kSymbols.begin(), kSymbols.end(), symbol) == kSymbols.end())
        return fail("chart marker symbol is not a supported DrawingML value");
    series_record(wb, part, series_index).marker_symbol = std::string(symbol);
    return {};
}

Status set_chart_series_marker_size(Workbook& wb, std::string_view part, uint64_t series_index, uint32_t size) {
    KV_TRY(check_chart_target(wb, kMarkerSource, part));
    // Both ends are allowed: 2 and 72 pass, 1 and 73 fail.
    if (size < 2 || size > 72) return fail("chart marker size must be in the range 2..=72");
    series_record(wb, part, series_index).marker_size = size;
    return {};
}

Status set_chart_series_smooth(Workbook& wb, std::string_view part, uint64_t series_index, bool smooth) {
    KV_TRY(check_chart_target(wb, kSeriesSource, part));
    series_record(wb, part, series_index).smooth = smooth;
    return {};
}

Status set_chart_series_invert_if_negative(Workbook& wb, std::string_view part, uint64_t series_index,
                                           bool enabled) {
    KV_TRY(check_chart_target(wb, kSeriesSource, part));
    series_record(wb, part, series_index).invert_if_negative = enabled;
    return {};
}

// Records the flag and nothing more: other edits queued for the series stay in place, and a later
// call with false overwrites an earlier true.
Status set_chart_series_deleted(Workbook& wb, std::string_view part, uint64_t series_index, bool deleted) {
    KV_TRY(check_chart_target(wb, kSeriesSource, part));
    series_record(wb, part, series_index).deleted = deleted;
    return {};
}

// The color goes into a map of its own, not into the series record, so code that collects or drops
// the edits of a series has to look there too. It is stored in the form rgb_hex_color returns, so
// "#ff8800" is kept as "FF8800".
Status set_chart_series_fill_color(Workbook& wb, std::string_view part, uint64_t series_index,
                                   std::string_view color) {
    KV_TRY(check_chart_target(wb, kSeriesSource, part));
    auto c = rgb_hex_color(color);
    if (!c) return fail("chart series fill color must be a 6-digit RGB hex string");
    store_indexed(wb.chart_edits.chart_series_fill_colors, part, series_index, std::move(*c));
    return {};
}

Status set_chart_series_line_color(Workbook& wb, std::string_view part, uint64_t series_index,
                                   std::string_view color) {
    KV_TRY(check_chart_target(wb, kSeriesSource, part));
    auto c = rgb_hex_color(color);
    if (!c) return fail("chart series line color must be a 6-digit RGB hex string");
    // Kept apart from the fill colors, so setting one for a series leaves the other as it was.
    store_indexed(wb.chart_edits.chart_series_line_colors, part, series_index, std::move(*c));
    return {};
}

Status set_chart_data_labels_position(Workbook& wb, std::string_view part, std::string_view position) {
    KV_TRY(check_chart_target(wb, kLabelsSource, part));
    static constexpr std::array<std::string_view, 9> kPositions{"bestFit", "b", "ctr", "inBase", "inEnd",
                                                                "l", "outEnd", "r", "t"};
    // Surrounding blanks are dropped before the comparison and from the stored value, but case
    // still counts: " ctr " is stored as "ctr", while "CTR" is refused.
    std::string_view trimmed = unicode::trim(position);
    if (std::find(kPositions.begin(), kPositions.end(), trimmed) == kPositions.end())
        return fail("chart data-label position must be one of bestFit, b, ctr, inBase, inEnd, l, outEnd, r, t");
    labels_record(wb, part).position = std::string(trimmed);
    return {};
}

Status set_chart_data_labels_number_format(Workbook& wb, std::string_view part, std::string_view number_format) {
    KV_TRY(check_chart_target(wb, kLabelsSource, part));
    // Trimming comes before the length test, so a format made only of blanks ends up empty and is
    // refused.
    std::string_view trimmed = unicode::trim(number_format);
    if (!text_ok(trimmed, 1, 4096))
        return fail("chart data-label number format must be 1..=4096 bytes without control characters");
    labels_record(wb, part).number_format = std::string(trimmed);
    return {};
}

Status set_chart_data_labels_separator(Workbook& wb, std::string_view part, std::string_view separator) {
    KV_TRY(check_chart_target(wb, kLabelsSource, part));
    // The separator is not trimmed, unlike the position and the number format, because blanks are
    // part of it: ", " keeps its space and a single space is valid. A line break is refused as a
    // control character.
    if (!text_ok(separator, 1, 1024))
        return fail("chart data-label separator must be 1..=1024 bytes without control characters");
    labels_record(wb, part).separator = std::string(separator);
    return {};
}

// One setter serves all the on/off label settings: the name selects a member of the record, and
// the assignment at the end goes through that pointer, leaving the other flags as they were. An
// unknown name throws instead of returning a failure, and does so before the workbook and part are
// checked. A new flag needs a branch here as well as its member.
Status set_chart_data_labels_flag(Workbook& wb, std::string_view part, std::string_view flag, bool value) {
    // The null start value never reaches the assignment below, because each branch either sets the
    // pointer or throws.
    std::optional<bool> ChartDataLabelsEdit::*member = nullptr;
    if (flag == "show_value") member = &ChartDataLabelsEdit::show_value;
    else if (flag == "show_category") member = &ChartDataLabelsEdit::show_category;
    else if (flag == "show_series_name") member = &ChartDataLabelsEdit::show_series_name;
    else if (flag == "show_percent") member = &ChartDataLabelsEdit::show_percent;
    else if (flag == "show_leader_lines") member = &ChartDataLabelsEdit::show_leader_lines;
    else if (flag == "show_bubble_size") member = &ChartDataLabelsEdit::show_bubble_size;
    else if (flag == "show_legend_key") member = &ChartDataLabelsEdit::show_legend_key;
    else throw InternalFailure("unknown data-label flag " + std::string(flag));
    KV_TRY(check_chart_target(wb, kLabelsSource, part));
    labels_record(wb, part).*member = value;
    return {};
}

}  // namespace korvane::model
