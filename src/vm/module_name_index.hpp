// An index of the module-level variables by lower-case name. Class code looks up module-level
// names all the time (a method reads a global counter, every unqualified name that is no local
// is tried), and the tables those names live in are ordered maps keyed by (module, name): a
// lookup walked them comparing optional module texts. The index answers the same three tries
// (current module, none, the Public variable of a standard module) with one small-table find,
// and rejects most names that no module-level variable has with one bit test.
//
// The index is derived data. It is built from Variables' maps when first asked and built again
// when any of them has grown: those maps only ever grow (a module loaded again keeps its
// variables), so their sizes tell whether the index is in step. Entries point into the maps'
// nodes, which stay where they are while the maps grow; a copied or moved index therefore
// starts unbuilt, since its pointers would name the maps it was built from.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "types/variant.hpp"
#include "vm/name_map.hpp"
#include "vm/object_ref.hpp"

namespace korvane::vm {

struct ModuleKey;

struct ModuleNameIndex {
    // One module-level variable of the name: its key (the module in it is none for a variable
    // visible to every module) and its storage.
    struct Slot {
        const ModuleKey* key = nullptr;
        const types::Variant* value = nullptr;  // null: no such variable
        const DeclaredScalar* type = nullptr;   // the built-in type its assignments convert to, if any
    };
    struct ObjectSlot {
        const ModuleKey* key = nullptr;
        const ObjectRef* value = nullptr;  // null: no such variable
        const std::string* type = nullptr;  // the declared type; null when none is recorded
    };
    // Every module-level variable of one name, in key order, and the Public variable of a
    // standard module that the name reaches when no nearer one does.
    struct Names {
        std::vector<Slot> values;
        std::vector<ObjectSlot> objects;
        Slot public_value;
        ObjectSlot public_object;
    };

    NameMap<Names> names;
    // Bit (length * 31 + first letter) mod 64 for each indexed name: a name whose bit is clear
    // has no module-level variable.
    uint64_t filter = 0;
    bool built = false;
    // The sizes of the maps the index was built from.
    size_t values_size = 0, objects_size = 0, types_size = 0, publics_size = 0;

    ModuleNameIndex() = default;
    ModuleNameIndex(const ModuleNameIndex&) {}
    ModuleNameIndex& operator=(const ModuleNameIndex&) {
        reset();
        return *this;
    }
    ModuleNameIndex(ModuleNameIndex&&) noexcept {}
    ModuleNameIndex& operator=(ModuleNameIndex&&) noexcept {
        reset();
        return *this;
    }
    // Forgets everything: the next lookup builds the index again.
    void reset() noexcept {
        names.clear();
        filter = 0;
        built = false;
    }
};

}  // namespace korvane::vm
