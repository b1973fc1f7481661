// The WorksheetFunction bridge: WorksheetFunction.Name(...) and Application.Name(...).
//
// An argument that names a range of one area (Range("A:B"), Columns(1), Cells(i, 2), a Range
// variable, Sheets("Data").Range("A1:C9")) reaches the functions as that range, not as a copy of
// its values: the worksheet functions read it as a reference, exactly as a formula in a cell
// does, so a whole column costs the rows the sheet uses; what they derive from it (a lookup
// column's index, a range's collected values, a fold) is kept from one call to the next while
// its cells do not change (vm/worksheet_function_cells.hpp). Every other argument is its value.
//
// A member is answered by the worksheet function of the same name (underscores standing for
// the dots of names such as NORM.S.DIST): a value becomes a value node of the formula tree (a
// range read as a value is an Array of its rows and columns, a two-dimensional VBA array keeps
// its bounds as rows and columns), a range a reference node. An array result comes back as VBA
// receives one from the worksheet: a single row as a one-dimensional array (1 To columns),
// anything taller as a two-dimensional array (1 To rows, 1 To columns). A function that hands
// back the cells it was given (the lookup, selection and array-shaping functions) gives them
// as a macro reads cells: numbers as Double, dates as VBA's Date.
//
// Some members keep a body of their own, named by their function's row (its VBA form), because
// their VBA answers differ from the worksheet function's: Sum, Max, Min and Average count numeric texts and Booleans inside
// arrays and ranges and fail on no values ("WorksheetFunction.Max: no values"); Count, CountA
// and CountBlank count items one level deep (a nested array is one item, and an empty text is
// not blank); CountIf and SumIf match criteria by the engine's plain rules (no wildcards,
// lower-cased text, exact comparisons) over values converted as VBA converts them; Abs, Sqrt
// and Power convert with VBA's rules and keep NaN and infinities where the worksheet answers
// #NUM!; Log takes the natural logarithm by default; Match is exact unless a match type of 1 or
// -1 asks for a sorted search; Index with one position counts it in the flattened list (with a
// row and a column it is the worksheet's INDEX); XMatch and XLookup accept only their exact and
// wildcard modes, with their own messages; TextJoin writes Booleans as True and False. Over a
// range they walk the cells the sheet stores, in row-major order, each read as Range.Value
// reads it; the cells it does not store are blanks, which read as Empty, and are counted
// without being visited. Not-found and out-of-range answers are worksheet error values;
// everything else that goes wrong is a failure text.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <limits>
#include <unordered_map>

#include "base/numtext.hpp"
#include "base/stop_signal.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/criteria.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/functions/lookup.hpp"
#include "formula/functions/registry.hpp"
#include "types/a1.hpp"
#include "types/vba_array.hpp"
#include "vm/builtins.hpp"
#include "vm/cell_blocks.hpp"
#include "vm/interpreter.hpp"
#include "vm/values.hpp"
#include "vm/worksheet_function_cells.hpp"

namespace korvane::vm {
namespace {

using types::ExcelError;
using types::Tag;
using types::Variant;

constexpr OptionCompare kCompare = OptionCompare::Text;  // texts equal regardless of case

// The items a value contributes to a flattening: an Array's items, a VbaArray's elements, or
// the value itself.
std::span<const Variant> items_of(const Variant& v) {
    if (v.is_array()) return v.as_array();
    if (v.is_vba_array()) return v.as_vba_array().elements;
    return {&v, 1};
}

// One argument's items as the flattenings see them, in order: a value's items (items_of), or
// the cells of a range row by row, each as Range.Value reads it. Of a range only the cells the
// sheet stores are visited; the others are blanks, reported by runs.
class Items {
public:
    Items(const Interpreter& vm, const WsfArgument& a) : range_(a.range.has_value()) {
        if (!range_) {
            list_ = items_of(a.value);
            return;
        }
        area_ = a.range->areas.front();
        if (const model::Sheet* s = vm.wb.sheet(a.range->sheet)) {
            cells_ = &s->content.cells;
            formats_ = s->number_formats.empty() ? nullptr : &s->number_formats;
        }
    }

    uint64_t size() const noexcept { return range_ ? area_.cells() : list_.size(); }

    // item(position, value) for every item in order, blank(position, count) for every run of
    // blanks; each returns false to stop the walk. False when the walk stopped (also when the
    // run's stop signal tripped: the caller then finds stop_status() failing).
    template <class Item, class Blank>
    bool walk(Item&& item, Blank&& blank) const {
        if (!range_) {
            for (size_t i = 0; i < list_.size(); ++i)
                if (!item(uint64_t(i), list_[i])) return false;
            return true;
        }
        const uint64_t total = area_.cells();
        uint64_t next = 0, seen = 0;
        bool go_on = true;
        if (cells_) {
            const uint64_t cols = area_.cols();
            go_on = cells_->visit_rect(area_.first_row, area_.first_col, area_.last_row, area_.last_col,
                                       [&](uint32_t r, uint32_t c, const types::CellContent& cell) {
                                           if (++seen % kCellsPerStopUnit == 0 && stop_requested()) return false;
                                           const uint64_t pos = uint64_t(r - area_.first_row) * cols + (c - area_.first_col);
                                           if (pos > next && !blank(next, pos - next)) return false;
                                           next = pos + 1;
                                           return with_item(r, c, cell.value, [&](const Variant& v) { return item(pos, v); });
                                       });
        }
        if (go_on && next < total) go_on = blank(next, total - next);
        return go_on;
    }

