// Range addressing: A1 text to rectangles (with the defined names as fallback),
// rectangles back to absolute address text, and positions relative to a range.
#include "base/unicode.hpp"
#include "model/workbook.hpp"
#include "types/a1.hpp"

namespace korvane::model {

namespace {

// Absolute and relative spellings name the same cells, so the marks are dropped wherever they
// stand before parsing: $B$2 and B2 read alike.
std::string without_dollars(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    for (char c : text)
        if (c != '$') s.push_back(c);
    return s;
}

// Whole rows (3:5) or whole columns (C:D), '$' already removed; nullopt for anything else.
std::optional<Rect> whole_lines(std::string_view s) {
    const size_t colon = s.find(':');
    // Both sides of the colon must be non-empty. A second colon lands in the right-hand part,
    // where neither reader below accepts it.
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == s.size()) return std::nullopt;
    auto number = [](std::string_view t) -> std::optional<uint32_t> {
        uint64_t n = 0;
        for (char c : t) {
            // Testing n before each multiplication keeps it close to the limit, so a digit string
            // of any length is refused instead of overflowing.
            if (c < '0' || c > '9' || n > types::kMaxRows) return std::nullopt;
            n = n * 10 + uint64_t(c - '0');
        }
        // Row numbers start at 1, so "0" is refused here, as is a last digit that pushed n past
        // the limit.
        if (n < 1 || n > types::kMaxRows) return std::nullopt;
        return uint32_t(n);
    };
    auto letters = [](std::string_view t) -> std::optional<uint32_t> {
        uint64_t n = 0;
        for (char c : t) {
            const char u = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
            if (u < 'A' || u > 'Z' || n > types::kMaxCols) return std::nullopt;
            // Letters count from A = 1 with no zero digit: AA gives 1 * 26 + 1 = 27, the column
            // after Z.
            n = n * 26 + uint64_t(u - 'A' + 1);
        }
        if (n < 1 || n > types::kMaxCols) return std::nullopt;
        return uint32_t(n);
    };
    const std::string_view a = s.substr(0, colon), b = s.substr(colon + 1);
    // Both sides must be of the same kind, so 3:C matches neither branch. Sides may come reversed:
    // 5:3 becomes rows 3 to 5 across the full column span.
    if (auto r1 = number(a), r2 = number(b); r1 && r2)
        return Rect{std::min(*r1, *r2), 1, std::max(*r1, *r2), types::kMaxCols};
    if (auto c1 = letters(a), c2 = letters(b); c1 && c2)
        return Rect{1, std::min(*c1, *c2), types::kMaxRows, std::max(*c1, *c2)};
    return std::nullopt;
}

// One piece: '$' removed, corners put in order (B2:A1 is A1:B2).
std::optional<Rect> parse_piece(std::string_view text) {
    const std::string plain = without_dollars(text);
    auto r = types::parse_range_addr(plain);
    // Whole rows and columns are tried only after the cell range parser has refused the text.
    if (!r) return whole_lines(plain);
    return Rect{std::min(r->first.row, r->second.row), std::min(r->first.col, r->second.col),
                std::max(r->first.row, r->second.row), std::max(r->first.col, r->second.col)};
}

}  // namespace

