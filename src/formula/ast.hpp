// The syntax tree of one worksheet formula.
//
// A plain owned tree: every node owns its children by value, there is no sharing and no back
// pointer, and the tree carries no evaluation state. One node type with a kind tag keeps the
// evaluator's dispatch a single switch; the payload fields a kind does not use stay at their
// defaults.
//
// One more kind never comes from formula text: Value holds a value that was evaluated
// elsewhere (the VBA WorksheetFunction bridge hands VBA values to the worksheet functions
// this way), so that every function runs over values with their shape through the same
// argument expressions as over formula text.
//
// Trees can be half a million levels deep before the shape check refuses them (a one-megabyte
// "1+1+...+1"), so destruction, copying and equality walk the tree with an explicit stack and
// never recurse natively.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::types {
class Variant;
}

namespace korvane::formula::ast {

// The node kinds; the numeric value is the case number.
enum class ExprKind : uint8_t {
    Number = 0,      // `number`: a non-negative float as the parser makes it
    Text = 1,        // `text`: a string literal's content, quotes removed, "" reduced to "
    Bool = 2,        // `bool_value`
    EmptyArg = 3,    // an argument left empty between commas or before ")"
    CellRef = 4,     // `sheet`, `start` (the one corner)
    RangeRef = 5,    // `sheet` (shared by both corners), `start` and `end` as written
    Binary = 6,      // `op`, children [left, right]
    Neg = 7,         // children [operand]: unary minus
    Call = 8,        // `text`: upper-case name; children: the arguments
    LambdaCall = 9,  // children [callee (the LAMBDA Call), invocation arguments...]
    Error = 10,      // `text`: an error literal in upper case ("#N/A", "#REF!", "#SPILL!", ...)
    Percent = 11,    // children [operand]: postfix "%", the operand divided by 100
    Array = 12,      // `array_cols`; children: the elements row by row (literals only)
    Value = 13,      // `value`: an evaluated value, returned as it is (never parsed from text)
    RangeSpan = 14,  // children [left, right]: the range operator "a:b" between references that
                     // are computed or carry their own prefixes (A1:INDEX(A:A,3)); it denotes
                     // the smallest rectangle covering both sides. "A1:B2" stays a RangeRef.
    SheetRunRef = 15,  // `sheet` (a prefix naming a run of sheets, Jan:Dec!), children [area]:
                       // a reference across the sheets from the prefix's first to its last in
                       // tab order, either may come first (a 3-D reference); the area is a
                       // CellRef or RangeRef without prefix, the cells read on every sheet.
};

// The name of a Call that never comes from formula text (no function name holds a space): the
// areas of a run of sheets as one argument, its children the one-sheet references in tab
// order. Functions that read one reference argument as a list of cells (LARGE's array, RANK's
// reference, SUBTOTAL's and AGGREGATE's references) read every area of it in turn; anywhere
// else it is #VALUE!, as the run itself would be.
inline constexpr std::string_view kSheetRunAreas = "SHEET RUN AREAS";

// The name of the Call the parser builds for a reference union written in parentheses,
// "(A1:B2,D1:E2)": its children the areas in the order written. AREAS counts them, INDEX's area
// number picks one, and the functions that read a reference argument as a list of cells read
// every area in turn, as for a run of sheets; anywhere else it is #VALUE!.
inline constexpr std::string_view kReferenceUnion = "REFERENCE UNION";

// The mark before the name of an optional LAMBDA parameter, written _xlop.x in files ([x] to the
// user): the parameter's Call node holds "_XLOP.X". A call that leaves it out binds it as
// omitted (ISOMITTED), and the LAMBDA helpers count only the parameters without it as required.
inline constexpr std::string_view kOptionalParameterMark = "_XLOP.";

// What a RangeRef spans: the rectangle between its corners, or whole columns ("A:C", the
// corners' rows are 1 and the last row) or whole rows ("1:3", the corners' columns are 1 and
// the last column).
enum class RefExtent : uint8_t { Cells = 0, Columns = 1, Rows = 2 };

enum class BinaryOp : uint8_t {
    Add = 0,     // +
    Sub = 1,     // -
    Mul = 2,     // *
    Div = 3,     // /
    Eq = 4,      // =
    Ne = 5,      // <>
    Lt = 6,      // <
    Le = 7,      // <=
    Gt = 8,      // >
    Ge = 9,      // >=
    Concat = 10, // &
    Pow = 11,    // ^
};

// The operator's text ("+", "<>", "&", ...).
const char* binary_op_text(BinaryOp op) noexcept;
// "Number", "Text", ... for diagnostics and kvtool output.
const char* expr_kind_name(ExprKind k) noexcept;

// The sheet prefix of a reference. A prefix naming a run of sheets (Jan:Dec!, 'Jan 2026:Dec
// 2026'!) has `last`: `name` is then the first sheet as written and `last` the other end.
struct SheetQualifier {
    std::string raw;     // as written, without the "!": 'It''s' keeps its quotes, doubled quote kept
    std::string name;    // the sheet name denoted: quotes removed, '' reduced to '
    uint64_t start = 0;  // character position of the prefix's first character
    uint64_t end = 0;    // character position just after the prefix (the "!")
    std::optional<std::string> last;  // a run of sheets: the sheet at its other end