    // The item at a position below size().
    Variant at(uint64_t pos) const {
        if (!range_) return list_[pos];
        const uint64_t cols = area_.cols();
        const uint32_t r = uint32_t(area_.first_row + pos / cols), c = uint32_t(area_.first_col + pos % cols);
        const Variant* raw = cells_ ? cells_->value_at(r, c) : nullptr;
        if (!raw) return Variant();
        Variant out;
        with_item(r, c, *raw, [&](const Variant& v) {
            out = v;
            return true;
        });
        return out;
    }

private:
    // Calls f with the cell's value as a macro reads it (vba_cell_number, then the type its
    // number format gives it); the stored value itself when reading changes nothing.
    template <class F>
    bool with_item(uint32_t r, uint32_t c, const Variant& raw, F&& f) const {
        const bool plain = !(raw.is_integer() || raw.is_date() || (formats_ && raw.is_float()));
        if (plain) return f(raw);
        Variant v = vba_cell_number(raw);
        if (formats_) {
            auto it = formats_->find(types::CellCoord{r, c});
            if (it != formats_->end()) {
                if (last_code_ != &it->second) {
                    last_code_ = &it->second;
                    last_kind_ = cell_format_kind(it->second);
                }
                v = typed_cell_number(std::move(v), last_kind_);
            }
        }
        return f(v);
    }

    bool range_;
    std::span<const Variant> list_;
    const model::CellStore* cells_ = nullptr;
    const std::map<types::CellCoord, std::string>* formats_ = nullptr;
    Rect area_{};
    mutable const std::string* last_code_ = nullptr;
    mutable CellFormatKind last_kind_ = CellFormatKind::Number;
};

// An item as a number for the aggregations: True 1, False 0, otherwise what to_f64 accepts.
std::optional<double> item_number(const Variant& v) {
    switch (v.tag()) {
        case Tag::Boolean: return v.as_boolean() ? 1.0 : 0.0;
        case Tag::Integer: return double(v.as_integer());
        case Tag::Float: return v.as_float();
        case Tag::Date: return v.as_date_serial();
        case Tag::Empty: return 0.0;
        case Tag::Str: return parse_f64(v.as_str());
        default: return std::nullopt;
    }
}

// A scalar numeric argument: a Boolean gives 1 or 0, anything else goes through to_f64.
Result<double> scalar(const Variant& v) {
    if (v.is_boolean()) return v.as_boolean() ? 1.0 : 0.0;
    return to_f64(v);
}

struct Ctx {
    Interpreter& vm;
    std::span<const WsfArgument> args;

    size_t size() const noexcept { return args.size(); }
    Items items(size_t i) const { return Items(vm, args[i]); }
    // An argument as a value: a range read as Range.Value reads it.
    Result<Variant> value(size_t i) const {
        if (!args[i].range) return args[i].value;
        return vm.read_range_ref_value(*args[i].range);
    }
    // Every argument's items in turn.
    template <class Item, class Blank>
    bool walk_all(Item&& item, Blank&& blank) const {
        for (size_t i = 0; i < args.size(); ++i)
            if (!items(i).walk(item, blank)) return false;
        return true;
    }
};

using Fn = Result<Variant> (*)(const Ctx&);

// Match's index of a range: the positions of the items under a key that every pair of items VBA
// equality calls equal shares (numbers, Dates and Currency by their double value with -0 as 0,
// texts by their upper-cased form as Text comparison folds them, Booleans by value), and the
// first blank or Empty item. Values that equal nothing (errors, Null) get no key.
class ExactIndex {
public:
    explicit ExactIndex(const Items& items) {
        items.walk(
            [&](uint64_t pos, const Variant& x) {
                if (x.is_empty()) note_blank(pos);
                else if (auto k = key_of(x)) positions_[std::move(*k)].push_back(pos);
                return true;
            },
            [&](uint64_t pos, uint64_t) {
                note_blank(pos);
                return true;
            });
    }
    // The first position whose item equals the value, as first_equal finds it.
    std::optional<uint64_t> first_equal(const Items& items, const Variant& value) const {
        std::optional<uint64_t> best;
        auto consider = [&](const Variant& probe) {
            auto k = key_of(probe);
            if (!k) return;
            auto it = positions_.find(*k);
            if (it == positions_.end()) return;
            for (uint64_t pos : it->second) {
                if (best && pos >= *best) return;
                if (vba_eq_with_compare(items.at(pos), value, kCompare)) {
                    best = pos;
                    return;
                }
            }
        };
        if (value.is_empty()) {
            // Empty equals a zero, an empty text and False.
            consider(Variant::float_(0.0));
            consider(Variant::str(""));
            consider(Variant::boolean(false));
        } else {
            consider(value);
        }
        if (first_blank_ && (!best || *first_blank_ < *best) && vba_eq_with_compare(Variant(), value, kCompare))
            best = first_blank_;
        return best;
    }

private:
    struct Key {
        uint8_t kind = 0;  // 1 number, 2 text, 3 Boolean
        double number = 0;
        std::string text;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept {
            if (k.kind == 2) return std::hash<std::string>()(k.text);
            return std::hash<double>()(k.number) * 31 + k.kind;
        }
    };
    static std::optional<Key> key_of(const Variant& v) {
        Key k;
        switch (v.tag()) {
            case Tag::Integer: k.kind = 1; k.number = double(v.as_integer()); break;
            case Tag::Date: k.kind = 1; k.number = v.as_date_serial(); break;
            case Tag::Float:
                if (std::isnan(v.as_float())) return std::nullopt;
                k.kind = 1;
                k.number = v.as_float();
                break;
            case Tag::Str:
                k.kind = 2;
                k.text = utf8::is_ascii(v.as_str()) ? unicode::ascii_upper(v.as_str()) : unicode::to_upper(v.as_str());
                break;
            case Tag::Boolean: k.kind = 3; k.number = v.as_boolean() ? 1 : 0; break;
            default: return std::nullopt;
        }
        if (k.number == 0) k.number = 0;  // -0 and 0 meet
        return k;
    }
    void note_blank(uint64_t pos) {
        if (!first_blank_) first_blank_ = pos;
    }

