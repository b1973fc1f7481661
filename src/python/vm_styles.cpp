// Vm methods that style cells, rows and columns: the style dictionaries (font, fill, border,
// alignment, protection) become one model::StyleAttrEdit, which the workbook model merges into
// its pending edits; the stylesheet itself is rewritten only by a save. Every check runs before
// anything is recorded, including the checks a save would otherwise make too late: a pending
// style edit cannot be taken back, so a text the file cannot carry or a named style the
// stylesheet lacks is refused at the call, not at every later save.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/debug_text.hpp"
#include "base/unicode.hpp"
#include "python/vm_binding.hpp"
#include "python/vm_styles.hpp"
#include "reader/reader.hpp"
#include "xml/text.hpp"
#include "types/a1.hpp"
#include "writer/style_tables.hpp"

namespace korvane::python {

namespace {

using model::StyleAttrEdit;

// ---- Typed reads of one key ----------------------------------------------------------------

// The value of `key` in `dict` (borrowed), or null when the key is absent; false on a lookup
// failure (an exception is set).
bool dict_lookup(PyObject* dict, const char* key, PyObject*& out) {
    PyRef k = PyRef::steal(PyUnicode_FromString(key));
    if (!k) return false;
    out = PyDict_GetItemWithError(dict, k.get());
    return out || !PyErr_Occurred();
}

bool key_type_error(const char* key, const char* what) {
    std::string m = debug_quoted(key);
    m += " must be ";
    m += what;
    raise(PyExc_TypeError, m);
    return false;
}

// A stored text must be one a workbook part can carry.
bool check_stored_text(std::string_view text, std::string_view what) {
    if (auto s = reader::check_xml_text(text, what); !s) {
        value_error(s.error());
        return false;
    }
    return true;
}

bool dict_str(PyObject* dict, const char* key, std::optional<std::string>& out) {
    PyObject* v = nullptr;
    if (!dict_lookup(dict, key, v)) return false;
    if (!v) return true;
    if (!PyUnicode_Check(v)) return key_type_error(key, "a string");
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(v, &n);
    if (!s) return false;
    out = std::string(s, static_cast<size_t>(n));
    return true;
}

bool dict_bool(PyObject* dict, const char* key, std::optional<bool>& out) {
    PyObject* v = nullptr;
    if (!dict_lookup(dict, key, v)) return false;
    if (!v) return true;
    if (!is_bool_like(v)) return key_type_error(key, "a bool");
    int t = PyObject_IsTrue(v);
    if (t < 0) return false;
    out = t != 0;
    return true;
}

// Every key of a style dictionary must be one it knows: a misspelt key ("bolt") would otherwise
// change nothing without a word. TypeError for a key that is not a str, ValueError naming the
// known keys for an unknown one.
bool check_keys(PyObject* dict, const char* what, std::initializer_list<std::string_view> known) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            raise(PyExc_TypeError, std::string(what) + " keys must be strings");
            return false;
        }
        Py_ssize_t n = 0;
        const char* s = PyUnicode_AsUTF8AndSize(key, &n);
        if (!s) return false;
        const std::string_view k(s, static_cast<size_t>(n));
        if (std::find(known.begin(), known.end(), k) != known.end()) continue;
        std::string m = std::string(what) + " has no key " + debug_quoted(k) + "; its keys are ";
        for (auto it = known.begin(); it != known.end(); ++it) {
            if (it != known.begin()) m += ", ";
            m += *it;
        }
        value_error(m);
        return false;
    }
    return true;
}

// An optional text that must be one of the file format's words (one_of_words).
bool one_of(std::optional<std::string>& value, const char* key, std::initializer_list<std::string_view> words) {
    return !value || one_of_words(*value, debug_quoted(key), words);
}

bool is_hex_digits(std::string_view s) {
    for (char ch : s)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))) return false;
    return true;
}

