#include "reader/entry_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/utf8.hpp"
#include "reader/xml_budget.hpp"
#include "reader/zip_guard.hpp"

namespace korvane::reader {

namespace {

constexpr size_t kChunk = 65536;

// UTF-8 check with a word-at-a-time skip over the leading ASCII: package parts are mostly
// ASCII markup, and a valid prefix of ASCII bytes leaves the validity of the rest unchanged.
bool valid_utf8(std::string_view text) {
    const char* p = text.data();
    const size_t n = text.size();
    size_t i = 0;
    for (;;) {
        while (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        size_t stop = i + 8 < n ? i + 8 : n;
        while (i < stop && static_cast<unsigned char>(p[i]) < 0x80) ++i;
        if (i >= n) return true;
        if (i < stop) {
            // A non-ASCII byte: check the sequence there, then go on after it.
            size_t end = i + 1;
            while (end < n && end < i + 4 && (static_cast<unsigned char>(p[end]) & 0xC0) == 0x80) ++end;
            if (!utf8::valid(text.substr(i, end - i))) return false;
            i = end;
        }
    }
}

// Reads what is left of an entry into out, capped at kMaxZipReadBytes in total; `step` reads
// one piece (plain or budgeted).
template <class Step>
Status drain(std::string& out, uint64_t declared, Step&& step) {
    size_t start = out.size();
    out.reserve(start + static_cast<size_t>(std::min(declared, kMaxZipReadBytes)));
    for (;;) {
        uint64_t taken = out.size() - start;
        if (taken >= kMaxZipReadBytes) return {};
        size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, kMaxZipReadBytes - taken));
        size_t old = out.size();
        out.resize(old + want);
        auto got = step(out.data() + old, want);
        if (!got) {
            out.resize(old);
            return fail(got.error());
        }
        out.resize(old + *got);
        if (*got == 0) return {};
    }
}

Result<std::string> read_text(const zip::ZipArchive& archive, std::string_view name, const ReadBudget* budget) {
    auto idx = archive.index_of(name);
    if (!idx) return fail(std::string(name) + ": " + std::string(zip::kNotFound));
    auto reader = archive.open_entry(*idx);
    if (!reader) return fail(std::string(name) + ": " + reader.error());
    std::string text;
    uint64_t declared = reader->info().uncompressed_size;
    Status st;
    if (budget) {
        BudgetedRead br(std::move(*reader), *budget);
        st = drain(text, declared, [&](char* b, size_t n) { return br.read(b, n); });
    } else {
        st = drain(text, declared, [&](char* b, size_t n) { return reader->read(b, n); });
    }
    if (!st) return fail(st.error());
    if (!valid_utf8(text)) return fail(std::string(kNotUtf8));
    return text;
}

}  // namespace

BudgetedRead::BudgetedRead(zip::EntryReader reader, const ReadBudget& budget)
    : reader_(std::move(reader)), budget_(budget) {}

Result<size_t> BudgetedRead::read(char* buf, size_t n) {
    if (taken_ >= kMaxZipReadBytes || n == 0) return size_t{0};
    if (auto st = budget_.check(); !st) return fail(st.error());
    auto got = reader_.read(buf, static_cast<size_t>(std::min<uint64_t>(n, kMaxZipReadBytes - taken_)));
    if (!got) return got;
    if (auto st = budget_.check(); !st) return fail(st.error());
    taken_ += *got;
    return got;
}

Status BudgetedRead::read_to_end(std::string& out) {
    return drain(out, reader_.info().uncompressed_size, [&](char* b, size_t n) { return read(b, n); });
}

Result<std::string> zip_read_text_unvalidated_with_budget(const zip::ZipArchive& archive, std::string_view name,
                                                          const ReadBudget& budget) {
    return read_text(archive, name, &budget);
}

Result<std::string> zip_read_text_with_budget(const zip::ZipArchive& archive, std::string_view name,
                                              const ReadBudget& budget) {
    auto text = read_text(archive, name, &budget);
    if (!text) return text;
    if (auto st = validate_xml_budget(name, *text); !st) return fail(st.error());
    return text;
}

Result<std::string> zip_read_text_for_stream(const zip::ZipArchive& archive, std::string_view name) {
    auto text = read_text(archive, name, nullptr);
    if (!text) return text;
    if (auto st = validate_xml_budget(name, *text); !st) return fail(st.error());
    return text;
}

Result<std::optional<std::string>> read_raw_zip_entry_if_present(const std::string& path, std::string_view name) {
    auto archive = zip::ZipArchive::open_file(path);
    if (!archive) return fail(archive.error());
    if (auto st = validate_zip_archive(*archive); !st) return fail(st.error());
    auto idx = archive->index_of(name);
    if (!idx) return std::optional<std::string>();
    auto reader = archive->open_entry(*idx);
    if (!reader) return std::optional<std::string>();
    std::string bytes;
    uint64_t declared = reader->info().uncompressed_size;
    if (auto st = drain(bytes, declared, [&](char* b, size_t n) { return reader->read(b, n); }); !st)
        return fail(st.error());
    if (bytes.size() != declared) {
        return fail("ZIP entry was truncated: " + std::string(name) + " (" + std::to_string(bytes.size()) + " of " +
                    std::to_string(declared) + " bytes)");
    }
    return std::optional<std::string>(std::move(bytes));
}

Status copy_raw_zip_entry(const zip::ZipArchive& archive, std::string_view name, std::string& buffer) {
    auto reader = archive.open_entry(name);
    if (!reader) return fail(reader.error());
    uint64_t declared = reader->info().uncompressed_size;
    size_t before = buffer.size();
    if (auto st = drain(buffer, declared, [&](char* b, size_t n) { return reader->read(b, n); }); !st) return st;
    uint64_t got = buffer.size() - before;
    if (got != declared) {
        return fail("ZIP passthrough entry was truncated: " + std::string(name) + " (" + std::to_string(got) + " of " +
                    std::to_string(declared) + " bytes)");
    }
    return {};
}

bool raw_entry_bytes_wanted(std::string_view name) {
    return name.ends_with(".rels") || name == "xl/styles.xml" || name == "xl/workbook.xml" ||
           name == "[Content_Types].xml" || name.starts_with("xl/worksheets/");
}

Result<std::map<std::string, std::string>> read_raw_zip_entries_from_archive(const zip::ZipArchive& archive) {
    std::map<std::string, std::string> out;
    for (size_t i = 0; i < archive.size(); ++i) {
        auto reader = archive.open_entry(i);
        if (!reader) return fail(reader.error());
        const zip::EntryInfo& e = reader->info();
        if (e.is_dir()) continue;
        std::string bytes;
        if (raw_entry_bytes_wanted(e.name)) {
            if (auto st = drain(bytes, e.uncompressed_size, [&](char* b, size_t n) { return reader->read(b, n); }); !st)
                return fail(st.error());
        }
        out[e.name] = std::move(bytes);
    }
    return out;
}

}  // namespace korvane::reader