    std::unordered_map<Key, std::vector<uint64_t>, KeyHash> positions_;
    std::optional<uint64_t> first_blank_;
};

// What the bridge's own members derive from one range, kept in the sheet's function-cache slot
// beside the worksheet functions' families, for as long as the range's cells do not change.
struct BridgeKept final : formula::eval::FunctionCache {
    using Area = std::array<uint32_t, 4>;
    std::map<std::pair<std::string, Area>, Result<Variant>> answers;  // one-range answers by member
    std::map<Area, ExactIndex> exact;                                 // Match's indexes
    static Area area_of(const Rect& r) { return {r.first_row, r.first_col, r.last_row, r.last_col}; }
};

// The kept derivations of a range argument's sheet, watching the argument's columns; nullptr
// for a value.
BridgeKept* kept_for(const Ctx& c, const WsfArgument& a) {
    if (!a.range) return nullptr;
    const model::Sheet* sheet = c.vm.wb.sheet(a.range->sheet);
    if (!sheet) return nullptr;
    const Rect& r = a.range->areas.front();
    return formula::eval::family_cache<BridgeKept>(c.vm.wsf_caches.slot(a.range->sheet, sheet->content.cells, r.first_col, r.last_col));
}

// The answer of a member over a single range argument, kept for the range's next call; any
// other call is computed each time.
template <class Compute>
Result<Variant> kept_answer(const Ctx& c, std::string_view member, Compute&& compute) {
    BridgeKept* kept = c.size() == 1 ? kept_for(c, c.args[0]) : nullptr;
    if (!kept) return compute();
    std::pair<std::string, BridgeKept::Area> key{std::string(member), BridgeKept::area_of(c.args[0].range->areas.front())};
    if (auto it = kept->answers.find(key); it != kept->answers.end()) return it->second;
    Result<Variant> r = compute();
    // A walk the run's stop cut short answers nothing worth keeping.
    if (stop_status()) kept->answers.emplace(std::move(key), r);
    return r;
}

constexpr auto kNoBlanks = [](uint64_t, uint64_t) { return true; };

Result<Variant> wsf_sum(const Ctx& c) {
    return kept_answer(c, "sum", [&]() -> Result<Variant> {
        double s = 0.0;
        c.walk_all(
            [&](uint64_t, const Variant& x) {
                if (auto d = item_number(x)) s += *d;
                return true;
            },
            kNoBlanks);
        return narrow_number(s);
    });
}

// Max and Min by maxNum / minNum: a NaN loses against any number. A blank reads as 0.
template <bool kMax>
Result<Variant> wsf_extreme(const Ctx& c) {
    return kept_answer(c, kMax ? "max" : "min", [&]() -> Result<Variant> {
        std::optional<double> best;
        auto take = [&](double d) { best = !best ? d : kMax ? std::fmax(*best, d) : std::fmin(*best, d); };
        c.walk_all(
            [&](uint64_t, const Variant& x) {
                if (auto d = item_number(x)) take(*d);
                return true;
            },
            [&](uint64_t, uint64_t) {
                take(0.0);
                return true;
            });
        if (!best) return fail(kMax ? "WorksheetFunction.Max: no values" : "WorksheetFunction.Min: no values");
        return narrow_number(*best);
    });
}

// Blanks count as zeros, as Empty items do.
Result<Variant> wsf_average(const Ctx& c) {
    return kept_answer(c, "average", [&]() -> Result<Variant> {
        double s = 0.0;
        uint64_t n = 0;
        c.walk_all(
            [&](uint64_t, const Variant& x) {
                if (auto d = item_number(x)) {
                    s += *d;
                    ++n;
                }
                return true;
            },
            [&](uint64_t, uint64_t count) {
                n += count;
                return true;
            });
        if (n == 0) return fail("WorksheetFunction.Average: no values");
        return narrow_number(s / static_cast<double>(n));
    });
}

// The count of items that pass; `blanks_pass` says whether a blank (Empty) does.
template <class Pred>
Variant count_items(const Ctx& c, size_t first, size_t end, Pred p, bool blanks_pass) {
    int64_t n = 0;
    for (size_t i = first; i < end; ++i)
        c.items(i).walk(
            [&](uint64_t, const Variant& x) {
                n += p(x) ? 1 : 0;
                return true;
            },
            [&](uint64_t, uint64_t count) {
                if (blanks_pass) n += int64_t(count);
                return true;
            });
    return Variant::integer(n);
}

Result<Variant> wsf_count(const Ctx& c) {
    return kept_answer(c, "count", [&]() -> Result<Variant> {
        return count_items(c, 0, c.size(), [](const Variant& x) { return x.is_integer() || x.is_float(); }, false);
    });
}
Result<Variant> wsf_counta(const Ctx& c) {
    return kept_answer(c, "counta", [&]() -> Result<Variant> {
        return count_items(c, 0, c.size(), [](const Variant& x) { return !x.is_empty(); }, false);
    });
}
Result<Variant> wsf_countblank(const Ctx& c) {
    return kept_answer(c, "countblank", [&]() -> Result<Variant> {
        return count_items(c, 0, c.size(), [](const Variant& x) { return x.is_empty(); }, true);
    });
}

bool vba_equals_criterion(const Variant& value, const Variant& criterion) {
    return vba_eq_with_compare(value, criterion, kCompare);
}

// A CountIf / SumIf criterion, parsed once for all the items it is tested against: the engine's
// criteria by their plain rules (formula/eval/criteria.hpp), each item first converted as VBA
// converts it: to a number with VBA's conversion for a comparison, to its text with VBA's for a
// text criterion; a criterion that is not text compares by VBA's equality under Option Compare
// Text.
class Criterion {
public:
    explicit Criterion(const Variant& criterion)
        : parsed_(formula::eval::parse_plain_criteria(criterion, &vba_equals_criterion)),
          operand_(formula::eval::plain_operand_kind(parsed_)) {}

