// Worksheet part writer (see worksheet_part.hpp).
#include "writer/worksheet_part.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <map>
#include <unordered_map>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "reader/reader.hpp"
#include "xml/text.hpp"
#include "writer/save_view.hpp"
#include "writer/shared_strings_part.hpp"
#include "writer/formula_file_form.hpp"
#include "writer/sheet_filter_validation.hpp"
#include "types/a1.hpp"
#include "types/dates.hpp"

namespace korvane::writer {
namespace {

constexpr size_t kChunk = 32768;

// One <col> element: a run of columns with the same width, style, hidden flag, outline level
// and collapsed mark.
struct ColRecord {
    uint32_t first = 0;
    uint32_t last = 0;
    std::optional<double> width;
    std::optional<uint32_t> style;
    bool hidden = false;
    uint8_t outline_level = 0;
    bool collapsed = false;
};

// Disjoint, ascending column records that combine every source: a column takes the width of
// the last width entry and the style of the last style range that cover it, the deepest
// outline level that covers it, and is hidden (collapsed) when a hidden (collapsed) interval
// covers it. Adjacent columns with equal attributes share a record.
std::vector<ColRecord> column_records(std::span<const Interval> hidden, std::span<const ColumnWidth> widths,
                                      const ColumnRanges& styles, const reader::SheetOutline* outline) {
    // Events: at `pos` an entry starts (add) or ends (pos = last + 1).
    struct Event {
        uint64_t pos;
        int kind;  // 0 hidden, 1 width, 2 style, 3 outline level, 4 collapsed
        bool add;
        size_t index;
    };
    std::vector<Event> events;
    auto push = [&](uint32_t first, uint32_t last, int kind, size_t index) {
        if (first > last) return;
        events.push_back({first, kind, true, index});
        events.push_back({uint64_t(last) + 1, kind, false, index});
    };
    for (size_t i = 0; i < hidden.size(); ++i) push(hidden[i].first, hidden[i].last, 0, i);
    for (size_t i = 0; i < widths.size(); ++i) push(widths[i].first, widths[i].last, 1, i);
    for (size_t i = 0; i < styles.size(); ++i) push(styles[i].first, styles[i].last, 2, i);
    if (outline) {
        for (size_t i = 0; i < outline->columns.size(); ++i) push(outline->columns[i].first, outline->columns[i].last, 3, i);
        for (size_t i = 0; i < outline->collapsed_columns.size(); ++i)
            push(outline->collapsed_columns[i].first, outline->collapsed_columns[i].last, 4, i);
    }
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.pos < b.pos; });

    std::vector<ColRecord> out;
    size_t hidden_count = 0, collapsed_count = 0;
    std::map<size_t, uint8_t> active_levels;
    std::map<size_t, double> active_widths;
    std::map<size_t, uint32_t> active_styles;
    size_t e = 0;
    while (e < events.size()) {
        uint64_t pos = events[e].pos;
        for (; e < events.size() && events[e].pos == pos; ++e) {
            const Event& ev = events[e];
            if (ev.kind == 0) {
                if (ev.add) ++hidden_count;
                else --hidden_count;
            } else if (ev.kind == 4) {
                if (ev.add) ++collapsed_count;
                else --collapsed_count;
            } else if (ev.kind == 3) {
                if (ev.add) active_levels[ev.index] = outline->columns[ev.index].level;
                else active_levels.erase(ev.index);
            } else if (ev.kind == 1) {
                if (ev.add) active_widths[ev.index] = widths[ev.index].width;
                else active_widths.erase(ev.index);
            } else {
                if (ev.add) active_styles[ev.index] = styles[ev.index].style;
                else active_styles.erase(ev.index);
            }
        }
        if (e >= events.size()) break;
        uint64_t next = events[e].pos;
        if (hidden_count == 0 && collapsed_count == 0 && active_widths.empty() && active_styles.empty() &&
            active_levels.empty())
            continue;
        ColRecord rec;
        rec.first = static_cast<uint32_t>(pos);
        rec.last = static_cast<uint32_t>(next - 1);
        rec.hidden = hidden_count > 0;
        rec.collapsed = collapsed_count > 0;
        for (const auto& [index, level] : active_levels) rec.outline_level = std::max(rec.outline_level, level);
        if (!active_widths.empty()) rec.width = active_widths.rbegin()->second;
        if (!active_styles.empty()) rec.style = active_styles.rbegin()->second;
        if (!out.empty()) {
            ColRecord& prev = out.back();
            bool same_width = prev.width.has_value() == rec.width.has_value() &&
                              (!rec.width || std::memcmp(&*prev.width, &*rec.width, sizeof(double)) == 0);
            if (uint64_t(prev.last) + 1 == rec.first && same_width && prev.style == rec.style &&
                prev.hidden == rec.hidden && prev.outline_level == rec.outline_level && prev.collapsed == rec.collapsed) {
                prev.last = rec.last;
                continue;
            }
        }
        out.push_back(rec);
    }
    return out;
}

