// .ods writer (see ods_writer.hpp). Each table is the dense rectangle up to the largest row
// and column in use; runs of empty cells and rows are written once with a repetition count,
// so a lone value far down and to the right costs a few elements, not the whole rectangle.
//
// Gathering the cells, writing the rows and compressing the content part each stop at the
// save's cancellation and at the stop signal of the work on this thread (its deadline, an
// interrupt), as the .xlsx pipeline does.
#include "writer/ods_writer.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/numtext.hpp"
#include "base/stop_signal.hpp"
#include "xml/text.hpp"
#include "writer/atomic_output.hpp"
#include "writer/cancellable_writer.hpp"
#include "writer/save_pipeline.hpp"
#include "writer/save_view.hpp"
#include "zip/zip_writer.hpp"
#include "types/dates.hpp"

namespace korvane::writer {
namespace {

constexpr std::string_view kMimetype = "application/vnd.oasis.opendocument.spreadsheet";

constexpr std::string_view kManifest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
    "manifest:version=\"1.2\">\n"
    " <manifest:file-entry manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\" "
    "manifest:version=\"1.2\" manifest:full-path=\"/\"/>\n"
    " <manifest:file-entry manifest:media-type=\"text/xml\" manifest:full-path=\"content.xml\"/>\n"
    "</manifest:manifest>\n";

void empty_cells(std::string& out, uint64_t n) {
    if (n == 0) return;
    if (n == 1) {
        out += "<table:table-cell/>";
        return;
    }
    out += "<table:table-cell table:number-columns-repeated=\"";
    append_uint(out, n);
    out += "\"/>";
}

void number_cell(std::string& out, std::string_view text) {
    out += "<table:table-cell office:value-type=\"float\" office:value=\"";
    out += text;
    out += "\"><text:p>";
    out += text;
    out += "</text:p></table:table-cell>";
}

void string_cell(std::string& out, std::string_view escaped) {
    out += "<table:table-cell office:value-type=\"string\"><text:p>";
    out += escaped;
    out += "</text:p></table:table-cell>";
}

// Whether a value is written as a cell with content.
bool has_content(const types::Variant& v) {
    switch (v.tag()) {
        case types::Tag::Integer:
        case types::Tag::Float:
        case types::Tag::Str:
        case types::Tag::Boolean:
        case types::Tag::Date:
        case types::Tag::Error: return true;
        default: return false;
    }
}

Status append_cell(std::string& out, const types::Variant& v) {
    std::string num;
    switch (v.tag()) {
        case types::Tag::Integer: append_int(num, v.as_integer()); number_cell(out, num); break;
        case types::Tag::Date: types::append_date_serial(num, v.as_date_serial()); number_cell(out, num); break;
        case types::Tag::Float:
            // NaN and the infinities are not numbers a reader accepts: the error's text.
            if (!std::isfinite(v.as_float())) {
                string_cell(out, "#NUM!");
            } else {
                append_float_display(num, v.as_float());
                number_cell(out, num);
            }
            break;
        case types::Tag::Boolean:
            out += v.as_boolean() ? "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\">"
                                    "<text:p>TRUE</text:p></table:table-cell>"
                                  : "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"false\">"
                                    "<text:p>FALSE</text:p></table:table-cell>";
            break;
        case types::Tag::Str: {
            if (auto st = reader::check_xml_text(v.as_str(), "cell text"); !st) return st;
            string_cell(out, reader::xml_escape(v.as_str()));
            break;
        }
        case types::Tag::Error: string_cell(out, types::error_text(v.as_error())); break;
        default: break;
    }
    return {};
}

void empty_rows(std::string& out, uint64_t rows, uint32_t columns) {
    if (rows == 0) return;
    out += "<table:table-row";
    if (rows > 1) {
        out += " table:number-rows-repeated=\"";
        append_uint(out, rows);
        out += '"';
    }
    out += '>';
    empty_cells(out, columns);
    out += "</table:table-row>\n";
}

// Cells written between two looks at the stop: a few microseconds of work.
constexpr size_t kCellsPerStopCheck = 256;
// Bytes of the content part compressed between two looks at the stop.
constexpr size_t kContentPiece = size_t{1} << 20;

Status append_table(std::string& out, const SaveView& view, const std::string& key) {
    const SheetOrigin* origin = view.origin(key);
    const std::string& name = origin && origin->display_name ? *origin->display_name : key;
    if (auto st = reader::check_xml_text(name, "sheet name"); !st) return st;
    out += "<table:table table:name=\"";
    reader::append_xml_escaped(out, name);
    out += "\">\n";
    struct Cell {
        uint64_t key;
        const types::Variant* value;
    };
    std::vector<Cell> cells;
    uint32_t max_row = 0, max_col = 0;
    // The visit cannot be cut short: once the work must stop, the rest of it only counts.
    bool stopped = false;
    uint64_t visited = 0;
    if (view.has_cells(key)) {
        view.visit_cells(key, [&](uint32_t row, uint32_t col, const types::CellContent& c) {
            if (stopped || (++visited % kCellsPerStopUnit == 0 && stop_requested())) {
                stopped = true;
                return;
            }
            max_row = std::max(max_row, row);
            max_col = std::max(max_col, col);
            if (row != 0 && col != 0 && has_content(c.value)) cells.push_back({(uint64_t(row) << 32) | col, &c.value});
        });
    }
    KV_TRY(save_stop_check(view.cancel_flag()));
    std::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.key < b.key; });
    KV_TRY(save_stop_check(view.cancel_flag()));
    uint32_t next_row = 1;
    size_t i = 0;
    size_t next_check = kCellsPerStopCheck;
    while (i < cells.size()) {
        if (i >= next_check) {
            KV_TRY(save_stop_check(view.cancel_flag()));
            next_check = i + kCellsPerStopCheck;
        }
        uint32_t row = static_cast<uint32_t>(cells[i].key >> 32);
        empty_rows(out, row - next_row, max_col);
        out += "<table:table-row>";
        uint32_t next_col = 1;
        for (; i < cells.size() && static_cast<uint32_t>(cells[i].key >> 32) == row; ++i) {
            uint32_t col = static_cast<uint32_t>(cells[i].key);
            empty_cells(out, col - next_col);
            if (auto st = append_cell(out, *cells[i].value); !st) return st;
            next_col = col + 1;
        }
        empty_cells(out, uint64_t(max_col) + 1 - next_col);
        out += "</table:table-row>\n";
        next_row = row + 1;
    }
    empty_rows(out, uint64_t(max_row) + 1 - next_row, max_col);
    out += "</table:table>\n";
    return {};
}

}  // namespace

