#include "reader/ods_reader.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "reader/budget.hpp"
#include "reader/sheet_cells.hpp"
#include "reader/workbook_part.hpp"
#include "xml/scanner.hpp"
#include "types/dates.hpp"
#include "types/excel_error.hpp"

namespace korvane::reader {

namespace {

constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();

inline uint32_t sat_add_u32(uint32_t a, uint32_t b) { return b > kU32Max - a ? kU32Max : a + b; }

// Repeat counts: an unsigned 32-bit number with an optional '+'; absent, invalid or 0 is 1.
uint32_t repeat_attr(const Ev& ev, std::string_view name) {
    auto v = ev.attr_value(name);
    if (!v) return 1;
    auto n = parse_u32(v->view());
    return (n && *n != 0) ? *n : 1;
}

// Span counts: absent or invalid is 1 (0 stays 0, which never spans).
uint32_t span_attr(const Ev& ev, std::string_view name) {
    auto v = ev.attr_value(name);
    if (!v) return 1;
    auto n = parse_u32(v->view());
    return n ? *n : 1;
}

std::string attr_text(const Ev& ev, std::string_view name) {
    auto v = ev.attr_value(name);
    return v ? std::string(v->view()) : std::string();
}

std::string text_too_large(std::string_view sheet, uint64_t bytes) {
    std::string m = "OpenDocument cell text is too large: ";
    m += sheet;
    m += " (";
    append_uint(m, bytes);
    m += " bytes; maximum is ";
    append_uint(m, kMaxOdsTextBytes);
    m += ")";
    return m;
}

// Positions written by one expansion of a repeated cell or row between two looks at the read's
// budget: the scanner looks at it every few thousand events, and a repeat count makes as many
// cells as thousands of written ones.
constexpr uint64_t kPositionsPerBudgetCheck = 4096;

class OdsParser {
public:
    Result<std::vector<WorkbookSheet>> run(std::string_view text, const ReadBudget* budget) {
        XmlIter it(text);
        if (budget && (budget->deadline_ticks || budget->cancellation)) {
            it.check_budget(budget);
            budget_ = budget;
        }
        while (const Ev* ev = it.next_ev()) {
            Status st = on_event(*ev);
            if (!st) return std::unexpected(std::move(st.error()));
        }
        if (!it.error().empty()) return fail(it.error());
        // A pending cell at the end of the events is dropped.
        pending_.reset();
        if (Status st = flush_row(); !st) return std::unexpected(std::move(st.error()));
        // Tables without a name get theirs once every declared name is known.
        std::vector<std::string> names = ods_sheet_names(declared_);
        for (size_t i = 0; i < sheets_.size(); ++i) sheets_[i].name = std::move(names[i]);
        for (auto& s : sheets_) {
            s.cells.normalize();
            s.number_formats.normalize();
        }
        return std::move(sheets_);
    }

    // One table-row element on its own: the parser starts inside an unnamed table, and the
    // row's repeat is left for the caller.
    Result<OdsRowCells> run_row(std::string_view text, uint32_t max_column) {
        single_row_ = true;
        column_cap_ = max_column;
        sheets_.emplace_back();
        in_table_ = true;
        XmlIter it(text);
        while (const Ev* ev = it.next_ev()) {
            Status st = on_event(*ev);
            if (!st) return std::unexpected(std::move(st.error()));
        }
        pending_.reset();
        OdsRowCells out;
        out.repeat = row_repeat_;
        out.width = width_;
        WorkbookSheet& sheet = sheets_.front();
        sheet.cells.normalize();
        sheet.number_formats.normalize();
        out.cells.reserve(sheet.cells.size());
        // Normalized cells are in row-major order, so the row's cells come by column.
        for (auto& e : sheet.cells)
            if (e.coord().row == 1) out.cells.emplace_back(e.coord().col, std::move(e.value));
        for (const auto& e : sheet.number_formats)
            if (e.coord().row == 1) out.formats.emplace_back(e.coord().col, e.value);
        return out;
    }

private:
    Status on_event(const Ev& ev) {
        if (ev.kind == Ev::Text) {
            if (in_table_ && in_para_ && annotation_depth_ == 0) ev.append_text(para_);
            return {};
        }
        std::string_view name = ev.local();
        bool start = ev.is_tag();
        if (name == "table") {
            if (Status st = flush_row(); !st) return st;
            if (!start) {
                in_table_ = false;
                return {};
            }
            return begin_table(ev);
        }
        if (!in_table_) return {};
        if (name == "table-row") {
            if (!start) return flush_row();
            pending_.reset();
            if (Status st = flush_row(); !st) return st;
            row_ = sat_add_u32(row_, row_repeat_);
            row_repeat_ = repeat_attr(ev, "number-rows-repeated");
            col_ = 0;
            cell_repeat_ = 1;
            return {};
        }
        bool covered = name == "covered-table-cell";
        if (name == "table-cell" || covered) {
            if (!start) {
                if (pending_) {
                    pending_->text = std::move(para_);
                    pending_->paragraphs = paragraphs_;
                    para_.clear();
                    Status st = emit(*pending_);
                    pending_.reset();
                    if (!st) return st;
                }
                in_para_ = false;
                return {};
            }
            return begin_cell(ev, covered);
        }
        if (name == "annotation") {
            // A cell's comment is not part of its value.
            if (ev.kind == Ev::Start) ++annotation_depth_;
            else if (ev.kind == Ev::End && annotation_depth_ > 0) --annotation_depth_;
            return {};
        }
        if (annotation_depth_ > 0) return {};
        if (name == "p") {
            if (!start) {
                in_para_ = false;
                return {};
            }
            // The paragraphs of a cell are its lines.
            if (paragraphs_ > 0) {
                if (Status st = add_chars('\n', 1); !st) return st;
            }
            ++paragraphs_;
            // Only an open paragraph collects text; an empty one holds none.
            in_para_ = ev.kind == Ev::Start;
            return {};
        }
        if (!in_para_ || ev.kind != Ev::Empty) return {};
        // Spacing elements stand for the characters they replace.
        if (name == "s") return add_chars(' ', repeat_attr(ev, "c"));
        if (name == "tab") return add_chars('\t', 1);
        if (name == "line-break") return add_chars('\n', 1);
        return {};
    }