// Splits at commas and keeps the areas in written order, overlaps and duplicates included. One bad
// piece rejects the whole text, so a caller never gets a partial list.
std::optional<std::vector<Rect>> parse_multi_area_addr(std::string_view text) {
    std::vector<Rect> out;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        auto r = parse_piece(piece);
        if (!r) return std::nullopt;
        out.push_back(*r);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

std::optional<std::pair<CellCoord, CellCoord>> Workbook::resolve_range_addr(std::string_view text) const {
    auto areas = resolve_multi_area_addr(text);
    // A single pair of corners can't describe several areas, so a multi-area reference yields
    // nullopt rather than its first area.
    if (!areas || areas->size() != 1) return std::nullopt;
    const Rect& r = areas->front();
    return std::pair{CellCoord{r.first_row, r.first_col}, CellCoord{r.last_row, r.last_col}};
}

std::optional<std::vector<Rect>> Workbook::resolve_multi_area_addr(std::string_view text) const {
    auto ref = resolve_range_ref(text);
    // The returned rectangles carry no sheet, so a reference that resolves to a sheet other than
    // the active one is refused instead of being read against the wrong cells.
    if (!ref || ref->sheet != active_) return std::nullopt;
    return std::move(ref->areas);
}

std::string column_letters(uint32_t col) { return types::col_letters(col); }

// Joins the areas with commas; an empty list gives an empty string. With both flags set, rows 2 to
// 4 of columns B to C become $B$2:$C$4.
std::string range_address(const std::vector<Rect>& areas, bool row_absolute, bool column_absolute) {
    std::string out;
    const std::string row_mark = row_absolute ? "$" : "", col_mark = column_absolute ? "$" : "";
    auto corner = [&](std::string& s, uint32_t row, uint32_t col) {
        s += col_mark;
        types::append_col_letters(s, col);
        s += row_mark;
        s += std::to_string(row);
    };
    for (size_t i = 0; i < areas.size(); ++i) {
        if (i) out += ',';
        const Rect& r = areas[i];
        // Whole rows and whole columns are written as spreadsheets write them: $3:$5, $C:$D.
        if (r.first_col == 1 && r.last_col == types::kMaxCols && !(r.first_row == 1 && r.last_row == types::kMaxRows)) {
            out += row_mark + std::to_string(r.first_row) + ":" + row_mark + std::to_string(r.last_row);
            continue;
        }
        if (r.first_row == 1 && r.last_row == types::kMaxRows && !(r.first_col == 1 && r.last_col == types::kMaxCols)) {
            out += col_mark;
            types::append_col_letters(out, r.first_col);
            out += ":" + col_mark;
            types::append_col_letters(out, r.last_col);
            continue;
        }
        std::string a, b;
        corner(a, r.first_row, r.first_col);
        corner(b, r.last_row, r.last_col);
        out += a;
        // Equal corner texts mean a single cell, which is written once: $B$2, not $B$2:$B$2.
        if (a != b) {
            out += ':';
            out += b;
        }
    }
    return out;
}

// Row and column count from 1 at the top-left cell of the first area; later areas play no part.
// Row 2, column 3 from a range starting at B5 is D6. The position may lie outside the range, since
// its size isn't consulted.
Result<RangeRef> relative_cell_ref(const RangeRef& range, uint32_t row, uint32_t col) {
    if (range.areas.empty()) return fail("Range has no areas");
    const Rect& a = range.areas.front();
    // The sum is made in 64 bits so that a result too large for uint32_t is caught below instead
    // of wrapping round.
    uint64_t r = uint64_t(row) - 1 + a.first_row;
    if (r > UINT32_MAX) return fail("Range.Cells row is out of bounds");
    uint64_t c = uint64_t(col) - 1 + a.first_col;
    if (c > UINT32_MAX) return fail("Range.Cells column is out of bounds");
    uint32_t rr = static_cast<uint32_t>(r), cc = static_cast<uint32_t>(c);
    return RangeRef::single(range.sheet, Rect{rr, cc, rr, cc});
}

// Reads the address as if the first area's top-left cell were A1: B2 relative to a range starting
// at C5 is D6. The result keeps the size of the parsed address, not that of the range.
Result<RangeRef> relative_address_ref(const RangeRef& range, std::string_view text) {
    auto p = types::parse_range_addr(without_dollars(text));
    if (!p) return fail("Range.Range: invalid relative address '" + std::string(text) + "'");
    if (range.areas.empty()) return fail("Range has no areas");
    const Rect& a = range.areas.front();
    Rect parsed{std::min(p->first.row, p->second.row), std::min(p->first.col, p->second.col),
                std::max(p->first.row, p->second.row), std::max(p->first.col, p->second.col)};
    uint32_t out[4];
    const uint32_t in[4] = {parsed.first_row, parsed.first_col, parsed.last_row, parsed.last_col};
    // Both corners are shifted by the same top-left cell. The three arrays share the order row,
    // column, row, column, on which the choice of word in the error message also relies.
    const uint32_t base[4] = {a.first_row, a.first_col, a.first_row, a.first_col};
    for (int i = 0; i < 4; ++i) {
        uint64_t v = uint64_t(uint32_t(in[i] - 1)) + base[i];
        if (v > UINT32_MAX) return fail(std::string("Range.Range ") + (i % 2 == 0 ? "row" : "column") + " is out of bounds");
        out[i] = static_cast<uint32_t>(v);
    }
    return RangeRef::single(range.sheet, Rect{out[0], out[1], out[2], out[3]});
}

// Numbers the cells of the first area from 1, along each row and then down, and leaves the offset
// to relative_cell_ref.
Result<RangeRef> range_default_item(const RangeRef& range, uint32_t index) {
    if (range.areas.empty()) return fail("Range has no areas");
    const Rect& a = range.areas.front();
    uint64_t rows = uint64_t(uint32_t(a.last_row - a.first_row)) + 1;
    uint64_t cols = uint64_t(uint32_t(a.last_col - a.first_col)) + 1;
    // The count needs 64 bits, because a large area can hold more cells than uint32_t can express;
    // every index then fits.
    uint64_t area = rows * cols;
    if (!(area > UINT32_MAX || index <= area)) return fail("Range.Item index is out of bounds");
    // In a range three columns wide, index 5 gives q = 4 / 3 + 1 = 2 and c = 5 - 3 = 2.
    // Subtracting 1 before dividing keeps index 3 at the end of row 1.
    uint64_t q = (uint64_t(index) - 1) / cols + 1;
    uint64_t c = uint64_t(index) - (q - 1) * cols;
    return relative_cell_ref(range, static_cast<uint32_t>(q), static_cast<uint32_t>(c));
}

}  // namespace korvane::model
