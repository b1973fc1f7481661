// Vm methods that queue edits of the charts, drawing shapes and pivot caches of the loaded
// package, and that create new charts, for the next save. Each converts its arguments and calls
// the one model operation of the same name, which makes every check of its own (loaded
// workbook, part path, limits) and records the edit; its refusal text becomes a ValueError.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "model/feature_edits.hpp"
#include "model/workbook.hpp"
#include "python/args.hpp"
#include "python/vm_binding.hpp"
#include "python/vm_features.hpp"
#include "xml/text.hpp"

namespace korvane::python {

namespace {

// Runs one queued-edit setter: binds the arguments, lets `convert_and_call` convert them (false
// with a Python exception set) and call the model operation, whose refusal becomes ValueError.
template <size_t N, class Fn>
PyObject* edit_method(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, Fn&& convert_and_call) {
    // The borrow is taken outside the guarded call, so it is held through binding, conversion and
    // the model operation and released only when this function returns. A failed borrow ends the
    // call with null before any argument is read.
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        // The array starts uninitialised and bind_args fills it from the signature. N is written
        // by hand at each use, so it has to agree with the parameter count in the Signature passed
        // beside it; change both together when a parameter is added.
        PyObject* a[N];
        if (!bind_args(sig, args, nargs, kwnames, a)) return nullptr;
        // Starts out as success. Every callback assigns it before returning true, and a callback
        // that returns false leaves it unread.
        Status result;
        // Two kinds of failure stay apart here. False means a Python exception is already set and
        // must be passed on untouched, while a model refusal travels in result and has no Python
        // exception until the next line makes one.
        if (!convert_and_call(a, vm_state(self).vm->wb, result)) return nullptr;
        if (!result) return value_error(result.error());
        Py_RETURN_NONE;
    });
}

// Keeps three states apart for the caller: None gives an empty optional, while True and False give
// a set one. An omitted argument is not handled, since a null pointer would not match Py_None; use
// this for required parameters.
bool arg_opt_bool(PyObject* o, const char* name, std::optional<bool>& out) {
    if (o == Py_None) return out.reset(), true;
    // Tested ahead of arg_bool so that the error for a wrong type mentions None as an accepted
    // value.
    if (!is_bool_like(o)) return type_error_for(o, name, "bool or None");
    bool v = false;
    if (!arg_bool(o, name, v)) return false;
    // Assigned after the conversion has succeeded, so a failure leaves the caller's optional as it
    // was.
    out = v;
    return true;
}

// None gives an empty optional, whereas a converted list gives a set one even when it has no
// items. The model operation can therefore tell "no list given" from "a list of nothing".
bool arg_opt_str_list(PyObject* o, const char* name, std::optional<std::vector<std::string>>& out) {
    if (o == Py_None) return out.reset(), true;
    // Filled locally first, so a list that fails partway never reaches the caller's optional.
    std::vector<std::string> v;
    if (!arg_str_list(o, name, v)) return false;
    out = std::move(v);
    return true;
}

// Reads a signed integer that must fit 32 bits but hands it back as 64 bits. For example,
// 2147483647 passes and 2147483648 raises OverflowError. On that failure out already holds the
// rejected number, so callers must not use it after false.
bool arg_i32(PyObject* o, const char* name, int64_t& out) {
    if (!arg_isize(o, name, out)) return false;
    if (out < std::numeric_limits<int32_t>::min() || out > std::numeric_limits<int32_t>::max()) {
        PyErr_Format(PyExc_OverflowError, "argument '%s' is out of range", name);
        return false;
    }
    return true;
}

using Args = PyObject**;
using model::Workbook;

// A text the edit stores for the file, by argument name.
struct StoredText {
    // The argument name as the Python caller knows it, handed to the text check along with the
    // text. It is a bare pointer, so it must outlive the entry; the callers pass string literals.
    const char* what;
    // A view, not a copy. The string behind it has to stay alive and unchanged until the checks
    // have run, which holds here because the callers keep their converted strings as locals around
    // the whole call.
    std::string_view text;
};

// The refusal of the first stored text holding a character that a part cannot carry. The
// operations refuse control characters but not U+FFFE or U+FFFF, which would make the saved
// part unreadable.
Status check_stored_texts(const std::vector<StoredText>& texts) {
    // KV_TRY leaves the loop at the first refusal, so the order in which a caller lists its texts
    // decides which argument is named when several are bad. An empty list passes.
    for (const StoredText& t : texts) KV_TRY(reader::check_xml_text(t.text, t.what));
    return {};
}

