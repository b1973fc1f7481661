#include "formula/functions/lookup_index.hpp"

#include <bit>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>

#include "formula/eval/collect.hpp"
#include "formula/eval/column_keep.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/range_extent.hpp"

namespace korvane::formula::eval {

namespace {

// Cells indexed per pass, over all lines and ranges.
constexpr uint64_t kIndexBudgetCells = 4'000'000;

// A line's first exact searches walk its cells, stopping at the first match, as the plain
// search does: one search costs at most a pass over the line, where building the index costs
// several times that (hashing and storing every cell). The index is built once the walks of a
// line have read this many times its length, so that a few searches never pay for it and many
// pay at most a few walks more.
constexpr uint64_t kWalksBeforeIndex = 8;

// Lines whose index a column's keep holds at most: lines over other rows of the column take
// the place of the older ones.
constexpr size_t kKeptLinesPerColumn = 8;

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
    // Whether a cell of the line holds a formula (then it is never indexed), once looked at.
    std::optional<bool> holds_formula;
    bool built = false;
    uint64_t walked = 0;  // cells read by the walks of the line so far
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

// The lines of one column that a store's column keep holds, by their first and last row in
// the store's own rows: kept across passes, since the keep is replaced at any change to the
// column.
struct KeptLines final : FunctionCache {
    std::map<std::pair<int64_t, int64_t>, LineIndex> lines;
};

LookupIndexes* indexes_of(const CellSource& cells) { return family_cache<LookupIndexes>(cells); }

CellBlock block_of(const LineRef& line) {
    const uint32_t a = uint32_t(line.first), b = uint32_t(line.last), f = uint32_t(line.fixed);
    return line.vertical ? CellBlock{a, f, b, f} : CellBlock{f, a, f, b};
}

// A line's entry, found or made, with what it needs while it is used: the lock of the column
// keep that holds it (then its positions are the store's rows: the source's position is the
// entry's plus `shift`), or the pass's memory.
struct LineEntry {
    std::shared_ptr<ColumnKeep> keep;
    std::unique_lock<std::mutex> hold;
    LineIndex* index = nullptr;
    int64_t shift = 0;
    LookupIndexes* pass = nullptr;
};

LineEntry line_entry(const CellSource& cells, const LineRef& line) {
    LineEntry out;
    if (line.first > line.last || line.first < 0 || line.last > int64_t(UINT32_MAX) || line.fixed < 0 ||
        line.fixed > int64_t(UINT32_MAX))
        return out;
    out.pass = indexes_of(cells);
    if (!out.pass) return out;
    if (line.vertical) {
        KeptColumn kept = cells.kept_column(uint32_t(line.fixed), uint32_t(line.first), uint32_t(line.last));
        if (kept.keep) {
            out.hold = std::unique_lock<std::mutex>(kept.keep->lock);
            auto* lines = family_cache<KeptLines>(&kept.keep->cache);
            if (lines) {
                const std::pair<int64_t, int64_t> key{line.first - kept.shift, line.last - kept.shift};
                if (lines->lines.size() >= kKeptLinesPerColumn && !lines->lines.contains(key)) lines->lines.clear();
                out.index = &lines->lines[key];
                out.shift = kept.shift;
                out.keep = std::move(kept.keep);
            } else {
                out.hold = {};
            }
        }
    }
    if (!out.index) out.index = &out.pass->lines[line];
    LineIndex& entry = *out.index;
    if (!entry.holds_formula) entry.holds_formula = block_holds_formula(cells, block_of(line));
    if (*entry.holds_formula) out.index = nullptr;
    return out;
}

// Builds the entry's index from the line's cells; false (and the entry left unbuilt) when the
// budget refuses it or the walk was cut short.
bool build_index(const CellSource& cells, const LineRef& line, LineEntry& at) {
    LineIndex& entry = *at.index;
    const uint64_t length = uint64_t(line.last - line.first) + 1;
    if (at.pass->budget_used + length > kIndexBudgetCells) return false;
    at.pass->budget_used += length;
    // Room for every cell of the line, or of the sheet's cells when fewer are stored.
    const uint64_t most = std::min<uint64_t>(length, cells.stored_count());
    entry.slots.assign(std::bit_ceil(std::max<uint64_t>(16, 2 * most)), LineIndex::Slot{});
    ScalarKey scalar;
    std::string text;
    const bool whole = cells.visit_runs(block_of(line), [&](const CellRun& run) {
        int64_t pos = (line.vertical ? int64_t(run.row) : int64_t(run.col)) - at.shift;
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
    if (!whole) {
        // A stop cut the walk: what it saw is not the line.
        entry.slots.clear();
        entry.texts.clear();
        entry.positions.clear();
        entry.next.clear();
        return false;
    }
    entry.built = true;
    return true;
}

// The walk of the line: the first position whose cell equals the value, as the plain search
// finds it; counts the cells read into the entry.
std::optional<int64_t> walk_line(const CellSource& cells, const LineRef& line, const Variant& value, LineIndex& entry) {
    std::optional<int64_t> found;
    cells.visit_runs(block_of(line), [&](const CellRun& run) {
        int64_t pos = line.vertical ? int64_t(run.row) : int64_t(run.col);
        for_each_in_run(run, [&](const Variant& v) {
            if (variant_eq(v, value)) {
                found = pos;
                return false;
            }
            ++pos;
            return true;
        });
        return !found;
    });
    entry.walked += found ? uint64_t(*found - line.first) + 1 : uint64_t(line.last - line.first) + 1;
    return found;
}

}  // namespace

std::optional<std::optional<int64_t>> indexed_exact_search(const CellSource& cells, const LineRef& line,
                                                           const Variant& value) {
    if (value.is_empty()) return std::nullopt;  // absent cells would match: walk
    LineEntry at = line_entry(cells, line);
    if (!at.index) return std::nullopt;
    LineIndex& index = *at.index;
    const uint64_t length = uint64_t(line.last - line.first) + 1;
    if (!index.built && (index.walked < kWalksBeforeIndex * length || !build_index(cells, line, at)))
        return std::optional<int64_t>(walk_line(cells, line, value, index));
    const LineIndex::Chain* chain = index.find(value);
    if (!chain) return std::optional<int64_t>();
    // Each key's positions ascend: the first confirmed one is the walk's.
    for (uint32_t k = chain->head; k != kNone; k = index.next[k]) {
        const int64_t pos = index.positions[k] + at.shift;
        const Variant* v = line.vertical ? cells.value_at(uint32_t(pos), uint32_t(line.fixed))
                                         : cells.value_at(uint32_t(line.fixed), uint32_t(pos));
        if (v && variant_eq(*v, value)) return std::optional<int64_t>(pos);
    }
    return std::optional<int64_t>();
}

std::optional<std::optional<types::ExcelError>> remembered_line_order(
    const CellSource& cells, const LineRef& line, std::optional<types::ExcelError> (*test)(const CellSource&, const LineRef&)) {
    LineEntry at = line_entry(cells, line);
    if (!at.index) return std::nullopt;
    if (!at.index->order) at.index->order = test(cells, line);
    return at.index->order;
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
