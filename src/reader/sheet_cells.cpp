#include "reader/sheet_cells.hpp"

#include <cmath>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "reader/budget.hpp"
#include "xml/limits.hpp"
#include "xml/scanner.hpp"
#include "xml/spans.hpp"
#include "xml/attrs.hpp"
#include "xml/text.hpp"
#include "types/a1.hpp"
#include "types/dates.hpp"
#include "types/excel_error.hpp"

namespace korvane::reader {

namespace {

constexpr std::string_view kInvalidIndexEmpty = "shared string cell has an invalid index";
constexpr std::string_view kInvalidIndexRef = "shared string cell refers to an invalid index";

// A number becomes an Integer when it is whole with magnitude at most 2^63 (2^63 itself
// saturates to the largest 64-bit integer), else a Float.
SheetCell number_cell(double v) {
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) <= kTwoPow63)
        return SheetCell::integer(sat_i64(v));
    return SheetCell::float_(v);
}

// The value of a text of 1 to 15 decimal digits and nothing else, the commonest number in a
// sheet: exact as a double, so parse_f64 and number_cell would give the same Integer.
std::optional<int64_t> small_whole_number(std::string_view text) {
    if (text.empty() || text.size() > 15) return std::nullopt;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Cell text with the "_xHHHH_" escapes decoded.
SheetCell text_cell(std::string_view text) {
    if (may_hold_ooxml_escape(text)) return SheetCell::str(decode_ooxml_escapes(text));
    return SheetCell::str(text);
}

// White-space trim with a fast path for the common case of ASCII text that has no blank at
// either end; other texts go through the Unicode White_Space trim.
inline bool ascii_non_space(unsigned char c) { return c < 0x80 && c > 0x20; }
std::string_view trim_ws(std::string_view s) {
    if (s.empty()) return s;
    if (ascii_non_space(static_cast<unsigned char>(s.front())) && ascii_non_space(static_cast<unsigned char>(s.back())))
        return s;
    return unicode::trim(s);
}

std::optional<CellRect> ref_or_cell(std::string_view text) {
    if (auto r = parse_merge_ref(text)) return r;
    if (auto c = parse_a1_cell(unicode::trim(text))) return CellRect{c->row, c->col, c->row, c->col};
    return std::nullopt;
}

bool digits(std::string_view s, size_t pos, size_t n, uint32_t& out) {
    if (pos + n > s.size()) return false;
    uint32_t v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + static_cast<uint32_t>(s[i] - '0');
    }
    out = v;
    return true;
}

// "HH:MM[:SS[.fff]]" from pos to the end (an optional trailing "Z" or "+HH:MM"/"-HH:MM"
// offset is accepted and ignored: the serial counts the wall-clock time as written).
std::optional<double> day_fraction(std::string_view s, size_t pos) {
    uint32_t h, m, sec = 0;
    if (!digits(s, pos, 2, h) || pos + 2 >= s.size() || s[pos + 2] != ':' || !digits(s, pos + 3, 2, m))
        return std::nullopt;
    size_t i = pos + 5;
    double frac = 0.0;
    if (i < s.size() && s[i] == ':') {
        if (!digits(s, i + 1, 2, sec)) return std::nullopt;
        i += 3;
        if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
            size_t j = i + 1;
            double scale = 0.1;
            while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
                frac += (s[j] - '0') * scale;
                scale /= 10;
                ++j;
            }
            if (j == i + 1) return std::nullopt;
            i = j;
        }
    }
    if (i < s.size()) {
        std::string_view zone = s.substr(i);
        uint32_t zh, zm;
        bool ok = zone == "Z" ||
                  (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2, zh) &&
                   zone[3] == ':' && digits(zone, 4, 2, zm) && zh <= 23 && zm <= 59);
        if (!ok) return std::nullopt;
    }
    if (h > 23 || m > 59 || sec > 59) return std::nullopt;
    return (h * 3600.0 + m * 60.0 + sec + frac) / 86400.0;
}

