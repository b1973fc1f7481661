// Loading a workbook into the model: the reader's per-sheet records move into the sheets'
// tables; code names and simple defined names come from the package's own parts.
#include <algorithm>
#include <filesystem>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "formula/ast.hpp"
#include "formula/parser.hpp"
#include "model/workbook_read.hpp"
#include "model/model_internal.hpp"
#include "model/workbook.hpp"
#include "reader/reader.hpp"
#include "xml/attrs.hpp"
#include "xml/spans.hpp"
#include "zip/zip_reader.hpp"
#include "types/a1.hpp"

namespace korvane::model {

namespace {

std::string cannot_read(std::string_view path, std::string_view e) {
    std::string m = "cannot read '";
    m += path;
    m += "': ";
    m += e;
    return m;
}

// The extension of the path's last component, without the dot.
std::string extension_of(const std::string& path) {
    std::filesystem::path p(path);
    std::string ext = p.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return ext;
}

bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_';
}

// Whether a cell of the rectangle other than its anchor is among the marked cells (the empty
// calculate marker, a text kept in the cell).
bool marks_cells_of(const reader::CoordMap<bool>& markers, const reader::CellRect& r, CellCoord anchor) {
    if (markers.empty()) return false;
    // The markers are in row-major order: those from the rectangle's first cell to its last.
    const uint64_t from = CellCoord{r.first_row, r.first_col}.key(), to = CellCoord{r.last_row, r.last_col}.key();
    auto it = std::lower_bound(markers.begin(), markers.end(), from, [](const auto& e, uint64_t k) { return e.key < k; });
    for (; it != markers.end() && it->key <= to; ++it) {
        const CellCoord c = it->coord();
        if (c.col >= r.first_col && c.col <= r.last_col && c != anchor) return true;
    }
    return false;
}

// The array formulas the file records, each under an anchor that holds its formula text and
// is the top-left cell of a rectangle inside the sheet: the record, and the rectangle as the
// anchor's spill, so that the values the file wrote there are the formula's own.
void record_array_formulas(SheetContent& content, const reader::WorkbookSheet& rec) {
    for (const auto& e : rec.array_formulas) {
        const CellCoord anchor = e.coord();
        const reader::CellRect& r = e.value.ref;
        if (!rec.formulas.contains(anchor) || r.first_row != anchor.row || r.first_col != anchor.col) continue;
        if (r.last_row > kMaxRows || r.last_col > kMaxCols || r.last_row < r.first_row || r.last_col < r.first_col) continue;
        ArrayFormula f{Rect{r.first_row, r.first_col, r.last_row, r.last_col}, e.value.dynamic(), e.value.cell_metadata,
                       e.value.always_calculate, e.value.calculate, marks_cells_of(rec.calculate_markers, r, anchor),
                       marks_cells_of(rec.texts_in_cell, r, anchor)};
        SpillRect spill;
        spill.anchor_row = anchor.row;
        spill.anchor_col = anchor.col;
        spill.rows = f.ref.rows();
        spill.cols = f.ref.cols();
        content.array_formulas.emplace(anchor, f);
        content.spills.emplace(anchor, spill);
    }
}

}  // namespace

Result<std::vector<std::string>> Workbook::load_workbook_file(const std::string& path) {
    return load_workbook_file(path, reader::ReadOptions{uint64_t(2147483648ull), std::nullopt, nullptr,
                                                        reader::ExternalLinkPolicy::Preserve});
}

Result<std::vector<std::string>> Workbook::load_workbook_file(const std::string& path, uint8_t external_links) {
    return load_workbook_file(path, reader::ReadOptions{uint64_t(2147483648ull), std::nullopt, nullptr,
                                                        static_cast<reader::ExternalLinkPolicy>(external_links)});
}

