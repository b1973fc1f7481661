// Worksheet tables as a macro reaches them (ListObjects): ListObjects.Add over a range of the
// sheet, ListObjects(index or name), and the members that recorded and hand-written macros use
// next: Name, Range, DataBodyRange, HeaderRowRange, ListColumns(i) with its Name, Range,
// DataBodyRange and Index, ListRows(i) with its Range and Index, ListRows.Add, and the Count of
// ListColumns and ListRows. A table made here is the model's table, saved as a table part.
// Any other member is refused naming it.
#include <algorithm>

#include "base/unicode.hpp"
#include "formula/rewrite.hpp"
#include "model/range_edits.hpp"
#include "model/structural_edits.hpp"
#include "types/a1.hpp"
#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"
#include "vm/range_statements.hpp"
#include "vm/values.hpp"
#include "vm/workbook_features.hpp"

namespace korvane::vm {

using parser::ast::Expr;
using types::Variant;
using namespace detail;

namespace {

using LO = ObjectRef::ListObject;

// The table a ListObject names; one renamed since the object was taken is found under the
// name it took.
const reader::TableDef* find_table(const Interpreter& vm, const LO& lo) {
    const model::Sheet* s = vm.wb.sheet(lo.sheet);
    if (!s) return nullptr;
    std::string name = lo.name;
    for (size_t hops = 0; hops <= vm.renamed_tables.size(); ++hops) {
        for (const auto& t : s->tables)
            if (t.name == name) return &t;
        auto next = vm.renamed_tables.find(unicode::ascii_lower(name));
        if (next == vm.renamed_tables.end()) break;
        name = next->second;
    }
    return nullptr;
}

Result<const reader::TableDef*> table_of(const Interpreter& vm, const LO& lo) {
    const reader::TableDef* t = find_table(vm, lo);
    if (!t) return fail("The table '" + lo.name + "' no longer exists on its sheet");
    return t;
}

// The rows of a table below its header and above its totals row: none when it has no data row.
std::optional<Rect> data_rows(const reader::TableDef& t) {
    const uint64_t first = uint64_t(t.ref.first_row) + t.header_row_count;
    const uint64_t last = uint64_t(t.ref.last_row) - t.totals_row_count;
    if (first > last) return std::nullopt;
    return Rect{uint32_t(first), t.ref.first_col, uint32_t(last), t.ref.last_col};
}

ObjectRef range_object(const std::string& sheet, const Rect& r) { return ObjectRef(ObjectRef::Range{RangeRef::single(sheet, r)}); }

// A table or defined name is a name of letters, digits, "_" and "." that starts with a letter,
// "_" or "\" and does not read as a cell (A1, R1C1) or as R or C alone.
bool valid_table_name(const std::string& n) {
    if (n.empty() || n.size() > 255) return false;
    const unsigned char f = static_cast<unsigned char>(n[0]);
    if (!(std::isalpha(f) || f == '_' || f == '\\' || f >= 0x80)) return false;
    for (unsigned char c : n)
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '\\' || c >= 0x80)) return false;
    const std::string lower = unicode::ascii_lower(n);
    if (lower == "r" || lower == "c") return false;
    // A cell of the grid (A1, XFD1048576); letters past its last column (Table1) are no cell.
    if (auto cell = types::parse_cell_addr(unicode::ascii_upper(n));
        cell && cell->row >= 1 && cell->row <= types::kMaxRows && cell->col >= 1 && cell->col <= types::kMaxCols)
        return false;
    // R1C1-style names (R2C3, R5, C7) read as references.
    if (lower[0] == 'r' || lower[0] == 'c') {
        size_t i = 1;
        while (i < lower.size() && std::isdigit(static_cast<unsigned char>(lower[i]))) ++i;
        if (i > 1 && i == lower.size()) return false;
        if (lower[0] == 'r' && i < lower.size() && lower[i] == 'c') {
            size_t j = i + 1;
            while (j < lower.size() && std::isdigit(static_cast<unsigned char>(lower[j]))) ++j;
            if (j == lower.size()) return false;
        }
    }
    return true;
}

