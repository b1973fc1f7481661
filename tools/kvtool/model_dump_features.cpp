// model-dump ops and workbook fields of the workbook features: tables, autofilters, data
// validations, visible runs, the hidden-cells observation, and the queued chart, drawing-shape
// and pivot-cache edits and created charts.
#include <cmath>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "json_out.hpp"
#include "model_dump_features.hpp"
#include "reader/reader.hpp"
#include "types/a1.hpp"
#include "vm/workbook_features.hpp"

namespace korvane::kvtool {
namespace {

using model::Workbook;
using reader::CellRect;

// Absent and null both give none, while a value of another kind is an error, so a mistyped member
// is not silently dropped.
Result<std::optional<std::string>> opt_text(const Json& op, std::string_view k) {
    const Json* m = op_member(op, k);
    if (!m) return std::optional<std::string>();
    if (m->kind != Json::Kind::String) return fail("\"" + std::string(k) + "\" must be a text or null");
    return std::optional<std::string>(m->text);
}

// Keeps "not given" apart from false, which flag() below merges.
Result<std::optional<bool>> opt_bool(const Json& op, std::string_view k) {
    const Json* m = op_member(op, k);
    if (!m) return std::optional<bool>();
    if (m->kind != Json::Kind::Bool) return fail("\"" + std::string(k) + "\" must be true, false or null");
    return std::optional<bool>(m->b);
}

// For switches where leaving the member out means false. A text or number in its place still
// fails.
Result<bool> flag(const Json& op, std::string_view k) {
    KV_ASSIGN(b, opt_bool(op, k));
    return b.value_or(false);
}

// A required number; null counts as absent, because op_member hides it.
Result<double> number(const Json& op, std::string_view k) {
    const Json* m = op_member(op, k);
    if (!m || m->kind != Json::Kind::Number) return fail("op needs \"" + std::string(k) + "\"");
    return m->number;
}

// Reads a whole number from 0 to max. The number must be written without fraction or exponent, so
// 3 passes while 3.0 and 3e0 fail. Callers pick max so that the result fits: 4294967295 where it
// is narrowed to 32 bits, and 1.8e19, a little below 2^64, where it stays 64 bits wide.
Result<uint64_t> count(const Json& op, std::string_view k, double max) {
    KV_ASSIGN(n, number(op, k));
    // The pointer can be used unchecked here, since number() has already failed for an absent
    // member.
    if (!op_member(op, k)->integral || n < 0 || n > max) return fail("\"" + std::string(k) + "\" must be a non-negative integer");
    return static_cast<uint64_t>(n);
}

// Only an absent or null member takes dflt. A value out of range is an error and does not fall
// back to it.
Result<uint32_t> u32(const Json& op, std::string_view k, uint32_t dflt) {
    if (!op_member(op, k)) return dflt;
    KV_ASSIGN(n, count(op, k, 4294967295.0));
    return static_cast<uint32_t>(n);
}

// Without a "sheet" member the op works on the active sheet; a given text goes through
// resolve_sheet_key, so the other functions receive a key and not the text as typed.
Result<std::string> sheet_key(const Workbook& wb, const Json& op) {
    const Json* m = op_member(op, "sheet");
    if (!m) return wb.active();
    if (m->kind != Json::Kind::String) return fail("\"sheet\" must be a text");
    return wb.resolve_sheet_key(m->text);
}

// Turns a text address into a rectangle and checks both corners against the grid, so callers can
// use the result without a bounds check of their own.
Result<CellRect> rect(const Workbook& wb, const Json& op, std::string_view k) {
    KV_ASSIGN(t, op_text(op, k));
    auto r = wb.resolve_range_addr(t);
    if (!r) return fail("Range: invalid address '" + t + "'");
    CellRect c{r->first.row, r->first.col, r->second.row, r->second.col};
    KV_TRY(model::check_cell_bounds(c.first_row, c.first_col));
    KV_TRY(model::check_cell_bounds(c.last_row, c.last_col));
    return c;
}

// An absent member gives an empty list. One item that is not a text, null included, fails the
// whole list.
Result<std::vector<std::string>> texts(const Json& op, std::string_view k) {
    std::vector<std::string> out;
    const Json* m = op_member(op, k);
    if (!m) return out;
    if (m->kind != Json::Kind::Array) return fail("\"" + std::string(k) + "\" must be a list of texts");
    for (const Json& e : m->items) {
        if (e.kind != Json::Kind::String) return fail("\"" + std::string(k) + "\" must be a list of texts");
        out.push_back(e.text);
    }
    return out;
}

// Unlike texts(), this tells an absent list (none) from a given empty one, which comes back as an
// optional holding an empty vector.
Result<std::optional<std::vector<std::string>>> opt_texts(const Json& op, std::string_view k) {
    if (!op_member(op, k)) return std::optional<std::vector<std::string>>();
    KV_ASSIGN(v, texts(op, k));
    return std::optional<std::vector<std::string>>(v);
}

// A filter-column dictionary: {"type": "values"|"custom"|"blank"|"top10"|"date_group", ...}.
Result<reader::FilterCriteria> criteria(const Json& op) {
    // The tagged dictionary becomes one alternative of FilterCriteria, chosen by "type". Members
    // that belong to another type are ignored.
    const Json* c = op_member(op, "criteria");
    if (!c || c->kind != Json::Kind::Object) return fail("op needs \"criteria\"");
    KV_ASSIGN(type, op_text(*c, "type"));
    if (type == "values") {
        // "values" may be left out, which gives a filter with an empty list of values.
        KV_ASSIGN(v, texts(*c, "values"));
        return reader::FilterCriteria{reader::FilterValues{v}};
    }
    if (type == "custom") {
        reader::FilterCustom f;
        // The members are read into locals first and copied afterwards, because KV_ASSIGN declares
        // a variable of its own and leaves the function on failure.
        KV_ASSIGN(o, op_text(*c, "operator"));
        KV_ASSIGN(v, op_text(*c, "value"));
        KV_ASSIGN(o2, opt_text(*c, "operator2"));
        KV_ASSIGN(v2, opt_text(*c, "value2"));
        KV_ASSIGN(a, flag(*c, "and_"));
        f.operator_ = o;
        f.value = v;
        f.operator2 = o2;
        f.value2 = v2;
        f.and_ = a;
        return reader::FilterCriteria{f};
    }
    if (type == "blank") return reader::FilterCriteria{reader::FilterBlank{}};
    if (type == "top10") {
        reader::FilterTop10 f;
        // Read with opt_bool and not flag(), because a missing "top" means true here.
        KV_ASSIGN(top, opt_bool(*c, "top"));
        KV_ASSIGN(pct, flag(*c, "percent"));
        KV_ASSIGN(val, number(*c, "val"));
        f.top = top.value_or(true);
        f.percent = pct;
        f.val = val;
        return reader::FilterCriteria{f};
    }
    if (type == "date_group") {
        reader::FilterDateGroup g;
        const Json* groups = op_member(*c, "groups");
        if (!groups || groups->kind != Json::Kind::Array) return fail("date_group criteria need \"groups\"");
        // An empty list passes and gives criteria without groups.
        for (const Json& e : groups->items) {
            if (e.kind != Json::Kind::Object) return fail("a date group must be an object");
            reader::DateGroupItem item;
            KV_ASSIGN(grouping, opt_text(e, "grouping"));
            // A group without "grouping" counts as "day".
            item.grouping = grouping.value_or("day");
            // The year is handled apart from the loop below because it is signed; the other parts
            // of a date must not be negative.
            if (const Json* y = op_member(e, "year")) {
                if (y->kind != Json::Kind::Number || !y->integral || std::fabs(y->number) > 2147483648.0)
                    return fail("\"year\" must be a 32-bit integer");
                item.year = static_cast<int32_t>(y->number);
            }
            // The member pointers and the names below run in parallel: fields[i] receives the
            // member names[i]. A new date part has to be added at the same place in both, and the
            // loop bound of 5 raised.
            std::optional<uint32_t> reader::DateGroupItem::*fields[] = {
                &reader::DateGroupItem::month, &reader::DateGroupItem::day, &reader::DateGroupItem::hour,
                &reader::DateGroupItem::minute, &reader::DateGroupItem::second};
            const char* names[] = {"month", "day", "hour", "minute", "second"};
            for (size_t i = 0; i < 5; ++i)
                if (op_member(e, names[i])) {
                    KV_ASSIGN(n, count(e, names[i], 4294967295.0));
                    // The index binds tighter than .*, so this selects fields[i] first and then
                    // applies it to item. Parts that were not given stay unset.
                    item.*fields[i] = static_cast<uint32_t>(n);
                }
            g.groups.push_back(std::move(item));
        }
        return reader::FilterCriteria{g};
    }
    return fail("unknown criteria type '" + type + "'");
}

// Two runs 3 to 5 and 9 to 9 print as [[3, 5], [9, 9]]; no runs print as [].
void interval_list(std::string& out, const std::vector<model::Interval>& runs) {
    out += "[";
    for (size_t i = 0; i < runs.size(); ++i) {
        if (i) out += ", ";
        out += "[";
        append_uint(out, runs[i].first);
        out += ", ";
        append_uint(out, runs[i].last);
        out += "]";
    }
    out += "]";
}

// Part-level setters: (wb, part, ...) with the op's parameters.
Result<bool> apply_part_setter(Workbook& wb, const std::string& name, const Json& op) {
    // Returns true when a setter ran, false when the name is not known here, and a failure when a
    // parameter is bad or the setter refuses.
    auto part = [&](std::string_view k) { return op_text(op, k); };
    // The prefix decides which part member is needed, and that member is read before the full name
    // is compared. An unknown set_chart_ name therefore fails when "chart_part" is missing and
    // gives false when it is there.
    if (name.starts_with("set_chart_")) {
        KV_ASSIGN(p, part("chart_part"));
        // The branches need their braces, because KV_ASSIGN expands to a declaration. Number
        // members read with u32 and a default of 0, such as "style", may be left out and then pass
        // 0 on.
        if (name == "set_chart_title") { KV_ASSIGN(t, op_text(op, "text")); KV_TRY(model::set_chart_title(wb, p, t)); }
        else if (name == "set_chart_style") { KV_ASSIGN(s, u32(op, "style", 0)); KV_TRY(model::set_chart_style(wb, p, s)); }
        else if (name == "set_chart_legend_position") { KV_ASSIGN(t, op_text(op, "position")); KV_TRY(model::set_chart_legend_position(wb, p, t)); }
        else if (name == "set_chart_legend_overlay") { KV_ASSIGN(b, flag(op, "overlay")); KV_TRY(model::set_chart_legend_overlay(wb, p, b)); }
        else if (name == "set_chart_axis_title") {
            // Both the index and the text are required; the index has no default, so that an edit
            // cannot land on the first axis by accident.
            KV_ASSIGN(i, count(op, "axis_index", 1.8e19));
            KV_ASSIGN(t, op_text(op, "text"));
            KV_TRY(model::set_chart_axis_title(wb, p, i, t));
        } else if (name.starts_with("set_chart_data_labels_")) {
            // Cuts off the common prefix: set_chart_data_labels_show_value leaves show_value.
            // Taking the length from the literal keeps the two in step.
            std::string rest = name.substr(std::string_view("set_chart_data_labels_").size());
            if (rest == "position") { KV_ASSIGN(t, op_text(op, "position")); KV_TRY(model::set_chart_data_labels_position(wb, p, t)); }
            else if (rest == "number_format") { KV_ASSIGN(t, op_text(op, "number_format")); KV_TRY(model::set_chart_data_labels_number_format(wb, p, t)); }
            else if (rest == "separator") { KV_ASSIGN(t, op_text(op, "separator")); KV_TRY(model::set_chart_data_labels_separator(wb, p, t)); }
            else if (rest.starts_with("show_") &&
                     (rest == "show_value" || rest == "show_category" || rest == "show_series_name" || rest == "show_percent" ||
                      rest == "show_leader_lines" || rest == "show_bubble_size" || rest == "show_legend_key")) {
                // The suffix is at once the name of the op's member and the flag name given to the
                // model, as in {"show_value": true}. A missing member passes false on; it does not
                // skip the edit.
                KV_ASSIGN(b, flag(op, rest));
                KV_TRY(model::set_chart_data_labels_flag(wb, p, rest, b));
            } else return false;
        } else if (name.starts_with("set_chart_series_")) {
            // The series index is shared by the whole group, so it is read once here, before the
            // exact name is known.
            KV_ASSIGN(i, count(op, "series_index", 1.8e19));
            if (name == "set_chart_series_formulas") {
                // Either formula may be left out and is then passed on as none, so one of the two
                // can be given alone.
                KV_ASSIGN(c, opt_text(op, "categories"));
                KV_ASSIGN(v, opt_text(op, "values"));
                KV_TRY(model::set_chart_series_formulas(wb, p, i, c, v));
            } else if (name == "set_chart_series_name_formula") { KV_ASSIGN(t, op_text(op, "name_formula")); KV_TRY(model::set_chart_series_name_formula(wb, p, i, t)); }
            else if (name == "set_chart_series_cache") {
                // opt_texts is needed here: none and an empty list are different arguments for the
                // cache setter.
                KV_ASSIGN(c, opt_texts(op, "categories"));
                KV_ASSIGN(v, opt_texts(op, "values"));
                KV_TRY(model::set_chart_series_cache(wb, p, i, c, v));
            } else if (name == "set_chart_series_marker_symbol") { KV_ASSIGN(t, op_text(op, "symbol")); KV_TRY(model::set_chart_series_marker_symbol(wb, p, i, t)); }
            else if (name == "set_chart_series_marker_size") { KV_ASSIGN(s, u32(op, "size", 0)); KV_TRY(model::set_chart_series_marker_size(wb, p, i, s)); }
            else if (name == "set_chart_series_smooth") { KV_ASSIGN(b, flag(op, "smooth")); KV_TRY(model::set_chart_series_smooth(wb, p, i, b)); }
            else if (name == "set_chart_series_invert_if_negative") { KV_ASSIGN(b, flag(op, "enabled")); KV_TRY(model::set_chart_series_invert_if_negative(wb, p, i, b)); }
            else if (name == "set_chart_series_deleted") { KV_ASSIGN(b, flag(op, "deleted")); KV_TRY(model::set_chart_series_deleted(wb, p, i, b)); }
            else if (name == "set_chart_series_fill_color") { KV_ASSIGN(t, op_text(op, "color")); KV_TRY(model::set_chart_series_fill_color(wb, p, i, t)); }
            else if (name == "set_chart_series_line_color") { KV_ASSIGN(t, op_text(op, "color")); KV_TRY(model::set_chart_series_line_color(wb, p, i, t)); }
            else return false;
        } else return false;
        return true;
    }
    if (name.starts_with("set_drawing_")) {
        KV_ASSIGN(p, part("drawing_part"));
        // Shapes are addressed by drawing part and anchor index, so both are required for this
        // whole group.
        KV_ASSIGN(a, count(op, "anchor_index", 1.8e19));
        if (name == "set_drawing_anchor") {
            // A corner member left out becomes 0. add_chart reads members of the same names with
            // other defaults, so the two ops differ when one is missing.
            KV_ASSIGN(fr, u32(op, "from_row", 0));
            KV_ASSIGN(fc, u32(op, "from_col", 0));
            KV_ASSIGN(tr, u32(op, "to_row", 0));
            KV_ASSIGN(tc, u32(op, "to_col", 0));
            KV_TRY(model::set_drawing_anchor(wb, p, a, fr, fc, tr, tc));
        } else if (name == "set_drawing_shape_name") { KV_ASSIGN(t, op_text(op, "name")); KV_TRY(model::set_drawing_shape_name(wb, p, a, t)); }
        else if (name == "set_drawing_shape_description") { KV_ASSIGN(t, op_text(op, "description")); KV_TRY(model::set_drawing_shape_description(wb, p, a, t)); }
        else if (name == "set_drawing_shape_title") { KV_ASSIGN(t, op_text(op, "title")); KV_TRY(model::set_drawing_shape_title(wb, p, a, t)); }
        else if (name == "set_drawing_shape_text") { KV_ASSIGN(t, op_text(op, "text")); KV_TRY(model::set_drawing_shape_text(wb, p, a, t)); }
        else if (name == "set_drawing_shape_text_run") {
            // A single run needs a second index besides the anchor. This pair comes back as the
            // first two numbers of a "text_runs" entry in the dump.
            KV_ASSIGN(r, count(op, "run_index", 1.8e19));
            KV_ASSIGN(t, op_text(op, "text"));
            KV_TRY(model::set_drawing_shape_text_run(wb, p, a, r, t));
        } else if (name == "set_drawing_shape_hidden") { KV_ASSIGN(b, flag(op, "hidden")); KV_TRY(model::set_drawing_shape_hidden(wb, p, a, b)); }
        else if (name == "set_drawing_shape_rotation") {
            KV_ASSIGN(d, number(op, "degrees"));
            // Whole degrees only, so 90 passes and 90.0 fails. Negative angles pass this check,
            // unlike with count().
            if (!op_member(op, "degrees")->integral || std::fabs(d) > 2147483648.0) return fail("\"degrees\" must be a 32-bit integer");
            KV_TRY(model::set_drawing_shape_rotation(wb, p, a, static_cast<int64_t>(d)));
        } else if (name == "set_drawing_shape_flip") {
            // Each direction may be none, so that a flip can name one of them alone and the dump
            // can show which were given.
            KV_ASSIGN(h, opt_bool(op, "flip_horizontal"));
            KV_ASSIGN(v, opt_bool(op, "flip_vertical"));
            KV_TRY(model::set_drawing_shape_flip(wb, p, a, h, v));
        } else if (name == "set_drawing_shape_fill") { KV_ASSIGN(t, op_text(op, "color")); KV_TRY(model::set_drawing_shape_fill(wb, p, a, t)); }
        else if (name == "set_drawing_shape_line_color") { KV_ASSIGN(t, op_text(op, "color")); KV_TRY(model::set_drawing_shape_line_color(wb, p, a, t)); }
        else if (name == "set_drawing_shape_line_width") { KV_ASSIGN(w, number(op, "width_points")); KV_TRY(model::set_drawing_shape_line_width(wb, p, a, w)); }
        else if (name == "set_drawing_shape_line_dash") { KV_ASSIGN(t, op_text(op, "dash")); KV_TRY(model::set_drawing_shape_line_dash(wb, p, a, t)); }
        else if (name == "set_drawing_shape_geometry") { KV_ASSIGN(t, op_text(op, "preset")); KV_TRY(model::set_drawing_shape_geometry(wb, p, a, t)); }
        else return false;
        return true;
    }
    if (name.starts_with("set_pivot_")) {
        KV_ASSIGN(p, part("cache_part"));
        if (name == "set_pivot_worksheet_source") {
            // This "sheet" is an optional plain text for the pivot source. It does not go through
            // sheet_key, so leaving it out does not mean the active sheet.
            KV_ASSIGN(s, opt_text(op, "sheet"));
            KV_ASSIGN(r, opt_text(op, "reference"));
            KV_TRY(model::set_pivot_worksheet_source(wb, p, s, r));
        } else if (name == "set_pivot_cache_field_caption") {
            KV_ASSIGN(i, count(op, "field_index", 1.8e19));
            KV_ASSIGN(t, op_text(op, "caption"));
            KV_TRY(model::set_pivot_cache_field_caption(wb, p, i, t));
        } else if (name == "set_pivot_cache_refresh_on_load") {
            KV_ASSIGN(b, flag(op, "enabled"));
            KV_TRY(model::set_pivot_cache_refresh_on_load(wb, p, b));
        } else return false;
        return true;
    }
    // No prefix matched. The caller takes false as "not an op of this group", not as an error.
    return false;
}

// ---- printing ----

void key(std::string& out, bool& first, std::string_view k) {
    // Writes the separator and the key of the next member. The caller holds one first flag per
    // object, set to true at the opening brace; sharing a flag between nested objects would
    // misplace commas.
    if (!first) out += ", ";
    first = false;
    json_key(out, k);
}
// JSON object keys must be strings, so index 3 becomes the key "3".
void index_key(std::string& out, bool& first, uint64_t i) {
    std::string k;
    append_uint(k, i);
    key(out, first, k);
}
void str(std::string& out, const std::string& s) { json::append_string(out, s); }
void boolean(std::string& out, bool b) { out += b ? "true" : "false"; }
// A field that is not set is left out altogether, not printed as null, so the dump shows just what
// an edit touched. Because first changes only when something is printed, skipped fields leave no
// stray comma.
template <class T, class F>
void opt_field(std::string& out, bool& first, std::string_view k, const std::optional<T>& v, F&& print) {
    if (!v) return;
    key(out, first, k);
    print(*v);
}
void text_list(std::string& out, const std::vector<std::string>& l) {
    out += "[";
    for (size_t i = 0; i < l.size(); ++i) {
        if (i) out += ", ";
        str(out, l[i]);
    }
    out += "]";
}
// Items are Variants, so each prints as an object with its type and value, unlike the bare strings
// of text_list.
void value_list(std::string& out, const std::vector<types::Variant>& l) {
    out += "[";
    for (size_t i = 0; i < l.size(); ++i) {
        if (i) out += ", ";
        json_value_object(out, l[i]);
    }
    out += "]";
}

// Collects, per part, the entries of several maps into one object per part.
template <class F>
void per_part(std::string& out, std::string_view name, const std::set<std::string>& parts, F&& body) {
    // Begins with a comma, so the caller must be inside an open object that already has a member.
    out += ", ";
    json_key(out, name);
    out += "{";
    bool first = true;
    // The parts come from a std::set, so they print in sorted order and each appears once,
    // whatever order the edits were made in.
    for (const auto& p : parts) {
        key(out, first, p);
        out += "{";
        // Every part opens a fresh object and so needs its own flag. body gets it by reference and
        // passes it to key() or its helpers.
        bool inner = true;
        body(p, inner);
        out += "}";
    }
    out += "}";
}

template <class M>
void add_keys(std::set<std::string>& s, const M& m) {
    // Works for maps keyed by part name whatever their values are; the set drops a part already
    // found in another map.
    for (const auto& e : m) s.insert(e.first);
}

template <class T, class F>
void indexed(std::string& out, bool& first, std::string_view k, const model::IndexedPartMap<T>& m,
             const std::string& part, F&& print) {
    // A part without entries in this map gets no member k at all, not an empty object. Otherwise
    // the entries become an object from index to printed value, such as {"0": "Sales", "2":
    // "Costs"}.
    auto it = m.find(part);
    if (it == m.end()) return;
    key(out, first, k);
    out += "{";
    bool f = true;
    for (const auto& [i, v] : it->second) {
        index_key(out, f, i);
        print(v);
    }
    out += "}";
}

void chart_edits_json(std::string& out, const model::ChartEdits& e) {
    // The edits sit in separate maps, so the parts to print are the union of their keys. A part
    // with just a title edit must still show up. A new edit map has to be added to this union as
    // well as to the body below; otherwise a part edited only there would be missing from the
    // dump.
    std::set<std::string> parts;
    add_keys(parts, e.chart_title_edits); add_keys(parts, e.chart_style_edits);
    add_keys(parts, e.chart_legend_position_edits); add_keys(parts, e.chart_legend_overlay_edits);
    add_keys(parts, e.chart_axis_title_edits); add_keys(parts, e.chart_series_edits);
    add_keys(parts, e.chart_series_fill_colors); add_keys(parts, e.chart_series_line_colors);
    add_keys(parts, e.chart_data_labels_edits);
    // Short printers bound to out, handed to indexed and opt_field in place of a lambda at each
    // call.
    auto s = [&](const std::string& v) { str(out, v); };
    auto b = [&](bool v) { boolean(out, v); };
    per_part(out, "chart_edits", parts, [&](const std::string& p, bool& first) {
        // The edits for a chart as a whole hold one record per part, so they print directly under
        // their key. Those with an index inside the part go through indexed.
        if (auto it = e.chart_title_edits.find(p); it != e.chart_title_edits.end()) { key(out, first, "title"); s(it->second.text); }
        if (auto it = e.chart_style_edits.find(p); it != e.chart_style_edits.end()) { key(out, first, "style"); append_uint(out, it->second.style); }
        if (auto it = e.chart_legend_position_edits.find(p); it != e.chart_legend_position_edits.end()) { key(out, first, "legend_position"); s(it->second.position); }
        if (auto it = e.chart_legend_overlay_edits.find(p); it != e.chart_legend_overlay_edits.end()) { key(out, first, "legend_overlay"); b(it->second.overlay); }
        indexed(out, first, "axis_titles", e.chart_axis_title_edits, p, s);
        // An edited series shows just the fields that were set: a change of marker size on series
        // 1 prints as {"1": {"marker_size": 7}}.
        indexed(out, first, "series", e.chart_series_edits, p, [&](const model::ChartSeriesEdit& r) {
            out += "{";
            bool f = true;
            opt_field(out, f, "name_formula", r.name_formula, s);
            opt_field(out, f, "categories_formula", r.categories_formula, s);
            opt_field(out, f, "values_formula", r.values_formula, s);
            opt_field(out, f, "marker_symbol", r.marker_symbol, s);
            opt_field(out, f, "category_cache", r.category_cache, [&](const auto& l) { text_list(out, l); });
            opt_field(out, f, "value_cache", r.value_cache, [&](const auto& l) { text_list(out, l); });
            opt_field(out, f, "marker_size", r.marker_size, [&](uint32_t n) { append_uint(out, n); });
            opt_field(out, f, "smooth", r.smooth, b);
            opt_field(out, f, "invert_if_negative", r.invert_if_negative, b);
            opt_field(out, f, "deleted", r.deleted, b);
            out += "}";
        });
        indexed(out, first, "series_fill_colors", e.chart_series_fill_colors, p, s);
        indexed(out, first, "series_line_colors", e.chart_series_line_colors, p, s);
        // Data labels are one record per chart part and not per series, so there is no index level
        // here.
        if (auto it = e.chart_data_labels_edits.find(p); it != e.chart_data_labels_edits.end()) {
            const auto& r = it->second;
            key(out, first, "data_labels");
            out += "{";
            bool f = true;
            opt_field(out, f, "position", r.position, s);
            opt_field(out, f, "number_format", r.number_format, s);
            opt_field(out, f, "separator", r.separator, s);
            opt_field(out, f, "show_value", r.show_value, b);
            opt_field(out, f, "show_category", r.show_category, b);
            opt_field(out, f, "show_series_name", r.show_series_name, b);
            opt_field(out, f, "show_percent", r.show_percent, b);
            opt_field(out, f, "show_leader_lines", r.show_leader_lines, b);
            opt_field(out, f, "show_bubble_size", r.show_bubble_size, b);
            opt_field(out, f, "show_legend_key", r.show_legend_key, b);
            out += "}";
        }
    });
}

void drawing_edits_json(std::string& out, const model::DrawingEdits& e) {
    // As with charts, a part is listed when at least one of these maps mentions it, and a map left
    // out here would hide the parts edited only through it.
    std::set<std::string> parts;
    add_keys(parts, e.drawing_anchor_edits); add_keys(parts, e.drawing_shape_names);
    add_keys(parts, e.drawing_shape_descriptions); add_keys(parts, e.drawing_shape_titles);
    add_keys(parts, e.drawing_shape_texts); add_keys(parts, e.drawing_shape_text_runs);
    add_keys(parts, e.drawing_shape_hidden); add_keys(parts, e.drawing_shape_rotations);
    add_keys(parts, e.drawing_shape_flips); add_keys(parts, e.drawing_shape_fills);
    add_keys(parts, e.drawing_shape_line_colors); add_keys(parts, e.drawing_shape_line_widths);
    add_keys(parts, e.drawing_shape_line_dashes); add_keys(parts, e.drawing_shape_geometries);
    auto s = [&](const std::string& v) { str(out, v); };
    per_part(out, "drawing_edits", parts, [&](const std::string& p, bool& first) {
        // An anchor edit prints its four corners together, since they are plain numbers and not
        // optional fields.
        indexed(out, first, "anchors", e.drawing_anchor_edits, p, [&](const model::DrawingAnchorEdit& a) {
            out += "{\"from_row\": "; append_uint(out, a.from_row);
            out += ", \"from_col\": "; append_uint(out, a.from_col);
            out += ", \"to_row\": "; append_uint(out, a.to_row);
            out += ", \"to_col\": "; append_uint(out, a.to_col);
            out += "}";
        });
        indexed(out, first, "names", e.drawing_shape_names, p, s);
        indexed(out, first, "descriptions", e.drawing_shape_descriptions, p, s);
        indexed(out, first, "titles", e.drawing_shape_titles, p, s);
        indexed(out, first, "texts", e.drawing_shape_texts, p, s);
        // These entries are keyed by a pair of numbers, which cannot be one JSON key. They print
        // as a list of triples instead, for example [[2, 0, "Total"]].
        if (auto it = e.drawing_shape_text_runs.find(p); it != e.drawing_shape_text_runs.end()) {
            key(out, first, "text_runs");
            out += "[";
            bool f = true;
            for (const auto& [k, t] : it->second) {
                if (!f) out += ", ";
                f = false;
                out += "[";
                append_uint(out, k.first);
                out += ", ";
                append_uint(out, k.second);
                out += ", ";
                s(t);
                out += "]";
            }
            out += "]";
        }
        indexed(out, first, "hidden", e.drawing_shape_hidden, p, [&](bool v) { boolean(out, v); });
        indexed(out, first, "rotations", e.drawing_shape_rotations, p, [&](uint32_t v) { append_uint(out, v); });
        // Only the directions that were given appear, so false here means "set to not flipped" and
        // a missing member means "not set".
        indexed(out, first, "flips", e.drawing_shape_flips, p, [&](const model::DrawingFlip& f) {
            out += "{";
            bool ff = true;
            opt_field(out, ff, "flip_horizontal", f.horizontal, [&](bool v) { boolean(out, v); });
            opt_field(out, ff, "flip_vertical", f.vertical, [&](bool v) { boolean(out, v); });
            out += "}";
        });
        indexed(out, first, "fills", e.drawing_shape_fills, p, s);
        indexed(out, first, "line_colors", e.drawing_shape_line_colors, p, s);
        indexed(out, first, "line_widths", e.drawing_shape_line_widths, p, [&](double w) { json::append_number(out, w); });
        indexed(out, first, "line_dashes", e.drawing_shape_line_dashes, p, s);
        indexed(out, first, "geometries", e.drawing_shape_geometries, p, s);
    });
}

void pivot_edits_json(std::string& out, const model::PivotCacheEdits& e) {
    std::set<std::string> parts;
    // There is just one map here, keyed by part, so the set serves to reuse per_part and its
    // sorted order.
    add_keys(parts, e);
    auto s = [&](const std::string& v) { str(out, v); };
    per_part(out, "pivot_cache_edits", parts, [&](const std::string& p, bool& first) {
        // find cannot miss, because the parts were taken from this same map.
        const auto& r = e.find(p)->second;
        opt_field(out, first, "sheet", r.sheet, s);
        opt_field(out, first, "reference", r.reference, s);
        // Written for every part even when there are no captions, as {}, while the optional fields
        // around it vanish when unset.
        key(out, first, "field_captions");
        out += "{";
        bool f = true;
        for (const auto& [i, c] : r.field_captions) {
            index_key(out, f, i);
            s(c);
        }
        out += "}";
        opt_field(out, first, "refresh_on_load", r.refresh_on_load, [&](bool v) { boolean(out, v); });
    });
}

void creations_json(std::string& out, const Workbook& wb) {
    // Created charts form a list in order of creation, not an object keyed by part; an empty list
    // still prints.
    out += ", \"chart_creations\": [";
    for (size_t i = 0; i < wb.chart_creations.size(); ++i) {
        const auto& c = wb.chart_creations[i];
        if (i) out += ", ";
        out += "{";
        bool first = true;
        key(out, first, "chart_part");
        std::string path = "xl/charts/chart-new-";
        // The file name is not stored with the creation but worked out from its position: with a
        // base of 2 the second entry (i = 1) becomes chart-new-4.xml. Reordering or erasing
        // entries would therefore rename the charts behind them.
        append_uint(path, wb.chart_creation_base + i + 1);
        str(out, path + ".xml");
        key(out, first, "drawing_part"); str(out, c.drawing_part);
        key(out, first, "chart_type"); str(out, c.chart_type);
        key(out, first, "categories_formula"); str(out, c.categories_formula);
        key(out, first, "values_formula"); str(out, c.values_formula);
        // The chart's own caches print beside those of the entries in "series" below; both use the
        // typed form of value_list.
        key(out, first, "category_cache"); value_list(out, c.category_cache);
        key(out, first, "value_cache"); value_list(out, c.value_cache);
        key(out, first, "series");
        out += "[";
        for (size_t j = 0; j < c.series.size(); ++j) {
            // This s is the series and hides no printer: strings here go through str directly.
            const auto& s = c.series[j];
            if (j) out += ", ";
            out += "{";
            bool f = true;
            key(out, f, "categories_formula"); str(out, s.categories_formula);
            key(out, f, "values_formula"); str(out, s.values_formula);
            key(out, f, "category_cache"); value_list(out, s.category_cache);
            key(out, f, "value_cache"); value_list(out, s.value_cache);
            opt_field(out, f, "title", s.title, [&](const std::string& t) { str(out, t); });
            out += "}";
        }
        out += "]";
        opt_field(out, first, "title", c.title, [&](const std::string& t) { str(out, t); });
        key(out, first, "from_row"); append_uint(out, c.from_row);
        key(out, first, "from_col"); append_uint(out, c.from_col);
        key(out, first, "to_row"); append_uint(out, c.to_row);
        key(out, first, "to_col"); append_uint(out, c.to_col);
        out += "}";
    }
    out += "]";
}

}  // namespace

void hidden_cells_observation_json(std::string& out, const std::optional<vm::HiddenCellsObservation>& o) {
    // No observation is a valid result and prints as null, so callers need not test for it first.
    if (!o) {
        out += "null";
        return;
    }
    out += "{\"sheet\": "; str(out, o->sheet);
    out += ", \"address\": "; str(out, o->address);
    out += ", \"rows\": "; append_uint(out, o->rows);
    out += ", \"columns\": "; append_uint(out, o->columns);
    // The hidden rows and columns print as [first, last] pairs, while the two totals below are
    // plain cell counts.
    out += ", \"hidden_rows\": "; interval_list(out, o->hidden_rows);
    out += ", \"hidden_columns\": "; interval_list(out, o->hidden_columns);
    out += ", \"total_cells\": "; append_uint(out, o->total_cells);
    out += ", \"visible_cells\": "; append_uint(out, o->visible_cells);
    out += "}";
}

// There are three outcomes: none when the name is not an op of this group, a failed Status when
// the op is refused, and success with the op's result appended to out. Parameters are read before
// the edit is made, so a bad one leaves the workbook unedited and out unchanged.
std::optional<Status> apply_feature_op(Workbook& wb, const std::string& name, const Json& op, std::string& out) {
    // For ops without a result of their own: null stands in as the result.
    auto done = [&]() -> std::optional<Status> { out += "null"; return Status{}; };
    // Wraps the message so that the optional holds a failed Status. That must stay distinct from
    // an empty optional, which means an unknown op.
    auto failed = [](std::string m) -> std::optional<Status> { return Status(fail(std::move(m))); };
// Leaves the function through failed() when the call fails. The do and while make it a single
// statement, and the variadic form lets the argument contain commas.
#define KV_OP_TRY(...) \
    do { if (auto st_ = (__VA_ARGS__); !st_) return failed(st_.error()); } while (0)
// Declares two names, the result var_r and the reference var into it, so it needs a braced scope
// and a name not yet used there. The reference is good as long as var_r is in scope.
#define KV_OP_ASSIGN(var, ...) \
    auto var##_r = (__VA_ARGS__); \
    if (!var##_r) return failed(var##_r.error()); \
    auto& var = *var##_r
    if (name == "create_table") {
        KV_OP_ASSIGN(key, sheet_key(wb, op));
        KV_OP_ASSIGN(ref, rect(wb, op, "ref"));
        // The three names are optional and go on as none when left out, so the defaults are up to
        // create_table_on_sheet.
        KV_OP_ASSIGN(n, opt_text(op, "name"));
        KV_OP_ASSIGN(d, opt_text(op, "display_name"));
        KV_OP_ASSIGN(s, opt_text(op, "style_name"));
        KV_OP_TRY(vm::create_table_on_sheet(wb, key, ref, n, d, s));
        return done();
    }
    if (name == "edit_table") {
        KV_OP_ASSIGN(key, sheet_key(wb, op));
        KV_OP_ASSIGN(table, op_text(op, "table"));
        // Members the op leaves out stay unset in e, and the two column lists stay empty. That is
        // how a request to change one property is told from one that changes several.
        vm::TableEdit e;
        KV_OP_ASSIGN(d, opt_text(op, "display_name"));
        KV_OP_ASSIGN(s, opt_text(op, "style_name"));
        KV_OP_ASSIGN(t, opt_bool(op, "totals_row_shown"));
        KV_OP_ASSIGN(add, texts(op, "add_columns"));
        KV_OP_ASSIGN(rm, texts(op, "remove_columns"));
        e.display_name = d;
        e.style_name = s;
        e.totals_row_shown = t;
        e.add_columns = add;
        e.remove_columns = rm;
        // rect() fails on a missing member, so the optional "ref" is tested for first.
        if (op_member(op, "ref")) {
            KV_OP_ASSIGN(ref, rect(wb, op, "ref"));
            e.ref = ref;
        }
        KV_OP_TRY(vm::edit_table_on_sheet(wb, key, table, e));
        return done();
    }
    // Four ops share their parameters; the name then decides two things separately, table or sheet
    // filter, and set or clear.
    if (name == "set_table_filter_column" || name == "clear_table_filter_column" || name == "set_filter_column" ||
        name == "clear_filter_column") {
        KV_OP_ASSIGN(key, sheet_key(wb, op));
        KV_OP_ASSIGN(off, count(op, "col_offset", 4294967295.0));
        auto col = static_cast<uint32_t>(off);
        // True for set_table_filter_column and clear_table_filter_column, whose names contain
        // "table"; the two sheet forms do not.
        bool table = name.find("table") != std::string::npos;
        std::string tname;
        // Only the table forms need "table". For the sheet forms tname stays empty and is not
        // passed on.
        if (table) {
            KV_OP_ASSIGN(t, op_text(op, "table"));
            tname = t;
        }
        // "criteria" is read just for the set forms, so a clear op may leave it out.
        if (name.starts_with("set_")) {
            KV_OP_ASSIGN(c, criteria(op));
            KV_OP_TRY(table ? vm::set_table_filter_column_on_sheet(wb, key, tname, col, c)
                            : vm::set_filter_column_on_sheet(wb, key, col, c));
        } else {
            KV_OP_TRY(table ? vm::clear_table_filter_column_on_sheet(wb, key, tname, col)
                            : vm::clear_filter_column_on_sheet(wb, key, col));
        }
        return done();
    }
    if (name == "add_autofilter") {
        KV_OP_ASSIGN(key, sheet_key(wb, op));
        KV_OP_ASSIGN(ref, rect(wb, op, "ref"));
        vm::add_autofilter_on_sheet(wb, key, ref);
        return done();
    }
    if (name == "remove_autofilter") {
        KV_OP_ASSIGN(key, sheet_key(wb, op));
        vm::remove_autofilter_on_sheet(wb, key);
        return done();
    }
    if (name == "add_data_validation") {
        KV_OP_ASSIGN(key, sheet_key(wb, op));
        KV_OP_ASSIGN(sq, op_text(op, "sqref"));
        std::vector<CellRect> areas;
        // An sqref can list several areas, which become one rule over all of them.
        for (const auto& rc : types::parse_sqref(sq)) {
            // Puts the corners in order: corners (5, 3) and (1, 1) give rows 1 to 5 and columns 1
            // to 3. The bounds checks and the rule then work on a proper first and last corner.
            CellRect r{std::min(rc.first.row, rc.second.row), std::min(rc.first.col, rc.second.col),
                       std::max(rc.first.row, rc.second.row), std::max(rc.first.col, rc.second.col)};
            KV_OP_TRY(model::check_cell_bounds(r.first_row, r.first_col));
            KV_OP_TRY(model::check_cell_bounds(r.last_row, r.last_col));
            areas.push_back(r);
        }
        // If nothing could be read as an area the op is refused here, before a rule without cells
        // is added.
        if (areas.empty()) return failed("add_data_validation: invalid sqref '" + sq + "'");
        reader::DataValidationRule f;
        KV_OP_ASSIGN(type, op_text(op, "validation_type"));
        f.validation_type = type;
        // Pairs with names below by position: entry i of one belongs to entry i of the other. The
        // member is called operator_ because operator is a C++ keyword, while the JSON name stays
        // "operator".
        std::optional<std::string> reader::DataValidationRule::*texts_[] = {
            &reader::DataValidationRule::operator_, &reader::DataValidationRule::formula1,
            &reader::DataValidationRule::formula2, &reader::DataValidationRule::prompt_title,
            &reader::DataValidationRule::prompt, &reader::DataValidationRule::error_style,
            &reader::DataValidationRule::error_title, &reader::DataValidationRule::error};
        const char* names[] = {"operator", "formula1", "formula2", "prompt_title", "prompt", "error_style", "error_title", "error"};
        for (size_t i = 0; i < 8; ++i) {
            KV_OP_ASSIGN(t, opt_text(op, names[i]));
            // Texts that were not given stay none, so the rule can tell them from empty texts.
            f.*texts_[i] = t;
        }
        // The three switches are plain bools in the rule, so leaving one out means false.
        KV_OP_ASSIGN(ab, flag(op, "allow_blank"));
        KV_OP_ASSIGN(si, flag(op, "show_input_message"));
        KV_OP_ASSIGN(se, flag(op, "show_error_message"));
        f.allow_blank = ab;
        f.show_input_message = si;
        f.show_error_message = se;
        // The result is the number that add_data_validation_on_sheet returns, in place of the
        // usual null.
        append_uint(out, vm::add_data_validation_on_sheet(wb, key, areas, f));
        return Status{};
    }
    if (name == "remove_data_validation") {
        KV_OP_ASSIGN(key, sheet_key(wb, op));
        KV_OP_ASSIGN(i, count(op, "index", 1.8e19));
        KV_OP_TRY(vm::remove_data_validation_on_sheet(wb, key, i));
        return done();
    }
    // Works on the numbers in the op alone and does not touch the workbook.
    if (name == "visible_runs") {
        KV_OP_ASSIGN(start, u32(op, "start", 0));
        KV_OP_ASSIGN(end, u32(op, "end", 0));
        std::vector<model::Interval> hidden;
        // Without "hidden" the list is empty. Each item must be a list of exactly two whole
        // numbers from 0 to 4294967295, which is what makes the casts to 32 bits below exact.
        if (const Json* h = op_member(op, "hidden")) {
            if (h->kind != Json::Kind::Array) return failed("\"hidden\" must be a list of [start, end] pairs");
            for (const Json& p : h->items) {
                if (p.kind != Json::Kind::Array || p.items.size() != 2) return failed("\"hidden\" must be a list of [start, end] pairs");
                for (const Json& n : p.items)
                    if (n.kind != Json::Kind::Number || !n.integral || n.number < 0 || n.number > 4294967295.0)
                        return failed("\"hidden\" must be a list of [start, end] pairs");
                hidden.push_back({static_cast<uint32_t>(p.items[0].number), static_cast<uint32_t>(p.items[1].number)});
            }
        }
        interval_list(out, vm::visible_runs(start, end, hidden));
        return Status{};
    }
    // Here "range" is required and a missing one fails in rect(). The form of this op without a
    // range belongs to apply_clipboard_op.
    if (name == "hidden_cells_observation") {
        KV_OP_ASSIGN(key, sheet_key(wb, op));
        KV_OP_ASSIGN(r, rect(wb, op, "range"));
        model::Rect mr{r.first_row, r.first_col, r.last_row, r.last_col};
        // The address in the result is built from the parsed rectangle, not copied from the op, so
        // different spellings of one range print alike.
        hidden_cells_observation_json(out, vm::hidden_cells_observation(wb, key, model::range_address({mr}), mr));
        return Status{};
    }
    if (name == "add_chart") {
        KV_OP_ASSIGN(d, op_text(op, "drawing_part"));
        KV_OP_ASSIGN(t, op_text(op, "chart_type"));
        KV_OP_ASSIGN(c, op_text(op, "categories"));
        KV_OP_ASSIGN(v, op_text(op, "values"));
        KV_OP_ASSIGN(title, opt_text(op, "title"));
        // Without corners the chart is placed from row 1, column 1 to row 15, column 8. Each
        // corner number can be given on its own.
        KV_OP_ASSIGN(fr, u32(op, "from_row", 1));
        KV_OP_ASSIGN(fc, u32(op, "from_col", 1));
        KV_OP_ASSIGN(tr, u32(op, "to_row", 15));
        KV_OP_ASSIGN(tc, u32(op, "to_col", 8));
        KV_OP_ASSIGN(path, model::add_chart(wb, d, t, c, v, title, fr, fc, tr, tc));
        // The result is the text that add_chart returns, printed as a JSON string.
        str(out, path);
        return Status{};
    }
    if (name == "add_chart_series") {
        KV_OP_ASSIGN(p, op_text(op, "chart_part"));
        KV_OP_ASSIGN(c, op_text(op, "categories"));
        KV_OP_ASSIGN(v, op_text(op, "values"));
        KV_OP_ASSIGN(title, opt_text(op, "title"));
        KV_OP_TRY(model::add_chart_series(wb, p, c, v, title));
        return done();
    }
    // Tried last, after the names above. Its three outcomes map onto this function's: a failure
    // becomes a failed Status, true gives null as the result, and false falls through to none.
    auto r = apply_part_setter(wb, name, op);
    if (!r) return failed(r.error());
    if (*r) return done();
    return std::nullopt;
#undef KV_OP_TRY
#undef KV_OP_ASSIGN
}

// Each piece starts with a comma, so the caller must have an open object with at least one member
// written, and must close it afterwards.
void feature_workbook_json(std::string& out, const Workbook& wb) {
    chart_edits_json(out, wb.chart_edits);
    drawing_edits_json(out, wb.drawing_edits);
    pivot_edits_json(out, wb.pivot_cache_edits);
    creations_json(out, wb);
    // Runs the same listing for two bool members of Sheet, chosen by pointer to member. Another
    // flag of that kind needs just one more pair here.
    for (auto [k, member] : {std::pair<std::string_view, bool model::Sheet::*>{"autofilter_edited_sheets", &model::Sheet::autofilter_edited},
                             {"data_validation_edited_sheets", &model::Sheet::validations_edited}}) {
        out += ", ";
        json_key(out, k);
        out += "[";
        bool first = true;
        for (const auto& [key, s] : wb.sheets()) {
            // Only the keys of sheets whose flag is set are listed, in the order of wb.sheets();
            // without such a sheet the list is [].
            if (!(s.*member)) continue;
            if (!first) out += ", ";
            first = false;
            str(out, key);
        }
        out += "]";
    }
}

}  // namespace korvane::kvtool