// Runs `op` on the workbook unless a stored text is refused. The operation's own checks still
// come first: on such a text it runs on a copy of the workbook, so that its refusal is the one
// reported and nothing is recorded either way.
template <class Op>
Status with_stored_texts(Workbook& wb, const std::vector<StoredText>& texts, Op&& op) {
    // The op must act on the workbook it is given and not on a captured one, because it may be run
    // on either the live workbook or the copy. Example: a bad title with an unknown chart part
    // reports the part; the same title with a valid part reports the title.
    if (Status s = check_stored_texts(texts); !s) {
        // The full copy is made on the refusal path alone, so ordinary edits do not pay for it.
        Workbook scratch = wb;
        // Returns the operation's own refusal if it has one. Getting past this line means the
        // operation would have accepted the edit, so the text is the remaining reason to refuse.
        KV_TRY(op(scratch));
        return s;
    }
    // The one place in this helper where the live workbook is touched, reached once all the texts
    // have passed.
    return op(wb);
}

// An absent text adds no entry, since nothing would be stored for it. The entry views the string
// inside the optional, so the optional must not be reset or reassigned while the list is in use.
void add_texts(std::vector<StoredText>& out, const char* what, const std::optional<std::string>& text) {
    if (text) out.push_back({what, *text});
}
// Each item becomes its own entry under the same argument name, so a refusal names the argument
// and not the position in the list. An absent list and an empty one both add nothing.
void add_texts(std::vector<StoredText>& out, const char* what, const std::optional<std::vector<std::string>>& list) {
    if (list)
        for (const std::string& t : *list) out.push_back({what, t});
}

// Setters of the form (part, text).
template <Status (*op)(Workbook&, std::string_view, std::string_view)>
PyObject* part_text(PyObject* self, const Signature& sig, const char* part_name, const char* text_name,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The model function is a template argument, so this one body serves all setters of this
    // shape, and a function with another parameter list will not compile. The two names must match
    // the signature's, as they are used for conversion errors.
    return edit_method<2>(self, sig, args, nargs, kwnames, [&](Args a, Workbook& wb, Status& r) {
        std::string part, text;
        // Conversion runs left to right and stops at the first failure, so one Python exception is
        // set and later arguments are not looked at. The other callbacks rely on the same short
        // circuit.
        if (!arg_str(a[0], part_name, part) || !arg_str(a[1], text_name, text)) return false;
        // The part path is left out of the checked texts: it selects what to edit, and the text is
        // what gets written. The entry's view stays valid because text is a local that outlives
        // this call.
        r = with_stored_texts(wb, {{text_name, text}}, [&](Workbook& w) { return op(w, part, text); });
        return true;
    });
}

// Setters of the form (part, index, text).
template <Status (*op)(Workbook&, std::string_view, uint64_t, std::string_view)>
PyObject* part_index_text(PyObject* self, const Signature& sig, const char* part_name, const char* index_name,
                          const char* text_name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The index is read as an unsigned 64-bit number and passed on as it is. Nothing here knows
    // how many series, axes, anchors or fields the part has, so the operation has to judge whether
    // the index exists.
    return edit_method<3>(self, sig, args, nargs, kwnames, [&](Args a, Workbook& wb, Status& r) {
        std::string part, text;
        uint64_t index = 0;
        if (!arg_str(a[0], part_name, part) || !arg_u64(a[1], index_name, index) || !arg_str(a[2], text_name, text))
            return false;
        r = with_stored_texts(wb, {{text_name, text}}, [&](Workbook& w) { return op(w, part, index, text); });
        return true;
    });
}

// Setters of the form (part, index, flag).
template <Status (*op)(Workbook&, std::string_view, uint64_t, bool)>
PyObject* part_index_flag(PyObject* self, const Signature& sig, const char* part_name, const char* index_name,
                          const char* flag_name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return edit_method<3>(self, sig, args, nargs, kwnames, [&](Args a, Workbook& wb, Status& r) {
        std::string part;
        uint64_t index = 0;
        bool flag = false;
        if (!arg_str(a[0], part_name, part) || !arg_u64(a[1], index_name, index) || !arg_bool(a[2], flag_name, flag))
            return false;
        // A flag carries no characters to check, so the operation goes straight to the live
        // workbook without the stored-text step.
        r = op(wb, part, index, flag);
        return true;
    });
}