Result<std::vector<std::string>> Workbook::load_workbook_file(const std::string& path, const reader::ReadOptions& options) {
    std::filesystem::path p(path);
    if (p.has_filename()) {
        std::string name = p.filename().string();
        if (utf8::valid(name)) {
            workbook_file_name = name;
        } else {
            // Invalid bytes become U+FFFD.
            std::string fixed;
            size_t i = 0;
            while (i < name.size()) {
                size_t before = i;
                char32_t cp = utf8::next(name, i);
                if (i == before) ++i;
                utf8::append(fixed, cp);
            }
            workbook_file_name = std::move(fixed);
        }
    }
    source_path = path;
    external_links_policy = static_cast<uint8_t>(options.external_links);

    // A read failure names the file; it keeps the reader's code for a cancellation, a deadline
    // or a work budget (and the operating system's error number of a file that cannot be
    // opened) and is an input-output failure otherwise.
    auto read_failure = [&](Failure f) {
        const bool kept = f.is(FailureCode::ReaderCanceled) || f.is(FailureCode::ReaderTimeout) ||
                          f.is(FailureCode::ReaderBudget) || f.is(FailureCode::Io);
        return fail(kept ? f.code : FailureCode::Io, cannot_read(path, f), kept ? f.detail : 0);
    };
    // The read's own budget checks its deadline and cancellation while it reads; this one, made
    // with the same options now, checks them again once the sheets are in the model.
    const reader::ReadBudget budget = reader::ReadBudget::from_options(options);
    std::vector<reader::WorkbookSheet> sheets;
    std::vector<reader::XlsxDefinedName> decls;
    std::vector<reader::OtherSheetDecl> others;
    bool is1904 = false;
    const reader::InputFormat format = reader::input_format(path);
    if (format == reader::InputFormat::Unsupported) return fail(FailureCode::Io, std::string(reader::kUnsupportedExtension));
    if (format == reader::InputFormat::OpenDocument) {
        auto r = model::read_workbook(path, options);
        if (!r) return read_failure(std::move(r.error()));
        sheets = std::move(*r);
    } else {
        auto r = model::read_workbook_buffer(path, options);
        if (!r) return read_failure(std::move(r.error()));
        sheets.reserve(r->sheets.size());
        for (auto& b : r->sheets) sheets.push_back(std::move(b.sheet));
        decls = std::move(r->defined_names);
        is1904 = r->date1904;
        others = std::move(r->other_sheets);
    }
    if (sheets.empty()) return fail("Workbook has no sheets");
    date1904 = is1904;
    auto keys = populate_from_sheets(std::move(sheets));
    if (Status st = budget.check(); !st) return read_failure(std::move(st.error()));
    // The sheets that are not worksheets first: a sheet-scoped name counts them among the tabs.
    other_sheets = std::move(others);
    load_simple_defined_names_from_decls(decls);
    unmodelled_keys_.clear();
    for (const auto& o : other_sheets) unmodelled_keys_.insert(sheet_key(o.decl.name));
    if (format == reader::InputFormat::Package)
        if (Status st = load_sheet_code_names(path); !st) return fail(FailureCode::Io, std::move(st.error()));
    // An .ods file's date and time cells carry their formats in no style sheet a save could
    // copy: a save writes them as formats of its own, so that the cells stay dates.
    if (format == reader::InputFormat::OpenDocument)
        for (auto& [key, s] : sheets_) s.number_format_edits = s.number_formats;
    // A loaded file's formula cells hold the values it stored; nothing was written since.
    formulas_stale = false;
    return keys;
}

