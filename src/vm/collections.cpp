// Collections: keys compared without regard to ASCII letter case, positions from 1, Add with
// Before or After, Remove, item reads, and the For Each loops over Collections, Dictionaries
// and arrays.
#include <algorithm>

#include "vm/interp_internal.hpp"
#include "vm/argument_binding.hpp"
#include "vm/objects.hpp"
#include "vm/values.hpp"

namespace korvane::vm {

using parser::ast::Expr;
using parser::ast::Stmt;
using types::Variant;
using namespace detail;

namespace {


// The pointer leads into the heap's own map, and an unknown id gives null. Code that evaluates
// expressions looks the id up afterwards, because an expression can run macro code that changes
// the heap.
VbaCollection* find_collection(Interpreter& vm, uint64_t id) {
    auto it = vm.heaps.collections.find(id);
    return it == vm.heaps.collections.end() ? nullptr : &it->second;
}

// Walks the entries one by one, since a Collection has no key index here; entries added without a
// key are skipped. With "Total" stored, a test for "TOTAL" answers true.
bool has_key(const VbaCollection& c, std::string_view key) {
    for (const auto& e : c.entries)
        if (e.key && ascii_iequal(*e.key, key)) return true;
    return false;
}

}  // namespace

// A key that is not a string is turned into its text, so a key given as the number 5 is stored as
// "5". It is then found by c("5"), while c(5) asks for the fifth entry. A key whose text is empty
// is refused as an invalid call.
Result<std::string> detail::collection_key(const Variant& v) {
    std::string k = v.is_str() ? v.as_str() : vba_to_str(v);
    if (k.empty()) return fail(vba_failure(VbaError::InvalidCall));
    return k;
}

// The variant's type decides how the index is read: a string is a key even when it looks like a
// number, and anything else is a position. The result is a zero-based offset into the entries,
// valid until the collection next changes.
Result<size_t> detail::collection_position(Interpreter& vm, uint64_t id, const Variant& index) {
    VbaCollection* c = find_collection(vm, id);
    if (!c) return fail(vba_failure(VbaError::ObjectNotSet));
    if (index.is_str()) {
        const std::string& key = index.as_str();
        for (size_t i = 0; i < c->entries.size(); ++i)
            if (c->entries[i].key && ascii_iequal(*c->entries[i].key, key)) return i;
        return fail(vba_failure(VbaError::InvalidCall));
    }
    KV_ASSIGN(f, to_f64(index));
    int64_t n = trunc_i64(f);
    // Testing for less than 1 first keeps a negative number from turning into a huge unsigned one
    // in the second test. With three entries, 1 to 3 are accepted and 3 returns offset 2; 0 and 4
    // are invalid calls.
    if (n < 1 || static_cast<uint64_t>(n) > c->entries.size()) return fail(vba_failure(VbaError::InvalidCall));
    return static_cast<size_t>(n - 1);
}

// Hands back a copy of the stored value, object or plain, so the caller can keep it after the
// entry is removed. The at() lookup cannot miss, because collection_position has just found the
// same id.
Result<CollectionValue> detail::collection_value(Interpreter& vm, uint64_t id, const Variant& index) {
    KV_ASSIGN(pos, collection_position(vm, id, index));
    return vm.heaps.collections.at(id).entries[pos].value;
}

// For places that need a plain value. A stored Variant is returned as it is, a stored range is
// read through to its cells, and other kinds of object are refused.
Result<Variant> detail::collection_scalar_value(Interpreter& vm, uint64_t id, const Variant& index) {
    KV_ASSIGN(pos, collection_position(vm, id, index));
    const CollectionValue& v = vm.heaps.collections.at(id).entries[pos].value;
    if (auto* s = std::get_if<Variant>(&v.v)) return *s;
    // The entry holds the range and not its contents, so this reads what the cells contain now,
    // which may differ from what they held when the range was added.
    if (auto* r = std::get_if<ObjectRef::Range>(&std::get<ObjectRef>(v.v).v)) return vm.read_range_ref_value(r->range);
    return fail("Object required Set assignment");
}

// The counterpart of collection_scalar_value for places that need an object. A plain value gives
// ObjectRequired, while an entry that holds Nothing gives ObjectNotSet, so a macro can tell the
// two cases apart by the error.
Result<ObjectRef> detail::collection_object_value(Interpreter& vm, uint64_t id, const Variant& index) {
    KV_ASSIGN(pos, collection_position(vm, id, index));
    const CollectionValue& v = vm.heaps.collections.at(id).entries[pos].value;
    auto* o = std::get_if<ObjectRef>(&v.v);
    if (!o) return fail(vba_failure(VbaError::ObjectRequired));
    if (o->is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
    return *o;
}

// Works out what Add stores. The forms that can yield an object are tried first, and only what is
// left goes to eval_expr, because plain evaluation would turn an object into a value. A form that
// matches but does not lead to an object falls through to the later tests.
Result<CollectionValue> detail::eval_collection_value(Interpreter& vm, const Expr& e) {
    if (auto* it = e.get_if<Expr::ItemRead>()) {
        KV_ASSIGN(target, object_target_ref(vm, it->object));
        if (target)
            if (auto* c = std::get_if<ObjectRef::Collection>(&target->v)) {
                KV_ASSIGN(i, vm.eval_expr(*it->index));
                return collection_value(vm, c->id, i);
            }
    }
    if (auto* c = e.get_if<Expr::Call>()) {
        // An item read such as c(1) can also arrive as a call whose name is the variable's, so the
        // name is looked up among the object variables before it is treated as a function.
        if (const ObjectRef* o = vm.object_variable_ref(c->name))
            if (auto* col = std::get_if<ObjectRef::Collection>(&o->v)) {
                // The id is copied out before the argument is evaluated: the argument can run code
                // that sets the variable again, and col points into that variable's storage.
                uint64_t id = col->id;
                if (c->args.size() != 1)
                    return fail("Collection '" + c->name + "' Item requires exactly one index or key");
                KV_ASSIGN(i, vm.eval_expr(c->args[0]));
                return collection_value(vm, id, i);
            }
    }
    if (auto* v = e.get_if<Expr::Var>()) {
        if (auto o = object_of_name(vm, v->name)) {
            // A variable that is Nothing stops the Add with an error here, so Nothing is not
            // stored by way of a plain variable name.
            if (o->is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
            return CollectionValue{std::move(*o)};
        }
    }
    // A range added (col.Add Range("A1"), d.Add k, Cells(i, 2)) is held as the range, as VBA
    // holds it; reading the item as a value reads the range's value.
    const auto* call = e.get_if<Expr::Call>();
    if ((call && call->name == "range" && call->args.size() == 1) || e.is<Expr::RangeRead>() || e.is<Expr::CellsRead>() || e.is<Expr::SheetRangeRead>() ||
        e.is<Expr::SheetCellsRead>() || (e.is<Expr::ObjectRead>() && e.as<Expr::ObjectRead>().path.empty() &&
                                          e.as<Expr::ObjectRead>().args.empty())) {
        KV_ASSIGN(o, variant_object_argument(vm, e));
        // When the expression turns out not to name an object, control drops to the plain
        // evaluation below.
        if (o) return CollectionValue{std::move(*o)};
    }
    KV_ASSIGN(v, vm.eval_expr(e));
    return CollectionValue{std::move(v)};
}

namespace {

// The container a statement names: a class instance, a Dictionary or a Collection.
struct Container {
    ObjectRef obj;
};

// Finds the object that an Add or Remove works on, from an array element, the enclosing With, or a
// named variable. A successful result is a Collection, Dictionary or class instance, or else
// Nothing for a With target that is not modelled; both callers test for that Nothing first and
// report the method as not supported.
Result<ObjectRef> statement_target(Interpreter& vm, const std::optional<std::string>& receiver,
                                   const std::vector<Expr>& element, std::string_view method) {
    // objs(i).Add: an element of an array of objects; over any other array the statement reads
    // a member it cannot run.
    if (receiver && !element.empty()) {
        if (!vm.vars.object_arrays.contains(*receiver)) return fail(not_supported(method));
        KV_ASSIGN(o, vm.object_array_item(*receiver, element));
        if (o.is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
        if (std::holds_alternative<ObjectRef::Collection>(o.v) || std::holds_alternative<ObjectRef::Dictionary>(o.v) ||
            std::holds_alternative<ObjectRef::ClassInstance>(o.v))
            return o;
        return fail(not_supported(method));
    }
    if (!receiver) {
        // No receiver means the statement began with a dot, as in .Add x, so the innermost With
        // supplies the object. Its id is wrapped in an ObjectRef, which lets the callers handle it
        // just like a named variable.
        KV_ASSIGN(w, current_with(vm));
        // A With target the interpreter does not model has no Add or Remove it could run.
        if (std::holds_alternative<WithValue::Other>(w.v)) return ObjectRef{};
        if (auto* c = std::get_if<WithValue::Collection>(&w.v)) return ObjectRef(ObjectRef::Collection{c->id});
        if (auto* d = std::get_if<WithValue::Dictionary>(&w.v)) return ObjectRef(ObjectRef::Dictionary{d->id});
        if (auto* ci = std::get_if<WithValue::ClassInstance>(&w.v)) return ObjectRef(ObjectRef::ClassInstance{ci->id});
        return fail("With target is not a Collection");
    }
    auto o = object_of_name(vm, *receiver);
    if (!o) return fail("'" + *receiver + "' is Nothing — Set was never called");
    if (o->is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
    if (std::holds_alternative<ObjectRef::Collection>(o->v) || std::holds_alternative<ObjectRef::Dictionary>(o->v) ||
        std::holds_alternative<ObjectRef::ClassInstance>(o->v))
        return std::move(*o);
    return fail("'" + *receiver + "' is not a Collection object variable");
}

// The declared type a statement's receiver is seen through: an array of objects' element type.
std::optional<std::string> receiver_view(const Interpreter& vm, const std::optional<std::string>& receiver,
                                         const std::vector<Expr>& element) {
    // The result goes to class_method_stmt along with the instance. For an array the type comes
    // from the array's declaration, so it is the same for each element whatever object the element
    // holds.
    if (receiver && !element.empty()) {
        auto it = vm.vars.object_arrays.find(*receiver);
        return it == vm.vars.object_arrays.end() ? std::nullopt : std::optional<std::string>(it->second.type);
    }
    return object_target_static_type(vm, receiver);
}

// The arguments of Add on a collection class, by place: a left-out key or before up to the
// last given argument is an omitted place, so that before and after keep their parameters.
std::vector<Expr> add_args(const Stmt::CollectionAdd& s) {
    std::vector<Expr> args;
    args.push_back(s.item);
    const parser::ast::Box<Expr>* rest[] = {&s.key, &s.before, &s.after};
    // last is the count of places after the item that must be sent. For c.Add x, After:=2 it
    // becomes 3, giving x, omitted, omitted, 2; for c.Add x, "k" it is 1, giving x, "k"; with the
    // item alone it stays 0 and no omitted places are added.
    size_t last = 0;
    for (size_t i = 0; i < 3; ++i)
        if (*rest[i]) last = i + 1;
    for (size_t i = 0; i < last; ++i) args.push_back(*rest[i] ? Expr(**rest[i]) : Expr(Expr::OmittedArg{}));
    return args;
}

}  // namespace

// Resolves the target, then branches by its kind: a class instance runs its own Add method, and a
// Dictionary or Collection is changed here. For those two, the arguments are evaluated and the
// checks made before the container is touched, so an Add that fails leaves its entries as they
// were.
Status detail::exec_collection_add(Interpreter& vm, const Stmt::CollectionAdd& s) {
    // Names.Add "Rate", "=0.2" written without a workbook.
    if (names_the_workbook_names(vm, s.receiver)) return exec_names_add(vm, add_args(s));
    KV_ASSIGN(target, statement_target(vm, s.receiver, s.element, "add"));
    if (target.is_nothing()) return fail(not_supported("add"));
    // A new object made by the item expression belongs to no variable or container yet. Pinning it
    // under this guard keeps it from being reclaimed while the remaining arguments run and until
    // it has been stored.
    RootGuard roots(vm);
    if (auto id = instance_id(target)) {
        KV_TRY(class_method_stmt(vm, *id, "add", add_args(s), receiver_view(vm, s.receiver, s.element), true));
        vm.reclaim_unreachable_collections();
        return {};
    }
    if (auto* d = std::get_if<ObjectRef::Dictionary>(&target.v)) {
        uint64_t id = d->id;
        // The parser uses the same statement for both containers, so the parts a Dictionary cannot
        // use are refused here, before anything is evaluated.
        if (!s.key || s.before || s.after) return fail("Dictionary.Add requires a key and does not support Before/After");
        // Positional arguments come key first (d.Add k, v); named ones say what they are.
        const Expr& key_expr = s.named_item_or_key ? *s.key : s.item;
        // In d.Add "a", 5 the statement's item slot holds "a" and its key slot holds 5, so the two
        // are swapped. With named arguments the slots already mean what they are called.
        const Expr& item_expr = s.named_item_or_key ? s.item : *s.key;
        KV_ASSIGN(kv, vm.eval_expr(key_expr));
        auto it = vm.heaps.dictionaries.find(id);
        if (it == vm.heaps.dictionaries.end()) return fail(vba_failure(VbaError::ObjectNotSet));
        // The comparison mode belongs to the dictionary, so the dictionary must be found before
        // the key can be put into the form it is compared in.
        KV_ASSIGN(key, dictionary_key(kv, it->second.compare_mode));
        KV_ASSIGN(value, eval_collection_value(vm, item_expr));
        // A plain value is measured against the variant budget; an object is pinned instead, as it
        // is held by reference.
        if (auto* sv = std::get_if<Variant>(&value.v)) KV_TRY(vm.check_variant_budget(*sv));
        else roots.pin(std::get<ObjectRef>(value.v));
        // Evaluating the item may have run code that created or dropped dictionaries, so the
        // earlier iterator is not reused and the dictionary may be gone by now.
        it = vm.heaps.dictionaries.find(id);
        if (it == vm.heaps.dictionaries.end()) return fail(vba_failure(VbaError::ObjectNotSet));
        VbaDictionary& dict = it->second;
        // Room is checked before the duplicate test, so a dictionary that is already full reports
        // that, even for a key it contains.
        KV_TRY(check_dictionary_room(vm, dict));
        // VBA's error 457, which macros test for after an Add under On Error Resume Next.
        if (dict.index.find(dict.entries, key))
            return fail(Failure("Key already exists", FailureCode::Vba, static_cast<int32_t>(VbaError::DuplicateKey)));
        // The entry keeps two forms of the key: the one used for comparing, and kv as the macro
        // gave it. The index is updated after the push because it needs the entry's final
        // position, and it takes the key from the entry since the local one has been moved away.
        dict.entries.push_back(DictionaryEntry{std::move(key), std::move(value), kv});
        dict.index.insert(dict.entries, dict.entries.back().key, dict.entries.size() - 1);
        vm.reclaim_unreachable_collections();
        return {};
    }
    uint64_t id = std::get<ObjectRef::Collection>(target.v).id;
    // The order of evaluation is item, key, Before, After. The collection is looked up only after
    // all four, since any of them can run code that changes the heap.
    KV_ASSIGN(value, eval_collection_value(vm, s.item));
    if (auto* sv = std::get_if<Variant>(&value.v)) KV_TRY(vm.check_variant_budget(*sv));
    else roots.pin(std::get<ObjectRef>(value.v));
    std::optional<std::string> key;
    if (s.key) {
        KV_ASSIGN(kv, vm.eval_expr(*s.key));
        KV_ASSIGN(k, collection_key(kv));
        key = std::move(k);
    }
    std::optional<Variant> before, after;
    if (s.before) {
        KV_ASSIGN(b, vm.eval_expr(*s.before));
        before = std::move(b);
    }
    if (s.after) {
        KV_ASSIGN(a, vm.eval_expr(*s.after));
        after = std::move(a);
    }
    // Both expressions have been evaluated by now, so their side effects happen, and their own
    // errors are reported, before the conflict between them is.
    if (before && after) return fail(vba_failure(VbaError::InvalidCall));
    VbaCollection* c = find_collection(vm, id);
    if (!c) return fail(vba_failure(VbaError::ObjectNotSet));
    KV_TRY(Interpreter::check_collection_capacity(vm.budgets.max_array_elements, c->entries.size()));
    if (key && has_key(*c, *key)) return fail(vba_failure(VbaError::DuplicateKey));
    // Without Before or After the new entry goes to the end. With three entries, Before:=2 gives
    // offset 1, so the new entry becomes item 2; After:=2 gives offset 2, so it becomes item 3.
    // Both places are resolved against the list as it stands before the insertion, and either may
    // be given as a key.
    size_t pos = c->entries.size();
    if (before) {
        KV_ASSIGN(p, collection_position(vm, id, *before));
        pos = p;
    } else if (after) {
        KV_ASSIGN(p, collection_position(vm, id, *after));
        pos = p + 1;
    }
    c = find_collection(vm, id);
    c->entries.insert(c->entries.begin() + static_cast<ptrdiff_t>(pos), CollectionEntry{std::move(key), std::move(value)});
    vm.reclaim_unreachable_collections();
    return {};
}

// Takes the same three branches as Add. The index is evaluated before the entry is located, so the
// position refers to the container as the index expression left it.
Status detail::exec_collection_remove(Interpreter& vm, const Stmt::CollectionRemove& s) {
    KV_ASSIGN(target, statement_target(vm, s.receiver, s.element, "remove"));
    if (target.is_nothing()) return fail(not_supported("remove"));
    if (auto id = instance_id(target)) {
        std::vector<Expr> args{s.index};
        KV_TRY(class_method_stmt(vm, *id, "remove", args, receiver_view(vm, s.receiver, s.element), true));
        vm.reclaim_unreachable_collections();
        return {};
    }
    if (auto* d = std::get_if<ObjectRef::Dictionary>(&target.v)) {
        uint64_t id = d->id;
        KV_ASSIGN(kv, vm.eval_expr(s.index));
        auto it = vm.heaps.dictionaries.find(id);
        if (it == vm.heaps.dictionaries.end()) return fail(vba_failure(VbaError::ObjectNotSet));
        VbaDictionary& dict = it->second;
        // The key goes through the same conversion as in Add, with this dictionary's own
        // comparison mode; otherwise an entry could not be found under the key it was added with.
        KV_ASSIGN(key, dictionary_key(kv, dict.compare_mode));
        auto at = dict.index.find(dict.entries, key);
        if (!at) return fail(vba_failure(VbaError::InvalidCall));
        size_t pos = *at;
        // The index goes first, while pos still refers to the entry being removed. Once the vector
        // has closed the gap, the same position holds the next entry or lies past the end.
        dict.index.erase(dict.entries, pos);
        dict.entries.erase(dict.entries.begin() + static_cast<ptrdiff_t>(pos));
        vm.reclaim_unreachable_collections();
        return {};
    }
    uint64_t id = std::get<ObjectRef::Collection>(target.v).id;
    KV_ASSIGN(iv, vm.eval_expr(s.index));
    KV_ASSIGN(pos, collection_position(vm, id, iv));
    auto& entries = vm.heaps.collections.at(id).entries;
    // Later entries move down by one: after removing item 2 of four, the old item 3 answers to 2.
    // Macros that remove by position in a rising loop see this shift.
    entries.erase(entries.begin() + static_cast<ptrdiff_t>(pos));
    // The removed entry may have been the last reference to an object, so reclaiming waits until
    // the entry is gone.
    vm.reclaim_unreachable_collections();
    return {};
}

// ---- For Each ------------------------------------------------------------------------------

Status detail::bind_loop_item(Interpreter& vm, const std::string& var, const CollectionValue& item) {
    Locals& l = vm.locals();
    // A local name lives in one of two maps, objects or values. The old object binding is dropped
    // whatever the new item is, and the object branch drops the old value too, so a loop over
    // mixed items does not leave the name in both maps.
    l.objects.erase(var);
    if (auto* o = std::get_if<ObjectRef>(&item.v)) {
        l.values.erase(var);
        l.objects.emplace(var, *o);
        return {};
    }
    const Variant& v = std::get<Variant>(item.v);
    KV_TRY(vm.check_variant_budget(v));
    l.values.insert_or_assign(var, v);
    return {};
}

namespace {

// Runs the body once per item; the unvisited items stay reachable while the loop runs.
Status run_items(Interpreter& vm, const std::string& var, std::vector<CollectionValue> items, const parser::ast::Body& body,
                 bool test_deadline) {
    // items is the loop's own copy of the elements. The body can add to, remove from or reassign
    // the source without changing which items are visited or in what order.
    RootGuard roots(vm);
    for (const auto& it : items)
        if (auto* o = std::get_if<ObjectRef>(&it.v)) roots.pin(*o);
    // Pins below the guard's mark stay in place while the body runs (inner guards only
    // push and pop above them), so the k-th object item is pinned at mark + k.
    size_t next_pin = roots.mark;
    for (const auto& item : items) {
        // Tested on each round, so a long loop with an empty body still meets the time limit.
        if (test_deadline) KV_TRY(vm.check_deadline());
        KV_TRY(bind_loop_item(vm, var, item));
        // Once bound the item is the loop variable's: a visited item is no longer a root.
        if (std::holds_alternative<ObjectRef>(item.v)) vm.heaps.pinned[next_pin++] = ObjectRef{};
        KV_TRY(vm.exec_block(body));
        // Exit For ends here, so the flag is cleared and the statement after the loop runs
        // normally. Any other pending exit, or a pending GoTo, also stops the loop but stays set
        // for the enclosing code to act on.
        if (vm.calls.pending_exit == ExitKind::For) {
            vm.calls.pending_exit = ExitKind::None;
            break;
        }
        if (vm.calls.pending_exit != ExitKind::None || vm.calls.pending_goto) break;
    }
    return {};
}

// Copies the keys or the values in the order of the entries, which is the order they were added
// in, as Add appends and Remove closes gaps. Keys come from given_key and not from the form used
// for comparing.
std::vector<CollectionValue> dictionary_items(const VbaDictionary& d, bool keys) {
    std::vector<CollectionValue> out;
    out.reserve(d.entries.size());
    for (const auto& e : d.entries) {
        if (keys) out.push_back(CollectionValue{given_key(e)});
        else out.push_back(e.value);
    }
    return out;
}

// The positions of a VBA array's elements (stored row-major, the last subscript fastest) in
// the order in which VBA walks them: the first subscript fastest, so a block read from cells
// goes down each column in turn.
std::vector<size_t> first_subscript_fastest(const std::vector<types::ArrayBound>& bounds, size_t n) {
    std::vector<size_t> order;
    order.reserve(n);
    const size_t dims = bounds.size();
    // The product of the lengths must equal the element count, or the positions computed below
    // could fall outside the array. A negative length counts as 0 so that it cannot wrap to a huge
    // size. On a mismatch, or with fewer than two dimensions, the storage order is used.
    size_t expected = dims == 0 ? 0 : 1;
    for (const auto& b : bounds) expected *= size_t(std::max<int64_t>(b.len(), 0));
    if (dims < 2 || expected != n) {
        for (size_t k = 0; k < n; ++k) order.push_back(k);
        return order;
    }
    std::vector<size_t> len(dims), stride(dims), sub(dims, 0);
    // Strides are built from the last dimension backwards, because that one is contiguous in
    // storage. For bounds (1 To 2, 1 To 3) the lengths are 2 and 3 and the strides 3 and 1.
    for (size_t d = dims; d-- > 0;) {
        len[d] = size_t(bounds[d].len());
        stride[d] = d + 1 == dims ? 1 : stride[d + 1] * len[d + 1];
    }
    for (size_t i = 0; i < n; ++i) {
        size_t k = 0;
        for (size_t d = 0; d < dims; ++d) k += sub[d] * stride[d];
        order.push_back(k);
        // Counts like an odometer whose first wheel turns fastest: a subscript that reaches its
        // length goes back to 0 and carries into the next. For the 2 by 3 array the positions come
        // out as 0, 3, 1, 4, 2, 5, which walks down each column in turn.
        for (size_t d = 0; d < dims && ++sub[d] == len[d]; ++d) sub[d] = 0;
    }
    return order;
}

// The cells of a range, area by area, row by row; or its rows or columns, each a range of its own.
[[gnu::noinline]] Result<std::vector<CollectionValue>> range_parts(Interpreter& vm, const RangeRef& range,
                                                                   parser::ast::ForEachSource::Unit unit) {
    using Unit = parser::ast::ForEachSource::Unit;
    std::vector<CollectionValue> items;
    const auto add = [&](Rect part) {
        CollectionValue item;
        // Each part is a range object on the source's sheet, so the body can write to the cells
        // through the loop variable and not just read their values.
        item.v = ObjectRef(ObjectRef::Range{RangeRef::single(range.sheet, part)});
        items.push_back(std::move(item));
    };
    for (const auto& a : range.areas) {
        if (unit == Unit::Cells) {
            // An area may reach the largest 32-bit number, where the increment would wrap to 0 and
            // the loop would not end, so the loops break at that value. Rows and columns count
            // from 1, and an area starting at 0 yields nothing. A1:B2 gives A1, B1, A2, B2.
            for (uint32_t row = a.first_row; row <= a.last_row && row != 0; ++row) {
                for (uint32_t col = a.first_col; col <= a.last_col && col != 0; ++col) {
                    add(Rect{row, col, row, col});
                    if (col == UINT32_MAX) break;
                }
                if (row == UINT32_MAX) break;
            }
            continue;
        }
        const bool rows = unit == Unit::Rows;
        const uint32_t first = rows ? a.first_row : a.first_col, last = rows ? a.last_row : a.last_col;
        for (uint32_t k = first; k <= last && k != 0; ++k) {
            KV_TRY(vm.check_deadline());
            // A part spans one row or column but keeps the area's full extent the other way: the
            // rows of B2:D4 are B2:D2, B3:D3 and B4:D4, and its columns are B2:B4, C2:C4 and
            // D2:D4.
            add(rows ? Rect{k, a.first_col, k, a.last_col} : Rect{a.first_row, k, a.last_row, k});
            if (k == UINT32_MAX) break;
        }
    }
    return items;
}

}  // namespace

// Tries the kinds of source in a fixed order: a Dictionary's Keys or Items, the workbook's sheets,
// an object, an array of objects, then an array of values. Each branch first copies its elements
// into a list and gives that to run_items, which is where the body runs.
Status detail::run_for_each_object(Interpreter& vm, const Stmt::ForEach& f) {
    using SK = parser::ast::ForEachSource::Kind;
    const std::string& name = f.source.text;
    if (f.source.kind == SK::Keys || f.source.kind == SK::Items) {
        auto o = object_of_name(vm, name);
        if (!o) return fail(vba_failure(VbaError::ObjectNotSet));
        if (!std::holds_alternative<ObjectRef::Dictionary>(o->v))
            return fail("'" + name + "' is not a Dictionary object variable");
        auto it = vm.heaps.dictionaries.find(std::get<ObjectRef::Dictionary>(o->v).id);
        if (it == vm.heaps.dictionaries.end()) return fail(vba_failure(VbaError::ObjectNotSet));
        KV_TRY(run_items(vm, f.var, dictionary_items(it->second, f.source.kind == SK::Keys), f.body, true));
        vm.reclaim_unreachable_collections();
        return {};
    }
    // For Each ws In Worksheets (or Sheets, or ThisWorkbook.Worksheets): each sheet in tab order.
    const auto* member = f.source.object ? f.source.object->get_if<parser::ast::ObjectExpr::Member>() : nullptr;
    const auto names_sheets = [](std::string_view n) { return n == "worksheets" || n == "sheets"; };
    // A macro may have an object variable of its own called sheets or worksheets; such a variable
    // wins over the built-in list.
    if ((f.source.kind == SK::Variable && names_sheets(name) && !object_of_name(vm, name)) ||
        (member && names_sheets(member->member) &&
         (member->object == "thisworkbook" || member->object == "activeworkbook"))) {
        // The tab order is copied at the start, so a sheet that the body adds is not visited and
        // moving tabs does not disturb the loop.
        std::vector<CollectionValue> sheets(vm.wb.order().size());
        for (size_t i = 0; i < sheets.size(); ++i) sheets[i].v = ObjectRef(ObjectRef::Worksheet{vm.wb.order()[i]});
        return run_items(vm, f.var, std::move(sheets), f.body, true);
    }
    std::optional<ObjectRef> o;
    if (f.source.kind == SK::Object) {
        KV_ASSIGN(made, vm.eval_object_expr(*f.source.object));
        o = std::move(made);
    } else {
        o = object_of_name(vm, name);
    }
    if (o) {
        if (o->is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
        if (auto* c = std::get_if<ObjectRef::Collection>(&o->v)) {
            uint64_t id = c->id;
            VbaCollection* col = find_collection(vm, id);
            if (!col) return fail(vba_failure(VbaError::ObjectNotSet));
            std::vector<CollectionValue> items;
            items.reserve(col->entries.size());
            // Copying the values lets the body remove entries as it goes: a loop over three items
            // that removes item 1 each time still visits all three.
            for (const auto& e : col->entries) items.push_back(e.value);
            vm.heaps.for_each_collections.push_back(id);
            // The status is kept in a variable and not returned at once, so that the id pushed
            // above is popped even when the body fails. The pop also comes before the reclaim,
            // which then no longer finds this loop's entry in the list.
            Status r = run_items(vm, f.var, std::move(items), f.body, true);
            vm.heaps.for_each_collections.pop_back();
            vm.reclaim_unreachable_collections();
            return r;
        }
        if (auto* d = std::get_if<ObjectRef::Dictionary>(&o->v)) {
            auto it = vm.heaps.dictionaries.find(d->id);
            if (it == vm.heaps.dictionaries.end()) return fail(vba_failure(VbaError::ObjectNotSet));
            // A loop over the Dictionary itself walks its keys, not its values, just like a loop
            // over its Keys.
            KV_TRY(run_items(vm, f.var, dictionary_items(it->second, true), f.body, true));
            vm.reclaim_unreachable_collections();
            return {};
        }
        if (auto* r = std::get_if<ObjectRef::Range>(&o->v)) {
            // The cells of a range variable, area by area, row by row; or its rows or columns,
            // each a range of its own.
            KV_ASSIGN(items, range_parts(vm, r->range, f.source.unit));
            return run_items(vm, f.var, std::move(items), f.body, true);
        }
        return fail("For Each requires a Collection, Dictionary, range or array");
    }
    // An array of objects (Dim v(1 To 3) As K): its elements in the same order, Nothing included.
    if (f.source.kind == SK::Variable)
        if (auto oa = vm.vars.object_arrays.find(name); oa != vm.vars.object_arrays.end()) {
            std::vector<CollectionValue> items;
            items.reserve(oa->second.items.size());
            for (size_t k : first_subscript_fastest(oa->second.bounds, oa->second.items.size()))
                items.push_back(CollectionValue{oa->second.items[k]});
            return run_items(vm, f.var, std::move(items), f.body, true);
        }
    // An array variable, or the array an expression gives: its elements in VBA's order, the
    // first subscript fastest.
    const Variant* arr = nullptr;
    // Owns the result of an array expression, so that arr has something to point to for as long as
    // the elements are being copied.
    Variant computed;
    if (f.source.kind == SK::Value) {
        KV_ASSIGN(v, vm.eval_expr(*f.source.address_expr));
        computed = std::move(v);
        // arr may point here or straight into a variable's storage. It is used only until the
        // elements have been copied, because the body can assign to that variable and leave the
        // pointer stale.
        arr = &computed;
    } else if (auto it = vm.locals().values.find(name); it != vm.locals().values.end()) {
        // Locals are searched before module variables, so a local array hides a module one of the
        // same name.
        arr = &it->second;
    } else if (auto k = vm.module_variable_key(name)) {
        arr = &vm.vars.module_values.at(*k);
    }
    if (!arr) return fail("Object variable '" + name + "' is not set");
    std::vector<CollectionValue> items;
    // This kind of array carries no bounds that are consulted here, so its elements are visited in
    // stored order; a VBA array goes through first_subscript_fastest. A variable that holds a
    // single value is refused.
    if (arr->is_array())
        for (const auto& v : arr->as_array()) items.push_back(CollectionValue{v});
    else if (arr->is_vba_array())
        for (size_t k : first_subscript_fastest(arr->as_vba_array().bounds, arr->as_vba_array().elements.size()))
            items.push_back(CollectionValue{arr->as_vba_array().elements[k]});
    else
        return fail("For Each requires a Collection, Dictionary, range or array");
    return run_items(vm, f.var, std::move(items), f.body, true);
}

}  // namespace korvane::vm
