// The records of the three object heaps: Collections, Dictionaries and class instances, and the
// registered class definitions they are made from. Procedure definitions are immutable once a
// program is loaded and are held by shared pointer, so a copied interpreter refers to the same
// definitions without copying them.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "types/variant.hpp"
#include "vm/declared_scalar.hpp"
#include "vm/name_map.hpp"
#include "vm/object_ref.hpp"

namespace korvane::parser::ast {
struct SubDef;
struct FuncDef;
struct PropertyDef;
struct ClassFieldDef;
enum class PropertyKind : uint8_t;
}  // namespace korvane::parser::ast

namespace korvane::vm {

// An item of a Collection or Dictionary: a scalar or an object reference.
struct CollectionValue {
    std::variant<types::Variant, ObjectRef> v;
};

struct CollectionEntry {
    std::optional<std::string> key;  // as given at Add, letter case kept
    CollectionValue value;
};

struct VbaCollection {
    std::vector<CollectionEntry> entries;  // position 1 is the first
};

struct DictionaryEntry {
    std::string key;  // normalised: a type letter, ":" and a text
    CollectionValue value;
    // The key as it was given (its kind and letter case), which Keys and For Each hand back:
    // a text-compare Dictionary finds "abc" under "AbC" yet lists "AbC", and a number key
    // stays a number that finds its entry again.
    types::Variant given_key{};
};

// The positions of a Dictionary's entries by normalised key: open addressing with linear
// probing over a power-of-two table of (hash bits, position) slots; keys are compared in the
// entries themselves. A key costs no allocation of its own, and a lookup reads the slot table
// and the one entry a matching slot names.
class DictionaryIndex {
public:
    using Entries = std::vector<DictionaryEntry>;
    // Positions are kept in 32 bits: a Dictionary holds fewer entries than that.
    static constexpr size_t kMaxEntries = 0xFFFFFFFEu;