bool name_taken(const Interpreter& vm, const std::string& n) {
    // A name a renamed table gave up stays reserved, so that a ListObject still holding it
    // never reaches a newer table.
    if (vm.renamed_tables.count(unicode::ascii_lower(n))) return true;
    const model::Workbook& wb = vm.wb;
    for (const auto& [key, sheet] : wb.sheets())
        for (const auto& t : sheet.tables)
            if (unicode::ascii_iequal(t.name, n) || unicode::ascii_iequal(t.display_name, n)) return true;
    return false;
}

// Table1, Table2, ...: the first such name no table of the workbook has.
std::string next_table_name(const Interpreter& vm) {
    for (uint64_t i = 1;; ++i) {
        std::string n = "Table" + std::to_string(i);
        if (!name_taken(vm, n)) return n;
    }
}

// The argument at a position or of a name (ListObjects.Add(SourceType, Source, LinkSource,
// XlListObjectHasHeaders, Destination, TableStyleName)); null when left out.
const Expr* add_arg(const std::vector<Expr>& args, size_t position, std::string_view name) {
    for (const Expr& a : args)
        if (const auto* n = a.get_if<Expr::NamedArg>(); n && unicode::ascii_lower(n->name) == name) return &*n->value;
    if (position < args.size() && !args[position].is<Expr::NamedArg>() && !args[position].is<Expr::OmittedArg>())
        return &args[position];
    return nullptr;
}

bool is_text(const types::CellContent* c) { return c && !c->has_formula() && c->value.is_str(); }
bool is_number(const types::CellContent* c) {
    return c && (c->value.is_integer() || c->value.is_float() || c->value.is_date());
}

// Whether the first row of the block is a header row as Excel guesses it (xlGuess): each of its
// cells holds a text and some column holds a number, a date or a logical value right below it,
// so that the row differs from the data under it. A one-row block has no data to compare with.
bool guess_header(const Interpreter& vm, const std::string& sheet, const Rect& r) {
    const model::CellStore* cells = vm.wb.get_sheet_cells(sheet);
    if (!cells || r.first_row == r.last_row) return false;
    bool differs = false;
    for (uint32_t c = r.first_col;; ++c) {
        const types::CellContent* head = cells->find(r.first_row, c);
        if (!is_text(head)) return false;
        const types::CellContent* below = cells->find(r.first_row + 1, c);
        if (is_number(below) || (below && below->value.is_boolean())) differs = true;
        if (c == r.last_col) break;
    }
    return differs;
}

}  // namespace

bool detail::guess_header_row(const Interpreter& vm, const std::string& sheet, const Rect& r) {
    return guess_header(vm, sheet, r);
}

