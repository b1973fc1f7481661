// Spill shapes: an array value is a flat list without dimensions, so the rectangle it spills
// into is derived from the formula that computed it. Twenty-eight array functions have a rule
// that reads their arguments (re-evaluating argument sub-expressions where needed); any other
// formula spills as one row. Nothing is changed and no failure escapes: a failing argument only
// picks the fallback.
#include <algorithm>
#include <cmath>
#include <limits>

#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/value_rules.hpp"
#include "model/recalc.hpp"

namespace korvane::model {

using formula::ast::ExprKind;
using formula::eval::CellSource;

namespace {

using Shape = std::optional<std::pair<uint64_t, uint64_t>>;
constexpr uint64_t kWordMax = std::numeric_limits<uint64_t>::max();

uint64_t sat_add(uint64_t a, uint64_t b) { return a > kWordMax - b ? kWordMax : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? kWordMax : r;
}

// The truth test of array rules: numbers when non-zero (NaN counts), non-empty texts, Booleans
// as they are, dates and records always, arrays with elements; errors, Empty and Null never.
bool truthy(const Variant& v) {
    switch (v.tag()) {
        case types::Tag::Integer: return v.as_integer() != 0;
        case types::Tag::Float: return v.as_float() != 0.0 || std::isnan(v.as_float());
        case types::Tag::Str: return !v.as_str().empty();
        case types::Tag::Boolean: return v.as_boolean();
        case types::Tag::Date:
        case types::Tag::Record: return true;
        case types::Tag::Array: return !v.as_array().empty();
        case types::Tag::VbaArray: return !v.as_vba_array().elements.empty();
        default: return false;
    }
}

// Integer, or a finite Float truncated toward zero.
std::optional<int64_t> whole(const Variant& v) {
    if (v.is_integer()) return v.as_integer();
    if (v.is_float() && std::isfinite(v.as_float())) {
        const double t = std::trunc(v.as_float());
        if (t >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
        if (t < -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(t);
    }
    return std::nullopt;
}

uint64_t magnitude(int64_t k) { return k < 0 ? uint64_t(0) - uint64_t(k) : uint64_t(k); }

class ShapeRules {
public:
    ShapeRules(const CellSource& cells, const SheetCellsLookup& other_sheets) : cells_(cells), other_sheets_(other_sheets) {}

    Shape shape(const FormulaExpr& f, const Variant& value) const {
        if (!value.is_array()) return std::nullopt;
        const uint64_t len = value.as_array().size();
        if (f.kind == ExprKind::RangeRef) {
            auto [r, c] = dims(f);
            uint64_t product;
            if (!__builtin_mul_overflow(r, c, &product) && product == len) return std::pair{r, c};
            return std::nullopt;
        }
        if (f.kind != ExprKind::Call) return one_row(len);
        std::string name = f.text;
        for (char& ch : name)
            if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
        return call_shape(name, f.args(), value, len);
    }

private:
    const CellSource& cells_;
    const SheetCellsLookup& other_sheets_;

    static Shape one_row(uint64_t len) { return len == 0 ? std::pair<uint64_t, uint64_t>{0, 0} : std::pair<uint64_t, uint64_t>{1, len}; }
    static Shape check(uint64_t r, uint64_t c, uint64_t len) {
        uint64_t product;
        if (!__builtin_mul_overflow(r, c, &product) && product == len) return std::pair{r, c};
        return one_row(len);
    }
    static std::pair<uint64_t, uint64_t> dims(const FormulaExpr& range) {
        const uint64_t r = range.start.row > range.end.row ? range.start.row - range.end.row : range.end.row - range.start.row;
        const uint64_t c = range.start.col > range.end.col ? range.start.col - range.end.col : range.end.col - range.start.col;
        return {r + 1, c + 1};
    }
    static bool absent(std::span<const FormulaExpr> args, size_t i) {
        return i > args.size() || args[i - 1].kind == ExprKind::EmptyArg;
    }

    // An argument's value: a range reads its cells; anything else is evaluated.
    Result<Variant> value_of(const FormulaExpr& e) const {
        if (e.kind == ExprKind::RangeRef) {
            // A range of another sheet reads that sheet's cells, never the formula's own.
            const CellSource* source = &cells_;
            if (e.sheet) {
                source = other_sheets_ ? other_sheets_(e.sheet->name) : nullptr;
                if (!source) return fail("the sheet of a range argument is not available");
            }
            KV_ASSIGN(values, formula::eval::collect_values(e, *source));
            return Variant::array(std::move(values));
        }
        return formula::eval::evaluate(e, cells_);
    }
    std::optional<Variant> arg_value(std::span<const FormulaExpr> args, size_t i) const {
        if (absent(args, i)) return std::nullopt;
        auto v = value_of(args[i - 1]);
        if (!v) return std::nullopt;
        return std::move(*v);
    }

    // The argument shape: a range's rectangle; an Array value's shape or one row of it.
    Shape arg_shape(const FormulaExpr& e) const {
        if (e.kind == ExprKind::RangeRef) return dims(e);
        auto v = value_of(e);
        if (!v || !v->is_array()) return std::nullopt;
        if (auto s = shape(e, *v)) return s;
        return one_row(v->as_array().size());
    }

    std::optional<uint64_t> count_arg(std::span<const FormulaExpr> args, size_t i, uint64_t def) const {
        if (absent(args, i)) return def;
        auto v = value_of(args[i - 1]);
        if (!v) return std::nullopt;
        if (v->is_integer()) return v->as_integer() >= 0 ? std::optional<uint64_t>(uint64_t(v->as_integer())) : std::nullopt;
        if (v->is_float() && std::isfinite(v->as_float()) && v->as_float() >= 0) {
            const double t = std::trunc(v->as_float());
            return t >= 1.8446744073709552e19 ? kWordMax : uint64_t(t);
        }
        return std::nullopt;
    }
    std::optional<uint64_t> nonzero_count_arg(std::span<const FormulaExpr> args, size_t i, uint64_t limit) const {
        if (absent(args, i)) return std::nullopt;
        auto v = value_of(args[i - 1]);
        if (!v) return std::nullopt;
        auto k = whole(*v);
        if (!k || *k == 0) return std::nullopt;
        return std::min(magnitude(*k), limit);
    }
    std::optional<int64_t> whole_arg(std::span<const FormulaExpr> args, size_t i) const {
        if (absent(args, i)) return std::nullopt;
        auto v = value_of(args[i - 1]);
        if (!v) return std::nullopt;
        return whole(*v);
    }
    bool arg_truthy(std::span<const FormulaExpr> args, size_t i) const {
        auto v = arg_value(args, i);
        return v && truthy(*v);
    }

    // The texts of a value: one per element; none when an element has no text.
    static std::optional<std::vector<std::string>> texts_of(const Variant& v) {
        std::vector<std::string> out;
        if (v.is_array()) {
            for (const Variant& e : v.as_array()) {
                auto t = spill_text_scalar(e);
                if (!t) return std::nullopt;
                out.push_back(std::move(*t));
            }
            return out;
        }
        auto t = spill_text_scalar(v);
        if (!t) return std::nullopt;
        out.push_back(std::move(*t));
        return out;
    }

    // Distinct groups of `width` consecutive elements compared by the functions' equality,
    // looking only at the first `prefix` elements of each group.
    static uint64_t distinct_groups(const types::VariantList& items, size_t width, size_t prefix) {
        std::vector<size_t> kept;
        for (size_t start = 0; start + width <= items.size(); start += width) {
            bool found = false;
            for (size_t k : kept) {
                bool same = true;
                for (size_t i = 0; i < prefix && same; ++i) same = formula::eval::variant_eq(items[k + i], items[start + i]);
                if (same) {
                    found = true;
                    break;
                }
            }
            if (!found) kept.push_back(start);
        }
        return kept.size();
    }

    // Columns of a field argument: a range's column count, else its shape's, else an Array's
    // element count; none for anything else.
    std::optional<uint64_t> field_width(const FormulaExpr& e, const std::optional<Variant>& v) const {
        if (e.kind == ExprKind::RangeRef) return dims(e).second;
        if (!v) return std::nullopt;
        if (auto s = shape(e, *v)) return s->second;
        if (v->is_array()) return v->as_array().size();
        return std::nullopt;
    }

    Shape call_shape(const std::string& name, std::span<const FormulaExpr> args, const Variant& value, uint64_t len) const {
        const size_t n = args.size();
        if (name == "SEQUENCE" || name == "RANDARRAY" || name == "MAKEARRAY") {
            auto r = count_arg(args, 1, 1), c = count_arg(args, 2, 1);
            if (!r || !c) return std::nullopt;
            return check(std::max<uint64_t>(*r, 1), std::max<uint64_t>(*c, 1), len);
        }
        if (name == "WRAPROWS" || name == "WRAPCOLS") {
            auto w = count_arg(args, 2, 0);
            if (!w) return std::nullopt;
            const uint64_t width = std::max<uint64_t>(*w, 1);
            const uint64_t other = len / width + (len % width ? 1 : 0);
            return name == "WRAPROWS" ? check(other, width, len) : check(width, other, len);
        }
        if (name == "TOCOL" || name == "MODE.MULT") return std::pair<uint64_t, uint64_t>{len, 1};
        if (name == "TOROW") return std::pair<uint64_t, uint64_t>{1, len};
        if (name == "TREND" || name == "GROWTH") {
            if (n <= 1) return one_row(len);
            if (args[1].kind != ExprKind::RangeRef || dims(args[1]).second < 2) return one_row(len);
            if (n == 2) return std::nullopt;
            if (args[2].kind != ExprKind::RangeRef || dims(args[2]).first != len) return one_row(len);
            return std::pair<uint64_t, uint64_t>{len, 1};
        }
        if (name == "LINEST" || name == "LOGEST") {
            uint64_t k = 1;
            if (n >= 2) {
                if (args[1].kind == ExprKind::RangeRef) {
                    k = dims(args[1]).second;
                } else if (auto v = arg_value(args, 2); v && v->is_array()) {
                    auto s = shape(args[1], *v);
                    if (!s) s = one_row(v->as_array().size());
                    k = s->second;
                }
            }
            uint64_t cols = sat_add(k, 1);
            if (n >= 3) {
                if (auto v = arg_value(args, 3)) cols = sat_add(k, truthy(*v) ? 1 : 0);
            }
            const uint64_t rows = n >= 4 && arg_truthy(args, 4) ? 5 : 1;
            return check(rows, cols, len);
        }
        if (name == "INDEX") {
            if (n == 0) return std::nullopt;
            if (args[0].kind != ExprKind::RangeRef) return one_row(len);
            auto row = whole_arg(args, 2);
            if (!row) return std::nullopt;
            bool whole_cols = false;
            if (n >= 3) {
                auto col = whole_arg(args, 3);
                if (!col) return std::nullopt;
                whole_cols = *col == 0;
            }
            auto [r, c] = dims(args[0]);
            if (*row == 0) return whole_cols ? check(r, c, len) : check(r, 1, len);
            return whole_cols ? check(1, c, len) : one_row(len);
        }
        if (name == "SORT" || name == "UNIQUE" || name == "SORTBY") {
            if (n == 0) return std::nullopt;
            auto s = arg_shape(args[0]);
            if (!s) return std::nullopt;
            auto [r, c] = *s;
            if (r >= 2 && c >= 2) {
                if (name != "UNIQUE") return check(r, c, len);
                return unique_shape(args, r, c, len);
            }
            if (c == 1) return std::pair<uint64_t, uint64_t>{len, 1};
            return one_row(len);
        }
        if (name == "TAKE" || name == "DROP") {
            if (n == 0) return std::nullopt;
            auto s = arg_shape(args[0]);
            if (!s) return std::nullopt;
            auto [r, c] = *s;
            auto kr = nonzero_count_arg(args, 2, r);
            if (!kr) return std::nullopt;
            std::optional<uint64_t> kc;
            if (n >= 3) kc = nonzero_count_arg(args, 3, c);
            if (name == "TAKE") return check(*kr, kc ? *kc : c, len);
            return check(r - *kr, kc ? c - *kc : c, len);
        }
        if (name == "CHOOSECOLS" || name == "CHOOSEROWS") {
            if (n == 0) return std::nullopt;
            auto s = arg_shape(args[0]);
            if (!s) return std::nullopt;
            auto [r, c] = *s;
            if (r < 2 || c < 2) return one_row(len);
            const uint64_t d = name == "CHOOSECOLS" ? c : r;
            for (size_t i = 1; i < n; ++i) {
                auto v = value_of(args[i]);
                if (!v) return std::nullopt;
                auto k = whole(*v);
                if (!k) return one_row(len);
                const int64_t pos = *k > 0 ? *k - 1 : int64_t(d) + *k;
                if (pos < 0 || uint64_t(pos) >= d) return one_row(len);
            }
            const uint64_t k = n - 1;
            return name == "CHOOSECOLS" ? check(r, k, len) : check(k, c, len);
        }
        if (name == "FILTER") return filter_shape(args, len);
        if (name == "VSTACK" || name == "HSTACK") {
            const bool vertical = name == "VSTACK";
            uint64_t rows = 0, cols = 0;
            for (const FormulaExpr& a : args) {
                std::pair<uint64_t, uint64_t> size{1, 1};
                if (a.kind == ExprKind::RangeRef) {
                    size = dims(a);
                } else {
                    auto v = value_of(a);
                    if (!v) return std::nullopt;
                    if (v->is_array()) {
                        auto s = shape(a, *v);
                        size = s ? *s : *one_row(v->as_array().size());
                    }
                }
                if (vertical) {
                    rows = sat_add(rows, size.first);
                    cols = std::max(cols, size.second);
                } else {
                    rows = std::max(rows, size.first);
                    cols = sat_add(cols, size.second);
                }
            }
            return check(rows, cols, len);
        }
        if (name == "GROUPBY") {
            if (n == 0) return std::nullopt;
            auto k = field_columns(args[0]);
            if (!k) return std::nullopt;
            if (n == 1) return std::nullopt;
            auto v = field_columns(args[1]);
            if (!v) return std::nullopt;
            if (n < 3) return one_row(len);
            uint64_t m = 1;
            if (args[2].kind == ExprKind::Call && upper(args[2].text) == "HSTACK") m = std::max<uint64_t>(args[2].children.size(), 1);
            const uint64_t columns = sat_add(*k, sat_mul(*v, m));
            if (columns == 0 || len % columns != 0) return one_row(len);
            return std::pair<uint64_t, uint64_t>{len / columns, columns};
        }
        if (name == "PIVOTBY") return pivotby_shape(args, len);
        if (name == "FREQUENCY") {
            if (n < 2) return std::nullopt;
            uint64_t bins = 0;
            if (args[1].kind == ExprKind::RangeRef) {
                auto [r, c] = dims(args[1]);
                bins = sat_mul(r, c);
            } else if (auto v = arg_value(args, 2)) {
                bins = v->is_array() ? v->as_array().size() : 1;
            }
            if (sat_add(bins, 1) == len) return std::pair<uint64_t, uint64_t>{len, 1};
            return one_row(len);
        }
        if (name == "TRANSPOSE") {
            if (n == 0) return std::nullopt;
            if (args[0].kind == ExprKind::RangeRef) {
                auto [r, c] = dims(args[0]);
                if (sat_mul(r, c) == len) return std::pair<uint64_t, uint64_t>{c, r};
                return one_row(len);
            }
            const Variant stand_in = Variant::array(types::VariantList(len));
            if (auto s = shape(args[0], stand_in)) return std::pair<uint64_t, uint64_t>{s->second, s->first};
            return one_row(len);
        }
        if (name == "TEXTSPLIT") return textsplit_shape(args, len);
        (void)value;
        return one_row(len);
    }

    static std::string upper(std::string s) {
        for (char& ch : s)
            if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
        return s;
    }

    // Columns of a GROUPBY field: a range's column count, else the argument shape's columns.
    std::optional<uint64_t> field_columns(const FormulaExpr& e) const {
        if (e.kind == ExprKind::RangeRef) return dims(e).second;
        auto s = arg_shape(e);
        if (!s) return std::nullopt;
        return s->second;
    }

    Shape unique_shape(std::span<const FormulaExpr> args, uint64_t r, uint64_t c, uint64_t len) const {
        auto source = value_of(args[0]);
        if (!source || !source->is_array()) return one_row(len);
        const auto& items = source->as_array();
        if (sat_mul(r, c) != items.size()) return one_row(len);
        const bool by_col = args.size() >= 3 && arg_truthy(args, 3);
        const bool once = args.size() >= 2 && arg_truthy(args, 2);
        const uint64_t count = by_col ? c : r, width = by_col ? r : c;
        auto element = [&](uint64_t entry, uint64_t i) -> const Variant& {
            return by_col ? items[i * c + entry] : items[entry * c + i];
        };
        std::vector<std::pair<uint64_t, uint64_t>> kept;  // (entry, occurrences)
        for (uint64_t e = 0; e < count; ++e) {
            bool found = false;
            for (auto& [k, occurrences] : kept) {
                bool same = true;
                for (uint64_t i = 0; i < width && same; ++i) same = formula::eval::variant_eq(element(k, i), element(e, i));
                if (same) {
                    ++occurrences;
                    found = true;
                    break;
                }
            }
            if (!found) kept.push_back({e, 1});
        }
        uint64_t d = kept.size();
        if (once) d = uint64_t(std::count_if(kept.begin(), kept.end(), [](const auto& k) { return k.second == 1; }));
        return by_col ? check(r, d, len) : check(d, c, len);
    }

    Shape filter_shape(std::span<const FormulaExpr> args, uint64_t len) const {
        const size_t n = args.size();
        if (n == 0) return std::nullopt;
        if (args[0].kind == ExprKind::RangeRef) {
            const uint64_t c = dims(args[0]).second;
            if (len % c == 0) return std::pair<uint64_t, uint64_t>{len / c, c};
            return std::pair<uint64_t, uint64_t>{1, len};
        }
        auto s = arg_shape(args[0]);
        if (!s) return std::nullopt;
        auto [r, c] = *s;
        uint64_t include_len = 0;
        bool rows_at_once = false;
        std::optional<Variant> include;
        if (n >= 2) include = arg_value(args, 2);
        if (include) {
            include_len = include->is_array() ? include->as_array().size() : 1;
            if (include->is_array()) {
                if (auto is = shape(args[1], *include)) {
                    if (is->first == 1) include_len = is->second;
                    else rows_at_once = true;
                }
            }
        }
        if (!rows_at_once && include_len == c) {
            uint64_t columns = 0;
            if (include && include->is_array()) {
                for (const Variant& e : include->as_array()) columns += truthy(e) ? 1 : 0;
            } else if (include) {
                columns = truthy(*include) ? 1 : 0;
            }
            return check(r, columns, len);
        }
        if (c == 0) return one_row(len);
        if (len % c == 0) return check(len / c, c, len);
        return one_row(len);
    }

    Shape textsplit_shape(std::span<const FormulaExpr> args, uint64_t len) const {
        const size_t n = args.size();
        if (n == 0) return std::nullopt;
        auto v = value_of(args[0]);
        if (!v) return std::nullopt;
        auto text = spill_text_scalar(*v);
        if (!text) return std::nullopt;
        std::vector<std::string> delimiters;
        bool usable = false;
        if (n >= 3) {
            if (auto d = arg_value(args, 3)) {
                if (auto texts = texts_of(*d)) {
                    delimiters = std::move(*texts);
                    usable = std::any_of(delimiters.begin(), delimiters.end(), [](const std::string& s) { return !s.empty(); });
                }
            }
        }
        const bool skip_empty = n >= 4 && arg_truthy(args, 4);
        uint64_t pieces = 1;
        if (usable) {
            pieces = 0;
            size_t pos = 0;
            for (;;) {
                size_t best = std::string::npos, best_len = 0;
                for (const std::string& d : delimiters) {
                    if (d.empty()) continue;
                    const size_t at = text->find(d, pos);
                    if (at == std::string::npos) continue;
                    if (at < best || (at == best && d.size() > best_len)) {
                        best = at;
                        best_len = d.size();
                    }
                }
                if (best == std::string::npos) {
                    if (pos < text->size() || !skip_empty) ++pieces;
                    break;
                }
                if (best > pos || !skip_empty) ++pieces;
                pos = best + best_len;
            }
        }
        if (pieces == 0 || len % pieces != 0) return one_row(len);
        return std::pair<uint64_t, uint64_t>{pieces, len / pieces};
    }

    Shape pivotby_shape(std::span<const FormulaExpr> args, uint64_t len) const {
        const size_t n = args.size();
        if (n <= 1) return std::nullopt;
        auto field_value = [&](const FormulaExpr& e) -> std::optional<Variant> {
            auto v = value_of(e);
            if (!v) return std::nullopt;
            return std::move(*v);
        };
        std::optional<Variant> rows_v = field_value(args[0]);
        if (!rows_v) return std::nullopt;
        std::optional<Variant> cols_v = field_value(args[1]);
        if (!cols_v) return std::nullopt;
        std::optional<Variant> values_v;
        if (n >= 3) values_v = field_value(args[2]);

        auto rw = field_width(args[0], rows_v);
        auto cw = field_width(args[1], cols_v);
        if (!rw || !cw) return std::nullopt;
        if (n <= 2) return std::nullopt;
        uint64_t vw = 1;
        if (args[2].kind == ExprKind::RangeRef) vw = dims(args[2]).second;
        else if (values_v && values_v->is_array()) vw = values_v->as_array().size();

        // Header rows.
        bool header = false;
        int64_t mode = 0;
        if (n >= 5) {
            auto m = arg_value(args, 5);
            if (!m) {
                mode = 3;
            } else {
                std::optional<int64_t> k;
                if (m->is_integer()) k = m->as_integer();
                else if (m->is_float() && std::isfinite(m->as_float()) && m->as_float() == std::trunc(m->as_float()) &&
                         std::fabs(m->as_float()) < 1e18)
                    k = int64_t(m->as_float());
                if (!k || *k < 0 || *k > 3) return one_row(len);
                mode = *k;
            }
            header = mode == 1 || mode == 3;
        } else if (vw > 0 && values_v && values_v->is_array() && values_v->as_array().size() > vw) {
            const auto& items = values_v->as_array();
            header = items[0].is_str() && (items[vw].is_integer() || items[vw].is_float());
        }
        if (header) {
            auto strip = [](std::optional<Variant>& v, uint64_t width) {
                if (!v->is_array() || width == 0 || v->as_array().size() < width) return false;
                auto& items = v->as_array();
                items.erase(items.begin(), items.begin() + ptrdiff_t(width));
                return true;
            };
            if (!strip(rows_v, *rw) || !strip(cols_v, *cw)) return std::nullopt;
        }
        uint64_t h;
        if (n >= 5) h = (mode == 2 || mode == 3) ? 1 : 0;
        else h = (header && *rw <= 1 && *cw <= 1) ? 0 : 1;

        auto keys = [&](const Variant& v, uint64_t width) -> std::optional<uint64_t> {
            if (!v.is_array()) return 1;
            const auto& items = v.as_array();
            if (width == 0 || items.size() % width != 0) return std::nullopt;
            return distinct_groups(items, size_t(width), size_t(width));
        };
        auto rk = keys(*rows_v, *rw);
        auto ck = keys(*cols_v, *cw);
        if (!rk || !ck) return std::nullopt;

        uint64_t vc;
        if (args[2].kind == ExprKind::RangeRef) {
            vc = dims(args[2]).second;
        } else if (values_v) {
            if (auto s = shape(args[2], *values_v)) vc = s->second;
            else if (values_v->is_array()) vc = values_v->as_array().size();
            else return std::nullopt;
        } else {
            return std::nullopt;
        }

        auto depth = [&](size_t pos) -> std::optional<int64_t> {
            if (absent(args, pos)) return int64_t(0);
            auto v = value_of(args[pos - 1]);
            if (!v) return int64_t(0);
            if (v->is_integer()) return v->as_integer();
            if (v->is_float() && std::isfinite(v->as_float()) && v->as_float() == std::trunc(v->as_float()) &&
                std::fabs(v->as_float()) < 1e18)
                return int64_t(v->as_float());
            return std::nullopt;
        };
        auto rt = depth(6), ct = depth(8);
        if (!rt || !ct) return std::nullopt;
        if (*rt < -2 || *rt > 2 || *ct < -2 || *ct > 2) return one_row(len);
        if (((*rt == 2 || *rt == -2) && *rw <= 1) || ((*ct == 2 || *ct == -2) && *cw <= 1)) return one_row(len);
        if (n == 3) return one_row(len);

        uint64_t m = 1, mr = 1;
        uint64_t row_keys = *rk, value_cols = vc, col_keys = *ck;
        if (args[3].kind == ExprKind::Call) {
            const std::string fn = upper(args[3].text);
            if (fn == "HSTACK") {
                m = std::max<uint64_t>(args[3].children.size(), 1);
                value_cols = sat_mul(value_cols, m);
            } else if (fn == "VSTACK" && !args[3].children.empty()) {
                m = args[3].children.size();
                row_keys = sat_mul(row_keys, m);
                mr = m;
            }
        }
        uint64_t s = 0;
        if (*ct == 2 || *ct == -2) {
            if (!cols_v->is_array()) return one_row(len);
            col_keys = sat_add(col_keys, distinct_groups(cols_v->as_array(), size_t(*cw), size_t(*cw - 1)));
        }
        if (*rt == 2 || *rt == -2) {
            if (!rows_v->is_array()) return one_row(len);
            s = distinct_groups(rows_v->as_array(), size_t(*rw), size_t(*rw - 1));
        }
        uint64_t columns = sat_add(*rw, sat_mul(col_keys, value_cols));
        if (*rt != 0 || *ct != 0) columns = sat_add(columns, value_cols);
        uint64_t rows = sat_add(sat_add(row_keys, sat_mul(s, mr)), h);
        if (*ct != 0) rows = sat_add(rows, mr);
        return check(rows, columns, len);
    }
};

}  // namespace

std::optional<std::pair<uint64_t, uint64_t>> formula_spill_shape(const FormulaExpr& formula, const CellSource& cells,
                                                                 const Variant& value, const SheetCellsLookup& other_sheets) {
    return ShapeRules(cells, other_sheets).shape(formula, value);
}

}  // namespace korvane::model
