// kvtool read-feature KIND FILE [--styles FILE]: prints the records that the feature-part
// readers produce from one part, as JSON. KIND is table, comments, drawing or chart for those
// parts, or sheet for the autofilter, data validations and conditional formats of a worksheet
// part (with --styles, each conditional format gets the differential style of its dxfId, as
// the package reader attaches it).
//
// kvtool table-edit FILE EDIT...: applies queued table edits to a table part and prints the
// edited part text. Each EDIT is one of display=NAME, ref=A1:B2, filter-ref=A1:B2, style=NAME,
// no-style, totals-shown=0|1, add=NAME, remove=NAME, filter=OFFSET:VALUE,VALUE...,
// clear=OFFSET.
#include <cstdio>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "json_out.hpp"
#include "kvtool.hpp"
#include "reader/reader.hpp"

namespace korvane::kvtool {
namespace {

using namespace korvane::reader;

// Prints the records of single workbook parts as JSON and applies edits to a table part. Obj
// writes one JSON object: its constructor adds the opening brace, its destructor the closing one,
// and list does the same for arrays with a function per item. The record writers nest these two
// over one shared string, so an inner Obj must be destroyed before its parent writes again.
// cmd_read_feature loads the file and picks a reader by kind, while cmd_table_edit turns its
// arguments into edit operations and prints the resulting text.
class Obj {
public:
    explicit Obj(std::string& out) : out_(out) { out_ += "{"; }
    ~Obj() { out_ += "}"; }
    // Writes the separator and the key, then returns the string so that the caller can append the
    // value. Exactly one value has to follow before the next call, or the object is malformed.
    std::string& key(std::string_view k) {
        if (!first_) out_ += ", ";
        first_ = false;
        json::append_string(out_, k);
        out_ += ": ";
        return out_;
    }
    void str(std::string_view k, std::string_view v) { json::append_string(key(k), v); }
    // A missing value is written as null and not left out, so the set of keys stays the same for
    // every record of a kind; an empty string remains distinct from null.
    void opt(std::string_view k, const std::optional<std::string>& v) {
        std::string& o = key(k);
        if (v) json::append_string(o, *v);
        else o += "null";
    }
    void uint(std::string_view k, uint64_t v) { append_uint(key(k), v); }
    void opt_uint(std::string_view k, std::optional<uint64_t> v) {
        std::string& o = key(k);
        if (v) append_uint(o, *v);
        else o += "null";
    }
    void boolean(std::string_view k, bool v) { key(k) += v ? "true" : "false"; }

private:
    std::string& out_;
    bool first_ = true;
};

// The item function gets the output string and the item and must append one complete value. Any
// callable of that form fits, which lets the named writers below be passed directly.
template <class T, class F>
void list(std::string& out, const std::vector<T>& items, F each) {
    out += "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        each(out, items[i]);
    }
    out += "]";
}

void opt_rect(std::string& out, const std::optional<CellRect>& r) {
    if (r) json_rect(out, *r);
    else out += "null";
}

void rects(std::string& out, const std::vector<CellRect>& rs) { list(out, rs, json_rect); }

// Prints [row, col] as numbers in the stored base, in contrast to the A1 names used by other
// commands.
void coord(std::string& out, const CellCoord& c) {
    out += "[";
    append_uint(out, c.row);
    out += ", ";
    append_uint(out, c.col);
    out += "]";
}

// The "type" member tells the reader which further members to expect, since these differ with the
// alternative held. An alternative without a branch below prints its type alone.
void criteria(std::string& out, const FilterCriteria& c) {
    Obj o(out);
    o.str("type", filter_criteria_type(c));
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, FilterValues>) {
                list(o.key("values"), v.values, [](std::string& s, const std::string& x) { json::append_string(s, x); });
            } else if constexpr (std::is_same_v<T, FilterCustom>) {
                o.str("operator", v.operator_);
                o.str("value", v.value);
                o.opt("operator2", v.operator2);
                o.opt("value2", v.value2);
                o.boolean("and", v.and_);
            } else if constexpr (std::is_same_v<T, FilterTop10>) {
                o.boolean("top", v.top);
                o.boolean("percent", v.percent);
                json::append_number(o.key("val"), v.val);
            } else if constexpr (std::is_same_v<T, FilterDateGroup>) {
                list(o.key("groups"), v.groups, [](std::string& s, const DateGroupItem& g) {
                    Obj go(s);
                    go.str("grouping", g.grouping);
                    // The year has its own code because it goes through append_int, whereas
                    // opt_uint takes unsigned numbers. The parts of a date that the grouping
                    // leaves unset print as null.
                    std::string& y = go.key("year");
                    if (g.year) append_int(y, *g.year);
                    else y += "null";
                    go.opt_uint("month", g.month);
                    go.opt_uint("day", g.day);
                    go.opt_uint("hour", g.hour);
                    go.opt_uint("minute", g.minute);
                    go.opt_uint("second", g.second);
                });
            }
        },
        c);
}

