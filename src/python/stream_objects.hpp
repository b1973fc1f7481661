// The Python classes StreamReader and StreamWriter over the row-streaming core, and the
// module functions open_stream, create_stream and create_stream_bounded that make them.
#pragma once
#include "python/pyref.hpp"

namespace korvane::python {

PyTypeObject* stream_reader_type();
PyTypeObject* stream_writer_type();
// Creates both types (once per process); false with an exception set on failure.
bool init_stream_types();

extern PyMethodDef open_stream_def;
extern PyMethodDef create_stream_def;
extern PyMethodDef create_stream_bounded_def;

}  // namespace korvane::python