    Status begin_table(const Ev& ev) {
        auto n = ev.attr_value("name");
        // The name as the file spells it; two names that differ only in case name one sheet.
        std::string name;
        if (n) {
            name = std::string(n->view());
            if (!names_.insert(sheet_key(name)).second)
                return fail("duplicate worksheet name is not allowed: " + name);
            declared_.emplace_back(n->view());
        } else {
            // The name the table has unless a later table declares it (see run), for messages.
            ++unnamed_;
            name = "sheet" + std::to_string(unnamed_);
            declared_.emplace_back();
        }
        sheets_.emplace_back();
        sheets_.back().name = std::move(name);
        written_ = 0;
        row_ = 0;
        col_ = 0;
        row_repeat_ = 1;
        cell_repeat_ = 1;
        row_cells_.clear();
        pending_.reset();
        // An empty table element holds no rows; what follows it is outside any table.
        in_table_ = ev.kind == Ev::Start;
        in_para_ = false;
        return {};
    }

    Status begin_cell(const Ev& ev, bool covered) {
        if (pending_) {
            Status st = emit(*pending_);
            pending_.reset();
            if (!st) return st;
        }
        OdsCellState cell;
        cell.value_type = attr_text(ev, "value-type");
        cell.value = attr_text(ev, "value");
        cell.boolean_value = attr_text(ev, "boolean-value");
        cell.date_value = attr_text(ev, "date-value");
        cell.time_value = attr_text(ev, "time-value");
        if (auto sv = ev.attr_value("string-value")) cell.string_value = std::string(sv->view());
        for (const auto& a : ev.attrs) {
            if (a.local() == "value-type" && a.raw == "error") cell.error = true;
            if (a.local() == "formula") cell.formula = true;
        }
        cell.columns_repeated = repeat_attr(ev, "number-columns-repeated");
        para_.clear();
        paragraphs_ = 0;
        annotation_depth_ = 0;
        col_ = sat_add_u32(col_, cell_repeat_);
        cell.row = row_;
        cell.column = col_;
        if (!covered && !sheets_.empty()) {
            uint32_t cols = span_attr(ev, "number-columns-spanned");
            uint32_t rows = span_attr(ev, "number-rows-spanned");
            if ((cols > 1 || rows > 1) && row_ != 0 && col_ != 0) {
                WorkbookSheet& sheet = sheets_.back();
                sheet.merged.push_back(CellRect{row_, col_, sat_add_u32(row_, rows - 1), sat_add_u32(col_, cols - 1)});
                if (Status st = validate_sheet_model(sheet.name, written_, sheet.merged.size()); !st) return st;
            }
        }
        cell_repeat_ = cell.columns_repeated;
        in_para_ = false;
        if (ev.kind == Ev::Empty) return emit(cell);
        pending_ = std::move(cell);
        return {};
    }

