// The extension module korvane, created by multi-phase initialisation: importing it runs the
// exec slot, which registers the module's contents and nothing else.
#include "python/pyref.hpp"

namespace korvane::python {
namespace {

PyObject* hello(PyObject*, PyObject*) {
    return guarded([] { return PyUnicode_FromString("Hello from korvane!"); });
}

PyMethodDef module_methods[] = {
    {"hello", hello, METH_NOARGS, PyDoc_STR("hello()\n--\n\n")},
    {nullptr, nullptr, 0, nullptr},
};

int module_exec(PyObject*) { return 0; }

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "korvane",
    PyDoc_STR("A self-contained spreadsheet-workbook engine."),
    0,
    module_methods,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace korvane::python

PyMODINIT_FUNC PyInit_korvane(void) {
    return PyModuleDef_Init(&korvane::python::module_def);
}