    bool matches(const Variant& value) const {
        using formula::eval::PlainOperand;
        switch (operand_) {
            case PlainOperand::Value: break;
            case PlainOperand::Number: {
                if (value.is_float() || value.is_integer()) break;
                auto d = to_f64(value);
                return formula::eval::matches_parsed(d ? Variant::float_(*d) : Variant(), parsed_);
            }
            case PlainOperand::Text:
                if (value.is_str()) break;
                return formula::eval::matches_parsed(Variant::str(vba_to_str(value)), parsed_);
        }
        return formula::eval::matches_parsed(value, parsed_);
    }

private:
    formula::eval::ParsedCriteria parsed_;
    formula::eval::PlainOperand operand_;
};

Result<Variant> wsf_countif(const Ctx& c) {
    if (c.size() < 2) return fail("WorksheetFunction.CountIf requires 2 arguments");
    KV_ASSIGN(crit, c.value(1));
    const Criterion criterion(crit);
    return count_items(c, 0, 1, [&](const Variant& x) { return criterion.matches(x); }, criterion.matches(Variant()));
}

Result<Variant> wsf_sumif(const Ctx& c) {
    if (c.size() < 2) return fail("WorksheetFunction.SumIf requires at least 2 arguments");
    KV_ASSIGN(crit, c.value(1));
    const Criterion criterion(crit);
    const Items tests = c.items(0);
    const Items sums = c.size() > 2 ? c.items(2) : tests;
    const uint64_t n = std::min(tests.size(), sums.size());
    double s = 0.0;
    auto add = [&](uint64_t pos) {
        const Variant x = sums.at(pos);
        if (x.is_boolean()) s += x.as_boolean() ? 1.0 : 0.0;
        else if (auto d = to_f64(x)) s += *d;
    };
    const bool blanks_match = criterion.matches(Variant());
    tests.walk(
        [&](uint64_t pos, const Variant& x) {
            if (pos >= n) return false;
            if (criterion.matches(x)) add(pos);
            return true;
        },
        [&](uint64_t pos, uint64_t count) {
            if (blanks_match)
                for (uint64_t p = pos; p < pos + count && p < n; ++p) add(p);
            return pos + count < n;
        });
    return narrow_number(s);
}

Result<Variant> wsf_abs(const Ctx& c) {
    if (c.size() == 0) return fail("Abs: no arg");
    KV_ASSIGN(v, c.value(0));
    KV_ASSIGN(x, scalar(v));
    return narrow_number(std::fabs(x));
}

// The natural logarithm divided by that of the base; without a base the divisor is 1.
Result<Variant> wsf_log(const Ctx& c) {
    if (c.size() == 0) return fail("Log: no arg");
    KV_ASSIGN(v, c.value(0));
    KV_ASSIGN(x, scalar(v));
    double divisor = 1.0;
    if (c.size() > 1) {
        KV_ASSIGN(bv, c.value(1));
        KV_ASSIGN(b, scalar(bv));
        divisor = std::log(b);
    }
    return Variant::float_(std::log(x) / divisor);
}

Result<Variant> wsf_sqrt(const Ctx& c) {
    if (c.size() == 0) return fail("Sqrt: no arg");
    KV_ASSIGN(v, c.value(0));
    KV_ASSIGN(x, scalar(v));
    return Variant::float_(std::sqrt(x));
}

Result<Variant> call_worksheet_function(Interpreter& vm, const std::string& name, std::span<const WsfArgument> args);

// The worksheet's ROUND, so that a macro and a cell agree: it rounds the number as a cell shows
// it (Round(1.005, 2) is 1.01, where the product 100.49999... would give 1). The digits default
// to 0; a whole result is an Integer.
Result<Variant> wsf_round(const Ctx& c) {
    if (c.size() == 0) return fail("WorksheetFunction.Round requires arguments");
    std::vector<WsfArgument> args(c.args.begin(), c.args.end());
    if (args.size() == 1) args.push_back(WsfArgument{Variant::integer(0), std::nullopt});
    KV_ASSIGN(r, call_worksheet_function(c.vm, "ROUND", args));
    if (r.is_float()) return narrow_number(r.as_float());
    return r;
}

Result<Variant> wsf_power(const Ctx& c) {
    if (c.size() < 2) return fail("Power requires 2 arguments");
    KV_ASSIGN(bv, c.value(0));
    KV_ASSIGN(b, scalar(bv));
    KV_ASSIGN(ev, c.value(1));
    KV_ASSIGN(e, scalar(ev));
    return narrow_number(std::pow(b, e));
}

// The 0-based position of the first item equal to the value (VBA equality, texts regardless of
// case); a blank is equal to a value that Empty equals.
std::optional<uint64_t> first_equal(const Items& list, const Variant& value) {
    std::optional<uint64_t> found;
    const bool blanks_equal = vba_eq_with_compare(Variant(), value, kCompare);
    list.walk(
        [&](uint64_t pos, const Variant& x) {
            if (!vba_eq_with_compare(x, value, kCompare)) return true;
            found = pos;
            return false;
        },
        [&](uint64_t pos, uint64_t) {
            if (!blanks_equal) return true;
            found = pos;
            return false;
        });
    return found;
}

// Match(value, list [, match type]): exact, the first equal item, without a match type or with
// 0. A match type of 1 or -1 asks for the sorted-list search (the largest item at most the
// value, the smallest at least it), which the worksheet's MATCH answers: taking it as exact
// would give #N/A, or another position, for every value between two items.
Result<Variant> wsf_match(const Ctx& c) {
    if (c.size() < 2) return fail("Match: requires at least 2 arguments");
    if (c.size() >= 3 && !(c.args[2].value.is_empty() && !c.args[2].range)) {
        KV_ASSIGN(tv, c.value(2));
        KV_ASSIGN(type, scalar(tv));
        if (type != 0.0) return call_worksheet_function(c.vm, "MATCH", c.args.first(3));
    }
    KV_ASSIGN(value, c.value(0));
    const Items list = c.items(1);
    std::optional<uint64_t> pos;
    if (BridgeKept* kept = kept_for(c, c.args[1])) {
        // The range's index, made at its first search and kept while its cells do not change.
        auto area = BridgeKept::area_of(c.args[1].range->areas.front());
        auto it = kept->exact.find(area);
        if (it == kept->exact.end()) {
            ExactIndex index(list);
            KV_TRY(stop_status());
            it = kept->exact.emplace(area, std::move(index)).first;
        }
        pos = it->second.first_equal(list, value);
    } else {
        pos = first_equal(list, value);
    }
    if (pos) return Variant::integer(static_cast<int64_t>(*pos) + 1);
    return Variant::error(ExcelError::NA);
}

// Index(list, position) counts positions in the flattened list; Index(table, row, column)
// takes the item at that row and column, as the worksheet's INDEX does (counting the column
// as a further position would read another cell: Index(A1:B2, 2, 2) is B2, not B1).
Result<Variant> wsf_index(const Ctx& c) {
    if (c.size() < 2) return fail("Index: requires at least 2 arguments");
    if (c.size() >= 3) return call_worksheet_function(c.vm, "INDEX", c.args.first(3));
    const Items list = c.items(0);
    KV_ASSIGN(pv, c.value(1));
    KV_ASSIGN(d, scalar(pv));
    uint64_t pos = sat_u64(d);
    uint64_t i = pos == 0 ? 0 : pos - 1;
    if (i >= list.size()) return Variant::error(ExcelError::Ref);
    return list.at(i);
}

// The lookup modes of XMatch and XLookup, validated.
struct LookupModes {
    bool wildcard = false;
    int search = 1;  // 1, -1, 2 or -2
};

Result<LookupModes> lookup_modes(const Ctx& c, size_t match_at, std::string_view fn) {
    double match = 0.0, search = 1.0;
    if (c.size() > match_at) {
        KV_ASSIGN(mv, c.value(match_at));
        KV_ASSIGN(m, scalar(mv));
        match = m;
    }
    if (c.size() > match_at + 1) {
        KV_ASSIGN(sv, c.value(match_at + 1));
        KV_ASSIGN(s, scalar(sv));
        search = s;
    }
    std::string name(fn);
    if ((match != 0.0 && match != 2.0) || (search != 1.0 && search != -1.0 && search != 2.0 && search != -2.0))
        return fail("WorksheetFunction." + name + " supports exact/wildcard match and search_mode 1/-1/2/-2");
    LookupModes out{match == 2.0, static_cast<int>(search)};
    if (out.wildcard && (out.search == 2 || out.search == -2))
        return fail("WorksheetFunction." + name + " wildcard match is incompatible with binary search");
    return out;
}

// The 0-based position of the value in the argument's items under the modes, or none.
Result<std::optional<uint64_t>> lookup_position(const Ctx& c, const Variant& value, size_t list_at, const LookupModes& m) {
    if (m.search == 2 || m.search == -2) {
        // The sorted-list search reads its items by position: a range is read as its values.
        KV_ASSIGN(listed, c.value(list_at));
        std::span<const Variant> list = items_of(listed);
        KV_ASSIGN(hit, formula::eval::xlookup_binary_index(list, list.size(), value, m.search == 2, 0));
        if (hit.found && hit.position >= 0 && static_cast<uint64_t>(hit.position) < list.size())
            return std::optional<uint64_t>(static_cast<uint64_t>(hit.position));
        return std::optional<uint64_t>();
    }
    // Wildcards compare ASCII letters without regard to case: both sides are folded first.
    std::string pattern;
    if (m.wildcard) pattern = unicode::ascii_lower(vba_to_str(value));
    auto passes = [&](const Variant& item) {
        if (!m.wildcard) return vba_eq_with_compare(item, value, kCompare);
        return formula::eval::wildcard_match(unicode::ascii_lower(vba_to_str(item)), pattern);
    };
    const bool blanks_pass = passes(Variant());
    std::optional<uint64_t> found;
    // Searching from the last item: the walk goes forward and keeps the last that passes.
    const bool first_wins = m.search == 1;
    c.items(list_at).walk(
        [&](uint64_t pos, const Variant& x) {
            if (!passes(x)) return true;
            found = pos;
            return !first_wins;
        },
        [&](uint64_t pos, uint64_t count) {
            if (!blanks_pass) return true;
            found = first_wins ? pos : pos + count - 1;
            return !first_wins;
        });
    return found;
}

Result<Variant> wsf_xmatch(const Ctx& c) {
    if (c.size() < 2 || c.size() > 4) return fail("WorksheetFunction.XMatch requires 2 to 4 arguments");
    KV_ASSIGN(modes, lookup_modes(c, 2, "XMatch"));
    KV_ASSIGN(value, c.value(0));
    KV_ASSIGN(pos, lookup_position(c, value, 1, modes));
    if (!pos) return Variant::error(ExcelError::NA);
    return Variant::integer(static_cast<int64_t>(*pos) + 1);
}

Result<Variant> wsf_xlookup(const Ctx& c) {
    if (c.size() < 3 || c.size() > 6) return fail("WorksheetFunction.XLookup requires 3 to 6 arguments");
    const Items keys = c.items(1), results = c.items(2);
    if (keys.size() != results.size()) return fail("WorksheetFunction.XLookup lookup and return arrays differ in size");
    KV_ASSIGN(modes, lookup_modes(c, 4, "XLookup"));
    KV_ASSIGN(value, c.value(0));
    KV_ASSIGN(pos, lookup_position(c, value, 1, modes));
    if (pos) return results.at(*pos);
    if (c.size() > 3) return c.value(3);
    return Variant::error(ExcelError::NA);
}

Result<Variant> wsf_textjoin(const Ctx& c) {
    if (c.size() < 3) return fail("WorksheetFunction.TextJoin requires at least 3 arguments");
    KV_ASSIGN(dv, c.value(0));
    std::string delim = vba_to_str(dv);
    KV_ASSIGN(iv, c.value(1));
    bool ignore_empty = is_truthy(iv);
    const Ctx rest{c.vm, c.args.subspan(2)};
    // The size first: the texts of non-text items are short, a Str is measured in place.
    auto text_size = [](const Variant& x) -> size_t { return x.is_str() ? x.as_str().size() : vba_to_str(x).size(); };
    uint64_t bytes = 0, kept = 0;
    rest.walk_all(
        [&](uint64_t, const Variant& x) {
            size_t n = text_size(x);
            if (ignore_empty && n == 0) return true;
            bytes += n;
            ++kept;
            return true;
        },
        [&](uint64_t, uint64_t count) {
            if (!ignore_empty) kept += count;
            return true;
        });
    KV_TRY(stop_status());
    if (kept > 1) bytes += uint64_t(delim.size()) * (kept - 1);
    const auto& max_bytes = c.vm.budgets.max_string_bytes;
    if (max_bytes && bytes > *max_bytes) return fail(string_budget_message(bytes, *max_bytes));
    KV_TRY(c.vm.check_memory_for(bytes));
    std::string out;
    out.reserve(bytes);
    bool first = true;
    auto join = [&](std::string_view t) {
        if (!first) out += delim;
        first = false;
        out += t;
    };
    rest.walk_all(
        [&](uint64_t, const Variant& x) {
            std::string owned;
            std::string_view t;
            if (x.is_str()) {
                t = x.as_str();
            } else {
                owned = vba_to_str(x);
                t = owned;
            }
            if (!(ignore_empty && t.empty())) join(t);
            return true;
        },
        [&](uint64_t, uint64_t count) {
            if (!ignore_empty)
                for (uint64_t i = 0; i < count; ++i) join({});
            return true;
        });
    return Variant::str(std::move(out));
}

// The bodies of the members whose VBA answers differ, by the form their function's row names
// (the row's VBA fact, formula/functions/registry.hpp).
using formula::functions::VbaForm;
constexpr std::array<Fn, size_t(VbaForm::Count_)> kBodies = [] {
    std::array<Fn, size_t(VbaForm::Count_)> b{};
    b[size_t(VbaForm::Sum)] = wsf_sum;
    b[size_t(VbaForm::Max)] = wsf_extreme<true>;
    b[size_t(VbaForm::Min)] = wsf_extreme<false>;
    b[size_t(VbaForm::Average)] = wsf_average;
    b[size_t(VbaForm::Count)] = wsf_count;
    b[size_t(VbaForm::CountA)] = wsf_counta;
    b[size_t(VbaForm::CountBlank)] = wsf_countblank;
    b[size_t(VbaForm::CountIf)] = wsf_countif;
    b[size_t(VbaForm::SumIf)] = wsf_sumif;
    b[size_t(VbaForm::Abs)] = wsf_abs;
    b[size_t(VbaForm::Log)] = wsf_log;
    b[size_t(VbaForm::Sqrt)] = wsf_sqrt;
    b[size_t(VbaForm::Round)] = wsf_round;
    b[size_t(VbaForm::Power)] = wsf_power;
    b[size_t(VbaForm::Match)] = wsf_match;
    b[size_t(VbaForm::Index)] = wsf_index;
    b[size_t(VbaForm::XMatch)] = wsf_xmatch;
    b[size_t(VbaForm::XLookup)] = wsf_xlookup;
    b[size_t(VbaForm::TextJoin)] = wsf_textjoin;
    for (size_t i = 1; i < b.size(); ++i)
        if (b[i] == nullptr) throw InternalFailure("a VBA form of a worksheet function without a body");
    return b;
}();

// The worksheet function's name for a member: ASCII letters upper-cased, "_" for ".".
std::string worksheet_name(std::string_view member) {
    std::string name(member);
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c == '_') c = '.';
    }
    return name;
}