    Status add_chars(char c, uint32_t count) {
        uint64_t room = kMaxOdsTextBytes - std::min<uint64_t>(text_bytes_, kMaxOdsTextBytes);
        if (para_.size() + static_cast<uint64_t>(count) > room)
            return fail(text_too_large(sheets_.empty() ? std::string_view() : sheets_.back().name,
                                       text_bytes_ + para_.size() + count));
        para_.append(count, c);
        return {};
    }

    // One position about to be written: the read's deadline and cancellation are looked at
    // every kPositionsPerBudgetCheck positions, so that a long expansion stops with the read.
    Status note_position() {
        if (budget_ == nullptr || ++positions_ % kPositionsPerBudgetCheck != 0) return {};
        return budget_->check();
    }

    // Charges positions and text bytes before they are written, so that no expansion runs
    // past the limits.
    Status charge(uint64_t positions, uint64_t bytes_each) {
        WorkbookSheet& sheet = sheets_.back();
        written_ += positions;
        if (Status st = validate_sheet_model(sheet.name, written_, sheet.merged.size()); !st) return st;
        text_bytes_ += positions * bytes_each;
        if (text_bytes_ > kMaxOdsTextBytes) return fail(text_too_large(sheet.name, text_bytes_));
        return {};
    }

    // Records a finished cell at every column its repeat covers in the current row; the
    // row's repeat is applied when the row ends.
    Status emit(const OdsCellState& state) {
        if (sheets_.empty() || state.row == 0 || state.column == 0) return {};
        SheetCell value = ods_cell_value(state);
        if (value.is_empty()) return {};
        const std::optional<std::string_view> format = ods_date_format(state, value);
        uint32_t last = sat_add_u32(state.column, state.columns_repeated - 1);
        width_ = std::max(width_, last);
        if (state.column > column_cap_) return {};
        last = std::min(last, column_cap_);
        uint64_t count = static_cast<uint64_t>(last) - state.column + 1;
        uint64_t bytes = value.is_str() ? value.as_str().size() : 0;
        if (Status st = charge(count, bytes); !st) return st;
        WorkbookSheet& sheet = sheets_.back();
        for (uint64_t c = state.column; c <= last; ++c) {
            if (Status st = note_position(); !st) return st;
            sheet.cells.set(CellCoord{state.row, static_cast<uint32_t>(c)}, value);
            if (format) sheet.number_formats.set(CellCoord{state.row, static_cast<uint32_t>(c)}, std::string(*format));
        }
        row_cells_.push_back(RowCell{state.column, last, std::move(value), format});
        return {};
    }

    // Copies the cells of a repeated row into the rows the repeat covers.
    Status flush_row() {
        if (row_cells_.empty() || sheets_.empty()) {
            row_cells_.clear();
            return {};
        }
        std::vector<RowCell> cells = std::move(row_cells_);
        row_cells_.clear();
        uint32_t last_row = sat_add_u32(row_, row_repeat_ - 1);
        if (single_row_ || row_repeat_ <= 1 || last_row == row_) return {};
        uint64_t per_row = 0, bytes_per_row = 0;
        for (const auto& rc : cells) {
            uint64_t n = static_cast<uint64_t>(rc.last) - rc.first + 1;
            per_row += n;
            if (rc.value.is_str()) bytes_per_row += n * rc.value.as_str().size();
        }
        uint64_t extra_rows = static_cast<uint64_t>(last_row) - row_;
        // Both factors are bounded (rows by 2^32, a row by the cell limit), so no overflow.
        WorkbookSheet& sheet = sheets_.back();
        written_ += extra_rows * per_row;
        if (Status st = validate_sheet_model(sheet.name, written_, sheet.merged.size()); !st) return st;
        text_bytes_ += extra_rows * bytes_per_row;
        if (text_bytes_ > kMaxOdsTextBytes) return fail(text_too_large(sheet.name, text_bytes_));
        for (uint64_t r = static_cast<uint64_t>(row_) + 1; r <= last_row; ++r)
            for (const auto& rc : cells)
                for (uint64_t c = rc.first; c <= rc.last; ++c) {
                    if (Status st = note_position(); !st) return st;
                    const CellCoord at{static_cast<uint32_t>(r), static_cast<uint32_t>(c)};
                    sheet.cells.set(at, rc.value);
                    if (rc.format) sheet.number_formats.set(at, std::string(*rc.format));
                }
        return {};
    }

    struct RowCell {
        uint32_t first;
        uint32_t last;
        SheetCell value;
        std::optional<std::string_view> format;
    };

