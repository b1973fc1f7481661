// Tree walks over formula trees for the workbook operations: qualified references, defined
// names, their expansion, and the references a formula reads.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/unicode.hpp"
#include "formula/eval/function_names.hpp"
#include "formula/parser.hpp"
#include "formula/workbook/workbook.hpp"
#include "types/a1.hpp"

namespace korvane::formula::workbook {

using ast::ExprKind;

namespace {

// Deeper trees than the parser builds can only come from code; refuse them rather than
// exhaust the stack.
constexpr uint32_t kMaxWalkDepth = 4096;

// Children in visiting order: a Binary's left before its right, a Call's arguments, a
// LambdaCall's callee before its arguments; literals and references have none.
template <class Visit>
bool walk_preorder(const FormulaExpr& root, Visit&& visit) {
    std::vector<const FormulaExpr*> stack{&root};
    while (!stack.empty()) {
        const FormulaExpr* e = stack.back();
        stack.pop_back();
        if (visit(*e)) return true;
        for (size_t i = e->children.size(); i-- > 0;) stack.push_back(&e->children[i]);
    }
    return false;
}

}  // namespace

std::optional<std::string> defined_name_key(const FormulaExpr& e) {
    if (e.kind == ExprKind::CellRef) {
        // A cell past the last row (A1048577; the parser reads letters past the last column
        // as a name already).
        if (e.sheet || e.start.col_abs || e.start.row_abs) return std::nullopt;
        if (e.start.col <= types::kMaxCols && e.start.row <= types::kMaxRows) return std::nullopt;
        std::string key = unicode::ascii_lower(types::col_letters(e.start.col));
        key += std::to_string(e.start.row);
        return key;
    }
    if (e.kind != ExprKind::Call) return std::nullopt;
    // A call with arguments names a LAMBDA that a defined name holds (twice(4)) only when no
    // worksheet function has that name.
    if (!e.children.empty() && (e.is_area_list() || eval::function_index(e.name()) >= 0)) return std::nullopt;
    return unicode::ascii_lower(e.name());
}

namespace {

const std::string* lookup_name(const FormulaExpr& e, const NameTable& global, const NameTable* local) {
    const auto name = defined_name_key(e);
    if (!name) return nullptr;
    const std::string& key = *name;
    if (local) {
        if (auto it = local->find(key); it != local->end()) return &it->second;
    }
    if (auto it = global.find(key); it != global.end()) return &it->second;
    return nullptr;
}


// A name as the tree holds it, for messages: upper case, a cell past the last row as letters
// and digits.
std::string written_name(const FormulaExpr& named) {
    if (named.kind == ExprKind::CellRef) return types::col_letters(named.start.col) + std::to_string(named.start.row);
    return named.name();
}

// Whether the node is a LAMBDA, a function that a defined name may hold.
bool is_lambda(const FormulaExpr& e) {
    return e.kind == ExprKind::Call && !e.children.empty() && e.name() == "LAMBDA";
}

Result<FormulaExpr> definition_tree(const FormulaExpr& named, const std::string& definition) {
    if (definition.find('!') == std::string::npos) {
        // Absolute markers mean nothing without a sheet; the A1 reader would count them as
        // column letters. Only letters, digits and one colon make an address: the A1 reader
        // takes any characters before the digits as a column, which would read "Rate*12" as a
        // cell.
        std::string plain;
        for (char c : definition)
            if (c != '$') plain.push_back(c);
        const bool address_shaped = std::all_of(plain.begin(), plain.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':';
        });
        if (auto range = address_shaped ? types::parse_range_addr(plain) : std::nullopt) {
            ast::CellCorner first{range->first.col, range->first.row, false, false};
            ast::CellCorner second{range->second.col, range->second.row, false, false};
            return FormulaExpr::make_range_ref(std::nullopt, first, second);
        }
    }
    auto parsed = parser::parse_with_refs(definition);
    if (!parsed) {
        return fail("named range has an invalid address: " + written_name(named));
    }
    return std::move(parsed->expr);
}

// A definition may use other names (a dynamic range whose height is another name); those are
// expanded in turn. A name met again inside its own expansion is a cycle, and the nodes that
// definitions add are bounded so that names built from other names twice over cannot grow one
// formula without limit.
constexpr size_t kMaxExpandedNodes = 100'000;

struct Expansion {
    const NameTable& global;
    const NameTable* local;
    std::vector<std::string> active;  // the names being expanded, outermost first
    size_t nodes = 0;
};

size_t node_count(const FormulaExpr& e) {
    size_t n = 0;
    walk_preorder(e, [&](const FormulaExpr&) {
        ++n;
        return false;
    });
    return n;
}

Result<FormulaExpr> expand(FormulaExpr expr, Expansion& x, uint32_t depth);

Result<FormulaExpr> expand_definition(const FormulaExpr& named, const std::string& definition, Expansion& x,
                                      uint32_t depth) {
    auto tree = definition_tree(named, definition);
    if (!tree) return tree;
    x.nodes += node_count(*tree);
    if (x.nodes > kMaxExpandedNodes) return fail("Formula is too large after expanding its defined names");
    const std::string key = defined_name_key(named).value_or(std::string());
    if (std::find(x.active.begin(), x.active.end(), key) != x.active.end())
        return fail("defined name refers to itself: " + written_name(named));
    x.active.push_back(key);
    auto out = expand(std::move(*tree), x, depth + 1);
    x.active.pop_back();
    return out;
}

Result<FormulaExpr> expand(FormulaExpr expr, Expansion& x, uint32_t depth) {
    if (depth > kMaxWalkDepth) return fail("Formula is nested too deeply to evaluate");
    switch (expr.kind) {
        case ExprKind::Binary:
        case ExprKind::Neg:
        case ExprKind::Percent:
        case ExprKind::RangeSpan:
        case ExprKind::Call: {
            const std::string* def = expr.kind == ExprKind::Call ? lookup_name(expr, x.global, x.local) : nullptr;
            if (def && expr.children.empty()) {
                // A name holding a LAMBDA without parameters is a call of it (seven() where
                // seven is LAMBDA(7)); one with parameters stays the LAMBDA, for the
                // functions that take one (MAP(A1:A3, twice)).
                auto tree = expand_definition(expr, *def, x, depth);
                if (tree && is_lambda(*tree) && tree->children.size() == 1)
                    return FormulaExpr::make_lambda_call(std::move(*tree), {});
                return tree;
            }
            for (FormulaExpr& child : expr.children) {
                auto e = expand(std::move(child), x, depth + 1);
                if (!e) return e;
                child = std::move(*e);
            }
            expr.refresh_sheet_ref();
            if (def) {
                // A name called with arguments (twice(4)) calls the LAMBDA it holds; a name
                // holding anything else stays a call of an unknown function (#NAME?).
                auto tree = expand_definition(expr, *def, x, depth);
                if (!tree) return tree;
                if (is_lambda(*tree)) return FormulaExpr::make_lambda_call(std::move(*tree), std::move(expr.children));
            }
            return expr;
        }
        case ExprKind::CellRef: {
            const std::string* def = lookup_name(expr, x.global, x.local);
            if (!def) return expr;
            return expand_definition(expr, *def, x, depth);
        }
        default: return expr;
    }
}

}  // namespace

