#include "formula/functions/lookup_index.hpp"

#include <bit>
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

// Values that formula equality may call equal share a key: numbers (Integer, Float, Date) by
// their double value with -0 as 0, Booleans by value, texts by their ASCII-lower-cased bytes.
// Equal keys are then confirmed with variant_eq; values that equal nothing (errors, arrays,
// NaN) and Empty get no key.
//
// Numbers and Booleans are keyed by (kind, bits of the double) in an open-addressing table;
// texts in a map of their own. A key leads to its positions in line order, chained through
// `next`.
constexpr uint32_t kNone = UINT32_MAX;

struct ScalarKey {
    uint8_t kind = 0;  // 1 number, 3 Boolean
    uint64_t bits = 0;
    bool operator==(const ScalarKey&) const = default;
};

// The key of a value: a scalar key, a text key (lower-cased into `text`), or none.
enum class KeyKind : uint8_t { None, Scalar, Text };
KeyKind key_of(const Variant& v, ScalarKey& scalar, std::string& text) {
    double number = 0;
    switch (v.tag()) {
        case types::Tag::Integer: number = double(v.as_integer()); break;
        case types::Tag::Date: number = v.as_date_serial(); break;
        case types::Tag::Float:
            if (std::isnan(v.as_float())) return KeyKind::None;
            number = v.as_float();
            break;
        case types::Tag::Boolean:
            scalar = ScalarKey{3, v.as_boolean() ? 1u : 0u};
            return KeyKind::Scalar;
        case types::Tag::Str: {
            const std::string& s = v.as_str();
            text.assign(s);
            for (char& c : text)
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            return KeyKind::Text;
        }
        default: return KeyKind::None;
    }
    if (number == 0) number = 0;  // -0 and 0 meet
    scalar = ScalarKey{1, std::bit_cast<uint64_t>(number)};
    return KeyKind::Scalar;
}

struct LineIndex {
    struct Chain {
        uint32_t head = kNone, tail = kNone;
    };
    struct Slot {
        ScalarKey key;
        Chain chain;  // head == kNone: a free slot
    };
    bool usable = false;
    std::vector<Slot> slots;  // a power of two of them, at most half used
    std::unordered_map<std::string, Chain> texts;
    std::vector<int64_t> positions;
    std::vector<uint32_t> next;  // per position: the next one of the same key, or kNone
    std::optional<std::optional<types::ExcelError>> order;

    // The bits of whole numbers differ only in their top bits: they are mixed into every bit.
    static size_t hash(const ScalarKey& k) noexcept {
        uint64_t x = k.bits ^ k.kind;
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBull;
        return size_t(x ^ (x >> 31));
    }
    Chain* find_slot(const ScalarKey& k, bool make) {
        if (slots.empty()) return nullptr;
        const size_t mask = slots.size() - 1;
        for (size_t i = hash(k) & mask;; i = (i + 1) & mask) {
            Slot& s = slots[i];
            if (s.chain.head == kNone) {
                if (!make) return nullptr;
                s.key = k;
                return &s.chain;
            }
            if (s.key == k) return &s.chain;
        }
    }
    // Doubles the table (the chains stay as they are).
    void grow() {
        std::vector<Slot> old = std::move(slots);
        slots.assign(std::max<size_t>(16, 2 * old.size()), Slot{});
        for (const Slot& s : old)
            if (s.chain.head != kNone) *find_slot(s.key, true) = s.chain;
    }
    void append(Chain& c, int64_t pos) {
        const uint32_t at = static_cast<uint32_t>(positions.size());
        positions.push_back(pos);
        next.push_back(kNone);
        if (c.head == kNone) c.head = at;
        else next[c.tail] = at;
        c.tail = at;
    }
    const Chain* find(const Variant& v) {
        ScalarKey scalar;
        std::string text;
        switch (key_of(v, scalar, text)) {
            case KeyKind::Scalar: return find_slot(scalar, false);
            case KeyKind::Text: {
                auto it = texts.find(text);
                return it == texts.end() ? nullptr : &it->second;
            }
            case KeyKind::None: break;
        }
        return nullptr;
    }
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
    // Room for every cell of the line, or of the sheet's cells when fewer are stored.
    const uint64_t most = std::min<uint64_t>(length, cells.stored_count());
    entry.slots.assign(std::bit_ceil(std::max<uint64_t>(16, 2 * most)), LineIndex::Slot{});
    ScalarKey scalar;
    std::string text;
    cells.visit_runs(block, [&](const CellRun& run) {
        int64_t pos = line.vertical ? int64_t(run.row) : int64_t(run.col);
        for_each_in_run(run, [&](const Variant& v) {
            switch (key_of(v, scalar, text)) {
                case KeyKind::Scalar: {
                    if (2 * (entry.positions.size() + 1) > entry.slots.size()) entry.grow();
                    entry.append(*entry.find_slot(scalar, true), pos);
                    break;
                }
                case KeyKind::Text: entry.append(entry.texts[text], pos); break;
                case KeyKind::None: break;
            }
            ++pos;
            return true;
        });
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
    const LineIndex::Chain* chain = index->find(value);
    if (!chain) return std::optional<int64_t>();
    // Each key's positions ascend: the first confirmed one is the walk's.
    for (uint32_t at = chain->head; at != kNone; at = index->next[at]) {
        const int64_t pos = index->positions[at];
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
