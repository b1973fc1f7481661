// A compact text form of a formula tree for exact comparisons in tests: binary operators in
// full parentheses, unary minus as -(x), calls as NAME(args) (a bare name is a call without
// arguments, NAME()), empty arguments as _, references as written from their fields ($ flags
// and the raw sheet prefix included).
#pragma once
#include <sstream>
#include <string>

#include "formula/ast.hpp"
#include "types/variant.hpp"

namespace korvane::formula::testing {

// Columns count from 1, and 0 gives an empty string. For 702, 701 % 26 = 25 gives Z and 701 / 26 =
// 26 gives another Z: ZZ.
inline std::string letters(uint32_t col) {
    std::string s;
    while (col > 0) {
        uint32_t r = (col - 1) % 26;
        s.insert(s.begin(), static_cast<char>('A' + r));
        col = (col - 1) / 26;
    }
    return s;
}

// Column 3 and row 7 with only col_abs set give $C7.
inline std::string corner_text(const ast::CellCorner& c) {
    return (c.col_abs ? "$" : "") + letters(c.col) + (c.row_abs ? "$" : "") + std::to_string(c.row);
}

// Recurses through the children, so the grouping of the tree shows in the text: a product under a
// sum reads (1 + (2 * 3)).
inline std::string tree_text(const ast::FormulaExpr& e) {
    using ast::ExprKind;
    std::string prefix = e.sheet ? e.sheet->raw + "!" : "";
    switch (e.kind) {
        case ExprKind::Number: {
            std::ostringstream ss;
            // Seventeen significant digits keep two different doubles from printing alike;
            // expected texts must therefore write 0.1 as 0.10000000000000001.
            ss.precision(17);
            ss << e.number;
            return ss.str();
        }
        case ExprKind::Text: return "\"" + e.text + "\"";
        case ExprKind::Bool: return e.bool_value ? "TRUE" : "FALSE";
        case ExprKind::EmptyArg: return "_";
        case ExprKind::CellRef: return prefix + corner_text(e.start);
        case ExprKind::RangeRef:
            // Whole columns and whole rows print only their own axis, so values held in the other
            // fields of the corners do not show in a comparison.
            if (e.extent == ast::RefExtent::Columns)
                return prefix + (e.start.col_abs ? "$" : "") + letters(e.start.col) + ":" + (e.end.col_abs ? "$" : "") +
                       letters(e.end.col);
            if (e.extent == ast::RefExtent::Rows)
                return prefix + (e.start.row_abs ? "$" : "") + std::to_string(e.start.row) + ":" +
                       (e.end.row_abs ? "$" : "") + std::to_string(e.end.row);
            return prefix + corner_text(e.start) + ":" + corner_text(e.end);
        // Printed without quotes, which keeps the error #REF! distinct from a text spelling
        // "#REF!".
        case ExprKind::Error: return e.text;
        case ExprKind::Percent: return "%(" + tree_text(e.operand()) + ")";
        case ExprKind::Array: {
            std::string s = "{";
            for (size_t i = 0; i < e.children.size(); ++i) {
                // Children lie row after row: with four of them and array_cols 2, index 2 starts a
                // new row, giving {1,2;3,4}. array_cols must not be 0 once there are two children.
                if (i) s += i % e.array_cols == 0 ? ";" : ",";
                s += tree_text(e.children[i]);
            }
            return s + "}";
        }
        case ExprKind::Binary:
            return "(" + tree_text(e.left()) + " " + ast::binary_op_text(e.op) + " " + tree_text(e.right()) + ")";
        case ExprKind::Neg: return "-(" + tree_text(e.operand()) + ")";
        // Brackets and spaced colon set a range joined from two subtrees apart from a plain
        // RangeRef such as A1:B2.
        case ExprKind::RangeSpan: return "[" + tree_text(e.left()) + " : " + tree_text(e.right()) + "]";
        case ExprKind::SheetRunRef: return "3D(" + prefix + tree_text(e.area()) + ")";
        case ExprKind::Call:
        case ExprKind::LambdaCall: {
            // A LambdaCall has a tree as its callee, printed in full before the argument list.
            std::string s = e.kind == ExprKind::Call ? e.name() : tree_text(e.callee());
            s += "(";
            bool first = true;
            for (const auto& a : e.args()) {
                if (!first) s += ", ";
                first = false;
                s += tree_text(a);
            }
            return s + ")";
        }
        case ExprKind::Value: return "<" + (e.value ? e.value->debug() : std::string()) + ">";
    }
    return "?";
}

}  // namespace korvane::formula::testing