std::string fold_sheet_key(std::string_view key) {
    for (unsigned char c : key)
        if (c >= 0x80) return unicode::to_lower(key);
    return unicode::ascii_lower(key);
}

bool contains_qualified_ref(const FormulaExpr& expr) {
    return walk_preorder(expr, [](const FormulaExpr& e) {
        return (e.is_ref() && e.sheet != nullptr) || e.kind == ExprKind::SheetRunRef;
    });
}

bool builds_references(const FormulaExpr& expr) {
    return walk_preorder(expr, [](const FormulaExpr& e) {
        return e.kind == ExprKind::Call && (e.name() == "INDIRECT" || e.name() == "OFFSET");
    });
}

bool calls_indirect(const FormulaExpr& expr) {
    return walk_preorder(expr, [](const FormulaExpr& e) { return e.kind == ExprKind::Call && e.name() == "INDIRECT"; });
}

std::optional<eval::CellBlock> range_span_cover(const FormulaExpr& span) {
    std::optional<eval::CellBlock> cover;
    walk_preorder(span, [&](const FormulaExpr& e) {
        if (!e.is_ref()) return false;
        const eval::CellBlock b = e.kind == ExprKind::CellRef
                                      ? eval::CellBlock{e.start.row, e.start.col, e.start.row, e.start.col}
                                      : eval::CellBlock::spanning(e.start.row, e.start.col, e.end.row, e.end.col);
        if (!cover) {
            cover = b;
        } else {
            cover->top = std::min(cover->top, b.top);
            cover->left = std::min(cover->left, b.left);
            cover->bottom = std::max(cover->bottom, b.bottom);
            cover->right = std::max(cover->right, b.right);
        }
        return false;
    });
    return cover;
}