// The seven data-label flags: (chart_part, flag named after the setter).
PyObject* data_labels_flag(PyObject* self, const Signature& sig, const char* flag, PyObject* const* args,
                           Py_ssize_t nargs, PyObject* kwnames) {
    // The flag string does two jobs: it names the Python argument in conversion errors and it
    // tells the model operation which flag to change. Renaming the Python argument alone would
    // therefore also change what the model receives.
    return edit_method<2>(self, sig, args, nargs, kwnames, [&](Args a, Workbook& wb, Status& r) {
        std::string part;
        bool value = false;
        if (!arg_str(a[0], "chart_part", part) || !arg_bool(a[1], flag, value)) return false;
        r = model::set_chart_data_labels_flag(wb, part, flag, value);
        return true;
    });
}

}  // namespace

// ---- Created charts --------------------------------------------------------------------------

const Signature kAddChart{"add_chart",
                          {"drawing_part", "chart_type", "categories", "values", "title", "from_row", "from_col",
                           "to_row", "to_col"},
                          9,
                          4};
// Written out in full and not through edit_method, because success returns the new chart's path as
// a string where edit_method returns None. The borrow, binding and error steps follow the same
// order.
KORVANE_VM_FEATURE_METHOD(m_add_chart) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        // The signature has nine names of which the first four are required. The slots from 4 to 8
        // are null when the caller omits them, which is why they are tested before use below.
        PyObject* a[9];
        if (!bind_args(kAddChart, args, nargs, kwnames, a)) return nullptr;
        std::string drawing_part, chart_type, categories, values;
        std::optional<std::string> title;
        // These values stand for whichever corners the caller leaves out.
        uint32_t from_row = 1, from_col = 1, to_row = 15, to_col = 8;
        if (!arg_str(a[0], "drawing_part", drawing_part) || !arg_str(a[1], "chart_type", chart_type) ||
            !arg_str(a[2], "categories", categories) || !arg_str(a[3], "values", values))
            return nullptr;
        // Omitted and None are different here: a null slot skips the conversion, while None is
        // handed to arg_opt_str. Both tests are needed because the converter must not be given a
        // null slot.
        if (a[4] && !arg_opt_str(a[4], "title", title)) return nullptr;
        // Each corner is optional by itself. Passing just from_row=20 keeps to_row at 15, and that
        // pair goes to the model as it stands, since the corners are not compared here.
        if ((a[5] && !arg_u32(a[5], "from_row", from_row)) || (a[6] && !arg_u32(a[6], "from_col", from_col)) ||
            (a[7] && !arg_u32(a[7], "to_row", to_row)) || (a[8] && !arg_u32(a[8], "to_col", to_col)))
            return nullptr;
        // Takes the workbook as a parameter so that the same call can run on a scratch copy or on
        // the live workbook.
        auto add = [&](Workbook& w) {
            return model::add_chart(w, drawing_part, chart_type, categories, values, title, from_row, from_col,
                                    to_row, to_col);
        };
        // Only the formulas and the title are listed; the drawing part and chart type are left to
        // the operation's own checks.
        std::vector<StoredText> texts{{"categories", categories}, {"values", values}};
        add_texts(texts, "title", title);
        Workbook& wb = vm_state(self).vm->wb;
        // Same scheme as with_stored_texts, which cannot be used because it returns a Status and
        // would lose the path. A change to the order of refusals there should be repeated here.
        if (Status s = check_stored_texts(texts); !s) {
            Workbook scratch = wb;
            // The path from a successful trial run is dropped together with the copy, and the text
            // refusal below is reported instead.
            if (auto refused = add(scratch); !refused) return value_error(refused.error());
            return value_error(s.error());
        }
        // The live workbook is changed here for the first time, after the texts have passed.
        auto path = add(wb);
        if (!path) return value_error(path.error());
        return new_str(*path);
    });
}