bool leap(uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<double> iso8601_day_serial(std::string_view s) {
    if (s.size() >= 5 && s[2] == ':') return day_fraction(s, 0);
    uint32_t y, mo, d;
    if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d))
        return std::nullopt;
    static constexpr uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1900 || mo < 1 || mo > 12 || d < 1) return std::nullopt;
    uint32_t dim = kDays[mo - 1] + ((mo == 2 && leap(y)) ? 1 : 0);
    if (d > dim) return std::nullopt;
    double serial = static_cast<double>(types::ymd_to_serial(static_cast<int32_t>(y), mo, d));
    if (s.size() == 10) return serial;
    if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
    auto frac = day_fraction(s, 11);
    if (!frac) return std::nullopt;
    return serial + *frac;
}

namespace {

// "sheet has too many {what}: {sheet} ({count}; maximum is {limit})", code Limit.
Status sheet_limit(std::string_view what, std::string_view sheet_name, uint64_t count, uint64_t limit) {
    if (count <= limit) return {};
    std::string m = "sheet has too many ";
    m += what;
    m += ": ";
    m += sheet_name;
    m += " (";
    append_uint(m, count);
    m += "; maximum is ";
    append_uint(m, limit);
    m += ")";
    return fail(FailureCode::Limit, std::move(m));
}

}  // namespace

Status validate_sheet_cell_count(std::string_view sheet_name, uint64_t cell_count) {
    return sheet_limit("cells", sheet_name, cell_count, kMaxSheetCells);
}

Status validate_sheet_model(std::string_view sheet_name, uint64_t cell_count, uint64_t merged_count) {
    KV_TRY(validate_sheet_cell_count(sheet_name, cell_count));
    return sheet_limit("merged ranges", sheet_name, merged_count, kMaxSheetMergedRanges);
}

SheetCellParser::CellKind SheetCellParser::classify_type(std::string_view t) {
    if (t == "s") return CellKind::Shared;
    if (t == "str") return CellKind::Str;
    if (t == "b") return CellKind::Bool;
    if (t == "e") return CellKind::Error;
    if (t == "d") return CellKind::Date;
    if (t == "inlineStr") return CellKind::InlineStr;
    return CellKind::Number;  // none, "n" and anything else
}

SheetCellParser::SheetCellParser(std::span<const std::string> shared_strings,
                                 std::span<const std::optional<uint32_t>> number_format_ids,
                                 bool check_shared_refs)
    : shared_(shared_strings), nf_ids_(number_format_ids), check_shared_(check_shared_refs) {}

void SheetCellParser::reset() {
    data_ = XlsxSheetData{};
    row_ = col_ = row_elem_ = 0;
    type_.clear();
    kind_ = CellKind::Number;
    value_buf_.clear();
    formula_buf_.clear();
    inline_buf_.clear();
    in_v_ = in_f_ = in_t_ = in_c_ = collecting_index_ = preserve_ = hidden_open_ = false;
    f_shared_ = false;
    f_ref_.reset();
    f_array_ = false;
    f_array_ref_.reset();
    f_always_calculate_ = f_calculate_ = false;
    cell_metadata_.reset();
}

void SheetCellParser::reserve_for(const CellRect& dim, size_t part_bytes) {
    // A cell with a value takes well over 16 bytes of markup, so the part's size bounds what
    // a (possibly false) dimension can make us reserve.
    uint64_t rows = static_cast<uint64_t>(dim.last_row) - dim.first_row + 1;
    uint64_t cols = static_cast<uint64_t>(dim.last_col) - dim.first_col + 1;
    uint64_t area = rows * cols;  // both below 2^32: no overflow
    uint64_t cap = std::min<uint64_t>(part_bytes / 16 + 16, kMaxSheetCells + 1);
    data_.cells.reserve(static_cast<size_t>(std::min(area, cap)));
}

void SheetCellParser::flush_hidden_run() {
    if (hidden_open_) {
        data_.hidden_rows.push_back(hidden_run_);
        hidden_open_ = false;
    }
}