    const ReadBudget* budget_ = nullptr;  // a budget with a deadline or a cancellation flag
    uint64_t positions_ = 0;              // positions written, for note_position
    std::vector<WorkbookSheet> sheets_;
    std::set<std::string> names_;                    // keys of the declared names
    std::vector<std::optional<std::string>> declared_;  // each table's name attribute
    uint32_t unnamed_ = 0;                           // tables without one so far
    std::vector<RowCell> row_cells_;
    std::optional<OdsCellState> pending_;
    std::string para_;
    uint64_t written_ = 0;     // positions written in the current sheet
    uint64_t text_bytes_ = 0;  // cell text bytes written in the whole read
    uint32_t row_ = 0;
    uint32_t col_ = 0;
    uint32_t row_repeat_ = 1;
    uint32_t cell_repeat_ = 1;
    uint32_t paragraphs_ = 0;        // paragraphs seen in the current cell
    uint32_t annotation_depth_ = 0;  // open annotation elements in the current cell
    bool in_table_ = false;
    bool in_para_ = false;
    bool single_row_ = false;  // run_row: the row's repeat is not expanded
    uint32_t column_cap_ = kU32Max;  // run_row: values past this column are not kept
    uint32_t width_ = 0;             // the highest column that received a value
};

}  // namespace

namespace {

// Reads `width` digits at `pos` of `text` into `out`.
bool read_digits(std::string_view text, size_t& pos, size_t width, uint32_t& out) {
    if (pos + width > text.size()) return false;
    out = 0;
    for (size_t i = 0; i < width; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + uint32_t(c - '0');
    }
    pos += width;
    return true;
}

// Reads "[.fraction]" seconds digits after the whole seconds; true when the rest is consumed.
bool read_fraction(std::string_view text, size_t& pos, double& out) {
    out = 0;
    if (pos >= text.size() || text[pos] != '.') return true;
    double scale = 0.1;
    size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        out += (text[pos] - '0') * scale;
        scale /= 10;
        ++pos;
    }
    return pos > start;
}

// An office:date-value ("YYYY-MM-DD" with an optional "THH:MM:SS[.fff]") as a serial day number
// counted from 1899-12-30, the date the file format counts from by default; a time of day is
// the serial's fraction. Texts of another shape (time zones included) give nothing.
std::optional<double> ods_date_serial(std::string_view text) {
    size_t pos = 0;
    uint32_t y, m, d;
    if (!read_digits(text, pos, 4, y) || pos >= text.size() || text[pos++] != '-' || !read_digits(text, pos, 2, m) ||
        pos >= text.size() || text[pos++] != '-' || !read_digits(text, pos, 2, d))
        return std::nullopt;
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    int64_t yy;
    unsigned mm, dd;
    const int64_t days = types::days_from_civil(y, m, d);
    types::civil_from_days(days, yy, mm, dd);
    if (mm != m || dd != d) return std::nullopt;  // 2023-02-30 and the like
    double serial = double(days - types::days_from_civil(1899, 12, 30));
    if (pos == text.size()) return serial;
    uint32_t hh, mi, ss;
    if (text[pos++] != 'T' || !read_digits(text, pos, 2, hh) || pos >= text.size() || text[pos++] != ':' ||
        !read_digits(text, pos, 2, mi) || pos >= text.size() || text[pos++] != ':' || !read_digits(text, pos, 2, ss))
        return std::nullopt;
    double fraction;
    if (!read_fraction(text, pos, fraction) || pos != text.size() || hh > 23 || mi > 59 || ss > 59)
        return std::nullopt;
    return serial + (hh * 3600.0 + mi * 60.0 + ss + fraction) / 86400.0;
}

// An office:time-value duration ("PT10H30M00S", "P1DT2H", "PT0.5S", "-PT06H00M00S") as a
// fraction of days; a leading '-' makes it negative.
std::optional<double> ods_time_days(std::string_view text) {
    size_t pos = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) ++pos;
    if (pos >= text.size() || text[pos++] != 'P') return std::nullopt;
    double seconds = 0;
    bool in_time = false, any = false;
    while (pos < text.size()) {
        if (text[pos] == 'T' && !in_time) {
            in_time = true;
            ++pos;
            continue;
        }
        size_t start = pos;
        double value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') value = value * 10 + (text[pos++] - '0');
        if (pos == start) return std::nullopt;
        double fraction;
        if (!read_fraction(text, pos, fraction) || pos >= text.size()) return std::nullopt;
        const char unit = text[pos++];
        if (fraction != 0 && !(in_time && unit == 'S')) return std::nullopt;
        if (!in_time && unit == 'D') seconds += value * 86400;
        else if (in_time && unit == 'H') seconds += value * 3600;
        else if (in_time && unit == 'M') seconds += value * 60;
        else if (in_time && unit == 'S') seconds += value + fraction;
        else return std::nullopt;
        any = true;
    }
    if (!any) return std::nullopt;
    return (negative ? -seconds : seconds) / 86400.0;
}

