/*
 * Builds, copies, compares and destroys the nodes of a formula's syntax tree. The factories move
 * finished children into a new node and set has_sheet_ref from its prefix or the children's flags,
 * so a tree grows from the leaves up. Copying, equality, the flag refresh and the destructor's
 * helper keep their pending nodes in a heap-held list in place of native recursion. Copying and
 * equality handle each node's own fields through copy_payload_from and same_payload, and deal with
 * the children separately.
 */
#include "formula/ast.hpp"

#include <utility>

#include "types/variant.hpp"

namespace korvane::formula::ast {

const char* binary_op_text(BinaryOp op) noexcept {
    switch (op) {
        case BinaryOp::Add: return "+";
        case BinaryOp::Sub: return "-";
        case BinaryOp::Mul: return "*";
        case BinaryOp::Div: return "/";
        case BinaryOp::Eq: return "=";
        case BinaryOp::Ne: return "<>";
        case BinaryOp::Lt: return "<";
        case BinaryOp::Le: return "<=";
        case BinaryOp::Gt: return ">";
        case BinaryOp::Ge: return ">=";
        case BinaryOp::Concat: return "&";
        case BinaryOp::Pow: return "^";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that checks enum switches can point out an operator added without a text.
    return "?";
}

const char* expr_kind_name(ExprKind k) noexcept {
    switch (k) {
        case ExprKind::Number: return "Number";
        case ExprKind::Text: return "Text";
        case ExprKind::Bool: return "Bool";
        case ExprKind::EmptyArg: return "EmptyArg";
        case ExprKind::CellRef: return "CellRef";
        case ExprKind::RangeRef: return "RangeRef";
        case ExprKind::Binary: return "Binary";
        case ExprKind::Neg: return "Neg";
        case ExprKind::Call: return "Call";
        case ExprKind::LambdaCall: return "LambdaCall";
        case ExprKind::Error: return "Error";
        case ExprKind::Percent: return "Percent";
        case ExprKind::Array: return "Array";
        case ExprKind::Value: return "Value";
        case ExprKind::RangeSpan: return "RangeSpan";
        case ExprKind::SheetRunRef: return "SheetRunRef";
    }
    return "?";
}

// Variant is a complete type here through types/variant.hpp, so delete runs its destructor; where
// it is only declared, delete could not do so reliably.
void ValueDeleter::operator()(types::Variant* v) const noexcept { delete v; }

// Destroying a node must never destroy a node that still has grandchildren through native
// recursion: child lists are detached onto an explicit work list, so the native stack stays
// flat whatever the tree's depth. Nodes whose children are all leaves take the plain path.
void FormulaExpr::release_children() noexcept {
    bool deep = false;
    for (const FormulaExpr& c : children) {
        if (!c.children.empty()) {
            deep = true;
            break;
        }
    }
    // The children are then all leaves, so the vector's own destruction goes one level down and
    // stops there.
    if (!deep) return;
    std::vector<std::vector<FormulaExpr>> pending;
    pending.push_back(std::move(children));
    // For Neg(Neg(Neg(1))), the root's list [Neg] is taken first, then the [Neg] below it, then
    // [1]. Each round frees one list whose nodes have already given up their children.
    while (!pending.empty()) {
        // Moved out into a local, because the pushes in the loop below may reallocate `pending`
        // while the nodes of this list are still being read.
        std::vector<FormulaExpr> level = std::move(pending.back());
        pending.pop_back();
        for (FormulaExpr& c : level) {
            if (!c.children.empty()) pending.push_back(std::move(c.children));
        }
        // Every node of `level` now has no children: destroying them recurses no further.
    }
}

// Copies every field except the children, which the caller handles. The prefix and the value are
// cloned, since each node is their sole owner, and a null one stays null. A new field must be
// added here, in swap and in the header's move assignment, or copies and assignments lose it.
void FormulaExpr::copy_payload_from(const FormulaExpr& o) {
    kind = o.kind;
    op = o.op;
    bool_value = o.bool_value;
    has_sheet_ref = o.has_sheet_ref;
    extent = o.extent;
    array_cols = o.array_cols;
    start = o.start;
    end = o.end;
    number = o.number;
    text = o.text;
    sheet = o.sheet ? std::make_unique<SheetQualifier>(*o.sheet) : nullptr;
    value = o.value ? ValuePtr(new types::Variant(*o.value)) : nullptr;
}

// Walks source and copy in step: each pair on the list has its payload copied already and only its
// children left to do.
FormulaExpr::FormulaExpr(const FormulaExpr& other) {
    copy_payload_from(other);
    std::vector<std::pair<const FormulaExpr*, FormulaExpr*>> work;
    work.emplace_back(&other, this);
    while (!work.empty()) {
        // Taken by value, since pop_back destroys the entry.
        auto [src, dst] = work.back();
        work.pop_back();
        if (src->children.empty()) continue;
        // Sized once, so the addresses pushed below stay valid.
        dst->children.resize(src->children.size());
        for (size_t i = 0; i < src->children.size(); ++i) {
            dst->children[i].copy_payload_from(src->children[i]);
            work.emplace_back(&src->children[i], &dst->children[i]);
        }
    }
}

// The full copy is made before this node changes, so a failed allocation leaves it as it was, and
// `other` may be one of its own descendants. The old contents end up in `tmp` and are destroyed
// with it.
FormulaExpr& FormulaExpr::operator=(const FormulaExpr& other) {
    if (this != &other) {
        FormulaExpr tmp(other);
        swap(tmp);
    }
    return *this;
}

// Exchanges values and pointers without allocating, so it cannot fail halfway. A field left out
// would keep its old value after a copy assignment.
void FormulaExpr::swap(FormulaExpr& o) noexcept {
    std::swap(kind, o.kind);
    std::swap(op, o.op);
    std::swap(bool_value, o.bool_value);
    std::swap(has_sheet_ref, o.has_sheet_ref);
    std::swap(extent, o.extent);
    std::swap(array_cols, o.array_cols);
    std::swap(start, o.start);
    std::swap(end, o.end);
    std::swap(number, o.number);
    text.swap(o.text);
    sheet.swap(o.sheet);
    value.swap(o.value);
    children.swap(o.children);
}

namespace {

// Two absent prefixes are equal, an absent and a present one are not. Two present ones must agree
// in every field, so the same sheet written with and without quotes, or at another character
// position, compares unequal.
bool same_qualifier(const std::unique_ptr<SheetQualifier>& a, const std::unique_ptr<SheetQualifier>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

// Compares what one node holds besides its children (the children's count included).
bool same_payload(const FormulaExpr& a, const FormulaExpr& b) {
    // The count check also protects eq, which indexes both child lists by the first node's count.
    if (a.kind != b.kind || a.children.size() != b.children.size()) return false;
    switch (a.kind) {
        case ExprKind::Number: return a.number == b.number;
        case ExprKind::Text: return a.text == b.text;
        case ExprKind::Bool: return a.bool_value == b.bool_value;
        case ExprKind::EmptyArg: return true;
        case ExprKind::CellRef: return a.start == b.start && same_qualifier(a.sheet, b.sheet);
        case ExprKind::RangeRef:
            return a.start == b.start && a.end == b.end && a.extent == b.extent && same_qualifier(a.sheet, b.sheet);
        case ExprKind::Binary: return a.op == b.op;
        case ExprKind::Error: return a.text == b.text;
        case ExprKind::Percent: return true;
        case ExprKind::RangeSpan: return true;
        case ExprKind::SheetRunRef: return same_qualifier(a.sheet, b.sheet);
        case ExprKind::Array: return a.array_cols == b.array_cols;
        case ExprKind::Neg: return true;
        case ExprKind::Call: return a.text == b.text;
        case ExprKind::LambdaCall: return true;
        // A Value node holding no value is unequal to every node, itself included.
        case ExprKind::Value: return a.value && b.value && *a.value == *b.value;
    }
    return false;
}

}  // namespace

// Pairs are taken from the end of the list, so later children are compared before earlier ones;
// the result does not depend on that order. The first mismatch ends the walk, and children are
// paired only after same_payload has found their counts equal.
bool FormulaExpr::eq(const FormulaExpr& other) const {
    std::vector<std::pair<const FormulaExpr*, const FormulaExpr*>> work;
    work.emplace_back(this, &other);
    while (!work.empty()) {
        auto [a, b] = work.back();
        work.pop_back();
        if (!same_payload(*a, *b)) return false;
        for (size_t i = 0; i < a->children.size(); ++i) work.emplace_back(&a->children[i], &b->children[i]);
    }
    return true;
}

// Looks only one level down, so the children's flags must already be right. Kinds other than
// references and sheet runs get the flag from their children alone.
void FormulaExpr::refresh_sheet_ref() noexcept {
    bool has = (is_ref() || kind == ExprKind::SheetRunRef) && sheet != nullptr;
    for (const FormulaExpr& c : children) has = has || c.has_sheet_ref;
    has_sheet_ref = has;
}

void refresh_sheet_ref_flags(FormulaExpr& root) {
    // Post-order: a node is refreshed after all of its children.
    std::vector<std::pair<FormulaExpr*, bool>> work;
    // The bool tells whether the node's children have been pushed. For Neg over a prefixed
    // CellRef, Neg is marked and the CellRef pushed above it; the CellRef is refreshed to true and
    // popped, then Neg comes up again and takes the flag from it.
    work.emplace_back(&root, false);
    while (!work.empty()) {
        auto& [node, expanded] = work.back();
        if (expanded || node->children.empty()) {
            node->refresh_sheet_ref();
            work.pop_back();
            continue;
        }
        // Marked before the pushes, so that when this entry is next on top its children are done
        // and it is refreshed, not expanded again.
        expanded = true;
        FormulaExpr* n = node;  // the reference above dies with the next push
        for (FormulaExpr& c : n->children) work.emplace_back(&c, false);
    }
}

FormulaExpr FormulaExpr::make_number(double v) {
    FormulaExpr e;
    e.kind = ExprKind::Number;
    e.number = v;
    return e;
}

FormulaExpr FormulaExpr::make_text(std::string s) {
    FormulaExpr e;
    e.kind = ExprKind::Text;
    e.text = std::move(s);
    return e;
}

FormulaExpr FormulaExpr::make_bool(bool v) {
    FormulaExpr e;
    e.kind = ExprKind::Bool;
    e.bool_value = v;
    return e;
}

// A default-constructed node already has kind EmptyArg.
FormulaExpr FormulaExpr::make_empty_arg() { return FormulaExpr(); }

FormulaExpr FormulaExpr::make_cell_ref(std::optional<SheetQualifier> sheet, CellCorner corner) {
    FormulaExpr e;
    e.kind = ExprKind::CellRef;
    e.start = corner;
    if (sheet) e.sheet = std::make_unique<SheetQualifier>(std::move(*sheet));
    e.has_sheet_ref = e.sheet != nullptr;
    return e;
}

FormulaExpr FormulaExpr::make_range_ref(std::optional<SheetQualifier> sheet, CellCorner first, CellCorner second) {
    FormulaExpr e;
    e.kind = ExprKind::RangeRef;
    e.start = first;
    e.end = second;
    if (sheet) e.sheet = std::make_unique<SheetQualifier>(std::move(*sheet));
    e.has_sheet_ref = e.sheet != nullptr;
    return e;
}

FormulaExpr FormulaExpr::make_binary(BinaryOp op, FormulaExpr left, FormulaExpr right) {
    FormulaExpr e;
    e.kind = ExprKind::Binary;
    e.op = op;
    // Reading the two flags is enough, since each already covers its whole subtree; nothing below
    // is visited.
    e.has_sheet_ref = left.has_sheet_ref || right.has_sheet_ref;
    e.children.reserve(2);
    e.children.push_back(std::move(left));
    e.children.push_back(std::move(right));
    return e;
}

FormulaExpr FormulaExpr::make_neg(FormulaExpr operand) {
    FormulaExpr e;
    e.kind = ExprKind::Neg;
    e.has_sheet_ref = operand.has_sheet_ref;
    e.children.push_back(std::move(operand));
    return e;
}

FormulaExpr FormulaExpr::make_call(std::string upper_name, std::vector<FormulaExpr> args) {
    FormulaExpr e;
    e.kind = ExprKind::Call;
    e.text = std::move(upper_name);
    e.children = std::move(args);
    // Reads the flags from e.children, so it must come after the arguments have been moved in.
    e.refresh_sheet_ref();
    return e;
}

// The callee goes in at index 0, ahead of the arguments, because callee() reads that place and
// args() skips it: two arguments give three children.
FormulaExpr FormulaExpr::make_lambda_call(FormulaExpr callee, std::vector<FormulaExpr> args) {
    FormulaExpr e;
    e.kind = ExprKind::LambdaCall;
    e.children.reserve(args.size() + 1);
    e.children.push_back(std::move(callee));
    for (FormulaExpr& a : args) e.children.push_back(std::move(a));
    e.refresh_sheet_ref();
    return e;
}

FormulaExpr FormulaExpr::make_range_span(FormulaExpr left, FormulaExpr right) {
    FormulaExpr e;
    e.kind = ExprKind::RangeSpan;
    e.has_sheet_ref = left.has_sheet_ref || right.has_sheet_ref;
    e.children.reserve(2);
    e.children.push_back(std::move(left));
    e.children.push_back(std::move(right));
    return e;
}

FormulaExpr FormulaExpr::make_sheet_run_ref(SheetQualifier sheet, FormulaExpr area) {
    FormulaExpr e;
    e.kind = ExprKind::SheetRunRef;
    // The run's prefix on the outer node is the only one that counts. The area's flag is cleared
    // along with its prefix, which keeps it equal to what refresh_sheet_ref would compute.
    area.sheet.reset();
    area.has_sheet_ref = false;
    e.sheet = std::make_unique<SheetQualifier>(std::move(sheet));
    e.has_sheet_ref = true;
    e.children.push_back(std::move(area));
    return e;
}

FormulaExpr FormulaExpr::make_error(std::string upper_text) {
    FormulaExpr e;
    e.kind = ExprKind::Error;
    e.text = std::move(upper_text);
    return e;
}

FormulaExpr FormulaExpr::make_percent(FormulaExpr operand) {
    FormulaExpr e;
    e.kind = ExprKind::Percent;
    e.has_sheet_ref = operand.has_sheet_ref;
    e.children.push_back(std::move(operand));
    return e;
}

// Stores `cols` unchecked; the row count is implied by the elements, so 6 elements with `cols` 3
// make 2 rows.
FormulaExpr FormulaExpr::make_array(uint32_t cols, std::vector<FormulaExpr> elements) {
    FormulaExpr e;
    e.kind = ExprKind::Array;
    e.array_cols = cols;
    e.children = std::move(elements);
    e.refresh_sheet_ref();
    return e;
}

// Only tags the range: the corners are kept as passed, so the caller must already have filled in
// the full span of rows or columns.
FormulaExpr FormulaExpr::make_whole_range_ref(std::optional<SheetQualifier> sheet, CellCorner first, CellCorner second,
                                              RefExtent extent) {
    FormulaExpr e = make_range_ref(std::move(sheet), first, second);
    e.extent = extent;
    return e;
}

FormulaExpr FormulaExpr::make_value(types::Variant v) {
    FormulaExpr e;
    e.kind = ExprKind::Value;
    e.value = ValuePtr(new types::Variant(std::move(v)));
    return e;
}

}  // namespace korvane::formula::ast