void SheetCellParser::record_outline(const Ev& ev, uint32_t first, uint32_t last, std::vector<OutlineSpan>& levels,
                                     std::vector<IndexSpan>& collapsed) {
    // Levels 1 to 7 are the ones a spreadsheet program shows; 0 (or any other text) is none.
    if (const Attr* a = ev.attr("outlineLevel"))
        if (auto level = parse_u32(a->value().view()); level && *level >= 1 && *level <= 7) {
            if (!levels.empty() && levels.back().level == *level && uint64_t(levels.back().last) + 1 == first)
                levels.back().last = last;
            else
                levels.push_back(OutlineSpan{first, last, uint8_t(*level)});
        }
    if (attr_is_true(ev.attrs, "collapsed")) {
        if (!collapsed.empty() && uint64_t(collapsed.back().last) + 1 == first) collapsed.back().last = last;
        else collapsed.push_back(IndexSpan{first, last});
    }
}

void SheetCellParser::finish() {
    flush_hidden_run();
    data_.cells.normalize();
    data_.formulas.normalize();
    data_.xf_indices.normalize();
    data_.number_format_ids.normalize();
    data_.shared_formula_cells.normalize();
    data_.array_formulas.normalize();
    data_.value_metadata.normalize();
    data_.plain_formula_metadata.normalize();
    data_.calculate_markers.normalize();
    data_.calculated_formulas.normalize();
    data_.texts_in_cell.normalize();
}

Status SheetCellParser::on_event(const Ev& ev) {
    switch (ev.kind) {
        case Ev::Start:
        case Ev::Empty: {
            std::string_view name = ev.local();
            // An empty-element v in a shared-string cell has no index at all.
            if (check_shared_ && ev.kind == Ev::Empty && name == "v" && kind_ == CellKind::Shared) {
                value_buf_.clear();
                return fail(std::string(kInvalidIndexEmpty));
            }
            return on_tag(ev, ev.kind == Ev::Empty);
        }
        case Ev::End:
            return on_end(ev);
        case Ev::Text:
            on_text(ev);
            return {};
    }
    return {};
}

