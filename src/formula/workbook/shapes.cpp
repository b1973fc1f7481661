#include "formula/workbook/shapes.hpp"

#include <charconv>

#include "base/result.hpp"
#include "formula/parser.hpp"
#include "types/a1.hpp"

namespace korvane::formula::workbook::detail {

namespace {

using ast::ExprKind;
using ast::FormulaExpr;

// The relative rows of a tree in text order (pre-order, children left to right, a range's
// first corner before its second). Whole-column ranges write no rows and have none.
// `shareable` turns false for what rules the tree out of sharing.
void relative_rows(FormulaExpr& root, std::vector<uint32_t*>& out, bool& shareable) {
    std::vector<FormulaExpr*> stack{&root};
    while (!stack.empty()) {
        FormulaExpr* e = stack.back();
        stack.pop_back();
        switch (e->kind) {
            case ExprKind::CellRef:
                if (!e->start.row_abs) out.push_back(&e->start.row);
                break;
            case ExprKind::RangeRef:
                if (e->extent == ast::RefExtent::Rows) shareable = false;
                if (e->extent != ast::RefExtent::Cells) break;
                if (!e->start.row_abs) out.push_back(&e->start.row);
                if (!e->end.row_abs) out.push_back(&e->end.row);
                break;
            case ExprKind::Call:
                for (char c : e->text)
                    if (c >= '0' && c <= '9') shareable = false;
                break;
            default: break;
        }
        for (size_t i = e->children.size(); i-- > 0;) stack.push_back(&e->children[i]);
    }
}

bool is_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
// What may stand before a reference's column letters (or its "$") and after its row digits.
bool opens_ref(char c) noexcept {
    switch (c) {
        case ' ': case '\t': case '\r': case '\n': case '(': case ',': case ';': case ':': case '!':
        case '+': case '-': case '*': case '/': case '^': case '&': case '=': case '<': case '>':
        case '%': case '{': case '}': case '@':
            return true;
        default: return false;
    }
}
bool closes_ref(char c) noexcept {
    switch (c) {
        case ' ': case '\t': case '\r': case '\n': case ')': case ',': case ';': case ':': case '+':
        case '-': case '*': case '/': case '^': case '&': case '=': case '<': case '>': case '%':
        case '}':
            return true;
        default: return false;
    }
}

}  // namespace

FormulaShape::FormulaShape(FormulaExpr tree) : tree_(std::move(tree)) {
    shareable_ = true;
    relative_rows(tree_, rows_at_, shareable_);
    base_rows_.reserve(rows_at_.size());
    for (uint32_t* r : rows_at_) base_rows_.push_back(*r);
    if (!rows_on_sheet(base_rows_)) shareable_ = false;
}

bool rows_on_sheet(std::span<const uint32_t> rows) noexcept {
    for (uint32_t r : rows)
        if (r < 1 || r > types::kMaxRows) return false;
    return true;
}

const FormulaExpr& FormulaShape::placed(std::span<const uint32_t> rows) {
    if (rows.size() != rows_at_.size()) throw InternalFailure("formula shape placed with another count of rows");
    for (size_t k = 0; k < rows_at_.size(); ++k) *rows_at_[k] = rows[k];
    return tree_;
}

void FormulaShape::set_moved(FormulaExpr tree) {
    tried_moving_ = true;
    auto m = std::make_unique<Moved>();
    m->tree = std::move(tree);
    bool ignored = true;
    relative_rows(m->tree, m->rows_at, ignored);
    // The rewrite keeps every reference and its "$" marks, so the rows pair up one to one.
    if (m->rows_at.size() != rows_at_.size()) return;
    for (uint32_t* r : m->rows_at) m->base_rows.push_back(*r);
    moved_ = std::move(m);
}

bool FormulaShape::place_moved(std::span<const uint32_t> rows) {
    if (!moved_) return false;
    if (rows.size() != base_rows_.size()) throw InternalFailure("formula shape placed with another count of rows");
    for (size_t k = 0; k < rows.size(); ++k) {
        const int64_t v = int64_t(moved_->base_rows[k]) + (int64_t(rows[k]) - int64_t(base_rows_[k]));
        if (v < 0 || v > int64_t(UINT32_MAX)) return false;
    }
    for (size_t k = 0; k < rows.size(); ++k)
        *moved_->rows_at[k] = static_cast<uint32_t>(int64_t(moved_->base_rows[k]) + (int64_t(rows[k]) - int64_t(base_rows_[k])));
    return true;
}

bool shape_key(std::string_view text, std::string& key, std::vector<uint32_t>& rows) {
    key.clear();
    rows.clear();
    // A text the parser refuses for its length is parsed (and refused) on its own.
    if (text.size() > parser::kMaxFormulaBytes) return false;
    // The key marks replaced rows with \x01: a text holding that byte is not keyed.
    if (text.find('\x01') != std::string_view::npos) return false;
    key.reserve(text.size() + 8);
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            // A string or a quoted sheet name, doubled quotes inside, copied as written.
            size_t j = i + 1;
            while (j < n) {
                if (text[j] == c) {
                    if (j + 1 < n && text[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            const size_t end = j < n ? j + 1 : n;
            key.append(text, i, end - i);
            i = end;
            continue;
        }
        if (c == '[') {
            // Bracketed names (structured references) copied as written.
            size_t j = i, depth = 0;
            for (; j < n; ++j) {
                if (text[j] == '[') ++depth;
                if (text[j] == ']' && --depth == 0) break;
            }
            const size_t end = j < n ? j + 1 : n;
            key.append(text, i, end - i);
            i = end;
            continue;
        }
        if (is_letter(c)) {
            size_t j = i;
            while (j < n && is_letter(text[j])) ++j;
            size_t d = j;
            while (d < n && is_digit(text[d])) ++d;
            const bool opened = i == 0 || opens_ref(text[i - 1]) ||
                                (text[i - 1] == '$' && (i == 1 || opens_ref(text[i - 2])));
            if (opened && j - i <= 3 && d > j && d - j <= 7 && text[j] != '0' && (d == n || closes_ref(text[d]))) {
                uint32_t value = 0;
                std::from_chars(text.data() + j, text.data() + d, value);
                key.append(text, i, j - i);
                key += '\x01';
                rows.push_back(value);
                i = d;
                continue;
            }
            // Any other word is copied with the digits and letters that continue it.
            while (j < n && (is_letter(text[j]) || is_digit(text[j]))) ++j;
            key.append(text, i, j - i);
            i = j;
            continue;
        }
        key += c;
        ++i;
    }
    return true;
}

}  // namespace korvane::formula::workbook::detail