Result<ObjectRef> detail::list_objects_add(Interpreter& vm, const std::string& sheet, const std::vector<Expr>& args) {
    if (const Expr* st = add_arg(args, 0, "sourcetype")) {
        KV_ASSIGN(v, vm.eval_expr(*st));
        KV_ASSIGN(d, to_f64(v));
        if (d != 1)  // xlSrcRange; external data, XML and queries are not modelled
            return fail(not_supported("ListObjects.Add SourceType:=" + vba_to_str(v)));
    }
    if (add_arg(args, 2, "linksource")) return fail(not_supported("ListObjects.Add LinkSource"));
    if (add_arg(args, 4, "destination")) return fail(not_supported("ListObjects.Add Destination"));
    RangeRef source;
    if (const Expr* src = add_arg(args, 1, "source")) {
        KV_ASSIGN(r, range_of_expr(vm, *src));
        source = std::move(r);
    } else {
        // Without a source Excel takes the current region of the active cell.
        auto cell = selection_object(vm, "activecell");
        if (!cell || cell->areas.empty()) return fail("ListObjects.Add needs a Source range");
        KV_ASSIGN(region, range_word_member(vm, *cell, "currentregion"));
        source = std::move(*region);
    }
    if (source.areas.size() != 1) return fail("ListObjects.Add: the source range must be one block of cells");
    if (source.sheet != sheet) return fail("ListObjects.Add: the source range lies on another sheet");
    Rect r = source.areas.front();
    // A whole column or row band is trimmed to the cells the sheet uses in it.
    if (r.last_row == types::kMaxRows || r.last_col == types::kMaxCols) {
        auto used = vm.wb.sheet_used_range(sheet);
        if (!used) return fail("ListObjects.Add: the source range holds no cells");
        r.last_row = std::min(r.last_row, used->last_row);
        r.last_col = std::min(r.last_col, used->last_col);
        if (r.empty()) return fail("ListObjects.Add: the source range holds no cells");
    }
    int64_t has_headers = 0;  // xlGuess
    if (const Expr* h = add_arg(args, 3, "xllistobjecthasheaders")) {
        KV_ASSIGN(v, vm.eval_expr(*h));
        KV_ASSIGN(d, to_f64(v));
        has_headers = int64_t(d);
    }
    std::optional<std::string> style;
    if (const Expr* s = add_arg(args, 5, "tablestylename")) {
        KV_ASSIGN(v, vm.eval_expr(*s));
        style = vba_to_str(v);
    } else {
        style = "TableStyleMedium2";  // what Excel gives a new table
    }
    bool header = has_headers == 1;
    if (has_headers == 0) header = guess_header(vm, sheet, r);
    else if (has_headers != 1 && has_headers != 2)
        return fail("ListObjects.Add: XlListObjectHasHeaders must be xlYes, xlNo or xlGuess");
    KV_TRY(vm.check_sheet_not_protected(sheet, vm.wb.sheet_display_name(sheet)));
    const std::string name = next_table_name(vm);
    if (!header) {
        // Excel puts a header row of Column1, Column2, ... above the data, moving the data down
        // one row; the row below must be free for it.
        if (r.last_row == types::kMaxRows) return fail("ListObjects.Add: no row is left below the data for its header");
        const Rect below{r.last_row + 1, r.first_col, r.last_row + 1, r.last_col};
        if (const model::CellStore* cells = vm.wb.get_sheet_cells(sheet)) {
            bool used = false;
            cells->visit_rect(below.first_row, below.first_col, below.last_row, below.last_col,
                              [&](uint32_t, uint32_t, const types::CellContent&) {
                                  used = true;
                                  return false;
                              });
            if (used)
                return fail("ListObjects.Add with xlNo moves the data down one row for its header, and the row below "
                            "it is not empty");
        }
        for (const auto& t : vm.wb.sheet(sheet)->tables)
            if (t.ref.first_row <= below.last_row && below.first_row <= t.ref.last_row && t.ref.first_col <= below.last_col &&
                below.first_col <= t.ref.last_col)
                return fail("ListObjects.Add: the table would overlap another table");
        KV_TRY(model::move_range_on_sheet(vm.wb, sheet, r, r.first_row + 1, r.first_col));
        for (uint32_t c = r.first_col;; ++c) {
            KV_TRY(vm.set_scalar_range_on_sheet(sheet, Rect{r.first_row, c, r.first_row, c},
                                                Variant::str("Column" + std::to_string(c - r.first_col + 1))));
            if (c == r.last_col) break;
        }
        r.last_row += 1;
        vm.wb.full_recalc_required = true;
        vm.wb.formulas_stale = true;
    } else {
        // Blank header cells get Column1, Column2, ... names; a repeated text gets a number.
        const model::CellStore* cells = vm.wb.get_sheet_cells(sheet);
        std::vector<std::string> names;
        for (uint32_t c = r.first_col;; ++c) {
            const types::CellContent* head = cells ? cells->find(r.first_row, c) : nullptr;
            std::string text = head && !head->value.is_empty() ? vba_to_str(head->value) : std::string();
            if (text.empty()) text = "Column" + std::to_string(c - r.first_col + 1);
            std::string base = text;
            for (int n = 2; std::any_of(names.begin(), names.end(), [&](const std::string& o) { return unicode::ascii_iequal(o, text); }); ++n)
                text = base + std::to_string(n);
            names.push_back(text);
            if (!head || head->value.is_empty() || !head->value.is_str() || head->value.as_str() != text || head->has_formula())
                KV_TRY(vm.set_scalar_range_on_sheet(sheet, Rect{r.first_row, c, r.first_row, c}, Variant::str(text)));
            if (c == r.last_col) break;
        }
    }
    const reader::CellRect ref{r.first_row, r.first_col, r.last_row, r.last_col};
    KV_TRY(create_table_on_sheet(vm.wb, sheet, ref, name, name, style));
    return ObjectRef(LO{sheet, name, 0, 0});
}