Status SheetCellParser::on_tag(const Ev& ev, bool empty) {
    std::string_view name = ev.local();
    if (name == "c") {
        // One pass over the attributes: the first t, r, s, cm and vm by whole or local name.
        const Attr* t = nullptr;
        const Attr* r = nullptr;
        const Attr* s = nullptr;
        const Attr* cm = nullptr;
        const Attr* vm = nullptr;
        for (const Attr& a : ev.attrs) {
            std::string_view k = a.local();
            if (k.size() == 2) {
                if (k == "cm" && !cm) cm = &a;
                else if (k == "vm" && !vm) vm = &a;
                continue;
            }
            if (k.size() != 1) continue;
            if (k[0] == 't') { if (!t) t = &a; }
            else if (k[0] == 'r') { if (!r) r = &a; }
            else if (k[0] == 's') { if (!s) s = &a; }
        }
        cell_metadata_.reset();
        if (cm) cell_metadata_ = parse_u32(cm->value().view());
        if (t) {
            XmlText v = t->value();
            type_.assign(v.view());
        } else {
            type_.clear();
        }
        kind_ = classify_type(type_);
        if (r) {
            XmlText v = r->value();
            if (auto c = parse_a1_cell(trim_ws(v.view()))) {
                row_ = c->row;
                col_ = c->col;
            }
        } else if (row_ != 0 && col_ != UINT32_MAX) {
            // The attribute is optional: a cell without it is the one after the previous
            // cell of its row (the first of a row is in column A).
            ++col_;
        }
        formula_buf_.clear();
        inline_buf_.clear();
        in_f_ = false;
        f_shared_ = false;
        in_v_ = false;
        in_c_ = !empty;
        if (!at_cell()) return {};
        // A loaded sheet holds no cell past the grid's last row or column.
        if (!part_name_.empty() && (row_ > types::kMaxRows || col_ > types::kMaxCols)) {
            std::string ref;
            types::append_col_letters(ref, col_);
            ref += std::to_string(row_);
            return fail("cell reference is outside the sheet: " + part_name_ + " (" + ref +
                        "; the last cell is XFD1048576)");
        }
        // The value-metadata index is 1-based: 0 (or any other text) names no record.
        if (vm)
            if (auto idx = parse_u32(vm->value().view()); idx && *idx != 0)
                data_.value_metadata.set(CellCoord{row_, col_}, *idx);
        if (s) {
            XmlText v = s->value();
            record_cell_format(v.view());
        }
        return {};
    }
    // A value, formula or text belongs to the cell around it: the xm:f and the like of an
    // extension list, after the last cell, are not the last cell's.
    if (!in_c_ && (name == "v" || name == "f" || name == "t")) return {};
    if (name == "v") {
        preserve_ = false;
        for (const Attr& a : ev.attrs) {
            if (a.key == "xml:space") {
                preserve_ = a.value().view() == "preserve";
                break;
            }
        }
        if (empty) {
            // <v/> is an empty value, as <v></v> is: a formula's cached empty text in a t="str"
            // cell. Nothing after it belongs to the value (the blanks before </c> included).
            if (at_cell()) record_empty_value();
            return {};
        }
        in_v_ = true;
        if (check_shared_ && kind_ == CellKind::Shared) {
            value_buf_.clear();
            collecting_index_ = true;  // the empty-element form failed in on_event
        }
        return {};
    }
    if (name == "f") {
        // A shared-formula reference: t="shared" with an si. The master carries the text,
        // followers are usually empty elements.
        bool shared = false;
        uint32_t si = 0;
        if (const Attr* t = ev.attr("t"); t && t->value().view() == "shared") {
            if (const Attr* s = ev.attr("si")) {
                if (auto v = parse_u32(s->value().view())) {
                    shared = true;
                    si = *v;
                }
            }
        }
        const bool calculate = attr_is_true(ev.attrs, "ca");
        if (empty) {
            if (shared && at_cell()) {
                data_.shared_formula_cells.set(CellCoord{row_, col_}, si);
                if (calculate) data_.calculated_formulas.set(CellCoord{row_, col_}, true);
            }
            // A cell of a volatile array formula's rectangle other than its anchor carries an
            // empty f element with ca="1".
            else if (!shared && at_cell() && calculate)
                data_.calculate_markers.set(CellCoord{row_, col_}, true);
            return {};
        }
        f_calculate_ = calculate;
        formula_buf_.clear();
        in_f_ = true;
        f_shared_ = shared;
        f_si_ = si;
        f_ref_.reset();
        f_array_ = false;
        f_array_ref_.reset();
        if (shared) {
            if (const Attr* r = ev.attr("ref")) f_ref_ = ref_or_cell(r->value().view());
        } else if (const Attr* t = ev.attr("t"); t && t->value().view() == "array") {
            // An array formula: its rectangle, corners put in order (a ref without one gives
            // the anchor alone).
            f_array_ = true;
            if (const Attr* r = ev.attr("ref")) f_array_ref_ = ref_or_cell(r->value().view());
            f_always_calculate_ = attr_is_true(ev.attrs, "aca");
        }
        return {};
    }
    if (name == "t") {
        // A self-closing t has no text; setting the flag for it would send later character
        // data (the next cell's formula) into the inline-string buffer.
        if (!empty) in_t_ = true;
        return {};
    }
    if (name == "row") {
        // The attribute is optional: a row without it is the one after the previous row.
        if (const Attr* r = ev.attr("r")) row_ = parse_u32(r->value().view()).value_or(0);
        else row_ = row_elem_ == UINT32_MAX ? 0 : row_elem_ + 1;
        row_elem_ = row_;
        col_ = 0;
        if (row_ != 0 && !data_.first_row) data_.first_row = row_;
        if (attr_is_true(ev.attrs, "hidden")) {
            if (hidden_open_ && row_ != 0 && hidden_run_.last == row_ - 1) {
                hidden_run_.last = row_;
            } else {
                flush_hidden_run();
                hidden_run_ = IndexSpan{row_, row_};
                hidden_open_ = true;
            }
        } else {
            flush_hidden_run();
        }
        if (attr_is_true(ev.attrs, "customHeight")) {
            if (const Attr* ht = ev.attr("ht"))
                if (auto h = parse_f64(ht->value().view())) data_.row_heights[row_] = *h;
        }
        if (attr_is_true(ev.attrs, "customFormat")) {
            if (const Attr* s = ev.attr("s"))
                if (auto st = parse_u32(s->value().view())) data_.row_styles[row_] = *st;
        }
        if (row_ != 0) record_outline(ev, row_, row_, data_.outline.rows, data_.outline.collapsed_rows);
        return {};
    }
    if (name == "col") {
        auto u32_attr = [&](std::string_view key) -> std::optional<uint32_t> {
            const Attr* a = ev.attr(key);
            if (!a) return std::nullopt;
            return parse_u32(a->value().view());
        };
        auto mn = u32_attr("min");
        auto mx = u32_attr("max");
        if (attr_is_true(ev.attrs, "hidden") && mn && mx) data_.hidden_columns.push_back(IndexSpan{*mn, *mx});
        if (attr_is_true(ev.attrs, "customWidth") && mn && mx) {
            if (const Attr* w = ev.attr("width"))
                if (auto width = parse_f64(w->value().view()))
                    data_.column_widths.push_back(ColumnWidth{*mn, *mx, *width});
        }
        if (auto style = u32_attr("style"); style && mn && mx)
            data_.column_styles.push_back(ColumnStyle{*mn, *mx, *style});
        if (mn && mx && *mn != 0 && *mn <= *mx)
            record_outline(ev, *mn, *mx, data_.outline.columns, data_.outline.collapsed_columns);
        return {};
    }
    if (name == "mergeCell") {
        if (const Attr* r = ev.attr("ref"))
            if (auto rect = parse_merge_ref(r->value().view())) data_.merged.push_back(*rect);
        return {};
    }
    if (name == "dimension") {
        if (data_.dimension) return {};
        if (const Attr* r = ev.attr("ref")) {
            auto rect = parse_merge_ref(r->value().view());
            if (rect && rect->last_row >= rect->first_row && rect->last_col >= rect->first_col) {
                data_.dimension = rect;
                if (data_.cells.empty()) reserve_for(*rect, part_bytes_);
            }
        }
        return {};
    }
    return {};
}