// Colour rule: white space trimmed, every leading '#' removed, then 6 digits (opaque RGB) or 8
// digits (ARGB); recorded as 8 upper-case digits.
bool dict_color(PyObject* dict, std::optional<std::string>& out) {
    std::optional<std::string> raw;
    if (!dict_str(dict, "color", raw)) return false;
    if (!raw) return true;
    std::string_view t = unicode::trim(*raw);
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    if ((t.size() != 6 && t.size() != 8) || !is_hex_digits(t)) {
        value_error("color must be a 6-digit RGB or 8-digit ARGB hex string, got " + debug_quoted(*raw));
        return false;
    }
    out = unicode::ascii_upper(t.size() == 6 ? "FF" + std::string(t) : std::string(t));
    return true;
}

// ---- The five dictionaries -----------------------------------------------------------------

bool extract_font_edit(PyObject* dict, reader::FontEdit& out) {
    if (!check_keys(dict, "font", {"bold", "italic", "underline", "strike", "size", "color", "name"})) return false;
    if (!dict_bool(dict, "bold", out.bold) || !dict_bool(dict, "italic", out.italic) ||
        !dict_bool(dict, "underline", out.underline) || !dict_bool(dict, "strike", out.strike))
        return false;
    PyObject* size = nullptr;
    if (!dict_lookup(dict, "size", size)) return false;
    if (size) {
        double v = PyFloat_AsDouble(size);
        if (v == -1.0 && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError)) return false;
            PyErr_Clear();
            return key_type_error("size", "a number");
        }
        // The size is written into a numeric attribute, which cannot hold NaN or infinity;
        // spreadsheet programs take sizes from 1 to 409 points.
        if (!std::isfinite(v)) {
            value_error(debug_quoted("size") + " must be a finite number");
            return false;
        }
        if (v < 1 || v > 409) {
            value_error(debug_quoted("size") + " must be between 1 and 409 points");
            return false;
        }
        out.size = v;
    }
    if (!dict_color(dict, out.color) || !dict_str(dict, "name", out.name)) return false;
    if (out.name && !check_stored_text(*out.name, "font name")) return false;
    return true;
}

bool extract_fill_edit(PyObject* dict, std::string& out) {
    if (!check_keys(dict, "fill", {"type", "color"})) return false;
    std::optional<std::string> type;
    if (!dict_str(dict, "type", type)) return false;
    if (type && *type != "solid") {
        value_error("fill['type'] " + debug_quoted(*type) + " is not supported; only \"solid\" is implemented");
        return false;
    }
    std::optional<std::string> color;
    if (!dict_color(dict, color)) return false;
    if (!color) {
        value_error("fill requires a 'color'");
        return false;
    }
    out = std::move(*color);
    return true;
}

bool extract_border_side_edit(PyObject* dict, const char* side, std::optional<reader::BorderSideEdit>& out) {
    PyObject* v = nullptr;
    if (!dict_lookup(dict, side, v)) return false;
    if (!v) return true;
    if (!PyDict_Check(v)) {
        raise(PyExc_TypeError, "border[" + debug_quoted(side) + "] must be a dict");
        return false;
    }
    if (!check_keys(v, ("border[" + debug_quoted(side) + "]").c_str(), {"style", "color"})) return false;
    reader::BorderSideEdit e;
    if (!dict_str(v, "style", e.style)) return false;
    if (!one_of(e.style, "style",
                {"none", "thin", "medium", "dashed", "dotted", "thick", "double", "hair", "mediumDashed", "dashDot",
                 "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"}))
        return false;
    if (!dict_color(v, e.color)) return false;
    out = std::move(e);
    return true;
}

bool extract_border_edit(PyObject* dict, reader::BorderEdit& out) {
    if (!check_keys(dict, "border", {"left", "right", "top", "bottom", "diagonal"})) return false;
    return extract_border_side_edit(dict, "left", out.left) && extract_border_side_edit(dict, "right", out.right) &&
           extract_border_side_edit(dict, "top", out.top) && extract_border_side_edit(dict, "bottom", out.bottom) &&
           extract_border_side_edit(dict, "diagonal", out.diagonal);
}