    SheetQualifier clone() const { return *this; }
    bool eq(const SheetQualifier& o) const { return *this == o; }
    bool operator==(const SheetQualifier&) const = default;
};

// One corner of a reference exactly as written: coordinates are not checked against the
// sheet's bounds (row 0 and columns past 16,384 are kept; column letters saturate at
// 4,294,967,295), and a range's corners are not ordered.
struct CellCorner {
    uint32_t col = 0;
    uint32_t row = 0;
    bool col_abs = false;  // "$" before the column letters
    bool row_abs = false;  // "$" before the row digits
    bool operator==(const CellCorner&) const = default;
};

// Owner of a Value node's value; the deleter lives in ast.cpp so that this header needs only
// the declaration of Variant.
struct ValueDeleter {
    void operator()(types::Variant* v) const noexcept;
};
using ValuePtr = std::unique_ptr<types::Variant, ValueDeleter>;

class FormulaExpr {
public:
    ExprKind kind = ExprKind::EmptyArg;
    BinaryOp op = BinaryOp::Add;  // Binary
    bool bool_value = false;      // Bool
    // Whether this subtree holds a reference with a sheet prefix. Computed when the node is
    // built through the factories below; code that edits a tree in place calls
    // refresh_sheet_ref_flags afterwards. Takes no part in equality.
    bool has_sheet_ref = false;
    RefExtent extent = RefExtent::Cells;  // RangeRef
    uint32_t array_cols = 0;              // Array: elements per row (at least 1)
    CellCorner start;             // CellRef: its corner; RangeRef: the first corner
    CellCorner end;               // RangeRef: the second corner
    double number = 0.0;          // Number
    std::string text;             // Text: the content; Call: the upper-case name; CellRef,
                                  // RangeRef: "#" where it stands for a spill (A1#) resolved
                                  // from its anchor (see resolve_spill_refs), else empty
    std::unique_ptr<SheetQualifier> sheet;  // CellRef, RangeRef: the prefix, when written
    ValuePtr value;                         // Value: the value
    std::vector<FormulaExpr> children;      // see ExprKind

    FormulaExpr() = default;
    // Leaves (most nodes) are destroyed in place; a node with children hands them to the
    // iterative walk.
    ~FormulaExpr() {
        if (!children.empty()) release_children();
    }
    FormulaExpr(const FormulaExpr& other);
    FormulaExpr& operator=(const FormulaExpr& other);
    FormulaExpr(FormulaExpr&& other) noexcept = default;
    FormulaExpr& operator=(FormulaExpr&& other) noexcept {
        if (this != &other) {
            // The old children stay alive until the end, since `other` may be one of them (or
            // lie below one); `old` hands them to the iterative walk when it goes.
            FormulaExpr old;
            old.children.swap(children);
            kind = other.kind;
            op = other.op;
            bool_value = other.bool_value;
            has_sheet_ref = other.has_sheet_ref;
            extent = other.extent;
            array_cols = other.array_cols;
            start = other.start;
            end = other.end;
            number = other.number;
            text = std::move(other.text);
            sheet = std::move(other.sheet);
            value = std::move(other.value);
            children = std::move(other.children);
        }
        return *this;
    }
    void swap(FormulaExpr& other) noexcept;