// One row entry: a cell (content and/or style) or a marker (column 0) that makes its row
// appear.
struct Entry {
    uint64_t key;
    const types::CellContent* content;
    uint32_t style;
    bool has_style;
};

void append_cell_ref(std::string& out, uint32_t col, uint32_t row) {
    out += reader::xlsx_col_letters(col);
    append_uint(out, row);
}


// Sorted, merged hidden intervals, for the row test.
std::vector<Interval> merged_intervals(std::span<const Interval> in) {
    std::vector<Interval> v;
    for (const auto& i : in)
        if (i.first <= i.last) v.push_back(i);
    std::sort(v.begin(), v.end(), [](const Interval& a, const Interval& b) { return a.first < b.first; });
    std::vector<Interval> out;
    for (const auto& i : v) {
        if (!out.empty() && uint64_t(i.first) <= uint64_t(out.back().last) + 1) out.back().last = std::max(out.back().last, i.last);
        else out.push_back(i);
    }
    return out;
}

bool inside(const std::vector<Interval>& sorted, uint32_t row) {
    auto it = std::upper_bound(sorted.begin(), sorted.end(), row,
                               [](uint32_t r, const Interval& i) { return r < i.first; });
    if (it == sorted.begin()) return false;
    --it;
    return row <= it->last;
}

// Values a cell cannot hold (arrays, records, null) keep their formula alone.
bool storable(const types::Variant& value) {
    return !(value.is_null() || value.is_array() || value.is_vba_array() || value.is_record());
}

// Whether the entries of one position make a <c> element: a formula, a value a cell holds, or
// a style.
bool writes_cell(const types::CellContent* content, bool styled) {
    if (styled) return true;
    if (!content) return false;
    return content->has_formula() || (!content->value.is_empty() && storable(content->value));
}

// The smallest rectangle holding every <c> element the sorted entries make, as A1 text ("A1"
// for a sheet without cells, one cell name for a single cell).
std::string used_range_ref(const std::vector<Entry>& entries) {
    uint32_t top = 0, bottom = 0, left = 0, right = 0;
    bool any = false;
    for (size_t i = 0; i < entries.size();) {
        const uint64_t key = entries[i].key;
        const types::CellContent* content = nullptr;
        bool styled = false;
        for (; i < entries.size() && entries[i].key == key; ++i) {
            if (entries[i].content) content = entries[i].content;
            styled = styled || entries[i].has_style;
        }
        const uint32_t row = key_row(key), col = key_col(key);
        if (col == 0 || !writes_cell(content, styled)) continue;
        if (!any) {
            top = bottom = row;
            left = right = col;
            any = true;
        }
        top = std::min(top, row);
        bottom = std::max(bottom, row);
        left = std::min(left, col);
        right = std::max(right, col);
    }
    if (!any) return "A1";
    std::string out;
    append_cell_ref(out, left, top);
    if (top != bottom || left != right) {
        out += ':';
        append_cell_ref(out, right, bottom);
    }
    return out;
}

void append_opt(std::string& out, const std::optional<std::string>& piece) {
    if (piece) {
        out += *piece;
        out += '\n';
    }
}

