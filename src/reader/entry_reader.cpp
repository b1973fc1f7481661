#include "reader/entry_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string.h>
#include <utility>

#include "base/utf8.hpp"
#include "reader/budgeted_read.hpp"
#include "xml/limits.hpp"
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

// Whether text holds marker. The search runs memchr on the marker's first capital letter (or
// its first byte): capitals are rare in worksheet markup, while the first letters of the
// feature element names stand in nearly every cell.
bool contains(std::string_view text, std::string_view marker) {
    if (marker.empty()) return true;
    if (text.size() < marker.size()) return false;
    size_t a = 0;
    for (size_t i = 0; i < marker.size(); ++i) {
        if (marker[i] >= 'A' && marker[i] <= 'Z') {
            a = i;
            break;
        }
    }
    const char* base = text.data();
    size_t pos = a;
    const size_t last = text.size() - marker.size() + a;  // last place the anchor can stand
    while (pos <= last) {
        const void* hit = std::memchr(base + pos, marker[a], last - pos + 1);
        if (hit == nullptr) return false;
        size_t at = static_cast<size_t>(static_cast<const char*>(hit) - base);
        if (std::memcmp(base + at - a, marker.data(), marker.size()) == 0) return true;
        pos = at + 1;
    }
    return false;
}

// Surveys a text as it grows: each call takes the new bytes up to the last '<' (all of them
// at the end), so no UTF-8 sequence, forbidden sequence or marker is cut in two.
struct Surveyor {
    std::span<const std::string_view> markers;
    TextSurvey& out;
    size_t done = 0;
    bool utf8_ok = true;

    void advance(const std::string& text, bool last) {
        size_t end = text.size();
        if (!last) {
            if (end <= done) return;
            const void* lt = ::memrchr(text.data() + done, '<', end - done);
            if (lt == nullptr) return;
            end = static_cast<size_t>(static_cast<const char*>(lt) - text.data());
        }
        if (end <= done) return;
        std::string_view piece(text.data() + done, end - done);
        done = end;
        if (utf8_ok) utf8_ok = valid_utf8(piece);
        out.xml.add(piece);
        for (size_t i = 0; i < markers.size(); ++i)
            if (!out.has(i) && contains(piece, markers[i])) out.found |= 1U << i;
    }
};

// Reads what is left of an entry into out, capped at kMaxZipReadBytes in total; `step` reads
// one piece (plain or budgeted); `after` runs after every piece that brought bytes.
template <class Step, class After>
Status drain(std::string& out, uint64_t declared, Step&& step, After&& after) {
    size_t start = out.size();
    // Room for the declared bytes and one more chunk: each step sizes the text for a whole chunk
    // before it reads, also the last one, which finds the entry's end. With less room that
    // step would double a text of hundreds of megabytes (and hold both copies while it moves).
    out.reserve(start + static_cast<size_t>(std::min(declared, kMaxZipReadBytes)) + kChunk);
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
        after();
    }
}

template <class Step>
Status drain(std::string& out, uint64_t declared, Step&& step) {
    return drain(out, declared, std::forward<Step>(step), [] {});
}

Result<std::string> read_text(const zip::ZipArchive& archive, std::string_view name, const ReadBudget* budget,
                              Surveyor* surveyor = nullptr) {
    auto idx = archive.index_of(name);
    if (!idx) return fail(std::string(name) + ": " + std::string(zip::kNotFound));
    auto reader = archive.open_entry(*idx);
    if (!reader) return fail_like(reader.error(), std::string(name) + ": " + reader.error().text());
    std::string text;
    uint64_t declared = reader->info().uncompressed_size;
    Status st;
    if (surveyor) {
        BudgetedRead br(std::move(*reader), *budget);
        st = drain(text, declared, [&](char* b, size_t n) { return br.read(b, n); },
                   [&] { surveyor->advance(text, false); });
        if (!st) return fail(st.error());
        surveyor->advance(text, true);
        if (!surveyor->utf8_ok) return fail(std::string(kNotUtf8));
        return text;
    }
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

Result<std::string> zip_read_text_surveyed(const zip::ZipArchive& archive, std::string_view name,
                                           const ReadBudget& budget, std::span<const std::string_view> markers,
                                           TextSurvey& survey) {
    survey = TextSurvey{};
    Surveyor surveyor{markers.first(std::min<size_t>(markers.size(), 32)), survey};
    return read_text(archive, name, &budget, &surveyor);
}

Result<std::string> zip_read_text_with_budget(const zip::ZipArchive& archive, std::string_view name,
                                              const ReadBudget& budget, XmlLimits part_limits) {
    auto text = read_text(archive, name, &budget);
    if (!text) return text;
    if (auto st = validate_xml_budget(name, *text, xml_limits_under(&budget, part_limits), &budget); !st)
        return fail(std::move(st.error()));
    return text;
}

Result<std::string> zip_read_text_for_stream(const zip::ZipArchive& archive, std::string_view name,
                                             XmlLimits part_limits) {
    auto text = read_text(archive, name, nullptr);
    if (!text) return text;
    if (auto st = validate_xml_budget(name, *text, part_limits); !st) return fail(st.error());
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