void SheetCellParser::on_text(const Ev& ev) {
    if (collecting_index_) ev.append_text(value_buf_);
    if (in_v_ && at_cell()) {
        XmlText text = ev.text();
        record_value(text.view());
        in_v_ = false;
    } else if (in_t_) {
        ev.append_text(inline_buf_);
    } else if (in_f_) {
        ev.append_text(formula_buf_);
    }
}

ArrayFormulaRecord SheetCellParser::array_record(CellCoord anchor) const {
    CellRect ref{anchor.row, anchor.col, anchor.row, anchor.col};
    if (f_array_ref_) {
        const CellRect& r = *f_array_ref_;
        ref = CellRect{std::min(r.first_row, r.last_row), std::min(r.first_col, r.last_col),
                       std::max(r.first_row, r.last_row), std::max(r.first_col, r.last_col)};
    }
    return ArrayFormulaRecord{ref, cell_metadata_, f_always_calculate_, f_calculate_};
}

void SheetCellParser::record_value(std::string_view raw) {
    // A text value keeps every character it holds: a formula's cached text may begin or end
    // with blanks, or be a lone no-break space, and writers put no xml:space on a v element.
    // The other types read their value from the text without the white space around it.
    std::string_view text = preserve_ ? raw : trim_ws(raw);
    CellCoord here{row_, col_};
    switch (kind_) {
        case CellKind::Str:
            data_.cells.set(here, text_cell(raw));
            data_.texts_in_cell.set(here, true);
            break;
        case CellKind::Bool:
            data_.cells.set(here, SheetCell::boolean(text == "1"));
            break;
        case CellKind::Error:
            if (auto e = types::error_from_str(text)) data_.cells.set(here, SheetCell::error(*e));
            else data_.cells.set(here, text_cell(raw));
            break;
        case CellKind::Shared:
            if (auto idx = parse_u64(text); idx && *idx < shared_.size())
                data_.cells.set(here, SheetCell::str(shared_[static_cast<size_t>(*idx)]));
            break;
        case CellKind::Date:
            // An ISO 8601 date: its day serial, whole days as Integer.
            if (auto serial = iso8601_day_serial(text)) data_.cells.set(here, number_cell(*serial));
            break;
        case CellKind::Number:
        case CellKind::InlineStr:
            if (auto n = small_whole_number(text)) data_.cells.set(here, SheetCell::integer(*n));
            else if (auto v = parse_f64(text)) data_.cells.set(here, number_cell(*v));
            break;
    }
}

