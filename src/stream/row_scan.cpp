#include "stream/row_scan.hpp"

#include <algorithm>

#include "base/numtext.hpp"
#include "base/utf8.hpp"
#include "reader/reader.hpp"

namespace korvane::stream {

namespace {

constexpr size_t kRowCapacity = 131'072;
constexpr std::string_view kWrapOpen = "<worksheet><sheetData>";
constexpr std::string_view kWrapClose = "</sheetData></worksheet>";

// Leading white space of a chunk: space, TAB, LF, FF, CR.
bool ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// White space that may follow an element name in a tag.
bool xml_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view skip_ws(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && ascii_ws(s[i])) ++i;
    return s.substr(i);
}

// An element name whose local part is "row": "row" or "prefix:row" with a non-empty prefix
// that holds no further ':'.
bool names_row(std::string_view name) {
    if (name == "row") return true;
    if (name.size() <= 4 || name.substr(name.size() - 4) != ":row") return false;
    return name.substr(0, name.size() - 4).find(':') == std::string_view::npos;
}

}  // namespace

std::string limit_text(std::string_view what, uint64_t limit) {
    std::string m = "worksheet row exceeds the streaming limit of ";
    append_uint(m, limit);
    m += ' ';
    m += what;
    return m;
}

uint32_t clamp_columns(uint64_t requested) {
    return static_cast<uint32_t>(std::min<uint64_t>(requested, kGridColumns));
}

bool chunk_opens_row(std::string_view chunk) {
    std::string_view s = skip_ws(chunk);
    if (s.empty() || s[0] != '<') return false;
    size_t i = 1;
    while (i < s.size() && !xml_ws(s[i]) && s[i] != '/' && s[i] != '>') ++i;
    if (i == s.size()) return false;  // no delimiter after the name
    return names_row(s.substr(1, i - 1));
}

bool chunk_closes_row(std::string_view chunk) {
    std::string_view s = skip_ws(chunk);
    if (s.size() < 6 || s[0] != '<' || s[1] != '/' || s.back() != '>') return false;
    size_t i = 2;
    while (i < s.size() && !ascii_ws(s[i]) && s[i] != '>') ++i;
    if (!names_row(s.substr(2, i - 2))) return false;
    for (; i < s.size(); ++i)
        if (!ascii_ws(s[i]) && s[i] != '>') return false;
    return true;
}

RowScanner::RowScanner(ReadFn read, std::span<const std::string> shared_strings, ScanLimits limits,
                       const std::atomic<bool>* cancel, std::span<const reader::NumberFormatKind> xf_kinds)
    : chunks_(std::move(read)),
      shared_(shared_strings),
      xf_kinds_(xf_kinds),
      limits_(limits),
      cancel_(cancel),
      // The parser checks every shared-string index as it reads the row (an empty v, a v that
      // is not a number or one out of range fails with the reader's texts), so the row's XML is
      // scanned once rather than once for the check and once for the values.
      parser_(std::make_unique<reader::SheetCellParser>(shared_strings,
                                                        std::span<const std::optional<uint32_t>>(), true)) {
    limits_.max_columns = clamp_columns(limits_.max_columns);
    row_.reserve(kWrapOpen.size() + kRowCapacity + kWrapClose.size());
    row_.assign(kWrapOpen);
}

RowScanner::~RowScanner() = default;

