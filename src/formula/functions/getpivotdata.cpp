// GETPIVOTDATA over a pivot table laid out in ordinary cells: header and item texts are found
// by scanning a fixed window of 256 rows by 64 columns from the anchor cell, and one cell's
// value is returned. No pivot cache or definition is consulted.
#include <optional>
#include <string>

#include "base/unicode.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::eval {

namespace {

using Args = std::span<const FormulaExpr>;

constexpr const char* kCountMessage = "GETPIVOTDATA requires 2 to 254 arguments with field/item pairs";

// A named text argument: its text, #VALUE! when it is not text or blank once trimmed.
Result<std::optional<std::string>> name_argument(const FormulaExpr& arg, const CellSource& cells) {
    // An evaluation failure travels as a failed Result, while unusable text comes back as an empty
    // optional that the caller turns into #VALUE!. Trimming serves the blank test alone: the text
    // is returned with its spaces.
    auto v = evaluate(arg, cells);
    if (!v) return fail(std::move(v.error()));
    if (!v->is_str() || unicode::trim(v->as_str()).empty()) return std::optional<std::string>();
    return std::optional<std::string>(v->as_str());
}

// A null cell matches nothing, so a blank item cannot match an absent cell. Two texts compare
// without regard to ASCII case; other pairings go to variant_eq.
bool cell_matches_item(const Variant* cell, const Variant& item) {
    if (!cell) return false;
    if (cell->is_str() && item.is_str()) return text_eq_ascii_ci(cell->as_str(), item.as_str());
    return variant_eq(*cell, item);
}

bool is_grand_total(const Variant* cell) { return cell && cell->is_str() && text_eq_ascii_ci(cell->as_str(), "grand total"); }

}  // namespace

Result<Variant> func_getpivotdata(std::span<const FormulaExpr> args, const CellSource& cells) {
    // The parity test does not catch an empty list, so args[0] and args[1] below rely on the
    // caller passing at least two arguments.
    if (args.size() % 2 != 0) return fail(kCountMessage);
    auto data_field = name_argument(args[0], cells);
    if (!data_field) return fail(std::move(data_field.error()));
    if (!*data_field) return Variant::error(ExcelError::Value);
    const FormulaExpr& table = args[1];
    // The reference serves as a position and is not evaluated. Its start cell alone is used, so
    // the size of a referenced range has no effect.
    if (!table.is_ref() || table.sheet) return Variant::error(ExcelError::Ref);
    const uint64_t top = table.start.row, left = table.start.col;
    // Held in 64 bits so that adding the window size near the last 32-bit row cannot wrap, then
    // clamped so the casts in `at` lose nothing. Both ends are inclusive: an anchor in row 10
    // gives rows 10 to 265.
    const uint64_t bottom = std::min<uint64_t>(top + 255, UINT32_MAX), right = std::min<uint64_t>(left + 63, UINT32_MAX);
    const auto at = [&](uint64_t r, uint64_t c) { return cells.value_at(uint32_t(r), uint32_t(c)); };

    const std::string wanted = unicode::ascii_lower(unicode::trim(**data_field));
    std::optional<uint64_t> data_col;
    // The data field is looked for in the anchor row alone, and the leftmost match wins.
    for (uint64_t c = left; c <= right && !data_col; ++c) {
        const Variant* v = at(top, c);
        if (!v || !v->is_str()) continue;
        const std::string header = unicode::ascii_lower(unicode::trim(v->as_str()));
        if (header == wanted) data_col = c;
        // Prefixes are lower case because both sides have been lowered: "Sales" finds a header
        // reading "Sum of Sales".
        for (const char* prefix : {"sum of ", "count of ", "average of ", "min of ", "max of ", "product of "})
            if (header == prefix + wanted) data_col = c;
    }
    if (!data_col) return Variant::error(ExcelError::Ref);

    std::optional<uint64_t> row_constraint;
    // Starting at the data column doubles as the mark for "no column chosen yet"; later tests
    // compare against *data_col instead of keeping a flag.
    uint64_t col_constraint = *data_col;
    for (size_t p = 2; p + 1 < args.size(); p += 2) {
        auto field = name_argument(args[p], cells);
        if (!field) return fail(std::move(field.error()));
        if (!*field) return Variant::error(ExcelError::Value);
        auto item = evaluate(args[p + 1], cells);
        if (!item) return item;
        std::optional<std::pair<uint64_t, uint64_t>> header;
        // Scans row by row from the anchor, so a field name that occurs twice resolves to the
        // topmost, then leftmost, cell. The match is on untrimmed text, unlike the data field.
        for (uint64_t r = top; r <= bottom && !header; ++r)
            for (uint64_t c = left; c <= right && !header; ++c) {
                const Variant* v = at(r, c);
                if (v && v->is_str() && text_eq_ascii_ci(v->as_str(), **field)) header = std::make_pair(r, c);
            }
        if (!header) return Variant::error(ExcelError::Ref);
        std::optional<uint64_t> item_row, item_col;
        // Items are sought below the header in its column and to its right in its row. If both
        // searches succeed, the pair fixes a row and a column together.
        for (uint64_t r = header->first + 1; r <= bottom && !item_row; ++r)
            if (cell_matches_item(at(r, header->second), *item)) item_row = r;
        for (uint64_t c = header->second + 1; c <= right && !item_col; ++c)
            if (cell_matches_item(at(header->first, c), *item)) item_col = c;
        if (!item_row && !item_col) return Variant::error(ExcelError::Ref);
        if (item_col) {
            if (col_constraint != *data_col && col_constraint != *item_col) return Variant::error(ExcelError::Ref);
            col_constraint = *item_col;
        }
        if (item_row) {
            // Pairs must agree on the row: one leading to row 5 and another to row 7 give #REF!.
            if (row_constraint && *row_constraint != *item_row) return Variant::error(ExcelError::Ref);
            row_constraint = item_row;
        }
    }

    std::optional<uint64_t> total_row, total_col;
    for (uint64_t r = top + 1; r <= bottom && !total_row; ++r)
        if (is_grand_total(at(r, left))) total_row = r;
    for (uint64_t c = left; c <= right && !total_col; ++c)
        if (is_grand_total(at(top, c))) total_col = c;
    // With no row fixed by a pair, the answer has to come from the Grand Total row, so its absence
    // is a failure rather than a cell error.
    if (!row_constraint && !total_row) return fail("GETPIVOTDATA: Grand Total is not visible");
    const uint64_t row = row_constraint ? *row_constraint : *total_row;
    uint64_t col = *data_col;
    // Suppose the data column is 3 and Grand Total heads column 6. A pair fixing row 5 reads (5,
    // 3), while a call without pairs reads column 6 of the total row, or column 3 if there is no
    // total column.
    if (row_constraint || col_constraint != *data_col) col = col_constraint;
    else if (total_col) col = *total_col;
    return cells.value_copy(uint32_t(row), uint32_t(col));
}

}  // namespace korvane::formula::eval

namespace korvane::formula::functions {

namespace {

Result<types::Variant> getpivotdata_entry(std::string_view, std::span<const eval::FormulaExpr> args,
                                          const eval::CellSource& cells) {
    return eval::func_getpivotdata(args, cells);
}

}  // namespace

void install_pivot_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        // An even count, tested by GETPIVOTDATA with the same text.
        {"GETPIVOTDATA", 2, 254, getpivotdata_entry, {}, "GETPIVOTDATA requires 2 to 254 arguments with field/item pairs"},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
