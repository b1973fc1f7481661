// Archive check before publish (see archive_check.hpp).
#include "writer/archive_check.hpp"

#include <string_view>

#include "zip/zip_reader.hpp"

namespace korvane::writer {

// Stops at the first failure, with [Content_Types].xml tried before xl/workbook.xml; the XML
// itself is not parsed.
Status validate_xlsx_archive_before_publish(const std::string& path) {
    auto archive = zip::ZipArchive::open_file(path);
    if (!archive) return fail(archive.error());
    for (std::string_view part : {std::string_view("[Content_Types].xml"), std::string_view("xl/workbook.xml")}) {
        auto reader = archive->open_entry(part);
        if (!reader) return fail(FailureCode::General, "missing " + std::string(part) + ": " + reader.error().text());
        uint64_t total = 0;
        char buf[16384];
        // Each part is read to its end, not just opened, so that a read error far into the data is
        // still reported. The bytes are discarded; only their number is kept, for the empty test
        // below.
        while (true) {
            auto n = reader->read(buf, sizeof buf);
            if (!n) return fail(FailureCode::General, "cannot read " + std::string(part) + ": " + n.error().text());
            if (*n == 0) break;
            total += *n;
        }
        if (total == 0) return fail("required part " + std::string(part) + " is empty");
    }
    return {};
}

}  // namespace korvane::writer