bool extract_alignment_edit(PyObject* dict, reader::AlignmentEdit& out) {
    if (!check_keys(dict, "alignment", {"horizontal", "vertical", "wrap_text", "indent"})) return false;
    if (!dict_str(dict, "horizontal", out.horizontal)) return false;
    if (!one_of(out.horizontal, "horizontal",
                {"general", "left", "center", "right", "fill", "justify", "centerContinuous", "distributed"}))
        return false;
    if (!dict_str(dict, "vertical", out.vertical)) return false;
    if (!one_of(out.vertical, "vertical", {"top", "center", "bottom", "justify", "distributed"})) return false;
    if (!dict_bool(dict, "wrap_text", out.wrap_text)) return false;
    PyObject* v = nullptr;
    if (!dict_lookup(dict, "indent", v)) return false;
    if (v) {
        // An int or an integer-like object (numpy's integers); never a bool or a float.
        bool ok = PyIndex_Check(v) && !is_bool_like(v);
        unsigned long long n = 0;
        if (ok) {
            PyRef idx = PyRef::steal(PyNumber_Index(v));
            if (!idx) return false;
            int overflow = 0;
            long long s = PyLong_AsLongLongAndOverflow(idx.get(), &overflow);
            if (s == -1 && PyErr_Occurred()) return false;
            ok = overflow == 0 && s >= 0 && s <= static_cast<long long>(std::numeric_limits<uint32_t>::max());
            n = static_cast<unsigned long long>(s);
        }
        if (!ok) return key_type_error("indent", "a non-negative integer");
        out.indent = static_cast<uint32_t>(n);
    }
    return true;
}

bool extract_protection_edit(PyObject* dict, model::ProtectionEdit& out) {
    if (!check_keys(dict, "protection", {"locked", "hidden"})) return false;
    return dict_bool(dict, "locked", out.locked) && dict_bool(dict, "hidden", out.hidden);
}

// ---- Named styles --------------------------------------------------------------------------

// The stylesheet a save starts from: the source package's xl/styles.xml when the workbook came
// from an .xlsx or .xlsm file that has one, the default stylesheet otherwise.
Result<std::string> source_stylesheet(const model::Workbook& wb) {
    if (wb.source_path) {
        std::string lower = unicode::ascii_lower(*wb.source_path);
        if (lower.ends_with(".xlsx") || lower.ends_with(".xlsm")) {
            auto entry = reader::read_raw_zip_entry_if_present(*wb.source_path, "xl/styles.xml");
            if (!entry) return fail(entry.error());
            if (*entry) return std::move(**entry);
        }
    }
    return std::string(writer::kDefaultStylesheet);
}

// The named style must exist in the cellStyles the save will resolve it against.
bool check_named_style(const model::Workbook& wb, const std::string& name) {
    if (!check_stored_text(name, "named style")) return false;
    auto sheet_text = source_stylesheet(wb);
    if (!sheet_text) {
        // The source package could not be read, as the next save would find too.
        raise(PyExc_OSError, sheet_text.error());
        return false;
    }
    if (!reader::named_style_xf_id(*sheet_text, name)) {
        value_error("named style '" + name + "' not found in this file's <cellStyles>");
        return false;
    }
    return true;
}

// ---- The shared style arguments ------------------------------------------------------------

// font, fill, border, alignment, protection, named_style: the dicts type-checked and the named
// style converted at binding time, their contents read later, after the sheet is known.
struct StyleArgs {
    PyObject* font = nullptr;
    PyObject* fill = nullptr;
    PyObject* border = nullptr;
    PyObject* alignment = nullptr;
    PyObject* protection = nullptr;
    std::optional<std::string> named_style;

    bool any() const { return font || fill || border || alignment || protection || named_style; }
};

bool opt_dict_arg(PyObject* o, const char* name, PyObject*& out) {
    out = nullptr;
    if (!o || o == Py_None) return true;
    if (!PyDict_Check(o)) return type_error_for(o, name, "dict or None");
    out = o;
    return true;
}

