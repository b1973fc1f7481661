// Feeds mutated part texts and edits drawn from the input to every part rewriter. Each call must
// end in a text or a message; a rewriter with no edits returns its input unchanged; a successful
// rewrite with edits on ordinals 0 and 2 gives the same text as the two edits applied one by one.
#include <cstdint>
#include <string>
#include <string_view>

#include "writer/part_rewriters.hpp"

using namespace korvane::writer;

namespace {

// Small pieces of edit values taken from the front of the input.
struct Draw {
    // A view into the fuzzer's buffer that shrinks from the front with each draw, so the order of
    // the draws decides which input byte feeds which value.
    std::string_view in;
    // Gives 0 once the view is empty, so a short input still yields a full set of values.
    uint8_t byte() {
        if (in.empty()) return 0;
        uint8_t b = static_cast<uint8_t>(in[0]);
        in.remove_prefix(1);
        return b;
    }
    // Takes a length byte, then up to seven characters. A byte of 13 asks for 5; with 3 left,
    // substr returns those 3, and the min keeps remove_prefix from going past the end, which would
    // be undefined.
    std::string text() {
        size_t n = byte() % 8;
        std::string s(in.substr(0, n));
        in.remove_prefix(std::min(n, in.size()));
        return s;
    }
};

// Accepts any success whatever it holds, and traps on a failure without a message.
template <class R>
void check(const R& r) {
    if (!r && r.error().empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    // The first 64 bytes are set aside for edit values and the part text starts after them, so
    // inputs of 64 bytes or fewer run with an empty text. The draws below use at most 14 bytes.
    Draw d{all.substr(0, std::min<size_t>(all.size(), 64))};
    std::string_view text = all.size() > 64 ? all.substr(64) : std::string_view();
    // k is 0 to 3 and j is 0 to 2, so they can be equal.
    const uint64_t k = d.byte() % 4, j = d.byte() % 3;
    const std::string t = d.text();
    const bool flag = d.byte() & 1;

    if (*rewrite_chart_sheet_refs(text, {}) != text) __builtin_trap();
    check(rewrite_chart_sheet_refs(text, SheetRenames{{"sheet1", t}, {"data", "D&"}}));
    // One edit carries both formulas and caches, and goes to the formula rewriter and the cache
    // rewriter alike. The category cache has one entry, the value cache an empty list.
    ChartSeriesEdits series{{k, {.name_formula = t, .categories_formula = "S!A1", .values_formula = t, .marker_symbol = "dot",
                                 .marker_size = 7, .smooth = flag, .invert_if_negative = flag, .deleted = flag,
                                 .category_cache = std::vector<std::string>{t}, .value_cache = std::vector<std::string>{}}}};
    check(rewrite_chart_series_formulas(text, series));
    check(rewrite_chart_series_caches(text, series));
    check(rewrite_chart_series_line_colors(text, {{k, "ABCDEF"}}));
    // j + 4 is 4 to 6, so it can't collide with k.
    check(rewrite_chart_series_fill_colors(text, {{k, "ABCDEF"}, {j + 4, "000000"}}));
    check(rewrite_chart_title(text, t));
    check(rewrite_chart_legend_position(text, "b"));
    check(rewrite_chart_style(text, d.byte() % 50));
    // Here k and j may name the same axis: with both at 1, the list holds two titles for ordinal
    // 1.
    check(rewrite_chart_axis_titles(text, {{k, t}, {j, "x"}}));
    check(rewrite_chart_legend_overlay(text, flag));
    check(rewrite_chart_data_labels_flag(text, flag ? "showVal" : "showLegendKey", flag));
    check(rewrite_chart_data_labels_position(text, flag ? "ctr" : "left"));
    check(rewrite_chart_data_labels_number_format(text, t));
    check(rewrite_chart_data_labels_separator(text, t));
    check(append_created_chart_relationship(text, "rId" + t, "xl/charts/chart-new-1.xml"));
    // Braced initializers are evaluated left to right, so from_row takes its byte before to_col.
    // Each is 0 to 255, independent of the other.
    CreatedChart c{.chart_type = t, .categories = t, .values = "S!B1", .title = t, .from_row = d.byte(), .to_col = d.byte()};
    check(append_created_chart_to_drawing(text, "rId1", "xl/charts/c.xml", c, k));
    (void)render_created_chart_xml(c, k);

    check(rewrite_drawing_anchors(text, {{k, {1, 2, 3, 4}}, {j, {1, 1, 1, 1}}}));
    check(find_shape_anchor(text, k));
    check(rewrite_drawing_shape_attribute(text, {{k, t}}, flag ? "name" : "title"));
    check(rewrite_drawing_shape_text(text, {{k, t}}));
    // The keys are mirrored pairs, (k, j) and (j, k), which become one key when k equals j.
    check(rewrite_drawing_shape_text_runs(text, {{{k, j}, t}, {{j, k}, "r"}}));
    check(rewrite_drawing_shape_fill(text, {{k, "FF123456"}}));
    check(rewrite_drawing_shape_line_color(text, {{k, "FF123456"}}));
    check(rewrite_drawing_shape_line_width(text, {{k, 12700}}));
    check(rewrite_drawing_shape_line_dash(text, {{k, "dash"}}));
    check(rewrite_drawing_shape_rotation(text, {{k, 90}}));
    check(rewrite_drawing_shape_flip(text, {{k, {flag, true}}}));
    check(rewrite_drawing_shape_geometry(text, {{k, "ellipse"}}));

    check(rewrite_pivot_cache_sheet_refs(text, SheetRenames{{"data", t}}));
    check(rewrite_pivot_worksheet_source(text, t, "A1:B2"));
    check(rewrite_pivot_cache_refresh_on_load(text, flag));
    check(rewrite_pivot_cache_field_captions(text, {{k, t}}));
    (void)rewrite_external_references_xml(text, text, {{"t", t}}, k);

    // Edits on ordinals 0 and 2 commute and equal the two single edits in a row.
    auto both = rewrite_drawing_shape_attribute(text, {{0, "a"}, {2, "b"}}, "descr");
    if (both) {
        // The single edits run in the reverse of the list order, 2 before 0, and the second works
        // on the first one's output. Once the combined call succeeds, a failure of either single
        // edit traps too.
        auto one = rewrite_drawing_shape_attribute(text, {{2, "b"}}, "descr");
        if (!one) __builtin_trap();
        auto two = rewrite_drawing_shape_attribute(*one, {{0, "a"}}, "descr");
        if (!two || *two != *both) __builtin_trap();
    }
    return 0;
}
