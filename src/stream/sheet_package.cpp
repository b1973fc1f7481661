/*
 * Streams a single-sheet .xlsx package through a zip writer to a file descriptor, holding the XML
 * of one row at a time. start writes the fixed parts and leaves the worksheet entry open,
 * write_row appends rows to it while widening the used range and noting date formats, and finish
 * writes the final range over the head, closes the sheet and adds the style sheet. The style sheet
 * comes last because only then is it known whether a value needed a date format. Rows must arrive
 * in ascending order, between start and one call of finish.
 */
#include "stream/sheet_package.hpp"

#include <algorithm>
#include <cmath>

#include "base/numtext.hpp"
#include "xml/text.hpp"
#include "types/a1.hpp"
#include "types/excel_error.hpp"
#include "writer/style_tables.hpp"
#include "zip/zip_writer.hpp"

namespace korvane::stream {

// Declares the style sheet up front although finish adds it last, so every finished package must
// contain that part.
const std::string_view kContentTypesXml =
    "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "<Override PartName=\"/xl/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/></Types>";

const std::string_view kRootRelsXml =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/></Relationships>";

// The sheet's r:id has to match the worksheet relationship in kWorkbookRelsXml, whose target in
// turn has to match kSheetEntry.
const std::string_view kWorkbookXml =
    "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";

const std::string_view kWorkbookRelsXml =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/></Relationships>";

// Stops before the dimension element: sheet_head appends that and the opening sheetData tag, which
// kSheetClosing later closes together with the worksheet.
const std::string_view kSheetOpening =
    "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";

const std::string_view kSheetClosing = "</sheetData></worksheet>";

// The cellXfs entries stand in the order of CellStyle, because a cell's s attribute is the
// enumerator's number: Date is 1 and picks format 164, DateTime is 2 and picks 165, Time is 3 and
// Elapsed is 4. A new style needs its entry at the same position here and a higher count.
const std::string_view kDatedStylesheet =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n"
    "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"yyyy-mm-dd h:mm:ss\"/></numFmts>\n"
    "<fonts><font/></fonts>\n"
    "<fills><fill><patternFill/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>\n"
    "<borders><border/></borders>\n"
    "<cellStyleXfs><xf/></cellStyleXfs>\n"
    "<cellXfs count=\"5\"><xf/><xf numFmtId=\"164\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"165\" applyNumberFormat=\"1\"/><xf numFmtId=\"21\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"46\" applyNumberFormat=\"1\"/></cellXfs>\n"
    "<cellStyles><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>\n"
    "</styleSheet>\n";

namespace {

constexpr std::string_view kSheetEntry = "xl/worksheets/sheet1.xml";

zip::EntryOptions entry_options() { return zip::EntryOptions::deflated(-1); }

// Room for the widest reference the writer can reach: "A1:" and a column of up to seven
// letters (32-bit column numbers) with a row of up to twenty digits.
constexpr size_t kDimensionRefRoom = 30;

// The worksheet's head up to <sheetData>, with the used range padded by blanks to a fixed
// length so that the final range can be written over the first one.
std::string sheet_head(std::string_view ref) {
    std::string out(kSheetOpening);
    out += "<dimension ref=\"";
    out += ref;
    out += "\"/>";
    // Blanks between elements carry no data, so they can absorb the difference in length: "A1" is
    // followed by 28 and "B2:D5" by 25, and both heads take the same number of bytes. A ref longer
    // than kDimensionRefRoom would make this unsigned subtraction wrap.
    out.append(kDimensionRefRoom - ref.size(), ' ');
    out += "<sheetData>";
    return out;
}

// Leaves the start tag open so that the caller can still add a t attribute before closing it.
void open_cell(std::string& out, std::string_view ref, CellStyle style = CellStyle::Default) {
    out += "<c r=\"";
    out += ref;
    out += '"';
    if (style != CellStyle::Default) {
        out += " s=\"";
        // Writes one digit, which is enough for style numbers up to 9.
        out += char('0' + int(style));
        out += '"';
    }
}

// Writes a cell whose content goes in a v element. body appends the content straight to out and
// must do any escaping itself; an empty t leaves the attribute out, which makes the cell a number.
void value_cell(std::string& out, std::string_view ref, std::string_view t, auto&& body,
                CellStyle style = CellStyle::Default) {
    open_cell(out, ref, style);
    if (!t.empty()) {
        out += " t=\"";
        out += t;
        out += '"';
    }
    out += "><v>";
    body();
    out += "</v></c>";
}

}  // namespace

// Appends one row element to out without clearing it. Each cell's column comes from its index in
// values, so with n = 5 the value at index 2 becomes C5 even when the two before it are empty.
// Styles reach only integers and finite floats; the other kinds are written in the default format.
void append_row_xml(std::string& out, uint64_t n, std::span<const types::Variant> values,
                    std::span<const CellStyle> styles) {
    using types::Tag;
    out += "<row r=\"";
    append_uint(out, n);
    out += "\">";
    std::string ref;
    for (size_t i = 0; i < values.size(); ++i) {
        const types::Variant& v = values[i];
        // An empty value writes no cell but still takes up its column. A row of nothing but empty
        // values becomes a row element without cells.
        if (v.is_empty()) continue;
        ref.clear();
        types::append_col_letters(ref, static_cast<uint32_t>(i + 1));
        append_uint(ref, n);
        // styles may be empty or shorter than values; the values past its end get the default
        // format.
        const CellStyle style = i < styles.size() ? styles[i] : CellStyle::Default;
        switch (v.tag()) {
            case Tag::Integer:
                value_cell(out, ref, "", [&] { append_int(out, v.as_integer()); }, style);
                break;
            case Tag::Float:
                // Infinity and NaN have no numeric form in a cell, so they are written as an error
                // cell with the text of ExcelError::Num.
                if (std::isfinite(v.as_float()))
                    value_cell(out, ref, "", [&] { append_float_display(out, v.as_float()); }, style);
                else
                    value_cell(out, ref, "e", [&] { out += types::error_text(types::ExcelError::Num); });
                break;
            case Tag::Str:
                // Text is stored in the cell itself, so no shared-string part has to be collected
                // while streaming. xml:space="preserve" keeps leading and trailing blanks.
                open_cell(out, ref);
                out += " t=\"inlineStr\"><is><t xml:space=\"preserve\">";
                reader::append_xml_escaped_cell_text(out, v.as_str());
                out += "</t></is></c>";
                break;
            case Tag::Boolean:
                value_cell(out, ref, "b", [&] { out += v.as_boolean() ? '1' : '0'; });
                break;
            case Tag::Error:
                value_cell(out, ref, "e", [&] { reader::append_xml_escaped(out, types::error_text(v.as_error())); });
                break;
            default:
                // The writer admits only the six kinds above.
                throw InternalFailure("stream writer row holds a value of an unsupported kind");
        }
    }
    out += "</row>";
}

SheetPackageWriter::SheetPackageWriter(std::unique_ptr<zip::ZipWriter> zip) : zip_(std::move(zip)) {}
SheetPackageWriter::SheetPackageWriter(SheetPackageWriter&&) noexcept = default;
SheetPackageWriter& SheetPackageWriter::operator=(SheetPackageWriter&&) noexcept = default;
// Defaulted here, where zip_writer.hpp is included, because destroying the unique_ptr needs the
// complete ZipWriter type.
SheetPackageWriter::~SheetPackageWriter() = default;

// On success the worksheet entry is still open, ready for write_row. The first failing step ends
// the start and its error is returned.
Result<SheetPackageWriter> SheetPackageWriter::start(int fd) {
    auto zw = zip::ZipWriter::to_fd(fd);
    if (!zw) return fail(std::move(zw.error()));
    auto zip = std::make_unique<zip::ZipWriter>(std::move(*zw));
    const zip::EntryOptions opt = entry_options();
    if (auto st = zip->add_entry("[Content_Types].xml", kContentTypesXml, opt); !st) return fail(std::move(st.error()));
    if (auto st = zip->add_entry("_rels/.rels", kRootRelsXml, opt); !st) return fail(std::move(st.error()));
    if (auto st = zip->add_entry("xl/workbook.xml", kWorkbookXml, opt); !st) return fail(std::move(st.error()));
    if (auto st = zip->add_entry("xl/_rels/workbook.xml.rels", kWorkbookRelsXml, opt); !st)
        return fail(std::move(st.error()));
    if (auto st = zip->begin_entry(kSheetEntry, opt); !st) return fail(std::move(st.error()));
    // The used range is known only when the last row is in: the head goes out as a piece that
    // finish() overwrites.
    if (auto st = zip->write_patchable(sheet_head("A1")); !st) return fail(std::move(st.error()));
    return SheetPackageWriter(std::move(zip));
}

// Builds the row in xml_, which is reused from call to call, and extends the used range by the
// cells actually written. A row with only empty values is written but leaves the range alone.
Status SheetPackageWriter::write_row(uint64_t n, std::span<const types::Variant> values,
                                     std::span<const CellStyle> styles) {
    xml_.clear();
    append_row_xml(xml_, n, values, styles);
    // Once set, dated_ stays set, since one formatted value anywhere in the sheet calls for the
    // dated style sheet.
    for (CellStyle s : styles) dated_ = dated_ || s != CellStyle::Default;
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i].is_empty()) continue;
        const auto col = static_cast<uint32_t>(i + 1);
        if (!any_cell_) {
            first_row_ = n;
            min_col_ = max_col_ = col;
            any_cell_ = true;
        }
        min_col_ = std::min(min_col_, col);
        max_col_ = std::max(max_col_, col);
        // Takes the latest row without comparing, just as first_row_ keeps the first one seen;
        // both are right only while n ascends.
        last_row_ = n;
    }
    return zip_->write(xml_);
}