Result<bool> RowScanner::next(StreamRow& row) {
    const size_t base = kWrapOpen.size();
    // The bytes row_ may hold: the wrapper prefix and at most max_row_bytes of row text.
    const size_t limit = base + static_cast<size_t>(std::min<uint64_t>(limits_.max_row_bytes, SIZE_MAX - base));
    for (;;) {
        if (cancel_ && cancel_->load(std::memory_order_relaxed)) return fail(FailureCode::ReaderCanceled, std::string(kStreamCanceled));
        if (in_row_) {
            // The rest of an open row: every chunk up to the one that closes it.
            auto got = chunks_.gather(row_, limit, &chunk_closes_row, chunk_start_);
            if (!got) return fail(std::move(got.error()));
            switch (*got) {
                case ChunkReader::Gathered::Pending:
                    continue;
                case ChunkReader::Gathered::Ended:
                    return fail("worksheet row is unterminated");
                case ChunkReader::Gathered::OverLimit:
                    return fail(limit_text("bytes", limits_.max_row_bytes));
                case ChunkReader::Gathered::Closed:
                    break;
            }
            in_row_ = false;
            auto parsed = parse_row(true, row);
            if (!parsed) return parsed;
            if (*parsed) return true;
            continue;
        }
        auto got = chunks_.next();
        if (!got) return fail(std::move(got.error()));
        std::string_view chunk = *got;
        if (chunk.empty()) return false;
        if (!chunk_opens_row(chunk)) continue;
        if (chunk.size() > limits_.max_row_bytes) return fail(limit_text("bytes", limits_.max_row_bytes));
        row_.resize(base);
        row_.append(chunk);
        if (chunk.size() >= 2 && chunk.substr(chunk.size() - 2) == "/>") {
            auto parsed = parse_row(false, row);
            if (!parsed) return parsed;
            if (*parsed) return true;
            continue;
        }
        in_row_ = true;
        chunk_start_ = row_.size();
    }
}

// Parses the row text in row_ (after the wrapper prefix): true when it yields a row number.
Result<bool> RowScanner::parse_row(bool wrapped, StreamRow& row) {
    const size_t base = kWrapOpen.size();
    std::string_view text = std::string_view(row_).substr(base);

    // Reuse the parser and the storage of its cell list from row to row.
    reader::SheetCellParser& p = *parser_;
    auto restart = [&] {
        reader::CoordMap<reader::SheetCell> keep = std::move(p.data().cells);
        keep.clear();
        p.reset();
        p.data().cells = std::move(keep);
        // A row without r is the one after the previous row element, as in the workbook reader.
        p.continue_after_row(prev_row_);
    };
    auto clear_for_plain_row = [&] {
        if (scanned_last_) {
            restart();
            return;
        }
        // After a plain row the parser holds nothing but what the plain reader fills.
        p.data().cells.clear();
        p.data().xf_indices.clear();
        p.data().first_row.reset();
        p.continue_after_row(prev_row_);
    };
    Status st;
    scanned_last_ = true;
    if (wrapped && (clear_for_plain_row(), p.parse_plain_stream_row(text))) {
        // A row of the plain form, read without the event scan (its text is all ASCII, so
        // valid UTF-8).
        scanned_last_ = false;
    } else if (!utf8::valid(text)) {
        return fail("worksheet row is not valid UTF-8");
    } else if (wrapped) {
        restart();
        row_.append(kWrapClose);
        st = p.feed_fragment(row_);
        row_.resize(row_.size() - kWrapClose.size());
    } else {
        restart();
        st = p.feed_fragment(text);
    }
    if (!st) return fail(std::move(st.error()));
    p.finish();
    prev_row_ = p.last_row();
    const reader::XlsxSheetData& data = p.data();
    if (!data.first_row) return false;

    uint32_t width = 0;
    for (const auto& e : data.cells) width = std::max(width, e.coord().col);
    if (width > limits_.max_columns) return fail(limit_text("columns", limits_.max_columns));

    row.number = *data.first_row;
    row.values.clear();
    row.values.resize(width);
    for (auto& e : p.data().cells) {
        uint32_t col = e.coord().col;
        if (col == 0) continue;
        row.values[col - 1] = std::move(e.value);
    }
    // The kinds of the numbers under date formats, by each cell's format.
    row.kinds.clear();
    if (!xf_kinds_.empty())
        for (const auto& e : data.xf_indices) {
            const uint32_t col = e.coord().col;
            if (col == 0 || col > width || e.value >= xf_kinds_.size()) continue;
            const reader::NumberFormatKind kind = xf_kinds_[e.value];
            const types::Variant& v = row.values[col - 1];
            if (kind == reader::NumberFormatKind::Number || !(v.is_integer() || v.is_float())) continue;
            if (row.kinds.empty()) row.kinds.resize(width, reader::NumberFormatKind::Number);
            row.kinds[col - 1] = kind;
        }
    return true;
}

}  // namespace korvane::stream
