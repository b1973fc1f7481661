// An array of object references (Dim a(...) As SomeClass): per-dimension bounds, the declared
// element type name and the references, row-major with the last subscript fastest. Copies are
// deep; heap references are ids, so a copied interpreter's copy names the copied heap objects.
#pragma once
#include <string>
#include <vector>

#include "types/vba_array.hpp"
#include "vm/object_ref.hpp"

namespace korvane::vm {

struct ObjectArray {
    std::vector<types::ArrayBound> bounds;  // may be empty
    std::string type;                       // declared element type name
    std::vector<ObjectRef> items;
};

}  // namespace korvane::vm
