// Vm methods over the data-validation rules of a sheet: list them, add one, remove one by
// position. The rules are only stored and written back on save; no cell is tested against them.
#include <optional>
#include <string>
#include <vector>

#include "base/debug_text.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "model/workbook.hpp"
#include "python/args.hpp"
#include "python/vm_binding.hpp"
#include "python/vm_features.hpp"
#include "reader/reader.hpp"
#include "xml/text.hpp"
#include "types/a1.hpp"
#include "vm/workbook_features.hpp"

namespace korvane::python {

namespace {

// An absent text becomes None, while a text that is present but empty stays an empty string.
PyObject* opt_text(const std::optional<std::string>& s) {
    if (!s) Py_RETURN_NONE;
    return new_str(*s);
}

// The areas of an sqref text: the pieces between runs of white space.
std::vector<std::string_view> split_areas(std::string_view text) {
    // The pieces are views into text, so the text must outlive them. Leading, trailing and
    // repeated white space yields no empty piece: " A1:B2  C3 " gives "A1:B2" and "C3", and blank
    // text gives nothing.
    std::vector<std::string_view> out;
    size_t i = 0, start = 0;
    bool in_area = false;
    while (i < text.size()) {
        // Kept because utf8::next moves i past the character it reads. White space may take
        // several bytes, and the piece has to end before the first of them.
        size_t at = i;
        char32_t cp = utf8::next(text, i);
        if (unicode::is_white_space(cp)) {
            if (in_area) out.push_back(text.substr(start, at - start));
            in_area = false;
        } else if (!in_area) {
            start = at;
            in_area = true;
        }
    }
    // Text that ends inside an area has no white space after it to close the piece, so it is added
    // here.
    if (in_area) out.push_back(text.substr(start));
    return out;
}

PyObject* rule_dict(const reader::DataValidationRule& rule) {
    PyRef d = PyRef::steal(PyDict_New());
    if (!d) return nullptr;
    // Takes over the reference in v and accepts null, which it reports as failure with the
    // exception of the failed call still set.
    auto put = [&](const char* key, PyObject* v) {
        PyRef value = PyRef::steal(v);
        return value && PyDict_SetItemString(d.get(), key, value.get()) == 0;
    };
    PyRef areas = PyRef::steal(PyList_New(0));
    if (!areas) return nullptr;
    for (const reader::CellRect& r : rule.sqref) {
        // Each rectangle is formatted through a span of one, which gives the list one string per
        // area and not a single joined text.
        PyRef s = PyRef::steal(new_str(reader::format_sqref(std::span<const reader::CellRect>(&r, 1))));
        if (!s || PyList_Append(areas.get(), s.get()) < 0) return nullptr;
    }
    // areas.release() stands in the last step of the chain on purpose: if an earlier entry fails
    // it is never evaluated, and the PyRef still frees the list.
    if (!put("validation_type", new_str(rule.validation_type)) || !put("operator", opt_text(rule.operator_)) ||
        !put("formula1", opt_text(rule.formula1)) || !put("formula2", opt_text(rule.formula2)) ||
        !put("allow_blank", PyBool_FromLong(rule.allow_blank)) || !put("prompt_title", opt_text(rule.prompt_title)) ||
        !put("prompt", opt_text(rule.prompt)) || !put("error_style", opt_text(rule.error_style)) ||
        !put("error_title", opt_text(rule.error_title)) || !put("error", opt_text(rule.error)) ||
        !put("sqref", areas.release()))
        return nullptr;
    return d.release();
}

}  // namespace

const Signature kDataValidations{"data_validations", {"sheet"}, 1, 0};
KORVANE_VM_FEATURE_METHOD(m_data_validations) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        PyObject* a[1];
        if (!bind_args(kDataValidations, args, nargs, kwnames, a)) return nullptr;
        std::optional<std::string> sheet;
        std::string key;
        VmState& st = vm_state(self);
        if (!opt_sheet_arg(a[0], sheet) || !resolve_sheet(st, sheet, key)) return nullptr;
        PyRef list = PyRef::steal(PyList_New(0));
        if (!list) return nullptr;
        // The rules are listed in the order the sheet holds them. No sheet under the key gives an
        // empty list.
        if (const model::Sheet* s = st.vm->wb.sheet(key))
            for (const auto& rule : s->data_validations) {
                PyRef d = PyRef::steal(rule_dict(rule));
                if (!d || PyList_Append(list.get(), d.get()) < 0) return nullptr;
            }
        return list.release();
    });
}

// Of the 12 parameters the first two are required. The slot numbers used below follow the order of
// these names, so a name added in the middle shifts them.
const Signature kAddDataValidation{"add_data_validation",
                                   {"sqref", "validation_type", "operator", "formula1", "formula2", "allow_blank",
                                    "prompt_title", "prompt", "error_style", "error_title", "error", "sheet"},
                                   12,
                                   2};
