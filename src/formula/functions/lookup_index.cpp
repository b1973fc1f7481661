#include "formula/functions/lookup_index.hpp"

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>

#include "formula/eval/collect.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/range_extent.hpp"

namespace korvane::formula::eval {

namespace {

// Cells indexed per pass, over all lines and ranges.
constexpr uint64_t kIndexBudgetCells = 4'000'000;

// A key under which every pair of values that formula equality calls equal meets: numbers
// (Integer, Float, Date) by their double value with -0 as 0, texts by their ASCII-lower-cased
// bytes, Booleans by value. Equal keys are then confirmed with variant_eq; values that equal
// nothing (errors, arrays, NaN) and Empty get no key.
struct CoarseKey {
    uint8_t kind = 0;  // 1 number, 2 text, 3 Boolean
    double number = 0;
    std::string text;
    bool operator==(const CoarseKey&) const = default;
};
struct CoarseKeyHash {
    size_t operator()(const CoarseKey& k) const noexcept {
        if (k.kind == 2) return std::hash<std::string>()(k.text) ^ 0x9E3779B97F4A7C15ull;
        return std::hash<double>()(k.number) * 31 + k.kind;
    }
};

std::optional<CoarseKey> coarse_key(const Variant& v) {
    CoarseKey k;
    switch (v.tag()) {
        case types::Tag::Integer: k.kind = 1; k.number = double(v.as_integer()); break;
        case types::Tag::Date: k.kind = 1; k.number = v.as_date_serial(); break;
        case types::Tag::Float:
            if (std::isnan(v.as_float())) return std::nullopt;
            k.kind = 1;
            k.number = v.as_float();
            break;
        case types::Tag::Str: {
            k.kind = 2;
            k.text = v.as_str();
            for (char& c : k.text)
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            break;
        }
        case types::Tag::Boolean: k.kind = 3; k.number = v.as_boolean() ? 1 : 0; break;
        default: return std::nullopt;
    }
    if (k.number == 0) k.number = 0;  // -0 and 0 meet
    return k;
}

struct LineIndex {
    bool usable = false;
    std::unordered_map<CoarseKey, std::vector<int64_t>, CoarseKeyHash> buckets;
    std::optional<std::optional<types::ExcelError>> order;
};

struct LineKeyLess {
    bool operator()(const LineRef& a, const LineRef& b) const {
        return std::tie(a.vertical, a.fixed, a.first, a.last) < std::tie(b.vertical, b.fixed, b.first, b.last);
    }
};

struct RangeKey {
    uint32_t r1, c1, r2, c2;
    uint8_t extent;
    auto operator<=>(const RangeKey&) const = default;
};

struct LookupIndexes final : FunctionCache {
    uint64_t budget_used = 0;
    std::map<LineRef, LineIndex, LineKeyLess> lines;
    std::map<RangeKey, std::unique_ptr<KeptRange>> ranges;  // nullptr: cannot be kept
};

LookupIndexes* indexes_of(const CellSource& cells) { return family_cache<LookupIndexes>(cells); }

CellBlock block_of(const LineRef& line) {
    const uint32_t a = uint32_t(line.first), b = uint32_t(line.last), f = uint32_t(line.fixed);
    return line.vertical ? CellBlock{a, f, b, f} : CellBlock{f, a, f, b};
}

// The line's index, built at first use; nullptr when the line cannot be indexed.
LineIndex* line_index(const CellSource& cells, const LineRef& line) {
    if (line.first > line.last || line.first < 0 || line.last > int64_t(UINT32_MAX) || line.fixed < 0 ||
        line.fixed > int64_t(UINT32_MAX))
        return nullptr;
    LookupIndexes* idx = indexes_of(cells);
    if (!idx) return nullptr;
    auto [it, fresh] = idx->lines.try_emplace(line);
    LineIndex& entry = it->second;
    if (!fresh) return entry.usable ? &entry : nullptr;
    const uint64_t length = uint64_t(line.last - line.first) + 1;
    const CellBlock block = block_of(line);
    if (idx->budget_used + length > kIndexBudgetCells || block_holds_formula(cells, block)) return nullptr;
    idx->budget_used += length;
    cells.visit_block(block, [&](uint32_t r, uint32_t c, const Variant& v) {
        if (auto k = coarse_key(v)) entry.buckets[std::move(*k)].push_back(line.vertical ? int64_t(r) : int64_t(c));
        return true;
    });
    entry.usable = true;
    return &entry;
}

}  // namespace

std::optional<std::optional<int64_t>> indexed_exact_search(const CellSource& cells, const LineRef& line,
                                                           const Variant& value) {
    if (value.is_empty()) return std::nullopt;  // absent cells would match: walk
    LineIndex* index = line_index(cells, line);
    if (!index) return std::nullopt;
    const std::optional<CoarseKey> key = coarse_key(value);
    if (!key) return std::optional<int64_t>();
    auto it = index->buckets.find(*key);
    if (it == index->buckets.end()) return std::optional<int64_t>();
    // Stored row-major, so each bucket's positions ascend: the first confirmed one is the walk's.
    for (int64_t pos : it->second) {
        const Variant* v = line.vertical ? cells.value_at(uint32_t(pos), uint32_t(line.fixed))
                                         : cells.value_at(uint32_t(line.fixed), uint32_t(pos));
        if (v && variant_eq(*v, value)) return std::optional<int64_t>(pos);
    }
    return std::optional<int64_t>();
}

std::optional<std::optional<types::ExcelError>> remembered_line_order(
    const CellSource& cells, const LineRef& line, std::optional<types::ExcelError> (*test)(const CellSource&, const LineRef&)) {
    LineIndex* index = line_index(cells, line);
    if (!index) return std::nullopt;
    if (!index->order) index->order = test(cells, line);
    return index->order;
}

KeptRange* kept_range(const CellSource& cells, const ast::FormulaExpr& range) {
    if (range.kind != ast::ExprKind::RangeRef || range.sheet) return nullptr;
    LookupIndexes* idx = indexes_of(cells);
    if (!idx) return nullptr;
    const RangeKey key{range.start.row, range.start.col, range.end.row, range.end.col, uint8_t(range.extent)};
    auto [it, fresh] = idx->ranges.try_emplace(key);
    if (!fresh) return it->second.get();
    const CellBlock block = read_rectangle(range, cells);
    const uint64_t area = block.area();
    if (area > kMaxCollectedCells || idx->budget_used + area > kIndexBudgetCells || block_holds_formula(cells, block))
        return nullptr;
    auto values = collect_values(range, cells);
    if (!values) return nullptr;
    idx->budget_used += area;
    it->second = std::make_unique<KeptRange>();
    it->second->values = std::move(*values);
    return it->second.get();
}

}  // namespace korvane::formula::eval