void filter_column(std::string& out, const FilterColumn& c) {
    Obj o(out);
    o.uint("col_offset", c.col_offset);
    o.boolean("hidden_button", c.hidden_button);
    o.boolean("show_button", c.show_button);
    o.opt("raw_xml", c.raw_xml);
    // The key is written first and criteria then opens its own object as the value; that object is
    // closed when criteria returns, before this one ends.
    criteria(o.key("criteria"), c.criteria);
}

// Column filters and table columns are separate lists. A filter refers to its column by
// col_offset, not by the column's id or name.
void table(std::string& out, const TableDef& t) {
    Obj o(out);
    o.str("name", t.name);
    o.str("display_name", t.display_name);
    json_rect(o.key("ref"), t.ref);
    o.uint("header_row_count", t.header_row_count);
    o.uint("totals_row_count", t.totals_row_count);
    o.boolean("totals_row_shown", t.totals_row_shown);
    o.opt("style_name", t.style_name);
    opt_rect(o.key("auto_filter_ref"), t.auto_filter_ref);
    list(o.key("autofilter_columns"), t.autofilter_columns, filter_column);
    list(o.key("columns"), t.columns, [](std::string& s, const TableColumn& c) {
        Obj co(s);
        co.opt("id", c.id);
        co.str("name", c.name);
        co.opt("totals_row_function", c.totals_row_function);
        co.opt("totals_row_label", c.totals_row_label);
        co.opt("calculated_column_formula", c.calculated_column_formula);
    });
}

// Null means that the rule has no style at all, while a style that sets nothing still prints as an
// object with null colours and false flags.
void style(std::string& out, const std::optional<ConditionalFormatStyle>& s) {
    if (!s) {
        out += "null";
        return;
    }
    Obj o(out);
    o.opt("font_color", s->font_color);
    o.opt("fill_color", s->fill_color);
    o.boolean("bold", s->bold);
    o.boolean("italic", s->italic);
    o.boolean("underline", s->underline);
}

int read_table(const std::string& text) {
    std::string out;
    {
        // The inner scope is needed: the closing brace is written by the destructor of o, which
        // must run before emit_line prints the text. The other readers below use the same pattern.
        Obj o(out);
        auto t = parse_table_xml(text);
        if (t) table(o.key("table"), *t);
        else o.key("table") += "null";
    }
    emit_line(out);
    return 0;
}

int read_comments(const std::string& text) {
    std::string out;
    {
        Obj o(out);
        // Cells and notes come from two separate passes over the same text, so neither list is
        // derived from the other.
        list(o.key("cells"), xlsx_comment_cells(text), coord);
        list(o.key("notes"), xlsx_comment_notes(text), [](std::string& s, const CommentNote& n) {
            Obj no(s);
            no.str("author", n.author);
            no.str("text", n.text);
            coord(no.key("cell"), n.cell);
        });
    }
    emit_line(out);
    return 0;
}

int read_drawing(const std::string& text) {
    std::string out;
    {
        Obj o(out);
        list(o.key("anchors"), drawing_chart_anchors(text), [](std::string& s, const ChartAnchor& a) {
            Obj ao(s);
            ao.str("relationship_id", a.relationship_id);
            ao.uint("width_cols", a.width_cols);
            ao.uint("height_rows", a.height_rows);
        });
    }
    emit_line(out);
    return 0;
}

