// Writes through a range's members: .Value and .Formula, and the formats macros give the cells
// they fill (.Font.Bold, .Interior.Color, .NumberFormat, .HorizontalAlignment, .Borders, ...).
// Formats become pending style edits of the workbook model, which the writer applies when the
// workbook is saved; nothing of them changes a cell's value.
#include <cmath>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "formula/functions/datetime_text.hpp"
#include "formula/number_format.hpp"
#include "formula/parser.hpp"
#include "formula/rewrite.hpp"
#include "types/a1.hpp"
#include "types/dates.hpp"
#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"
#include "vm/range_statements.hpp"
#include "vm/values.hpp"
#include "vm/cell_blocks.hpp"

namespace korvane::vm {

using types::Variant;

namespace {

// The 56 colours of a workbook's default palette, ColorIndex 1 to 56, as RGB.
constexpr uint32_t kPalette[56] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x800000, 0x008000,
    0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080, 0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF,
    0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF, 0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000,
    0x008080, 0x0000FF, 0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696, 0x003366, 0x339966,
    0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333};

constexpr int64_t kXlNone = -4142;
constexpr int64_t kXlAutomatic = -4105;

std::string argb(uint32_t rgb) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "FF";
    for (int shift = 20; shift >= 0; shift -= 4) out += kHex[(rgb >> shift) & 0xF];
    return out;
}

Result<int64_t> whole_number(const Variant& v, std::string_view member) {
    KV_ASSIGN(f, to_f64(v));
    if (!std::isfinite(f) || std::fabs(f) > 4294967295.0)
        return fail("'" + std::string(member) + "': " + vba_to_str(v) + " is not a valid value");
    return static_cast<int64_t>(std::llround(f));
}