void SheetCellParser::record_cell_format(std::string_view s_value) {
    if (auto idx = parse_u64(s_value)) {
        CellCoord here{row_, col_};
        data_.xf_indices.set(here, static_cast<uint32_t>(*idx));
        if (*idx < nf_ids_.size()) {
            const auto& id = nf_ids_[static_cast<size_t>(*idx)];
            if (id && *id != 0) data_.number_format_ids.set(here, *id);
        }
    }
}

namespace {

// The plain form's lexical pieces. Anything they refuse sends the row to the event scan, so
// they accept only what the scan reads the same way: no references, no characters that
// attribute normalisation would change, no namespace prefixes on the elements.
bool xml_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_blanks(std::string_view s, size_t& i) {
    while (i < s.size() && xml_blank(s[i])) ++i;
}

bool take(std::string_view s, size_t& i, std::string_view word) {
    if (s.size() - i < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
        if (s[i + k] != word[k]) return false;
    i += word.size();
    return true;
}

bool plain_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c == '.';
}

struct PlainAttr {
    std::string_view name;
    std::string_view value;
};

// The attributes of a start tag from i up to and past its '>' (empty false) or "/>" (empty
// true): each a blank, a name, '=', a quoted value of printable ASCII other than '<', '>' and
// '&'; no name twice. At most kMax attributes.
constexpr size_t kMaxPlainAttrs = 16;
bool plain_attrs(std::string_view s, size_t& i, PlainAttr (&out)[kMaxPlainAttrs], size_t& n, bool& empty) {
    n = 0;
    for (;;) {
        const size_t before = i;
        skip_blanks(s, i);
        if (i >= s.size()) return false;
        if (s[i] == '>') {
            ++i;
            empty = false;
            return true;
        }
        if (s[i] == '/') {
            if (i + 1 >= s.size() || s[i + 1] != '>') return false;
            i += 2;
            empty = true;
            return true;
        }
        if (i == before || n == kMaxPlainAttrs) return false;  // an attribute needs a blank before it
        const size_t name_start = i;
        if (!((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z') || s[i] == '_')) return false;
        while (i < s.size() && plain_name_char(s[i])) ++i;
        std::string_view name = s.substr(name_start, i - name_start);
        if (i + 1 >= s.size() || s[i] != '=' || (s[i + 1] != '"' && s[i + 1] != '\'')) return false;
        const char quote = s[i + 1];
        i += 2;
        const size_t value_start = i;
        while (i < s.size() && s[i] != quote) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c < 0x20 || c >= 0x7f || c == '<' || c == '>' || c == '&') return false;
            ++i;
        }
        if (i >= s.size()) return false;
        std::string_view value = s.substr(value_start, i - value_start);
        ++i;
        for (size_t k = 0; k < n; ++k)
            if (out[k].name == name) return false;
        out[n++] = PlainAttr{name, value};
    }
}

// A value text of the plain form: letters, digits, '.', '+' and '-' only.
bool plain_value_text(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' ||
              c == '-'))
            return false;
    return true;
}

}  // namespace