Result<ObjectRef> detail::list_object_item(Interpreter& vm, const std::string& sheet, const Expr& index) {
    KV_ASSIGN(v, vm.eval_expr(index));
    const model::Sheet* s = vm.wb.sheet(sheet);
    if (!s) return fail(vba_failure(VbaError::SubscriptOutOfRange));
    if (v.is_str()) {
        for (const auto& t : s->tables)
            if (unicode::ascii_iequal(t.display_name, v.as_str()) || unicode::ascii_iequal(t.name, v.as_str()))
                return ObjectRef(LO{sheet, t.name, 0, 0});
        return fail(vba_failure(VbaError::SubscriptOutOfRange));
    }
    KV_ASSIGN(d, to_f64(v));
    const int64_t i = round_half_even_i64(d);
    if (i < 1 || uint64_t(i) > s->tables.size()) return fail(vba_failure(VbaError::SubscriptOutOfRange));
    return ObjectRef(LO{sheet, s->tables[size_t(i - 1)].name, 0, 0});
}

namespace {

// The 1-based column of a table that an index (a number or a column name) names.
Result<uint32_t> column_index(Interpreter& vm, const reader::TableDef& t, const Expr& index) {
    KV_ASSIGN(v, vm.eval_expr(index));
    if (v.is_str()) {
        for (size_t i = 0; i < t.columns.size(); ++i)
            if (unicode::ascii_iequal(t.columns[i].name, v.as_str())) return uint32_t(i + 1);
        return fail(vba_failure(VbaError::SubscriptOutOfRange));
    }
    KV_ASSIGN(d, to_f64(v));
    const int64_t i = round_half_even_i64(d);
    const uint64_t width = uint64_t(t.ref.last_col) - t.ref.first_col + 1;
    if (i < 1 || uint64_t(i) > width) return fail(vba_failure(VbaError::SubscriptOutOfRange));
    return uint32_t(i);
}

// ListRows.Add [Position:=n]: one more data row, before data row n (1 to the count of data rows
// plus one; by default after the last). As in the spreadsheet program only the table's columns
// shift down to make room, so the cells beside the table stay where they are and the cells below
// it move with their formulas; the new row takes the formulas of the table's calculated columns
// (a totals row moves down with the rest). A shift that would cut through a merged range, another
// table or an array formula below is refused before anything changes.
Result<ObjectRef> add_list_row(Interpreter& vm, const LO& lo, const std::vector<Expr>* args) {
    KV_ASSIGN(t, table_of(vm, lo));
    const auto rows = data_rows(*t);
    const uint64_t count = rows ? uint64_t(rows->last_row) - rows->first_row + 1 : 0;
    uint64_t position = count + 1;
    if (args && !args->empty()) {
        if (const Expr* pos = add_arg(*args, 0, "position")) {
            KV_ASSIGN(v, vm.eval_expr(*pos));
            KV_ASSIGN(d, to_f64(v));
            const int64_t p = round_half_even_i64(d);
            if (p < 1 || uint64_t(p) > count + 1)
                return fail("ListRows.Add: Position:=" + std::to_string(p) + " is not a row of table '" +
                            t->display_name + "' (1 to " + std::to_string(count + 1) + ")");
            position = uint64_t(p);
        }
    }
    const std::string sheet = lo.sheet;
    const std::string table_name = t->name;
    const uint64_t first_data = uint64_t(t->ref.first_row) + t->header_row_count;
    if (first_data + position - 1 > types::kMaxRows)
        return fail("ListRows.Add: the table reaches the last row of the sheet");
    const uint32_t row = uint32_t(first_data + position - 1);
    // A row inside the table (or on its totals row) grows it under the shift, which fills the
    // calculated columns; one after its last row is taken in afterwards.
    const bool inside = row <= t->ref.last_row;
    const reader::CellRect ref = t->ref;
    KV_TRY(model::shift_cells_on_sheet(vm.wb, sheet, Rect{row, ref.first_col, row, ref.last_col}, model::Axis::Rows,
                                       model::StructuralEdit::Kind::Insert));
    if (!inside) {
        TableEdit edit;
        edit.ref = reader::CellRect{ref.first_row, ref.first_col, row, ref.last_col};
        KV_TRY(edit_table_on_sheet(vm.wb, sheet, table_name, edit));
        KV_ASSIGN(grown, table_of(vm, lo));
        for (auto& [pos, text] : model::calculated_column_fills(vm.wb, sheet, *grown, row, row)) {
            if (text.empty() || text.front() != '=') text.insert(text.begin(), '=');
            KV_TRY(write_cell_entry(vm, RangeRef::single(sheet, Rect{pos.row, pos.col, pos.row, pos.col}),
                                    Variant::str(std::move(text))));
        }
    }
    return ObjectRef(LO{sheet, lo.name, 0, uint32_t(position)});
}

}  // namespace

