// The VBA syntax tree: expressions, object paths, statements and module records.
//
// A plain owned value tree: every node owns its children, nothing is shared and nothing points
// back. Copies are deep. Names are lower-case (the tokenizer lower-cases identifiers); string
// literal texts keep their case unless a field says otherwise.
//
// Depth: the parser bounds the height of every tree it builds (see parse_state.hpp), and the
// nodes that own children of their own type (Expr, ObjectExpr, Stmt) are destroyed by an
// explicit work list, never by native recursion.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace korvane::parser::ast {

// The members that read and write a range's formula: Formula writes a legacy formula (one value,
// as the application writes it for this member), Formula2 a dynamic one; each has an R1C1 form.
inline bool is_formula_member(std::string_view m) noexcept { return m == "formula" || m == "formula2"; }
inline bool is_formula_r1c1_member(std::string_view m) noexcept { return m == "formular1c1" || m == "formula2r1c1"; }
// The workbook's methods that would write or close its file: Save, SaveAs, SaveCopyAs, Close.
inline bool is_workbook_file_member(std::string_view m) noexcept {
    return m == "save" || m == "saveas" || m == "savecopyas" || m == "close";
}
// What a refusal of one of them says: "'{object}.{member}': a macro may not save or close the
// workbook file; ..." (the workbook stays open, the caller saves it).
std::string workbook_file_refusal(std::string_view object, std::string_view member);
inline bool is_dynamic_formula_member(std::string_view m) noexcept { return m == "formula2" || m == "formula2r1c1"; }

// A position range in the source: character offsets (Unicode scalar values), end exclusive.
struct SourceSpan {
    uint32_t start = 0;
    uint32_t end = 0;
    bool operator==(const SourceSpan&) const = default;
};