KORVANE_VM_FEATURE_METHOD(m_add_data_validation) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        PyObject* a[12];
        if (!bind_args(kAddDataValidation, args, nargs, kwnames, a)) return nullptr;
        std::string sqref;
        reader::DataValidationRule rule;
        // The value that stays when allow_blank is left out.
        rule.allow_blank = true;
        if (!arg_str(a[0], "sqref", sqref) || !arg_str(a[1], "validation_type", rule.validation_type))
            return nullptr;
        // Ties an argument slot and its name to the field it fills. The table is used twice, to
        // convert the arguments and later to check the texts. Slots 5 and 11 are missing from it
        // because allow_blank is a bool and the sheet is not part of the rule.
        struct OptText {
            size_t slot;
            const char* name;
            std::optional<std::string>* out;
        };
        const OptText texts[] = {{2, "operator", &rule.operator_},      {3, "formula1", &rule.formula1},
                                 {4, "formula2", &rule.formula2},       {6, "prompt_title", &rule.prompt_title},
                                 {7, "prompt", &rule.prompt},           {8, "error_style", &rule.error_style},
                                 {9, "error_title", &rule.error_title}, {10, "error", &rule.error}};
        // The pointers lead into rule, so a null slot simply leaves its field empty.
        for (const OptText& t : texts)
            if (a[t.slot] && !arg_opt_str(a[t.slot], t.name, *t.out)) return nullptr;
        if (a[5] && !arg_bool(a[5], "allow_blank", rule.allow_blank)) return nullptr;
        // The three words the file format fixes.
        if (!one_of_words(rule.validation_type, "validation_type",
                          {"none", "whole", "decimal", "list", "date", "time", "textLength", "custom"}) ||
            (rule.operator_ &&
             !one_of_words(*rule.operator_, "operator",
                           {"between", "notBetween", "equal", "notEqual", "lessThan", "lessThanOrEqual", "greaterThan",
                            "greaterThanOrEqual"})) ||
            (rule.error_style && !one_of_words(*rule.error_style, "error_style", {"stop", "warning", "information"})))
            return nullptr;
        std::optional<std::string> sheet;
        if (!opt_sheet_arg(a[11], sheet)) return nullptr;

        std::vector<reader::CellRect> areas;
        // Stops at the first piece that is not a valid range. For "A1:B2 C3" two rectangles are
        // collected.
        for (std::string_view piece : split_areas(sqref)) {
            Rect4 r{};
            if (auto e = validate_range_addr(piece, r)) return value_error(*e);
            areas.push_back({r.r1, r.c1, r.r2, r.c2});
        }
        // Empty or all-blank text yields no pieces and so passes the loop without an error; it is
        // caught here.
        if (areas.empty()) return value_error("sqref must not be empty: " + debug_quoted(sqref));
        // Runs once all pieces are parsed, so a malformed area is reported ahead of one that is
        // too large. The message spells the limits out as numbers, which must be kept in step with
        // kMaxRows and kMaxCols.
        for (const reader::CellRect& r : areas)
            if (r.last_row > types::kMaxRows || r.last_col > types::kMaxCols)
                return value_error("sqref area exceeds sheet bounds (max row 1048576, max col 16384), got row " +
                                   std::to_string(r.last_row) + ", col " + std::to_string(r.last_col));
        VmState& st = vm_state(self);
        std::string key;
        if (!resolve_sheet(st, sheet, key)) return nullptr;
        // The texts go into the worksheet part as they are: one that a workbook file cannot
        // carry is refused now, since the save would otherwise fail (or write a broken part)
        // for as long as the rule stays.
        if (auto s = reader::check_xml_text(rule.validation_type, "validation_type"); !s) return value_error(s.error());
        // The first star tests whether the text was given, the second reads it. The argument's own
        // name goes into the error.
        for (const OptText& t : texts)
            if (*t.out)
                if (auto s = reader::check_xml_text(**t.out, t.name); !s) return value_error(s.error());

        // The input message is switched on as soon as a title or a prompt was given, even an empty
        // one, and the error message is on in each rule added here. Neither flag appears in the
        // dictionaries that data_validations returns.
        rule.show_input_message = rule.prompt_title.has_value() || rule.prompt.has_value();
        rule.show_error_message = true;
        // The index reported by the operation is handed back to the caller as an int.
        size_t index = vm::add_data_validation_on_sheet(st.vm->wb, key, areas, rule);
        return PyLong_FromSize_t(index);
    });
}

const Signature kRemoveDataValidation{"remove_data_validation", {"index", "sheet"}, 2, 1};
KORVANE_VM_FEATURE_METHOD(m_remove_data_validation) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        PyObject* a[2];
        if (!bind_args(kRemoveDataValidation, args, nargs, kwnames, a)) return nullptr;
        uint64_t index = 0;
        std::optional<std::string> sheet;
        if (!arg_u64(a[0], "index", index) || !opt_sheet_arg(a[1], sheet)) return nullptr;
        VmState& st = vm_state(self);
        std::string key;
        if (!resolve_sheet(st, sheet, key)) return nullptr;
        // The index is not compared with the number of rules here; a failure reported by the
        // operation becomes ValueError.
        if (auto s = vm::remove_data_validation_on_sheet(st.vm->wb, key, index); !s) return value_error(s.error());
        Py_RETURN_NONE;
    });
}

}  // namespace korvane::python