// The rows and columns of an array value: a worksheet array's shape, a two-dimensional VBA
// array's bounds, one row for a one-dimensional VBA array.
std::pair<uint64_t, uint64_t> array_extent(const Variant& a) {
    if (a.is_array()) return {a.array_rows(), a.array_cols()};
    const auto& b = a.as_vba_array().bounds;
    auto len = [](const types::ArrayBound& d) { return uint64_t(std::max<int64_t>(d.len(), 0)); };
    if (b.size() == 2) return {len(b[0]), len(b[1])};
    return {1, a.as_vba_array().elements.size()};
}

// A worksheet function's array result as VBA holds it: one row as a one-dimensional array
// with the bounds (1 To columns), more rows as a two-dimensional one (1 To rows, 1 To
// columns). An empty array and every other value are unchanged.
Variant vba_result(Variant value) {
    if (!value.is_array() || value.as_array().empty() || value.array_rows() != 1) return vba_block(std::move(value));
    types::VbaArray a;
    a.bounds = {types::ArrayBound{1, static_cast<int64_t>(value.as_array().size())}};
    a.elements = std::move(value.as_array());
    return Variant::vba_array(std::move(a));
}

// The reference node of a range argument's area: a whole-column area reads up to the rows the
// sheet uses, as "A:B" does in a cell.
formula::ast::FormulaExpr reference_node(const Rect& r) {
    using formula::ast::CellCorner;
    using formula::ast::FormulaExpr;
    const CellCorner first{r.first_col, r.first_row}, second{r.last_col, r.last_row};
    if (r.first_row == 1 && r.last_row == types::kMaxRows)
        return FormulaExpr::make_whole_range_ref(std::nullopt, first, second, formula::ast::RefExtent::Columns);
    if (r.first_col == 1 && r.last_col == types::kMaxCols)
        return FormulaExpr::make_whole_range_ref(std::nullopt, first, second, formula::ast::RefExtent::Rows);
    if (r.first_row == r.last_row && r.first_col == r.last_col) return FormulaExpr::make_cell_ref(std::nullopt, first);
    return FormulaExpr::make_range_ref(std::nullopt, first, second);
}

