// kvtool read FILE [--sheet NAME] [--summary] [--timeout-ms N] [--max-work-units N]
//                  [--external-links preserve|drop|reject]
// Reads a workbook (.xlsx, .xlsm, .ods) through the entry points, with the shared formulas
// of a package expanded, and prints every sheet's cells and feature records, the defined
// names and the 1904 flag as JSON. --summary prints only counts.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "model/workbook_read.hpp"
#include "json_out.hpp"
#include "kvtool.hpp"
#include "reader/reader.hpp"
#include "types/excel_error.hpp"

namespace korvane::kvtool {
namespace {

using namespace korvane::reader;

// Reads a workbook and prints it as one line of JSON. run parses the options, lets the input
// format choose between two readers, and brings both results into one list of sheet pointers with
// a parallel list of package extras, which are null for sheets from the other reader. After the
// optional choice by name, the sheets go either to summary for counts or to sheet_json for full
// contents. The writers append to one shared string, so their order is the order of the members.
void cell_name(std::string& out, CellCoord c) {
    types::append_col_letters(out, c.col);
    append_uint(out, c.row);
}

// The name is built in a string of its own because json_key takes the whole key at once, while
// cell_name appends in pieces.
void a1_key(std::string& out, CellCoord c) {
    std::string name;
    cell_name(name, c);
    json_key(out, name);
}

// Writes members without braces, so the caller can put the formula into the same object. A null
// pointer stands for a cell that has a formula but no stored value.
void cell_value(std::string& out, const SheetCell* v) {
    if (v == nullptr) {
        out += "\"type\": \"Empty\", \"value\": null";
        return;
    }
    json_value_members(out, *v);
}

// Cells with a value or a formula, row-major.
void cells(std::string& out, const WorkbookSheet& s) {
    // Merges two lists, one of values and one of formulas, by cell key. Both must be in ascending
    // key order; otherwise a cell present in both could be printed twice, once from each list.
    json_key(out, "cells");
    out += "{";
    auto vi = s.cells.begin();
    auto fi = s.formulas.begin();
    bool first = true;
    while (vi != s.cells.end() || fi != s.formulas.end()) {
        uint64_t k;
        // Takes the smaller of the two front keys. With values at A1 and C1 and formulas at B1 and
        // C1, the passes yield A1 with a value, B1 with a formula, and C1 with both.
        if (fi == s.formulas.end() || (vi != s.cells.end() && vi->key <= fi->key)) k = vi->key;
        else k = fi->key;
        // Each list advances only if its front has the chosen key. At least one does, so the loop
        // ends, and on equal keys both advance, which joins value and formula into one cell.
        const SheetCell* v = (vi != s.cells.end() && vi->key == k) ? &(vi++)->value : nullptr;
        const std::string* f = (fi != s.formulas.end() && fi->key == k) ? &(fi++)->value : nullptr;
        if (!first) out += ", ";
        first = false;
        a1_key(out, CellCoord::from_key(k));
        out += "{";
        cell_value(out, v);
        out += ", \"formula\": ";
        if (f) json::append_string(out, *f);
        else out += "null";
        out += "}";
    }
    out += "}";
}

// Prints the ranges as A1 text in their stored order; an empty list gives an empty array.
void rect_list(std::string& out, const std::vector<CellRect>& rects) {
    out += "[";
    for (size_t i = 0; i < rects.size(); ++i) {
        if (i) out += ", ";
        json::append_string(out, merge_rect_to_a1(rects[i]));
    }
    out += "]";
}

void style(std::string& out, const CellStyleDef& s) {
    out += "{";
    json_key(out, "font_color"); json_opt_string(out, s.font_color);
    out += ", \"bold\": "; out += s.bold ? "true" : "false";
    out += ", \"italic\": "; out += s.italic ? "true" : "false";
    out += ", \"underline\": "; out += s.underline ? "true" : "false";
    out += ", "; json_key(out, "fill_color"); json_opt_string(out, s.fill_color);
    out += ", "; json_key(out, "border_left"); json_opt_string(out, s.border_left_style);
    out += ", "; json_key(out, "border_right"); json_opt_string(out, s.border_right_style);
    out += ", "; json_key(out, "border_top"); json_opt_string(out, s.border_top_style);
    out += ", "; json_key(out, "border_bottom"); json_opt_string(out, s.border_bottom_style);
    out += ", "; json_key(out, "horizontal"); json_opt_string(out, s.horizontal_alignment);
    out += ", "; json_key(out, "vertical"); json_opt_string(out, s.vertical_alignment);
    out += ", \"wrap_text\": ";
    // Three states are kept apart: null when the style says nothing about wrapping, and true or
    // false when it does. The outer test is for presence, the inner one for the value.
    out += s.wrap_text ? (*s.wrap_text ? "true" : "false") : "null";
    out += "}";
}

// Prints one sheet. The extra pointer carries the records that just the package reader delivers;
// when it is null, their members are still written, as empty lists, an empty object or null, so
// the shape of the JSON does not depend on the input format.
void sheet_json(std::string& out, const WorkbookSheet& s, const BufferSheet* extra) {
    out += "{";
    json_key(out, "name"); json::append_string(out, s.name);
    out += ", "; json_key(out, "state"); json_opt_string(out, s.state);
    out += ", ";
    cells(out, s);
    out += ", "; json_key(out, "merged"); rect_list(out, s.merged);
    out += ", "; json_index_spans(out, "hidden_rows", s.hidden_rows);
    out += ", "; json_index_spans(out, "hidden_columns", s.hidden_columns);
    out += ", "; json_key(out, "column_widths"); out += "[";
    // An entry covers a run of columns and prints as [min, max, width], so one width shared by
    // neighbouring columns stays one entry.
    for (size_t i = 0; i < s.column_widths.size(); ++i) {
        if (i) out += ", ";
        out += "[";
        append_uint(out, s.column_widths[i].min);
        out += ", ";
        append_uint(out, s.column_widths[i].max);
        out += ", ";
        json::append_number(out, s.column_widths[i].width);
        out += "]";
    }
    out += "], "; json_key(out, "row_heights"); out += "{";
    bool first = true;
    for (const auto& [row, h] : s.row_heights) {
        if (!first) out += ", ";
        first = false;
        // JSON object keys must be strings, so the row number is turned into text before it
        // becomes a key.
        std::string r;
        append_uint(r, row);
        json_key(out, r);
        json::append_number(out, h);
    }
    out += "}, "; json_key(out, "number_formats"); out += "{";
    // The flag is shared by several loops of this function and has to be set again before each
    // one; without that, the next object would begin with a comma.
    first = true;
    for (const auto& e : s.number_formats) {
        if (!first) out += ", ";
        first = false;
        a1_key(out, e.coord());
        json::append_string(out, e.value);
    }
    out += "}, "; json_key(out, "styles"); out += "{";
    if (extra) {
        first = true;
        for (const auto& e : extra->cell_styles) {
            if (!first) out += ", ";
            first = false;
            a1_key(out, e.coord());
            style(out, e.value);
        }
    }
    out += "}, "; json_key(out, "tables"); out += "[";
    for (size_t i = 0; i < s.tables.size(); ++i) {
        const TableDef& t = s.tables[i];
        if (i) out += ", ";
        out += "{"; json_key(out, "name"); json::append_string(out, t.name);
        out += ", "; json_key(out, "display_name"); json::append_string(out, t.display_name);
        out += ", "; json_key(out, "ref"); json::append_string(out, merge_rect_to_a1(t.ref));
        out += ", "; json_key(out, "part_path"); json::append_string(out, t.part_path);
        out += ", "; json_key(out, "columns"); out += "[";
        for (size_t c = 0; c < t.columns.size(); ++c) {
            if (c) out += ", ";
            json::append_string(out, t.columns[c].name);
        }
        out += "]}";
    }
    out += "], "; json_key(out, "data_validations"); out += "[";
    for (size_t i = 0; i < s.data_validations.size(); ++i) {
        const auto& d = s.data_validations[i];
        if (i) out += ", ";
        out += "{"; json_key(out, "type"); json::append_string(out, d.validation_type);
        out += ", "; json_key(out, "sqref"); rect_list(out, d.sqref);
        out += ", "; json_key(out, "formula1"); json_opt_string(out, d.formula1);
        out += "}";
    }
    out += "], "; json_key(out, "conditional_formats"); out += "[";
    if (extra) {
        for (size_t i = 0; i < extra->conditional_formats.size(); ++i) {
            const auto& c = extra->conditional_formats[i];
            if (i) out += ", ";
            out += "{"; json_key(out, "ranges"); rect_list(out, c.ranges);
            out += ", "; json_key(out, "type"); json::append_string(out, c.rule_type);
            out += ", "; json_key(out, "formula1"); json::append_string(out, c.formula1);
            // Tells just whether the rule has a style, not what it contains.
            out += ", \"has_style\": "; out += c.style ? "true" : "false";
            out += "}";
        }
    }
    out += "], "; json_key(out, "comments"); out += "[";
    if (extra) {
        for (size_t i = 0; i < extra->comment_notes.size(); ++i) {
            const auto& n = extra->comment_notes[i];
            if (i) out += ", ";
            out += "{\"cell\": ";
            std::string name;
            cell_name(name, n.cell);
            json::append_string(out, name);
            out += ", "; json_key(out, "author"); json::append_string(out, n.author);
            out += ", "; json_key(out, "text"); json::append_string(out, n.text);
            out += "}";
        }
    }
    out += "], "; json_key(out, "charts"); out += "[";
    if (extra) {
        for (size_t i = 0; i < extra->charts.size(); ++i) {
            const auto& c = extra->charts[i];
            if (i) out += ", ";
            out += "{"; json_key(out, "kind"); json::append_string(out, c.kind);
            out += ", "; json_key(out, "title"); json::append_string(out, c.title);
            out += ", \"width_cols\": "; append_uint(out, c.width_cols);
            out += ", \"height_rows\": "; append_uint(out, c.height_rows);
            out += "}";
        }
    }
    out += "], "; json_key(out, "autofilter");
    // The filter's range is all that is printed here; null means that the sheet has no autofilter.
    if (s.autofilter) json::append_string(out, merge_rect_to_a1(s.autofilter->ref));
    else out += "null";
    out += ", "; json_key(out, "freeze_pane");
    // The extra pointer is tested before the pane, since sheets of the other reader have none. The
    // pair is printed in its stored order.
    if (extra && extra->freeze_pane) {
        out += "[";
        append_uint(out, extra->freeze_pane->first);
        out += ", ";
        append_uint(out, extra->freeze_pane->second);
        out += "]";
    } else {
        out += "null";
    }
    out += "}";
}

void defined_names(std::string& out, const std::vector<XlsxDefinedName>& names) {
    json_key(out, "defined_names");
    out += "[";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += "{"; json_key(out, "name"); json::append_string(out, names[i].name);
        out += ", \"local_sheet_id\": ";
        // Tests for presence, not for a nonzero number: an id of 0 is printed as 0, and null means
        // that the name is not tied to one sheet.
        if (names[i].local_sheet_id) append_uint(out, *names[i].local_sheet_id);
        else out += "null";
        out += ", "; json_key(out, "formula"); json::append_string(out, names[i].formula);
        out += "}";
    }
    out += "]";
}

// Values and formulas are counted from separate lists, so a formula cell with a stored value adds
// to both counts and one without a value adds to the formulas alone. The two totals must therefore
// not be added to get a number of cells.
void summary(std::string& out, const std::vector<const WorkbookSheet*>& sheets, size_t names) {
    uint64_t cells = 0, formulas = 0;
    out += "{\"sheets\": [";
    for (size_t i = 0; i < sheets.size(); ++i) {
        if (i) out += ", ";
        out += "{"; json_key(out, "name"); json::append_string(out, sheets[i]->name);
        out += ", \"cells\": "; append_uint(out, sheets[i]->cells.size());
        out += ", \"formulas\": "; append_uint(out, sheets[i]->formulas.size());
        out += "}";
        cells += sheets[i]->cells.size();
        formulas += sheets[i]->formulas.size();
    }
    out += "], \"cells\": "; append_uint(out, cells);
    out += ", \"formulas\": "; append_uint(out, formulas);
    out += ", \"defined_names\": "; append_uint(out, names);
    out += "}";
}

// The options are checked in full before the file is opened, so a wrong one is reported without
// reading anything. If an option is repeated, its last value counts.
int run(const Args& args) {
    if (args.empty()) return print_error("usage: kvtool read FILE [--sheet NAME] [--summary]");
    const std::string& path = args[0];
    std::optional<std::string> only;
    bool want_summary = false;
    ReadOptions options;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--summary") {
            want_summary = true;
            continue;
        }
        // Apart from --summary, which is handled above, the options take a value. This check comes
        // before the name is looked at, so an unknown option in last place is reported as lacking
        // its value.
        if (i + 1 >= args.size()) return print_error("missing value for " + a);
        const std::string& v = args[++i];
        if (a == "--sheet") {
            only = v;
        } else if (a == "--timeout-ms" || a == "--max-work-units") {
            auto n = parse_u64(v);
            if (!n) return print_error("invalid number for " + a + ": " + v);
            (a == "--timeout-ms" ? options.timeout_ms : options.max_work_units) = *n;
        } else if (a == "--external-links") {
            if (v == "preserve") options.external_links = ExternalLinkPolicy::Preserve;
            else if (v == "drop") options.external_links = ExternalLinkPolicy::Drop;
            else if (v == "reject") options.external_links = ExternalLinkPolicy::Reject;
            else return print_error("external_links must be preserve, drop or reject");
        } else {
            return print_error("unknown option " + a);
        }
    }

    std::vector<BufferSheet> package_sheets;
    std::vector<WorkbookSheet> ods_sheets;
    std::vector<XlsxDefinedName> names;
    std::vector<OtherSheetDecl> other_sheets;
    bool date1904 = false;
    // The two readers return different results: a package gives sheets with extras, names, other
    // sheets and the date flag, the other a plain list of sheets. For the latter, the variables
    // above keep their initial values.
    if (input_format(path) == InputFormat::Package) {
        auto r = model::read_workbook_buffer(path, options);
        if (!r) return print_error(r.error());
        package_sheets = std::move(r->sheets);
        names = std::move(r->defined_names);
        other_sheets = std::move(r->other_sheets);
        date1904 = r->date1904;
    } else {
        auto r = model::read_workbook(path, options);
        if (!r) return print_error(r.error());
        ods_sheets = std::move(*r);
    }
    std::vector<const WorkbookSheet*> sheets;
    std::vector<const BufferSheet*> extras;
    // Must loop by reference: the stored pointers lead into the vectors above, and the address of
    // a loop copy would dangle. For the same reason the vectors must not grow or be moved from
    // after this point.
    for (const auto& s : package_sheets) {
        sheets.push_back(&s.sheet);
        extras.push_back(&s);
    }
    for (const auto& s : ods_sheets) {
        sheets.push_back(&s);
        extras.push_back(nullptr);
    }
    // Keeps the matching sheets by moving them to the front of both lists. The write position k
    // never passes i, so no unread entry is lost, and moving both entries together keeps each
    // sheet with its extras. The match is exact, letter case included.
    if (only) {
        size_t k = 0;
        for (size_t i = 0; i < sheets.size(); ++i)
            if (sheets[i]->name == *only) {
                sheets[k] = sheets[i];
                extras[k] = extras[i];
                ++k;
            }
        if (k == 0) return print_error("no sheet named " + *only);
        sheets.resize(k);
        extras.resize(k);
    }

    std::string out;
    if (want_summary) {
        // The number of names is that of the whole workbook, even when --sheet has reduced the
        // sheets.
        summary(out, sheets, names.size());
    } else {
        out += "{\"sheets\": [";
        for (size_t i = 0; i < sheets.size(); ++i) {
            if (i) out += ", ";
            sheet_json(out, *sheets[i], extras[i]);
        }
        // Not affected by --sheet, which filters the sheets list alone; the defined names below
        // are likewise printed in full.
        out += "], \"other_sheets\": [";
        for (size_t i = 0; i < other_sheets.size(); ++i) {
            if (i) out += ", ";
            out += "{\"name\": ";
            out += json::quote(other_sheets[i].decl.name);
            out += ", \"kind\": ";
            out += json::quote(other_sheets[i].kind);
            out += "}";
        }
        out += "], ";
        defined_names(out, names);
        out += ", \"date1904\": ";
        out += date1904 ? "true" : "false";
        out += "}";
    }
    emit_line(out);
    return 0;
}

}  // namespace

KVTOOL_COMMAND("read", "read FILE [--sheet NAME] [--summary] [--timeout-ms N] [--max-work-units N] [--external-links P]",
               run);

}  // namespace korvane::kvtool