const Signature kAddChartSeries{"add_chart_series", {"chart_part", "categories", "values", "title"}, 4, 4};
// Unlike in add_chart, the title is a required argument, though None is accepted for it. All four
// slots are therefore bound and need no null test.
KORVANE_VM_FEATURE_METHOD(m_add_chart_series) {
    return edit_method<4>(self, kAddChartSeries, args, nargs, kwnames, [&](Args a, Workbook& wb, Status& r) {
        std::string part, categories, values;
        std::optional<std::string> title;
        if (!arg_str(a[0], "chart_part", part) || !arg_str(a[1], "categories", categories) ||
            !arg_str(a[2], "values", values) || !arg_opt_str(a[3], "title", title))
            return false;
        std::vector<StoredText> texts{{"categories", categories}, {"values", values}};
        add_texts(texts, "title", title);
        // The lambda uses its own parameter w and not the captured wb, so a trial run stays on the
        // copy.
        r = with_stored_texts(
            wb, texts, [&](Workbook& w) { return model::add_chart_series(w, part, categories, values, title); });
        return true;
    });
}

// ---- Existing charts -------------------------------------------------------------------------

const Signature kSetChartTitle{"set_chart_title", {"chart_part", "text"}, 2, 2};
// The whole path of borrow, conversion, text check and error mapping sits in part_text; this
// method supplies the model function and the argument names. The same goes for the other methods
// that only forward to a part_ helper.
KORVANE_VM_FEATURE_METHOD(m_set_chart_title) {
    return part_text<model::set_chart_title>(self, kSetChartTitle, "chart_part", "text", args, nargs, kwnames);
}

const Signature kSetChartAxisTitle{"set_chart_axis_title", {"chart_part", "axis_index", "text"}, 3, 3};
KORVANE_VM_FEATURE_METHOD(m_set_chart_axis_title) {
    return part_index_text<model::set_chart_axis_title>(self, kSetChartAxisTitle, "chart_part", "axis_index", "text",
                                                        args, nargs, kwnames);
}

const Signature kSetChartStyle{"set_chart_style", {"chart_part", "style"}, 2, 2};
// The conversion guarantees an unsigned 32-bit number and no more. Which styles exist is for the
// operation to decide, so no range is repeated here.
KORVANE_VM_FEATURE_METHOD(m_set_chart_style) {
    return edit_method<2>(self, kSetChartStyle, args, nargs, kwnames, [&](Args a, Workbook& wb, Status& r) {
        std::string part;
        uint32_t style = 0;
        if (!arg_str(a[0], "chart_part", part) || !arg_u32(a[1], "style", style)) return false;
        r = model::set_chart_style(wb, part, style);
        return true;
    });
}

const Signature kSetChartLegendPosition{"set_chart_legend_position", {"chart_part", "position"}, 2, 2};
KORVANE_VM_FEATURE_METHOD(m_set_chart_legend_position) {
    return part_text<model::set_chart_legend_position>(self, kSetChartLegendPosition, "chart_part", "position", args,
                                                       nargs, kwnames);
}

const Signature kSetChartLegendOverlay{"set_chart_legend_overlay", {"chart_part", "overlay"}, 2, 2};
KORVANE_VM_FEATURE_METHOD(m_set_chart_legend_overlay) {
    return edit_method<2>(self, kSetChartLegendOverlay, args, nargs, kwnames, [&](Args a, Workbook& wb, Status& r) {
        std::string part;
        bool overlay = false;
        if (!arg_str(a[0], "chart_part", part) || !arg_bool(a[1], "overlay", overlay)) return false;
        r = model::set_chart_legend_overlay(wb, part, overlay);
        return true;
    });
}

const Signature kSetChartSeriesFormulas{
    "set_chart_series_formulas", {"chart_part", "series_index", "categories", "values"}, 4, 4};
// None for categories or values reaches the operation as an empty optional, distinct from an empty
// string, which is still a given text. Both may be None, and the operation is called all the same.
KORVANE_VM_FEATURE_METHOD(m_set_chart_series_formulas) {
    return edit_method<4>(self, kSetChartSeriesFormulas, args, nargs, kwnames, [&](Args a, Workbook& wb, Status& r) {
        std::string part;
        uint64_t index = 0;
        std::optional<std::string> categories, values;
        if (!arg_str(a[0], "chart_part", part) || !arg_u64(a[1], "series_index", index) ||
            !arg_opt_str(a[2], "categories", categories) || !arg_opt_str(a[3], "values", values))
            return false;
        // Built in argument order, so a bad categories text is reported ahead of a bad values
        // text.
        std::vector<StoredText> texts;
        add_texts(texts, "categories", categories);
        add_texts(texts, "values", values);
        r = with_stored_texts(wb, texts, [&](Workbook& w) {
            return model::set_chart_series_formulas(w, part, index, categories, values);
        });
        return true;
    });
}