Result<ObjectRef> detail::list_object_member(Interpreter& vm, const LO& lo, const std::string& member,
                                             const std::vector<Expr>* args) {
    KV_ASSIGN(t, table_of(vm, lo));
    const std::string& sheet = lo.sheet;
    const bool no_args = !args || args->empty();
    if (lo.column) {
        const uint32_t col = t->ref.first_col + lo.column - 1;
        if (member == "range" && no_args) return range_object(sheet, Rect{t->ref.first_row, col, t->ref.last_row, col});
        if (member == "databodyrange" && no_args) {
            auto rows = data_rows(*t);
            if (!rows) return ObjectRef{};
            return range_object(sheet, Rect{rows->first_row, col, rows->last_row, col});
        }
        return fail(not_supported("ListColumn." + member));
    }
    if (lo.row) {
        auto rows = data_rows(*t);
        if (!rows || lo.row > uint64_t(rows->last_row) - rows->first_row + 1) return fail(vba_failure(VbaError::SubscriptOutOfRange));
        const uint32_t row = rows->first_row + lo.row - 1;
        if (member == "range" && no_args) return range_object(sheet, Rect{row, t->ref.first_col, row, t->ref.last_col});
        return fail(not_supported("ListRow." + member));
    }
    if (member == "range" && no_args)
        return range_object(sheet, Rect{t->ref.first_row, t->ref.first_col, t->ref.last_row, t->ref.last_col});
    if (member == "databodyrange" && no_args) {
        auto rows = data_rows(*t);
        if (!rows) return ObjectRef{};  // Nothing, as Excel gives a table without data rows
        return range_object(sheet, *rows);
    }
    if (member == "headerrowrange" && no_args) {
        if (t->header_row_count == 0) return ObjectRef{};
        return range_object(sheet, Rect{t->ref.first_row, t->ref.first_col, t->ref.first_row, t->ref.last_col});
    }
    if (member == "totalsrowrange" && no_args) {
        if (t->totals_row_count == 0) return ObjectRef{};
        return range_object(sheet, Rect{t->ref.last_row, t->ref.first_col, t->ref.last_row, t->ref.last_col});
    }
    if (member == "listcolumns" && args && args->size() == 1) {
        KV_ASSIGN(c, column_index(vm, *t, args->front()));
        return ObjectRef(LO{sheet, lo.name, c, 0});
    }
    if (member == "listrows" && args && args->size() == 1) {
        KV_ASSIGN(v, vm.eval_expr(args->front()));
        KV_ASSIGN(d, to_f64(v));
        const int64_t i = round_half_even_i64(d);
        auto rows = data_rows(*t);
        if (!rows || i < 1 || uint64_t(i) > uint64_t(rows->last_row) - rows->first_row + 1)
            return fail(vba_failure(VbaError::SubscriptOutOfRange));
        return ObjectRef(LO{sheet, lo.name, 0, uint32_t(i)});
    }
    if (member == "listrows.add") return add_list_row(vm, lo, args);
    return fail(not_supported("ListObject." + member));
}

