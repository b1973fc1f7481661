// Dictionaries: normalised keys (a type letter and a text; text compare lower-cases strings),
// an index from key to position, item reads and assignment, CompareMode, and the members and
// methods that both containers answer (Count, Item, Exists, Keys, Items, RemoveAll).
#include <charconv>
#include <cmath>

#include "base/unicode.hpp"
#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"
#include "vm/values.hpp"

namespace korvane::vm {

using parser::ast::Expr;
using types::Variant;
using namespace detail;

namespace {


// The shortest decimal text that reads back as the same double, written without exponent.
std::string plain_decimal(double d) {
    // The shorter of fixed and exponent notation is what to_chars writes here, so the text stays
    // far below 64 characters. Infinities and NaN contain no 'e' and leave by the early return
    // with the plain numbers.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, r.ptr);
    auto e = s.find('e');
    if (e == std::string::npos) return s;
    // stoi accepts the exponent's sign, so "e+20" gives 20 and "e-07" gives -7.
    int exp = std::stoi(s.substr(e + 1));
    std::string mant = s.substr(0, e);
    bool neg = !mant.empty() && mant[0] == '-';
    if (neg) mant.erase(0, 1);
    std::string digits;
    int point = 0;  // digits before the decimal point in mant
    auto dot = mant.find('.');
    if (dot == std::string::npos) {
        digits = mant;
        point = static_cast<int>(mant.size());
    } else {
        digits = mant.substr(0, dot) + mant.substr(dot + 1);
        point = static_cast<int>(dot);
    }
    // After this, point says how many of the digits stand before the decimal point, and it may be
    // negative. For 1.5e-07 the digits are "15" and point is 1 - 7 = -6, which gives "0.", six
    // zeros and "15". For 1e+20 point is 21, so the single digit is followed by 20 zeros.
    point += exp;
    std::string out;
    if (point <= 0) {
        out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (point >= static_cast<int>(digits.size())) {
        out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    }
    return neg ? "-" + out : out;
}

// Returns null when the heap holds no dictionary of that id. The pointer leads into the heap's own
// entry, so callers look it up again after running code that could remove the dictionary.
VbaDictionary* find_dictionary(Interpreter& vm, uint64_t id) {
    auto it = vm.heaps.dictionaries.find(id);
    return it == vm.heaps.dictionaries.end() ? nullptr : &it->second;
}

}  // namespace

// The letter keeps keys of different types apart: the integer 1 becomes "i:1" and the string "1"
// becomes "s:1". Types without a branch of their own share the letter v and use their VBA text.
// Lookups and insertions must both go through here with the dictionary's current mode, or equal
// keys would not meet.
Result<std::string> detail::dictionary_key(const Variant& v, uint64_t compare_mode) {
    std::string text;
    char letter = 'v';
    if (v.is_integer()) {
        letter = 'i';
        text = std::to_string(v.as_integer());
    } else if (v.is_float()) {
        letter = 'f';
        text = plain_decimal(v.as_float());
    } else if (v.is_str()) {
        letter = 's';
        // Only mode 1 folds case: "Ab" is stored as "s:ab" there and as "s:Ab" otherwise.
        text = compare_mode == 1 ? unicode::to_lower(v.as_str()) : v.as_str();
    } else if (v.is_boolean()) {
        letter = 'b';
        text = v.as_boolean() ? "true" : "false";
    } else if (v.is_empty() || v.is_null()) {
        return fail(vba_failure(VbaError::InvalidCall));
    } else {
        text = vba_to_str(v);
    }
    if (text.empty()) return fail(vba_failure(VbaError::InvalidCall));
    std::string key(1, letter);
    key += ':';
    key += text;
    return key;
}

// Folds the upper half of the hash into the lower, so that the 32 bits kept in a slot depend on
// both halves.
uint32_t DictionaryIndex::hash_of(std::string_view key) {
    uint64_t h = std::hash<std::string_view>{}(key);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// Linear probing: returns the slot that holds the key, or the empty slot where it would go. The
// caller must make sure that there is at least one slot, and at least one empty one, or the probe
// would not end.
size_t DictionaryIndex::slot_of(const Entries& entries, std::string_view key, uint32_t h) const {
    // The mask works as a remainder only because the slot count is a power of two: with 16 slots
    // it is 15, and the probe goes from slot 15 on to slot 0.
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.pos1 == 0) return i;
        // The stored hash is compared first, so the key texts are compared only when the hashes
        // agree.
        if (s.hash == h && entries[s.pos1 - 1].key == key) return i;
    }
}

std::optional<size_t> DictionaryIndex::find(const Entries& entries, std::string_view key) const {
    // An index that has never grown has no slots to probe, so this test must come before slot_of.
    if (size_ == 0) return std::nullopt;
    const Slot& s = slots_[slot_of(entries, key, hash_of(key))];
    if (s.pos1 == 0) return std::nullopt;
    return size_t{s.pos1} - 1;
}

// The key must not be in the index yet, since the count goes up in every case; callers look it up
// first. The first insertion creates 16 slots. These take 12 keys, and the 13th doubles them,
// because 13 * 4 = 52 exceeds 16 * 3 = 48.
void DictionaryIndex::insert(const Entries& entries, std::string_view key, size_t pos) {
    // At most three quarters of the slots are used, so every probe ends at an empty slot.
    if ((size_ + 1) * 4 > slots_.size() * 3) grow(std::max<size_t>(16, slots_.size() * 2));
    uint32_t h = hash_of(key);
    // Positions are stored plus one, which leaves 0 free to mark an empty slot.
    slots_[slot_of(entries, key, h)] = Slot{h, static_cast<uint32_t>(pos + 1)};
    ++size_;
}

// The capacity must be a power of two. Slots are placed again from their stored hashes, without
// reading the entries or comparing keys, as the keys already differ from each other.
void DictionaryIndex::grow(size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    for (const Slot& s : old) {
        if (s.pos1 == 0) continue;
        size_t i = home(s.hash);
        while (slots_[i].pos1 != 0) i = (i + 1) & (capacity - 1);
        slots_[i] = s;
    }
}

// Call this while the entry is still in the list: its key is read from there, and the probe
// compares keys at the old positions. The closing loop then numbers the later entries as they will
// stand once the caller has removed this one.
void DictionaryIndex::erase(const Entries& entries, size_t pos) {
    if (size_ == 0) return;
    const std::string& key = entries[pos].key;
    size_t i = slot_of(entries, key, hash_of(key));
    if (slots_[i].pos1 == 0) return;
    // Backward-shift deletion: the later slots of the probe run move up, so that no lookup
    // stops early at the freed slot. A slot stays where it is when its home lies cyclically
    // in (i, j].
    size_t mask = slots_.size() - 1;
    for (size_t j = (i + 1) & mask; slots_[j].pos1 != 0; j = (j + 1) & mask) {
        size_t k = home(slots_[j].hash);
        // The second form handles a run that wraps past the last slot. With i = 14 and j = 1 of 16
        // slots, a home of 15 or 0 stays, while a home of 14 moves into the gap.
        bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (!stays) {
            slots_[i] = slots_[j];
            i = j;
        }
    }
    // Each move carries the gap along to the slot just vacated, so the one to empty is the last
    // value of i.
    slots_[i] = Slot{};
    --size_;
    // With pos = 2 the removed entry had pos1 = 3, and a slot with pos1 = 4 now becomes 3.
    for (Slot& s : slots_)
        if (s.pos1 > pos + 1) --s.pos1;
}

// The lower of the run's budget and the index's own maximum applies. It is asked only before a new
// entry is added, as replacing an item takes no room.
Status detail::check_dictionary_room(const Interpreter& vm, const VbaDictionary& d) {
    size_t limit = std::min(vm.budgets.max_array_elements.value_or(DictionaryIndex::kMaxEntries),
                            DictionaryIndex::kMaxEntries);
    return Interpreter::check_collection_capacity(limit, d.entries.size());
}

std::string detail::dictionary_display_key(std::string_view key) {
    // The cut is at the first colon, which ends the type letter, so a key text with colons of its
    // own stays whole: "s:a:b" gives "a:b".
    auto c = key.find(':');
    return std::string(c == std::string_view::npos ? key : key.substr(c + 1));
}

// The given key keeps the type and spelling the macro used, which the normalised key loses under
// text compare.
Variant detail::given_key(const DictionaryEntry& e) {
    return e.given_key.is_empty() ? Variant::str(dictionary_display_key(e.key)) : e.given_key;
}

namespace {

// The pointer leads into the entry list and holds only until that list changes, so callers copy
// what they need at once. Unlike the scalar read below, a missing key fails here and is not added.
Result<const CollectionValue*> dictionary_entry(Interpreter& vm, uint64_t id, const Variant& key) {
    VbaDictionary* d = find_dictionary(vm, id);
    if (!d) return fail(vba_failure(VbaError::ObjectNotSet));
    KV_ASSIGN(k, dictionary_key(key, d->compare_mode));
    auto at = d->index.find(d->entries, k);
    if (!at) return fail(vba_failure(VbaError::InvalidCall));
    return &d->entries[*at].value;
}

}  // namespace

Result<Variant> detail::dictionary_scalar_value(Interpreter& vm, uint64_t id, const Variant& key) {
    // Reading an item whose key is missing adds the key with an Empty item, as the Scripting
    // Dictionary does: the counting idiom d(k) = d(k) + 1 starts every key at Empty.
    if (VbaDictionary* d = find_dictionary(vm, id)) {
        KV_ASSIGN(k, dictionary_key(key, d->compare_mode));
        if (!d->index.find(d->entries, k)) {
            KV_TRY(dictionary_assign(vm, id, key, CollectionValue{Variant()}));
            return Variant();
        }
    }
    // A dictionary that no longer exists also arrives here, and gets its ObjectNotSet failure from
    // this lookup.
    KV_ASSIGN(v, dictionary_entry(vm, id, key));
    if (auto* s = std::get_if<Variant>(&v->v)) return *s;
    if (auto* r = std::get_if<ObjectRef::Range>(&std::get<ObjectRef>(v->v).v)) {
        // Copied because the original lives inside the dictionary's entry list, while the read
        // goes back into the interpreter.
        const RangeRef range = r->range;
        return vm.read_range_ref_value(range);
    }
    return fail("Object required Set assignment");
}

Result<ObjectRef> detail::dictionary_object_value(Interpreter& vm, uint64_t id, const Variant& key) {
    KV_ASSIGN(v, dictionary_entry(vm, id, key));
    auto* o = std::get_if<ObjectRef>(&v->v);
    // A plain value under the key and an object variable set to Nothing are different failures.
    if (!o) return fail(vba_failure(VbaError::ObjectRequired));
    if (o->is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
    return *o;
}

// Every check comes before the first change, so a refused assignment leaves the dictionary as it
// was. An existing key keeps its position and its first spelling; only the item is replaced.
Status detail::dictionary_assign(Interpreter& vm, uint64_t id, const Variant& key, CollectionValue value) {
    VbaDictionary* d = find_dictionary(vm, id);
    if (!d) return fail(vba_failure(VbaError::ObjectNotSet));
    KV_ASSIGN(k, dictionary_key(key, d->compare_mode));
    if (const auto* v = std::get_if<Variant>(&value.v)) KV_TRY(vm.check_variant_budget(*v));
    KV_TRY(vm.note_memory(k.size()));
    if (auto at = d->index.find(d->entries, k)) {
        d->entries[*at].value = std::move(value);
        return {};
    }
    KV_TRY(check_dictionary_room(vm, *d));
    d->entries.push_back(DictionaryEntry{std::move(k), std::move(value), key});
    // The key is read back from the entry because k has been moved from.
    d->index.insert(d->entries, d->entries.back().key, d->entries.size() - 1);
    return {};
}

Status detail::dictionary_rename_key(Interpreter& vm, uint64_t id, const Variant& old, const Variant& renamed) {
    VbaDictionary* d = find_dictionary(vm, id);
    if (!d) return fail(vba_failure(VbaError::ObjectNotSet));
    KV_ASSIGN(from, dictionary_key(old, d->compare_mode));
    KV_ASSIGN(to, dictionary_key(renamed, d->compare_mode));
    auto at = d->index.find(d->entries, from);
    if (!at) return fail(vba_failure(VbaError::InvalidCall));
    // Under text compare "ab" and "AB" normalise alike, so only the spelling changes. Without this
    // branch the duplicate test below would find the entry itself and refuse the rename.
    if (to == from) {
        d->entries[*at].given_key = renamed;
        return {};
    }
    if (d->index.find(d->entries, to)) return fail(vba_failure(VbaError::DuplicateKey));
    d->entries[*at].key = std::move(to);
    d->entries[*at].given_key = renamed;
    // The index hashes the normalised keys: it is built again around the renamed one.
    d->index.clear();
    for (size_t i = 0; i < d->entries.size(); ++i) d->index.insert(d->entries, d->entries[i].key, i);
    return {};
}

Status detail::set_compare_mode(Interpreter& vm, uint64_t id, const Variant& mode) {
    KV_ASSIGN(f, to_f64(mode));
    int64_t m = trunc_i64(f);
    VbaDictionary* d = find_dictionary(vm, id);
    if (!d) return fail(vba_failure(VbaError::ObjectNotSet));
    if (m != 0 && m != 1) return fail("Invalid CompareMode");
    // The stored keys were normalised under the old mode, so a real change would make them
    // unfindable. Setting the mode it already has is accepted even when there are entries.
    if (!d->entries.empty() && static_cast<uint64_t>(m) != d->compare_mode)
        return fail("Cannot change CompareMode after items have been added");
    d->compare_mode = static_cast<uint64_t>(m);
    return {};
}

namespace {

// Gives one element per entry, in entry order, so that the same index in Keys and Items belongs to
// the same entry.
Variant list_of(const VbaDictionary& d, bool keys) {
    types::VariantList out;
    out.reserve(d.entries.size());
    for (const auto& e : d.entries) {
        if (keys) out.push_back(given_key(e));
        else if (auto* s = std::get_if<Variant>(&e.value.v)) out.push_back(*s);
        else out.push_back(Variant());
    }
    return Variant::array(std::move(out));
}

Result<Variant> one_arg(Interpreter& vm, std::string_view name, std::string_view what, const std::vector<Expr>* args) {
    // A null list means the member was written without parentheses, and it fails like a wrong
    // count.
    if (!args || args->size() != 1)
        return fail(std::string(what) + " '" + std::string(name) + "' Item requires exactly one " +
                    (what == "Collection" ? "index or key" : "key"));
    return vm.eval_expr((*args)[0]);
}

}  // namespace

Result<Variant> detail::container_member(Interpreter& vm, const ObjectRef& obj, std::string_view name, std::string_view member,
                                         const std::vector<Expr>* args) {
    if (auto* c = std::get_if<ObjectRef::Collection>(&obj.v)) {
        uint64_t id = c->id;
        if (member == "count") {
            auto it = vm.heaps.collections.find(id);
            if (it == vm.heaps.collections.end()) return fail(vba_failure(VbaError::ObjectNotSet));
            return Variant::integer(static_cast<int64_t>(it->second.entries.size()));
        }
        if (member == "item") {
            KV_ASSIGN(i, one_arg(vm, name, "Collection", args));
            return collection_scalar_value(vm, id, i);
        }
        return fail("Collection has no member '" + std::string(member) + "'");
    }
    if (auto* d = std::get_if<ObjectRef::Dictionary>(&obj.v)) {
        uint64_t id = d->id;
        // Tested once here, so the branches that evaluate no argument can use the lookup's result
        // directly.
        if (!find_dictionary(vm, id)) return fail(vba_failure(VbaError::ObjectNotSet));
        if (member == "count") return Variant::integer(static_cast<int64_t>(find_dictionary(vm, id)->entries.size()));
        if (member == "comparemode") return Variant::integer(static_cast<int64_t>(find_dictionary(vm, id)->compare_mode));
        if (member == "keys" || member == "items") {
            if (args && !args->empty()) return fail("Dictionary." + std::string(member) + " takes no arguments");
            return list_of(*find_dictionary(vm, id), member == "keys");
        }
        if (member == "exists") {
            if (!args || args->size() != 1) return fail("Dictionary.Exists requires one key");
            KV_ASSIGN(k, vm.eval_expr((*args)[0]));
            // Looked up after the argument is evaluated, because that can call user functions that
            // change the heap.
            VbaDictionary* dict = find_dictionary(vm, id);
            if (!dict) return fail(vba_failure(VbaError::ObjectNotSet));
            KV_ASSIGN(key, dictionary_key(k, dict->compare_mode));
            // Asking does not add the key, unlike reading the item.
            return Variant::boolean(dict->index.find(dict->entries, key).has_value());
        }
        if (member == "item") {
            KV_ASSIGN(k, one_arg(vm, name, "Dictionary", args));
            return dictionary_scalar_value(vm, id, k);
        }
        return fail("Dictionary has no member '" + std::string(member) + "'");
    }
    return fail("Object member '" + std::string(member) + "' requires a class instance");
}

Status detail::container_method_stmt(Interpreter& vm, const ObjectRef& obj, std::string_view method,
                                     const std::vector<Expr>& args) {
    // Add and Remove with a named argument of their own reach here only when another name is
    // among them (the front end keeps those for a collection class).
    if (method == "add" || method == "remove") {
        for (const auto& a : args) {
            const auto* n = a.get_if<Expr::NamedArg>();
            if (!n) continue;
            bool known = method == "add" ? (n->name == "item" || n->name == "key" || n->name == "before" || n->name == "after")
                                         : n->name == "index";
            if (!known)
                return fail(std::string(method == "add" ? "Collection.Add" : "Collection.Remove") + ": unknown argument '" +
                            n->name + "'");
        }
    }
    if (auto* d = std::get_if<ObjectRef::Dictionary>(&obj.v)) {
        uint64_t id = d->id;
        VbaDictionary* dict = find_dictionary(vm, id);
        if (!dict) return fail(vba_failure(VbaError::ObjectNotSet));
        // RemoveAll with arguments falls through to container_member, which knows no such member
        // and fails.
        if (method == "removeall" && args.empty()) {
            dict->entries.clear();
            dict->index.clear();
            // The removed items may have held the last references to other objects, so reclamation
            // follows the clearing. The dictionary pointer is not used after it.
            vm.reclaim_unreachable_collections();
            return {};
        }
        // The result is dropped but its effects stay: d.Item(k) as a statement still adds a
        // missing key.
        KV_TRY(container_member(vm, obj, "", method, &args));
        return {};
    }
    if (std::holds_alternative<ObjectRef::Collection>(obj.v)) {
        KV_TRY(container_member(vm, obj, "", method, &args));
        return {};
    }
    return {};
}

}  // namespace korvane::vm
