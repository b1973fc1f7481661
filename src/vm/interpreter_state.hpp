// The interpreter's own state, grouped by role in small structs that vm::Interpreter holds as
// fields: module-level names, the variables outside the running procedure, the loaded program's
// tables, the call state (frames, Me, With, pending Exit and GoTo, the running statement) and
// the object heaps. Only the interpreter and its tests include this; callers see vm/vm.hpp.
#pragma once
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "parser/ast.hpp"
#include "types/variant.hpp"
#include "vm/call_frame.hpp"
#include "vm/heap.hpp"
#include "vm/module_name_index.hpp"
#include "vm/object_array.hpp"
#include "vm/object_ref.hpp"
#include "vm/with_value.hpp"

namespace korvane::vm {

// A module-level name: an optional lower-cased module name (none: visible to every module) and
// the lower-cased variable name.
struct ModuleKey {
    std::optional<std::string> module;
    std::string name;
    auto operator<=>(const ModuleKey&) const = default;
    bool operator==(const ModuleKey&) const = default;
};

// The module whose code runs: its lower-cased name, or none. It reads as an optional string.
// A call makes its module current by pointing at a text the program tables keep (the name a
// class definition keeps, the key of a module's compare mode), so switching modules on a call
// and back moves a pointer instead of copying a string. Such a view is only moved (saved and
// restored around the call, while a program runs and those tables cannot change); a copy owns
// its text, so a copied interpreter never points into another's tables.
class ModuleName {
public:
    ModuleName() = default;
    ModuleName(std::nullopt_t) noexcept {}
    ModuleName(const std::optional<std::string>& lower) {
        if (lower) own(*lower);
    }
    ModuleName(std::string lower) { own(std::move(lower)); }
    // A name that points at `lower` without owning it.
    static ModuleName view(const std::string& lower) noexcept {
        ModuleName m;
        m.text_ = &lower;
        return m;
    }
    ModuleName(const ModuleName& o) {
        if (o.text_) own(*o.text_);
    }
    ModuleName& operator=(const ModuleName& o) {
        if (this != &o) {
            if (o.text_) own(*o.text_);
            else reset();
        }
        return *this;
    }
    ModuleName(ModuleName&& o) noexcept : text_(o.text_), owned_(std::move(o.owned_)) { o.text_ = nullptr; }
    ModuleName& operator=(ModuleName&& o) noexcept {
        if (this != &o) {
            text_ = o.text_;
            owned_ = std::move(o.owned_);
            o.text_ = nullptr;
        }
        return *this;
    }
    void swap(ModuleName& o) noexcept {
        std::swap(text_, o.text_);
        owned_.swap(o.owned_);
    }