std::vector<std::string> Workbook::populate_from_sheets(std::vector<reader::WorkbookSheet> records) {
    if (records.empty()) throw InternalFailure("populate_from_sheets needs at least one sheet");
    sheets_.clear();
    order_.clear();
    workbook_names.clear();
    names_defined_since_load.clear();
    undo_.clear();
    redo_.clear();
    transaction_.reset();
    tiles_.clear();
    std::vector<std::string> keys;
    for (auto& rec : records) {
        ensure_sheet_at(rec.name, std::nullopt);
        std::string key = sheet_key(rec.name);
        Sheet& s = sheets_.at(key);
        rec.cells.normalize();
        rec.formulas.normalize();
        // Both maps are in row-major order: walk them together.
        CellStore::Appender cells = s.content.cells.appender();
        {
            // Cells per block, counted over runs of the row-major input.
            std::unordered_map<uint64_t, size_t> counts;
            uint64_t run_block = UINT64_MAX;
            size_t run = 0;
            auto count = [&](uint64_t key) {
                CellCoord c = CellCoord::from_key(key);
                if (c.row == 0 || c.col == 0) return;
                uint64_t b = (uint64_t(tile_of(c.row)) << 32) | tile_of(c.col);
                if (b != run_block) {
                    if (run) counts[run_block] += run;
                    run_block = b;
                    run = 0;
                }
                ++run;
            };
            for (const auto& e : rec.cells) count(e.key);
            for (const auto& e : rec.formulas) count(e.key);
            if (run) counts[run_block] += run;
            for (const auto& [k, n] : counts) cells.expect(uint32_t(k >> 32), uint32_t(k), n);
        }
        record_array_formulas(s.content, rec);
        for (const auto& e : rec.value_metadata)
            s.content.value_metadata.emplace_hint(s.content.value_metadata.end(), e.coord(), e.value);
        // A formula the file stores without array flags (no t="array", no dynamic-array cell
        // metadata) was written by a program that shows it as one value: a legacy formula.
        auto kind_of = [&](CellCoord c) {
            return rec.array_formulas.contains(c) || rec.plain_formula_metadata.contains(c) ? types::FormulaKind::Dynamic
                                                                                            : types::FormulaKind::Legacy;
        };
        // A formula cell keeps how the file stored it: its ca attribute, a text result in the cell.
        auto formula_cell = [&](CellCoord c, Variant value, std::string text) {
            CellContent cell(std::move(value), std::move(text), kind_of(c));
            cell.set_file_marks(rec.calculated_formulas.contains(c), rec.texts_in_cell.contains(c));
            return cell;
        };
        auto f = rec.formulas.begin();
        auto fend = rec.formulas.end();
        for (auto& e : rec.cells) {
            while (f != fend && f->key < e.key) {
                CellCoord fc = f->coord();
                cells.add(fc.row, fc.col, formula_cell(fc, Variant(), std::move(f->value)));
                ++f;
            }
            CellCoord c = e.coord();
            if (f != fend && f->key == e.key) {
                cells.add(c.row, c.col, formula_cell(c, std::move(e.value), std::move(f->value)));
                ++f;
            } else {
                cells.add(c.row, c.col, CellContent(std::move(e.value)));
            }
        }
        for (; f != fend; ++f) {
            CellCoord fc = f->coord();
            cells.add(fc.row, fc.col, formula_cell(fc, Variant(), std::move(f->value)));
        }
        // The record's cells are moved out: free them now, not after the last sheet.
        rec.cells = {};
        rec.formulas = {};

        if (!rec.merged.empty()) s.merged = std::move(rec.merged);
        if (!rec.xf_indices.empty()) {
            s.source_styles.clear();
            for (auto& e : rec.xf_indices) s.source_styles.emplace_hint(s.source_styles.end(), e.coord(), e.value);
        }
        if (!rec.number_formats.empty()) {
            s.number_formats.clear();
            for (auto& e : rec.number_formats) s.number_formats.emplace_hint(s.number_formats.end(), e.coord(), std::move(e.value));
        }
        if (!rec.hidden_rows.empty() || !rec.hidden_columns.empty()) {
            SheetVisibility v;
            for (auto& iv : rec.hidden_rows) v.hidden_rows.push_back({iv.first, iv.last});
            for (auto& iv : rec.hidden_columns) v.hidden_cols.push_back({iv.first, iv.last});
            s.visibility = std::move(v);
        }
        if (!rec.row_heights.empty()) s.row_heights = std::move(rec.row_heights);
        if (!rec.column_widths.empty()) s.column_widths = std::move(rec.column_widths);
        if (!rec.row_styles.empty()) s.row_styles = std::move(rec.row_styles);
        if (!rec.column_styles.empty()) s.column_styles = std::move(rec.column_styles);
        if (!rec.outline.empty()) s.outline = std::move(rec.outline);
        if (!rec.tables.empty()) s.tables = std::move(rec.tables);
        if (!rec.data_validations.empty()) s.data_validations = std::move(rec.data_validations);
        if (!rec.conditional_format_ranges.empty()) s.conditional_format_areas = std::move(rec.conditional_format_ranges);
        if (!rec.comment_cells.empty()) s.comment_cells = std::set<CellCoord>(rec.comment_cells.begin(), rec.comment_cells.end());
        if (rec.autofilter) s.autofilter = std::move(rec.autofilter);
        if (rec.state && *rec.state == "hidden") s.state = SheetState::Hidden;
        else if (rec.state && *rec.state == "veryHidden") s.state = SheetState::VeryHidden;
        s.origin = WorksheetOrigin{rec.sheet_id, rec.relationship_id, rec.part_path, rec.name, rec.name};
        keys.push_back(key);
    }
    cell_index_stale = true;
    active_ = keys.front();
    return keys;
}