// The rows and cells of one worksheet, gathered before anything is written.
struct SheetRows {
    // Cells, styles and row markers, by key.
    std::vector<Entry> entries;
    // Array formulas by anchor.
    std::unordered_map<uint64_t, ArrayFormulaOut> arrays;
    std::vector<reader::CellRect> marked_rects;  // volatile arrays whose other cells carry f ca="1"
    std::optional<TextsInCells> texts_in_cells;
    std::unordered_map<uint64_t, uint32_t> value_metadata;
    std::vector<Interval> hidden_rows;
    std::unordered_map<uint32_t, double> heights;
    std::unordered_map<uint32_t, uint8_t> row_levels;
    std::vector<Interval> collapsed_rows;
};

void add_row_markers(std::vector<Entry>& entries, std::span<const Interval> spans) {
    for (const auto& span : spans)
        for (uint64_t r = span.first; r <= span.last; ++r) entries.push_back({cell_key(uint32_t(r), 0), nullptr, 0, false});
}

// Outline levels and collapsed marks, each row with its own.
void add_outline_rows(SheetRows& rows, const reader::SheetOutline& outline) {
    for (const auto& span : outline.rows)
        for (uint64_t r = span.first; r <= span.last; ++r) {
            uint8_t& level = rows.row_levels[uint32_t(r)];
            level = std::max(level, span.level);
            rows.entries.push_back({cell_key(uint32_t(r), 0), nullptr, 0, false});
        }
    for (const auto& span : outline.collapsed_rows) rows.collapsed_rows.push_back(Interval{span.first, span.last});
    rows.collapsed_rows = merged_intervals(rows.collapsed_rows);
    add_row_markers(rows.entries, rows.collapsed_rows);
}

// Entries in key order. The cells come in order from the view as a rule, so only the styles
// and row markers after them are sorted and merged in; two entries of one key never both
// carry content or a style, so their order among themselves does not matter.
void sort_entries(std::vector<Entry>& entries, size_t cells) {
    const auto by_key = [](const Entry& a, const Entry& b) { return a.key < b.key; };
    const auto middle = entries.begin() + static_cast<std::ptrdiff_t>(cells);
    if (!std::is_sorted(entries.begin(), middle, by_key)) {
        std::sort(entries.begin(), entries.end(), by_key);
        return;
    }
    std::sort(middle, entries.end(), by_key);
    std::inplace_merge(entries.begin(), middle, entries.end(), by_key);
}

SheetRows gather_sheet_rows(const SaveView& view, std::string_view sheet, const WorksheetSourcePieces& pieces,
                            const CellStyleMap* cell_styles, const RowStyleMap& row_styles,
                            const reader::SheetOutline* outline) {
    SheetRows rows;
    view.visit_array_formulas(sheet, [&](uint32_t row, uint32_t col, const ArrayFormulaOut& f) {
        rows.arrays.emplace(cell_key(row, col), f);
        if (f.marked_cells) rows.marked_rects.push_back(f.ref);
    });
    rows.texts_in_cells.emplace(view, sheet);
    // Value-metadata indices, those naming a record of the saved metadata part: a dangling
    // one would make a spreadsheet program reject the part.
    if (pieces.value_metadata_count > 0)
        view.visit_value_metadata(sheet, [&](uint32_t row, uint32_t col, uint32_t index) {
            if (index >= 1 && index <= pieces.value_metadata_count) rows.value_metadata.emplace(cell_key(row, col), index);
        });
    std::vector<Entry>& entries = rows.entries;
    entries.reserve(view.cell_count(sheet));
    view.visit_cells(sheet, [&](uint32_t row, uint32_t col, const types::CellContent& cell) {
        if (row != 0 && col != 0) entries.push_back({cell_key(row, col), &cell, 0, false});
    });
    const size_t cells = entries.size();
    auto add_style = [&](uint64_t key, uint32_t style) {
        if (key_row(key) != 0 && key_col(key) != 0) entries.push_back({key, nullptr, style, true});
    };
    if (cell_styles) {
        for (const auto& [key, style] : *cell_styles) add_style(key, style);
    } else {
        view.visit_cell_styles(sheet, [&](uint32_t row, uint32_t col, uint32_t style) { add_style(cell_key(row, col), style); });
    }
    rows.hidden_rows = merged_intervals(view.hidden_rows(sheet));
    add_row_markers(entries, rows.hidden_rows);
    view.visit_row_heights(sheet, [&](uint32_t row, double h) {
        rows.heights[row] = h;
        entries.push_back({cell_key(row, 0), nullptr, 0, false});
    });
    for (const auto& [row, style] : row_styles) entries.push_back({cell_key(row, 0), nullptr, 0, false});
    if (outline) add_outline_rows(rows, *outline);
    sort_entries(entries, cells);
    return rows;
}