const Signature kSetChartSeriesNameFormula{
    "set_chart_series_name_formula", {"chart_part", "series_index", "name_formula"}, 3, 3};
KORVANE_VM_FEATURE_METHOD(m_set_chart_series_name_formula) {
    return part_index_text<model::set_chart_series_name_formula>(self, kSetChartSeriesNameFormula, "chart_part",
                                                                 "series_index", "name_formula", args, nargs, kwnames);
}

const Signature kSetChartSeriesMarkerSymbol{
    "set_chart_series_marker_symbol", {"chart_part", "series_index", "symbol"}, 3, 3};
KORVANE_VM_FEATURE_METHOD(m_set_chart_series_marker_symbol) {
    return part_index_text<model::set_chart_series_marker_symbol>(self, kSetChartSeriesMarkerSymbol, "chart_part",
                                                                  "series_index", "symbol", args, nargs, kwnames);
}

const Signature kSetChartSeriesMarkerSize{"set_chart_series_marker_size", {"chart_part", "series_index", "size"}, 3,
                                          3};
KORVANE_VM_FEATURE_METHOD(m_set_chart_series_marker_size) {
    // The two numbers differ in width: the series index is 64-bit and the size 32-bit, matching
    // the variables handed to the operation.
    return edit_method<3>(self, kSetChartSeriesMarkerSize, args, nargs, kwnames, [&](Args a, Workbook& wb, Status& r) {
        std::string part;
        uint64_t index = 0;
        uint32_t size = 0;
        if (!arg_str(a[0], "chart_part", part) || !arg_u64(a[1], "series_index", index) ||
            !arg_u32(a[2], "size", size))
            return false;
        r = model::set_chart_series_marker_size(wb, part, index, size);
        return true;
    });
}

const Signature kSetChartSeriesSmooth{"set_chart_series_smooth", {"chart_part", "series_index", "smooth"}, 3, 3};
KORVANE_VM_FEATURE_METHOD(m_set_chart_series_smooth) {
    return part_index_flag<model::set_chart_series_smooth>(self, kSetChartSeriesSmooth, "chart_part", "series_index",
                                                           "smooth", args, nargs, kwnames);
}

const Signature kSetChartSeriesInvert{
    "set_chart_series_invert_if_negative", {"chart_part", "series_index", "enabled"}, 3, 3};
KORVANE_VM_FEATURE_METHOD(m_set_chart_series_invert_if_negative) {
    return part_index_flag<model::set_chart_series_invert_if_negative>(self, kSetChartSeriesInvert, "chart_part",
                                                                       "series_index", "enabled", args, nargs, kwnames);
}

const Signature kSetChartSeriesDeleted{"set_chart_series_deleted", {"chart_part", "series_index", "deleted"}, 3, 3};
KORVANE_VM_FEATURE_METHOD(m_set_chart_series_deleted) {
    return part_index_flag<model::set_chart_series_deleted>(self, kSetChartSeriesDeleted, "chart_part",
                                                            "series_index", "deleted", args, nargs, kwnames);
}

const Signature kSetChartSeriesCache{
    "set_chart_series_cache", {"chart_part", "series_index", "categories", "values"}, 4, 4};
// Both lists arrive as strings, so cached values are passed on as text and not as numbers. None
// and an empty list stay distinct all the way to the operation, although neither adds anything to
// the text check.
KORVANE_VM_FEATURE_METHOD(m_set_chart_series_cache) {
    return edit_method<4>(self, kSetChartSeriesCache, args, nargs, kwnames, [&](Args a, Workbook& wb, Status& r) {
        std::string part;
        uint64_t index = 0;
        std::optional<std::vector<std::string>> categories, values;
        if (!arg_str(a[0], "chart_part", part) || !arg_u64(a[1], "series_index", index) ||
            !arg_opt_str_list(a[2], "categories", categories) || !arg_opt_str_list(a[3], "values", values))
            return false;
        std::vector<StoredText> texts;
        // Every string of both lists is checked before the live workbook is touched, so one bad
        // item refuses the whole edit and no part of the lists is recorded.
        add_texts(texts, "categories", categories);
        add_texts(texts, "values", values);
        r = with_stored_texts(
            wb, texts, [&](Workbook& w) { return model::set_chart_series_cache(w, part, index, categories, values); });
        return true;
    });
}