namespace {

// True when the text holds the start tag of an element of local name "sheetData".
bool has_sheet_data_tag(std::string_view text) {
    for (size_t at = text.find("sheetData"); at != std::string_view::npos; at = text.find("sheetData", at + 1)) {
        size_t i = at;
        while (i > 0 && (is_name_byte(text[i - 1]) || text[i - 1] == '-' || text[i - 1] == '.')) --i;
        if (i > 0 && text[i - 1] == '<') return true;
    }
    return false;
}

// The sheetPr element of a worksheet part: read until the element is complete, or until the
// sheet data begins (sheetPr comes before it), or to the end of the entry. A part that loaded
// reads the same as whole; only the cells of a large sheet are not inflated a second time.
Result<std::optional<std::string>> read_sheet_pr(const zip::ZipArchive& archive, const std::string& part) {
    auto idx = archive.index_of(part);
    if (!idx) return std::optional<std::string>();
    auto entry = archive.open_entry(*idx);
    if (!entry) return std::optional<std::string>();
    std::string text;
    char buf[16384];
    while (true) {
        auto got = entry->read(buf, sizeof buf);
        if (!got) return fail(std::move(got.error()));
        text.append(buf, *got);
        bool done = *got == 0;
        if (!done && !has_sheet_data_tag(text) && !reader::extract_raw_element(text, "sheetPr")) continue;
        // Up to the sheet data the text ends inside markup at most; an incomplete character
        // at the cut is not a fault of the part.
        size_t cut = text.find("sheetData");
        std::string_view head = std::string_view(text).substr(0, cut == std::string::npos ? text.size() : cut);
        if (!utf8::valid(head)) return std::optional<std::string>();
        auto pr = reader::extract_raw_element(head, "sheetPr");
        if (!pr) return std::optional<std::string>();
        return std::optional<std::string>(std::move(*pr));
    }
}

}  // namespace

Status Workbook::load_sheet_code_names(const std::string& path) {
    for (auto& [k, s] : sheets_) s.code_name.reset();
    std::string ext = extension_of(path);
    if (!utf8::valid(ext) || utf8::count(ext) != 4) return {};
    std::string low = unicode::ascii_lower(ext);
    if (low != "xlsx" && low != "xlsm") return {};
    std::optional<zip::ZipArchive> archive;
    for (auto& [key, s] : sheets_) {
        if (!s.origin.part_path) continue;
        if (!archive) {
            // Opened and checked once for all sheets.
            auto opened = zip::ZipArchive::open_file(path);
            if (!opened) return fail(std::move(opened.error()));
            KV_TRY(reader::validate_zip_archive(*opened));
            archive.emplace(std::move(*opened));
        }
        KV_ASSIGN(pr, read_sheet_pr(*archive, *s.origin.part_path));
        if (!pr) continue;
        std::optional<std::string> code = reader::xml_attr_value(*pr, "codeName");
        if (!code) {
            if (auto child = reader::extract_raw_element(*pr, "codeName")) code = reader::xml_attr_value(*child, "val");
        }
        if (code && !code->empty()) s.code_name = std::move(*code);
    }
    return {};
}