    // The position of the entry with that key, or none.
    std::optional<size_t> find(const Entries& entries, std::string_view key) const;
    // Records that entries[pos] holds `key`, which the index does not hold yet.
    void insert(const Entries& entries, std::string_view key, size_t pos);
    // Forgets the key of entries[pos], which is then erased from the entries: every later
    // position moves down by one.
    void erase(const Entries& entries, size_t pos);
    void clear() { slots_.clear(); size_ = 0; }
    size_t size() const noexcept { return size_; }

private:
    struct Slot {
        uint32_t hash = 0;  // the low bits of the key's hash
        uint32_t pos1 = 0;  // position + 1; 0 marks an empty slot
    };
    static uint32_t hash_of(std::string_view key);
    size_t home(uint32_t h) const noexcept { return h & (slots_.size() - 1); }
    size_t slot_of(const Entries& entries, std::string_view key, uint32_t h) const;  // the key's slot or an empty one
    void grow(size_t capacity);
    std::vector<Slot> slots_;
    size_t size_ = 0;
};

struct VbaDictionary {
    std::vector<DictionaryEntry> entries;  // insertion order
    uint64_t compare_mode = 0;             // 0 exact, 1 text
    DictionaryIndex index;                 // normalised key -> position in entries
};

// The values and objects of Static variables, kept from one call of their procedure to the
// next, by (procedure, variable).
using StaticValues = std::map<std::pair<std::string, std::string>, types::Variant>;
using StaticObjects = std::map<std::pair<std::string, std::string>, ObjectRef>;

// One live class instance: every declared field has exactly one entry, in values or objects.
struct ClassDefinition;
struct ClassInstance {
    std::string class_name;
    NameMap<types::Variant> values;
    NameMap<ObjectRef> objects;
    // The Static variables of the class's procedures: each instance keeps its own, and they
    // go with it (its objects are reachable through the instance only).
    StaticValues static_values = {};
    StaticObjects static_objects = {};
    // The class's entry in the program's class table, set when the instance is made, and the
    // identity of that table. Entries are never removed (a class loaded again is replaced in
    // place), so the pointer holds while the table does; a copied interpreter has a table of
    // its own, where the instances it copied find their class by name.
    const ClassDefinition* definition = nullptr;
    uint64_t definition_table = 0;
    // The serial of the class layout the instance was made from (0: none): a reclaimed
    // instance of the same layout is reused without comparing its field names.
    uint64_t layout_serial = 0;
};

// The identity of one class table. A copy is another table (its entries are new nodes) and
// gets a new identity; a moved table keeps its entries and its identity, and the table moved
// from gets a new one.
class TableIdentity {
public:
    TableIdentity() : value_(next()) {}
    TableIdentity(const TableIdentity&) : value_(next()) {}
    TableIdentity& operator=(const TableIdentity& o) {
        if (this != &o) value_ = next();
        return *this;
    }
    TableIdentity(TableIdentity&& o) noexcept : value_(o.value_) { o.value_ = next(); }
    TableIdentity& operator=(TableIdentity&& o) noexcept {
        if (this != &o) {
            value_ = o.value_;
            o.value_ = next();
        }
        return *this;
    }
    uint64_t value() const noexcept { return value_; }

private:
    static uint64_t next() noexcept {
        static std::atomic<uint64_t> counter{1};
        return counter.fetch_add(1, std::memory_order_relaxed);
    }
    uint64_t value_;
};

// A Property looked up by name and kind without building a key string.
struct PropertyKey {
    std::string_view name;
    parser::ast::PropertyKind kind;
};

// Orders the registered (name, kind) keys and compares them with PropertyKey lookups.
struct PropertyOrder {
    using is_transparent = void;
    using Stored = std::pair<std::string, parser::ast::PropertyKind>;
    static PropertyKey key(const Stored& s) { return {s.first, s.second}; }
    static PropertyKey key(const PropertyKey& k) { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        PropertyKey x = key(a), y = key(b);
        if (int c = x.name.compare(y.name)) return c < 0;
        return x.kind < y.kind;
    }
};

// What one member name finds in a class itself (no interface view), with the type facts the
// member statements check. Found at the first use of the name on the class and kept, so that
// member statements and reads do not search the class's maps again each time.
struct ClassMember {
    std::string name;
    const parser::ast::ClassFieldDef* field = nullptr;
    const parser::ast::PropertyDef* get = nullptr;
    const parser::ast::PropertyDef* let = nullptr;
    const parser::ast::PropertyDef* set = nullptr;
    const parser::ast::SubDef* sub = nullptr;
    const parser::ast::FuncDef* func = nullptr;
    bool field_is_object = false;      // the field is declared with an object type
    bool get_returns_object = false;   // the Property Get returns an object
    bool let_value_is_object = false;  // the Property Let's value parameter has an object type
    // A scalar field of a built-in type (Public Qty As Long): what is assigned converts to it.
    std::optional<DeclaredScalar> field_scalar;
};

// The members a class has been asked for. Whether a type names an object depends on the class
// table, which only grows: the cache is emptied when the table has grown since it was filled.
// Only a cache: a copied definition starts with none.
struct ClassMemberCache {
    std::vector<std::unique_ptr<ClassMember>> entries;  // stable addresses
    // What a lookup scans: each entry's name beside its address, in one array.
    struct Probe {
        std::string_view name;
        const ClassMember* member;
    };
    std::vector<Probe> probes;
    std::unordered_map<std::string_view, const ClassMember*> index;  // kept once entries are many
    size_t table_size = 0;
    ClassMemberCache() = default;
    ClassMemberCache(const ClassMemberCache&) {}
    ClassMemberCache& operator=(const ClassMemberCache&) {
        clear();
        return *this;
    }
    ClassMemberCache(ClassMemberCache&&) = default;
    ClassMemberCache& operator=(ClassMemberCache&&) = default;
    void clear() {
        entries.clear();
        probes.clear();
        index.clear();
    }
};

// One registered class module; its name is the key it is registered under.
struct ClassDefinition {
    std::string module_name;  // the class module's name, lower case: current while its code runs
    std::string display_name;  // the name as written, what TypeName gives for an instance
    // Every procedure of the class names module_name as its module (letter case aside), so a
    // call need not compare the names.
    bool procedures_in_module = false;
    std::unordered_map<std::string, std::shared_ptr<const parser::ast::ClassFieldDef>> fields;
    std::unordered_map<std::string, std::shared_ptr<const parser::ast::SubDef>> subs;
    std::unordered_map<std::string, std::shared_ptr<const parser::ast::FuncDef>> functions;
    std::map<std::pair<std::string, parser::ast::PropertyKind>, std::shared_ptr<const parser::ast::PropertyDef>, PropertyOrder>
        properties;
    std::vector<std::string> implements;  // source order
    // A new instance's fields (each Empty or Nothing), made at the first New and copied after.
    // Whether a field holds an object depends on the names in the class table, which only
    // grows: the layout is made again once the table has grown.
    mutable std::shared_ptr<const ClassInstance> new_instance;
    mutable size_t new_instance_table_size = 0;
    // Whether the class has a Class_Initialize and a Class_Terminate Sub, found with the layout.
    mutable bool has_initialize = false;
    mutable bool has_terminate = false;
    mutable ClassMemberCache members;
};


}  // namespace korvane::vm
