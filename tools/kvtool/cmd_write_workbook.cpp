// kvtool write-workbook VIEW.json OUT [--no-sync]
//
// Fills a fixture workbook view from JSON and writes OUT: .xlsx/.xlsm as a package without a
// source, .ods through the .ods writer. Prints {"ok": true, "seconds": S} (the write alone)
// or {"ok": false, "error": message}.
#include <chrono>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "json_in.hpp"
#include "json_out.hpp"
#include "kvtool.hpp"
#include "reader/reader.hpp"
#include "types/a1.hpp"
#include "writer/fixture_view.hpp"
#include "writer/ods_writer.hpp"
#include "writer/package_writer.hpp"

namespace korvane::kvtool {
namespace {

using writer::FixtureView;
using K = Json::Kind;
using types::Variant;

bool is(const Json& v, K kind) { return v.kind == kind; }

// This text is both the help registered with the command at the end and the message printed for a
// wrong argument count. The member names in it are matched as plain strings by fill_sheet,
// to_edit, to_filter_column, to_rule and to_value, so a renamed member has to change in both
// places.
constexpr const char* kUsage =
    "VIEW.json OUT [--no-sync]\n"
    "  VIEW: {\"sheets\": [SHEET, ...], \"stylesheet\": TEXT?, \"stylesheet_file\": PATH?, \"cancel\": BOOL?,\n"
    "         \"removed_origins\": {KEY: ORIGIN}?}\n"
    "  SHEET: {\"name\": NAME, \"key\": KEY? (default: NAME lower-cased), \"sheet_id\": TEXT?, \"part\": TEXT?,\n"
    "          \"no_cells\": BOOL?, \"cells\": {A1: VALUE}, \"grid\": TSV-PATH (rows from A1; numbers, else text),\n"
    "          \"hidden_rows\": [[FIRST, LAST]], \"hidden_columns\": [[FIRST, LAST]], \"row_heights\": {ROW: H},\n"
    "          \"column_widths\": [[FIRST, LAST, W]], \"merges\": [\"A1:B2\"],\n"
    "          \"autofilter\": {\"ref\": \"A1:C9\", \"edited\": BOOL, \"columns\": [COLUMN]},\n"
    "          \"validations\": {\"edited\": BOOL, \"rules\": [RULE]},\n"
    "          \"cell_styles\": {A1: N}, \"row_styles\": {ROW: N}, \"column_styles\": [[FIRST, LAST, N]],\n"
    "          \"number_formats\": {A1: CODE}, \"style_edits\": {A1: EDIT}, \"style_copies\": {TARGET-A1: SOURCE-A1},\n"
    "          \"row_style_edits\": {ROW: EDIT}, \"column_style_edits\": {COLUMN: EDIT}}\n"
    "  VALUE: integer, float, string, true/false, null (Empty), [..] (Array), {\"error\": \"#N/A\"},\n"
    "         {\"date\": N}, {\"float\": \"nan\"|\"inf\"|\"-inf\"}, {\"formula\": F, \"value\": VALUE}\n"
    "  COLUMN: {\"col\": N, \"hidden_button\": BOOL?, \"show_button\": BOOL?, \"raw\": SOURCE-TEXT?, \"moved\": BOOL?,\n"
    "           one of \"values\": [TEXT], \"custom\": {\"operator\", \"value\", \"operator2\"?, \"value2\"?, \"and\"?},\n"
    "           \"blank\": true, \"top10\": {\"top\", \"percent\", \"val\"}, \"date_group\": [{\"grouping\", \"year\"?, ...}]}\n"
    "  RULE: {\"type\", \"operator\"?, \"formula1\"?, \"formula2\"?, \"allow_blank\"?, \"show_input_message\"?,\n"
    "         \"show_error_message\"?, \"error_style\"?, \"error_title\"?, \"error\"?, \"prompt_title\"?, \"prompt\"?,\n"
    "         \"sqref\": \"B2:B9 D4\", \"raw\": SOURCE-TEXT?, \"moved_to\": SQREF?}\n"
    "  EDIT: {\"font\": {\"bold\", \"italic\", \"underline\", \"strike\", \"size\", \"color\", \"name\"}?, \"fill\": RGB?,\n"
    "         \"border\": {\"left\"|\"right\"|\"top\"|\"bottom\"|\"diagonal\": {\"style\"?, \"color\"?}}?,\n"
    "         \"alignment\": {\"horizontal\"?, \"vertical\"?, \"wrap_text\"?, \"indent\"?}?, \"locked\"?, \"hidden\"?,\n"
    "         \"named_style\"?}";

// The default depth stands on this declaration because C++ does not allow it to be repeated on the
// definition below. Outside callers start at 0, and the recursion passes its own depth.
Result<Variant> to_value(const Json& v, int depth = 0);

// The spelling decides the type: "5" becomes an integer, while "5.0" and "5e0" become floats
// because they hold one of the characters '.', 'e' or 'E'. Text without these that parse_i64
// rejects falls through to the float parse, and fails only if that rejects it too.
Result<Variant> number_value(const std::string& text) {
    if (text.find_first_of(".eE") == std::string::npos)
        if (auto n = parse_i64(text)) return Variant::integer(*n);
    if (auto d = parse_f64_decimal(text)) return Variant::float_(*d);
    return fail("bad number " + text);
}

// Turns one JSON value into a Variant, with scalars mapped directly and arrays by recursion.
// Objects are tags for values that JSON has no literal for. The "formula" tag is not known here,
// since it belongs to a cell: to_cell handles it, and a formula object inside an array ends in
// "unknown tagged value".
Result<Variant> to_value(const Json& v, int depth) {
    switch (v.kind) {
        case K::Null: return Variant();
        case K::Bool: return Variant::boolean(v.b);
        case K::Number: return number_value(v.text);
        case K::String: return Variant::str(v.text);
        case K::Array: {
            // Bounds the recursion on deeply nested input. The outermost array has depth 0 and an
            // array at depth 32 is still accepted, so 33 arrays may sit inside each other and the
            // 34th fails.
            if (depth > 32) return fail("value nested too deeply");
            types::VariantList items;
            for (const auto& item : v.items) {
                auto x = to_value(item, depth + 1);
                // The first bad item fails the whole array, so no partly filled list is returned.
                if (!x) return x;
                items.push_back(std::move(*x));
            }
            return Variant::array(std::move(items));
        }
        case K::Object: {
            // Tags are tried in the order error, date, float, and the first one with the expected
            // JSON kind wins. A tag of another kind, such as "date" with a string, does not match
            // and falls through to the error at the end of this case.
            if (const auto* e = v.get("error"); e && is(*e, K::String)) {
                auto err = types::error_from_str(e->text);
                if (!err) return fail("unknown error text " + e->text);
                return Variant::error(*err);
            }
            if (const auto* d = v.get("date"); d && is(*d, K::Number)) {
                auto n = parse_i64(d->text);
                if (!n) return fail("bad date serial " + d->text);
                return Variant::date(*n);
            }
            if (const auto* f = v.get("float"); f && is(*f, K::String)) {
                // Uses parse_f64 and not the parse_f64_decimal of plain numbers, because this tag
                // exists for the texts "nan", "inf" and "-inf", which JSON numbers cannot express.
                auto x = parse_f64(f->text);
                if (!x) return fail("bad float " + f->text);
                return Variant::float_(*x);
            }
            return fail("unknown tagged value");
        }
    }
    return fail("bad value");
}

// Adds the formula form on top of to_value. An object with a string "formula" yields a cell with
// both formula and cached value; anything else, other tagged objects included, is converted as a
// plain value.
Result<types::CellContent> to_cell(const Json& v) {
    if (is(v, K::Object)) {
        if (const auto* f = v.get("formula"); f && is(*f, K::String)) {
            // Stays a default Variant, the same as JSON null gives, when the formula comes without
            // a "value". A given value goes through to_value and so cannot be a formula object
            // itself.
            Variant value;
            if (const auto* x = v.get("value")) {
                auto r = to_value(*x);
                if (!r) return fail(r.error());
                value = std::move(*r);
            }
            return types::CellContent(std::move(value), f->text);
        }
    }
    auto r = to_value(v);
    if (!r) return fail(r.error());
    return types::CellContent(std::move(*r));
}

// Rows and columns count from 1 here, so a parsed address with a zero in either part is refused
// along with text that does not parse. Callers can use the result as a cell key without another
// check.
Result<types::CellCoord> cell_addr(const std::string& key) {
    auto c = types::parse_cell_addr(key);
    if (!c || c->row == 0 || c->col == 0) return fail("bad cell address " + key);
    return *c;
}

// Accepts 7 as well as "7", since Json keeps the text of a number and both kinds can go through
// the same parser. f64_of is stricter and takes JSON numbers only.
Result<uint32_t> u32_of(const Json& v) {
    if (is(v, K::Number) || is(v, K::String))
        if (auto n = parse_u32(v.text)) return *n;
    return fail("expected an unsigned number, got " + v.text);
}

Result<double> f64_of(const Json& v) {
    if (is(v, K::Number))
        if (auto d = parse_f64_decimal(v.text)) return *d;
    return fail("expected a number, got " + v.text);
}

// A missing member and one of the wrong kind give the same nullopt, so a caller cannot tell them
// apart and no error is raised. A member that must be present needs its own check, as "name" has
// in fill_sheet.
std::optional<std::string> opt_text(const Json& obj, std::string_view name) {
    const auto* v = obj.get(name);
    if (!v || !is(*v, K::String)) return std::nullopt;
    return v->text;
}

// Keeps three states: true, false and not given. Style edits rely on this, because "bold": false
// asks for a change while a missing "bold" leaves the property out of the edit. flag below folds
// the last two states into false.
std::optional<bool> opt_bool(const Json& obj, std::string_view name) {
    const auto* v = obj.get(name);
    if (!v || !is(*v, K::Bool)) return std::nullopt;
    return v->b;
}

bool flag(const Json& obj, std::string_view name) { return opt_bool(obj, name).value_or(false); }

// Builds an edit in which each optional field is set only if the JSON names it. The nested font,
// border and alignment objects are set as soon as their member exists, even if nothing inside it
// is. Only "size" and "indent" can make the conversion fail; the other fields fall back to unset.
Result<writer::StyleAttrEdit> to_edit(const Json& v) {
    writer::StyleAttrEdit e;
    if (const auto* f = v.get("font")) {
        reader::FontEdit font;
        font.bold = opt_bool(*f, "bold");
        font.italic = opt_bool(*f, "italic");
        font.underline = opt_bool(*f, "underline");
        font.strike = opt_bool(*f, "strike");
        if (const auto* s = f->get("size")) {
            auto d = f64_of(*s);
            if (!d) return fail(d.error());
            font.size = *d;
        }
        font.color = opt_text(*f, "color");
        font.name = opt_text(*f, "name");
        e.font = font;
    }
    e.fill = opt_text(v, "fill");
    if (const auto* b = v.get("border")) {
        reader::BorderEdit border;
        // A side that is named counts as edited even when its object holds neither style nor
        // color. A side that is not named keeps its nullopt, so {"left": {}} sets left and leaves
        // the other four alone.
        auto side = [&](std::string_view name, std::optional<reader::BorderSideEdit>& out) {
            if (const auto* s = b->get(name)) out = reader::BorderSideEdit{opt_text(*s, "style"), opt_text(*s, "color")};
        };
        side("left", border.left);
        side("right", border.right);
        side("top", border.top);
        side("bottom", border.bottom);
        side("diagonal", border.diagonal);
        e.border = border;
    }
    if (const auto* a = v.get("alignment")) {
        reader::AlignmentEdit al;
        al.horizontal = opt_text(*a, "horizontal");
        al.vertical = opt_text(*a, "vertical");
        al.wrap_text = opt_bool(*a, "wrap_text");
        if (const auto* n = a->get("indent")) {
            auto x = u32_of(*n);
            if (!x) return fail(x.error());
            al.indent = *x;
        }
        e.alignment = al;
    }
    e.locked = opt_bool(v, "locked");
    e.hidden = opt_bool(v, "hidden");
    e.named_style = opt_text(v, "named_style");
    return e;
}

// CellRect takes the row before the column in both corners, so "B2:D9" becomes 2, 2, 9, 4.
Result<reader::CellRect> rect_of(const std::string& text) {
    auto r = types::parse_range_addr(text);
    if (!r) return fail("bad range " + text);
    return reader::CellRect{r->first.row, r->first.col, r->second.row, r->second.col};
}

// Reads pairs such as [[2, 4], [7, 7]], where a single row or column repeats its number. Pairs
// keep the order and the overlaps of the JSON, so the writer gets them just as the fixture states
// them.
Result<std::vector<writer::Interval>> intervals(const Json& v) {
    std::vector<writer::Interval> out;
    for (const auto& item : v.items) {
        if (item.items.size() != 2) return fail("an interval is [first, last]");
        auto a = u32_of(item.items[0]), b = u32_of(item.items[1]);
        if (!a || !b) return fail("bad interval");
        out.push_back({*a, *b});
    }
    return out;
}

// Builds one filter column from its position, its button settings and exactly one criterion. The
// criteria are tried in the order of the branches below, so if a fixture names several, the first
// one found is used and the rest are ignored.
Result<reader::FilterColumn> to_filter_column(const Json& v) {
    reader::FilterColumn c;
    const auto* col = v.get("col");
    if (!col) return fail("filter column needs \"col\"");
    auto n = u32_of(*col);
    if (!n) return fail(n.error());
    c.col_offset = *n;
    c.hidden_button = flag(v, "hidden_button");
    // Defaults to true, unlike the flags around it, so a fixture names this member only to turn
    // the button off.
    c.show_button = opt_bool(v, "show_button").value_or(true);
    c.col_offset_moved = flag(v, "moved");
    // The source text is carried beside the parsed criterion and does not replace it: a column
    // with "raw" still needs one of the criteria below, or the conversion fails.
    c.raw_xml = opt_text(v, "raw");
    if (const auto* vals = v.get("values")) {
        reader::FilterValues fv;
        // Takes the text of each item without looking at its kind, so the number 5 and the string
        // "5" give the same filter value.
        for (const auto& x : vals->items) fv.values.push_back(x.text);
        c.criteria = fv;
    } else if (const auto* cu = v.get("custom")) {
        reader::FilterCustom fc;
        // A custom filter without an operator compares for equality. The second operator and value
        // stay unset unless given, which keeps one-condition and two-condition filters apart.
        fc.operator_ = opt_text(*cu, "operator").value_or("equal");
        fc.value = opt_text(*cu, "value").value_or("");
        fc.operator2 = opt_text(*cu, "operator2");
        fc.value2 = opt_text(*cu, "value2");
        fc.and_ = flag(*cu, "and");
        c.criteria = fc;
    } else if (v.get("blank")) {
        c.criteria = reader::FilterBlank{};
    } else if (const auto* t = v.get("top10")) {
        reader::FilterTop10 ft;
        ft.top = opt_bool(*t, "top").value_or(true);
        ft.percent = flag(*t, "percent");
        if (const auto* x = t->get("val")) {
            auto d = f64_of(*x);
            if (!d) return fail(d.error());
            ft.val = *d;
        }
        c.criteria = ft;
    } else if (const auto* dg = v.get("date_group")) {
        reader::FilterDateGroup g;
        for (const auto& item : dg->items) {
            reader::DateGroupItem di;
            di.grouping = opt_text(item, "grouping").value_or("");
            if (const auto* y = item.get("year"))
                if (auto n2 = parse_i64(y->text)) di.year = static_cast<int32_t>(*n2);
            // Fills one optional date part. A part that is missing or does not parse stays unset
            // without an error, so {"grouping": "month", "year": 2020, "month": 3} leaves day,
            // hour, minute and second empty.
            auto opt_u = [&](std::string_view name, std::optional<uint32_t>& out) {
                if (const auto* x = item.get(name))
                    if (auto n2 = parse_u32(x->text)) out = *n2;
            };
            opt_u("month", di.month);
            opt_u("day", di.day);
            opt_u("hour", di.hour);
            opt_u("minute", di.minute);
            opt_u("second", di.second);
            g.groups.push_back(std::move(di));
        }
        c.criteria = g;
    } else {
        return fail("filter column needs a criterion");
    }
    return c;
}

// Fills the settings first, then the ranges, then the rule's XML text, and last the move. The
// order matters: build_data_validation_span reads the finished rule, so a setting assigned after
// that call would be absent from raw_xml.
Result<reader::DataValidationRule> to_rule(const Json& v) {
    reader::DataValidationRule r;
    r.validation_type = opt_text(v, "type").value_or("none");
    r.operator_ = opt_text(v, "operator");
    r.formula1 = opt_text(v, "formula1");
    r.formula2 = opt_text(v, "formula2");
    r.allow_blank = flag(v, "allow_blank");
    r.show_input_message = flag(v, "show_input_message");
    r.show_error_message = flag(v, "show_error_message");
    r.error_style = opt_text(v, "error_style");
    r.error_title = opt_text(v, "error_title");
    r.error = opt_text(v, "error");
    r.prompt_title = opt_text(v, "prompt_title");
    r.prompt = opt_text(v, "prompt");
    r.sqref = reader::sqref_rects(opt_text(v, "sqref").value_or(""));
    // A rule read from a source keeps its text; a rule added since is built from its settings.
    if (auto raw = opt_text(v, "raw")) r.raw_xml = *raw;
    else r.raw_xml = reader::build_data_validation_span(r, r.sqref);
    // Runs after raw_xml is fixed, so the text keeps describing the original ranges while sqref
    // holds the new ones. With "sqref": "B2:B9" and "moved_to": "B3:B10", raw_xml is made from
    // B2:B9, sqref covers B3:B10, and sqref_moved marks the difference.
    if (auto moved = opt_text(v, "moved_to")) {
        r.sqref = reader::sqref_rects(*moved);
        r.sqref_moved = true;
    }
    return r;
}

// Loads a tab-separated file with its first field at A1. Each field is tried as integer, then as
// decimal number, and is otherwise kept as text. The line "5<tab><tab>x" therefore sets column 1
// to the integer 5, skips column 2 and sets column 3 to "x".
Status read_grid(const std::string& path, FixtureView::Sheet& sheet) {
    std::string text, error;
    if (!read_file(path, text, error)) return fail(error);
    uint32_t row = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line may lack a newline. Its end is then the end of the text, and pos moves one
        // past that, which stops the outer loop. A final newline does not add a row either.
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        // Counts blank lines too, so the lines after them keep their row numbers.
        ++row;
        // Drops the carriage return of Windows line ends, which would otherwise stick to the last
        // field and turn a number there into text.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        uint32_t col = 0;
        size_t from = 0;
        while (true) {
            size_t tab = line.find('\t', from);
            std::string_view cell = line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
            ++col;
            // Empty fields still advance the column but set no cell, so a gap in the file stays a
            // gap in the sheet and not an empty string.
            if (!cell.empty()) {
                if (auto i = parse_i64(cell)) sheet.set_cell(row, col, types::CellContent(Variant::integer(*i)));
                else if (auto d = parse_f64_decimal(cell)) sheet.set_cell(row, col, types::CellContent(Variant::float_(*d)));
                else sheet.set_cell(row, col, types::CellContent(Variant::str(cell)));
            }
            // The test comes after the field is stored because the last field of a line has no tab
            // behind it. Leaving earlier would lose that field.
            if (tab == std::string_view::npos) break;
            from = tab + 1;
        }
    }
    return {};
}

// Adds one sheet to the view and fills it from the JSON members. Identity comes first, since
// add_sheet needs the key and the origin and returns the sheet that the loop then changes. The
// first bad member ends the call with the sheet partly filled, and the command then stops without
// writing.
Status fill_sheet(const Json& s, FixtureView& view) {
    auto name = opt_text(s, "name");
    if (!name) return fail("a sheet needs a \"name\"");
    // A sheet named "Data" without a "key" is stored under "data", while the display name keeps
    // its capitals.
    std::string key = opt_text(s, "key").value_or(unicode::to_lower(*name));
    writer::SheetOrigin origin;
    origin.display_name = *name;
    origin.sheet_id = opt_text(s, "sheet_id");
    origin.part_name = opt_text(s, "part");
    auto& sheet = view.add_sheet(key, origin);
    // Can be combined with "cells" or "grid": the flag only changes has_cells and does not keep
    // those members from being read.
    sheet.has_cells = !flag(s, "no_cells");
    for (const auto& [member, v] : s.members) {
        if (member == "cells") {
            for (const auto& [addr, value] : v.members) {
                auto c = cell_addr(addr);
                if (!c) return fail(c.error());
                auto cell = to_cell(value);
                if (!cell) return fail(cell.error());
                sheet.set_cell(c->row, c->col, std::move(*cell));
            }
        } else if (member == "grid") {
            if (auto st = read_grid(v.text, sheet); !st) return st;
        } else if (member == "hidden_rows" || member == "hidden_columns") {
            auto list = intervals(v);
            if (!list) return fail(list.error());
            (member == "hidden_rows" ? sheet.hidden_rows : sheet.hidden_columns) = std::move(*list);
        } else if (member == "row_heights") {
            for (const auto& [row, h] : v.members) {
                // JSON object keys are strings, so the row number is parsed from the key while the
                // height comes from a JSON number.
                auto r = parse_u32(row);
                auto d = f64_of(h);
                if (!r || !d) return fail("bad row height");
                sheet.row_heights[*r] = *d;
            }
        } else if (member == "column_widths" || member == "column_styles") {
            // Widths and styles share the shape [first, last, value] and differ only in the third
            // item. [2, 4, 12.5] is a width for columns 2 to 4, whereas a style has to be an
            // unsigned number.
            for (const auto& item : v.items) {
                if (item.items.size() != 3) return fail("a column entry is [first, last, value]");
                auto a = u32_of(item.items[0]), b = u32_of(item.items[1]);
                if (!a || !b) return fail("bad column range");
                if (member == "column_widths") {
                    auto w = f64_of(item.items[2]);
                    if (!w) return fail(w.error());
                    sheet.column_widths.push_back({*a, *b, *w});
                } else {
                    auto st = u32_of(item.items[2]);
                    if (!st) return fail(st.error());
                    sheet.column_styles.push_back({*a, *b, *st});
                }
            }
        } else if (member == "merges") {
            for (const auto& m : v.items) {
                auto r = rect_of(m.text);
                if (!r) return fail(r.error());
                sheet.merges.push_back(*r);
            }
        } else if (member == "autofilter") {
            reader::AutoFilterDef af;
            auto r = rect_of(opt_text(v, "ref").value_or(""));
            if (!r) return fail(r.error());
            af.ref = *r;
            if (const auto* cols = v.get("columns"))
                for (const auto& c : cols->items) {
                    auto col = to_filter_column(c);
                    if (!col) return fail(col.error());
                    af.columns.push_back(std::move(*col));
                }
            // With "removed" the sheet's autofilter stays unset while autofilter_edited below is
            // still true by default, which together describe a filter that was deleted. The "ref"
            // and the columns are parsed before this and must be valid even then.
            if (!flag(v, "removed")) sheet.autofilter = std::move(af);
            // A filter in the JSON counts as edited unless it says "edited": false, the form for a
            // filter that is present but unchanged. Validations follow the same rule.
            sheet.autofilter_edited = opt_bool(v, "edited").value_or(true);
        } else if (member == "validations") {
            std::vector<reader::DataValidationRule> rules;
            if (const auto* list = v.get("rules"))
                for (const auto& item : list->items) {
                    auto rule = to_rule(item);
                    if (!rule) return fail(rule.error());
                    rules.push_back(std::move(*rule));
                }
            // Assigned even when there are no rules, so an empty "validations" object gives the
            // sheet an empty list.
            sheet.validations = std::move(rules);
            sheet.validations_edited = opt_bool(v, "edited").value_or(true);
        } else if (member == "cell_styles" || member == "number_formats" || member == "style_edits" ||
                   member == "style_copies") {
            for (const auto& [addr, x] : v.members) {
                auto c = cell_addr(addr);
                if (!c) return fail(c.error());
                // The four cell-keyed maps use row before column, so "C2" is stored under (2, 3).
                std::pair<uint32_t, uint32_t> rc{c->row, c->col};
                if (member == "cell_styles") {
                    auto n = u32_of(x);
                    if (!n) return fail(n.error());
                    sheet.cell_styles[rc] = *n;
                } else if (member == "number_formats") {
                    sheet.number_formats[rc] = x.text;
                } else if (member == "style_edits") {
                    auto e = to_edit(x);
                    if (!e) return fail(e.error());
                    sheet.cell_edits[rc] = std::move(*e);
                } else {
                    // The member key is the target cell and the value is the source: {"B2": "A1"}
                    // makes B2 take its style from A1.
                    auto src = cell_addr(x.text);
                    if (!src) return fail(src.error());
                    sheet.style_copies[rc] = {src->row, src->col};
                }
            }
        } else if (member == "row_styles" || member == "row_style_edits" || member == "column_style_edits") {
            for (const auto& [index, x] : v.members) {
                // Rows and columns are both given as numbers here, so the key of a column edit is
                // "3" and not "C".
                auto n = parse_u32(index);
                if (!n) return fail("bad row or column number " + index);
                if (member == "row_styles") {
                    auto st = u32_of(x);
                    if (!st) return fail(st.error());
                    sheet.row_styles[*n] = *st;
                } else {
                    auto e = to_edit(x);
                    if (!e) return fail(e.error());
                    (member == "row_style_edits" ? sheet.row_edits : sheet.column_edits)[*n] = std::move(*e);
                }
            }
        }
    }
    return {};
}

// Prints the single result line and returns the exit code, 0 for success and 1 for failure. The
// time is left out of a failure, which is why callers pass 0 there.
int finish(bool ok, const std::string& error, double seconds) {
    std::string out;
    if (ok) {
        out = "{\"ok\": true, \"seconds\": ";
        json::append_number(out, seconds);
        out += "}";
    } else {
        out = "{\"ok\": false, \"error\": ";
        json::append_string(out, error);
        out += "}";
    }
    emit_line(out);
    return ok ? 0 : 1;
}

// Runs in fixed steps: read and parse the JSON, fill the view, settle the stylesheet and the
// cancel flag, finish the view, then time the write. Apart from wrong usage, which goes to
// print_error, failures are reported through finish so that the caller still gets a JSON line.
int cmd_write_workbook(const Args& args) {
    std::vector<std::string> positional;
    bool sync = true;
    for (const auto& a : args) {
        if (a == "--no-sync") sync = false;
        else positional.push_back(a);
    }
    if (positional.size() != 2) return print_error(std::string("usage: kvtool write-workbook ") + kUsage);
    std::string text, error;
    if (!read_file(positional[0], text, error)) return finish(false, error, 0);
    auto parsed = parse_json(text);
    if (!parsed) return finish(false, parsed.error(), 0);
    Json doc = std::move(*parsed);
    // The parsed document no longer needs the source text. clear alone would keep the buffer, so
    // shrink_to_fit asks for the memory back before the view is built, which matters for large
    // fixtures.
    text.clear();
    text.shrink_to_fit();

    FixtureView view;
    std::atomic<bool> cancel{false};
    if (const auto* sheets = doc.get("sheets"))
        for (const auto& s : sheets->items)
            if (auto st = fill_sheet(s, view); !st) return finish(false, st.error(), 0);
    if (const auto* removed = doc.get("removed_origins"))
        for (const auto& [key, o] : removed->members)
            view.add_removed_origin(key, writer::SheetOrigin{opt_text(o, "sheet_id"), opt_text(o, "part"),
                                                             opt_text(o, "name")});
    std::optional<std::string> stylesheet = opt_text(doc, "stylesheet");
    // Comes after the inline "stylesheet" and replaces it when both are given. An unreadable file
    // ends the command before anything is written.
    if (auto path = opt_text(doc, "stylesheet_file")) {
        std::string styles;
        if (!read_file(*path, styles, error)) return finish(false, error, 0);
        stylesheet = std::move(styles);
    }
    // Set before the write begins, so the writer starts with cancellation already requested. The
    // view is handed the address of the flag, which therefore has to stay alive until the write
    // returns.
    if (flag(doc, "cancel")) cancel = true;
    view.set_cancel_flag(&cancel);
    view.finish();
    // Frees the JSON tree before the clock starts, so neither its memory nor the time to destroy
    // it falls into the measured write.
    doc = Json{};

    const std::string& out_path = positional[1];
    std::string lower = unicode::to_lower(out_path);
    auto t0 = std::chrono::steady_clock::now();
    // The suffix is compared in lower case, so "Out.ODS" also selects the .ods writer; other names
    // get a package. The length test keeps size() - 4 from wrapping below zero on short names.
    // Only the package writer receives sync and the stylesheet, so both have no effect on .ods
    // output.
    Status st = lower.size() >= 4 && lower.substr(lower.size() - 4) == ".ods"
                    ? writer::save_ods_impl(view, out_path)
                    : writer::write_xlsx_package(view, out_path, sync, stylesheet);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!st) return finish(false, st.error(), 0);
    return finish(true, "", seconds);
}

}  // namespace

KVTOOL_COMMAND("write-workbook", kUsage, cmd_write_workbook);

}  // namespace korvane::kvtool
