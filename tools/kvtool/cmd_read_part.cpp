// kvtool read-part KIND FILE [options]: prints the records that one part reader produces, as
// JSON. KIND is sheet, workbook, sst or styles. For a sheet:
//   --sst FILE     shared-string part to resolve "s" cells against
//   --styles FILE  style part whose cellXfs give the number-format ids
//   --part NAME    switches the XML limits and the shared-string index checks on
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "json_out.hpp"
#include "kvtool.hpp"
#include "reader/reader.hpp"
#include "types/excel_error.hpp"

namespace korvane::kvtool {
namespace {

using namespace korvane::reader;

// Appends the pair without brackets, so a caller can add more items to the same array. Row 3,
// column 2 gives 3, 2: coord_map puts the cell's value behind it, while a shared formula's master
// closes the bracket at once.
void coord(std::string& out, CellCoord c) {
    append_uint(out, c.row);
    out += ", ";
    append_uint(out, c.col);
}

// {"t": "int"|"float"|"str"|"bool"|"error", "v": ...}
void cell_value(std::string& out, const SheetCell& v) {
    using types::Tag;
    // Each case writes the type name and the "v" key in one piece and then exactly one JSON value,
    // so the closing brace after the switch fits every case. A new case has to keep to that.
    out += "{\"t\": ";
    switch (v.tag()) {
        case Tag::Integer:
            out += "\"int\", \"v\": ";
            append_int(out, v.as_integer());
            break;
        case Tag::Float:
            out += "\"float\", \"v\": ";
            // An integral float can look like an integer in the text, so a reader of the output
            // has to go by "t" to tell the two apart.
            json::append_number(out, v.as_float());
            break;
        case Tag::Str:
            out += "\"str\", \"v\": ";
            json::append_string(out, v.as_str());
            break;
        case Tag::Boolean:
            out += "\"bool\", \"v\": ";
            out += v.as_boolean() ? "true" : "false";
            break;
        case Tag::Error:
            out += "\"error\", \"v\": ";
            json::append_string(out, types::error_text(v.as_error()));
            break;
        // A value with a tag not handled above still gives a complete object, with its debug text
        // as a string.
        default:
            out += "\"other\", \"v\": ";
            json::append_string(out, v.debug());
            break;
    }
    out += "}";
}

// Writes one member whose value is an array of [row, column, value] entries in the map's iteration
// order. The callback has to append exactly one JSON value: a formula A1+1 in row 2, column 3
// becomes [2, 3, "A1+1"]. An empty map gives []. No separator is written before or after the
// member, so the caller adds the comma between two maps.
template <class V, class Fn>
void coord_map(std::string& out, std::string_view name, const CoordMap<V>& map, Fn&& value) {
    json_key(out, name);
    out += "[";
    bool first = true;
    for (const auto& e : map) {
        if (!first) out += ", ";
        first = false;
        out += "[";
        coord(out, e.coord());
        out += ", ";
        value(out, e.value);
        out += "]";
    }
    out += "]";
}

// Prints the error itself, so callers only return 1 on false and must not report it again.
bool read(const std::string& path, std::string& text) {
    std::string error;
    if (read_file(path, text, error)) return true;
    print_error(error);
    return false;
}

// Takes the whole argument list, in which the kind and the path still fill places 0 and 1; options
// therefore start at 2. The output is built in one string and emitted at the end, so a failure on
// the way prints no partial JSON.
int read_sheet(const std::string& path, const Args& args) {
    std::optional<std::string> sst_path, styles_path, part;
    // Options come as name and value, hence the step of two. The bound keeps args[i + 1] inside
    // the list: with four arguments, i = 2 runs and reads args[3]. A repeated option keeps its
    // last value.
    for (size_t i = 2; i + 1 < args.size(); i += 2) {
        if (args[i] == "--sst") sst_path = args[i + 1];
        else if (args[i] == "--styles") styles_path = args[i + 1];
        else if (args[i] == "--part") part = args[i + 1];
        else return print_error("unknown option " + args[i]);
    }
    // Without the matching option these stay empty and are handed to the sheet reader that way.
    std::vector<std::string> shared;
    std::vector<std::optional<uint32_t>> nf_ids;
    std::string text;
    if (sst_path) {
        if (!read(*sst_path, text)) return 1;
        shared = xlsx_shared_strings(text);
    }
    if (styles_path) {
        if (!read(*styles_path, text)) return 1;
        // Only the ids are kept from the style tables; the strings and ids own their data, so text
        // can be reused for the next file.
        nf_ids = xlsx_styles(text).number_format_ids;
    }
    // The sheet has to be the last file read into text, because the freeze pane is taken from the
    // same buffer near the end.
    if (!read(path, text)) return 1;
    std::optional<std::string_view> part_name;
    // part_name is only a view of the string in part, which has to outlive the reader call.
    if (part) part_name = *part;
    auto r = xlsx_sheet_cells_impl(text, shared, nf_ids, part_name, nullptr);
    if (!r) return print_error(r.error());
    // d refers into r, so r has to stay alive and unmoved until the output is complete.
    const XlsxSheetData& d = *r;
    std::string out = "{";
    coord_map(out, "cells", d.cells, [](std::string& o, const SheetCell& v) { cell_value(o, v); });
    out += ", ";
    coord_map(out, "formulas", d.formulas, [](std::string& o, const std::string& v) { json::append_string(o, v); });
    out += ", ";
    coord_map(out, "xf_indices", d.xf_indices, [](std::string& o, uint32_t v) { append_uint(o, v); });
    out += ", ";
    coord_map(out, "number_format_ids", d.number_format_ids, [](std::string& o, uint32_t v) { append_uint(o, v); });
    out += ", ";
    json_key(out, "merged");
    out += "[";
    for (size_t i = 0; i < d.merged.size(); ++i) {
        if (i) out += ", ";
        json_rect(out, d.merged[i]);
    }
    out += "], ";
    // json_index_spans takes the member name as well, so no json_key call goes before it.
    json_index_spans(out, "hidden_rows", d.hidden_rows);
    out += ", ";
    json_key(out, "row_heights");
    out += "[";
    bool first = true;
    for (const auto& [row, h] : d.row_heights) {
        if (!first) out += ", ";
        first = false;
        out += "[";
        append_uint(out, row);
        out += ", ";
        json::append_number(out, h);
        out += "]";
    }
    out += "], ";
    json_key(out, "row_styles");
    out += "[";
    // The flag is shared with the row heights loop and is false after any height was printed.
    // Without the reset the first row style would start with a comma and break the JSON.
    first = true;
    for (const auto& [row, s] : d.row_styles) {
        if (!first) out += ", ";
        first = false;
        out += "[";
        append_uint(out, row);
        out += ", ";
        append_uint(out, s);
        out += "]";
    }
    out += "], ";
    json_index_spans(out, "hidden_columns", d.hidden_columns);
    out += ", ";
    json_key(out, "column_widths");
    out += "[";
    // One entry stands for a span of columns: min 2, max 4 and width 10.5 print as [2, 4, 10.5].
    for (size_t i = 0; i < d.column_widths.size(); ++i) {
        if (i) out += ", ";
        out += "[";
        append_uint(out, d.column_widths[i].min);
        out += ", ";
        append_uint(out, d.column_widths[i].max);
        out += ", ";
        json::append_number(out, d.column_widths[i].width);
        out += "]";
    }
    out += "], ";
    json_key(out, "column_styles");
    out += "[";
    for (size_t i = 0; i < d.column_styles.size(); ++i) {
        if (i) out += ", ";
        out += "[";
        append_uint(out, d.column_styles[i].min);
        out += ", ";
        append_uint(out, d.column_styles[i].max);
        out += ", ";
        append_uint(out, d.column_styles[i].style);
        out += "]";
    }
    out += "], ";
    json_key(out, "dimension");
    // An absent value is printed as null instead of being left out, so the member is there for
    // every sheet.
    if (d.dimension) json_rect(out, *d.dimension);
    else out += "null";
    out += ", ";
    json_key(out, "first_row");
    if (d.first_row) append_uint(out, *d.first_row);
    else out += "null";
    out += ", ";
    json_key(out, "shared_formulas");
    out += "[";
    for (size_t i = 0; i < d.shared_formulas.size(); ++i) {
        const auto& g = d.shared_formulas[i];
        if (i) out += ", ";
        out += "{\"si\": ";
        append_uint(out, g.si);
        out += ", \"master\": [";
        coord(out, g.master);
        out += "], \"formula\": ";
        json::append_string(out, g.formula);
        out += ", \"ref\": ";
        if (g.ref) json_rect(out, *g.ref);
        else out += "null";
        out += "}";
    }
    out += "], ";
    coord_map(out, "shared_formula_cells", d.shared_formula_cells, [](std::string& o, uint32_t v) { append_uint(o, v); });
    out += ", ";
    json_key(out, "freeze_pane");
    // The pane is not part of the sheet data in d; it comes from a separate call on the sheet's
    // text.
    if (auto pane = xlsx_freeze_pane(text)) {
        out += "[";
        append_uint(out, pane->first);
        out += ", ";
        append_uint(out, pane->second);
        out += "]";
    } else {
        out += "null";
    }
    out += "}";
    emit_line(out);
    return 0;
}

// The checks run in order: first on the raw text, then on the parsed sheet list, then on the
// number of sheets. The first one that fails ends the command before anything is emitted.
int read_workbook(const std::string& path) {
    std::string text;
    if (!read(path, text)) return 1;
    if (auto st = validate_workbook_sheet_elements(text); !st) return print_error(st.error());
    auto sheets = xlsx_workbook_sheets(text);
    if (auto st = validate_workbook_sheets(sheets); !st) return print_error(st.error());
    if (auto st = validate_workbook_model_count(sheets.size()); !st) return print_error(st.error());
    std::vector<XlsxDefinedName> names;
    // A plain substring search spares the parser call when the text has no such name at all. It
    // also matches an empty definedNames element; the parser then decides. When skipped, the list
    // prints as [].
    if (text.find("definedName") != std::string::npos) {
        auto r = xlsx_defined_name_decls(text);
        if (!r) return print_error(r.error());
        names = std::move(*r);
    }
    std::string out = "{";
    json_key(out, "sheets");
    out += "[";
    for (size_t i = 0; i < sheets.size(); ++i) {
        if (i) out += ", ";
        out += "{\"name\": ";
        json::append_string(out, sheets[i].name);
        out += ", \"relationship_id\": ";
        json::append_string(out, sheets[i].relationship_id);
        out += ", \"sheet_id\": ";
        json_opt_string(out, sheets[i].sheet_id);
        out += ", \"state\": ";
        json_opt_string(out, sheets[i].state);
        out += "}";
    }
    out += "], ";
    json_key(out, "date1904");
    out += xlsx_workbook_date1904(text) ? "true" : "false";
    out += ", ";
    json_key(out, "defined_names");
    out += "[";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += "{\"name\": ";
        json::append_string(out, names[i].name);
        out += ", \"local_sheet_id\": ";
        // null marks a name that belongs to the whole workbook. An id is printed as the reader
        // gives it, without mapping it to a worksheet.
        if (names[i].local_sheet_id) append_uint(out, *names[i].local_sheet_id);
        else out += "null";
        out += ", \"formula\": ";
        json::append_string(out, names[i].formula);
        out += "}";
    }
    out += "]}";
    emit_line(out);
    return 0;
}

// An entry's place in the printed array is the index by which cells refer to it, so entries must
// not be sorted, merged or dropped: a, b, a stays three strings.
int read_sst(const std::string& path) {
    std::string text;
    if (!read(path, text)) return 1;
    auto strings = xlsx_shared_strings(text);
    if (auto st = validate_shared_strings(strings); !st) return print_error(st.error());
    std::string out = "{\"strings\": [";
    for (size_t i = 0; i < strings.size(); ++i) {
        if (i) out += ", ";
        json::append_string(out, strings[i]);
    }
    out += "]}";
    emit_line(out);
    return 0;
}

void style_fields(std::string& out, const CellStyleDef& s) {
    // Starts with a comma, so it can only follow a member already written; that is why bold is
    // written by hand first. An unset string becomes null.
    auto field = [&](std::string_view name, const std::optional<std::string>& v) {
        out += ", ";
        json_key(out, name);
        json_opt_string(out, v);
    };
    out += "{\"bold\": ";
    out += s.bold ? "true" : "false";
    out += ", \"italic\": ";
    out += s.italic ? "true" : "false";
    out += ", \"underline\": ";
    out += s.underline ? "true" : "false";
    field("font_color", s.font_color);
    field("fill_color", s.fill_color);
    field("border_left_style", s.border_left_style);
    field("border_left_color", s.border_left_color);
    field("border_right_style", s.border_right_style);
    field("border_right_color", s.border_right_color);
    field("border_top_style", s.border_top_style);
    field("border_top_color", s.border_top_color);
    field("border_bottom_style", s.border_bottom_style);
    field("border_bottom_color", s.border_bottom_color);
    field("horizontal_alignment", s.horizontal_alignment);
    field("vertical_alignment", s.vertical_alignment);
    out += ", \"wrap_text\": ";
    // Three states are kept apart: unset gives null, which is not the same as an explicit false.
    if (s.wrap_text) out += *s.wrap_text ? "true" : "false";
    else out += "null";
    out += "}";
}

int read_styles(const std::string& path) {
    std::string text;
    if (!read(path, text)) return 1;
    StyleTables t = xlsx_styles(text);
    std::string out = "{";
    json_key(out, "number_format_ids");
    out += "[";
    for (size_t i = 0; i < t.number_format_ids.size(); ++i) {
        if (i) out += ", ";
        if (t.number_format_ids[i]) append_uint(out, *t.number_format_ids[i]);
        else out += "null";
    }
    out += "], ";
    json_key(out, "number_formats");
    out += "[";
    // Runs over the ids again, so entry i here is the format code for entry i of
    // number_format_ids. An entry without an id leaves code unset and prints null in both arrays.
    for (size_t i = 0; i < t.number_format_ids.size(); ++i) {
        if (i) out += ", ";
        std::optional<std::string> code;
        if (t.number_format_ids[i]) code = resolve_number_format(*t.number_format_ids[i], t.custom_number_formats);
        json_opt_string(out, code);
    }
    out += "], ";
    json_key(out, "custom_number_formats");
    out += "{";
    bool first = true;
    for (const auto& [id, code] : t.custom_number_formats) {
        if (!first) out += ", ";
        first = false;
        // JSON object keys have to be strings, so the id is turned into text first: id 164 becomes
        // the key "164".
        std::string k;
        append_uint(k, id);
        json_key(out, k);
        json::append_string(out, code);
    }
    out += "}, ";
    json_key(out, "cell_formats");
    out += "[";
    for (size_t i = 0; i < t.cell_formats.size(); ++i) {
        if (i) out += ", ";
        style_fields(out, t.cell_formats[i]);
    }
    out += "], ";
    json_key(out, "dxf_styles");
    out += "[";
    // These styles carry fewer fields than the cell formats, so they are written here and not
    // through style_fields.
    for (size_t i = 0; i < t.dxf_styles.size(); ++i) {
        const auto& d = t.dxf_styles[i];
        if (i) out += ", ";
        out += "{\"font_color\": ";
        json_opt_string(out, d.font_color);
        out += ", \"fill_color\": ";
        json_opt_string(out, d.fill_color);
        out += ", \"bold\": ";
        out += d.bold ? "true" : "false";
        out += ", \"italic\": ";
        out += d.italic ? "true" : "false";
        out += ", \"underline\": ";
        out += d.underline ? "true" : "false";
        out += "}";
    }
    out += "]}";
    emit_line(out);
    return 0;
}

// The size check guards args[0] and args[1]. Sheet is dispatched before the exact count is tested
// because it alone takes options. An unknown kind followed by options therefore gets the message
// about options, not the one about the kind.
int cmd_read_part(const Args& args) {
    if (args.size() < 2) return print_error("usage: read-part sheet|workbook|sst|styles FILE");
    const std::string& kind = args[0];
    if (kind == "sheet") return read_sheet(args[1], args);
    if (args.size() != 2) return print_error("options are only known for sheet");
    if (kind == "workbook") return read_workbook(args[1]);
    if (kind == "sst") return read_sst(args[1]);
    if (kind == "styles") return read_styles(args[1]);
    return print_error("unknown part kind " + kind);
}

}  // namespace

// cmd_read_part sits in the unnamed namespace and is visible only in this file, so its
// registration has to stay here, below the definition.
KVTOOL_COMMAND("read-part", "sheet|workbook|sst|styles FILE [--sst FILE] [--styles FILE] [--part NAME]", cmd_read_part);

}  // namespace korvane::kvtool