// A .Color value: blue * 65536 + green * 256 + red, as RGB() makes it.
Result<std::string> color_value(const Variant& v, std::string_view member) {
    KV_ASSIGN(n, whole_number(v, member));
    if (n < 0 || n > 0xFFFFFF) return fail("'" + std::string(member) + "': " + vba_to_str(v) + " is not a colour");
    const auto c = static_cast<uint32_t>(n);
    return argb(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
}

// A .ColorIndex value of the default palette; xlAutomatic and xlNone give nullopt.
Result<std::optional<std::string>> color_index_value(const Variant& v, std::string_view member) {
    KV_ASSIGN(n, whole_number(v, member));
    if (n == kXlAutomatic || n == kXlNone) return std::optional<std::string>{};
    if (n < 1 || n > 56) return fail("'" + std::string(member) + "': " + vba_to_str(v) + " is not a colour index");
    return std::optional<std::string>{argb(kPalette[n - 1])};
}

Result<std::string> horizontal_alignment(const Variant& v) {
    KV_ASSIGN(n, whole_number(v, "horizontalalignment"));
    switch (n) {
        case 1: return std::string("general");
        case -4131: return std::string("left");
        case -4108: return std::string("center");
        case -4152: return std::string("right");
        case 5: return std::string("fill");
        case -4130: return std::string("justify");
        case 7: return std::string("centerContinuous");
        case -4117: return std::string("distributed");
        default: return fail("'horizontalalignment': " + vba_to_str(v) + " is not an alignment");
    }
}

Result<std::string> vertical_alignment(const Variant& v) {
    KV_ASSIGN(n, whole_number(v, "verticalalignment"));
    switch (n) {
        case -4160: return std::string("top");
        case -4108: return std::string("center");
        case -4107: return std::string("bottom");
        case -4130: return std::string("justify");
        case -4117: return std::string("distributed");
        default: return fail("'verticalalignment': " + vba_to_str(v) + " is not an alignment");
    }
}

// A border side for .Borders.LineStyle or .Borders.Weight: the line the value names, or no
// line (xlNone, xlLineStyleNone).
Result<reader::BorderSideEdit> border_side(const Variant& v, bool weight) {
    KV_ASSIGN(n, whole_number(v, weight ? "weight" : "linestyle"));
    reader::BorderSideEdit side;
    if (weight) {
        switch (n) {
            case 1: side.style = "hair"; break;
            case 2: side.style = "thin"; break;
            case -4138: side.style = "medium"; break;
            case 4: side.style = "thick"; break;
            default: return fail("'weight': " + vba_to_str(v) + " is not a border weight");
        }
        return side;
    }
    switch (n) {
        case 1: side.style = "thin"; break;          // xlContinuous
        case -4115: side.style = "dashed"; break;    // xlDash
        case 4: side.style = "dashDot"; break;       // xlDashDot
        case 5: side.style = "dashDotDot"; break;    // xlDashDotDot
        case -4118: side.style = "dotted"; break;    // xlDot
        case -4119: side.style = "double"; break;    // xlDouble
        case 13: side.style = "slantDashDot"; break; // xlSlantDashDot
        case kXlNone: break;                         // xlLineStyleNone: no line
        default: return fail("'linestyle': " + vba_to_str(v) + " is not a line style");
    }
    return side;
}

// Properties a recorded macro sets along with the ones that matter, to their neutral values
// (.TintAndShade = 0, .Shadow = False, .ReadingOrder = xlContext, ...): those values leave the
// cell as korvane writes it, so they are accepted and do nothing; any other value would need a
// format korvane does not write, and fails naming the property. nullopt: not such a property.
std::optional<Status> neutral_property(std::string_view object, std::string_view member, const Variant& v) {
    auto number_is = [&](std::initializer_list<int64_t> neutral) -> Status {
        auto n = to_f64(v);
        if (n)
            for (int64_t x : neutral)
                if (*n == double(x)) return {};
        return fail(not_supported(member));
    };
    auto is_false = [&]() -> Status {
        if (!is_truthy(v)) return {};
        return fail(not_supported(member));
    };
    if (object == "font") {
        if (member == "superscript" || member == "subscript" || member == "outlinefont" || member == "shadow")
            return is_false();
        if (member == "tintandshade") return number_is({0});
        if (member == "themefont") return number_is({0, 2});  // xlThemeFontNone, xlThemeFontMinor
        return std::nullopt;
    }
    if (object == "interior") {
        if (member == "tintandshade" || member == "patterntintandshade") return number_is({0});
        if (member == "patterncolorindex") return number_is({-4105, 0});  // xlAutomatic
        return std::nullopt;
    }
    if (object == "borders") {
        if (member == "tintandshade") return number_is({0});
        return std::nullopt;
    }
    // Members of the range itself.
    if (member == "orientation") return number_is({0, -4128});  // xlHorizontal
    if (member == "addindent" || member == "shrinktofit" || member == "mergecells") return is_false();
    if (member == "readingorder") return number_is({-5002});  // xlContext
    return std::nullopt;
}

// The style edit a format path sets, or nullopt when the path names no cell format (value,
// formula and number format are handled apart).
Result<std::optional<model::StyleAttrEdit>> style_edit_for(const std::vector<std::string>& path, const Variant& v) {
    model::StyleAttrEdit edit;
    const std::string& head = path[0];
    const std::string member = path.size() > 1 ? path[1] : std::string();
    if (head == "font" && path.size() == 2) {
        reader::FontEdit font;
        if (member == "bold") font.bold = is_truthy(v);
        else if (member == "italic") font.italic = is_truthy(v);
        else if (member == "strikethrough") font.strike = is_truthy(v);
        else if (member == "underline") {
            // True, xlUnderlineStyleSingle (2) and the other styles underline; False and xlNone do not.
            if (v.is_boolean()) font.underline = v.as_boolean();
            else {
                KV_ASSIGN(n, whole_number(v, "underline"));
                font.underline = n != kXlNone && n != 0;
            }
        } else if (member == "size") {
            KV_ASSIGN(size, to_f64(v));
            if (!std::isfinite(size) || size < 1 || size > 409) return fail("'size': " + vba_to_str(v) + " is not a font size");
            font.size = size;
        } else if (member == "name") {
            font.name = vba_to_str(v);
        } else if (member == "color") {
            KV_ASSIGN(c, color_value(v, "color"));
            font.color = std::move(c);
        } else if (member == "colorindex") {
            KV_ASSIGN(c, color_index_value(v, "colorindex"));
            font.color = c ? std::move(*c) : argb(0);  // automatic font colour: black
        } else if (member == "themecolor") {
            // xlThemeColorLight1 is the text colour of the default theme: black.
            KV_ASSIGN(n, whole_number(v, "themecolor"));
            if (n != 2) return fail(not_supported(member));
            font.color = argb(0);
        } else if (auto neutral = neutral_property(head, member, v)) {
            KV_TRY(std::move(*neutral));
            return std::optional<model::StyleAttrEdit>{};
        } else {
            return fail(not_supported(member));
        }
        edit.font = std::move(font);
        return std::optional<model::StyleAttrEdit>{std::move(edit)};
    }
    if (head == "interior" && path.size() == 2) {
        if (member == "color") {
            KV_ASSIGN(c, color_value(v, "color"));
            edit.fill = std::move(c);
        } else if (member == "colorindex") {
            KV_ASSIGN(c, color_index_value(v, "colorindex"));
            edit.fill = c ? std::move(*c) : std::string();  // empty: no fill
        } else if (member == "pattern") {
            // xlSolid is what a colour gives; xlNone removes the fill. Other patterns are not
            // written, and saying so beats leaving the cell without the pattern asked for.
            KV_ASSIGN(n, whole_number(v, "pattern"));
            if (n == 1) return std::optional<model::StyleAttrEdit>{};
            if (n != kXlNone) return fail(not_supported("pattern"));
            edit.fill = std::string();
        } else if (auto neutral = neutral_property(head, member, v)) {
            KV_TRY(std::move(*neutral));
            return std::optional<model::StyleAttrEdit>{};
        } else {
            return fail(not_supported(member));
        }
        return std::optional<model::StyleAttrEdit>{std::move(edit)};
    }
    if (head == "borders" && path.size() == 2) {
        if (auto neutral = neutral_property(head, member, v)) {
            KV_TRY(std::move(*neutral));
            return std::optional<model::StyleAttrEdit>{};
        }
        if (member != "linestyle" && member != "weight") return fail(not_supported(member));
        KV_ASSIGN(side, border_side(v, member == "weight"));
        reader::BorderEdit border;
        border.left = side;
        border.right = side;
        border.top = side;
        border.bottom = side;
        edit.border = std::move(border);
        return std::optional<model::StyleAttrEdit>{std::move(edit)};
    }
    if (path.size() == 1) {
        if (auto neutral = neutral_property("", head, v)) {
            KV_TRY(std::move(*neutral));
            return std::optional<model::StyleAttrEdit>{};
        }
    }
    if (path.size() == 1 && (head == "horizontalalignment" || head == "verticalalignment" || head == "wraptext" ||
                             head == "indentlevel")) {
        reader::AlignmentEdit al;
        if (head == "wraptext") al.wrap_text = is_truthy(v);
        else if (head == "indentlevel") {
            KV_ASSIGN(n, whole_number(v, "indentlevel"));
            if (n < 0 || n > 250) return fail("'indentlevel': " + vba_to_str(v) + " is not an indent");
            al.indent = uint32_t(n);
        }
        else if (head == "horizontalalignment") {
            KV_ASSIGN(h, horizontal_alignment(v));
            al.horizontal = std::move(h);
        } else {
            KV_ASSIGN(a, vertical_alignment(v));
            al.vertical = std::move(a);
        }
        edit.alignment = std::move(al);
        return std::optional<model::StyleAttrEdit>{std::move(edit)};
    }
    return std::optional<model::StyleAttrEdit>{};
}

bool whole_columns(const Rect& r) { return r.first_row == 1 && r.last_row == types::kMaxRows; }
bool whole_rows(const Rect& r) { return r.first_col == 1 && r.last_col == types::kMaxCols; }

// The rows of an area that hold anything: the area itself, or for whole columns the rows of
// the used range inside them; none when the sheet holds nothing there.
std::optional<Rect> used_part(const Interpreter& vm, const std::string& sheet, const Rect& r) {
    if (!whole_columns(r) && !whole_rows(r)) return r;
    auto used = vm.wb.sheet_used_range(sheet);
    if (!used) return std::nullopt;
    Rect out{std::max(r.first_row, used->first_row), std::max(r.first_col, used->first_col),
             std::min(r.last_row, used->last_row), std::min(r.last_col, used->last_col)};
    if (out.empty()) return std::nullopt;
    return out;
}

// A number format for an area: every cell of it; for whole rows or columns, the cells of the
// used range inside them (the format has no row or column record to live in).
Status set_number_format(Interpreter& vm, const std::string& sheet, const Rect& r, const std::string& code) {
    auto cells = used_part(vm, sheet, r);
    if (!cells) return {};
    return vm.wb.set_number_format_on_sheet(sheet, *cells, code);
}

// A column width given in characters of the default font (ColumnWidth) as the file stores
// it: the characters' width in pixels (7 per character for an 11-point Calibri) and 5 pixels
// of margin, in characters, to 1/256.
double file_column_width(double chars) {
    if (chars <= 0) return 0;
    return std::trunc((chars * 7 + 5) / 7 * 256) / 256;
}

// The characters a shown text takes (its longest line); East Asian wide characters count two.
size_t shown_length(const std::string& text) {
    size_t longest = 0, line = 0;
    for (size_t i = 0; i < text.size();) {
        const char32_t c = utf8::next(text, i);
        if (c == '\n') {
            longest = std::max(longest, line);
            line = 0;
            continue;
        }
        line += (c >= 0x1100 && (c <= 0x115F || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                                 (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFF60)))
                    ? 2
                    : 1;
    }
    return std::max(longest, line);
}

// AutoFit of columns: each column as wide as the longest value it shows in the area's rows
// (one character of margin), measured in characters of the default font rather than from the
// glyphs; a column that shows nothing there goes back to the default width.
void autofit_columns(Interpreter& vm, const std::string& sheet, const Rect& area) {
    const model::CellStore* cells = vm.sheet_cells(sheet);
    auto used = used_part(vm, sheet, area);
    uint32_t first = area.first_col, last = area.last_col;
    if (whole_rows(area)) {  // all columns of some rows: the ones that hold anything
        if (!used) return;
        first = used->first_col;
        last = used->last_col;
    }
    for (uint32_t col = first; col <= last; ++col) {
        size_t longest = 0;
        if (used && cells && col >= used->first_col && col <= used->last_col) {
            cells->visit_block(formula::eval::CellBlock{used->first_row, col, used->last_row, col},
                               [&](uint32_t row, uint32_t, const Variant& v) {
                                   longest = std::max(longest, shown_length(detail::shown_text(v, detail::cell_number_format(vm, sheet, row, col))));
                                   return true;
                               });
        }
        std::optional<double> width;
        if (longest > 0) width = file_column_width(std::min<double>(double(longest) + 1, 255));
        vm.wb.set_column_width_on_sheet(sheet, col, col, width);
        if (col == UINT32_MAX) break;
    }
}

bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// One part of an R1C1 reference after its letter: [n] relative, digits absolute, nothing the
// cell's own row or column. `at` moves past what was read.
struct R1C1Part {
    bool given = false;
    bool absolute = false;
    int64_t n = 0;
};
std::optional<R1C1Part> r1c1_part(std::string_view f, size_t& at) {
    R1C1Part part;
    if (at < f.size() && f[at] == '[') {
        size_t i = at + 1;
        bool neg = false;
        if (i < f.size() && (f[i] == '-' || f[i] == '+')) neg = f[i++] == '-';
        const size_t digits = i;
        int64_t n = 0;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9' && n < 100'000'000) n = n * 10 + (f[i++] - '0');
        if (i == digits || i >= f.size() || f[i] != ']') return std::nullopt;
        part.given = true;
        part.n = neg ? -n : n;
        at = i + 1;
        return part;
    }
    size_t i = at;
    int64_t n = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9' && n < 100'000'000) n = n * 10 + (f[i++] - '0');
    if (i > at) {
        part.given = part.absolute = true;
        part.n = n;
        at = i;
    }
    return part;
}

// A formula written in R1C1 references (R[-1]C, RC[2], R1C1, R2C[-1]:R5C[-1], C[1], R3) as the
// A1 formula of the cell at (row, col): relative parts become plain coordinates, absolute ones
// $-fixed. Texts in double quotes and sheet names in single quotes are left as they are.
Result<std::string> r1c1_to_a1(std::string_view f, uint32_t row, uint32_t col) {
    std::string out;
    out.reserve(f.size() + 8);
    size_t i = 0;
    while (i < f.size()) {
        const char c = f[i];
        if (c == '"' || c == '\'') {
            // A quoted text or sheet name, with its doubled quotes, copied whole.
            size_t j = i + 1;
            while (j < f.size()) {
                if (f[j] == c) {
                    if (j + 1 < f.size() && f[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            const size_t end = std::min(f.size(), j + 1);
            out.append(f.substr(i, end - i));
            i = end;
            continue;
        }
        const bool starts_word = i == 0 || !name_char(f[i - 1]);
        if (starts_word && (c == 'R' || c == 'r' || c == 'C' || c == 'c')) {
            size_t at = i;
            std::optional<R1C1Part> r, k;
            if (c == 'R' || c == 'r') {
                ++at;
                r = r1c1_part(f, at);
            }
            if (r || c == 'C' || c == 'c') {
                if (at < f.size() && (f[at] == 'C' || f[at] == 'c')) {
                    ++at;
                    k = r1c1_part(f, at);
                }
            }
            // The reference ends where a name could not go on (RC4 or ROUND( are names).
            const bool ends = at >= f.size() || (!name_char(f[at]) && f[at] != '(');
            if ((r || k) && ends) {
                auto coord = [&](const R1C1Part& p, uint32_t own, uint32_t limit) -> Result<int64_t> {
                    const int64_t v = p.absolute ? p.n : int64_t(own) + p.n;
                    if (v < 1 || v > int64_t(limit))
                        return fail("FormulaR1C1: a reference in '" + std::string(f) + "' lies outside the worksheet");
                    return v;
                };
                const bool row_only = r && !k, col_only = !r && k;
                // A bare R or C is a name, not a whole row or column of the cell itself.
                if (!(row_only && at == i + 1) && !(col_only && at == i + 1)) {
                    if (row_only || col_only) {
                        const R1C1Part& p = row_only ? *r : *k;
                        KV_ASSIGN(v, coord(p, row_only ? row : col, row_only ? types::kMaxRows : types::kMaxCols));
                        std::string one = p.absolute ? "$" : "";
                        if (row_only) one += std::to_string(v);
                        else types::append_col_letters(one, uint32_t(v));
                        // A whole row or column alone is written as a range of itself.
                        const bool in_range = (at < f.size() && f[at] == ':') || (!out.empty() && out.back() == ':');
                        out += in_range ? one : one + ":" + one;
                    } else {
                        KV_ASSIGN(rv, coord(*r, row, types::kMaxRows));
                        KV_ASSIGN(cv, coord(*k, col, types::kMaxCols));
                        if (k->absolute) out += '$';
                        types::append_col_letters(out, uint32_t(cv));
                        if (r->absolute) out += '$';
                        out += std::to_string(rv);
                    }
                    i = at;
                    continue;
                }
            }
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace

// The A1 formula of the cell at (row, col) written in R1C1 references, as FormulaR1C1 reads it:
// a relative part becomes its distance from the cell (R[-1]C, RC[2]), an absolute one its
// number (R1C1); whole columns and rows become C and R parts. A text the formula parser refuses
// is given as it is.
Result<std::string> detail::formula_as_r1c1(const std::string& text, uint32_t row, uint32_t col) {
    auto parsed = formula::parser::parse_with_refs(text);
    if (!parsed) return text;
    auto part = [](char letter, bool absolute, uint32_t at, uint32_t own) {
        std::string s(1, letter);
        if (absolute) s += std::to_string(at);
        else if (at != own) s += "[" + std::to_string(int64_t(at) - int64_t(own)) + "]";
        return s;
    };
    auto corner = [&](const formula::ast::CellCorner& c, formula::ast::RefExtent extent) {
        if (extent == formula::ast::RefExtent::Columns) return part('C', c.col_abs, c.col, col);
        if (extent == formula::ast::RefExtent::Rows) return part('R', c.row_abs, c.row, row);
        return part('R', c.row_abs, c.row, row) + part('C', c.col_abs, c.col, col);
    };
    std::vector<formula::rewrite::Patch> patches;
    for (const auto& r : parsed->refs) {
        patches.push_back({r.first_span.start, r.first_span.end, corner(r.start, r.extent)});
        if (r.is_range()) patches.push_back({r.second_span.start, r.second_span.end, corner(r.end, r.extent)});
    }
    std::string body = formula::rewrite::apply_patches(formula::parser::prepare_formula(text), std::move(patches));
    return formula::rewrite::with_original_surroundings(text, body);
}

namespace {

enum class Side { Left, Right, Top, Bottom };

template <class Border>
auto& side_of(Border& b, Side s) {
    switch (s) {
        case Side::Left: return b.left;
        case Side::Right: return b.right;
        case Side::Top: return b.top;
        case Side::Bottom: return b.bottom;
    }
    return b.left;
}

// The line style a Weight gives a side that has `current` (dashes keep their dashes).
std::string weighted_style(const std::optional<std::string>& current, int64_t weight) {
    const std::string c = current.value_or("thin");
    const bool dashed = c.find("ash") != std::string::npos;  // dashed, dashDot, dashDotDot and their medium forms
    if (weight == 1) return "hair";
    if (weight == 4) return "thick";
    if (weight == -4138) {  // xlMedium
        if (!dashed) return "medium";
        if (c.starts_with("medium")) return c;
        std::string m = "medium" + c;
        m[6] = char(std::toupper(static_cast<unsigned char>(m[6])));
        return m;
    }
    // xlThin
    if (dashed && c.starts_with("medium")) {
        std::string t = c.substr(6);
        t[0] = char(std::tolower(static_cast<unsigned char>(t[0])));
        return t;
    }
    return dashed ? c : "thin";
}

// .Borders(index).member = value, or .Borders.member = value (every side of every cell): the
// sides of the cells the index names (the range's outer edges, or the lines between its cells
// for xlInsideVertical and xlInsideHorizontal), each merged with what earlier statements set on
// that side, so that .LineStyle, .Weight and .Color given one after another all hold.
Status assign_border(Interpreter& vm, const RangeRef& range, std::string_view element, const std::string& member,
                     const Variant& v) {
    if (auto neutral = neutral_property("borders", member, v)) return std::move(*neutral);
    std::optional<int64_t> index;
    if (element.size() > 9 && element.front() == 'b' && element[7] == '(' && element.back() == ')') {
        const std::string inner(element.substr(8, element.size() - 9));
        Variant iv;
        if (!inner.empty() && inner.find_first_not_of("0123456789") == std::string::npos) {
            iv = Variant::integer(std::stoll(inner));
        } else {
            KV_ASSIGN(named, vm.eval_expr(parser::ast::Expr(parser::ast::Expr::Var{inner})));
            iv = std::move(named);
        }
        KV_ASSIGN(n, whole_number(iv, "borders"));
        index = n;
    }
    if (index && (*index == 5 || *index == 6)) {
        // The diagonals: only taking them away is what korvane can write (it writes none).
        KV_ASSIGN(n, whole_number(v, member));
        if (member == "linestyle" && n == kXlNone) return {};
        return fail(not_supported("borders"));
    }
    if (index && (*index < 7 || *index > 12)) return fail("'borders': " + std::to_string(*index) + " is not a border index");
    // What each side becomes.
    std::optional<std::string> style, color;
    bool clear = false, set_color = false;
    int64_t weight = 0;
    if (member == "linestyle") {
        KV_ASSIGN(side, border_side(v, false));
        if (!side.style) clear = true;
        else style = side.style;
    } else if (member == "weight") {
        KV_ASSIGN(n, whole_number(v, "weight"));
        if (n != 1 && n != 2 && n != -4138 && n != 4) return fail("'weight': " + vba_to_str(v) + " is not a border weight");
        weight = n;
    } else if (member == "color") {
        KV_ASSIGN(c, color_value(v, "color"));
        color = std::move(c);
        set_color = true;
    } else if (member == "colorindex") {
        KV_ASSIGN(n, whole_number(v, "colorindex"));
        if (n != 0) {  // 0, as a recorder writes it, and xlAutomatic are the automatic colour
            KV_ASSIGN(c, color_index_value(v, "colorindex"));
            color = std::move(c);
        }
        set_color = true;
    } else {
        return fail(not_supported(member));
    }
    const model::Sheet* sheet = vm.wb.sheet(range.sheet);
    auto apply = [&](uint32_t row, uint32_t col, Side which) -> Status {
        reader::BorderSideEdit s;
        if (sheet)
            if (auto it = sheet->cell_style_edits.find(types::CellCoord{row, col});
                it != sheet->cell_style_edits.end() && it->second.border)
                if (const auto& had = side_of(*it->second.border, which)) s = *had;
        if (clear) s = reader::BorderSideEdit{};
        if (style) s.style = style;
        if (weight != 0) s.style = weighted_style(s.style, weight);
        if (set_color) s.color = color;
        model::StyleAttrEdit edit;
        edit.border.emplace();
        side_of(*edit.border, which) = s;
        return vm.wb.set_style_on_sheet(range.sheet, Rect{row, col, row, col}, edit);
    };
    for (const Rect& area : range.areas) {
        auto part = used_part(vm, range.sheet, area);
        if (!part) continue;
        const Rect& r = (whole_rows(area) || whole_columns(area)) ? *part : area;
        KV_TRY(vm.wb.check_rect_cells(r.cells()));
        for (uint32_t row = r.first_row; row <= r.last_row; ++row) {
            for (uint32_t col = r.first_col; col <= r.last_col; ++col) {
                const bool first_col = col == r.first_col, last_col = col == r.last_col;
                const bool first_row = row == r.first_row, last_row = row == r.last_row;
                if (!index) {
                    for (Side s : {Side::Left, Side::Right, Side::Top, Side::Bottom}) KV_TRY(apply(row, col, s));
                } else if (*index == 7) {
                    if (first_col) KV_TRY(apply(row, col, Side::Left));
                } else if (*index == 10) {
                    if (last_col) KV_TRY(apply(row, col, Side::Right));
                } else if (*index == 8) {
                    if (first_row) KV_TRY(apply(row, col, Side::Top));
                } else if (*index == 9) {
                    if (last_row) KV_TRY(apply(row, col, Side::Bottom));
                } else if (*index == 11) {  // xlInsideVertical: between the columns
                    if (!last_col) KV_TRY(apply(row, col, Side::Right));
                    if (!first_col) KV_TRY(apply(row, col, Side::Left));
                } else {  // xlInsideHorizontal: between the rows
                    if (!last_row) KV_TRY(apply(row, col, Side::Bottom));
                    if (!first_row) KV_TRY(apply(row, col, Side::Top));
                }
                if (col == UINT32_MAX) break;
            }
            if (row == UINT32_MAX) break;
        }
    }
    return {};
}

}  // namespace

std::string detail::shown_text(const Variant& v, const std::string* code) {
    if (v.is_integer() || v.is_float() || v.is_date()) {
        auto x = to_f64(v);
        if (x) return formula::format_number(*x, code ? std::string_view(*code) : std::string_view("General"));
    }
    if (v.is_boolean()) return v.as_boolean() ? "TRUE" : "FALSE";
    if (v.is_empty()) return std::string();
    return vba_to_str(v);
}

const std::string* detail::cell_number_format(const Interpreter& vm, std::string_view sheet, uint32_t row, uint32_t col) {
    const model::Sheet* s = vm.wb.sheet(sheet);
    if (!s) return nullptr;
    auto it = s->number_formats.find(types::CellCoord{row, col});
    return it == s->number_formats.end() ? nullptr : &it->second;
}

std::optional<RangeRef> detail::selection_object(const Interpreter& vm, std::string_view name) {
    if (!names_selection(name)) return std::nullopt;
    const std::string sheet(vm.wb.active());
    auto it = vm.selections.find(sheet);
    if (it == vm.selections.end()) return RangeRef::single(sheet, Rect{1, 1, 1, 1});
    if (name == "activecell") return RangeRef::single(sheet, it->second.active);
    return it->second.range;
}

void detail::select_range(Interpreter& vm, const RangeRef& range, bool activate) {
    if (range.areas.empty()) return;
    const Rect& first = range.areas.front();
    const Rect cell{first.first_row, first.first_col, first.first_row, first.first_col};
    auto it = vm.selections.find(range.sheet);
    if (activate && it != vm.selections.end() && first.cells() == 1) {
        for (const Rect& a : it->second.range.areas)
            if (a.contains(first.first_row, first.first_col)) {
                it->second.active = cell;
                return;
            }
    }
    vm.selections[range.sheet] = Interpreter::SheetSelection{range, cell};
}

Status detail::range_method(Interpreter& vm, const RangeRef& range, const std::vector<std::string>& path) {
    const std::string& method = path.back();
    if (method == "select" || method == "activate") {
        select_range(vm, range, method == "activate");
        return {};
    }
    if (path.size() == 1)
        if (auto done = range_method_with_args(vm, range, method, {})) return *done;
    if (method == "clear" || method == "clearcontents") {
        for (const Rect& r : range.areas) KV_TRY(vm.clear_range_on_sheet(range.sheet, r, method == "clearcontents"));
        return {};
    }
    if (method == "delete" || method == "insert") return insert_or_delete_range_lines(vm, range, method == "insert");
    if (method != "autofit") return fail(not_supported(method));
    const bool by_columns = path.size() == 2 && path[0] == "columns";
    const bool by_rows = path.size() == 2 && path[0] == "rows";
    for (const Rect& r : range.areas) {
        if (by_columns || (!by_rows && whole_columns(r))) {
            autofit_columns(vm, range.sheet, r);
        } else if (by_rows || whole_rows(r)) {
            // Rows fit their contents when they have no height of their own.
            auto used = used_part(vm, range.sheet, r);
            if (!used) continue;
            for (uint32_t row = used->first_row; row <= used->last_row; ++row) {
                vm.wb.set_row_height_on_sheet(range.sheet, row, std::nullopt);
                if (row == UINT32_MAX) break;
            }
        } else {
            return fail("AutoFit method of Range class failed (Error 1004)");
        }
    }
    return {};
}

bool detail::is_format_path(const std::vector<std::string>& path) {
    if (path.size() == 1)
        return path[0] == "numberformat" || path[0] == "numberformatlocal" || path[0] == "horizontalalignment" ||
               path[0] == "verticalalignment" || path[0] == "wraptext" || path[0] == "columnwidth" ||
               path[0] == "rowheight" || path[0] == "indentlevel" || path[0] == "orientation" ||
               path[0] == "addindent" || path[0] == "shrinktofit" || path[0] == "readingorder" ||
               path[0] == "mergecells";
    return path.size() == 2 && (path[0] == "font" || path[0] == "interior" || path[0].starts_with("borders"));
}

namespace {

Variant typed_number(double x) {
    return (std::trunc(x) == x && std::fabs(x) < 9e15) ? Variant::integer(int64_t(x)) : Variant::float_(x);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number as typed with its decorations, as a spreadsheet in the en-US locale reads it: a sign
// or enclosing parentheses for a negative number, a dollar sign before the digits ("$5", "-$5",
// "$-5", "($5.25)"), thousands separators in groups of three ("1,234,567.5"), or a percent sign
// after them ("10%", "-12.5%"; not with a dollar sign). The format typing it gives: currency,
// thousands or percent, with two decimals when the text has decimals; none for a plain number
// in parentheses.
std::optional<detail::TypedText> decorated_number(std::string_view t) {
    bool negative = false, parens = false, dollar = false, percent = false;
    if (t.size() > 2 && t.front() == '(' && t.back() == ')') {
        parens = negative = true;
        t = unicode::trim(t.substr(1, t.size() - 2));
    }
    const auto take_sign = [&] {
        if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
            if (parens) return false;
            negative = t.front() == '-';
            t.remove_prefix(1);
        }
        return true;
    };
    if (!take_sign()) return std::nullopt;
    if (!t.empty() && t.front() == '$') {
        dollar = true;
        t = unicode::trim(t.substr(1));
        if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
            if (negative || !take_sign()) return std::nullopt;
        }
    }
    if (!t.empty() && t.back() == '%') {
        if (dollar || parens) return std::nullopt;
        percent = true;
        t = unicode::trim(t.substr(0, t.size() - 1));
    }
    // Digits, groups of three after each comma, then the decimals.
    const size_t point = t.find('.');
    const std::string_view whole = t.substr(0, point), decimals = point == std::string_view::npos ? std::string_view() : t.substr(point + 1);
    if (whole.empty() && decimals.empty()) return std::nullopt;
    for (char c : decimals)
        if (!is_digit(c)) return std::nullopt;
    std::string digits;
    bool grouped = false;
    size_t group = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
        const char c = whole[i];
        if (c == ',') {
            if (i == 0 || (grouped ? group != 3 : group > 3)) return std::nullopt;
            grouped = true;
            group = 0;
        } else if (is_digit(c)) {
            digits += c;
            ++group;
        } else {
            return std::nullopt;
        }
    }
    if (grouped && group != 3) return std::nullopt;
    if (digits.empty() && decimals.empty()) return std::nullopt;
    // Only a decoration makes this path's number: a bare number was read before.
    if (!dollar && !percent && !grouped && !parens) return std::nullopt;
    std::string plain = digits.empty() ? "0" : digits;
    if (point != std::string_view::npos) {
        plain += '.';
        plain += decimals.empty() ? "0" : std::string(decimals);
    }
    auto x = parse_f64_decimal(plain);
    if (!x || !std::isfinite(*x)) return std::nullopt;
    double value = negative ? -*x : *x;
    const bool with_decimals = !decimals.empty();
    std::optional<std::string> format;
    if (percent) {
        value /= 100.0;
        format = with_decimals ? "0.00%" : "0%";
    } else if (dollar) {
        format = with_decimals ? "$#,##0.00_);($#,##0.00)" : "$#,##0_);($#,##0)";
    } else if (grouped) {
        format = with_decimals ? "#,##0.00" : "#,##0";
    }
    return detail::TypedText{percent ? Variant::float_(value) : typed_number(value), std::move(format)};
}

// A day as typed: month/day/year (the en-US order; a year of two digits is 1930 to 2029) or
// year-month-day, all in digits; its serial, or nothing.
std::optional<int64_t> typed_day(std::string_view t) {
    const char sep = t.find('/') != std::string_view::npos ? '/' : '-';
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        const size_t at = i < 2 ? t.find(sep) : t.size();
        if (at == std::string_view::npos) return std::nullopt;
        parts[i] = t.substr(0, at);
        t = i < 2 ? t.substr(at + 1) : std::string_view();
        if (parts[i].empty() || parts[i].size() > 4) return std::nullopt;
        for (char c : parts[i])
            if (!is_digit(c)) return std::nullopt;
    }
    uint32_t y, m, d;
    if (sep == '-' && parts[0].size() == 4) {
        y = *parse_u32(parts[0]), m = *parse_u32(parts[1]), d = *parse_u32(parts[2]);
        if (parts[1].size() > 2 || parts[2].size() > 2) return std::nullopt;
    } else if (sep == '/') {
        if (parts[0].size() > 2 || parts[1].size() > 2 || (parts[2].size() != 2 && parts[2].size() != 4)) return std::nullopt;
        m = *parse_u32(parts[0]), d = *parse_u32(parts[1]), y = *parse_u32(parts[2]);
        if (parts[2].size() == 2) y += y < 30 ? 2000 : 1900;
    } else {
        return std::nullopt;
    }
    if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    const int64_t serial = types::ymd_to_serial(int32_t(y), m, d);
    // 2026-02-30 is no day.
    if (types::serial_to_ymd(serial) != types::Ymd{int32_t(y), m, d}) return std::nullopt;
    return serial;
}

// A time of day as typed: h:mm or h:mm:ss, with AM or PM or on the 24-hour clock; the fraction
// of the day and its format.
std::optional<std::pair<double, std::string>> typed_time(std::string_view t) {
    const std::string lower = unicode::ascii_lower(t);
    std::string_view s = lower;
    bool meridiem = false;
    if (s.ends_with("am") || s.ends_with("pm")) {
        meridiem = true;
        s = unicode::trim(s.substr(0, s.size() - 2));
    }
    size_t colons = 0;
    for (char c : s) {
        if (c == ':') ++colons;
        else if (!is_digit(c)) return std::nullopt;
    }
    if (colons < 1 || colons > 2) return std::nullopt;
    auto fraction = formula::functions::read_time_text(t);
    if (!fraction) return std::nullopt;
    std::string format = colons == 2 ? "h:mm:ss" : "h:mm";
    if (meridiem) format += " AM/PM";
    return std::pair{*fraction, std::move(format)};
}

}  // namespace

detail::TypedText detail::type_cell_text(const std::string& text) {
    if (text.empty()) return {Variant(), std::nullopt};
    if (text.front() == '\'') return {Variant::str(text.substr(1)), std::nullopt};
    const std::string_view t = unicode::trim(text);
    const std::string lower = unicode::ascii_lower(t);
    if (lower == "true" || lower == "false") return {Variant::boolean(lower == "true"), std::nullopt};
    if (auto x = parse_f64_decimal(t); x && std::isfinite(*x)) return {typed_number(*x), std::nullopt};
    if (auto n = decorated_number(t)) return std::move(*n);
    // A date, a time, or a date and a time after a blank (or a "T" after an ISO date).
    size_t split = t.find(' ');
    if (split == std::string_view::npos && t.size() > 10 && (t[10] == 'T' || t[10] == 't')) split = 10;
    const std::string_view day_text = t.substr(0, split);
    if (auto day = typed_day(day_text)) {
        if (split == std::string_view::npos) return {Variant::date(double(*day)), std::string("m/d/yyyy")};
        if (auto time = typed_time(unicode::trim(t.substr(split + 1))))
            return {Variant::date(double(*day) + time->first), std::string("m/d/yyyy h:mm")};
    } else if (auto time = typed_time(t)) {
        return {Variant::date(time->first), std::move(time->second)};
    }
    return {Variant::str(text), std::nullopt};
}

Variant detail::typed_cell_text(const std::string& text) { return type_cell_text(text).value; }

namespace {

// The format a value written to a cell gives it when the cell has none: the one its text
// gives when typed, or a date's (a time of day alone on day 0).
std::optional<std::string> written_value_format(const Variant& v) {
    if (v.is_str()) return detail::cell_formula_text(v) ? std::nullopt : detail::type_cell_text(v.as_str()).format;
    if (v.is_date()) {
        // VBA shows a Date on day 0 (CDate(0), TimeSerial(...)) as a time of day; a day before
        // 1900 is written as its text and takes no format.
        const types::DaySeconds ds = types::split_serial(v.as_date_serial());
        if (ds.day == 0) return std::string("h:mm:ss AM/PM");
        if (!vba_date_to_cell(v.as_date_serial()).is_date()) return std::nullopt;
        return std::string(ds.seconds == 0 ? "m/d/yyyy" : "m/d/yyyy h:mm");
    }
    return std::nullopt;
}

}  // namespace

Status detail::format_written_cells(Interpreter& vm, const std::string& sheet, const Rect& r, const Variant& given) {
    if (r.empty()) return {};
    const auto format_cell = [&](uint32_t row, uint32_t col, const Variant& v) -> Status {
        auto format = written_value_format(v);
        if (!format) return {};
        // A cell with a format of its own keeps it, as a typed entry keeps it.
        if (const std::string* own = cell_number_format(vm, sheet, row, col); own && !own->empty() && unicode::ascii_lower(*own) != "general")
            return {};
        return vm.wb.set_number_format_on_sheet(sheet, Rect{row, col, row, col}, *format);
    };
    const types::VariantList* items = given.is_array() ? &given.as_array() : given.is_vba_array() ? &given.as_vba_array().elements : nullptr;
    if (!items) {
        if (!written_value_format(given)) return {};
        for (uint32_t row = r.first_row; row <= r.last_row; ++row) {
            for (uint32_t col = r.first_col; col <= r.last_col; ++col) {
                KV_TRY(format_cell(row, col, given));
                if (col == UINT32_MAX) break;
            }
            if (row == UINT32_MAX) break;
        }
        return {};
    }
    // An array fills the cells row by row when it has one element for each.
    const uint64_t cols = uint64_t(r.last_col) - r.first_col + 1;
    if (items->size() != r.cells()) return {};
    for (size_t i = 0; i < items->size(); ++i)
        KV_TRY(format_cell(uint32_t(r.first_row + i / cols), uint32_t(r.first_col + i % cols), (*items)[i]));
    return {};
}

bool detail::cell_formula_text(const Variant& v) {
    return v.is_str() && v.as_str().size() > 1 && v.as_str().front() == '=';
}

namespace {

// One value of a cell written from a macro. A whole Double is stored as the whole number it is:
// cells read as Doubles, so c.Value = c.Value + 1 keeps a cell of 5 a whole 6 for the callers
// that tell the two apart (Python sees 6, not 6.0).
Variant typed_cell_item(Variant v) {
    if (v.is_str()) return detail::cell_formula_text(v) ? v : detail::typed_cell_text(v.as_str());
    if (v.is_date()) return vba_date_to_cell(v.as_date_serial());
    // A Single is written widened to the Double it is (0.1 as 0.100000001490116), a Currency
    // as its number.
    if (v.is_single() || v.is_currency()) v = Variant::float_(v.as_float());
    if (v.integer_type()) v = Variant::integer(v.as_integer());
    if (v.is_float()) {
        const double x = v.as_float();
        if (std::trunc(x) == x && std::fabs(x) < 9e15 && !(x == 0 && std::signbit(x))) return Variant::integer(int64_t(x));
    }
    return v;
}

}  // namespace

Variant detail::typed_cell_entry(Variant v) {
    if (v.is_vba_array()) {
        for (auto& e : v.as_vba_array().elements) e = typed_cell_item(std::move(e));
    } else if (v.is_array()) {
        for (auto& e : v.as_array()) e = typed_cell_item(std::move(e));
    } else {
        v = typed_cell_item(std::move(v));
    }
    return v;
}

Status detail::write_cell_entry(Interpreter& vm, const RangeRef& range, const Variant& v) {
    // One value written to a range of several areas (r.SpecialCells(xlCellTypeBlanks).Value =
    // "-") goes into every cell of every area, as Excel writes it.
    if (range.areas.size() > 1 && !v.is_array() && !v.is_vba_array() && !cell_formula_text(v)) {
        for (const Rect& a : range.areas) KV_TRY(write_cell_entry(vm, RangeRef::single(range.sheet, a), v));
        return {};
    }
    if (cell_formula_text(v)) return assign_range_path(vm, range, {"formula"}, v);
    KV_TRY(vm.write_range_ref_value(range, typed_cell_entry(v)));
    return format_written_cells(vm, range.sheet, range.areas.front(), v);
}

Status detail::assign_range_path(Interpreter& vm, const RangeRef& range, const std::vector<std::string>& path,
                                 const Variant& value) {
    if (path.empty() || (path.size() == 1 && (path[0] == "value" || path[0] == "value2")))
        return write_cell_entry(vm, range, value);
    if (path.size() == 1 && (parser::ast::is_formula_member(path[0]) || parser::ast::is_formula_r1c1_member(path[0]))) {
        // A formula over several areas has no writer: storing its text as a value would leave
        // a wrong cell.
        if (range.areas.size() != 1) return fail(not_supported(path[0]));
        // A formula for another sheet (ws.Cells(r, c).Formula with ws not active) is written
        // with that sheet active, as Sheets("...").Range("...").Formula is, so that its
        // references without a sheet name read that sheet.
        if (range.sheet != vm.wb.active()) {
            std::string previous(vm.wb.active());
            KV_TRY(vm.wb.set_active_sheet(vm.wb.sheet_display_name(range.sheet)));
            Status r = assign_range_path(vm, range, path, value);
            (void)vm.wb.set_active_sheet(vm.wb.sheet_display_name(previous));
            return r;
        }
        const Rect& r = range.areas[0];
        KV_TRY(vm.wb.check_rect_cells(r.cells()));
        const std::string text = vba_to_str(value);
        const bool r1c1 = parser::ast::is_formula_r1c1_member(path[0]);
        // Formula writes what the application writes for it, a legacy formula of one value;
        // Formula2 a dynamic one, which spills.
        const types::FormulaKind kind =
            parser::ast::is_dynamic_formula_member(path[0]) ? types::FormulaKind::Dynamic : types::FormulaKind::Legacy;
        // A text that is no formula is what typing it gives: a number, TRUE or FALSE, or the
        // text itself (ActiveCell.FormulaR1C1 = "Total" as a recorded macro writes it).
        if (!cell_formula_text(Variant::str(text))) {
            KV_TRY(vm.write_range_ref_value(range, typed_cell_text(text)));
            return format_written_cells(vm, range.sheet, r, Variant::str(text));
        }
        // An A1 formula is written as given to the first cell and moved for the others, as a
        // fill moves it (r.Formula = "=A2*2" over C1:C2 gives C2 =A3*2).
        if (!r1c1) return write_formula_rect(vm, r, text, kind);
        for (uint32_t row = r.first_row; row <= r.last_row; ++row) {
            for (uint32_t col = r.first_col; col <= r.last_col; ++col) {
                KV_ASSIGN(a1, r1c1_to_a1(text, row, col));
                KV_TRY(vm.set_cell_formula(row, col, std::move(a1), kind));
                if (col == UINT32_MAX) break;
            }
            if (row == UINT32_MAX) break;
        }
        return {};
    }
    if (!is_format_path(path)) return fail(not_supported(path.front()));
    if (path[0] == "numberformat" || path[0] == "numberformatlocal") {
        const std::string code = vba_to_str(value);
        for (const Rect& r : range.areas)
            if (!r.empty()) KV_TRY(set_number_format(vm, range.sheet, r, code));
        return {};
    }
    if (path[0] == "columnwidth" || path[0] == "rowheight") {
        const bool width = path[0] == "columnwidth";
        KV_ASSIGN(n, to_f64(value));
        if (!std::isfinite(n) || n < 0 || n > (width ? 255 : 409))
            return fail("'" + path[0] + "': " + vba_to_str(value) + " is not a " + (width ? "column width" : "row height"));
        for (const Rect& r : range.areas) {
            if (r.empty()) continue;
            if (width) {
                vm.wb.set_column_width_on_sheet(range.sheet, r.first_col, r.last_col, file_column_width(n));
                continue;
            }
            auto rows = used_part(vm, range.sheet, r);
            if (!rows) continue;
            const uint32_t last = whole_rows(r) ? r.last_row : rows->last_row;
            const uint32_t first = whole_rows(r) ? r.first_row : rows->first_row;
            for (uint32_t row = first; row <= last; ++row) {
                vm.wb.set_row_height_on_sheet(range.sheet, row, n);
                if (row == UINT32_MAX) break;
            }
        }
        return {};
    }
    if (path[0].starts_with("borders") && (path[0] != "borders" || (path[1] != "linestyle" && path[1] != "weight")))
        return assign_border(vm, range, path[0], path[1], value);
    KV_ASSIGN(edit, style_edit_for(path, value));
    if (!edit) return {};
    // Whole rows and whole columns take row or column styles, which reach the cells they hold
    // and those filled later, as in the spreadsheet (the model does so).
    for (const Rect& r : range.areas)
        if (!r.empty()) KV_TRY(vm.wb.set_style_on_sheet(range.sheet, r, *edit));
    return {};
}

}  // namespace korvane::vm