// The office program's own error texts "Err:NNN" (argument, syntax and circular-reference
// errors among them), as it writes them into an .xlsx file: #NULL! for 521, #VALUE! for
// the argument, parameter, pair, operator, variable and circular-reference errors, and #N/A
// for every other code.
std::optional<types::ExcelError> office_error(std::string_view text) {
    constexpr std::string_view kPrefix = "Err:";
    if (text.size() != kPrefix.size() + 3 || text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    auto code = parse_u32(text.substr(kPrefix.size()));
    if (!code || *code < 100) return std::nullopt;
    switch (*code) {
        case 502: case 504: case 507: case 508: case 509: case 510: case 511: case 519: case 522:
            return types::ExcelError::Value;
        case 521:
            return types::ExcelError::Null;
        default:
            return types::ExcelError::NA;
    }
}

SheetCell number_cell(double v) {
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) <= kTwoPow63)
        return SheetCell::integer(sat_i64(v));
    return SheetCell::float_(v);
}

}  // namespace

namespace {

constexpr std::string_view kOdsDate = "yyyy-mm-dd", kOdsDateTime = "yyyy-mm-dd h:mm:ss", kOdsTime = "h:mm:ss",
                           kOdsDuration = "[h]:mm:ss";

}  // namespace

std::optional<std::string_view> ods_date_format(const OdsCellState& state, const SheetCell& value) {
    if (!value.is_integer() && !value.is_float()) return std::nullopt;
    const double v = value.is_integer() ? double(value.as_integer()) : value.as_float();
    if (state.value_type == "date") return v == std::floor(v) ? kOdsDate : kOdsDateTime;
    if (state.value_type == "time") return v >= 0 && v < 1 ? kOdsTime : kOdsDuration;
    return std::nullopt;
}

SheetCell ods_cell_value(const OdsCellState& state) {
    const std::string& t = state.value_type;
    if (t == "float" || t == "currency" || t == "percentage") {
        auto v = parse_f64(state.value);
        if (!v) return SheetCell::empty();
        return number_cell(*v);
    }
    // Dates and times are numbers with a date format, as in an .xlsx file: the serial day
    // number and the fraction of a day.
    if (t == "date") {
        auto v = ods_date_serial(state.date_value);
        return v ? number_cell(*v) : SheetCell::empty();
    }
    if (t == "time") {
        auto v = ods_time_days(state.time_value);
        return v ? number_cell(*v) : SheetCell::empty();
    }
    // An error value that a formula left: the cell shows its text, which names the error.
    if (state.error) {
        if (auto e = types::error_from_str(state.text)) return SheetCell::error(*e);
        if (auto e = office_error(state.text)) return SheetCell::error(*e);
    }
    if (t == "string") {
        const std::string& held = state.string_value && !state.error ? *state.string_value : state.text;
        if (held.empty()) return state.formula ? SheetCell::str("") : SheetCell::empty();
        return SheetCell::str(held);
    }
    if (t == "boolean") return SheetCell::boolean(state.boolean_value == "true");
    // A formula whose result is the empty text (="" or IF(...;"")): the cell holds that text,
    // as it does in an .xlsx file, and is not blank.
    if (t.empty() && state.formula && state.paragraphs > 0 && state.text.empty()) return SheetCell::str("");
    return SheetCell::empty();
}

std::vector<std::string> ods_sheet_names(std::span<const std::optional<std::string>> declared) {
    std::set<std::string> taken;
    for (const auto& d : declared)
        if (d) taken.insert(sheet_key(*d));
    std::vector<std::string> names;
    names.reserve(declared.size());
    uint64_t next = 1;
    for (const auto& d : declared) {
        if (d) {
            names.push_back(*d);
            continue;
        }
        std::string name;
        do {
            name = "sheet" + std::to_string(next++);
        } while (!taken.insert(sheet_key(name)).second);
        names.push_back(std::move(name));
    }
    return names;
}

Result<std::vector<WorkbookSheet>> ods_parse(std::string_view text, const ReadBudget* budget) {
    OdsParser parser;
    return parser.run(text, budget);
}

Result<OdsRowCells> ods_parse_row(std::string_view row_xml, uint32_t max_column) {
    OdsParser parser;
    return parser.run_row(row_xml, max_column);
}

}  // namespace korvane::reader