    explicit operator bool() const noexcept { return text_ != nullptr; }
    bool has_value() const noexcept { return text_ != nullptr; }
    const std::string& operator*() const noexcept { return *text_; }
    const std::string* operator->() const noexcept { return text_; }
    void reset() noexcept {
        text_ = nullptr;
        owned_.reset();
    }
    operator std::optional<std::string>() const {
        return text_ ? std::optional<std::string>(*text_) : std::nullopt;
    }

private:
    void own(std::string lower) {
        owned_ = std::make_unique<const std::string>(std::move(lower));
        text_ = owned_.get();
    }
    const std::string* text_ = nullptr;        // *owned_ or a viewed text
    std::unique_ptr<const std::string> owned_;
};

// Variables outside the running procedure's frame.
struct Variables {
    Locals top_level;  // the variable table: the maps outside any frame
    std::map<ModuleKey, types::Variant> constants;
    // The Public constants of standard modules by lower-cased name, the first in load order:
    // every module's code reads them when no nearer variable or constant has the name.
    std::unordered_map<std::string, ModuleKey> public_constants;
    std::map<ModuleKey, types::Variant> module_values;
    std::map<ModuleKey, ObjectRef> module_objects;
    std::map<ModuleKey, std::string> module_object_types;
    // Module-level variables declared with a built-in type their assignments convert to.
    std::map<ModuleKey, DeclaredScalar> module_value_types;
    // Module-level arrays declared with a built-in element type (Dim m(3) As String), the type
    // lower-cased: TypeName names them "String()" and their elements convert as a local's do.
    std::map<ModuleKey, std::string> module_array_types;
    ModuleName current_module;
    std::unordered_map<std::string, ObjectArray> object_arrays;
    // The Static variables of standard modules' procedures (a class's are its instances').
    StaticValues static_values;
    // The objects of Static object variables (Static d As Object), kept as static_values keeps
    // values; roots of reclamation, as module-level objects are.
    StaticObjects static_objects;
    // The Public variables of standard modules by lower-cased name, the first in load order:
    // every module's code reaches them when no nearer variable has the name.
    std::unordered_map<std::string, ModuleKey> public_variables;
    // Every Public variable and constant of a standard module: what Module1.name reaches from
    // another module.
    std::set<ModuleKey> public_members;
    // The names that two or more standard modules of the loaded program declare Public: an
    // unqualified use from a module that declares none of them is ambiguous.
    std::unordered_set<std::string> ambiguous_publics;
    // The module-level variables of the maps above by lower-case name (a cache, built when
    // first asked and again once a map has grown).
    mutable ModuleNameIndex module_names;
};

// The Functions and Subs of one module by lower-case name.
struct ProcedureTable {
    std::unordered_map<std::string, std::shared_ptr<const parser::ast::FuncDef>> functions;
    std::unordered_map<std::string, std::shared_ptr<const parser::ast::SubDef>> subs;
};

// Program tables.
struct ProgramTables {
    // What an unqualified procedure name reaches from any module. One module loaded alone: all
    // of its procedures. Several modules: the Public procedures of standard modules whose name
    // no other standard module declares Public (Private procedures and those of document
    // modules are reached through `module_procedures` only).
    std::unordered_map<std::string, std::shared_ptr<const parser::ast::FuncDef>> functions;
    std::unordered_map<std::string, std::shared_ptr<const parser::ast::SubDef>> subs;
    // Several modules: each standard or document module's own procedures by lower-case module
    // name, which its code reaches before any other module's. Empty for one module.
    std::unordered_map<std::string, ProcedureTable> module_procedures;
    // Several modules: the procedure names that two or more standard modules declare Public; an
    // unqualified use from a module that defines none of them is ambiguous.
    std::unordered_set<std::string> ambiguous_procedures;
    // The procedures the loaded modules' Declare lines name from external libraries.
    std::unordered_set<std::string> external_procedures;
    std::unordered_map<std::string, ClassDefinition> class_table;
    TableIdentity class_table_identity;  // follows class_table through copies and moves
    std::unordered_map<std::string, parser::ast::OptionCompare> module_compare_modes;
    // The DefType letters of the modules that have any and no Option Explicit, by lower-case
    // module name ("" for a module without one): the type of a variable their code creates by
    // assigning a name that no variable answers.
    std::unordered_map<std::string, std::array<std::string, 26>> module_def_types;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> type_table;
    size_t option_base = 0;
    // The running program, kept while an event-enabled run lasts so that Worksheet_Change
    // dispatch finds its handlers.
    std::shared_ptr<const parser::ast::Program> retained_program;
};

// The instance whose class procedure runs (the last of the instance stack) and its class,
// found when the call began, so that Me's fields are reached without looking the id up again.
// Me cannot be reclaimed while its procedure runs, and the class table does not change while a
// program runs. Only a cache: empty when unknown, and a copy of the interpreter starts empty
// (the pointers are into the heap it was copied from).
struct MeCache {
    ClassInstance* instance = nullptr;
    const ClassDefinition* definition = nullptr;
    MeCache() = default;
    MeCache(const MeCache&) noexcept {}
    MeCache& operator=(const MeCache&) noexcept {
        instance = nullptr;
        definition = nullptr;
        return *this;
    }
    // What a call saves and restores around its own.
    struct Saved {
        ClassInstance* instance;
        const ClassDefinition* definition;
    };
    Saved save() const noexcept { return {instance, definition}; }
    void restore(const Saved& saved) noexcept { set(saved.instance, saved.definition); }
    void set(ClassInstance* i, const ClassDefinition* d) noexcept {
        instance = i;
        definition = d;
    }
};

// Call state.
struct CallState {
    FrameStack call_frames;  // innermost last; its length is the call depth
    std::vector<uint64_t> instance_stack;  // Me is the last
    MeCache me;                            // the last of instance_stack, when known
    std::vector<WithValue> with_stack;     // innermost last
    ExitKind pending_exit = ExitKind::None;
    std::optional<std::string> pending_goto;
    std::optional<parser::ast::SourceSpan> current_span;
    int64_t last_line_number = 0;  // the number of the last numbered line run (Erl)
};

// Reclaimed class instances kept, fields emptied, with their heap entry: a New of the same
// class reuses one instead of allocating its field maps and entry again. Only a cache: a copy
// of the interpreter starts with none.
struct InstancePool {
    using Node = std::unordered_map<uint64_t, ClassInstance>::node_type;
    static constexpr size_t kMax = 1024;
    std::vector<Node> nodes;
    InstancePool() = default;
    InstancePool(const InstancePool&) {}
    InstancePool& operator=(const InstancePool&) {
        nodes.clear();
        return *this;
    }
    InstancePool(InstancePool&&) = default;
    InstancePool& operator=(InstancePool&&) = default;
};

// Object heaps and reclaim.
struct Heaps {
    std::unordered_map<uint64_t, VbaCollection> collections;
    std::unordered_map<uint64_t, VbaDictionary> dictionaries;
    std::unordered_map<uint64_t, ClassInstance> class_instances;
    uint64_t next_collection_id = 1;
    uint64_t next_dictionary_id = 1;
    uint64_t next_instance_id = 1;
    // Instances whose Class_Terminate has run and that wait for removal, in ascending order.
    std::vector<uint64_t> terminated_instances;
    std::optional<Failure> termination_failure;  // a failure raised where none can be returned
    std::vector<uint64_t> for_each_collections;      // Collections being iterated
    uint16_t object_assignments_since_reclaim = 0;   // saturating
    bool reclaiming = false;
    // Objects held outside every variable for a moment (evaluated arguments, values being
    // stored, unvisited For Each items): roots of reclamation.
    std::vector<ObjectRef> pinned;
    // Heap objects left by the last reclamation; while no class has a Class_Terminate, passes
    // wait until the heaps have doubled.
    size_t live_after_reclaim = 0;
    // Live instances of classes that have a Class_Terminate: while there are none, a pass
    // cannot be observed and may wait as above.
    size_t terminable_instances = 0;
    InstancePool spare_instances;
};

}  // namespace korvane::vm
