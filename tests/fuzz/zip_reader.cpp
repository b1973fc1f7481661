// Feeds random archives, and archives written by the ZIP writer then mutated, to the ZIP
// reader, the read guard and every entry reader. Nothing may crash, hang or read more than an
// entry declares.
#include <cstddef>
#include <cstdint>
#include <string>

#include "reader/budget.hpp"
#include "reader/entry_reader.hpp"
#include "reader/zip_guard.hpp"
#include "zip/zip_reader.hpp"
#include "zip/zip_writer.hpp"

using namespace korvane;

namespace {

void exercise(const std::string& bytes) {
    auto archive = zip::ZipArchive::open_memory(bytes);
    if (!archive) return;
    reader::ReadBudget budget = reader::ReadBudget::default_guard();
    bool guarded = static_cast<bool>(reader::validate_zip_archive_with_budget(*archive, budget));
    zip::ZipWriter copy = zip::ZipWriter::to_memory();
    size_t n = std::min<size_t>(archive->size(), 64);
    for (size_t i = 0; i < n; ++i) {
        const zip::EntryInfo& e = archive->entry(i);
        if (auto r = archive->open_entry(i)) {
            char buf[4096];
            uint64_t total = 0;
            for (;;) {
                auto got = r->read(buf, sizeof buf);
                if (!got || *got == 0) break;
                total += *got;
                if (total > e.uncompressed_size) __builtin_trap();  // the declared size caps every read
            }
        }
        (void)archive->read_raw(i);
        (void)copy.copy_raw_entry_at(*archive, i);
        if (guarded) {
            (void)reader::zip_read_text_unvalidated_with_budget(*archive, e.name, budget);
            std::string buffer;
            (void)reader::copy_raw_zip_entry(*archive, e.name, buffer);
        }
    }
    if (guarded) (void)reader::read_raw_zip_entries_from_archive(*archive);
    if (copy.finish()) {
        auto again = zip::ZipArchive::open_memory(copy.take_bytes());
        if (!again) __builtin_trap();  // what the writer writes must open
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        exercise(input);
        return 0;
    }
    // Structured mode: the first bytes choose mutations, the rest becomes entry contents of a
    // well-formed archive that is then damaged at those places.
    size_t k = std::min<size_t>(input.size(), 8);
    std::string edits = input.substr(0, k), body = input.substr(k);
    zip::ZipWriter w = zip::ZipWriter::to_memory();
    size_t third = body.size() / 3;
    (void)w.add_entry("[Content_Types].xml", body.substr(0, third), zip::EntryOptions::stored());
    (void)w.add_entry("xl/workbook.xml", body.substr(third, third), zip::EntryOptions::deflated(1));
    (void)w.begin_entry("xl/worksheets/sheet1.xml", zip::EntryOptions::deflated(6));
    (void)w.write(body.substr(2 * third));
    (void)w.write(body.substr(0, third));
    if (!w.finish()) __builtin_trap();
    std::string archive = w.take_bytes();
    for (size_t i = 0; i + 1 < edits.size(); i += 2) {
        size_t at = (static_cast<unsigned char>(edits[i]) * 131u + static_cast<unsigned char>(edits[i + 1])) % archive.size();
        archive[at] = static_cast<char>(archive[at] ^ edits[i + 1] ^ 0x5a);
    }
    exercise(archive);
    return 0;
}