bool measured_reference(const FormulaExpr& call, const FormulaExpr& child) {
    // A spill's reference (ROWS(A1#)) changes with its anchor's array: it stays a dependency.
    if (call.kind != ExprKind::Call || !child.is_ref() || child.text == "#") return false;
    const std::string& name = call.name();
    return name == "ROW" || name == "COLUMN" || name == "ROWS" || name == "COLUMNS" || name == "AREAS";
}

bool contains_named_range(const FormulaExpr& expr, const NameTable& global, const NameTable* local) {
    return walk_preorder(expr, [&](const FormulaExpr& e) { return lookup_name(e, global, local) != nullptr; });
}

Result<FormulaExpr> expand_named_ranges(FormulaExpr expr, const NameTable& global, const NameTable* local) {
    Expansion x{global, local, {}, 0};
    return expand(std::move(expr), x, 0);
}

void collect_dependencies(const FormulaExpr& expr, std::string_view own_sheet, std::vector<CellDependency>& cells,
                          std::vector<RangeDependency>& ranges) {
    std::string own_folded;
    bool own_ready = false;
    auto sheet_of = [&](const FormulaExpr& ref) -> std::string {
        if (ref.sheet) return fold_sheet_key(ref.sheet->name);
        if (!own_ready) {
            own_folded = fold_sheet_key(own_sheet);
            own_ready = true;
        }
        return own_folded;
    };
    // The references whose formulas ISFORMULA and FORMULATEXT read.
    const auto reads_formula = [](const FormulaExpr& call, const FormulaExpr& child) {
        return call.kind == ExprKind::Call && (child.kind == ExprKind::CellRef || child.kind == ExprKind::RangeRef) &&
               (call.name() == "ISFORMULA" || call.name() == "FORMULATEXT");
    };
    std::vector<std::pair<const FormulaExpr*, bool>> stack{{&expr, false}};
    while (!stack.empty()) {
        const auto [node, formula_only] = stack.back();
        const FormulaExpr& e = *node;
        stack.pop_back();
        for (size_t i = e.children.size(); i-- > 0;)
            if (!measured_reference(e, e.children[i])) stack.push_back({&e.children[i], reads_formula(e, e.children[i])});
        if (e.kind == ExprKind::CellRef) {
            cells.push_back({sheet_of(e), e.start.row, e.start.col, formula_only});
        } else if (e.kind == ExprKind::RangeRef) {
            const eval::CellBlock b = eval::CellBlock::spanning(e.start.row, e.start.col, e.end.row, e.end.col);
            ranges.push_back({sheet_of(e), b.top, b.left, b.bottom, b.right, formula_only});
        } else if (e.kind == ExprKind::RangeSpan) {
            // The rectangle may cover cells that neither side names; sides on two sheets make
            // no rectangle (their references are followed one by one below).
            std::optional<std::string> sheet;
            const bool one_sheet = !walk_preorder(e, [&](const FormulaExpr& r) {
                if (!r.is_ref()) return false;
                std::string s = sheet_of(r);
                if (!sheet) sheet = std::move(s);
                return *sheet != s;
            });
            if (one_sheet && sheet)
                if (const auto b = range_span_cover(e)) ranges.push_back({*sheet, b->top, b->left, b->bottom, b->right});
        }
    }
}

}  // namespace korvane::formula::workbook
