#include "stream/ods_scan.hpp"

#include <algorithm>
#include <limits>

#include "base/numtext.hpp"
#include "base/utf8.hpp"
#include "reader/reader.hpp"
#include "xml/scanner.hpp"
#include "stream/stream_reader.hpp"

namespace korvane::stream {

namespace {

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();

bool xml_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The tag at the end of a chunk: the text before it is character data, which between rows
// holds nothing the scan needs. Comments, processing instructions and declarations are no
// tags here.
struct ChunkTag {
    enum Kind : uint8_t { None, Start, Empty, End };
    Kind kind = None;
    std::string_view local;  // the element name after its prefix
    std::string_view attrs;  // the text after the name, up to the closing '>' or "/>"
};

ChunkTag chunk_tag(std::string_view chunk) {
    ChunkTag tag;
    size_t lt = chunk.find('<');
    if (lt == std::string_view::npos || chunk.back() != '>') return tag;
    std::string_view s = chunk.substr(lt + 1, chunk.size() - lt - 2);  // without '<' and '>'
    if (s.empty() || s[0] == '?' || s[0] == '!') return tag;
    bool end = s[0] == '/';
    if (end) s.remove_prefix(1);
    bool empty = !end && !s.empty() && s.back() == '/';
    if (empty) s.remove_suffix(1);
    size_t i = 0;
    while (i < s.size() && !xml_ws(s[i]) && s[i] != '/') ++i;
    tag.local = reader::local_name(s.substr(0, i));
    tag.attrs = s.substr(i);
    tag.kind = end ? ChunkTag::End : empty ? ChunkTag::Empty : ChunkTag::Start;
    return tag;
}

}  // namespace

Result<std::vector<std::string>> ods_table_names(ReadFn read, const std::optional<std::string>& sheet) {
    ChunkReader chunks(std::move(read));
    std::vector<std::optional<std::string>> declared;
    for (;;) {
        auto got = chunks.next();
        if (!got) return fail(std::move(got.error()));
        if (got->empty()) break;
        ChunkTag tag = chunk_tag(*got);
        if (tag.kind == ChunkTag::None || tag.kind == ChunkTag::End || tag.local != "table") continue;
        std::optional<std::string> name;
        for (const auto& a : reader::parse_attrs(tag.attrs))
            if (a.matches("name")) {
                name = a.value_string();
                break;
            }
        declared.push_back(std::move(name));
        // A declared name is final as it stands; the name of a table without one depends on
        // the names of the tables after it, so that search goes on to the end.
        if (sheet && declared.back() && sheet_name_matches(*declared.back(), *sheet)) break;
    }
    std::vector<std::string> names = reader::ods_sheet_names(declared);
    if (sheet)
        for (size_t i = 0; i < names.size(); ++i)
            if (sheet_name_matches(names[i], *sheet)) {
                names.resize(i + 1);
                break;
            }
    return names;
}

OdsRowScanner::OdsRowScanner(ReadFn read, uint32_t table, std::string sheet_name, ScanLimits limits,
                             const std::atomic<bool>* cancel)
    : chunks_(std::move(read)), table_(table), sheet_name_(std::move(sheet_name)), limits_(limits), cancel_(cancel) {
    limits_.max_columns = clamp_columns(limits_.max_columns);
}

Result<bool> OdsRowScanner::next(StreamRow& row) {
    for (;;) {
        if (cancel_ && cancel_->load(std::memory_order_relaxed))
            return fail(FailureCode::ReaderCanceled, std::string(kStreamCanceled));
        if (repeat_left_ > 0) {
            row.number = static_cast<uint32_t>(repeat_number_++);
            row.values = values_;
            row.kinds = kinds_;
            --repeat_left_;
            return true;
        }
        if (done_) return false;
        auto got = chunks_.next();
        if (!got) return fail(std::move(got.error()));
        std::string_view chunk = *got;
        if (chunk.empty()) {
            if (in_row_) return fail("worksheet row is unterminated");
            done_ = true;
            continue;
        }
        if (in_row_) {
            if (row_.size() + chunk.size() > limits_.max_row_bytes) return fail(limit_text("bytes", limits_.max_row_bytes));
            row_.append(chunk);
            ChunkTag tag = chunk_tag(chunk);
            if (tag.kind == ChunkTag::End && tag.local == "table-row") {
                in_row_ = false;
                if (Status st = parse_row(); !st) return fail(std::move(st.error()));
            }
            continue;
        }
        ChunkTag tag = chunk_tag(chunk);
        if (tag.kind == ChunkTag::None) continue;
        if (!in_table_) {
            if (tag.local != "table" || tag.kind == ChunkTag::End) continue;
            if (tables_seen_++ != table_) continue;
            // An empty table element holds no rows.
            if (tag.kind == ChunkTag::Empty) done_ = true;
            else in_table_ = true;
            continue;
        }
        if (tag.local == "table") {
            if (tag.kind == ChunkTag::Start) ++nested_tables_;
            else if (tag.kind == ChunkTag::End && nested_tables_ > 0) --nested_tables_;
            else if (tag.kind == ChunkTag::End) done_ = true;
            continue;
        }
        if (tag.local != "table-row" || tag.kind == ChunkTag::End || nested_tables_ > 0) continue;
        if (chunk.size() > limits_.max_row_bytes) return fail(limit_text("bytes", limits_.max_row_bytes));
        row_.assign(chunk);
        if (tag.kind == ChunkTag::Empty) {
            if (Status st = parse_row(); !st) return fail(std::move(st.error()));
        } else {
            in_row_ = true;
        }
    }
}

// Parses the row text in row_, numbers it and queues its values for every row it covers.
Status OdsRowScanner::parse_row() {
    if (!utf8::valid(row_)) return fail("worksheet row is not valid UTF-8");
    auto parsed = reader::ods_parse_row(row_, limits_.max_columns);
    if (!parsed) return fail(std::move(parsed.error()));
    const uint64_t number = next_row_;
    next_row_ += parsed->repeat;
    if (number > kU32Max) return {};
    if (parsed->width > limits_.max_columns) return fail(limit_text("columns", limits_.max_columns));
    if (parsed->cells.empty()) return {};
    // The values of every row the repeat covers count now, before any of them is handed out.
    const uint64_t rows = std::min<uint64_t>(parsed->repeat, kU32Max - number + 1);
    cells_ += rows * parsed->cells.size();  // at most 2^32 rows of 2^14 values a time: no overflow
    KV_TRY(reader::validate_sheet_cell_count(sheet_name_, cells_));
    values_.clear();
    values_.resize(parsed->width);
    for (auto& [col, value] : parsed->cells) values_[col - 1] = std::move(value);
    // The date and time cells read as dates, by the formats they take.
    kinds_.clear();
    for (const auto& [col, code] : parsed->formats) {
        if (kinds_.empty()) kinds_.resize(parsed->width, reader::NumberFormatKind::Number);
        kinds_[col - 1] = reader::classify_number_format(code).kind;
    }
    repeat_number_ = number;
    repeat_left_ = rows;
    return {};
}

}  // namespace korvane::stream