int read_chart(const std::string& text) {
    std::string out;
    {
        Obj o(out);
        auto c = parse_chart_xml(text);
        if (!c) {
            o.key("chart") += "null";
        } else {
            // Lives to the end of the else branch, so the chart object is closed before o closes
            // the outer one.
            Obj co(o.key("chart"));
            co.str("kind", c->kind);
            co.str("title", c->title);
            list(co.key("series_colors"), c->series_colors, [](std::string& s, const std::string& x) { json::append_string(s, x); });
            co.opt("x_axis_title", c->x_axis_title);
            co.opt("y_axis_title", c->y_axis_title);
            co.uint("header_row", c->header_row);
            co.uint("first_col", c->first_col);
            co.uint("last_row", c->last_row);
            co.uint("last_col", c->last_col);
            co.uint("width_cols", c->width_cols);
            co.uint("height_rows", c->height_rows);
            co.boolean("has_legend", c->has_legend);
        }
    }
    emit_line(out);
    return 0;
}

int read_sheet_features(const std::string& text, const std::optional<std::string>& styles_text) {
    std::vector<ConditionalFormatStyle> dxfs;
    // Without a styles file the list stays empty, and the range test further down then leaves each
    // rule's style as the reader returned it.
    if (styles_text) dxfs = xlsx_styles(*styles_text).dxf_styles;
    std::string out;
    {
        Obj o(out);
        auto af = xlsx_autofilter(text);
        if (!af) {
            o.key("autofilter") += "null";
        } else {
            // The nested object ends with the else branch; the next key of o would otherwise land
            // inside it.
            Obj ao(o.key("autofilter"));
            json_rect(ao.key("ref"), af->ref);
            list(ao.key("columns"), af->columns, filter_column);
        }
        list(o.key("data_validations"), xlsx_data_validations(text), [](std::string& s, const DataValidationRule& r) {
            Obj ro(s);
            ro.str("validation_type", r.validation_type);
            ro.opt("operator", r.operator_);
            ro.opt("formula1", r.formula1);
            ro.opt("formula2", r.formula2);
            ro.boolean("allow_blank", r.allow_blank);
            ro.boolean("show_input_message", r.show_input_message);
            ro.boolean("show_error_message", r.show_error_message);
            ro.opt("prompt_title", r.prompt_title);
            ro.opt("prompt", r.prompt);
            ro.opt("error_style", r.error_style);
            ro.opt("error_title", r.error_title);
            ro.opt("error", r.error);
            rects(ro.key("sqref"), r.sqref);
            ro.str("raw_xml", r.raw_xml);
        });
        auto cfs = xlsx_conditional_formats(text);
        // Attaches the style by index before printing. With 3 styles, an id of 2 takes the last
        // one, while an id of 3 or a missing id leaves the rule unchanged; the bound keeps a bad
        // id in the file from reading past the list.
        for (auto& cf : cfs)
            if (cf.dxf_id && *cf.dxf_id < dxfs.size()) cf.style = dxfs[*cf.dxf_id];
        list(o.key("conditional_formats"), cfs, [](std::string& s, const ConditionalFormatDef& c) {
            Obj co(s);
            rects(co.key("ranges"), c.ranges);
            co.str("rule_type", c.rule_type);
            co.opt("operator", c.operator_);
            co.str("formula1", c.formula1);
            co.opt("formula2", c.formula2);
            style(co.key("style"), c.style);
            co.opt_uint("priority", c.priority);
            co.opt_uint("dxf_id", c.dxf_id);
            co.boolean("stop_if_true", c.stop_if_true);
        });
        // Each item is itself a list of ranges, so rects serves as the item function and the
        // result is an array of arrays.
        list(o.key("conditional_format_ranges"), xlsx_conditional_format_ranges(text), rects);
    }
    emit_line(out);
    return 0;
}

// Reads the part before the kind is compared, so with a wrong kind and an unreadable file the file
// error is the one reported.
int cmd_read_feature(const Args& args) {
    if (args.size() < 2) return print_error("usage: read-feature table|comments|drawing|chart|sheet FILE [--styles FILE]");
    const std::string& kind = args[0];
    std::string text, error;
    if (!read_file(args[1], text, error)) return print_error(error);
    std::optional<std::string> styles_text;
    for (size_t i = 2; i < args.size(); ++i) {
        // The kind is part of the condition, so --styles with another kind is refused as an
        // unknown option, as is a --styles without a file name.
        if (args[i] == "--styles" && i + 1 < args.size() && kind == "sheet") {
            std::string s;
            if (!read_file(args[++i], s, error)) return print_error(error);
            styles_text = std::move(s);
        } else {
            return print_error("unknown option " + args[i]);
        }
    }
    if (kind == "table") return read_table(text);
    if (kind == "comments") return read_comments(text);
    if (kind == "drawing") return read_drawing(text);
    if (kind == "chart") return read_chart(text);
    if (kind == "sheet") return read_sheet_features(text, styles_text);
    return print_error("unknown feature kind " + kind);
}