// The part's text so far, handed to the sink in chunks.
struct SheetPartOutput {
    explicit SheetPartOutput(CancellableWriter& to) : sink(to) { out.reserve(kChunk + 4096); }
    Status flush() {
        auto st = sink.write_all(out);
        out.clear();
        return st;
    }
    CancellableWriter& sink;
    std::string out;
};

// The declaration, the root element and what precedes the columns, the used range among them.
void append_sheet_head(std::string& out, const WorksheetSourcePieces& pieces, const std::vector<Entry>& entries) {
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    if (pieces.root_attributes) {
        out += "<worksheet ";
        out += *pieces.root_attributes;
        out += ">\n";
    } else {
        out += "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n";
    }
    append_opt(out, pieces.sheet_pr);
    // The used range: readers that stream a sheet (openpyxl's read-only mode, pandas through
    // it) take the sheet's size from it.
    out += "<dimension ref=\"";
    out += used_range_ref(entries);
    out += "\"/>\n";
    append_opt(out, pieces.sheet_views);
    append_opt(out, pieces.sheet_format_pr);
}

void append_columns(std::string& out, const std::vector<ColRecord>& records) {
    if (records.empty()) return;
    out += "<cols>\n";
    for (const auto& r : records) {
        out += "<col min=\"";
        append_uint(out, r.first);
        out += "\" max=\"";
        append_uint(out, r.last);
        out += '"';
        if (r.width) {
            out += " customWidth=\"1\" width=\"";
            append_float_display(out, *r.width);
            out += '"';
        }
        if (r.style) {
            out += " style=\"";
            append_uint(out, *r.style);
            out += '"';
        }
        if (r.hidden) out += " hidden=\"1\"";
        if (r.outline_level > 0) {
            out += " outlineLevel=\"";
            append_uint(out, r.outline_level);
            out += '"';
        }
        if (r.collapsed) out += " collapsed=\"1\"";
        out += "/>\n";
    }
    out += "</cols>\n";
}

void append_row_open(std::string& out, uint32_t row, const SheetRows& rows, const RowStyleMap& row_styles) {
    out += "<row r=\"";
    append_uint(out, row);
    out += '"';
    if (auto h = rows.heights.find(row); h != rows.heights.end()) {
        out += " customHeight=\"1\" ht=\"";
        append_float_display(out, h->second);
        out += '"';
    }
    if (auto s = row_styles.find(row); s != row_styles.end()) {
        out += " s=\"";
        append_uint(out, s->second);
        out += "\" customFormat=\"1\"";
    }
    if (inside(rows.hidden_rows, row)) out += " hidden=\"1\"";
    if (auto l = rows.row_levels.find(row); l != rows.row_levels.end()) {
        out += " outlineLevel=\"";
        append_uint(out, l->second);
        out += '"';
    }
    if (inside(rows.collapsed_rows, row)) out += " collapsed=\"1\"";
    out += ">\n";
}

// The <c> elements of the cells.
struct CellWriter {
    const SheetRows& rows;
    const SharedStringIndex& strings;
    const WorksheetSourcePieces& pieces;