// Gives the smallest rectangle around the written cells. Cells B2 and D5 give "B2:D5", B2 alone
// gives "B2", and a sheet without cells gives "A1". The two column bounds may come from different
// rows.
std::string SheetPackageWriter::used_range() const {
    if (!any_cell_) return "A1";
    std::string ref;
    types::append_col_letters(ref, min_col_);
    append_uint(ref, first_row_);
    if (first_row_ == last_row_ && min_col_ == max_col_) return ref;
    ref += ':';
    types::append_col_letters(ref, max_col_);
    append_uint(ref, last_row_);
    return ref;
}

Status SheetPackageWriter::finish() {
    // The new head has the length of the one start wrote, so it replaces that piece without
    // shifting the rows after it.
    if (auto st = zip_->patch_piece(sheet_head(used_range())); !st) return st;
    if (auto st = zip_->write(kSheetClosing); !st) return st;
    // The worksheet entry has to be ended before the style sheet can be added as the next one.
    if (auto st = zip_->end_entry(); !st) return st;
    // The same minimal style sheet as the workbook writer's for a workbook without styles, with
    // the date formats once a value used one.
    const std::string_view styles = dated_ ? kDatedStylesheet : writer::kDefaultStylesheet;
    if (auto st = zip_->add_entry("xl/styles.xml", styles, entry_options()); !st) return st;
    return zip_->finish();
}

}  // namespace korvane::stream
