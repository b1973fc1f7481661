// Small packages for the stream tests: a workbook part, its relationships, the worksheet
// parts and an optional shared-string table, written through the ZIP writer into a
// temporary file that is removed with the fixture.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/numtext.hpp"
#include "types/excel_error.hpp"
#include "types/variant.hpp"
#include "zip/zip_writer.hpp"

namespace streamtest {

// A sheet's place in the vector given to write_package sets its ids and its part name, so the
// order of these entries is the order of the workbook.
struct Sheet {
    std::string name;
    std::string xml;  // the whole worksheet part
};

// The rows go in exactly as given, without escaping, so a caller can also place unusual cells or
// filler tags there. An empty string gives a valid sheet with no rows.
inline std::string sheet_xml(const std::string& rows) {
    return "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           "<sheetData>" + rows + "</sheetData></worksheet>";
}

// A string's position in the list is the index by which a cell would refer to it. The texts are
// not escaped, so they must already be valid XML content.
inline std::string shared_xml(const std::vector<std::string>& items) {
    std::string s = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    for (const auto& t : items) s += "<si><t>" + t + "</t></si>";
    return s + "</sst>";
}

struct TempPath {
    std::string path;
    // mkstemp picks a unique name. Its file is removed at once because the final path carries a
    // suffix that the template lacks; nothing exists at that path until a test writes there.
    explicit TempPath(const char* suffix = ".xlsx") {
        // This must be a writable array, since mkstemp replaces the X characters in place.
        char tmpl[] = "/tmp/korvane-stream-test-XXXXXX";
        int fd = mkstemp(tmpl);
        ::close(fd);
        ::unlink(tmpl);
        path = std::string(tmpl) + suffix;
    }
    // If the test never created the file, unlink just fails and the result is ignored.
    ~TempPath() { ::unlink(path.c_str()); }
};

// Writes a package; stored_sheets keeps worksheet parts uncompressed (large, regular parts
// would otherwise trip the guard's compression-ratio limit).
inline void write_package(const std::string& path, const std::vector<Sheet>& sheets,
                          const std::vector<std::string>* shared = nullptr, bool stored_sheets = false,
                          bool omit_parts = false) {
    std::string wb = "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
    std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    // One number ties the three places together: index 0 gives sheetId 1, relationship rId1 and
    // the part worksheets/sheet1.xml, which the loop below must name the same way.
    for (size_t i = 0; i < sheets.size(); ++i) {
        std::string n = std::to_string(i + 1);
        wb += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                "Target=\"worksheets/sheet" + n + ".xml\"/>";
    }
    wb += "</sheets></workbook>";
    rels += "</Relationships>";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto w = korvane::zip::ZipWriter::to_fd(fd);
    (void)w->add_entry("xl/workbook.xml", wb);
    (void)w->add_entry("xl/_rels/workbook.xml.rels", rels);
    if (shared) (void)w->add_entry("xl/sharedStrings.xml", shared_xml(*shared));
    // With omit_parts the workbook and its relationships still name the worksheets, but the
    // archive has no such entries. This is how a test gets a package that opens and then fails
    // when its sheet is read.
    if (!omit_parts) {
        for (size_t i = 0; i < sheets.size(); ++i) {
            auto opt = stored_sheets ? korvane::zip::EntryOptions::stored() : korvane::zip::EntryOptions::deflated(1);
            (void)w->add_entry("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", sheets[i].xml, opt);
        }
    }
    (void)w->finish();
    ::close(fd);
}

// A compact text form of a value: 1, f2.5, 'x', TRUE/FALSE, #N/A, _ for Empty.
inline std::string show(const korvane::types::Variant& v) {
    using korvane::types::Tag;
    // The tag must be checked before the matching accessor is called. The f prefix keeps the float
    // 2.0 apart from the integer 2, and the quotes keep the text 'TRUE' apart from the boolean.
    switch (v.tag()) {
        case Tag::Integer: return std::to_string(v.as_integer());
        case Tag::Float: return "f" + korvane::float_debug(v.as_float());
        case Tag::Str: return "'" + v.as_str() + "'";
        case Tag::Boolean: return v.as_boolean() ? "TRUE" : "FALSE";
        case Tag::Error: return std::string(korvane::types::error_text(v.as_error()));
        case Tag::Empty: return "_";
        default: return "?";
    }
}

// Gives for example "3:[_,#NUM!,' padded ']", or "2:[]" for a row without values. The number comes
// from the caller, so tests can check row numbers as well as contents.
inline std::string show_row(uint32_t number, const std::vector<korvane::types::Variant>& values) {
    std::string s = std::to_string(number) + ":[";
    for (size_t i = 0; i < values.size(); ++i) s += (i ? "," : "") + show(values[i]);
    return s + "]";
}

}  // namespace streamtest