// An owning, deep-copying pointer. Empty means "absent" where a field is optional; a required
// child is never empty in a tree the parser built.
template <class T>
class Box {
public:
    Box() noexcept = default;
    Box(T value) : p_(new T(std::move(value))) {}  // NOLINT: implicit on purpose
    Box(const Box& o) : p_(o.p_ ? new T(*o.p_) : nullptr) {}
    Box(Box&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Box& operator=(const Box& o) {
        if (this != &o) {
            Box tmp(o);
            std::swap(p_, tmp.p_);
        }
        return *this;
    }
    Box& operator=(Box&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~Box() { delete p_; }

    void reset() noexcept {
        T* p = std::exchange(p_, nullptr);
        delete p;
    }
    T* get() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool has_value() const noexcept { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// True when T is one of the alternatives of the variant V (the node kinds a tree node converts
// from implicitly).
template <class T, class V>
struct is_alternative : std::false_type {};
template <class T, class... Ts>
struct is_alternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};
template <class T, class V>
inline constexpr bool is_alternative_v = is_alternative<T, V>::value;

// variant_of_kinds_t<void, A, B, ...> is std::variant<A, B, ...>: the kind lists below expand to
// ", K" per kind, after a leading void.
template <class... Ts>
struct variant_of_kinds;
template <class... Ts>
struct variant_of_kinds<void, Ts...> {
    using type = std::variant<Ts...>;
};
template <class... Ts>
using variant_of_kinds_t = typename variant_of_kinds<Ts...>::type;

struct Expr;
struct ObjectExpr;
struct Stmt;
struct SpannedStmt;
using Body = std::vector<SpannedStmt>;

// ---------------------------------------------------------------------------------------------
// Small code tables

// Operator of Expr::Binary. The comparisons follow the comparison tokens in token order.
enum class BinOp : uint8_t {
    Add = 0, Sub, Mul, Div, Mod, IntDiv, Pow, Eq, Ne, Lt, Le, Gt, Ge, Concat, And, Or, Xor
};
const char* binop_name(BinOp op);

// Direction of Cells(...).End(direction).
enum class EndDirection : uint8_t { Up = 0, Down = 1, ToLeft = 2, ToRight = 3 };
const char* end_direction_name(EndDirection d);

enum class Visibility : uint8_t { Public = 0, Private = 1, Friend = 2 };
const char* visibility_name(Visibility v);

enum class PropertyKind : uint8_t { Get = 0, Let = 1, Set = 2 };
const char* property_kind_name(PropertyKind k);  // "Get", "Let", "Set"

enum class OptionCompare : uint8_t { Unspecified = 0, Binary = 1, Text = 2 };
const char* option_compare_name(OptionCompare c);

// ---------------------------------------------------------------------------------------------
// Expressions

namespace expr_kind {
// A number literal and the type character written after it (% & ! # @, 0 for none; see
// parser::Tok::suffix).
struct Int { int64_t value = 0; char suffix = 0; };
// A @ literal written without an exponent also has its exact amount in ten-thousandths (the
// double cannot hold 922337203685477.5807); `exact_currency` says that `currency_units` is set.
struct Float {
    double value = 0;
    char suffix = 0;
    bool exact_currency = false;
    int64_t currency_units = 0;
};
struct Str { std::string text; };
struct Bool { bool value = false; };
struct Var { std::string name; };
struct NamedArg { Box<Expr> value; std::string name; };
struct OmittedArg {};
struct Binary { BinOp op = BinOp::Add; Box<Expr> left; Box<Expr> right; };
struct Neg { Box<Expr> operand; };
struct Not { Box<Expr> operand; };
struct CellsRead { Box<Expr> row; Box<Expr> column; };
struct Call { std::string name; std::vector<Expr> args; };
struct RangeRead { std::string address; };
struct RangeOffsetRead { Box<Expr> row_offset; Box<Expr> column_offset; std::string address; Box<Expr> address_expr; };  // as RangeWrite's
struct CellsRowColumn { bool is_row = false; Box<Expr> match_case; /* optional */ Box<Expr> what; };
struct SheetCellsRead { Box<Expr> sheet; Box<Expr> row; Box<Expr> column; };
struct SheetRangeRead { Box<Expr> sheet; std::string address; Box<Expr> address_expr; };  // as RangeWrite's
struct WorkbookSheetRef { Box<Expr> workbook; Box<Expr> sheet; };
struct RowsCount {};
struct ColumnsCount {};
// `sheet`, when given, names the sheet (ws.Cells(...).End(...)); else the active sheet.
struct CellsEnd { EndDirection direction = EndDirection::Up; bool is_column = false; Box<Expr> row; Box<Expr> column; Box<Expr> sheet; };
struct ActiveSheetName {};
struct WorksheetVarName { std::string name; };
// `name Is Nothing`, or, where `object` is given, whether that object path gives Nothing
// (.Range("A:A").Find(x) Is Nothing); `name` is then empty.
// x Is Nothing (`other` none), or x Is y: whether two object references name the same object.
struct IsNothing { std::string name; Box<ObjectExpr> object = {}; Box<ObjectExpr> other = {}; };
struct ItemRead { Box<Expr> index; std::optional<std::string> object; };
struct MemberCall { std::optional<std::string> object; std::string method; std::vector<Expr> args; };
struct WithMemberRead { std::vector<std::string> path; };
struct MemberRead { std::string object; std::string member; };
struct RecordFieldRead { std::string object; std::vector<std::string> fields; };
// name(indices).field, optionally with `field_args`: the subscripts of the array the field of a
// record holds (recs(i).Items(j)), or the arguments of an object element's member. `rest`: the
// fields of nested records read after that (recs(i).Inner.Name, o.Parts(2).Name); `indices`
// is empty where the name is a record rather than an array of them.
struct ArrayElementField {
    std::string array;
    std::vector<Expr> indices;
    std::string field;
    std::vector<Expr> field_args;
    std::vector<std::string> rest = {};
};
struct ErrNumber {};
struct ErrDescription {};
struct ErrSource {};
struct ErrHelpFile {};
struct ErrHelpContext {};
// A date literal: a day serial and the seconds after midnight (#3/15/2024 10:30#).
struct Date { int64_t day = 0; int32_t seconds = 0; };
// A read through a range reached by an object path (Range(Cells(1, 1), Cells(n, 3)),
// Cells(i, 1).Offset(0, 1).Value, Range("A1").CurrentRegion.Rows.Count): the range's value
// (no path, .Value, .Value2) or one of its members (.Address, .Row, .Column, .Count,
// .Rows.Count, ...), lower case.
// `args`: the arguments of a last member that takes them (.Address(False, False)); empty otherwise.
struct ObjectRead { Box<ObjectExpr> target; std::vector<std::string> path; std::vector<Expr> args; };
// An argument of a call written alone in parentheses, Bump x, (y) or F(x, (y)), whose inner
// expression names a variable, an array element or a field: its value, which a ByRef parameter
// receives as a copy (the variable is not written back).
struct Parenthesized { Box<Expr> inner; };
}  // namespace expr_kind

// The expression kinds, in this order: the one list that the kind enum, the variant and the
// walkers (ast_walk.hpp) are made from.
#define KORVANE_EXPR_KINDS(X)                                                                       \
    X(Int) X(Float) X(Str) X(Bool) X(Var) X(NamedArg) X(OmittedArg) X(Binary) X(Neg) X(Not)         \
    X(CellsRead) X(Call) X(RangeRead) X(RangeOffsetRead) X(CellsRowColumn) X(SheetCellsRead)        \
    X(SheetRangeRead) X(WorkbookSheetRef) X(RowsCount) X(ColumnsCount) X(CellsEnd)                  \
    X(ActiveSheetName) X(WorksheetVarName) X(IsNothing) X(ItemRead) X(MemberCall)                   \
    X(WithMemberRead) X(MemberRead) X(RecordFieldRead) X(ArrayElementField) X(ErrNumber)            \
    X(ErrDescription) X(ErrSource) X(ErrHelpFile) X(ErrHelpContext) X(Date) X(ObjectRead) X(Parenthesized)

enum class ExprKind : uint8_t {
#define KORVANE_AST_ENUMERATOR(K) K,
    KORVANE_EXPR_KINDS(KORVANE_AST_ENUMERATOR)
#undef KORVANE_AST_ENUMERATOR
};

struct Expr {
#define KORVANE_AST_ALIAS(K) using K = expr_kind::K;
    KORVANE_EXPR_KINDS(KORVANE_AST_ALIAS)
#undef KORVANE_AST_ALIAS
#define KORVANE_AST_ALTERNATIVE(K) , K
    using Node = variant_of_kinds_t<void KORVANE_EXPR_KINDS(KORVANE_AST_ALTERNATIVE)>;
#undef KORVANE_AST_ALTERNATIVE
    Node node;

    // The special members are defined out of line (ast.cpp), so that a file holding trees does
    // not instantiate the whole variant's copy, move and destruction.
    Expr();
    template <class K>
        requires is_alternative_v<std::remove_cvref_t<K>, Node>
    Expr(K&& k) : node(std::forward<K>(k)) {}  // NOLINT: implicit from any kind
    Expr(const Expr&);
    Expr(Expr&&) noexcept;
    Expr& operator=(const Expr&);
    Expr& operator=(Expr&&) noexcept;
    ~Expr();

    ExprKind kind() const noexcept { return static_cast<ExprKind>(node.index()); }
    template <class K> bool is() const noexcept { return std::holds_alternative<K>(node); }
    template <class K> K* get_if() noexcept { return std::get_if<K>(&node); }
    template <class K> const K* get_if() const noexcept { return std::get_if<K>(&node); }
    template <class K> K& as() { return std::get<K>(node); }
    template <class K> const K& as() const { return std::get<K>(node); }

private:
    bool owns_children() const noexcept;
    void dismantle() noexcept;
};

// ---------------------------------------------------------------------------------------------
// Object paths (Set targets, With targets)

namespace object_kind {
struct NewCollection {};
struct NewDictionary {};
struct NewObject { std::string class_name; };
struct Item { std::optional<std::string> object; Box<Expr> index; };
struct Indexed { std::string name; std::vector<Expr> args; };
// `address_expr`, when given, is an address computed when the object is made (Range("A1:A" & n)).
struct Range { std::string address; Box<Expr> address_expr; };
struct Var { std::string name; };
struct Member { std::string member; std::optional<std::string> object; };
struct MethodCall { std::string method; std::vector<Expr> args; std::optional<std::string> object; };
// Union(a, b, ...), or with `intersect` set Intersect(a, b, ...): the cells of all parts, or
// those common to every part (Nothing when none are).
struct Union { std::vector<ObjectExpr> parts; bool intersect = false; };
struct Areas { Box<ObjectExpr> base; Box<Expr> index; };
struct SpecialCells { Box<ObjectExpr> base; Box<Expr> cell_type; Box<Expr> value; /* optional */ };
// A range reached from another object: base.member or base.member(args) (Offset, Resize,
// EntireRow, EntireColumn, Cells, Range, Rows, Columns, CurrentRegion, UsedRange), or, without
// a base, that member of the active sheet (Cells(r, c), Rows(i), Columns("B:C")). Range(first,
// last) with two objects (`first`, `last`) is the rectangle spanning both.
struct Nav {
    Box<ObjectExpr> base;  // optional
    std::string member;
    std::vector<Expr> args;
    Box<ObjectExpr> first;  // Range(first, last) only
    Box<ObjectExpr> last;
};
}  // namespace object_kind

// The object-path kinds, in this order (see KORVANE_EXPR_KINDS).
#define KORVANE_OBJECT_KINDS(X)                                                                     \
    X(NewCollection) X(NewDictionary) X(NewObject) X(Item) X(Indexed) X(Range) X(Var) X(Member)     \
    X(MethodCall) X(Union) X(Areas) X(SpecialCells) X(Nav)

enum class ObjectKind : uint8_t {
#define KORVANE_AST_ENUMERATOR(K) K,
    KORVANE_OBJECT_KINDS(KORVANE_AST_ENUMERATOR)
#undef KORVANE_AST_ENUMERATOR
};

struct ObjectExpr {
#define KORVANE_AST_ALIAS(K) using K = object_kind::K;
    KORVANE_OBJECT_KINDS(KORVANE_AST_ALIAS)
#undef KORVANE_AST_ALIAS
#define KORVANE_AST_ALTERNATIVE(K) , K
    using Node = variant_of_kinds_t<void KORVANE_OBJECT_KINDS(KORVANE_AST_ALTERNATIVE)>;
#undef KORVANE_AST_ALTERNATIVE
    Node node;

    ObjectExpr();
    template <class K>
        requires is_alternative_v<std::remove_cvref_t<K>, Node>
    ObjectExpr(K&& k) : node(std::forward<K>(k)) {}  // NOLINT
    ObjectExpr(const ObjectExpr&);
    ObjectExpr(ObjectExpr&&) noexcept;
    ObjectExpr& operator=(const ObjectExpr&);
    ObjectExpr& operator=(ObjectExpr&&) noexcept;
    ~ObjectExpr();

    ObjectKind kind() const noexcept { return static_cast<ObjectKind>(node.index()); }
    template <class K> bool is() const noexcept { return std::holds_alternative<K>(node); }
    template <class K> K* get_if() noexcept { return std::get_if<K>(&node); }
    template <class K> const K* get_if() const noexcept { return std::get_if<K>(&node); }
    template <class K> K& as() { return std::get<K>(node); }
    template <class K> const K& as() const { return std::get<K>(node); }

private:
    bool owns_children() const noexcept;
    void dismantle() noexcept;
};

// ---------------------------------------------------------------------------------------------
// Records used only by statements

// One dimension of a declared array: `lower To upper`, or just `upper`.
struct ArrayDim {
    Box<Expr> lower;  // optional
    Expr upper;
};

// One test of a Case line.
struct CaseMatch {
    struct Value { Expr value; };
    struct Range { Expr low; Expr high; };
    struct Is { BinOp op = BinOp::Eq; Expr value; };
    std::variant<Value, Range, Is> match;
};

// One Case arm: its tests and its body.
struct CaseArm {
    std::vector<CaseMatch> matches;
    Body body;
};

// Condition of a Do loop, written after While or Until.
struct DoCondition {
    enum class Kind : uint8_t { While = 0, Until = 1 };
    Kind kind = Kind::While;
    Expr condition;
};

// What a For Each loop runs over.
struct ForEachSource {
    enum class Kind : uint8_t { Range = 0, Variable = 1, Keys = 2, Items = 3, Object = 4, Value = 5 };
    Kind kind = Kind::Variable;
    std::string text;  // Range: the upper-cased address; otherwise the variable name
    // Range: an address computed when the loop starts (then `text` is empty); Value: the
    // expression whose array the loop runs over (For Each s In Split(t, ",")).
    Box<Expr> address_expr;
    Box<ObjectExpr> object;  // Object: the object the loop runs over (For Each c In ws.Range("A1:A9"))
    // What one step of a loop over a range gives: a cell, or a whole row or column of the range
    // (For Each r In rng.Rows, For Each c In rng.Columns).
    enum class Unit : uint8_t { Cells = 0, Rows = 1, Columns = 2 };
    Unit unit = Unit::Cells;
};

// The object a With block works on.
struct WithTarget {
    // `members`: a member object named after it (With Range("A1").Font), lower case.
    struct Object { ObjectExpr object; std::vector<std::string> members = {}; };
    struct Cells { Expr row; Expr column; };
    struct Variable { std::string name; };
    struct Unresolved {};
    std::variant<Object, Cells, Variable, Unresolved> target;
};

// The member a dot statement inside a With block names.
struct WithMember {
    struct Path { std::vector<std::string> path; };
    struct Cells { std::vector<std::string> chain; Box<Expr> row; Box<Expr> column; };
    struct Range { std::string address; std::vector<std::string> chain; };
    std::variant<Path, Cells, Range> member;
};

// ---------------------------------------------------------------------------------------------
// Statements

// Where Sheets.Add or Sheets(...).Copy puts the new sheet (see stmt_kind::SheetsAdd, SheetCopy).
enum class SheetsAddPlace : uint8_t { End, Before, After };

namespace stmt_kind {
// Debug.Print's items and, for each, the separator after it: ',' (the next print zone, a tab),
// ';' or ' ' (nothing; ' ' where none is written, as between "a" "b") or '\0' after the last
// item. A separator after the last item keeps the line open for the next Debug.Print.
// `kinds` tells each item apart: 'v' a value, 's' Spc(n) (n spaces), 't' Tab(n) (on to column
// n), 'z' Tab alone (the next print zone).
struct DebugPrint { std::vector<Expr> items; std::string separators = {}; std::string kinds = {}; };
struct DebugAssert { Expr condition; };
struct Assign { std::string name; Expr value; };
struct CellsWrite { Expr row; Expr column; Expr value; };
struct SetCalculation { bool manual = false; };
struct SetApplicationProperty { std::string property; Expr value; };
// `address_expr`, when given, is an address computed when the statement runs (Range("A" & n)); then
// `address` is empty.
// `dynamic_formula`: written through Formula2 (a dynamic formula) rather than Formula (a legacy
// formula of one value, as the application writes it for that member).
struct RangeWrite { std::string address; Expr value; bool is_formula = false; Box<Expr> address_expr; bool dynamic_formula = false; };
struct RangeCopy { std::string address; std::optional<std::string> destination; };
struct ObjectRangeCopy { std::string name; std::optional<std::string> destination; };
struct SetObject { std::string name; ObjectExpr value; };
struct CollectionAdd {
    std::optional<std::string> receiver;
    Expr item;
    Box<Expr> key;     // optional
    Box<Expr> before;  // optional
    Box<Expr> after;   // optional
    // Item:= or Key:= was written: a Dictionary then takes its key from Key:= and its item from
    // Item:=, where positional arguments come key first.
    bool named_item_or_key = false;
    // receiver(element).Add: the subscripts of an element of an array of objects, else empty.
    std::vector<Expr> element;
};
struct CollectionRemove { std::optional<std::string> receiver; Expr index; std::vector<Expr> element; };
// `options`: PasteSpecial's other arguments (Paste:=, Operation:=, SkipBlanks:=) as written.
struct RangePaste { std::string address; Box<Expr> transpose; /* optional */ std::vector<Expr> options; };
// `destination` empty: the active cell of the sheet's selection, unless `destination_object`
// names the destination as an object path (Destination:=Sheets("X").Range("A1")).
struct SheetPaste { Expr sheet; std::string destination; Box<ObjectExpr> destination_object = {}; };
struct SheetProtect { Expr sheet; Box<Expr> user_interface_only; /* optional */ bool protect = true; };
struct RangeClear { std::string address; bool contents_only = false; Box<Expr> address_expr; };  // as RangeWrite's
struct RangeOffsetWrite { std::string address; Expr row_offset; Expr column_offset; Expr value; Box<Expr> address_expr; };  // as RangeWrite's
struct RangeDelete { std::string address; bool entire_column = false; };
struct RangeInsert { std::string address; bool entire_column = false; };
struct RowsColumnsDelete { Expr index; bool columns = false; };
struct RowsColumnsInsert { Expr index; bool columns = false; };
// `guess_header`: Header:=xlGuess, the first row a header when it reads as one.
struct RangeSort { std::string address; uint32_t key_column = 1; bool descending = false; bool header = false; bool guess_header = false; };
struct RangeAutoFilter { std::string address; Box<Expr> field; Box<Expr> criteria; /* both optional */ };
struct RangeName { std::string address; std::string name; };
struct SheetCellsWrite { Expr sheet; Expr row; Expr column; Expr value; };
struct SheetRangeWrite { Expr sheet; std::string address; Expr value; bool is_formula = false; Box<Expr> address_expr; bool dynamic_formula = false; };  // as RangeWrite's
struct SheetPropertySet { Expr sheet; std::string property; Expr value; };
struct SheetActivate { Expr sheet; };
struct WithSheet { std::string sheet_name; Body body; };
// Sheets.Add or Worksheets.Add; `name` is the value of Sheets.Add(...).Name = name when the
// statement names the new sheet.
// Sheets.Add [Before:=s | After:=s]: the new sheet goes before or after the sheet s names
// (`anchor`, the designator inside Sheets(...) or Worksheets(...); none: the active sheet), or
// after the last sheet when neither is given. Count:=n (`count`, none for one sheet) adds n
// sheets there, in the order they are made.
struct SheetsAdd {
    Box<Expr> name; /* optional */
    SheetsAddPlace place = SheetsAddPlace::End;
    Box<Expr> anchor; /* optional */
    Box<Expr> count;  /* optional */
};
struct SheetDelete { Expr sheet; };
// Sheets(x).Copy [Before:=s | After:=s], also on ActiveSheet, a worksheet variable, or the sheet
// of a With block (`sheet` none). The copy goes before or after the sheet s names (`anchor` as
// SheetsAdd's: none is the active sheet); `place` End means neither was given, which the
// interpreter refuses (a copy into a new workbook is not modelled).
struct SheetCopy {
    Box<Expr> sheet; /* optional */
    SheetsAddPlace place = SheetsAddPlace::End;
    Box<Expr> anchor; /* optional */
};
struct For { std::string var; Expr start; Expr end; Box<Expr> step; /* optional */ Body body; };
struct ForEach { std::string var; ForEachSource source; Body body; };
struct If { Expr condition; Body then_body; Body else_body; };
struct DoLoop { std::optional<DoCondition> pre_condition; std::optional<DoCondition> post_condition; Body body; };
struct SelectCase { Expr selector; std::vector<CaseArm> arms; Body else_body; };
struct ExitFor {};
struct ExitDo {};
struct ExitSub {};
struct ExitFunction {};
// On Error Resume Next, On Error GoTo 0, or On Error GoTo -1 (clear_active: the error being
// handled is cleared and the procedure's handler can trap again).
struct OnError {
    bool resume_next = false;
    bool clear_active = false;
};
struct OnErrorGoTo { std::string label; };
struct ErrClear {};
struct ErrRaise {
    Expr number;
    Box<Expr> source;        // optional
    Box<Expr> description;   // optional
    Box<Expr> help_file;     // optional
    Box<Expr> help_context;  // optional
};
struct Label { std::string label; };
struct GoTo { std::string label; };
// Resume, Resume Next, or Resume label (`label` not empty: the handler ends and the procedure
// goes on at that label).
struct Resume { bool next = false; std::string label = {}; };
// A procedure call: `Call name(args)`, `name(args)`, or the bare form `name args` / `name`. The
// bare form keeps the text of the Unsupported statement it stood for (`bare_unsupported`): when
// the name is no procedure of the program, the statement behaves as that Unsupported statement.
struct Call {
    std::string name;
    std::vector<Expr> args;
    std::optional<std::string> bare_unsupported;
    // "AddOne (a)" or "Bump (a), b": the first argument alone in parentheses without Call is
    // an expression, passed as a copy even to a ByRef parameter.
    bool parenthesized = false;
};
struct MethodCall { std::optional<std::string> object; std::string method; std::vector<Expr> args; };
struct SetProperty { std::optional<std::string> object; std::string property; std::vector<Expr> args; ObjectExpr value; };
struct LetProperty { std::optional<std::string> object; std::string property; std::vector<Expr> args; Expr value; };
struct SetArrayElement { std::string name; std::vector<Expr> indices; ObjectExpr value; };
struct NoOp {};
struct Static { Box<Stmt> inner; };
// type_name: the declared built-in scalar type in lower case (long, string, ...), empty for
// none and for Variant.
struct Dim { std::string name; std::string type_name; };
// `elem_type`: the built-in type written after As (lower case; empty for none or Variant), whose
// empty value the new elements take.
struct DimArray { std::string name; std::vector<ArrayDim> dims; std::string elem_type = {}; };
// ReDim name(dims), or of an array field of a user-defined Type: name.field(dims), or
// name(element).field(dims) on an element of an array of records (`element` its subscripts,
// `fields` the field path).
struct ReDim {
    std::string name;
    std::vector<ArrayDim> dims;
    bool preserve = false;
    std::string elem_type = {};
    std::vector<Expr> element;
    std::vector<std::string> fields = {};
};
struct ArrayElementAssign { std::string name; std::vector<Expr> indices; Expr value; };
struct Erase { std::string name; };
struct With { WithTarget target; Body body; };
struct WithMemberAssign { WithMember member; Expr value; };
struct MsgBox { Expr prompt; };
struct MemberAssign { std::string object; std::string member; Expr value; };
struct DimRecord { std::string name; std::string type_name; };
struct DimObject { std::string name; std::string type_name; ObjectExpr new_object; };
struct DimObjectArray { std::string name; std::vector<ArrayDim> dims; std::string type_name; };
struct Block { std::vector<Stmt> stmts; };
struct RecordFieldAssign { std::string name; std::vector<std::string> path; Expr value; };
// name(indices).field = value; `field_args` and `rest` as ArrayElementField's (recs(i).Items(j)
// = value, recs(i).Inner.Name = value, o.Parts(2).Name = value).
struct RecordArrayFieldAssign {
    std::string name;
    std::vector<Expr> indices;
    std::string field;
    Expr value;
    std::vector<Expr> field_args;
    std::vector<std::string> rest = {};
};
// target.path = value where the target is an object path that names a range (Cells(r, c),
// Range(...).Offset(1, 0), ws.Range(Cells(1, 1), Cells(n, 3)), ...) and the path its value or a
// format of its cells (.Value, .Font.Bold, .Interior.Color, .NumberFormat, ...), lower case.
struct ObjectAssign { ObjectExpr target; std::vector<std::string> path; Expr value; };
// A statement that parses but that the interpreter does not model. `message` describes it;
// `member` is the member, procedure or word it acts through, lower case, which the refusal
// names; `screen_only` marks a statement that would only change what a screen shows (Select
// and Activate of a range) and runs as nothing; `of_object` tells a member of an object
// (x.Close) from a statement word or a function's name (Close #1, Kill, CreateObject): the
// sandbox decides whether the statement is an effect outside the workbook by these two.
struct Unsupported {
    std::string message;
    std::string member = {};
    bool screen_only = false;
    bool of_object = false;
};
// target.path as a statement, where the target names a range and the path ends in one of its
// methods without arguments (Columns("A:D").AutoFit, Cells.EntireColumn.AutoFit,
// r.Rows.AutoFit, Range(Cells(1, 1), Cells(n, 3)).ClearContents), lower case.
// `destination`: where .Copy or .Cut pastes (Destination:=Range("D5"), also given first), else none.
// `args`: the method's arguments as written (.PasteSpecial Paste:=xlPasteValues, .Sort
// Key1:=.Cells(1, 2), Order1:=xlDescending), positional or named.
// `unsupported`: for name(i).Method args, the unmodeled statement it reads as when the name holds
// no object (an array of values or of records).
struct ObjectCall {
    ObjectExpr target;
    std::vector<std::string> path;
    Box<ObjectExpr> destination;
    std::vector<Expr> args;
    std::optional<Unsupported> unsupported = {};
};
// ThisWorkbook.Names.Add or ActiveWorkbook.Names.Add with its arguments, positional or named
// (Name:=, RefersTo:=, ...), as written.
struct NamesAdd { std::vector<Expr> args; };
// name.path, or .path inside a With block (`object` none), alone on a line: a member read whose
// value goes nowhere, lower case. What the object is decides when it runs: through a class
// instance the last member runs as a method (obj.Refresh, obj.Child.Refresh), Module1.Helper
// calls that module's procedure, ws.Delete and ws.Paste act on a worksheet variable's sheet and
// .ListRows.Add inside With over a table adds a row; anything else is the unmodeled statement
// `unsupported`.
struct BareMemberCall { std::optional<std::string> object; std::vector<std::string> path; Unsupported unsupported; };
}  // namespace stmt_kind

// The statement kinds, in this order (see KORVANE_EXPR_KINDS).
#define KORVANE_STMT_KINDS(X)                                                                       \
    X(DebugPrint) X(DebugAssert) X(Assign) X(CellsWrite) X(SetCalculation)                          \
    X(SetApplicationProperty) X(RangeWrite) X(RangeCopy) X(ObjectRangeCopy) X(SetObject)            \
    X(CollectionAdd) X(CollectionRemove) X(RangePaste) X(SheetPaste) X(SheetProtect)                \
    X(RangeClear) X(RangeOffsetWrite) X(RangeDelete) X(RangeInsert) X(RowsColumnsDelete)            \
    X(RowsColumnsInsert) X(RangeSort) X(RangeAutoFilter) X(RangeName) X(SheetCellsWrite)            \
    X(SheetRangeWrite) X(SheetPropertySet) X(SheetActivate) X(WithSheet) X(SheetsAdd)               \
    X(SheetDelete) X(SheetCopy) X(For) X(ForEach) X(If) X(DoLoop) X(SelectCase) X(ExitFor)          \
    X(ExitDo) X(ExitSub) X(ExitFunction) X(OnError) X(OnErrorGoTo) X(ErrClear) X(ErrRaise) X(Label) \
    X(GoTo) X(Resume) X(Call) X(MethodCall) X(SetProperty) X(LetProperty) X(SetArrayElement)        \
    X(NoOp) X(Static) X(Dim) X(DimArray) X(ReDim) X(ArrayElementAssign) X(Erase) X(With)            \
    X(WithMemberAssign) X(MsgBox) X(MemberAssign) X(DimRecord) X(DimObject) X(DimObjectArray)       \
    X(Block) X(RecordFieldAssign) X(RecordArrayFieldAssign) X(ObjectAssign) X(ObjectCall) X(NamesAdd) X(BareMemberCall) \
    X(Unsupported)

enum class StmtKind : uint8_t {
#define KORVANE_AST_ENUMERATOR(K) K,
    KORVANE_STMT_KINDS(KORVANE_AST_ENUMERATOR)
#undef KORVANE_AST_ENUMERATOR
};

struct Stmt {
#define KORVANE_AST_ALIAS(K) using K = stmt_kind::K;
    KORVANE_STMT_KINDS(KORVANE_AST_ALIAS)
#undef KORVANE_AST_ALIAS
#define KORVANE_AST_ALTERNATIVE(K) , K
    using Node = variant_of_kinds_t<void KORVANE_STMT_KINDS(KORVANE_AST_ALTERNATIVE)>;
#undef KORVANE_AST_ALTERNATIVE
    Node node;

    // The special members are defined out of line (ast.cpp): the variant of every statement kind
    // is copied, moved and destroyed in one file, not in every file that holds a statement.
    Stmt();
    template <class K>
        requires is_alternative_v<std::remove_cvref_t<K>, Node>
    Stmt(K&& k) : node(std::forward<K>(k)) {}  // NOLINT
    Stmt(const Stmt&);
    Stmt(Stmt&&) noexcept;
    Stmt& operator=(const Stmt&);
    Stmt& operator=(Stmt&&) noexcept;
    ~Stmt();

    StmtKind kind() const noexcept { return static_cast<StmtKind>(node.index()); }
    template <class K> bool is() const noexcept { return std::holds_alternative<K>(node); }
    template <class K> K* get_if() noexcept { return std::get_if<K>(&node); }
    template <class K> const K* get_if() const noexcept { return std::get_if<K>(&node); }
    template <class K> K& as() { return std::get<K>(node); }
    template <class K> const K& as() const { return std::get<K>(node); }

private:
    bool owns_statements() const noexcept;
    void dismantle() noexcept;
};

struct SpannedStmt {
    Stmt stmt;
    SourceSpan span;
};

// A list of plain statements as spanned statements, each copied with the span (0, 0).
Body wrap_plain(const std::vector<Stmt>& stmts);

// The statement lists directly inside one statement, in their fixed order: the body of
// WithSheet, For, ForEach, DoLoop and With; then_body then else_body of If; each arm's body then
// else_body of SelectCase; nothing for every other kind (Static and Block included).
std::vector<const Body*> nested_bodies(const Stmt& s);
std::vector<Body*> nested_bodies(Stmt& s);

// ---------------------------------------------------------------------------------------------
// Module records

// Passing mode of one parameter.
struct ParamMode {
    struct Implicit {};
    struct ByRef {};
    struct ByVal {};
    struct Optional { Box<Expr> default_value; /* optional */ };
    struct OptionalByVal { Box<Expr> default_value; /* optional */ };
    struct ParamArray {};
    std::variant<Implicit, ByRef, ByVal, Optional, OptionalByVal, ParamArray> mode;
};

struct SubDef {
    std::string name;
    std::optional<std::string> module;
    std::vector<std::string> params;
    std::vector<std::optional<std::string>> param_types;
    std::vector<ParamMode> param_modes;
    Visibility access = Visibility::Public;
    Body body;
};

struct FuncDef {
    std::string name;
    std::optional<std::string> module;
    std::vector<std::string> params;
    std::vector<std::optional<std::string>> param_types;
    std::vector<ParamMode> param_modes;
    std::optional<std::string> return_type;
    Visibility access = Visibility::Public;
    Body body;
};

struct PropertyDef {
    std::string name;
    std::optional<std::string> module;
    PropertyKind kind = PropertyKind::Get;
    std::vector<std::string> params;
    std::vector<std::optional<std::string>> param_types;
    std::vector<ParamMode> param_modes;
    std::optional<std::string> prop_type;
    Visibility access = Visibility::Public;
    Body body;
};

struct TypeDef {
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;  // (field name, type text)
    SourceSpan span;
};

struct ConstDef {
    std::string name;
    std::optional<std::string> type_name;
    Expr value;
    Visibility access = Visibility::Public;
};

struct ClassFieldDef {
    std::string name;
    std::optional<std::string> type_name;
    Visibility access = Visibility::Public;
    std::vector<ArrayDim> dims;
    bool is_array = false;
};

struct Program {
    std::vector<SubDef> subs;
    std::vector<FuncDef> funcs;
    std::vector<PropertyDef> properties;
    std::vector<TypeDef> types;
    std::vector<ClassFieldDef> class_fields;
    std::vector<ClassFieldDef> module_vars;
    std::vector<ConstDef> consts;
    std::vector<std::string> implements;
    // The procedures a Declare line names from an external library (lower case): a call of one
    // is refused by the sandbox.
    std::vector<std::string> external_procedures;
    std::vector<std::pair<std::string, SourceSpan>> warnings;
    std::optional<std::string> module_name;
    // The module's name as written (module_name may be lower-cased when the module is loaded):
    // what TypeName gives for an instance of a class module.
    std::optional<std::string> module_display_name;
    int64_t option_base = 0;
    bool is_class = false;
    bool option_explicit = false;
    OptionCompare option_compare = OptionCompare::Unspecified;
    // The module's DefInt I-N, DefStr S and the like: for each letter a..z, the built-in type
    // (lower case) of a variable beginning with it that nothing declares, created when the
    // module's code first assigns it; empty for Variant.
    std::array<std::string, 26> def_types{};
};

}  // namespace korvane::parser::ast