    // The cell at `col` of the row whose number `row_text` spells; nothing for a cell with no
    // formula, no value it can hold and no style.
    Status append(std::string& out, uint32_t row, std::string_view row_text, uint32_t col,
                  const types::CellContent* content, std::optional<uint32_t> style) const {
        const bool has_formula = content && content->has_formula();
        const types::Variant* value = content ? &content->value : nullptr;
        const bool empty_value = !value || value->is_empty();
        const bool unstorable = value && !storable(*value);
        if ((empty_value || unstorable) && !has_formula) {
            // A styled cell without a value keeps its formatting.
            if (style) {
                append_cell_open(out, col, row_text, style);
                out += "/>\n";
            }
            return {};
        }
        append_cell_open(out, col, row_text, style);
        // An array formula: over its rectangle, and a dynamic one with the cell metadata that
        // makes a spreadsheet program spill it.
        const uint64_t key = cell_key(row, col);
        const ArrayFormulaOut* array = nullptr;
        if (has_formula && !rows.arrays.empty())
            if (auto a = rows.arrays.find(key); a != rows.arrays.end()) array = &a->second;
        if (array && array->dynamic) {
            out += " cm=\"";
            append_uint(out, array->cell_metadata && pieces.source_cell_metadata ? *array->cell_metadata
                                                                                  : pieces.dynamic_array_cm);
            out += '"';
        }
        const bool non_finite = value && value->is_float() && !std::isfinite(value->as_float());
        // A text the source kept in its cell (a formula's result) stays there.
        const bool text_in_cell = value && value->is_str() && rows.texts_in_cells &&
                                  rows.texts_in_cells->in_cell(row, col, *content);
        if (value && !unstorable) {
            if (text_in_cell) out += " t=\"str\"";
            else if (value->is_str()) out += " t=\"s\"";
            else if (value->is_boolean()) out += " t=\"b\"";
            else if (value->is_error() || non_finite) out += " t=\"e\"";
        }
        if (!rows.value_metadata.empty())
            if (auto vm = rows.value_metadata.find(key); vm != rows.value_metadata.end()) {
                out += " vm=\"";
                append_uint(out, vm->second);
                out += '"';
            }
        out += '>';
        if (has_formula) {
            KV_TRY(append_formula(out, content->formula(), array, content->calculate_marked()));
        } else if (marked(row, col)) {
            // A cell of a volatile array formula's rectangle keeps its calculate marker.
            out += "<f ca=\"1\"/>";
        }
        if (empty_value || unstorable) {
            out += "</c>\n";
            return {};
        }
        if (text_in_cell) {
            const std::string& text = value->as_str();
            if (text.empty()) {
                out += "<v/></c>\n";  // a formula's empty text, as spreadsheet programs write it
                return {};
            }
            out += "<v>";
            reader::append_xml_escaped_cell_text(out, text);
            out += "</v></c>\n";
            return {};
        }
        out += "<v>";
        append_value(out, *value, non_finite);
        out += "</v></c>\n";
        return {};
    }

    static void append_cell_open(std::string& out, uint32_t col, std::string_view row_text,
                                 std::optional<uint32_t> style) {
        out += "<c r=\"";
        types::append_col_letters(out, col);
        out += row_text;
        out += '"';
        if (style) {
            out += " s=\"";
            append_uint(out, *style);
            out += '"';
        }
    }

    bool marked(uint32_t row, uint32_t col) const {
        return std::any_of(rows.marked_rects.begin(), rows.marked_rects.end(), [&](const auto& r) {
            return row >= r.first_row && row <= r.last_row && col >= r.first_col && col <= r.last_col;
        });
    }

    // `calculate`: the formula's own ca attribute (an array formula carries its record's).
    static Status append_formula(std::string& out, std::string_view stored, const ArrayFormulaOut* array,
                                 bool calculate) {
        std::string_view formula = formula_for_save(stored);
        // A formula entered as text takes the form files give newer functions.
        std::string file_form;
        if (entered_formula(stored)) {
            file_form = formula_file_form(formula);
            formula = file_form;
        }
        KV_TRY(reader::check_xml_text(formula, "formula"));
        if (array) {
            out += "<f t=\"array\"";
            if (array->always_calculate) out += " aca=\"1\"";
            out += " ref=\"";
            out += reader::format_sqref(std::span(&array->ref, 1));
            out += array->calculate ? "\" ca=\"1\">" : "\">";
        } else {
            out += calculate ? "<f ca=\"1\">" : "<f>";
        }
        reader::append_xml_escaped(out, formula);
        out += "</f>";
        return {};
    }