Result<std::string> build_ods_package(const SaveView& view) {
    std::string content =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">\n"
        "<office:body><office:spreadsheet>\n";
    KV_TRY(save_stop_check(view.cancel_flag()));
    KV_TRY(check_sheet_cell_counts(view));
    for (const auto& key : view.sheet_keys()) KV_TRY(append_table(content, view, key));
    content += "</office:spreadsheet></office:body>\n</office:document-content>\n";

    auto zip = zip::ZipWriter::to_memory();
    KV_TRY(zip.add_entry("mimetype", kMimetype, zip::EntryOptions::stored()));
    KV_TRY(zip.add_entry("META-INF/manifest.xml", kManifest, zip::EntryOptions::deflated(-1)));
    KV_TRY(zip.begin_entry("content.xml", zip::EntryOptions::deflated(-1)));
    for (std::string_view rest = content; !rest.empty();) {
        KV_TRY(save_stop_check(view.cancel_flag()));
        const std::string_view piece = rest.substr(0, kContentPiece);
        KV_TRY(zip.write(piece));
        rest.remove_prefix(piece.size());
    }
    KV_TRY(zip.end_entry());
    KV_TRY(zip.finish());
    return zip.take_bytes();
}

Status save_ods_impl(const SaveView& view, const std::string& output_path) {
    auto bytes = build_ods_package(view);
    if (!bytes) return fail(bytes.error());
    KV_TRY(save_stop_check(view.cancel_flag()));
    return write_output_atomically(output_path, *bytes);
}

}  // namespace korvane::writer