// a[0..5] are the six style parameters in signature order.
bool bind_style_args(PyObject* const* a, StyleArgs& out) {
    return opt_dict_arg(a[0], "font", out.font) && opt_dict_arg(a[1], "fill", out.fill) &&
           opt_dict_arg(a[2], "border", out.border) && opt_dict_arg(a[3], "alignment", out.alignment) &&
           opt_dict_arg(a[4], "protection", out.protection) &&
           (!a[5] || arg_opt_str(a[5], "named_style", out.named_style));
}

// Extracts the dicts in order (font, fill, border, alignment, protection), then checks the
// named style; the first failure raises and nothing is recorded.
bool build_style_edit(const model::Workbook& wb, const StyleArgs& args, StyleAttrEdit& edit) {
    if (args.font) {
        reader::FontEdit f;
        if (!extract_font_edit(args.font, f)) return false;
        edit.font = std::move(f);
    }
    if (args.fill) {
        std::string argb;
        if (!extract_fill_edit(args.fill, argb)) return false;
        edit.fill = std::move(argb);
    }
    if (args.border) {
        reader::BorderEdit b;
        if (!extract_border_edit(args.border, b)) return false;
        edit.border = std::move(b);
    }
    if (args.alignment) {
        reader::AlignmentEdit al;
        if (!extract_alignment_edit(args.alignment, al)) return false;
        edit.alignment = std::move(al);
    }
    if (args.protection) {
        model::ProtectionEdit p;
        if (!extract_protection_edit(args.protection, p)) return false;
        edit.protection = p;
    }
    if (args.named_style) {
        if (!check_named_style(wb, *args.named_style)) return false;
        edit.named_style = args.named_style;
    }
    return true;
}

// Nothing is stored outside the sheet grid: a rectangle reaching beyond it is refused with the
// single-cell bounds text naming its first outside cell (row by row).
bool check_rect_in_grid(const Rect4& r) {
    Status s;
    if (r.r1 > types::kMaxRows || r.c1 > types::kMaxCols) s = model::check_cell_bounds(r.r1, r.c1);
    else if (r.c2 > types::kMaxCols) s = model::check_cell_bounds(r.r1, uint64_t{types::kMaxCols} + 1);
    else if (r.r2 > types::kMaxRows) s = model::check_cell_bounds(uint64_t{types::kMaxRows} + 1, r.c1);
    if (!s) {
        value_error(s.error());
        return false;
    }
    return true;
}

model::Rect to_rect(const Rect4& r) { return model::Rect{r.r1, r.c1, r.r2, r.c2}; }

}  // namespace

// ---- Methods -------------------------------------------------------------------------------

const Signature kSetStyle{
    "set_style", {"addr", "font", "fill", "border", "alignment", "protection", "named_style", "sheet"}, 8, 1};
VM_METHOD(m_set_style) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSetStyle, 8);
        std::string addr;
        StyleArgs sa;
        std::optional<std::string> sheet;
        if (!arg_str(a[0], "addr", addr) || !bind_style_args(a + 1, sa) || !opt_sheet_arg(a[7], sheet)) return nullptr;
        if (!sa.any())
            return value_error("set_style requires at least one of font/fill/border/alignment/protection/named_style");
        Rect4 rc{};
        if (auto e = validate_range_addr(addr, rc)) return value_error(*e);
        if (!check_rect_in_grid(rc)) return nullptr;
        std::string key;
        if (!resolve_sheet(ST, sheet, key)) return nullptr;
        StyleAttrEdit edit;
        if (!build_style_edit(ST.vm->wb, sa, edit)) return nullptr;
        if (auto s = ST.vm->wb.set_style_on_sheet(key, to_rect(rc), edit); !s) return value_error(s.error());
        Py_RETURN_NONE;
    });
}

const Signature kSetRowStyle{
    "set_row_style", {"row", "font", "fill", "border", "alignment", "protection", "named_style", "sheet"}, 8, 1};
const Signature kSetColumnStyle{
    "set_column_style", {"col", "font", "fill", "border", "alignment", "protection", "named_style", "sheet"}, 8, 1};