// Returns nothing for an unknown operation or an argument that does not parse, and the caller
// reports both alike. The texts are copied into the operation, so it does not depend on the
// argument string afterwards.
std::optional<TableEditOp> parse_edit(std::string_view edit) {
    size_t eq = edit.find('=');
    // Splits at the first equals sign, so add=a=b names the column "a=b". Without a sign, substr
    // up to npos yields the whole text as the operation, which is how no-style matches.
    std::string_view op = edit.substr(0, eq);
    std::string_view arg = eq == std::string_view::npos ? std::string_view() : edit.substr(eq + 1);
    auto rect_arg = [&]() { return parse_merge_ref(arg); };
    if (op == "display") return TableEditOp{TableEditOp::SetDisplayName{std::string(arg)}};
    if (op == "ref") {
        if (auto r = rect_arg()) return TableEditOp{TableEditOp::SetRef{*r}};
    } else if (op == "filter-ref") {
        if (auto r = rect_arg()) return TableEditOp{TableEditOp::SetAutoFilterRef{*r}};
    } else if (op == "style") {
        return TableEditOp{TableEditOp::SetStyleName{std::string(arg)}};
    } else if (op == "no-style") {
        // An absent name is different from the empty string that style= would set.
        return TableEditOp{TableEditOp::SetStyleName{std::nullopt}};
    } else if (op == "totals-shown") {
        return TableEditOp{TableEditOp::SetTotalsRowShown{arg == "1"}};
    } else if (op == "add") {
        return TableEditOp{TableEditOp::AddColumn{std::string(arg)}};
    } else if (op == "remove") {
        return TableEditOp{TableEditOp::RemoveColumn{std::string(arg)}};
    } else if (op == "clear") {
        if (auto n = parse_u32(arg)) return TableEditOp{TableEditOp::ClearFilterColumn{*n}};
    } else if (op == "filter") {
        // For filter=2:x,y the argument is "2:x,y": the colon at 1 gives the offset 2 and the rest
        // "x,y". Only the first colon counts, so later ones belong to the values.
        size_t colon = arg.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        auto n = parse_u32(arg.substr(0, colon));
        if (!n) return std::nullopt;
        FilterValues values;
        std::string_view rest = arg.substr(colon + 1);
        while (true) {
            size_t comma = rest.find(',');
            // When no comma is left, substr with npos takes the remainder and the loop ends. "x,y"
            // gives x and then y; an empty rest gives one empty value, so the list has at least
            // one item.
            values.values.emplace_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
        return TableEditOp{TableEditOp::SetFilterColumn{std::move(values), *n}};
    }
    return std::nullopt;
}

int cmd_table_edit(const Args& args) {
    if (args.empty()) return print_error("usage: table-edit FILE EDIT...");
    std::string text, error;
    if (!read_file(args[0], text, error)) return print_error(error);
    std::vector<TableEditOp> edits;
    for (size_t i = 1; i < args.size(); ++i) {
        // All edits are parsed before any is applied, so one bad argument stops the command with
        // no table text printed. Their order on the command line is kept.
        auto edit = parse_edit(args[i]);
        if (!edit) return print_error("unknown table edit " + args[i]);
        edits.push_back(std::move(*edit));
    }
    std::string out = apply_table_edits(text, edits);
    // Written by length and without an added line end, so the output is exactly the edited part
    // and can be stored as such.
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace

KVTOOL_COMMAND("table-edit", "FILE EDIT... (display=, ref=, filter-ref=, style=, no-style, totals-shown=, add=, remove=, filter=N:V,V, clear=N)", cmd_table_edit);
KVTOOL_COMMAND("read-feature", "table|comments|drawing|chart|sheet FILE [--styles FILE]", cmd_read_feature);

}  // namespace korvane::kvtool