bool SheetCellParser::parse_plain_stream_row(std::string_view s) {
    size_t i = 0;
    PlainAttr attrs[kMaxPlainAttrs];
    size_t n = 0;
    bool empty = false;
    skip_blanks(s, i);
    if (!take(s, i, "<row") || i >= s.size() || !(xml_blank(s[i]) || s[i] == '>' || s[i] == '/')) return false;
    if (!plain_attrs(s, i, attrs, n, empty) || empty) return false;
    std::optional<uint32_t> number;
    for (size_t k = 0; k < n; ++k) {
        if (attrs[k].name == "r") number = parse_u32(attrs[k].value);
        else if (local_name(attrs[k].name) == "r") return false;  // the scan would take a prefixed r too
    }
    if (!number || *number == 0) return false;
    row_ = row_elem_ = *number;
    col_ = 0;
    data_.first_row = row_;
    uint32_t last_col = 0;
    for (;;) {
        skip_blanks(s, i);
        if (take(s, i, "</row>")) {
            skip_blanks(s, i);
            return i == s.size();
        }
        if (!take(s, i, "<c") || i >= s.size() || !(xml_blank(s[i]) || s[i] == '>' || s[i] == '/')) return false;
        if (!plain_attrs(s, i, attrs, n, empty)) return false;
        std::string_view ref, type, format;
        bool has_format = false;
        for (size_t k = 0; k < n; ++k) {
            const std::string_view name = attrs[k].name;
            if (name == "r") ref = attrs[k].value;
            else if (name == "t") type = attrs[k].value;
            else if (name == "s") { format = attrs[k].value; has_format = true; }
            else return false;
        }
        auto at = parse_a1_cell(ref);
        if (!at || at->row != *number || at->col <= last_col) return false;
        last_col = at->col;
        kind_ = classify_type(type);
        if (kind_ != CellKind::Number && kind_ != CellKind::Shared && kind_ != CellKind::Bool) return false;
        row_ = at->row;
        col_ = at->col;
        if (has_format) record_cell_format(format);
        if (empty) continue;
        skip_blanks(s, i);
        if (take(s, i, "</c>")) continue;
        if (!take(s, i, "<v>")) return false;
        const size_t text_start = i;
        while (i < s.size() && s[i] != '<') ++i;
        std::string_view text = s.substr(text_start, i - text_start);
        if (!plain_value_text(text) || !take(s, i, "</v>")) return false;
        skip_blanks(s, i);
        if (!take(s, i, "</c>")) return false;
        // An index the event scan would refuse goes there, so that the failure is its own.
        if (kind_ == CellKind::Shared && check_shared_) {
            auto idx = parse_u64(text);
            if (!idx || *idx >= shared_.size()) return false;
        }
        preserve_ = false;
        record_value(text);
    }
}

void SheetCellParser::record_empty_value() {
    CellCoord here{row_, col_};
    if (kind_ == CellKind::Str || kind_ == CellKind::Error) data_.cells.set(here, SheetCell::str(std::string()));
    else if (kind_ == CellKind::Bool) data_.cells.set(here, SheetCell::boolean(false));
    if (kind_ == CellKind::Str) data_.texts_in_cell.set(here, true);
}