    void append_value(std::string& out, const types::Variant& value, bool non_finite) const {
        switch (value.tag()) {
            case types::Tag::Integer: append_int(out, value.as_integer()); break;
            case types::Tag::Float:
                // NaN and the infinities are no number a reader accepts: #NUM!.
                if (non_finite) out += "#NUM!";
                else append_float_display(out, value.as_float());
                break;
            case types::Tag::Str: {
                auto idx = strings.find(value.as_str());
                if (!idx) throw InternalFailure("cell text missing from the shared-string index");
                append_uint(out, *idx);
                break;
            }
            case types::Tag::Boolean: out += value.as_boolean() ? '1' : '0'; break;
            case types::Tag::Date: types::append_date_serial(out, value.as_date_serial()); break;
            case types::Tag::Error: out += types::error_text(value.as_error()); break;
            default: break;
        }
    }
};

// The rows of the sheet data, handed to the sink every chunk.
Status write_sheet_rows(SheetPartOutput& part, const SheetRows& rows, const RowStyleMap& row_styles,
                        const CellWriter& cells) {
    const std::vector<Entry>& entries = rows.entries;
    std::string& out = part.out;
    size_t i = 0;
    while (i < entries.size()) {
        const uint32_t row = key_row(entries[i].key);
        append_row_open(out, row, rows, row_styles);
        char row_buf[16];
        const auto row_end = std::to_chars(row_buf, row_buf + sizeof row_buf, row).ptr;
        const std::string_view row_text(row_buf, static_cast<size_t>(row_end - row_buf));
        while (i < entries.size() && key_row(entries[i].key) == row) {
            // All entries of one position: the cell's content and its style.
            const uint64_t key = entries[i].key;
            const types::CellContent* content = nullptr;
            std::optional<uint32_t> style;
            for (; i < entries.size() && entries[i].key == key; ++i) {
                if (entries[i].content) content = entries[i].content;
                if (entries[i].has_style) style = entries[i].style;
            }
            const uint32_t col = key_col(key);
            if (col == 0) continue;
            KV_TRY(cells.append(out, row, row_text, col, content, style));
        }
        out += "</row>\n";
        if (out.size() >= kChunk) KV_TRY(part.flush());
    }
    return {};
}

// What follows the sheet data, in the schema's order.
void append_sheet_tail(std::string& out, const SaveView& view, std::string_view sheet,
                       const WorksheetSourcePieces& pieces) {
    append_opt(out, pieces.sheet_calc_pr);
    append_opt(out, pieces.sheet_protection);
    append_opt(out, pieces.protected_ranges);
    append_opt(out, pieces.scenarios);
    std::optional<std::string_view> source_filter;
    if (pieces.auto_filter) source_filter = *pieces.auto_filter;
    if (view.autofilter_edited(sheet)) append_opt(out, resolve_autofilter_for_sheet(view, sheet, source_filter));
    else append_opt(out, pieces.auto_filter);
    append_opt(out, pieces.sort_state);
    append_opt(out, pieces.data_consolidate);
    append_opt(out, pieces.custom_sheet_views);
    auto merges = view.merges(sheet);
    if (!merges.empty()) {
        out += "<mergeCells count=\"";
        append_uint(out, merges.size());
        out += "\">\n";
        for (const auto& m : merges) {
            out += "<mergeCell ref=\"";
            out += reader::merge_rect_to_a1(m);
            out += "\"/>\n";
        }
        out += "</mergeCells>\n";
    }
    append_opt(out, pieces.phonetic_pr);
    for (const auto& cf : pieces.conditional_formattings) {
        out += cf;
        out += '\n';
    }
    std::optional<std::string_view> source_validations;
    if (pieces.data_validations) source_validations = *pieces.data_validations;
    if (view.validations_edited(sheet)) append_opt(out, resolve_data_validations_for_sheet(view, sheet, source_validations));
    else append_opt(out, pieces.data_validations);
    if (!pieces.hyperlinks.empty()) {
        out += "<hyperlinks>\n";
        for (const auto& h : pieces.hyperlinks) {
            out += h;
            out += '\n';
        }
        out += "</hyperlinks>\n";
    }
    for (const auto* piece : {&pieces.print_options, &pieces.page_margins, &pieces.page_setup, &pieces.header_footer,
                              &pieces.row_breaks, &pieces.col_breaks, &pieces.custom_properties, &pieces.cell_watches,
                              &pieces.ignored_errors, &pieces.smart_tags, &pieces.drawing, &pieces.legacy_drawing,
                              &pieces.legacy_drawing_hf, &pieces.drawing_hf, &pieces.picture, &pieces.ole_objects,
                              &pieces.controls, &pieces.web_publish_items, &pieces.table_parts, &pieces.ext_lst})
        append_opt(out, *piece);
    out += "</worksheet>\n";
}

}  // namespace