Result<Variant> detail::list_object_read(Interpreter& vm, const LO& lo, std::span<const std::string> path) {
    KV_ASSIGN(t, table_of(vm, lo));
    if (path.empty()) return fail(vba_failure(VbaError::ObjectRequired));
    const std::string& m = path[0];
    // lo.Range.Address, lo.DataBodyRange.Rows.Count, lo.ListColumns(1).Range.Value: the range
    // the member gives, then the rest of the path read from it.
    if (path.size() > 1 && (m == "range" || m == "databodyrange" || m == "headerrowrange" || m == "totalsrowrange")) {
        KV_ASSIGN(obj, list_object_member(vm, lo, m, nullptr));
        if (obj.is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
        const RangeRef range = std::get<ObjectRef::Range>(obj.v).range;
        return range_member_read(vm, range, path.subspan(1));
    }
    if (path.size() == 1 && (m == "range" || m == "databodyrange" || m == "headerrowrange" || m == "totalsrowrange")) {
        // The range's value, as its default member reads it.
        KV_ASSIGN(obj, list_object_member(vm, lo, m, nullptr));
        if (obj.is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
        return vm.read_range_ref_value(std::get<ObjectRef::Range>(obj.v).range);
    }
    if (lo.column) {
        if (path.size() == 1 && m == "name") return Variant::str(t->columns.size() >= lo.column ? t->columns[lo.column - 1].name : "");
        if (path.size() == 1 && m == "index") return Variant::integer(lo.column);
        return fail(not_supported("ListColumn." + m));
    }
    if (lo.row) {
        if (path.size() == 1 && m == "index") return Variant::integer(lo.row);
        return fail(not_supported("ListRow." + m));
    }
    if (path.size() == 1 && (m == "name" || m == "displayname")) return Variant::str(t->display_name);
    if (path.size() == 1 && m == "showtotals") return Variant::boolean(t->totals_row_count > 0);
    if (path.size() == 1 && m == "showheaders") return Variant::boolean(t->header_row_count > 0);
    if (path.size() == 1 && m == "tablestyle") return Variant::str(t->style_name.value_or(""));
    if (path.size() == 2 && path[1] == "count" && (m == "listcolumns" || m == "listrows")) {
        if (m == "listcolumns") return Variant::integer(int64_t(t->ref.last_col) - t->ref.first_col + 1);
        auto rows = data_rows(*t);
        return Variant::integer(rows ? int64_t(rows->last_row) - rows->first_row + 1 : 0);
    }
    return fail(not_supported("ListObject." + m));
}

Status detail::list_object_assign(Interpreter& vm, const LO& lo, std::span<const std::string> path, const Variant& value) {
    KV_ASSIGN(t, table_of(vm, lo));
    if (path.size() != 1) return fail(not_supported(path.empty() ? std::string("ListObject") : "ListObject." + path[0]));
    const std::string& m = path[0];
    if (lo.column) {
        if (m != "name") return fail(not_supported("ListColumn." + m));
        // A column is renamed through its header cell, which names it.
        if (t->header_row_count == 0) return fail("ListColumn.Name: the table has no header row");
        const std::string text = vba_to_str(value);
        if (text.empty()) return fail("ListColumn.Name: a column name cannot be empty");
        for (size_t i = 0; i < t->columns.size(); ++i)
            if (i + 1 != lo.column && unicode::ascii_iequal(t->columns[i].name, text))
                return fail("ListColumn.Name: the table already has a column named '" + text + "'");
        const uint32_t col = t->ref.first_col + lo.column - 1;
        return vm.set_scalar_range_on_sheet(lo.sheet, Rect{t->ref.first_row, col, t->ref.first_row, col}, Variant::str(text));
    }
    if (lo.row) return fail(not_supported("ListRow." + m));
    if (m == "name" || m == "displayname") {
        const std::string text = vba_to_str(value);
        if (unicode::ascii_iequal(text, t->display_name)) {
            if (text == t->display_name) return {};
        } else {
            if (!valid_table_name(text)) return fail("The table name '" + text + "' is not a valid name (Error 1004)");
            // A name this table gave up earlier may be taken back.
            const std::string lower = unicode::ascii_lower(text);
            if (vm.renamed_tables.count(lower) && find_table(vm, LO{lo.sheet, text, 0, 0}) == t) vm.renamed_tables.erase(lower);
            if (name_taken(vm, text)) return fail("Table name '" + text + "' is already used in this workbook");
        }
        // The table is renamed as a whole: its name and display name, as Excel saves them.
        const std::string old_name = t->name;
        TableEdit edit;
        edit.display_name = text;
        edit.name_follows = true;
        KV_TRY(edit_table_on_sheet(vm.wb, lo.sheet, old_name, edit));
        if (old_name != text) vm.renamed_tables[unicode::ascii_lower(old_name)] = text;
        return {};
    }
    if (m == "tablestyle") {
        TableEdit edit;
        edit.style_name = vba_to_str(value);
        return edit_table_on_sheet(vm.wb, lo.sheet, lo.name, edit);
    }
    return fail(not_supported("ListObject." + m));
}

std::string detail::list_object_type_name(const LO& lo) {
    if (lo.column) return "ListColumn";
    if (lo.row) return "ListRow";
    return "ListObject";
}

}  // namespace korvane::vm