// The worksheet function `name` over the arguments. One sheet's ranges are references to its
// cells, read through its kept function cache: the sheet of the largest range argument (the
// first of equal ones), so that a lookup's table is the reference whatever sheet its key cell
// lies on. A key cell on another sheet than its table would otherwise take the table's place,
// and the table, a whole column perhaps, would be copied as values at every call. A range of
// another sheet goes as its values. A VLookup or HLookup table given as an array is laid out
// from A1 and passed as that range.
Result<Variant> call_worksheet_function(Interpreter& vm, const std::string& name, std::span<const WsfArgument> args) {
    const WsfArgument* home = nullptr;
    uint64_t home_cells = 0;
    for (const WsfArgument& a : args)
        if (a.range && vm.wb.sheet(a.range->sheet)) {
            const uint64_t cells = a.range->areas.front().cells();
            if (!home || cells > home_cells) home = &a, home_cells = cells;
        }
    std::vector<formula::ast::FormulaExpr> nodes;
    nodes.reserve(args.size());
    formula::eval::CellMap table;
    const bool table_lookup = name == "VLOOKUP" || name == "HLOOKUP";
    uint32_t first_col = UINT32_MAX, last_col = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const WsfArgument& a = args[i];
        if (home && a.range && a.range->sheet == home->range->sheet) {
            const Rect& r = a.range->areas.front();
            first_col = std::min(first_col, r.first_col);
            last_col = std::max(last_col, r.last_col);
            nodes.push_back(reference_node(r));
            continue;
        }
        Variant v;
        if (a.range) {
            KV_ASSIGN(read, vm.read_range_ref_value(*a.range));
            v = std::move(read);
        } else {
            v = a.value;
        }
        if (!home && table_lookup && i == 1 && (v.is_array() || v.is_vba_array())) {
            const auto [rows, cols] = array_extent(v);
            std::span<const Variant> items = v.is_array() ? v.as_array() : v.as_vba_array().elements;
            if (rows > 0 && cols > 0 && rows * cols == items.size() && rows <= UINT32_MAX && cols <= UINT32_MAX) {
                for (size_t k = 0; k < items.size(); ++k)
                    table.emplace(types::CellCoord{uint32_t(k / cols + 1), uint32_t(k % cols + 1)}, types::CellContent(items[k]));
                nodes.push_back(formula::ast::FormulaExpr::make_range_ref(
                    std::nullopt, formula::ast::CellCorner{1, 1}, formula::ast::CellCorner{uint32_t(cols), uint32_t(rows)}));
                continue;
            }
        }
        nodes.push_back(formula::ast::FormulaExpr::make_value(std::move(v)));
    }
    Result<Variant> result;
    if (home) {
        const std::string& key = home->range->sheet;
        const model::Sheet& sheet = *vm.wb.sheet(key);
        auto* slot = vm.wsf_caches.slot(key, sheet.content.cells, first_col, last_col);
        const WsfCellSource source(sheet.content.cells, sheet, slot, first_col, last_col);
        result = formula::eval::eval_func(name, nodes, source);
        // A walk the stop cut short may have left a half-built index behind.
        if (source.strayed() || !stop_status()) vm.wsf_caches.drop(key);
    } else {
        // Every argument is a value: there is no cell to read.
        const formula::eval::CellMapSource source(table);
        result = formula::eval::eval_func(name, nodes, source);
    }
    KV_TRY(stop_status());
    if (result) {
        // A function that answers with some of the cells it was given (its row says so) gives
        // them from a range as a macro reads cells.
        const formula::functions::FunctionSpec* row = formula::functions::builtin_functions().find(name);
        if (home && row != nullptr && row->has(formula::functions::kHandsBackCells))
            *result = vba_cell_number(std::move(*result));
        *result = vba_result(std::move(*result));
    }
    return result;
}

}  // namespace