Status Workbook::load_simple_defined_names(const std::string& path) {
    workbook_names.clear();
    for (auto& [k, s] : sheets_) {
        s.scope_names.clear();
        s.scope_names_written_as.clear();
    }
    auto content = reader::read_raw_zip_entry_if_present(path, "xl/workbook.xml");
    if (!content) return fail(cannot_read(path, content.error()));
    if (!*content || !utf8::valid(**content)) return {};
    auto decls = reader::xlsx_defined_name_decls(**content);
    if (!decls) return fail(std::move(decls.error()));
    load_simple_defined_names_from_decls(*decls);
    return {};
}

namespace {

// Every name whose text a formula can read: a cell or range address, or any formula text (a
// dynamic range built with OFFSET or INDEX, a constant, a calculation, #REF! where its cells
// were deleted). Formulas using such names compute as a spreadsheet program computes them, and
// row, column and sheet edits rewrite their texts as they rewrite formulas. A text that does
// not parse (a reference into another workbook, a list of areas) stays out: a formula naming
// it gives #NAME?.
bool is_formula_name_text(std::string_view text) {
    if (text.empty()) return false;
    if (formula::parser::parse(text)) return true;
    // A bare range (B2:C3) reads as one without a sheet.
    return text.find('!') == std::string_view::npos && text.find_first_not_of(
        "$:0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") == std::string_view::npos &&
           types::parse_range_addr(text);
}

}  // namespace

void Workbook::load_simple_defined_names_from_decls(const std::vector<reader::XlsxDefinedName>& decls) {
    workbook_names.clear();
    names_defined_since_load.clear();
    for (auto& [k, s] : sheets_) {
        s.scope_names.clear();
        s.scope_names_written_as.clear();
    }
    for (const auto& d : decls) {
        std::string_view t = unicode::trim(d.formula);
        while (!t.empty() && t.front() == '=') t.remove_prefix(1);
        t = unicode::trim(t);
        if (!is_formula_name_text(t)) continue;
        std::string key = unicode::ascii_lower(d.name);
        if (d.local_sheet_id) {
            // The id is a tab position among all the file's sheets, chart sheets included. A
            // name scoped to a chart, dialog or macro sheet has no worksheet here; the save
            // carries it from the file as it was.
            const auto index = reader::worksheet_index_of_local_sheet(*d.local_sheet_id, other_sheets, order_.size());
            if (!index) continue;
            Sheet* s = sheet_mut(order_[*index]);
            if (s) {
                s->scope_names_written_as[key] = d.name;
                s->scope_names[key] = std::string(t);
            }
        } else {
            workbook_names[key] = std::string(t);
        }
    }
}

Result<std::map<std::string, std::string>> Workbook::defined_names() const {
    std::map<std::string, std::string> out;
    if (!source_path) return out;
    auto content = reader::read_raw_zip_entry_if_present(*source_path, "xl/workbook.xml");
    if (!content) return fail(cannot_read(*source_path, content.error()));
    if (!*content || !utf8::valid(**content)) return out;
    auto decls = reader::xlsx_defined_name_decls(**content);
    if (!decls) return fail(std::move(decls.error()));
    for (auto& d : *decls) out[d.name] = d.formula;
    return out;
}

Status Workbook::set_sheet_named_range(std::string_view sheet_name, std::string_view name, std::string_view address) {
    // The sheet is found by the sheet-key rule, so a name with non-ASCII capitals finds it.
    Sheet* s = sheet_mut(sheet_key(sheet_name));
    if (!s) {
        std::string m = "Sheet '";
        m += sheet_name;
        m += "' not found";
        return fail_unresolved(Unresolved::SheetName, std::move(m));
    }
    if (unicode::trim(name).empty()) return fail("named range name must not be empty");
    if (!types::parse_range_addr(address)) return fail("invalid named range address: " + std::string(address));
    s->scope_names_written_as[unicode::ascii_lower(name)] = std::string(name);
    s->scope_names[unicode::ascii_lower(name)] = std::string(address);
    full_recalc_required = true;
    return {};
}

}  // namespace korvane::model