const Signature kSetChartSeriesFillColor{
    "set_chart_series_fill_color", {"chart_part", "series_index", "color"}, 3, 3};
KORVANE_VM_FEATURE_METHOD(m_set_chart_series_fill_color) {
    return part_index_text<model::set_chart_series_fill_color>(self, kSetChartSeriesFillColor, "chart_part",
                                                               "series_index", "color", args, nargs, kwnames);
}

const Signature kSetChartSeriesLineColor{
    "set_chart_series_line_color", {"chart_part", "series_index", "color"}, 3, 3};
KORVANE_VM_FEATURE_METHOD(m_set_chart_series_line_color) {
    return part_index_text<model::set_chart_series_line_color>(self, kSetChartSeriesLineColor, "chart_part",
                                                               "series_index", "color", args, nargs, kwnames);
}

const Signature kSetDataLabelsPosition{"set_chart_data_labels_position", {"chart_part", "position"}, 2, 2};
KORVANE_VM_FEATURE_METHOD(m_set_chart_data_labels_position) {
    return part_text<model::set_chart_data_labels_position>(self, kSetDataLabelsPosition, "chart_part", "position",
                                                            args, nargs, kwnames);
}

const Signature kSetDataLabelsSeparator{"set_chart_data_labels_separator", {"chart_part", "separator"}, 2, 2};
KORVANE_VM_FEATURE_METHOD(m_set_chart_data_labels_separator) {
    return part_text<model::set_chart_data_labels_separator>(self, kSetDataLabelsSeparator, "chart_part",
                                                             "separator", args, nargs, kwnames);
}

const Signature kSetDataLabelsNumberFormat{
    "set_chart_data_labels_number_format", {"chart_part", "number_format"}, 2, 2};
KORVANE_VM_FEATURE_METHOD(m_set_chart_data_labels_number_format) {
    return part_text<model::set_chart_data_labels_number_format>(self, kSetDataLabelsNumberFormat, "chart_part",
                                                                 "number_format", args, nargs, kwnames);
}

// One token makes all the names. For show_value it defines kSetDataLabels_show_value, the Python
// method set_chart_data_labels_show_value with an argument show_value, and passes "show_value" to
// the model. The token must thus be spelled exactly as the model operation expects it.
#define DATA_LABELS_FLAG(flag)                                                                             \
    const Signature kSetDataLabels_##flag{"set_chart_data_labels_" #flag, {"chart_part", #flag}, 2, 2};    \
    KORVANE_VM_FEATURE_METHOD(m_set_chart_data_labels_##flag) {                                            \
        return data_labels_flag(self, kSetDataLabels_##flag, #flag, args, nargs, kwnames);                 \
    }
DATA_LABELS_FLAG(show_value)
DATA_LABELS_FLAG(show_category)
DATA_LABELS_FLAG(show_series_name)
DATA_LABELS_FLAG(show_percent)
DATA_LABELS_FLAG(show_leader_lines)
DATA_LABELS_FLAG(show_bubble_size)
DATA_LABELS_FLAG(show_legend_key)
#undef DATA_LABELS_FLAG

// ---- Drawing shapes --------------------------------------------------------------------------

const Signature kSetDrawingAnchor{
    "set_drawing_anchor", {"drawing_part", "anchor_index", "from_row", "from_col", "to_row", "to_col"}, 6, 6};
// All four corners are required, with no defaults as in add_chart, so moving one corner means
// giving the other three again. The zeros are placeholders that conversion overwrites before the
// call.
KORVANE_VM_FEATURE_METHOD(m_set_drawing_anchor) {
    return edit_method<6>(self, kSetDrawingAnchor, args, nargs, kwnames, [&](Args a, Workbook& wb, Status& r) {
        std::string part;
        uint64_t index = 0;
        uint32_t from_row = 0, from_col = 0, to_row = 0, to_col = 0;
        if (!arg_str(a[0], "drawing_part", part) || !arg_u64(a[1], "anchor_index", index) ||
            !arg_u32(a[2], "from_row", from_row) || !arg_u32(a[3], "from_col", from_col) ||
            !arg_u32(a[4], "to_row", to_row) || !arg_u32(a[5], "to_col", to_col))
            return false;
        r = model::set_drawing_anchor(wb, part, index, from_row, from_col, to_row, to_col);
        return true;
    });
}

// The suffix selects the model function and the Python method name, while the argument name is
// given separately because it often differs. For example, fill with "color" becomes
// set_drawing_shape_fill(drawing_part, anchor_index, color). A new line here needs a model
// function of the matching name and parameter list.
#define SHAPE_TEXT_SETTER(suffix, text_name)                                                                       \
    const Signature kSetDrawingShape_##suffix{                                                                     \
        "set_drawing_shape_" #suffix, {"drawing_part", "anchor_index", text_name}, 3, 3};                          \
    KORVANE_VM_FEATURE_METHOD(m_set_drawing_shape_##suffix) {                                                      \
        return part_index_text<model::set_drawing_shape_##suffix>(self, kSetDrawingShape_##suffix, "drawing_part", \
                                                                  "anchor_index", text_name, args, nargs, kwnames); \
    }