    // Factories; each sets has_sheet_ref from its own prefix and its children's flags.
    static FormulaExpr make_number(double v);
    static FormulaExpr make_text(std::string s);
    static FormulaExpr make_bool(bool v);
    static FormulaExpr make_empty_arg();
    static FormulaExpr make_cell_ref(std::optional<SheetQualifier> sheet, CellCorner corner);
    static FormulaExpr make_range_ref(std::optional<SheetQualifier> sheet, CellCorner first, CellCorner second);
    static FormulaExpr make_binary(BinaryOp op, FormulaExpr left, FormulaExpr right);
    static FormulaExpr make_neg(FormulaExpr operand);
    static FormulaExpr make_call(std::string upper_name, std::vector<FormulaExpr> args);
    static FormulaExpr make_lambda_call(FormulaExpr callee, std::vector<FormulaExpr> args);
    static FormulaExpr make_error(std::string upper_text);
    static FormulaExpr make_percent(FormulaExpr operand);
    // `elements` row by row; their count is a multiple of `cols` (at least 1).
    static FormulaExpr make_array(uint32_t cols, std::vector<FormulaExpr> elements);
    // A whole-column or whole-row range: the corners as the parser builds them (see RefExtent).
    static FormulaExpr make_whole_range_ref(std::optional<SheetQualifier> sheet, CellCorner first, CellCorner second,
                                            RefExtent extent);
    // A node that evaluates to `v` (an Array keeps its shape).
    static FormulaExpr make_value(types::Variant v);
    // The range operator between two reference expressions.
    static FormulaExpr make_range_span(FormulaExpr left, FormulaExpr right);
    // A reference across a run of sheets: `sheet` has `last`; `area` is a CellRef or RangeRef
    // (its own prefix, if any, is dropped).
    static FormulaExpr make_sheet_run_ref(SheetQualifier sheet, FormulaExpr area);

    // Case accessors (the caller has checked `kind`).
    const FormulaExpr& left() const { return children[0]; }      // Binary, RangeSpan
    const FormulaExpr& right() const { return children[1]; }     // Binary, RangeSpan
    const FormulaExpr& operand() const { return children[0]; }   // Neg, Percent
    const FormulaExpr& callee() const { return children[0]; }    // LambdaCall
    const FormulaExpr& area() const { return children[0]; }      // SheetRunRef
    const std::string& name() const { return text; }             // Call
    // Call: every child; LambdaCall: the invocation arguments (children after the callee).
    std::span<const FormulaExpr> args() const {
        if (kind == ExprKind::LambdaCall) return std::span<const FormulaExpr>(children).subspan(1);
        return children;
    }
    bool is_ref() const noexcept { return kind == ExprKind::CellRef || kind == ExprKind::RangeRef; }
    // A Call without parentheses and a Call with "()" are the same node (NOW and NOW()).
    bool is_bare_name() const noexcept { return kind == ExprKind::Call && children.empty(); }
    // A list of areas read as one reference argument: a reference union or a run of sheets.
    bool is_area_list() const noexcept {
        return kind == ExprKind::Call && (text == kReferenceUnion || text == kSheetRunAreas);
    }

    FormulaExpr clone() const { return *this; }
    // Structural equality over every field (not has_sheet_ref); Number compares as IEEE floats,
    // so a not-a-number is unequal to itself.
    bool eq(const FormulaExpr& other) const;
    friend bool operator==(const FormulaExpr& a, const FormulaExpr& b) { return a.eq(b); }

    // Recomputes has_sheet_ref for this node from its own prefix and its children's flags.
    void refresh_sheet_ref() noexcept;

private:
    void copy_payload_from(const FormulaExpr& o);
    // Destroys the children without native recursion through grandchildren.
    void release_children() noexcept;
};

// Recomputes has_sheet_ref over a whole tree (post-order, without native recursion), for code
// that rewrote references of a tree in place.
void refresh_sheet_ref_flags(FormulaExpr& root);

}  // namespace korvane::formula::ast
