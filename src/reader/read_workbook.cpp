/*
 * Chooses the reader by the path's extension and opens the file for it. A package goes through
 * open_package to read_workbook_from_archive; for an .ods file the archive is validated and
 * content.xml read here, and ods_parse builds the sheets. Both routes run precheck before the file
 * is opened. The two single-fact queries take no options and work from the workbook part alone.
 */
#include "reader/read_workbook.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "reader/budget.hpp"
#include "reader/defined_names.hpp"
#include "reader/entry_reader.hpp"
#include "reader/ods_reader.hpp"
#include "reader/workbook_part.hpp"
#include "reader/zip_guard.hpp"
#include "zip/zip_reader.hpp"

namespace korvane::reader {

namespace {

// Options valid and nothing already due: the check every entry point makes before it opens
// the file.
Status precheck(const ReadOptions& options) {
    // Validation comes first because the next line builds a budget from these options. That budget
    // is used for one check and dropped; the read itself makes its own.
    if (Status st = options.validate(); !st) return st;
    return ReadBudget::from_options(options).check();
}

// Opens the file read-only, then the archive over it; each failure keeps its own text.
Result<zip::ZipArchive> open_package(const std::string& path) {
    // O_CLOEXEC keeps the descriptor from being inherited by a program the process later starts
    // with exec.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail_os(errno, zip::os_error_text(errno));
    return zip::ZipArchive::open_fd(fd);
}

// Three outcomes: an error when the entry read fails, an empty optional when the part is absent or
// not UTF-8, and otherwise the text. Callers must test both layers.
Result<std::optional<std::string>> workbook_part_text(const std::string& path) {
    auto bytes = read_raw_zip_entry_if_present(path, "xl/workbook.xml");
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!*bytes || !utf8::valid(**bytes)) return std::optional<std::string>();
    return std::move(*bytes);
}

}  // namespace

// Looks only at the final component, so "a.xlsx/b" is Unsupported although its folder has a known
// extension.
InputFormat input_format(std::string_view path) {
    size_t slash = path.find_last_of('/');
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = file.rfind('.');
    // ".xlsx" alone has its dot at 0 and so has no extension, while "b.tar.XLSX" yields "XLSX" and
    // counts as a package.
    if (dot == std::string_view::npos || dot == 0) return InputFormat::Unsupported;
    std::string_view ext = file.substr(dot + 1);
    if (!utf8::valid(ext)) return InputFormat::Unsupported;
    if (unicode::ascii_iequal(ext, "xlsx") || unicode::ascii_iequal(ext, "xlsm")) return InputFormat::Package;
    if (unicode::ascii_iequal(ext, "ods")) return InputFormat::OpenDocument;
    return InputFormat::Unsupported;
}

// Keeps just the sheet of each record; charts, notes and the other extras are destroyed by the
// clear, which also leaves the caller with an empty vector instead of moved-from records.
std::vector<WorkbookSheet> to_loaded_sheets(std::vector<BufferSheet>&& sheets) {
    std::vector<WorkbookSheet> out;
    out.reserve(sheets.size());
    for (auto& s : sheets) out.push_back(std::move(s.sheet));
    sheets.clear();
    return out;
}

// The extension is tested before the file is opened, so an unsupported path gets that message even
// when no such file exists. An .ods path is refused here too, since this result exists only for
// packages.
Result<WorkbookReadResult> read_workbook_buffer_unexpanded(const std::string& path, const ReadOptions& options) {
    if (Status st = precheck(options); !st) return std::unexpected(std::move(st.error()));
    if (input_format(path) != InputFormat::Package) return fail(std::string(kUnsupportedExtension));
    auto archive = open_package(path);
    if (!archive) return std::unexpected(std::move(archive.error()));
    return read_workbook_from_archive(std::move(*archive), options);
}

namespace {

// The loaded sheets of a package: the package assembly's sheets without their extras.
Result<std::vector<WorkbookSheet>> read_xlsx(const std::string& path, const ReadOptions& options) {
    if (Status st = precheck(options); !st) return std::unexpected(std::move(st.error()));
    auto archive = open_package(path);
    if (!archive) return std::unexpected(std::move(archive.error()));
    auto result = read_workbook_from_archive(std::move(*archive), options);
    if (!result) return std::unexpected(std::move(result.error()));
    return to_loaded_sheets(std::move(result->sheets));
}

}  // namespace

// Both cases of the switch that return are complete in themselves; OpenDocument breaks out and
// continues below it.
Result<std::vector<WorkbookSheet>> read_workbook_unexpanded(const std::string& path, const ReadOptions& options) {
    if (Status st = precheck(options); !st) return std::unexpected(std::move(st.error()));
    switch (input_format(path)) {
        case InputFormat::Package:
            return read_xlsx(path, options);
        case InputFormat::OpenDocument:
            break;
        case InputFormat::Unsupported:
            return fail(std::string(kUnsupportedExtension));
    }
    if (Status st = precheck(options); !st) return std::unexpected(std::move(st.error()));
    auto archive = open_package(path);
    if (!archive) return std::unexpected(std::move(archive.error()));
    // The deadline of the read proper runs from here.
    ReadBudget budget = ReadBudget::from_options(options);
    if (Status st = validate_zip_archive_with_budget(*archive, budget); !st)
        return std::unexpected(std::move(st.error()));
    // The content part holds the cells of every sheet: it has the limits of a sheet part.
    auto content = zip_read_text_with_budget(*archive, "content.xml", budget, kSheetXmlLimits);
    if (!content) return std::unexpected(std::move(content.error()));
    if (Status st = budget.check(); !st) return std::unexpected(std::move(st.error()));
    // The same budget goes on into the parse, so a deadline covers reading and parsing together.
    return ods_parse(*content, &budget);
}

Result<bool> xlsx_date1904_for_path(const std::string& path) {
    auto text = workbook_part_text(path);
    if (!text) return std::unexpected(std::move(text.error()));
    // An absent or non-UTF-8 part gives false as a success, not an error.
    return *text ? xlsx_workbook_date1904(**text) : false;
}

Result<std::vector<std::pair<std::string, std::string>>> xlsx_defined_names(const std::string& path) {
    auto text = workbook_part_text(path);
    if (!text) return std::unexpected(std::move(text.error()));
    std::vector<std::pair<std::string, std::string>> out;
    // No usable workbook part means no names, which is also a success.
    if (!*text) return out;
    auto decls = xlsx_defined_name_decls(**text);
    if (!decls) return std::unexpected(std::move(decls.error()));
    out.reserve(decls->size());
    // Just the name and the formula are kept from each declaration; its other fields are dropped
    // with decls.
    for (auto& d : *decls) out.emplace_back(std::move(d.name), std::move(d.formula));
    return out;
}

}  // namespace korvane::reader