SHAPE_TEXT_SETTER(name, "name")
SHAPE_TEXT_SETTER(description, "description")
SHAPE_TEXT_SETTER(title, "title")
SHAPE_TEXT_SETTER(text, "text")
SHAPE_TEXT_SETTER(fill, "color")
SHAPE_TEXT_SETTER(line_color, "color")
SHAPE_TEXT_SETTER(line_dash, "dash")
SHAPE_TEXT_SETTER(geometry, "preset")
#undef SHAPE_TEXT_SETTER

const Signature kSetDrawingShapeTextRun{
    "set_drawing_shape_text_run", {"drawing_part", "anchor_index", "run_index", "text"}, 4, 4};
// Needs its own body because it takes two indexes, which part_index_text has no room for.
KORVANE_VM_FEATURE_METHOD(m_set_drawing_shape_text_run) {
    return edit_method<4>(self, kSetDrawingShapeTextRun, args, nargs, kwnames, [&](Args a, Workbook& wb, Status& r) {
        std::string part, text;
        // Both are plain 64-bit numbers, so the compiler would not notice a swap: the anchor picks
        // the shape and the run picks the piece of text within it, in that order in the call
        // below.
        uint64_t anchor = 0, run = 0;
        if (!arg_str(a[0], "drawing_part", part) || !arg_u64(a[1], "anchor_index", anchor) ||
            !arg_u64(a[2], "run_index", run) || !arg_str(a[3], "text", text))
            return false;
        r = with_stored_texts(wb, {{"text", text}}, [&](Workbook& w) {
            return model::set_drawing_shape_text_run(w, part, anchor, run, text);
        });
        return true;
    });
}

const Signature kSetDrawingShapeHidden{"set_drawing_shape_hidden", {"drawing_part", "anchor_index", "hidden"}, 3, 3};
KORVANE_VM_FEATURE_METHOD(m_set_drawing_shape_hidden) {
    return part_index_flag<model::set_drawing_shape_hidden>(self, kSetDrawingShapeHidden, "drawing_part",
                                                            "anchor_index", "hidden", args, nargs, kwnames);
}

const Signature kSetDrawingShapeRotation{
    "set_drawing_shape_rotation", {"drawing_part", "anchor_index", "degrees"}, 3, 3};
// Degrees may be negative. A value beyond 32 bits raises OverflowError during conversion, whereas
// one such as 370 passes here and is left to the operation, whose refusal would be a ValueError.
KORVANE_VM_FEATURE_METHOD(m_set_drawing_shape_rotation) {
    return edit_method<3>(self, kSetDrawingShapeRotation, args, nargs, kwnames, [&](Args a, Workbook& wb, Status& r) {
        std::string part;
        uint64_t index = 0;
        int64_t degrees = 0;
        if (!arg_str(a[0], "drawing_part", part) || !arg_u64(a[1], "anchor_index", index) ||
            !arg_i32(a[2], "degrees", degrees))
            return false;
        r = model::set_drawing_shape_rotation(wb, part, index, degrees);
        return true;
    });
}