bool entered_formula(std::string_view formula) {
    std::string_view f = unicode::trim_start(formula);
    return !f.empty() && f.front() == '=';
}

std::string_view formula_for_save(std::string_view formula) {
    // A formula read from a part has no '=' and is written back byte for byte, its blanks
    // included; one entered with '=' (from Python or a macro) is trimmed and loses the '='.
    if (!entered_formula(formula)) return formula;
    std::string_view f = unicode::trim(formula);
    while (!f.empty() && f.front() == '=') f.remove_prefix(1);
    return f;
}

Status write_xlsx_sheet(const SaveView& view, std::string_view sheet, const SharedStringIndex& strings,
                        const WorksheetSourcePieces& pieces, const CellStyleMap* cell_styles,
                        const RowStyleMap* row_styles, const ColumnRanges* column_ranges, CancellableWriter& sink) {
    // Row styles and column ranges: the resolved ones, else the loaded ones.
    RowStyleMap loaded_rows;
    if (!row_styles) {
        view.visit_row_styles(sheet, [&](uint32_t row, uint32_t style) { loaded_rows[row] = style; });
        row_styles = &loaded_rows;
    }
    ColumnRanges loaded_cols;
    if (!column_ranges) {
        auto cs = view.column_styles(sheet);
        loaded_cols.assign(cs.begin(), cs.end());
        column_ranges = &loaded_cols;
    }
    const reader::SheetOutline* outline = view.outline(sheet);
    // The rows and cells, gathered first: the used range they cover is declared before them.
    const bool any_cells = view.has_cells(sheet);
    SheetRows rows;
    if (any_cells) rows = gather_sheet_rows(view, sheet, pieces, cell_styles, *row_styles, outline);

    SheetPartOutput part(sink);
    append_sheet_head(part.out, pieces, rows.entries);
    append_columns(part.out, column_records(view.hidden_columns(sheet), view.column_widths(sheet), *column_ranges, outline));
    part.out += "<sheetData>\n";
    KV_TRY(part.flush());
    if (any_cells) KV_TRY(write_sheet_rows(part, rows, *row_styles, CellWriter{rows, strings, pieces}));
    part.out += "</sheetData>\n";
    append_sheet_tail(part.out, view, sheet, pieces);
    return part.flush();
}

bool worksheet_prefers_stored_compression(const SaveView& view, std::string_view sheet) {
    if (!view.has_cells(sheet) || view.cell_count(sheet) < 10000) return false;
    bool numeric = true;
    view.visit_cells(sheet, [&](uint32_t, uint32_t, const types::CellContent& cell) {
        switch (cell.value.tag()) {
            case types::Tag::Integer:
            case types::Tag::Float:
            case types::Tag::Boolean:
            case types::Tag::Date:
            case types::Tag::Empty: break;
            default: numeric = false;
        }
    });
    return numeric;
}

}  // namespace korvane::writer