namespace {

PyObject* line_style_common(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames, bool rows) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(sig, 8);
        uint32_t n = 0;
        StyleArgs sa;
        std::optional<std::string> sheet;
        if (!arg_u32(a[0], rows ? "row" : "col", n) || !bind_style_args(a + 1, sa) || !opt_sheet_arg(a[7], sheet))
            return nullptr;
        if (!sa.any())
            return value_error(rows ? "set_row_style requires at least one of "
                                      "font/fill/border/alignment/protection/named_style"
                                    : "set_column_style requires at least one of "
                                      "font/fill/border/alignment/protection/named_style");
        if (rows && (n == 0 || n > types::kMaxRows)) return value_error("row must be between 1 and 1_048_576");
        if (!rows && (n == 0 || n > types::kMaxCols)) return value_error("col must be between 1 and 16_384");
        std::string key;
        if (!resolve_sheet(ST, sheet, key)) return nullptr;
        StyleAttrEdit edit;
        if (!build_style_edit(ST.vm->wb, sa, edit)) return nullptr;
        if (rows) ST.vm->wb.set_row_style_on_sheet(key, n, edit);
        else ST.vm->wb.set_column_style_on_sheet(key, n, edit);
        Py_RETURN_NONE;
    });
}

}  // namespace

VM_METHOD(m_set_row_style) { return line_style_common(self, kSetRowStyle, args, nargs, kwnames, true); }
VM_METHOD(m_set_column_style) { return line_style_common(self, kSetColumnStyle, args, nargs, kwnames, false); }

const Signature kCopyStyle{"copy_style", {"source", "dest", "sheet"}, 3, 2};
VM_METHOD(m_copy_style) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kCopyStyle, 3);
        std::string source, dest;
        std::optional<std::string> sheet;
        if (!arg_str(a[0], "source", source) || !arg_str(a[1], "dest", dest) || !opt_sheet_arg(a[2], sheet))
            return nullptr;
        Rect4 src{}, dst{};
        if (auto e = validate_range_addr(source, src)) return value_error(*e);
        if (src.r1 != src.r2 || src.c1 != src.c2) return value_error("copy_style's source must be exactly one cell");
        if (!check_rect_in_grid(src)) return nullptr;
        if (auto e = validate_range_addr(dest, dst)) return value_error(*e);
        if (!check_rect_in_grid(dst)) return nullptr;
        std::string key;
        if (!resolve_sheet(ST, sheet, key)) return nullptr;
        if (auto s = ST.vm->wb.copy_style_on_sheet(key, types::CellCoord{src.r1, src.c1}, to_rect(dst)); !s)
            return value_error(s.error());
        Py_RETURN_NONE;
    });
}

const Signature kSetNumberFormat{"set_number_format", {"addr", "format_code", "sheet"}, 3, 2};
VM_METHOD(m_set_number_format) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSetNumberFormat, 3);
        Rect4 rc{};
        std::string code;
        std::optional<std::string> sheet;
        std::string addr;
        if (!arg_str(a[0], "addr", addr) || !arg_str(a[1], "format_code", code) || !opt_sheet_arg(a[2], sheet))
            return nullptr;
        if (auto e = validate_range_addr(addr, rc)) return value_error(*e);
        if (!check_rect_in_grid(rc)) return nullptr;
        std::string key;
        if (!resolve_sheet(ST, sheet, key)) return nullptr;
        if (!check_stored_text(code, "number format code")) return nullptr;
        if (auto s = ST.vm->wb.set_number_format_on_sheet(key, to_rect(rc), code); !s) return value_error(s.error());
        Py_RETURN_NONE;
    });
}

const Signature kGetCellNumberFormat{"get_cell_number_format", {"row", "col"}, 2, 2};
VM_METHOD(m_get_cell_number_format) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kGetCellNumberFormat, 2);
        uint32_t r = 0, c = 0;
        if (!arg_u32(a[0], "row", r) || !arg_u32(a[1], "col", c)) return nullptr;
        if (auto s = model::check_cell_bounds(r, c); !s) return value_error(s.error());
        auto code = ST.vm->wb.get_cell_number_format(r, c);
        if (!code) Py_RETURN_NONE;
        return new_str(*code);
    });
}

}  // namespace korvane::python
