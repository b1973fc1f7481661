// The object half of the interpreter: object targets, Collections and Dictionaries, class
// instances with their fields, methods and properties, With blocks and reclamation. The
// statement executor and the expression evaluator call these for every construct that names
// an object.
#pragma once
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "parser/ast.hpp"
#include "types/variant.hpp"
#include "vm/interpreter.hpp"

namespace korvane::vm::detail {

// The class of a live instance: the definition it was made with, else found by name.
const ClassDefinition* definition_by_name(const Interpreter& vm, const ClassInstance& inst);
[[gnu::always_inline]] inline const ClassDefinition* definition_of(const Interpreter& vm, const ClassInstance& inst) {
    if (inst.definition && inst.definition_table == vm.program.class_table_identity.value()) return inst.definition;
    return definition_by_name(vm, inst);
}

// ---- Object names and targets (object_refs.cpp) ------------------------------------------
// The object a name denotes: Me, a procedure-local, module-level or global object variable, or
// an object field of Me; none when the name is no object name.
std::optional<ObjectRef> object_of_name(const Interpreter& vm, std::string_view name);
// The object a statement or member access acts on: with no name the innermost With value.
// Nothing fails with the With-block message; a With value without an object gives none.
Result<std::optional<ObjectRef>> object_target_ref(Interpreter& vm, const std::optional<std::string>& name);
// The names an object target resolves apart from the variable of that name: Me and the
// workbook and active-sheet names.
inline bool names_special_object(std::string_view name) {
    return name == "me" || name == "thisworkbook" || name == "activeworkbook" || name == "activesheet";
}
// The interface view of a named target for member lookups: its declared type (locals, module
// variables, the field of Me; with no name the class recorded with the innermost With value).
// None while no class Implements an interface: a view then changes no lookup, and none is
// cheaper to pass around.
std::optional<std::string> object_target_static_type(const Interpreter& vm, const std::optional<std::string>& name);
// The same for a name, without wrapping it in an optional copy.
std::optional<std::string> object_target_static_type(const Interpreter& vm, const std::string& name);
// The declared type of a named target itself, whether or not any class Implements one.
std::optional<std::string> static_type_of(const Interpreter& vm, const std::string& name);
// The class-instance id of a reference, or none.
inline std::optional<uint64_t> instance_id(const ObjectRef& o) {
    if (auto* ci = std::get_if<ObjectRef::ClassInstance>(&o.v)) return ci->id;
    return std::nullopt;
}

// Objects kept reachable while they are held outside every variable (evaluated arguments,
// values about to be stored, results on their way back).
struct RootGuard {
    Interpreter& vm;
    size_t mark;
    explicit RootGuard(Interpreter& v) : vm(v), mark(v.heaps.pinned.size()) {}
    void pin(const ObjectRef& o) { vm.heaps.pinned.push_back(o); }
    ~RootGuard() { vm.heaps.pinned.resize(mark); }
};

// ---- Collections and Dictionaries (collections.cpp, dictionaries.cpp) --------------------
Result<std::string> collection_key(const types::Variant& v);
Result<size_t> collection_position(Interpreter& vm, uint64_t id, const types::Variant& index);
Result<CollectionValue> collection_value(Interpreter& vm, uint64_t id, const types::Variant& index);
Result<types::Variant> collection_scalar_value(Interpreter& vm, uint64_t id, const types::Variant& index);
Result<ObjectRef> collection_object_value(Interpreter& vm, uint64_t id, const types::Variant& index);
Result<std::string> dictionary_key(const types::Variant& v, uint64_t compare_mode);
std::string dictionary_display_key(std::string_view key);
types::Variant given_key(const DictionaryEntry& e);  // the key as the macro gave it
// Whether a Dictionary may take one more entry (the element budget, and the most an index holds).
Status check_dictionary_room(const Interpreter& vm, const VbaDictionary& d);
Result<types::Variant> dictionary_scalar_value(Interpreter& vm, uint64_t id, const types::Variant& key);
Result<ObjectRef> dictionary_object_value(Interpreter& vm, uint64_t id, const types::Variant& key);
Status dictionary_assign(Interpreter& vm, uint64_t id, const types::Variant& key, CollectionValue value);
// d.Key(old) = new: the entry of `old` takes the key `renamed` where it stands (error 457 when
// another entry holds that key already, error 5 when no entry holds `old`).
Status dictionary_rename_key(Interpreter& vm, uint64_t id, const types::Variant& old, const types::Variant& renamed);
Status set_compare_mode(Interpreter& vm, uint64_t id, const types::Variant& mode);
// The value of an item to be added: an object when the expression names one.
Result<CollectionValue> eval_collection_value(Interpreter& vm, const parser::ast::Expr& e);
Status exec_collection_add(Interpreter& vm, const parser::ast::Stmt::CollectionAdd& s);
Status exec_collection_remove(Interpreter& vm, const parser::ast::Stmt::CollectionRemove& s);
// Count, Keys, Items, CompareMode and the like read from a Collection or Dictionary.
Result<types::Variant> container_member(Interpreter& vm, const ObjectRef& obj, std::string_view name, std::string_view member,
                                        const std::vector<parser::ast::Expr>* args);
// d.RemoveAll and the other argument-less methods of the containers.
Status container_method_stmt(Interpreter& vm, const ObjectRef& obj, std::string_view method,
                             const std::vector<parser::ast::Expr>& args);
// Binds one For Each item to the loop variable.
Status bind_loop_item(Interpreter& vm, const std::string& var, const CollectionValue& item);
Status run_for_each_object(Interpreter& vm, const parser::ast::Stmt::ForEach& f);

// ---- Class instances (class_instances.cpp) -----------------------------------------------
// A member found on a class: the definition stays owned by the class table, which does not
// change while a program runs.
template <class Def>
struct FoundMember {
    const Def* def = nullptr;
    bool via_interface = false;
};
std::optional<std::string> interface_view(const Interpreter& vm, uint64_t id, const std::optional<std::string>& view);
// The member lookups. With `probe` set a caller only asks whether the member exists: a
// failure then carries an empty text (nothing is built).
Result<FoundMember<parser::ast::SubDef>> class_sub_for(const Interpreter& vm, uint64_t id, std::string_view name,
                                                        const std::optional<std::string>& view, bool probe = false);
Result<FoundMember<parser::ast::FuncDef>> class_func_for(const Interpreter& vm, uint64_t id, std::string_view name,
                                                          const std::optional<std::string>& view, bool probe = false);
Result<FoundMember<parser::ast::PropertyDef>> class_property_for(const Interpreter& vm, uint64_t id, std::string_view name,
                                                                  parser::ast::PropertyKind kind,
                                                                  const std::optional<std::string>& view,
                                                                  bool probe = false);
// The live instance of that id, or none.
inline const ClassInstance* live_instance(const Interpreter& vm, uint64_t id) {
    auto it = vm.heaps.class_instances.find(id);
    return it == vm.heaps.class_instances.end() ? nullptr : &it->second;
}
inline ClassInstance* live_instance(Interpreter& vm, uint64_t id) {
    auto it = vm.heaps.class_instances.find(id);
    return it == vm.heaps.class_instances.end() ? nullptr : &it->second;
}
// Me, the instance whose class procedure runs, and its class (null when not registered); null
// outside class code.
inline ClassInstance* me_instance(Interpreter& vm, const ClassDefinition*& cls) {
    if (vm.calls.instance_stack.empty()) return nullptr;
    if (vm.calls.me.instance) {
        cls = vm.calls.me.definition;
        return vm.calls.me.instance;
    }
    ClassInstance* inst = live_instance(vm, vm.calls.instance_stack.back());
    if (inst) cls = definition_of(vm, *inst);
    return inst;
}
// A declared type (of a field, a return value or a parameter) that names an object.
inline bool names_object_type(const Interpreter& vm, const std::optional<std::string>& type) {
    return type && vm.is_object_type_name(*type);
}
// The value parameter of a Property Let declared with an object type.
bool let_value_is_object(const Interpreter& vm, const parser::ast::PropertyDef& def);
// What `name` finds in class `cls` itself; none when the class has no member of that name.
const ClassMember* class_member_info_slow(const Interpreter& vm, const ClassDefinition& cls, std::string_view name);
inline const ClassMember* class_member_info(const Interpreter& vm, const ClassDefinition& cls, std::string_view name) {
    // The members asked for so far, while few and still valid: member names are short, and a
    // byte loop is cheaper than a call to compare them. Everything else is out of line.
    const ClassMemberCache& cache = cls.members;
    if (cache.table_size == vm.program.class_table.size() && cache.index.empty()) {
        for (const auto& p : cache.probes) {
            if (p.name.size() != name.size()) continue;
            size_t i = 0;
            while (i < name.size() && p.name[i] == name[i]) ++i;
            if (i == name.size()) return p.member;
        }
    }
    return class_member_info_slow(vm, cls, name);
}
// The same for the class of `inst`, when a lookup through `view` reaches that class directly;
// none when the view is an interface the class implements, the class is not registered or the
// name is no member (the general lookups then decide, with their messages).
const ClassMember* direct_member(const Interpreter& vm, const ClassInstance& inst, std::string_view name,
                                 const std::optional<std::string>& view);
Status enforce_access(const Interpreter& vm, uint64_t target, std::string_view member, parser::ast::Visibility access);
const parser::ast::ClassFieldDef* class_field_def(const Interpreter& vm, uint64_t id, std::string_view name);
Status set_class_field(Interpreter& vm, uint64_t id, std::string_view name, types::Variant value);
// The same for a field member already found on the instance's class.
Status set_class_field(Interpreter& vm, uint64_t id, const ClassMember& field, types::Variant value);
Status set_class_object_field(Interpreter& vm, uint64_t id, std::string_view name, ObjectRef value);
// New ClassName: the fields at Empty or Nothing, then Class_Initialize.
Result<ObjectRef> new_class_instance(Interpreter& vm, std::string_view class_name);
// A registered class module found by name (letter case ignored): its registered name and its
// definition; both null when no class module has the name.
struct RegisteredClass {
    const std::string* name = nullptr;
    const ClassDefinition* definition = nullptr;
};
RegisteredClass find_registered_class(const Interpreter& vm, std::string_view class_name);
// New of a class found so: as new_class_instance.
Result<ObjectRef> new_instance_of(Interpreter& vm, const RegisteredClass& c);
// Assigns Me's field of that name as set_class_field does, when the running instance's class
// declares it; none (value untouched) when it does not.
std::optional<Status> assign_me_field(Interpreter& vm, std::string_view name, types::Variant& value);

// ---- Methods and properties (class_methods.cpp, property_procedures.cpp) -----------------
Status call_class_sub_expr(Interpreter& vm, uint64_t id, std::string_view name, const std::vector<parser::ast::Expr>& args,
                           const std::optional<std::string>& view);
Result<types::Variant> call_class_func_expr(Interpreter& vm, uint64_t id, std::string_view name,
                                            const std::vector<parser::ast::Expr>& args,
                                            const std::optional<std::string>& view);
Result<ObjectRef> call_class_object_func_expr(Interpreter& vm, uint64_t id, std::string_view name,
                                              const std::vector<parser::ast::Expr>& args,
                                              const std::optional<std::string>& view);
Result<types::Variant> call_property_get_scalar(Interpreter& vm, uint64_t id, std::string_view name,
                                                const std::vector<parser::ast::Expr>& args,
                                                const std::optional<std::string>& view);
Result<ObjectRef> call_property_get_object(Interpreter& vm, uint64_t id, std::string_view name,
                                           const std::vector<parser::ast::Expr>& args,
                                           const std::optional<std::string>& view);
Status call_property_let(Interpreter& vm, uint64_t id, std::string_view name, const std::vector<parser::ast::Expr>& args,
                         types::Variant value, const std::optional<std::string>& value_target,
                         const std::optional<std::string>& view);
Status call_property_set(Interpreter& vm, uint64_t id, std::string_view name, const std::vector<parser::ast::Expr>& args,
                         ObjectRef value, const std::optional<std::string>& value_target,
                         const std::optional<std::string>& view);
// obj.Name read as a value (args null: no parentheses): a Function, a Property Get, a field.
Result<types::Variant> class_member_value(Interpreter& vm, uint64_t id, std::string_view name,
                                          const std::vector<parser::ast::Expr>* args,
                                          const std::optional<std::string>& view);
// obj.Name or obj.Name(args) as an object.
Result<ObjectRef> class_member_object(Interpreter& vm, uint64_t id, std::string_view name,
                                      const std::vector<parser::ast::Expr>* args,
                                      const std::optional<std::string>& view);
// obj.Name = value and obj.Name(args) = value.
Status class_member_assign(Interpreter& vm, uint64_t id, std::string_view name, const std::vector<parser::ast::Expr>& args,
                           const parser::ast::Expr& value, const std::optional<std::string>& view);
// Set obj.Name(args) = object.
Status class_member_set(Interpreter& vm, uint64_t id, std::string_view name, const std::vector<parser::ast::Expr>& args,
                        const parser::ast::ObjectExpr& value, const std::optional<std::string>& view);
// The call statement obj.Name args: a Sub, else a Function, else a Property Get.
Status class_method_stmt(Interpreter& vm, uint64_t id, std::string_view name, const std::vector<parser::ast::Expr>& args,
                         const std::optional<std::string>& view, bool qualified);

// ---- Object member access from expressions and statements (object_expr.cpp) -------------
// obj.member (no parentheses) on any object.
Result<types::Variant> object_member_read(Interpreter& vm, const std::optional<std::string>& target, std::string_view member);
// obj.a.b... chains.
Result<types::Variant> object_chain_read(Interpreter& vm, const std::string& target, const std::vector<std::string>& chain);
// obj.method(args) in an expression.
// True where `name` ("worksheetfunction" or "application") is the application's object, not a
// macro's variable of that name.
bool names_worksheet_function(const Interpreter& vm, std::string_view name);
// True where `name` ("application") is the Application object, not a macro's variable of that
// name.
bool names_application(const Interpreter& vm, std::string_view name);
// app.Member without arguments (ActiveSheet, WorksheetFunction, ActiveWorkbook, ThisWorkbook,
// ActiveCell, Selection) and app.Member(args) (Worksheets, Sheets, Range, Cells): the object it
// gives, as the same member written without Application gives it.
Result<ObjectRef> application_member_object(Interpreter& vm, const std::string& member,
                                            const std::vector<parser::ast::Expr>* args);
// app.Name(args) as a value: Application.Name(args) written out (Application.VLookup gives an
// error value where WorksheetFunction.VLookup raises).
Result<types::Variant> application_call(Interpreter& vm, std::string_view method,
                                        const std::vector<parser::ast::Expr>& args);
// Application.Run(name, args...): the public procedure that the name (Macro or Module.Macro)
// reaches, called with the arguments' values; a Function gives its value, a Sub Empty. A name
// that reaches no procedure is error 1004, "Cannot run the macro ...".
Result<types::Variant> application_run(Interpreter& vm, std::span<const parser::ast::Expr> args);
// app.Property read: Calculation, EnableEvents, Name, and the screen-only properties as last set.
// app.A.B...: the object member A, then the rest read on it (app.ActiveSheet.Name).
Result<types::Variant> application_read(Interpreter& vm, std::span<const std::string> path);
// app.Property = value: EnableEvents, CutCopyMode, Calculation and the screen-only properties.
Status application_assign(Interpreter& vm, std::string_view property, const types::Variant& value);
// Whether application_assign takes the property (checked before its value is evaluated).
bool is_settable_application_property(std::string_view property);
// wf.Name(args) on the WorksheetFunction object: the call WorksheetFunction.Name(args) makes.
Result<types::Variant> worksheet_function_call(Interpreter& vm, std::string_view method,
                                               const std::vector<parser::ast::Expr>& args);
Result<types::Variant> object_method_value(Interpreter& vm, const std::optional<std::string>& target, std::string_view method,
                                           const std::vector<parser::ast::Expr>& args);
// target(i) and target.Item(i) in an expression.
Result<types::Variant> object_item_value(Interpreter& vm, const std::optional<std::string>& target,
                                         const ObjectRef& obj, const std::vector<parser::ast::Expr>& args);

// The statement obj.Method args on a heap object or a With target; none when the existing
// statement rules for ranges, sheets and the workbook apply.
std::optional<Status> object_method_stmt(Interpreter& vm, const parser::ast::Stmt::MethodCall& m);
// The object an argument expression names: items, members and methods of objects; none when
// the expression is of another form.
Result<std::optional<ObjectRef>> object_of_expr(Interpreter& vm, const parser::ast::Expr& e);

// obj.Name(args) = value and Set obj.Name(args) = object (property_procedures.cpp).
Status property_statement(Interpreter& vm, const parser::ast::Stmt::LetProperty& s);
Status property_statement(Interpreter& vm, const parser::ast::Stmt::SetProperty& s);
// Set d(key) = object on a Dictionary.
Status set_dictionary_item(Interpreter& vm, const parser::ast::Stmt::SetArrayElement& s);

// obj.Member alone on a line (and .Member inside With): on a class instance a call of that member
// with no arguments, and the acts the statement's node lists; otherwise the unmodeled statement.
Status bare_member_call(Interpreter& vm, const parser::ast::Stmt::BareMemberCall& s);
// name(args).member or name(args).member(member_args) on an object: the item's member.
Result<types::Variant> object_element_member(Interpreter& vm, const std::string& name, const std::vector<parser::ast::Expr>& args,
                                             const std::string& member,
                                             const std::vector<parser::ast::Expr>& member_args);

// name(args).member = value on an object: the item's member.
Status object_element_assign(Interpreter& vm, const parser::ast::Stmt::RecordArrayFieldAssign& s);

// ByRef targets that name a Property of a class instance ("obj.member" passed ByRef): the key
// when obj holds an instance whose class has a Property Get of that name; reading it calls the
// Property Get, writing it the Property Let.
std::optional<std::string> property_byref_key(Interpreter& vm, const std::string& object, const std::string& member);
std::optional<types::Variant> read_property_target(Interpreter& vm, std::string_view key);
Status assign_property_target(Interpreter& vm, std::string_view key, types::Variant value);

// ---- Tables (list_objects.cpp) -----------------------------------------------------------
// ws.ListObjects.Add(SourceType, Source, LinkSource, XlListObjectHasHeaders, Destination,
// TableStyleName) over a range of the sheet: a new table, named Table1, Table2, ...
Result<ObjectRef> list_objects_add(Interpreter& vm, const std::string& sheet, const std::vector<parser::ast::Expr>& args);
// ws.ListObjects(index or name).
Result<ObjectRef> list_object_item(Interpreter& vm, const std::string& sheet, const parser::ast::Expr& index);
// An object member of a table, column or row: Range, DataBodyRange, HeaderRowRange,
// TotalsRowRange, ListColumns(i), ListRows(i) and "listrows.add".
Result<ObjectRef> list_object_member(Interpreter& vm, const ObjectRef::ListObject& lo, const std::string& member,
                                     const std::vector<parser::ast::Expr>* args);
// A value read from a table, column or row: Name, Index, ShowTotals, ShowHeaders, TableStyle,
// ListColumns.Count and ListRows.Count.
Result<types::Variant> list_object_read(Interpreter& vm, const ObjectRef::ListObject& lo, std::span<const std::string> path);
// Name (of a table or a column) and TableStyle written.
Status list_object_assign(Interpreter& vm, const ObjectRef::ListObject& lo, std::span<const std::string> path,
                          const types::Variant& value);
std::string list_object_type_name(const ObjectRef::ListObject& lo);
// Whether a block's first row reads as a header row, as Excel guesses it (xlGuess): texts over
// a row that differs from them.
bool guess_header_row(const Interpreter& vm, const std::string& sheet, const Rect& r);

// ---- With blocks (with_blocks.cpp) -------------------------------------------------------
Status exec_with(Interpreter& vm, const parser::ast::Stmt::With& w);
Status exec_with_member_assign(Interpreter& vm, const parser::ast::Stmt::WithMemberAssign& a);
// Whether a member path names a format of a range's cells (.Font.Bold, .NumberFormat, ...).
bool is_format_path(const std::vector<std::string>& path);
// range.path = value (range_formats.cpp): the value (no path, .Value, .Value2), the formula
// (.Formula, on the active sheet) or a format of every cell of the range; any other member is
// refused naming it.
Status assign_range_path(Interpreter& vm, const RangeRef& range, const std::vector<std::string>& path,
                         const types::Variant& value);
// What typing a text into a cell stores, as a macro's Range.Value = "..." and .Formula =
// "..." store it (range_formats.cpp), read as a spreadsheet in the en-US locale reads it: "" is
// an empty cell, a leading apostrophe keeps the rest as text, TRUE or FALSE (any case) a
// Boolean, a number a number, also with a percent sign ("10%" is 0.1), a dollar sign ("$5"),
// thousands separators ("1,234") or in parentheses ("(5)" is -5); a date as month/day/year or
// year-month-day, a time ("1:30 PM", "13:45") or both ("2026-01-02 13:45") a Date; anything else
// the text itself. The format typing gives the cell ("0%", "m/d/yyyy", ...), if any, comes
// with it. A formula text is the caller's to tell apart (cell_formula_text).
struct TypedText {
    types::Variant value;
    std::optional<std::string> format;
};
TypedText type_cell_text(const std::string& text);
types::Variant typed_cell_text(const std::string& text);
// After `given` (before typing) was written over r: each cell without a number format of its
// own gets the one typing its text gives, or a Date's ("m/d/yyyy", "m/d/yyyy h:mm", a time
// alone "h:mm:ss AM/PM"). An array gives each cell its element's when it has one per cell.
Status format_written_cells(Interpreter& vm, const std::string& sheet, const Rect& r, const types::Variant& given);
// A text that typed into a cell is a formula: "=" and more.
bool cell_formula_text(const types::Variant& v);
// A value a macro writes to cells: a text is typed as above and a whole Double stored as a whole
// number (each element of an array too); a text that is a formula is left for the caller to
// write as a formula.
types::Variant typed_cell_entry(types::Variant v);
// range.Value = v written from a macro: a formula text is written as the range's formula, any
// other value typed as typed_cell_entry types it.
Status write_cell_entry(Interpreter& vm, const RangeRef& range, const types::Variant& v);
// The A1 formula of the cell at (row, col) in R1C1 references, as FormulaR1C1 reads it.
Result<std::string> formula_as_r1c1(const std::string& text, uint32_t row, uint32_t col);
// Selection and ActiveCell of the active sheet (range_formats.cpp): what Select and Activate
// left there, A1 before any; nullopt for any other name.
std::optional<RangeRef> selection_object(const Interpreter& vm, std::string_view name);
inline bool names_selection(std::string_view name) { return name == "selection" || name == "activecell"; }
// What a cell shows: its number under the number format `code` (General when null), TRUE or
// FALSE, an error's text, the text itself, or nothing for Empty.
std::string shown_text(const types::Variant& v, const std::string* code);
// The number format code of a cell of a sheet, or nullptr when it has none (General).
const std::string* cell_number_format(const Interpreter& vm, std::string_view sheet, uint32_t row, uint32_t col);
// range.Select / range.Activate: the range becomes the selection of its sheet (Activate of a
// cell inside the selection only moves the active cell).
void select_range(Interpreter& vm, const RangeRef& range, bool activate);
// range.path as a statement (range_formats.cpp): .AutoFit (also .Columns.AutoFit and
// .Rows.AutoFit), .Clear, .ClearContents, .Select and .Activate.
Status range_method(Interpreter& vm, const RangeRef& range, const std::vector<std::string>& path);
Result<types::Variant> with_member_read(Interpreter& vm, const std::vector<std::string>& path);
Status run_with_body(Interpreter& vm, WithValue value, const parser::ast::Body& body);
// .a.b = v on a class instance, inside With or as obj.a.b = v: path[0..n-2] are walked as
// object members of the instance, then its last member is assigned (a Property Let, else a
// field). `path` is not empty.
Status assign_instance_path(Interpreter& vm, uint64_t id, std::optional<std::string> view,
                            const std::vector<std::string>& path, types::Variant value);
Result<WithValue> current_with(const Interpreter& vm);
// The record a With block works on (`create`: a missing variable or element becomes an empty
// record): the variable, or the element of its array the subscripts name, a failure (9) where
// they lie outside its bounds now, after a ReDim inside the block. Null where no variable has
// the name and `create` is false.
Result<types::Variant*> with_record(Interpreter& vm, const WithValue::RecordVariable& rv, bool create);

// An element of the array a field of a user-defined Type holds (record_field_elements.cpp):
// r.Items(i), recs(k).Items(i), and .Items(i) inside With r. The record is named as a With
// block names it: a variable, or an element of an array of records.
// The record a member call or a property statement with arguments acts on: the record variable
// `object` names (not an object variable), or without one the record of the innermost With
// block; none where that is no record, and the call is an object's.
std::optional<WithValue::RecordVariable> member_record(Interpreter& vm, const std::optional<std::string>& object);
// The element's value; the subscripts are evaluated first.
Result<types::Variant> record_field_element_value(Interpreter& vm, const WithValue::RecordVariable& record,
                                                  const std::string& field,
                                                  const std::vector<parser::ast::Expr>& subscripts);
// Stores `value` (evaluated by the caller) in the element; the subscripts are evaluated first.
Status record_field_element_assign(Interpreter& vm, const WithValue::RecordVariable& record, const std::string& field,
                                   const std::vector<parser::ast::Expr>& subscripts, types::Variant value);

}  // namespace korvane::vm::detail