Status SheetCellParser::on_end(const Ev& ev) {
    std::string_view name = ev.local();
    if (name == "v") {
        if (collecting_index_) {
            auto idx = parse_u64(trim_ws(value_buf_));
            if (!idx || *idx >= shared_.size()) return fail(std::string(kInvalidIndexRef));
        }
        if (in_v_ && at_cell()) record_empty_value();
        in_v_ = false;
        collecting_index_ = false;
        return {};
    }
    if (name == "f") {
        if (in_f_ && at_cell()) {
            CellCoord here{row_, col_};
            if (!formula_buf_.empty()) {
                data_.formulas.set(here, formula_buf_);
                if (f_shared_) {
                    bool known = false;
                    for (const auto& g : data_.shared_formulas)
                        if (g.si == f_si_) { known = true; break; }
                    if (!known) data_.shared_formulas.push_back(SharedFormulaGroup{f_si_, here, formula_buf_, f_ref_});
                }
                if (f_array_) data_.array_formulas.set(here, array_record(here));
                else if (cell_metadata_) data_.plain_formula_metadata.set(here, *cell_metadata_);
            } else if (f_shared_) {
                data_.shared_formula_cells.set(here, f_si_);
            }
            if (f_calculate_ && !f_array_ && (!formula_buf_.empty() || f_shared_))
                data_.calculated_formulas.set(here, true);
        }
        in_f_ = false;
        f_shared_ = false;
        f_array_ = false;
        f_calculate_ = false;
        return {};
    }
    if (name == "t") {
        in_t_ = false;
        return {};
    }
    if (name == "c") {
        in_c_ = false;
        if (kind_ == CellKind::InlineStr && !inline_buf_.empty() && at_cell()) {
            data_.cells.set(CellCoord{row_, col_}, text_cell(inline_buf_));
            inline_buf_.clear();
        }
        collecting_index_ = false;
        type_.clear();
        kind_ = CellKind::Number;
        cell_metadata_.reset();
        return {};
    }
    return {};
}

Status SheetCellParser::feed_fragment(std::string_view xml) {
    part_bytes_ = xml.size();
    XmlIter it(xml);
    while (const Ev* ev = it.next_ev()) {
        auto st = on_event(*ev);
        if (!st) return st;
    }
    return {};
}

Result<XlsxSheetData> xlsx_sheet_cells_impl(std::string_view text, std::span<const std::string> shared_strings,
                                            std::span<const std::optional<uint32_t>> number_format_ids,
                                            std::optional<std::string_view> part_name, ReadBudget* budget,
                                            const XmlTextChecks* checks) {
    std::optional<XmlBudgetValidator> validator;
    if (part_name) {
        const XmlLimits limits = xml_limits_under(budget, kSheetXmlLimits);
        auto v = checks ? XmlBudgetValidator::create(*part_name, *checks, limits)
                        : XmlBudgetValidator::create(*part_name, text, limits);
        if (!v) return fail(std::move(v.error()));
        validator.emplace(std::move(*v));
    }
    SheetCellParser parser(shared_strings, number_format_ids, part_name.has_value());
    parser.set_part_bytes(text.size());
    if (part_name) parser.set_part_name(*part_name);
    XmlIter it(text);
    if (budget && (budget->deadline_ticks || budget->cancellation)) it.check_budget(budget);
    if (validator) it.attach(*validator);
    while (const Ev* ev = it.next_ev()) {
        auto st = parser.on_event(*ev);
        if (!st) return fail(std::move(st.error()));
    }
    if (!it.error().empty()) return fail(it.error());
    parser.finish();
    return std::move(parser.data());
}

std::optional<std::pair<uint32_t, uint32_t>> xlsx_freeze_pane(std::string_view sheet_xml) {
    auto pane = extract_raw_element(sheet_xml, "pane");
    if (!pane) return std::nullopt;
    if (span_attr_str(*pane, "state") != std::optional<std::string>("frozen")) return std::nullopt;
    auto ys = span_attr_str(*pane, "ySplit");
    auto xs = span_attr_str(*pane, "xSplit");
    // A missing split is the format's default of 0; a present one must be a number.
    std::optional<uint32_t> y = ys ? parse_u32(*ys) : std::optional<uint32_t>(0);
    std::optional<uint32_t> x = xs ? parse_u32(*xs) : std::optional<uint32_t>(0);
    if (!y || !x) return std::nullopt;
    if (*y > types::kMaxRows - 1 || *x > types::kMaxCols - 1 || (*y == 0 && *x == 0)) return std::nullopt;
    return std::make_pair(*y, *x);
}

XlsxSheetData xlsx_sheet_row_cells(std::string_view row_xml, std::span<const std::string> shared_strings) {
    SheetCellParser parser(shared_strings, {}, false);
    (void)parser.feed_fragment(row_xml);  // cannot fail without the shared-string checks
    parser.finish();
    return std::move(parser.data());
}

}  // namespace korvane::reader
