// Table-driven argument binding for fast-call functions and methods with keywords, and the
// typed conversions of single arguments. Every failure sets a Python exception and returns
// false; TypeError texts name the argument.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "python/pyref.hpp"

namespace korvane::python {

// One signature: the parameter names in order, how many may come by position (the rest are
// keyword-only) and how many are required (the first `required` ones).
struct Signature {
    const char* function;
    std::initializer_list<const char*> names;
    size_t positional;
    size_t required;
};

// Binds the call's arguments to the parameters: out[i] is the borrowed value of parameter i,
// or null when omitted. Refuses too many positionals, unknown or repeated keywords and
// missing required arguments with TypeError.
bool bind_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

// Conversions. `o` is never null (omitted arguments are handled by the caller).
bool arg_str(PyObject* o, const char* name, std::string& out);
bool arg_opt_str(PyObject* o, const char* name, std::optional<std::string>& out);  // None allowed
// A file-system path: str, bytes or os.PathLike (pathlib.Path), as the bytes the operating
// system takes (a str through the file-system encoding). TypeError naming the argument for
// another type; ValueError for a path holding a NUL character, which the operating system
// would take as its end.
bool arg_path(PyObject* o, const char* name, std::string& out);
// A text that must be one of the file format's words: taken in any ASCII letter case and set to
// the word as the format spells it; ValueError "{label} must be one of {words}; got {value}"
// otherwise.
bool one_of_words(std::string& value, std::string_view label, std::initializer_list<std::string_view> words);
// The MsgBox policy: "skip" (false) or "error" (true), in any letter case; ValueError
// "on_msgbox must be 'skip' or 'error'" for any other text.
bool arg_on_msgbox(PyObject* o, bool& error_mode);
// A Python bool or numpy's bool scalar; never an int.
bool arg_bool(PyObject* o, const char* name, bool& out);
bool is_bool_like(PyObject* o);
// Integers through __index__: OverflowError when negative or above the maximum.
bool arg_unsigned(PyObject* o, const char* name, uint64_t max, uint64_t& out);
bool arg_u32(PyObject* o, const char* name, uint32_t& out);
bool arg_u64(PyObject* o, const char* name, uint64_t& out);
bool arg_usize(PyObject* o, const char* name, size_t& out);
bool arg_isize(PyObject* o, const char* name, int64_t& out);
// Optional forms: None gives none.
bool arg_opt_u32(PyObject* o, const char* name, std::optional<uint32_t>& out);
bool arg_opt_u64(PyObject* o, const char* name, std::optional<uint64_t>& out);
bool arg_opt_usize(PyObject* o, const char* name, std::optional<size_t>& out);
bool arg_opt_usize_index(PyObject* o, const char* name, std::optional<size_t>& out);
bool arg_float(PyObject* o, const char* name, double& out);
bool arg_dict(PyObject* o, const char* name);
// A sequence of str that is not itself a str.
bool arg_str_list(PyObject* o, const char* name, std::vector<std::string>& out);

// TypeError "argument 'name' must be {what}, not {type}".
bool type_error_for(PyObject* o, const char* name, const char* what);

}  // namespace korvane::python
