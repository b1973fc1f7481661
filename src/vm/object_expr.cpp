// Object expressions (New, items, object variables, members and methods of objects, Range,
// Union, Areas, SpecialCells) and the member reads, method calls and item reads of objects
// inside value expressions.
#include <cmath>

#include "base/stop_signal.hpp"
#include "base/unicode.hpp"
#include "formula/eval/criteria.hpp"
#include "types/a1.hpp"
#include "vm/argument_binding.hpp"
#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"
#include "vm/range_statements.hpp"
#include "vm/values.hpp"

namespace korvane::vm {

using parser::ast::Expr;
using parser::ast::ObjectExpr;
using types::Variant;
using namespace detail;

namespace {

// Looks a Function up by name and keeps it when its declared return type names an object. Null
// covers three cases alike: no such Function, no declared return type, and a return type that is a
// plain value. The callers take null as "not an object call" and go on to their own fallback or
// failure.
std::shared_ptr<const parser::ast::FuncDef> object_function(const Interpreter& vm, const std::string& name) {
    const auto* f = find_function(vm, name);
    if (!f) return nullptr;
    if (!(*f)->return_type || !vm.is_object_type_name(*(*f)->return_type)) return nullptr;
    return *f;
}

// A Function of the running instance's class.
bool me_has_function(const Interpreter& vm, const std::string& name) {
    // An empty stack means that no class instance is running, so there is no Me whose functions
    // could be meant. This test has to come first, because back() on an empty stack is undefined.
    if (vm.calls.instance_stack.empty()) return false;
    auto inst = vm.heaps.class_instances.find(vm.calls.instance_stack.back());
    if (inst == vm.heaps.class_instances.end()) return false;
    const ClassDefinition* cls = definition_of(vm, inst->second);
    // True tells the callers that they may use instance_stack.back() as the instance to call the
    // function on. They do so without testing the stack again, so a change here must keep that
    // promise.
    return cls && cls->functions.contains(name);
}

// Gives the object an item read reaches, picked by the kind of target: a cell of a range, the
// result of a class's Item property, or an object held in a Collection or Dictionary. The name
// serves the messages and the declared type of the variable; it is empty for a With target.
// object_item_value is the counterpart that gives a plain value.
Result<ObjectRef> item_of(Interpreter& vm, const std::optional<std::string>& name, const ObjectRef& target,
                          const std::vector<Expr>& args) {
    if (auto* rg = std::get_if<ObjectRef::Range>(&target.v)) {
        // The range is copied before the arguments are evaluated. An argument may call a
        // procedure, and the result must not depend on what that procedure does to the variable
        // behind the target.
        RangeRef range = rg->range;
        KV_ASSIGN(cell, vm.range_default_item_of(args, range));
        return ObjectRef(ObjectRef::Range{std::move(cell)});
    }
    if (auto id = instance_id(target))
        return call_property_get_object(vm, *id, "item", args, object_target_static_type(vm, name));
    std::string label = name.value_or("");
    if (auto* c = std::get_if<ObjectRef::Collection>(&target.v)) {
        uint64_t cid = c->id;
        // The argument count is checked before anything is evaluated, so a call with the wrong
        // number of arguments fails without running the side effects of its arguments.
        if (args.size() != 1) return fail("Collection '" + label + "' Item requires exactly one index or key");
        KV_ASSIGN(i, vm.eval_expr(args[0]));
        return collection_object_value(vm, cid, i);
    }
    if (auto* d = std::get_if<ObjectRef::Dictionary>(&target.v)) {
        uint64_t did = d->id;
        if (args.size() != 1) return fail("Dictionary '" + label + "' Item requires exactly one key");
        KV_ASSIGN(k, vm.eval_expr(args[0]));
        return dictionary_object_value(vm, did, k);
    }
    if (name) return fail("'" + *name + "' is not a Collection object variable");
    return fail("With target is not a Collection");
}

// member_object_of and nav_on call each other, hence the declarations ahead of both. For a
// worksheet, nav_on settles rows and columns itself and hands other members over, while
// member_object_of sends rows and columns with arguments to nav_on. If nav_on stopped handling
// those two, the calls would bounce between them without end.
Result<ObjectRef> member_object_of(Interpreter& vm, const std::optional<ObjectRef>& obj,
                                   const std::optional<std::string>& target, const std::string& member,
                                   const std::vector<Expr>* args);
Result<ObjectRef> nav_on(Interpreter& vm, const ObjectRef& base, const std::optional<std::string>& target,
                         const std::string& m, const std::vector<Expr>& args);

// Resolves the variable or, without a name, the With target, then asks that object for the member.
// A null args means the member was written as a plain read; a pointer to a list, even an empty
// one, means a method call. The branches of member_object_of depend on that difference.
Result<ObjectRef> member_object(Interpreter& vm, const std::optional<std::string>& target, const std::string& member,
                                const std::vector<Expr>* args) {
    KV_ASSIGN(obj, object_target_ref(vm, target));
    return member_object_of(vm, obj, target, member, args);
}

// The object a member of `obj` gives (`target` names obj where it came from a variable).
Result<ObjectRef> member_object_of(Interpreter& vm, const std::optional<ObjectRef>& obj,
                                   const std::optional<std::string>& target, const std::string& member,
                                   const std::vector<Expr>* args) {
    // No object at all is told apart from an object of the wrong kind: this failure asks for an
    // object, while the one at the end of the function asks for a class instance.
    if (!obj)
        return fail(std::string(args ? "Object method '" : "Object member '") + member + "' requires an object");
    if (auto id = instance_id(*obj)) return class_member_object(vm, *id, member, args, object_target_static_type(vm, target));
    if (std::holds_alternative<ObjectRef::Application>(obj->v)) return application_member_object(vm, member, args);
    if (auto* ws = std::get_if<ObjectRef::Worksheet>(&obj->v)) {
        // The sheet name is copied out, since several branches below evaluate arguments before
        // they use it.
        std::string sheet = ws->sheet;
        if (!args) {
            // ws.Cells, ws.Rows, ws.Columns: every cell of the sheet.
            if (member == "cells" || member == "rows" || member == "columns")
                return ObjectRef(ObjectRef::Range{RangeRef::single(sheet, Rect{1, 1, types::kMaxRows, types::kMaxCols})});
            if (member == "usedrange") {
                // A sheet without a used range answers with A1 alone, so code that walks UsedRange
                // still gets one cell to look at and not a failure.
                auto r = vm.wb.sheet_used_range(sheet);
                return ObjectRef(ObjectRef::Range{RangeRef::single(sheet, r ? *r : Rect{1, 1, 1, 1})});
            }
            return fail("Object member '" + member + "' requires a class instance");
        }
        if (member == "cells" && args->size() == 1) {
            // ws.Cells(n): the nth cell of the sheet, counted along the rows (Cells(2) is B1).
            KV_ASSIGN(nv, vm.eval_expr((*args)[0]));
            KV_ASSIGN(nf, to_f64(nv));
            const int64_t n = trunc_i64(nf);
            // The bound is the number of cells in the grid. The product is formed in 64 bits
            // because the cell count of a large grid need not fit in 32. The n < 1 test comes
            // first, so the cast to unsigned never sees a negative number.
            if (n < 1 || uint64_t(n) > uint64_t(types::kMaxRows) * types::kMaxCols)
                return fail("Method 'Cells' of object '_Worksheet' failed (Error 1004)");
            // The subtraction turns the 1-based count into a 0-based one before dividing. With W
            // columns, n = W gives row (W - 1) / W + 1 = 1 and column W, the end of the first row;
            // n = W + 1 gives row 2 and column 1.
            const uint32_t row = uint32_t((n - 1) / types::kMaxCols + 1), col = uint32_t((n - 1) % types::kMaxCols + 1);
            return ObjectRef(ObjectRef::Range{RangeRef::single(sheet, Rect{row, col, row, col})});
        }
        if (member == "item" || member == "cells") {
            // Cells with one argument has been answered above, so whatever arrives here needs a
            // row and a column. The row is evaluated and checked before the column, which decides
            // the failure that is reported when both are bad.
            if (args->size() != 2) return fail("Worksheet." + member + " requires row and column");
            KV_ASSIGN(rv, vm.eval_expr((*args)[0]));
            KV_ASSIGN(row, to_cell_index(rv, "row"));
            KV_ASSIGN(cv, vm.eval_expr((*args)[1]));
            KV_ASSIGN(col, to_cell_index(cv, "col"));
            return ObjectRef(ObjectRef::Range{RangeRef::single(sheet, Rect{row, col, row, col})});
        }
        if (member == "rows" || member == "columns") return nav_on(vm, *obj, target, member, *args);
        if (member == "listobjects") {
            if (args->size() != 1) return fail("ListObjects takes one index or name");
            return list_object_item(vm, sheet, (*args)[0]);
        }
        if (member == "listobjects.add") return list_objects_add(vm, sheet, *args);
        if (member == "range" && args->size() == 2) {
            // ws.Range(first, last), also .Range(.Cells(1, 1), .Cells(n, 3)) inside With ws: the
            // rectangle spanning both corners, each a range of the sheet or an address on it.
            Rect corners[2];
            // Both corners go through the same steps, first then last, so an argument with side
            // effects runs in the order in which it was written.
            for (size_t i = 0; i < 2; ++i) {
                const Expr& arg = (*args)[i];
                // A string literal or a computed string such as "A" & n can only be an address, so
                // range_of_expr is not tried on it. The failure with an empty text merely marks
                // that there is no range yet; it is not reported, because the branch below either
                // replaces it or returns a message of its own.
                Result<RangeRef> corner = arg.is<Expr::Str>() || arg.is<Expr::Binary>() ? fail(std::string())
                                                                                          : range_of_expr(vm, arg);
                if (!corner) {
                    KV_ASSIGN(a, vm.eval_expr(arg));
                    if (!a.is_str()) return fail("Worksheet.Range: a corner is neither a range nor an address (Error 1004)");
                    auto areas = model::parse_multi_area_addr(unicode::ascii_upper(a.as_str()));
                    if (!areas || areas->empty()) return fail("Worksheet.Range: invalid address '" + a.as_str() + "'");
                    // An address carries no sheet of its own here and is placed on the worksheet
                    // the method was called on. The sheet test further down can therefore only
                    // fail for a corner that was given as a range.
                    corner = RangeRef{sheet, std::move(*areas)};
                }
                if (corner->areas.empty()) return fail("Range: a corner has no cells");
                if (corner->sheet != sheet) return fail("Range: the two corners are on different sheets (Error 1004)");
                // A corner with several areas counts by its first area alone.
                corners[i] = corner->areas.front();
            }
            const Rect& x = corners[0];
            const Rect& y = corners[1];
            // The corners may come in either order and may be blocks themselves. For C5 and A2:B3
            // the rows run from min(5, 2) = 2 to max(5, 3) = 5 and the columns from min(3, 1) = 1
            // to max(3, 2) = 3, which gives A2:C5.
            Rect r{std::min(x.first_row, y.first_row), std::min(x.first_col, y.first_col),
                   std::max(x.last_row, y.last_row), std::max(x.last_col, y.last_col)};
            return ObjectRef(ObjectRef::Range{RangeRef::single(sheet, r)});
        }
        if (member == "range") {
            // The address as written, or computed now (ws.Range("A1:A" & n)).
            if (args->size() != 1) return fail("Worksheet.Range requires one string address");
            KV_ASSIGN(a, vm.eval_expr((*args)[0]));
            // A number is refused and not turned into text, so ws.Range(5) fails here with the
            // message about a string address.
            if (!a.is_str()) return fail("Worksheet.Range requires one string address");
            const std::string address = unicode::ascii_upper(a.as_str());
            auto areas = model::parse_multi_area_addr(address);
            if (!areas) return fail("Worksheet.Range: invalid address '" + address + "'");
            return ObjectRef(ObjectRef::Range{RangeRef{sheet, *areas}});
        }
        return fail("Worksheet method '" + member + "' does not return an object");
    }
    if (auto* lo = std::get_if<ObjectRef::ListObject>(&obj->v)) {
        const ObjectRef::ListObject table = *lo;
        return list_object_member(vm, table, member, args);
    }
    if (std::holds_alternative<ObjectRef::Workbook>(obj->v)) {
        if (!args) {
            if (member == "activesheet") return ObjectRef(ObjectRef::Worksheet{vm.wb.active()});
            return fail("Object member '" + member + "' requires a class instance");
        }
        if ((member == "sheets" || member == "worksheets") && args->size() == 1) {
            KV_ASSIGN(sheet, vm.sheet_of_expr((*args)[0]));
            // The sheet has to exist before a reference to it is made. The reference holds just a
            // name, so without this test a misspelt sheet would be noticed at some later use, far
            // from the line that named it.
            KV_TRY(vm.require_sheet_exists(sheet.second, sheet.first));
            return ObjectRef(ObjectRef::Worksheet{sheet.first});
        }
        return fail(FailureCode::NotImplemented, "Workbook method '" + member + "' is not implemented");
    }
    if (auto* rg = std::get_if<ObjectRef::Range>(&obj->v)) {
        // r.Offset(1, 0), r.Resize(2), r.EntireRow, r.CurrentRegion: the range they reach.
        static const std::vector<Expr> kNone;
        // nav_on takes its arguments by reference and has no form for "none given", so these three
        // words are passed on with a shared empty list.
        if (!args && (member == "entirerow" || member == "entirecolumn" || member == "currentregion"))
            return nav_on(vm, *obj, target, member, kNone);
        // r.Cells is the range itself, cell by cell (For Each c In r.Cells).
        if (!args && member == "cells") return *obj;
        // These members take arguments, and nav_on holds their arithmetic. Both ways of writing
        // them, as a navigation path and as a method call on a variable, end in the same code, so
        // a change there affects both.
        if (args && (member == "offset" || member == "resize" || member == "rows" || member == "columns" ||
                     member == "find" || member == "findnext" || member == "findprevious" || member == "end"))
            return nav_on(vm, *obj, target, member, *args);
        if (!args) return fail("Object member '" + member + "' requires a class instance");
        RangeRef range = rg->range;
        if (member == "item" || member == "cells") {
            KV_ASSIGN(cell, vm.range_default_item_of(*args, range));
            return ObjectRef(ObjectRef::Range{std::move(cell)});
        }
        if (member == "range") {
            // This path takes a string literal and nothing else; nav_on evaluates its argument and
            // so also takes a computed address. In both, the address is read relative to the range
            // and not to the sheet.
            const Expr::Str* s = args->size() == 1 ? (*args)[0].get_if<Expr::Str>() : nullptr;
            if (!s) return fail("Range.Range requires one string address");
            KV_ASSIGN(sub, model::relative_address_ref(range, s->text));
            return ObjectRef(ObjectRef::Range{std::move(sub)});
        }
        return fail(FailureCode::NotImplemented, "Range method '" + member + "' is not implemented");
    }
    // Item without arguments is not an item read, so it falls through to the failure below. The
    // variable's name goes along so that item_of can mention it in its messages.
    if (args && member == "item" &&
        (std::holds_alternative<ObjectRef::Collection>(obj->v) || std::holds_alternative<ObjectRef::Dictionary>(obj->v)))
        return item_of(vm, target, *obj, *args);
    return fail(std::string(args ? "Object method '" : "Object member '") + member + "' requires a class instance");
}

// The argument of a navigation member at `pos`, or the one named `name` (RowOffset:=1);
// nullptr when it was left out.
const Expr* nav_arg(const std::vector<Expr>& args, size_t pos, std::string_view name) {
    // A named argument is found wherever it stands and wins over the position. The name in the
    // code is lower-cased for the comparison, so callers must pass `name` in lower case.
    for (const auto& a : args)
        if (const auto* n = a.get_if<Expr::NamedArg>(); n && ascii_lower(n->name) == name) return n->value.get();
    // A named argument standing at `pos` belongs to some other parameter and must not be taken by
    // position. In Offset(ColumnOffset:=2) the row offset looks at position 0, finds a named
    // argument, and counts as left out, while the column offset finds its 2 by name.
    if (pos < args.size() && !args[pos].is<Expr::NamedArg>() && !args[pos].is<Expr::OmittedArg>()) return &args[pos];
    return nullptr;
}

// Reads a numeric argument of a navigation member. One that was left out gives the fallback, which
// is how each member states its own default: 0 for an offset, the present size for Resize.
Result<int64_t> nav_number(Interpreter& vm, const Expr* e, int64_t fallback) {
    if (!e) return fallback;
    KV_ASSIGN(v, vm.eval_expr(*e));
    KV_ASSIGN(f, to_f64(v));
    // Rounding an infinity, a NaN or a huge double to an integer has no defined result, so those
    // are refused first. The limit of 2 to the power 32 also keeps the later sums with row and
    // column numbers far from the end of the 64-bit range.
    if (!std::isfinite(f) || std::fabs(f) > 4294967296.0) return fail("Range index " + vba_to_str(v) + " is out of range");
    return static_cast<int64_t>(std::llround(f));
}

// A rectangle of 1-based bounds checked against the sheet's grid.
Result<Rect> grid_rect(int64_t r1, int64_t c1, int64_t r2, int64_t c2, std::string_view member) {
    // The bounds arrive as signed 64-bit numbers so that a position before the first row shows up
    // as 0 or less and does not wrap round to a large unsigned value. Offset(-1, 0) from A1 gives
    // row 0 and fails here. Bounds in reverse order fail as well.
    if (r1 < 1 || c1 < 1 || r2 < r1 || c2 < c1 || r2 > types::kMaxRows || c2 > types::kMaxCols)
        return fail("Range." + std::string(member) + ": the range would lie outside the worksheet (Error 1004)");
    // The narrowing to 32 bits loses nothing because of the test above, so the two lines belong
    // together.
    return Rect{uint32_t(r1), uint32_t(c1), uint32_t(r2), uint32_t(c2)};
}

// Rows("2:5") / Columns("B:D") / Rows(3) / Columns(2): the lines the argument names, as
// first and last index.
Result<std::pair<int64_t, int64_t>> line_span(Interpreter& vm, const Expr& arg, bool columns) {
    KV_ASSIGN(v, vm.eval_expr(arg));
    if (v.is_str()) {
        // "B" is "B:B"; the address reader takes whole rows (2:5) and whole columns (B:D).
        std::string t = unicode::ascii_upper(v.as_str());
        // A single row or column is doubled into the form the address reader knows: "b" has become
        // "B" and turns into "B:B", and "3" turns into "3:3".
        if (t.find(':') == std::string::npos) t += ":" + t;
        auto areas = model::parse_multi_area_addr(t);
        // One area is wanted, and it must span the whole other direction. For Columns, "B:D" runs
        // from the first row to the last and passes, while "B2:D4" starts at row 2 and fails;
        // "B:B,D:D" has two areas and fails too.
        const bool ok = areas && areas->size() == 1 &&
                        (columns ? (*areas)[0].first_row == 1 && (*areas)[0].last_row == types::kMaxRows
                                 : (*areas)[0].first_col == 1 && (*areas)[0].last_col == types::kMaxCols);
        if (!ok) return fail(std::string(columns ? "Columns" : "Rows") + ": invalid address '" + v.as_str() + "'");
        const Rect& r = (*areas)[0];
        return columns ? std::pair<int64_t, int64_t>{r.first_col, r.last_col} : std::pair<int64_t, int64_t>{r.first_row, r.last_row};
    }
    KV_ASSIGN(f, to_f64(v));
    if (!std::isfinite(f) || std::fabs(f) > 4294967296.0) return fail(std::string(columns ? "Columns" : "Rows") + ": invalid index");
    const auto n = static_cast<int64_t>(std::llround(f));
    // A number names one line, so it is both first and last. It is not compared with the grid
    // here: 0 or a negative index passes through and is refused by grid_rect in nav_on.
    return std::pair{n, n};
}

// Range.Find: the first cell of the range after `after` (wrapping round to the start) whose
// value, as text, is the text sought (LookAt:=xlWhole) or holds it (xlPart); '*', '?' and '~'
// act as in the worksheet's wildcards. Rows first, or columns first (SearchOrder:=xlByColumns),
// backwards with SearchDirection:=xlPrevious. Nothing when no cell matches.
Result<ObjectRef> find_in_range(Interpreter& vm, const RangeRef& range, const Interpreter::FindSettings& f,
                                std::optional<std::pair<uint32_t, uint32_t>> after) {
    const model::CellStore* cells = vm.sheet_cells(range.sheet);
    auto used = vm.wb.sheet_used_range(range.sheet);
    // A sheet without cells or a range without areas means that nothing matches, which the program
    // sees as Nothing and not as an error.
    if (!cells || !used || range.areas.empty()) return ObjectRef{};
    const bool part = !f.whole;
    // Without MatchCase, the pattern and later each cell's text are put in upper case by the same
    // Unicode mapping. Both sides have to use the same one, or letters outside ASCII would stop
    // matching.
    std::string pattern = f.match_case ? f.what : unicode::to_upper(f.what);
    // Part matching is turned into whole matching by a star at either end: "bi" becomes "*bi*",
    // which matches "cabin". One matcher then serves both modes.
    if (part) pattern = "*" + pattern + "*";
    const formula::eval::WildcardPattern wild(pattern);
    // The matching cells in the order of the search.
    std::vector<std::pair<uint32_t, uint32_t>> found;
    uint64_t seen = 0;
    for (const Rect& a : range.areas) {
        // Each area is cut down to the used range, so that searching a whole column reads just the
        // rows in use. No match is lost by this, since empty cells are skipped anyway.
        const uint32_t r1 = std::max(a.first_row, used->first_row), r2 = std::min(a.last_row, used->last_row);
        const uint32_t c1 = std::max(a.first_col, used->first_col), c2 = std::min(a.last_col, used->last_col);
        if (r1 > r2 || c1 > c2) continue;
        const bool all = cells->visit_block(formula::eval::CellBlock{r1, c1, r2, c2}, [&](uint32_t row, uint32_t col, const Variant& v) {
            // The count runs on across the areas and is not reset for each, so a range of many
            // small areas still looks for a stop request at regular intervals. Returning false
            // ends the visit, and the test after it turns that into the stop failure.
            if (++seen % kCellsPerStopUnit == 0 && stop_requested()) return false;
            if (v.is_empty()) return true;
            const std::string text = vba_to_str(v);
            if (wild.matches(f.match_case ? text : unicode::to_upper(text))) found.emplace_back(row, col);
            return true;
        });
        if (!all) return fail(stop_status().error());
    }
    if (found.empty()) return ObjectRef{};
    // Sort key for the search order: (row, column) as stored, or (column, row) when searching by
    // columns. The sorting and the comparisons with the starting cell must use the same key, or
    // the wrap-round would pick the wrong cell.
    auto key = [&](const std::pair<uint32_t, uint32_t>& p) {
        return f.by_columns ? std::pair{p.second, p.first} : p;
    };
    std::sort(found.begin(), found.end(), [&](const auto& x, const auto& y) { return key(x) < key(y); });
    // Overlapping areas report a shared cell more than once. Sorting has put equal cells side by
    // side, which unique needs in order to drop the repeats.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    // Without After, the search starts behind the first cell of the range, so that cell comes
    // last. With matches in A1 and A5 of A1:A10, the start is A1 and the answer is A5; with a
    // match in A1 alone, nothing lies after the start and the wrapped default gives A1.
    const auto start = after.value_or(std::pair{range.areas.front().first_row, range.areas.front().first_col});
    std::pair<uint32_t, uint32_t> hit = f.previous ? found.back() : found.front();  // wrapped round
    if (f.previous) {
        // Going backwards, the first cell that sorts before the start is the nearest one. If there
        // is none, `hit` keeps the last match of the range, which is the wrap round from the
        // beginning to the end.
        for (auto it = found.rbegin(); it != found.rend(); ++it)
            if (key(*it) < key(start)) {
                hit = *it;
                break;
            }
    } else {
        for (const auto& p : found)
            if (key(start) < key(p)) {
                hit = p;
                break;
            }
    }
    return ObjectRef(ObjectRef::Range{RangeRef::single(range.sheet, Rect{hit.first, hit.second, hit.first, hit.second})});
}

// The block of non-empty cells around a cell that blank rows and columns bound (CurrentRegion).
Rect current_region(const Interpreter& vm, const std::string& sheet, Rect r) {
    const model::CellStore* cells = vm.sheet_cells(sheet);
    // A sheet without stored cells has nothing to grow into, so the starting cell is its own
    // region.
    if (!cells) return r;
    auto filled = [&](uint32_t row, uint32_t col) {
        const Variant* v = cells->value_at(row, col);
        return v && !v->is_empty();
    };
    // Grows one side at a time while the line just outside it (corners included) holds a value;
    // each round reads only the four lines around the block.
    for (bool grew = true; grew;) {
        grew = false;
        // The frame reaches one line past the block on each side and is held inside the grid. It
        // is fixed for the round, though the block may grow during it; a cell that this misses is
        // seen in the next round, which runs because something grew.
        const uint32_t c1 = r.first_col > 1 ? r.first_col - 1 : 1, c2 = std::min<uint32_t>(r.last_col + 1, types::kMaxCols);
        const uint32_t r1 = r.first_row > 1 ? r.first_row - 1 : 1, r2 = std::min<uint32_t>(r.last_row + 1, types::kMaxRows);
        auto row_has = [&](uint32_t row) {
            for (uint32_t c = c1; c <= c2; ++c)
                if (filled(row, c)) return true;
            return false;
        };
        auto col_has = [&](uint32_t col) {
            for (uint32_t rr = r1; rr <= r2; ++rr)
                if (filled(rr, col)) return true;
            return false;
        };
        // Each side is tested against the edge of the grid before the line outside it is read.
        // Starting at B2 with values in B2 and C3 alone, row 3 is added for C3 in the corner, then
        // column 3, giving B2:C3. The next round finds nothing, so the loop ends. The block can
        // only grow and the grid bounds it, so it does end.
        if (r.first_row > 1 && row_has(r.first_row - 1)) { --r.first_row; grew = true; }
        if (r.last_row < types::kMaxRows && row_has(r.last_row + 1)) { ++r.last_row; grew = true; }
        if (r.first_col > 1 && col_has(r.first_col - 1)) { --r.first_col; grew = true; }
        if (r.last_col < types::kMaxCols && col_has(r.last_col + 1)) { ++r.last_col; grew = true; }
    }
    return r;
}

// base.member(args) of a Nav path: the range a worksheet or a range gives (see ObjectExpr::Nav).
Result<ObjectRef> nav_object(Interpreter& vm, const ObjectExpr::Nav& n) {
    // Range(first, last) with two object expressions as corners. Both are evaluated before either
    // is checked for cells or sheet, and the result spans the first area of each, as in the
    // two-corner form of Worksheet.Range.
    if (n.first && n.last) {
        KV_ASSIGN(a, vm.eval_object_expr(*n.first));
        KV_ASSIGN(ra, expect_range_ref(a, "Range"));
        KV_ASSIGN(b, vm.eval_object_expr(*n.last));
        KV_ASSIGN(rb, expect_range_ref(b, "Range"));
        if (ra.areas.empty() || rb.areas.empty()) return fail("Range: a corner has no cells");
        if (ra.sheet != rb.sheet) return fail("Range: the two corners are on different sheets (Error 1004)");
        const Rect& x = ra.areas.front();
        const Rect& y = rb.areas.front();
        Rect r{std::min(x.first_row, y.first_row), std::min(x.first_col, y.first_col), std::max(x.last_row, y.last_row),
               std::max(x.last_col, y.last_col)};
        return ObjectRef(ObjectRef::Range{RangeRef::single(ra.sheet, r)});
    }
    // A path without a base, such as a bare Rows(3), starts from the sheet that is active when the
    // expression runs.
    ObjectRef base = ObjectRef::Worksheet{vm.wb.active()};
    std::optional<std::string> target;
    if (n.base) {
        KV_ASSIGN(b, vm.eval_object_expr(*n.base));
        base = std::move(b);
        // The name is kept only when the base is a plain variable. It lets the steps below find
        // the variable's declared type and name it in messages; for a computed base there is no
        // such variable.
        if (const auto* v = n.base->get_if<ObjectExpr::Var>()) target = v->name;
    }
    return nav_on(vm, base, target, n.member, n.args);
}

Result<ObjectRef> nav_on(Interpreter& vm, const ObjectRef& base, const std::optional<std::string>& target,
                         const std::string& m, const std::vector<Expr>& args) {
    // Navigates from a base object to the range its member names; nav_object and the method calls
    // in member_object_of both come here. Nothing is refused first with the usual object-not-set
    // failure, before any argument is evaluated.
    if (base.is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
    if (auto* ws = std::get_if<ObjectRef::Worksheet>(&base.v)) {
        const std::string sheet = ws->sheet;
        if (m == "cells" && args.empty()) return ObjectRef(ObjectRef::Range{RangeRef::single(sheet, Rect{1, 1, types::kMaxRows, types::kMaxCols})});
        if (m == "rows" || m == "columns") {
            if (args.empty()) return ObjectRef(ObjectRef::Range{RangeRef::single(sheet, Rect{1, 1, types::kMaxRows, types::kMaxCols})});
            if (args.size() != 1) return fail(std::string(m == "rows" ? "Rows" : "Columns") + " requires one index");
            KV_ASSIGN(span, line_span(vm, args[0], m == "columns"));
            // Rows("2:5") gives the span 2 to 5, and the rectangle covers rows 2 to 5 over all
            // columns; Columns swaps the two directions. grid_rect supplies the check that
            // line_span leaves out for plain numbers.
            KV_ASSIGN(r, m == "rows" ? grid_rect(span.first, 1, span.second, types::kMaxCols, m)
                                     : grid_rect(1, span.first, types::kMaxRows, span.second, m));
            return ObjectRef(ObjectRef::Range{RangeRef::single(sheet, r)});
        }
        if (m == "listobjects.add") return list_objects_add(vm, sheet, args);
        // member_object_of knows UsedRange as a plain read, so an empty argument list has to
        // become null for it. Passed as a list, the word would land among the worksheet's methods
        // and fail.
        return member_object_of(vm, base, target, m, args.empty() && m == "usedrange" ? nullptr : &args);
    }
    if (auto* lo = std::get_if<ObjectRef::ListObject>(&base.v)) {
        const ObjectRef::ListObject table = *lo;
        return list_object_member(vm, table, m, &args);
    }
    auto* rg = std::get_if<ObjectRef::Range>(&base.v);
    // A class instance, a collection, ...: its own member of that name.
    if (!rg) return member_object_of(vm, base, target, m, args.empty() ? nullptr : &args);
    const RangeRef& range = rg->range;
    if (range.areas.empty()) return fail("Range." + m + ": the range has no cells");
    // End, Resize, Rows, Columns and CurrentRegion work from this first area alone, while Offset,
    // EntireRow and EntireColumn treat all the areas. The emptiness test above is what makes
    // front() valid.
    const Rect& first = range.areas.front();
    if (m == "offset") {
        KV_ASSIGN(dr, nav_number(vm, nav_arg(args, 0, "rowoffset"), 0));
        KV_ASSIGN(dc, nav_number(vm, nav_arg(args, 1, "columnoffset"), 0));
        RangeRef out{range.sheet, {}};
        for (const Rect& a : range.areas) {
            // Every area moves by the same distance, and one area leaving the grid fails the whole
            // call. B2:C3 with Offset(1, 2) gives rows 3 to 4 and columns 4 to 5, that is D3:E4.
            KV_ASSIGN(r, grid_rect(int64_t(a.first_row) + dr, int64_t(a.first_col) + dc, int64_t(a.last_row) + dr,
                                   int64_t(a.last_col) + dc, m));
            out.areas.push_back(r);
        }
        return ObjectRef(ObjectRef::Range{std::move(out)});
    }
    if (m == "end") {
        // The cell Ctrl and an arrow key reach from the range's first cell: xlUp, xlDown,
        // xlToLeft, xlToRight.
        const Expr* d = nav_arg(args, 0, "direction");
        if (!d || args.size() != 1) return fail("Range.End requires one direction");
        KV_ASSIGN(code, nav_number(vm, d, 0));
        using D = parser::ast::EndDirection;
        std::optional<D> dir;
        if (code == -4162) dir = D::Up;
        if (code == -4121) dir = D::Down;
        if (code == -4159) dir = D::ToLeft;
        if (code == -4161) dir = D::ToRight;
        // A code other than the four leaves `dir` empty and is refused, so the dereference below
        // has a value.
        if (!dir) return fail("Range.End: the direction must be xlUp, xlDown, xlToLeft or xlToRight");
        // end_of_cell answers with one number, so it is asked twice with the same start: the last
        // argument picks the row or the column. Only the top left cell of the range counts,
        // whatever its size.
        const int64_t row = detail::end_of_cell(vm.wb, range.sheet, *dir, first.first_row, first.first_col, false);
        const int64_t col = detail::end_of_cell(vm.wb, range.sheet, *dir, first.first_row, first.first_col, true);
        KV_ASSIGN(r, grid_rect(row, col, row, col, m));
        return ObjectRef(ObjectRef::Range{RangeRef::single(range.sheet, r)});
    }
    if (m == "resize") {
        // A size that is left out keeps the present one, so Resize(3) on B2:C3 has 3 rows and
        // still 2 columns. The last row is 2 + 3 - 1 = 4, because the bounds include both ends,
        // and the result is B2:C4.
        KV_ASSIGN(rows, nav_number(vm, nav_arg(args, 0, "rowsize"), int64_t(first.rows())));
        KV_ASSIGN(cols, nav_number(vm, nav_arg(args, 1, "columnsize"), int64_t(first.cols())));
        // Checked ahead of grid_rect so that a size of 0 or less is reported as a bad size and not
        // as a range outside the sheet.
        if (rows < 1 || cols < 1) return fail("Range.Resize: the size must be at least 1 (Error 1004)");
        KV_ASSIGN(r, grid_rect(first.first_row, first.first_col, int64_t(first.first_row) + rows - 1,
                               int64_t(first.first_col) + cols - 1, m));
        return ObjectRef(ObjectRef::Range{RangeRef::single(range.sheet, r)});
    }
    if (m == "entirerow" || m == "entirecolumn") {
        RangeRef out{range.sheet, {}};
        // The areas are widened one by one and not merged. For B2:C3,E2 the result holds rows 2 to
        // 3 and row 2 again, so code that walks the areas meets row 2 twice.
        for (const Rect& a : range.areas)
            out.areas.push_back(m == "entirerow" ? Rect{a.first_row, 1, a.last_row, types::kMaxCols}
                                                 : Rect{1, a.first_col, types::kMaxRows, a.last_col});
        return ObjectRef(ObjectRef::Range{std::move(out)});
    }
    if (m == "rows" || m == "columns") {
        if (args.size() != 1) return fail(std::string(m == "rows" ? "Rows" : "Columns") + " requires one index");
        // The index counts from the range's own first line. Rows(2) of B3:D6 is row 3 + 2 - 1 = 4
        // within columns B to D, that is B4:D4. It may run past the range, as Rows(10) does with
        // row 12; the limit is the grid.
        KV_ASSIGN(i, nav_number(vm, &args[0], 1));
        KV_ASSIGN(r, m == "rows" ? grid_rect(int64_t(first.first_row) + i - 1, first.first_col, int64_t(first.first_row) + i - 1, first.last_col, m)
                                 : grid_rect(first.first_row, int64_t(first.first_col) + i - 1, first.last_row, int64_t(first.first_col) + i - 1, m));
        return ObjectRef(ObjectRef::Range{RangeRef::single(range.sheet, r)});
    }
    if (m == "find" || m == "findnext" || m == "findprevious") {
        Interpreter::FindSettings f;
        std::optional<std::pair<uint32_t, uint32_t>> after;
        // After is the second parameter of Find but the first of FindNext and FindPrevious, so the
        // position depends on the method.
        const Expr* after_arg = nav_arg(args, m == "find" ? 1 : 0, "after");
        if (after_arg) {
            // After:=f (a range variable), After:=Cells(1, 1), After:=Range("A5"): its first cell.
            std::optional<ObjectRef> ao;
            // After can be written in several ways, and each has its own kind of expression. The
            // branches leave either an object in `ao` or a row and column in `after`; the lines
            // behind them bring both to a single cell.
            if (const auto* v = after_arg->get_if<Expr::Var>()) {
                KV_ASSIGN(o, vm.eval_object_expr(ObjectExpr(ObjectExpr::Var{v->name})));
                ao = std::move(o);
            } else if (const auto* o = after_arg->get_if<Expr::ObjectRead>(); o && o->path.empty()) {
                KV_ASSIGN(x, vm.eval_object_expr(*o->target));
                ao = std::move(x);
            } else if (const auto* c = after_arg->get_if<Expr::CellsRead>()) {
                KV_ASSIGN(rv, vm.eval_expr(*c->row));
                KV_ASSIGN(row, to_cell_index(rv, "row"));
                KV_ASSIGN(cv, vm.eval_expr(*c->column));
                KV_ASSIGN(col, to_cell_index(cv, "col"));
                after = std::pair{row, col};
            } else if (const auto* c = after_arg->get_if<Expr::Call>(); c && c->name == "range" && c->args.size() == 1) {
                KV_ASSIGN(a, vm.eval_expr(c->args[0]));
                // An address that does not resolve leaves `after` empty, and the common check
                // below reports it.
                if (auto rc = vm.wb.resolve_range_addr(vba_to_str(a))) after = std::pair{rc->first.row, rc->first.col};
            } else {
                // After:=r.Cells(n, 1), After:=ws.Cells(1, 1) and any other expression that
                // names a range, as an argument of a procedure would.
                KV_ASSIGN(o, variant_object_argument(vm, *after_arg));
                ao = std::move(o);
            }
            if (ao)
                if (auto* ar = std::get_if<ObjectRef::Range>(&ao->v); ar && !ar->range.areas.empty())
                    after = std::pair{ar->range.areas.front().first_row, ar->range.areas.front().first_col};
            // Reached when After was given but led to no cell, for example a worksheet or a range
            // without areas. Going on would quietly search from the start of the range instead.
            if (!after) return fail("Range." + m + ": After must be a cell");
        }
        if (m == "find") {
            const Expr* what = nav_arg(args, 0, "what");
            if (!what) return fail("Range.Find requires What");
            KV_ASSIGN(w, vm.eval_expr(*what));
            f.what = vba_to_str(w);
            // The numbers are the spreadsheet's constants: LookAt 1 is xlWhole and 2 xlPart,
            // SearchOrder 2 is xlByColumns, SearchDirection 2 is xlPrevious. What is left out
            // defaults to part matching, by rows, forwards.
            KV_ASSIGN(look_at, nav_number(vm, nav_arg(args, 3, "lookat"), 2));
            KV_ASSIGN(order, nav_number(vm, nav_arg(args, 4, "searchorder"), 1));
            KV_ASSIGN(direction, nav_number(vm, nav_arg(args, 5, "searchdirection"), 1));
            f.whole = look_at == 1;
            f.by_columns = order == 2;
            f.previous = direction == 2;
            if (const Expr* mc = nav_arg(args, 6, "matchcase")) {
                KV_ASSIGN(c, vm.eval_expr(*mc));
                f.match_case = is_truthy(c);
            }
            // The settings are stored before the search runs, so a Find that returns Nothing still
            // prepares the FindNext or FindPrevious that follows.
            vm.last_find = f;
        } else {
            if (!vm.last_find) return fail("Range." + m + " needs a Find before it");
            // A copy is changed, so the stored settings keep the direction of the original Find.
            // FindNext therefore searches forwards even after a backward Find. The range and After
            // come from the present call and are not remembered.
            f = *vm.last_find;
            f.previous = m == "findprevious";
        }
        return find_in_range(vm, range, f, after);
    }
    // The region grows from the first cell of the range, not from its full extent, so a large
    // range and its top left cell give the same region.
    if (m == "currentregion")
        return ObjectRef(ObjectRef::Range{RangeRef::single(range.sheet, current_region(vm, range.sheet, Rect{first.first_row, first.first_col, first.first_row, first.first_col}))});
    if (m == "cells" && args.empty()) return base;
    if (m == "cells" || m == "item") {
        KV_ASSIGN(cell, vm.range_default_item_of(args, range));
        return ObjectRef(ObjectRef::Range{std::move(cell)});
    }
    if (m == "range" && args.size() == 1) {
        KV_ASSIGN(a, vm.eval_expr(args[0]));
        if (!a.is_str()) return fail("Range.Range requires one string address");
        KV_ASSIGN(sub, model::relative_address_ref(range, a.as_str()));
        return ObjectRef(ObjectRef::Range{std::move(sub)});
    }
    return fail(FailureCode::NotImplemented, "Range method '" + m + "' is not implemented");
}

}  // namespace

// Answers the three words that turn a range into another range without arguments. An empty
// optional means the word is something else and the caller may try its own meanings. The unchecked
// std::get relies on nav_on giving a range for these three words.
Result<std::optional<RangeRef>> detail::range_word_member(Interpreter& vm, const RangeRef& range, const std::string& member) {
    if (member != "entirerow" && member != "entirecolumn" && member != "currentregion") return std::optional<RangeRef>{};
    static const std::vector<Expr> kNone;
    KV_ASSIGN(o, nav_on(vm, ObjectRef(ObjectRef::Range{range}), std::nullopt, member, kNone));
    return std::optional<RangeRef>{std::get<ObjectRef::Range>(o.v).range};
}

Result<ObjectRef> Interpreter::eval_object_expr(const ObjectExpr& o) {
    // Object expressions nest and this function calls itself for their parts, so the stack is
    // checked on entry at each level, before any work is done.
    KV_TRY(check_native_stack());
    using K = parser::ast::ObjectKind;
    switch (o.kind()) {
        case K::NewCollection: {
            // Stopping one short of the end keeps the counter from wrapping to ids that are
            // already in use. The reference that is returned holds just the id; the collection
            // itself lives in the heap table.
            if (heaps.next_collection_id == UINT64_MAX) return fail("Collection identity space exhausted");
            uint64_t id = heaps.next_collection_id++;
            heaps.collections.emplace(id, VbaCollection{});
            return ObjectRef(ObjectRef::Collection{id});
        }
        case K::NewDictionary: {
            if (heaps.next_dictionary_id == UINT64_MAX) return fail("Dictionary identity space exhausted");
            uint64_t id = heaps.next_dictionary_id++;
            heaps.dictionaries.emplace(id, VbaDictionary{});
            return ObjectRef(ObjectRef::Dictionary{id});
        }
        case K::NewObject: {
            // New Dictionary and New Collection name the built-in objects unless a class
            // module of that name exists.
            std::string cls = ascii_lower(o.as<ObjectExpr::NewObject>().class_name);
            // A class module wins over the built-in object of the same name. The name is
            // lower-cased first, which the table lookup and the comparisons below both count on.
            if (!program.class_table.contains(cls)) {
                if (cls == "dictionary" || cls == "scripting.dictionary")
                    return eval_object_expr(ObjectExpr(ObjectExpr::NewDictionary{}));
                if (cls == "collection") return eval_object_expr(ObjectExpr(ObjectExpr::NewCollection{}));
            }
            return new_class_instance(*this, cls);
        }
        case K::Item: {
            const auto& it = o.as<ObjectExpr::Item>();
            std::vector<Expr> args{*it.index};
            if (it.object) {
                // The order decides what name(i) means: an array of objects first, then an object
                // variable, then a Function of the running class, then any other Function that
                // returns an object. A variable thus hides a function of the same name.
                if (vars.object_arrays.contains(*it.object)) return object_array_item(*it.object, args);
                if (!object_of_name(*this, *it.object)) {
                    if (me_has_function(*this, *it.object))
                        return call_class_object_func_expr(*this, calls.instance_stack.back(), *it.object, args,
                                                           std::nullopt);
                    if (auto f = object_function(*this, *it.object)) return call_func_object_expr(*f, args);
                }
            }
            KV_ASSIGN(target, object_target_ref(*this, it.object));
            if (!target) return fail("With target is not a Collection");
            return item_of(*this, it.object, *target, args);
        }
        case K::Indexed: {
            const auto& ix = o.as<ObjectExpr::Indexed>();
            auto obj = object_of_name(*this, ix.name);
            // A variable that holds Nothing has no items, so it skips this line. It also skips the
            // function lookup, because the name is a known variable, and ends in object_array_item
            // at the bottom.
            if (obj && !obj->is_nothing() && !vars.object_arrays.contains(ix.name))
                return item_of(*this, ix.name, *obj, ix.args);
            if (vars.object_arrays.contains(ix.name)) return object_array_item(ix.name, ix.args);
            if (!obj) {
                if (me_has_function(*this, ix.name))
                    return call_class_object_func_expr(*this, calls.instance_stack.back(), ix.name, ix.args,
                                                       std::nullopt);
                if (auto f = object_function(*this, ix.name)) return call_func_object_expr(*f, ix.args);
            }
            return object_array_item(ix.name, ix.args);
        }
        case K::Range: {
            const auto& r = o.as<ObjectExpr::Range>();
            KV_ASSIGN(addr, detail::range_address(*this, r.address, r.address_expr));
            // A defined name gives its own sheet.
            auto ref = wb.resolve_range_ref(addr);
            if (!ref) return fail("Range: invalid address '" + addr + "'");
            return ObjectRef(ObjectRef::Range{std::move(*ref)});
        }
        case K::Var: {
            const std::string& n = o.as<ObjectExpr::Var>().name;
            // Built-in words are settled before any variable is looked up. ActiveSheet is resolved
            // to a sheet name at this moment, so the reference keeps pointing to that sheet when
            // another one is activated later.
            if (n == "nothing") return ObjectRef{};
            if (n == "activesheet") return ObjectRef(ObjectRef::Worksheet{wb.active()});
            if (n == "activeworkbook" || n == "thisworkbook") return ObjectRef(ObjectRef::Workbook{});
            if (names_application(*this, n)) return ObjectRef(ObjectRef::Application{});
            if (names_worksheet_function(*this, n)) return ObjectRef(ObjectRef::WorksheetFunction{});
            // Words for the selection give way to an object variable or a local value of the same
            // name.
            if (names_selection(n) && !object_variable_ref(n) && !locals().values.contains(n))
                return ObjectRef(ObjectRef::Range{*selection_object(*this, n)});
            // Variables come before functions. If no function fits either, this first result is
            // returned, so the failure describes the name as an object and not as a call.
            auto r = resolve_object_name(n);
            if (r) return r;
            // A Function named without parentheses.
            static const std::vector<Expr> kNoArgs;
            if (me_has_function(*this, n))
                return call_class_object_func_expr(*this, calls.instance_stack.back(), n, kNoArgs, std::nullopt);
            if (auto f = object_function(*this, n)) return call_func_object_expr(*f, kNoArgs);
            return r;
        }
        case K::Member: {
            const auto& m = o.as<ObjectExpr::Member>();
            // Application.WorksheetFunction: the object of the worksheet functions.
            if (m.object && *m.object == "application" && m.member == "worksheetfunction" &&
                names_worksheet_function(*this, "application"))
                return ObjectRef(ObjectRef::WorksheetFunction{});
            return member_object(*this, m.object, m.member, nullptr);
        }
        case K::MethodCall: {
            const auto& m = o.as<ObjectExpr::MethodCall>();
            // The object form of Sheets.Add builds the matching statement and runs it, so both
            // forms add sheets through one piece of code. The statement gives no result of its
            // own, and the new sheet is picked up as the active one.
            if (m.object == "__sheets" && m.method == "add" && !m.args.empty()) {
                // Set ws = Sheets.Add(...): the sheet added, which is the active one now.
                const auto* place = m.args[0].get_if<Expr::Int>();
                // The place is put there as a literal when the expression is built and is not
                // something the program writes. Anything else is an error in the interpreter,
                // hence an exception and not a failure the program could handle.
                if (!place) throw InternalFailure("Sheets.Add object: the place must be a literal");
                // The arguments: the place, the anchor (OmittedArg when Count:= is given
                // without one), the count.
                parser::ast::Box<Expr> anchor, count;
                if (m.args.size() > 1 && !m.args[1].get_if<Expr::OmittedArg>()) anchor = m.args[1];
                if (m.args.size() > 2) count = m.args[2];
                parser::ast::Stmt add{parser::ast::Stmt::SheetsAdd{
                    {}, static_cast<parser::ast::SheetsAddPlace>(place->value), std::move(anchor), std::move(count)}};
                KV_TRY(exec_stmt_inner(add));
                return ObjectRef(ObjectRef::Worksheet{wb.active()});
            }
            return member_object(*this, m.object, m.method, &m.args);
        }
        case K::Union: {
            const auto& u = o.as<ObjectExpr::Union>();
            const char* what = u.intersect ? "Intersect" : "Union";
            // The active sheet is a placeholder until the first part sets the sheet; the later
            // parts are compared with that one.
            RangeRef out{wb.active(), {}};
            bool first = true;
            for (const auto& part : u.parts) {
                KV_ASSIGN(r, eval_object_expr(part));
                KV_ASSIGN(range, expect_range_ref(r, what));
                if (!first && range.sheet != out.sheet) return fail(std::string(what) + ": all ranges must be on the same sheet");
                if (first || !u.intersect) {
                    out.sheet = range.sheet;
                    // Union appends areas without merging them: Union(A1:B2, B2:C3) keeps two
                    // areas, and B2 lies in both. The first part of an Intersect is taken over in
                    // the same way, as the set that later parts cut down.
                    out.areas.insert(out.areas.end(), range.areas.begin(), range.areas.end());
                } else {
                    // The cells common to what is kept so far and this part, area by area.
                    std::vector<Rect> common;
                    for (const Rect& a : out.areas)
                        for (const Rect& b : range.areas) {
                            // The overlap runs from the larger of the starts to the smaller of the
                            // ends. A1:C3 and B2:D5 give rows 2 to 3 and columns 2 to 3, that is
                            // B2:C3. Blocks that do not meet get a start behind their end and are
                            // dropped as empty.
                            const Rect c{std::max(a.first_row, b.first_row), std::max(a.first_col, b.first_col),
                                         std::min(a.last_row, b.last_row), std::min(a.last_col, b.last_col)};
                            if (!c.empty()) common.push_back(c);
                        }
                    out.areas = std::move(common);
                }
                first = false;
            }
            // Ranges with no common cell give Nothing, so that a program can test the result with
            // Is Nothing. An empty range in its place would count as an object.
            if (u.intersect && out.areas.empty()) return ObjectRef{};
            return ObjectRef(ObjectRef::Range{std::move(out)});
        }
        case K::Areas: {
            const auto& a = o.as<ObjectExpr::Areas>();
            KV_ASSIGN(r, eval_object_expr(*a.base));
            KV_ASSIGN(range, expect_range_ref(r, "Areas"));
            KV_ASSIGN(iv, eval_expr(*a.index));
            KV_ASSIGN(f, to_f64(iv));
            int64_t i = trunc_i64(f);
            // Areas are numbered from 1 and the vector from 0, so the index is checked against 1
            // and the size before 1 is taken off.
            if (i < 1 || static_cast<uint64_t>(i) > range.areas.size())
                return fail("Areas: index " + std::to_string(i) + " out of range (range has " +
                            std::to_string(range.areas.size()) + " area" + (range.areas.size() == 1 ? "" : "s") + ")");
            return ObjectRef(ObjectRef::Range{RangeRef::single(range.sheet, range.areas[static_cast<size_t>(i - 1)])});
        }
        case K::SpecialCells: {
            // r.SpecialCells(type[, value]): the matching cells as a multi-area range on the
            // same sheet; nothing matching is a failure, as in the spreadsheet.
            const auto& sc = o.as<ObjectExpr::SpecialCells>();
            KV_ASSIGN(r, eval_object_expr(*sc.base));
            KV_ASSIGN(range, expect_range_ref(r, "SpecialCells"));
            KV_ASSIGN(tv, eval_expr(*sc.cell_type));
            KV_ASSIGN(type, to_f64(tv));
            // The mask stays empty when no value was written, which special_cells_areas can tell
            // apart from a value of 0.
            std::optional<int64_t> mask;
            if (sc.value) {
                KV_ASSIGN(mv, eval_expr(*sc.value));
                KV_ASSIGN(m, to_f64(mv));
                mask = trunc_i64(m);
            }
            KV_ASSIGN(areas, special_cells_areas(range, trunc_i64(type), mask));
            if (areas.empty()) return fail("SpecialCells: no cells were found (Error 1004)");
            return ObjectRef(ObjectRef::Range{RangeRef{range.sheet, std::move(areas)}});
        }
        case K::Nav: return nav_object(*this, o.as<ObjectExpr::Nav>());
    }
    throw InternalFailure("eval_object_expr: unknown object expression kind");
}

// ---- Objects inside value expressions ------------------------------------------------------

Result<Variant> detail::object_item_value(Interpreter& vm, const std::optional<std::string>& target, const ObjectRef& obj,
                                          const std::vector<Expr>& args) {
    // Item read for a plain value: the same kinds of target as in item_of, but through the
    // functions that return a Variant. A range is the exception in form: its cell is found first
    // and then read.
    if (auto* c = std::get_if<ObjectRef::Collection>(&obj.v)) {
        uint64_t id = c->id;
        if (args.size() != 1)
            return fail("Collection '" + target.value_or("") + "' Item requires exactly one index or key");
        KV_ASSIGN(i, vm.eval_expr(args[0]));
        return collection_scalar_value(vm, id, i);
    }
    if (auto* d = std::get_if<ObjectRef::Dictionary>(&obj.v)) {
        uint64_t id = d->id;
        if (args.size() != 1) return fail("Dictionary '" + target.value_or("") + "' Item requires exactly one key");
        KV_ASSIGN(k, vm.eval_expr(args[0]));
        return dictionary_scalar_value(vm, id, k);
    }
    if (auto id = instance_id(obj))
        return call_property_get_scalar(vm, *id, "item", args, object_target_static_type(vm, target));
    if (auto* rg = std::get_if<ObjectRef::Range>(&obj.v)) {
        RangeRef range = rg->range;
        KV_ASSIGN(cell, vm.range_default_item_of(args, range));
        return vm.read_range_ref_value(cell);
    }
    return fail("Object member 'item' requires a class instance");
}

Result<Variant> detail::object_member_read(Interpreter& vm, const std::optional<std::string>& target, std::string_view member) {
    KV_ASSIGN(obj, object_target_ref(vm, target));
    // A target that resolves to no object gives a default Variant here, whereas
    // object_method_value reports a failure in the same situation.
    if (!obj) return Variant();
    if (auto id = instance_id(*obj))
        return class_member_value(vm, *id, member, nullptr, object_target_static_type(vm, target));
    return container_member(vm, *obj, target.value_or(""), member, nullptr);
}

bool detail::names_application(const Interpreter& vm, std::string_view name) {
    // names_worksheet_function accepts two words, so the comparison narrows it to Application, and
    // the call adds the test that no variable hides the word.
    return name == "application" && names_worksheet_function(vm, name);
}

Result<ObjectRef> detail::application_member_object(Interpreter& vm, const std::string& member, const std::vector<Expr>* args) {
    // Without arguments the members are the objects Application holds; with arguments they are
    // calls passed on to the workbook or the active sheet. A selection word for which there is no
    // range falls through to the failure for unsupported members.
    if (!args) {
        if (member == "application") return ObjectRef(ObjectRef::Application{});
        if (member == "worksheetfunction") return ObjectRef(ObjectRef::WorksheetFunction{});
        if (member == "activesheet") return ObjectRef(ObjectRef::Worksheet{vm.wb.active()});
        if (member == "activeworkbook" || member == "thisworkbook") return ObjectRef(ObjectRef::Workbook{});
        if (names_selection(member))
            if (auto sel = selection_object(vm, member)) return ObjectRef(ObjectRef::Range{std::move(*sel)});
        return fail(not_supported(member));
    }
    // app.Worksheets("X") as the workbook's, app.Range("A1") and app.Cells(r, c) as the active
    // sheet's.
    if (member == "worksheets" || member == "sheets")
        return member_object_of(vm, ObjectRef(ObjectRef::Workbook{}), std::nullopt, member, args);
    // The active sheet is turned into an ordinary worksheet reference, so Application.Range
    // follows the same rules as ws.Range. No variable name goes along, as none stands for that
    // sheet.
    if (member == "range" || member == "cells")
        return member_object_of(vm, ObjectRef(ObjectRef::Worksheet{vm.wb.active()}), std::nullopt, member, args);
    return fail(not_supported(member));
}

bool detail::names_worksheet_function(const Interpreter& vm, std::string_view name) {
    if (name != "worksheetfunction" && name != "application") return false;
    const std::string n(name);
    // An object variable, a local value or a module variable of that name takes the word over, and
    // the built-in meaning is then out of reach.
    return !vm.object_variable_ref(n) && !vm.locals().values.contains(n) && !vm.module_variable_key(n);
}

// Builds a call to the function's internal name and evaluates it: "sum" becomes "wsf_sum". The
// arguments are passed on unevaluated, so they run once, inside that call.
Result<Variant> detail::worksheet_function_call(Interpreter& vm, std::string_view method, const std::vector<Expr>& args) {
    // The same call as WorksheetFunction.Name(...) written out: one bridge, one failure for each.
    return vm.eval_expr(Expr(Expr::Call{"wsf_" + std::string(method), args}));
}

// Value of a method call on an object. The branches go from the special objects through class
// instances to Item and the cell members, and what is left goes to container_member. A class
// instance comes before the test for Item, so that a class answers its own Item member.
Result<Variant> detail::object_method_value(Interpreter& vm, const std::optional<std::string>& target, std::string_view method,
                                            const std::vector<Expr>& args) {
    KV_ASSIGN(obj, object_target_ref(vm, target));
    if (!obj) return fail("Object method '" + std::string(method) + "' requires an object");
    if (std::holds_alternative<ObjectRef::WorksheetFunction>(obj->v)) return worksheet_function_call(vm, method, args);
    if (std::holds_alternative<ObjectRef::Application>(obj->v)) return application_call(vm, method, args);
    if (auto id = instance_id(*obj))
        return class_member_value(vm, *id, method, &args, object_target_static_type(vm, target));
    if (method == "item") return object_item_value(vm, target, *obj, args);
    // .Range("A2") and .Cells(i, 2) of a sheet or range With target, read alone: the cells' value,
    // as ws.Range("A2") reads.
    if ((method == "range" || method == "cells" || method == "rows" || method == "columns") &&
        (std::holds_alternative<ObjectRef::Worksheet>(obj->v) || std::holds_alternative<ObjectRef::Range>(obj->v))) {
        KV_ASSIGN(cells, member_object_of(vm, obj, target, std::string(method), &args));
        // Reads the cells that were reached. The names tested above also exist on worksheets and
        // ranges in forms that give no range; these go on to container_member.
        if (const auto* rg = std::get_if<ObjectRef::Range>(&cells.v)) return vm.read_range_ref_value(rg->range);
    }
    return container_member(vm, *obj, target.value_or(""), method, &args);
}

Result<Variant> detail::object_chain_read(Interpreter& vm, const std::string& target, const std::vector<std::string>& chain) {
    // All members but the last name objects; the last is read as a value.
    std::optional<ObjectRef> cur;
    {
        KV_ASSIGN(first, object_target_ref(vm, target));
        cur = std::move(first);
    }
    // The view is the declared type through which the instance is seen, and it is handed to each
    // member lookup. It must move along with `cur`, or a member would be looked up under the type
    // of the object before it.
    std::optional<std::string> view = object_target_static_type(vm, target);
    // The last member is left out and read as a value below. The chain must hold at least one
    // name, since back() is used without a test.
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        if (!cur || cur->is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
        auto id = instance_id(*cur);
        if (!id) return fail("Object member '" + chain[i] + "' requires a class instance");
        // The next view comes from the declared type of the field or of the Property Get. It is
        // worked out before the member is read, while `id` and `view` still describe the present
        // object. Without a declared type it stays empty.
        std::optional<std::string> next_view;
        if (const auto* f = class_field_def(vm, *id, chain[i]); f && f->type_name) next_view = ascii_lower(*f->type_name);
        else if (auto pg = class_property_for(vm, *id, chain[i], parser::ast::PropertyKind::Get, view);
                 pg && pg->def->prop_type)
            next_view = ascii_lower(*pg->def->prop_type);
        KV_ASSIGN(next, class_member_object(vm, *id, chain[i], nullptr, view));
        cur = std::move(next);
        view = std::move(next_view);
    }
    if (!cur || cur->is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
    // The last object may have come from a property and be held by nothing but this local. The pin
    // keeps it alive while its member runs, since that code may set off a reclaim of unreachable
    // objects.
    RootGuard roots(vm);
    roots.pin(*cur);
    if (auto id = instance_id(*cur)) return class_member_value(vm, *id, chain.back(), nullptr, view);
    return container_member(vm, *cur, "", chain.back(), nullptr);
}

std::optional<Status> detail::object_method_stmt(Interpreter& vm, const parser::ast::Stmt::MethodCall& m) {
    // Runs the method on a class instance, a Collection or a Dictionary. An empty optional means
    // the object is of another kind, so that the caller goes on looking for a meaning. Objects are
    // reclaimed after a method that succeeded; a failure is returned at once.
    auto on_object = [&](const ObjectRef& o, const std::optional<std::string>& view) -> std::optional<Status> {
        if (auto id = instance_id(o)) {
            Status r = class_method_stmt(vm, *id, m.method, m.args, view, true);
            if (r) vm.reclaim_unreachable_collections();
            return r;
        }
        if (std::holds_alternative<ObjectRef::Collection>(o.v) || std::holds_alternative<ObjectRef::Dictionary>(o.v))
            return container_method_stmt(vm, o, m.method, m.args);
        return std::nullopt;
    };
    if (m.object) {
        auto o = object_of_name(vm, *m.object);
        // An unknown name and a variable holding Nothing are both left to the caller. From here
        // on, a statement without an object belongs to the With block and gets a definite result
        // or failure.
        if (!o || o->is_nothing()) return std::nullopt;
        return on_object(*o, object_target_static_type(vm, m.object));
    }
    auto w = current_with(vm);
    if (!w) return Status(fail(std::move(w.error())));
    if (auto* ci = std::get_if<WithValue::ClassInstance>(&w->v))
        return on_object(ObjectRef(ObjectRef::ClassInstance{ci->id}), ci->type_name);
    if (auto* c = std::get_if<WithValue::Collection>(&w->v)) return on_object(ObjectRef(ObjectRef::Collection{c->id}), std::nullopt);
    if (auto* d = std::get_if<WithValue::Dictionary>(&w->v)) return on_object(ObjectRef(ObjectRef::Dictionary{d->id}), std::nullopt);
    if (auto* ws = std::get_if<WithValue::Worksheet>(&w->v)) {
        // .SetRange, .Apply and .SortFields.Add inside With ws.Sort.
        if (!ws->members.empty()) {
            std::vector<std::string> path;
            // Splits the method at its dots: "sortfields.add" gives "sortfields" and "add", while
            // "apply" gives one part. The loop leaves after the part that has no dot behind it, so
            // an unsplit name still yields one entry.
            for (size_t at = 0;;) {
                size_t dot = m.method.find('.', at);
                path.push_back(m.method.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
                if (dot == std::string::npos) break;
                at = dot + 1;
            }
            return sheet_sort_member(vm, ws->sheet, path, &m.args, nullptr);
        }
        if (m.method == "select" || m.method == "activate") return vm.activate_sheet(ws->sheet, ws->sheet);
        return Status(fail(FailureCode::NotImplemented, "Worksheet method '" + m.method + "' is not implemented"));
    }
    if (auto* r = std::get_if<WithValue::Range>(&w->v)) {
        if (m.method == "select" || m.method == "activate") {
            // Select and Activate share one function; the last argument tells it which of the two
            // was written.
            select_range(vm, RangeRef{r->sheet, r->areas}, m.method == "activate");
            return Status{};
        }
        if (m.method == "clear" || m.method == "clearcontents") {
            // Clearing works on one rectangle, so a range of several areas is refused as a whole
            // before any cell is touched.
            if (r->areas.size() != 1) return Status(fail("Range." + m.method + ": multi-area range cannot be cleared"));
            return vm.clear_range_on_sheet(r->sheet, r->areas[0], m.method == "clearcontents");
        }
        // .Sort Key1:=.Cells(1, 2), .PasteSpecial Paste:=..., .Copy Destination:=... of the block's range.
        if (r->members.empty())
            if (auto done = range_method_with_args(vm, RangeRef{r->sheet, r->areas}, m.method, m.args)) return done;
        // .Delete and .Insert of whole rows or columns (With Rows(3), With r.EntireRow).
        if (r->members.empty() && (m.method == "delete" || m.method == "insert"))
            return range_method(vm, RangeRef{r->sheet, r->areas}, {m.method});
        return Status(fail(FailureCode::NotImplemented, "Range method '" + m.method + "' is not implemented"));
    }
    // A method of a With target the interpreter does not model (the workbook, Application,
    // Selection) would do nothing.
    return Status(fail(not_supported(m.method)));
}

// Tells whether an expression inside a value context gives an object and, if so, evaluates it. An
// empty optional means "not an object by this route", and nothing has been evaluated in that case,
// so the caller may still read the expression as a value.
Result<std::optional<ObjectRef>> detail::object_of_expr(Interpreter& vm, const Expr& e) {
    using Opt = std::optional<ObjectRef>;
    if (auto* it = e.get_if<Expr::ItemRead>()) {
        KV_ASSIGN(r, vm.eval_object_expr(ObjectExpr(ObjectExpr::Item{it->object, *it->index})));
        return Opt(std::move(r));
    }
    if (auto* c = e.get_if<Expr::Call>()) {
        auto o = object_of_name(vm, c->name);
        // A Function counts only when no object variable has the name, the same precedence that
        // the Indexed branch applies when it evaluates the call.
        bool fn = !o && (me_has_function(vm, c->name) || object_function(vm, c->name));
        // A range variable with arguments, such as r(1, 2), is left out on purpose of the value:
        // in a value context it stands for the cell's content, not for the cell as an object. A
        // variable holding Nothing is left out too.
        if ((o && !o->is_nothing() && !std::holds_alternative<ObjectRef::Range>(o->v)) || fn) {
            KV_ASSIGN(r, vm.eval_object_expr(ObjectExpr(ObjectExpr::Indexed{c->name, c->args})));
            return Opt(std::move(r));
        }
        return Opt();
    }
    if (auto* m = e.get_if<Expr::MemberRead>()) {
        auto o = object_of_name(vm, m->object);
        // Only members of class instances can give an object here; for other objects the member is
        // left to be read as a value.
        if (!o || !instance_id(*o)) return Opt();
        KV_ASSIGN(r, member_object(vm, m->object, m->member, nullptr));
        return Opt(std::move(r));
    }
    if (auto* m = e.get_if<Expr::MemberCall>()) {
        if (m->object) {
            auto o = object_of_name(vm, *m->object);
            if (!o || o->is_nothing()) return Opt();
        }
        KV_ASSIGN(r, member_object(vm, m->object, m->method, &m->args));
        return Opt(std::move(r));
    }
    if (auto* v = e.get_if<Expr::Var>()) {
        // A plain object variable is reported as empty as well, which leaves it to the caller. The
        // branch is there for a Function named without parentheses, which has to be called to get
        // its object.
        if (object_of_name(vm, v->name)) return Opt();
        if (me_has_function(vm, v->name) || object_function(vm, v->name)) {
            KV_ASSIGN(r, vm.eval_object_expr(ObjectExpr(ObjectExpr::Var{v->name})));
            return Opt(std::move(r));
        }
    }
    return Opt();
}

namespace {

// What a bare member statement does other than a class's method: .ListRows.Add inside With over
// a table adds a row, Module1.Helper calls a standard module's procedure, ws.Delete and ws.Paste
// act on a worksheet variable's sheet; nullopt for any other statement.
std::optional<Status> bare_member_act(Interpreter& vm, const parser::ast::Stmt::BareMemberCall& s) {
    const std::vector<std::string>& path = s.path;
    if (!s.object) {
        // The statement begins with a dot, so it needs an open With block; the test also guards
        // the back() below.
        if (vm.calls.with_stack.empty()) return std::nullopt;
        auto* lo = std::get_if<WithValue::ListObject>(&vm.calls.with_stack.back().v);
        if (!lo || path.size() != 2 || path[0] != "listrows" || path[1] != "add") return std::nullopt;
        const ObjectRef::ListObject table{lo->sheet, lo->name, lo->column, lo->row};
        // The member gives the added row as an object, which the statement has no use for. The
        // call is made for its effect, and a failure still ends the statement.
        KV_ASSIGN(row, list_object_member(vm, table, "listrows.add", nullptr));
        (void)row;
        return Status{};
    }
    if (path.size() != 1) return std::nullopt;
    const std::string& name = *s.object;
    const std::optional<ObjectRef> obj = object_of_name(vm, name);
    if (!obj) {
        // A standard module is considered once no object variable has the name, so a variable
        // hides a module of the same name. The procedure is called without arguments.
        if (const std::string* module = standard_module_named(vm, name)) return module_procedure_call(vm, *module, path[0], {});
        return std::nullopt;
    }
    const auto* ws = std::get_if<ObjectRef::Worksheet>(&obj->v);
    if (!ws) return std::nullopt;
    // ws.Delete removes the sheet a worksheet variable names, as Sheets(name).Delete does.
    if (path[0] == "delete") {
        const std::string sheet = ws->sheet;
        KV_TRY(vm.require_sheet_exists(sheet, sheet));
        return vm.remove_sheet(sheet, sheet);
    }
    // ws.Paste pastes at the active cell of the sheet, which must be the active one.
    if (path[0] == "paste") {
        // The active cell used below belongs to the active sheet. Without this test, a paste
        // through another sheet's variable would land on the wrong sheet.
        if (ws->sheet != vm.wb.active())
            return Status(fail("Paste method of Worksheet class failed: the sheet is not the active sheet (Error 1004)"));
        auto cell = selection_object(vm, "activecell");
        if (!cell) return Status(fail("Paste method of Worksheet class failed (Error 1004)"));
        return paste_into(vm, *cell);
    }
    return std::nullopt;
}

// The class instance a bare member statement goes through, and the type it is seen as (the
// With block's, or the variable's declared type).
struct InstanceView {
    uint64_t id = 0;
    std::optional<std::string> view;
};
// Finds where the path of a bare member statement starts: the innermost With block, or the named
// variable. An empty result means the start is not a class instance, and bare_member_call then
// treats the statement as unsupported.
std::optional<InstanceView> bare_member_instance(Interpreter& vm, const parser::ast::Stmt::BareMemberCall& s) {
    if (!s.object) {
        if (vm.calls.with_stack.empty()) return std::nullopt;
        const auto* ci = std::get_if<WithValue::ClassInstance>(&vm.calls.with_stack.back().v);
        if (!ci) return std::nullopt;
        return InstanceView{ci->id, ci->type_name};
    }
    const std::optional<ObjectRef> obj = object_of_name(vm, *s.object);
    const std::optional<uint64_t> id = obj ? instance_id(*obj) : std::nullopt;
    if (!id) return std::nullopt;
    return InstanceView{*id, object_target_static_type(vm, *s.object)};
}

}  // namespace

Status detail::bare_member_call(Interpreter& vm, const parser::ast::Stmt::BareMemberCall& s) {
    const auto unmodeled = [&] { return vm.run_unsupported(s.unsupported); };
    // The special statements are tried first and settle the matter if one fits, whether it
    // succeeded or failed. Only an empty result lets the statement go on to the class instances.
    if (auto done = bare_member_act(vm, s)) return std::move(*done);
    std::optional<InstanceView> at = bare_member_instance(vm, s);
    // The loop below has no end condition and reads path[i] at once, so an empty path must be
    // turned away here.
    if (!at || s.path.empty()) return unmodeled();
    // Each member but the last reaches the next class instance; the last runs as a method.
    static const std::vector<Expr> kNoArgs;
    for (size_t i = 0;; ++i) {
        const std::string& member = s.path[i];
        if (i + 1 == s.path.size()) {
            Status r = class_method_stmt(vm, at->id, member, kNoArgs, at->view, true);
            if (r) vm.reclaim_unreachable_collections();
            return r;
        }
        std::optional<std::string> next_view;
        // The view for the next step is read while `at` still points to the present instance. A
        // member that is not a field with a declared type leaves the next view empty.
        if (const auto* f = class_field_def(vm, at->id, member); f && f->type_name) next_view = ascii_lower(*f->type_name);
        KV_ASSIGN(next, class_member_object(vm, at->id, member, nullptr, at->view));
        const std::optional<uint64_t> nid = instance_id(next);
        // A member in the middle that gives something other than a class instance cannot be
        // followed further, so the statement is passed on as unsupported.
        if (!nid) return unmodeled();
        at = InstanceView{*nid, std::move(next_view)};
    }
}

Result<Variant> detail::object_element_member(Interpreter& vm, const std::string& name, const std::vector<Expr>& args,
                                              const std::string& member, const std::vector<Expr>& member_args) {
    // Evaluates the element through the Indexed branch, so arrays, collections and functions that
    // return objects all work before the dot. The result is then read by its kind.
    KV_ASSIGN(item, vm.eval_object_expr(ObjectExpr(ObjectExpr::Indexed{name, args})));
    RootGuard roots(vm);
    // An element that came from a function may have no other holder. It is pinned until the member
    // has been read, because the member's code and arguments can run further statements.
    roots.pin(item);
    if (item.is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
    // An empty list becomes null, so items(i).Name is treated as a plain read. Both the class
    // members and the worksheet and range branches below depend on that form.
    const std::vector<Expr>* with_args = member_args.empty() ? nullptr : &member_args;
    if (auto id = instance_id(item)) return class_member_value(vm, *id, member, with_args, std::nullopt);
    // sheets(i).Name, cells(i).Address: as through a variable holding the same object.
    if (!with_args) {
        if (const auto* ws = std::get_if<ObjectRef::Worksheet>(&item.v)) {
            const std::string sheet = ws->sheet;
            return vm.worksheet_property(sheet, sheet, member);
        }
        if (const auto* rg = std::get_if<ObjectRef::Range>(&item.v)) {
            const RangeRef range = rg->range;
            // The path has one element, so a span over the single string serves and no vector is
            // built. The string belongs to the caller and outlives the call.
            return range_member_read(vm, range, std::span<const std::string>(&member, 1));
        }
    }
    return container_member(vm, item, "", member, with_args);
}

Status detail::object_element_assign(Interpreter& vm, const parser::ast::Stmt::RecordArrayFieldAssign& s) {
    KV_ASSIGN(item, vm.eval_object_expr(ObjectExpr(ObjectExpr::Indexed{s.name, s.indices})));
    RootGuard roots(vm);
    // The value on the right is evaluated later, while the element has to stay alive. Code that
    // runs in that evaluation could drop the last other reference to it.
    roots.pin(item);
    if (item.is_nothing()) return fail(vba_failure(VbaError::ObjectNotSet));
    // sheets(i).Name = "x", cells(i).Value = 3: a worksheet's property or a range's value or
    // format, as through a variable holding the same object.
    if (s.field_args.empty()) {
        if (const auto* ws = std::get_if<ObjectRef::Worksheet>(&item.v)) {
            const std::string key = ws->sheet;
            KV_ASSIGN(value, vm.eval_expr(s.value));
            return vm.set_worksheet_property(key, key, s.field, value);
        }
        if (const auto* rg = std::get_if<ObjectRef::Range>(&item.v)) {
            const RangeRef range = rg->range;
            // The field is checked before the value is evaluated, so an unsupported field fails
            // without the side effects of the right-hand side.
            if (s.field != "value" && s.field != "value2" && !parser::ast::is_formula_member(s.field) &&
                !is_format_path({s.field}))
                return fail(not_supported(s.field));
            KV_ASSIGN(value, vm.eval_expr(s.value));
            // The value's size is checked against the budget before the assignment, so a value
            // that is too large fails with the cells untouched.
            KV_TRY(vm.check_variant_budget(value));
            return assign_range_path(vm, range, {s.field}, value);
        }
    }
    auto id = instance_id(item);
    // Reached by objects of other kinds, and also by a worksheet or range whose field was written
    // with arguments, since the branches above take plain fields only.
    if (!id) return fail("Object member '" + s.field + "' requires a class instance");
    return class_member_assign(vm, *id, s.field, s.field_args, s.value, std::nullopt);
}

}  // namespace korvane::vm