Result<Variant> eval_wsf(Interpreter& vm, std::string_view member, std::span<const WsfArgument> args,
                         bool through_application) {
    const std::string name = worksheet_name(member);
    const formula::functions::FunctionSpec* row = formula::functions::builtin_functions().find(name);
    // The interpreter hands members over in lower case; a body of its own answers only those.
    const bool lower = std::none_of(member.begin(), member.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (row != nullptr && row->facts.vba != VbaForm::Worksheet && lower) {
        Result<Variant> r = kBodies[size_t(row->facts.vba)](Ctx{vm, args});
        // A walk over a range that the run's stop cut short answers nothing.
        KV_TRY(stop_status());
        return r;
    }
    if (row != nullptr) return call_worksheet_function(vm, name, args);
    if (through_application)
        return fail(FailureCode::NotImplemented, "Application." + worksheet_function_member_name(member) +
                                                     " is not supported: it is no worksheet function, and no member of "
                                                     "Application that a run models");
    return fail(FailureCode::NotImplemented, "WorksheetFunction." + worksheet_function_member_name(member) + " is not implemented");
}

types::VariantList flat_all(std::span<const Variant> args) {
    types::VariantList out;
    for (const Variant& a : args)
        for (const Variant& x : items_of(a)) out.push_back(x);
    return out;
}

std::vector<double> flat_nums(std::span<const Variant> args) {
    std::vector<double> out;
    for (const Variant& a : args)
        for (const Variant& x : items_of(a))
            if (auto d = item_number(x)) out.push_back(*d);
    return out;
}

bool wsf_criteria_match(const Variant& value, const Variant& criterion) { return Criterion(criterion).matches(value); }

}  // namespace korvane::vm