const Signature kSetDrawingShapeFlip{
    "set_drawing_shape_flip", {"drawing_part", "anchor_index", "flip_horizontal", "flip_vertical"}, 4, 4};
// Each direction has three states: True, False or None. None is passed on as an empty optional, so
// the operation can tell a direction that was not given from one set to False.
KORVANE_VM_FEATURE_METHOD(m_set_drawing_shape_flip) {
    return edit_method<4>(self, kSetDrawingShapeFlip, args, nargs, kwnames, [&](Args a, Workbook& wb, Status& r) {
        std::string part;
        uint64_t index = 0;
        std::optional<bool> horizontal, vertical;
        if (!arg_str(a[0], "drawing_part", part) || !arg_u64(a[1], "anchor_index", index) ||
            !arg_opt_bool(a[2], "flip_horizontal", horizontal) || !arg_opt_bool(a[3], "flip_vertical", vertical))
            return false;
        r = model::set_drawing_shape_flip(wb, part, index, horizontal, vertical);
        return true;
    });
}

const Signature kSetDrawingShapeLineWidth{
    "set_drawing_shape_line_width", {"drawing_part", "anchor_index", "width_points"}, 3, 3};
// The width is a double, so fractions of a point are kept on the way to the operation. Its limits
// are not tested here.
KORVANE_VM_FEATURE_METHOD(m_set_drawing_shape_line_width) {
    return edit_method<3>(self, kSetDrawingShapeLineWidth, args, nargs, kwnames, [&](Args a, Workbook& wb, Status& r) {
        std::string part;
        uint64_t index = 0;
        double width = 0;
        if (!arg_str(a[0], "drawing_part", part) || !arg_u64(a[1], "anchor_index", index) ||
            !arg_float(a[2], "width_points", width))
            return false;
        r = model::set_drawing_shape_line_width(wb, part, index, width);
        return true;
    });
}

// ---- Pivot caches ----------------------------------------------------------------------------

const Signature kSetPivotWorksheetSource{"set_pivot_worksheet_source", {"cache_part", "sheet", "reference"}, 3, 3};
// Sheet and reference are required arguments that accept None, and the operation receives an
// absent one as an empty optional. Given ones are checked in argument order, sheet first.
KORVANE_VM_FEATURE_METHOD(m_set_pivot_worksheet_source) {
    return edit_method<3>(self, kSetPivotWorksheetSource, args, nargs, kwnames, [&](Args a, Workbook& wb, Status& r) {
        std::string part;
        std::optional<std::string> sheet, reference;
        if (!arg_str(a[0], "cache_part", part) || !arg_opt_str(a[1], "sheet", sheet) ||
            !arg_opt_str(a[2], "reference", reference))
            return false;
        std::vector<StoredText> texts;
        add_texts(texts, "sheet", sheet);
        add_texts(texts, "reference", reference);
        r = with_stored_texts(
            wb, texts, [&](Workbook& w) { return model::set_pivot_worksheet_source(w, part, sheet, reference); });
        return true;
    });
}

const Signature kSetPivotCacheFieldCaption{
    "set_pivot_cache_field_caption", {"cache_part", "field_index", "caption"}, 3, 3};
// The field is chosen by its index and not by name, and the caption goes through the stored-text
// check in part_index_text.
KORVANE_VM_FEATURE_METHOD(m_set_pivot_cache_field_caption) {
    return part_index_text<model::set_pivot_cache_field_caption>(self, kSetPivotCacheFieldCaption, "cache_part",
                                                                 "field_index", "caption", args, nargs, kwnames);
}

const Signature kSetPivotCacheRefreshOnLoad{"set_pivot_cache_refresh_on_load", {"cache_part", "enabled"}, 2, 2};
KORVANE_VM_FEATURE_METHOD(m_set_pivot_cache_refresh_on_load) {
    // Has its own callback because part_index_flag expects an index, and this flag belongs to the
    // cache part as a whole.
    return edit_method<2>(self, kSetPivotCacheRefreshOnLoad, args, nargs, kwnames,
                          [&](Args a, Workbook& wb, Status& r) {
                              std::string part;
                              bool enabled = false;
                              if (!arg_str(a[0], "cache_part", part) || !arg_bool(a[1], "enabled", enabled))
                                  return false;
                              r = model::set_pivot_cache_refresh_on_load(wb, part, enabled);
                              return true;
                          });
}

}  // namespace korvane::python
