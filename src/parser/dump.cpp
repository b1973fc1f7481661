// Debug text of syntax trees. The tree's depth is bounded by the parser, so this walk recurses.
#include "parser/dump.hpp"

#include "base/debug_text.hpp"
#include "base/numtext.hpp"
#include "parser/token.hpp"

namespace korvane::parser {

using namespace ast;

namespace {

// These four call one another and are also called from the inline methods of Fields, so they have
// to be declared before the class.
void put_expr(std::string& out, const Expr& e);
void put_object(std::string& out, const ObjectExpr& o);
void put_stmt(std::string& out, const Stmt& s);
void put_body(std::string& out, const Body& b);

// Builds `Kind(field, field, ...)`.
class Fields {
public:
    // The kind and the opening parenthesis go out at once, and the fields follow in the order they
    // are chained, straight into the caller's string. That string must outlive the object.
    Fields(std::string& out, const char* kind) : out_(out) {
        out_ += kind;
        out_ += '(';
    }
    // The closing parenthesis is written when the object dies. A temporary, as in `Fields(out,
    // "Var").name(k.name)`, closes at the end of its statement and gives `Var(x)`; a named one
    // closes at the end of its block, so text meant to stand behind the node must wait until then.
    ~Fields() { out_ += ')'; }
    // name() writes its string bare and text() writes it quoted, so a variable and a string of the
    // same spelling stay apart: `Var(x)` against `Str("x")`.
    Fields& name(const std::string& s) { sep(); out_ += s; return *this; }
    Fields& text(const std::string& s) { sep(); append_debug_quoted(out_, s); return *this; }
    Fields& e(const Expr& x) { sep(); put_expr(out_, x); return *this; }
    Fields& o(const ObjectExpr& x) { sep(); put_object(out_, x); return *this; }
    // An empty box prints as None and still takes its place, so the fields behind it keep their
    // positions.
    Fields& opt(const Box<Expr>& x) {
        sep();
        if (x) put_expr(out_, *x); else out_ += "None";
        return *this;
    }
    Fields& opt_name(const std::optional<std::string>& s) {
        sep();
        out_ += s ? *s : std::string("None");
        return *this;
    }
    // Quoting keeps a text that happens to read None apart from a missing one, which is printed
    // bare.
    Fields& opt_text(const std::optional<std::string>& s) {
        sep();
        if (s) append_debug_quoted(out_, *s); else out_ += "None";
        return *this;
    }
    // The brackets make the list one field of the node: sep() runs once and the commas inside are
    // written here. An empty list prints as `[]`, so a call without arguments is `Call(f, [])`.
    Fields& list(const std::vector<Expr>& xs) {
        sep();
        out_ += '[';
        for (size_t i = 0; i < xs.size(); ++i) {
            if (i) out_ += ", ";
            put_expr(out_, xs[i]);
        }
        out_ += ']';
        return *this;
    }
    // Like list(), but with bare names: a path of a and b is `[a, b]`.
    Fields& names(const std::vector<std::string>& xs) {
        sep();
        out_ += '[';
        for (size_t i = 0; i < xs.size(); ++i) {
            if (i) out_ += ", ";
            out_ += xs[i];
        }
        out_ += ']';
        return *this;
    }
    Fields& flag(const char* label, bool v) {
        sep();
        out_ += label;
        out_ += v ? "=true" : "=false";
        return *this;
    }
    Fields& word(const char* w) { sep(); out_ += w; return *this; }
    Fields& num(uint64_t v) { sep(); append_uint(out_, v); return *this; }
    Fields& body(const Body& b) { sep(); put_body(out_, b); return *this; }
    Fields& dims(const std::vector<ArrayDim>& ds) {
        sep();
        out_ += '[';
        for (size_t i = 0; i < ds.size(); ++i) {
            if (i) out_ += ", ";
            // A dimension without a lower bound prints its upper one alone: `1 To 5, 3` gives
            // `[Int(1) To Int(5), Int(3)]`. An array declared with `()` has no dimensions and
            // gives `[]`.
            if (ds[i].lower) {
                put_expr(out_, *ds[i].lower);
                out_ += " To ";
            }
            put_expr(out_, ds[i].upper);
        }
        out_ += ']';
        return *this;
    }
    // For a field that has no method of its own. The separator is already written when the string
    // is returned, so call this once for a field and append that field in full before going on; a
    // second call would put in another comma.
    std::string& raw() { sep(); return out_; }

private:
    // Runs before a field rather than after it, so the last field leaves no comma behind and a
    // node without fields prints as `Kind()`.
    void sep() {
        if (!first_) out_ += ", ";
        first_ = false;
    }
    // The caller's string, not a copy. Nested nodes append to the same text, which is how they
    // land in the middle of their parent.
    std::string& out_;
    bool first_ = true;
};

// Visits the node's variant and picks the branch for its type at compile time. The chain has no
// final else, so a kind of expression added to the tree compiles without a branch here and prints
// nothing until it gets one. An unset part is shown as None in some branches and left out in
// others, so keep to the habit of the branch being changed.
void put_expr(std::string& out, const Expr& e) {
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Expr::Int>) {
                out += "Int(";
                append_int(out, k.value);
                // A zero suffix means there is none, and skipping it keeps a NUL character out of
                // the text: a plain 5 prints as `Int(5)`, one with the suffix & as `Int(5&)`.
                if (k.suffix) out += k.suffix;
                out += ')';
            } else if constexpr (std::is_same_v<K, Expr::Float>) {
                out += "Float(";
                append_float_debug(out, k.value);
                if (k.suffix) out += k.suffix;
                out += ')';
            } else if constexpr (std::is_same_v<K, Expr::Str>) {
                Fields(out, "Str").text(k.text);
            } else if constexpr (std::is_same_v<K, Expr::Bool>) {
                out += k.value ? "Bool(true)" : "Bool(false)";
            } else if constexpr (std::is_same_v<K, Expr::Var>) {
                Fields(out, "Var").name(k.name);
            } else if constexpr (std::is_same_v<K, Expr::NamedArg>) {
                Fields(out, "NamedArg").name(k.name).opt(k.value);
            } else if constexpr (std::is_same_v<K, Expr::OmittedArg>) {
                out += "OmittedArg";
            } else if constexpr (std::is_same_v<K, Expr::Binary>) {
                // The operator's name serves as the node's kind, so the dump has no common word
                // for binary nodes; the left and right operands follow as its two fields.
                Fields(out, binop_name(k.op)).opt(k.left).opt(k.right);
            } else if constexpr (std::is_same_v<K, Expr::Neg>) {
                Fields(out, "Neg").opt(k.operand);
            } else if constexpr (std::is_same_v<K, Expr::Parenthesized>) {
                Fields(out, "Parenthesized").opt(k.inner);
            } else if constexpr (std::is_same_v<K, Expr::Not>) {
                Fields(out, "Not").opt(k.operand);
            } else if constexpr (std::is_same_v<K, Expr::CellsRead>) {
                Fields(out, "CellsRead").opt(k.row).opt(k.column);
            } else if constexpr (std::is_same_v<K, Expr::Call>) {
                Fields(out, "Call").name(k.name).list(k.args);
            } else if constexpr (std::is_same_v<K, Expr::RangeRead>) {
                Fields(out, "RangeRead").text(k.address);
            } else if constexpr (std::is_same_v<K, Expr::RangeOffsetRead>) {
                // The offsets come before the address here, whereas the statement RangeOffsetWrite
                // prints the address first. An address given as an expression takes the place of
                // the text one: the former prints as a node, the latter quoted.
                Fields f(out, "RangeOffsetRead");
                f.opt(k.row_offset).opt(k.column_offset);
                if (k.address_expr) f.opt(k.address_expr);
                else f.text(k.address);
            } else if constexpr (std::is_same_v<K, Expr::CellsRowColumn>) {
                Fields(out, "CellsRowColumn").flag("is_row", k.is_row).opt(k.match_case).opt(k.what);
            } else if constexpr (std::is_same_v<K, Expr::SheetCellsRead>) {
                Fields(out, "SheetCellsRead").opt(k.sheet).opt(k.row).opt(k.column);
            } else if constexpr (std::is_same_v<K, Expr::SheetRangeRead>) {
                Fields f(out, "SheetRangeRead");
                f.opt(k.sheet);
                if (k.address_expr) f.opt(k.address_expr);
                else f.text(k.address);
            } else if constexpr (std::is_same_v<K, Expr::WorkbookSheetRef>) {
                Fields(out, "WorkbookSheetRef").opt(k.workbook).opt(k.sheet);
            } else if constexpr (std::is_same_v<K, Expr::RowsCount>) {
                out += "RowsCount";
            } else if constexpr (std::is_same_v<K, Expr::ColumnsCount>) {
                out += "ColumnsCount";
            } else if constexpr (std::is_same_v<K, Expr::CellsEnd>) {
                Fields f(out, "CellsEnd");
                f.word(end_direction_name(k.direction)).flag("is_column", k.is_column).opt(k.row).opt(k.column);
                if (k.sheet) f.opt(k.sheet);  // only a sheet-qualified read names its sheet
            } else if constexpr (std::is_same_v<K, Expr::ActiveSheetName>) {
                out += "ActiveSheetName";
            } else if constexpr (std::is_same_v<K, Expr::WorksheetVarName>) {
                Fields(out, "WorksheetVarName").name(k.name);
            } else if constexpr (std::is_same_v<K, Expr::IsNothing>) {
                Fields f(out, "IsNothing");
                // The object form has priority, and the name is printed when there is no object. A
                // second operand, when set, follows as one more field.
                if (k.object)
                    f.o(*k.object);
                else
                    f.name(k.name);
                if (k.other) f.o(*k.other);
            } else if constexpr (std::is_same_v<K, Expr::ItemRead>) {
                // The index comes first and the object second, the reverse of the Item node in
                // put_object. A missing object prints as None.
                Fields(out, "ItemRead").opt(k.index).opt_name(k.object);
            } else if constexpr (std::is_same_v<K, Expr::MemberCall>) {
                Fields(out, "MemberCall").opt_name(k.object).name(k.method).list(k.args);
            } else if constexpr (std::is_same_v<K, Expr::WithMemberRead>) {
                Fields(out, "WithMemberRead").names(k.path);
            } else if constexpr (std::is_same_v<K, Expr::MemberRead>) {
                Fields(out, "MemberRead").name(k.object).name(k.member);
            } else if constexpr (std::is_same_v<K, Expr::RecordFieldRead>) {
                Fields(out, "RecordFieldRead").name(k.object).names(k.fields);
            } else if constexpr (std::is_same_v<K, Expr::ArrayElementField>) {
                Fields f(out, "ArrayElementField");
                f.name(k.array).list(k.indices).name(k.field);
                // Both extras are left out when empty, so a plain `a(1).f` is
                // `ArrayElementField(a, [Int(1)], f)`. When a single bracketed list follows the
                // field, dumped nodes in it mean field_args and bare names mean rest.
                if (!k.field_args.empty()) f.list(k.field_args);
                if (!k.rest.empty()) f.names(k.rest);
            } else if constexpr (std::is_same_v<K, Expr::ErrNumber>) {
                out += "ErrNumber";
            } else if constexpr (std::is_same_v<K, Expr::ErrDescription>) {
                out += "ErrDescription";
            } else if constexpr (std::is_same_v<K, Expr::ErrSource>) {
                out += "ErrSource";
            } else if constexpr (std::is_same_v<K, Expr::ErrHelpFile>) {
                out += "ErrHelpFile";
            } else if constexpr (std::is_same_v<K, Expr::ErrHelpContext>) {
                out += "ErrHelpContext";
            } else if constexpr (std::is_same_v<K, Expr::Date>) {
                out += "Date(";
                append_int(out, k.day);
                // Midnight looks the same as a date without a time. The first of January 2000 is
                // day 36526, so it prints as `Date(36526)`, and noon of that day, 12 * 3600
                // seconds on, as `Date(36526, 43200)`.
                if (k.seconds != 0) {
                    out += ", ";
                    append_int(out, k.seconds);
                }
                out += ')';
            } else if constexpr (std::is_same_v<K, Expr::ObjectRead>) {
                Fields f(out, "ObjectRead");
                // None holds the place of a missing target, so the path stays the second field.
                if (k.target) f.o(*k.target); else f.word("None");
                f.names(k.path);
                if (!k.args.empty()) f.list(k.args);
            }
        },
        e.node);
}

// Same scheme as put_expr, for nodes that stand for objects, and again a kind without a branch
// prints nothing. The two functions reach each other through Fields, since objects hold index
// expressions and expressions hold objects.
void put_object(std::string& out, const ObjectExpr& o) {
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, ObjectExpr::NewCollection>) {
                out += "NewCollection";
            } else if constexpr (std::is_same_v<K, ObjectExpr::NewDictionary>) {
                out += "NewDictionary";
            } else if constexpr (std::is_same_v<K, ObjectExpr::NewObject>) {
                Fields(out, "NewObject").name(k.class_name);
            } else if constexpr (std::is_same_v<K, ObjectExpr::Item>) {
                Fields(out, "Item").opt_name(k.object).opt(k.index);
            } else if constexpr (std::is_same_v<K, ObjectExpr::Indexed>) {
                Fields(out, "Indexed").name(k.name).list(k.args);
            } else if constexpr (std::is_same_v<K, ObjectExpr::Range>) {
                Fields f(out, "Range");
                if (k.address_expr) f.opt(k.address_expr);
                else f.text(k.address);
            } else if constexpr (std::is_same_v<K, ObjectExpr::Var>) {
                Fields(out, "Var").name(k.name);
            } else if constexpr (std::is_same_v<K, ObjectExpr::Member>) {
                Fields(out, "Member").name(k.member).opt_name(k.object);
            } else if constexpr (std::is_same_v<K, ObjectExpr::MethodCall>) {
                Fields(out, "MethodCall").name(k.method).list(k.args).opt_name(k.object);
            } else if constexpr (std::is_same_v<K, ObjectExpr::Union>) {
                // One node type serves both operations, and the flag picks the printed kind.
                Fields f(out, k.intersect ? "Intersect" : "Union");
                // Fields has no list method for object expressions, so the brackets and commas are
                // written by hand. `s` is the same string as `out`; going through raw() also marks
                // the first field as taken.
                std::string& s = f.raw();
                s += '[';
                for (size_t i = 0; i < k.parts.size(); ++i) {
                    if (i) s += ", ";
                    put_object(s, k.parts[i]);
                }
                s += ']';
            } else if constexpr (std::is_same_v<K, ObjectExpr::Areas>) {
                Fields f(out, "Areas");
                if (k.base) f.o(*k.base); else f.word("None");
                f.opt(k.index);
            } else if constexpr (std::is_same_v<K, ObjectExpr::SpecialCells>) {
                Fields f(out, "SpecialCells");
                if (k.base) f.o(*k.base); else f.word("None");
                f.opt(k.cell_type).opt(k.value);
            } else if constexpr (std::is_same_v<K, ObjectExpr::Nav>) {
                Fields f(out, "Nav");
                if (k.base) f.o(*k.base); else f.word("None");
                f.name(k.member).list(k.args);
                // These two objects stand behind the argument list, and an unset one leaves no
                // None.
                if (k.first) f.o(*k.first);
                if (k.last) f.o(*k.last);
            }
        },
        o.node);
}

// The last branch is a plain else that reads k.op and k.value, so a new alternative without those
// members fails to compile instead of silently going missing. `Case 1 To 5` prints as
// `Range(Int(1), Int(5))`; the comparison form puts the operator's name before the value.
void put_case_match(std::string& out, const CaseMatch& m) {
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, CaseMatch::Value>) {
                Fields(out, "Value").e(k.value);
            } else if constexpr (std::is_same_v<K, CaseMatch::Range>) {
                Fields(out, "Range").e(k.low).e(k.high);
            } else {
                Fields(out, "Is").word(binop_name(k.op)).e(k.value);
            }
        },
        m.match);
}

// Takes the enclosing Fields rather than the string because the condition is one of its fields and
// needs its separator. A missing condition prints None, which keeps the one tested before the body
// apart from the one tested after it: `Do While x` with a bare Loop begins `DoLoop(While(Var(x)),
// None`.
void put_do_condition(Fields& f, const std::optional<DoCondition>& c) {
    if (!c) {
        f.word("None");
        return;
    }
    std::string& out = f.raw();
    // A temporary nested in the outer node: its own parenthesis closes at the end of this
    // statement, and the outer node stays open for more fields.
    Fields(out, c->kind == DoCondition::Kind::While ? "While" : "Until").e(c->condition);
}

// The final else takes whatever the named branches do not and prints Unresolved without reading
// the value, so a new kind of target would also show up under that word until it gets a branch.
void put_with_target(std::string& out, const WithTarget& t) {
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, WithTarget::Object>) {
                Fields f(out, "Object");
                f.o(k.object);
                if (!k.members.empty()) f.names(k.members);
            } else if constexpr (std::is_same_v<K, WithTarget::Cells>) {
                Fields(out, "Cells").e(k.row).e(k.column);
            } else if constexpr (std::is_same_v<K, WithTarget::Variable>) {
                Fields(out, "Variable").name(k.name);
            } else {
                out += "Unresolved";
            }
        },
        t.target);
}

void put_with_member(std::string& out, const WithMember& m) {
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, WithMember::Path>) {
                Fields(out, "Path").names(k.path);
            } else if constexpr (std::is_same_v<K, WithMember::Cells>) {
                // The chain comes first for Cells but last for Range, so the order of fields has
                // to be read together with the kind.
                Fields(out, "Cells").names(k.chain).opt(k.row).opt(k.column);
            } else {
                Fields(out, "Range").text(k.address).names(k.chain);
            }
        },
        m.member);
}

// The switch has no default case, which lets a compiler warn about an enumerator that is not
// handled. The `?` behind it is for a value that no case covers.
const char* for_each_kind(ForEachSource::Kind k) {
    switch (k) {
        case ForEachSource::Kind::Range: return "Range";
        case ForEachSource::Kind::Variable: return "Variable";
        case ForEachSource::Kind::Keys: return "Keys";
        case ForEachSource::Kind::Items: return "Items";
        case ForEachSource::Kind::Object: return "Object";
        case ForEachSource::Kind::Value: return "Value";
    }
    return "?";
}

// Follows the scheme of put_expr: a branch for a kind, and nothing printed for a kind that has
// none. Dim and DimArray show no type, so two trees that differ in such a declared type alone give
// the same text; DimRecord, DimObject and DimObjectArray do print their type name.
void put_stmt(std::string& out, const Stmt& s) {
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            using S = Stmt;
            if constexpr (std::is_same_v<K, S::DebugPrint>) Fields(out, "DebugPrint").list(k.items);
            else if constexpr (std::is_same_v<K, S::DebugAssert>) Fields(out, "DebugAssert").e(k.condition);
            else if constexpr (std::is_same_v<K, S::Assign>) Fields(out, "Assign").name(k.name).e(k.value);
            else if constexpr (std::is_same_v<K, S::CellsWrite>) Fields(out, "CellsWrite").e(k.row).e(k.column).e(k.value);
            else if constexpr (std::is_same_v<K, S::SetCalculation>) Fields(out, "SetCalculation").flag("manual", k.manual);
            else if constexpr (std::is_same_v<K, S::SetApplicationProperty>) Fields(out, "SetApplicationProperty").name(k.property).e(k.value);
            else if constexpr (std::is_same_v<K, S::RangeWrite>) {
                Fields f(out, "RangeWrite");
                // The expression form of the address is preferred, as in put_expr. is_formula is
                // shown whether true or false, but dynamic_formula just when true, so its absence
                // means false.
                if (k.address_expr) f.opt(k.address_expr);
                else f.text(k.address);
                f.e(k.value).flag("is_formula", k.is_formula);
                if (k.dynamic_formula) f.flag("dynamic_formula", true);
            }
            else if constexpr (std::is_same_v<K, S::RangeCopy>) Fields(out, "RangeCopy").text(k.address).opt_text(k.destination);
            else if constexpr (std::is_same_v<K, S::ObjectRangeCopy>) Fields(out, "ObjectRangeCopy").name(k.name).opt_text(k.destination);
            else if constexpr (std::is_same_v<K, S::SetObject>) Fields(out, "SetObject").name(k.name).o(k.value);
            else if constexpr (std::is_same_v<K, S::CollectionAdd>) {
                Fields fields(out, "CollectionAdd");
                // Item, key, before and after keep fixed places, with None for an option not
                // given: adding x to c is `CollectionAdd(c, Var(x), None, None, None)`. The
                // element list comes behind them when it is not empty.
                fields.opt_name(k.receiver).e(k.item).opt(k.key).opt(k.before).opt(k.after);
                if (!k.element.empty()) fields.list(k.element);
            } else if constexpr (std::is_same_v<K, S::CollectionRemove>) {
                Fields fields(out, "CollectionRemove");
                fields.opt_name(k.receiver).e(k.index);
                if (!k.element.empty()) fields.list(k.element);
            }
            else if constexpr (std::is_same_v<K, S::RangePaste>) {
                Fields fields(out, "RangePaste");
                fields.text(k.address).opt(k.transpose);
                if (!k.options.empty()) fields.list(k.options);
            }
            else if constexpr (std::is_same_v<K, S::SheetPaste>) {
                // The destination text is printed even when a destination object is set; the
                // object then follows as a third field instead of replacing it.
                Fields f(out, "SheetPaste");
                f.e(k.sheet).text(k.destination);
                if (k.destination_object) f.o(*k.destination_object);
            }
            else if constexpr (std::is_same_v<K, S::SheetProtect>) Fields(out, "SheetProtect").e(k.sheet).opt(k.user_interface_only).flag("protect", k.protect);
            else if constexpr (std::is_same_v<K, S::RangeClear>) {
                Fields f(out, "RangeClear");
                if (k.address_expr) f.opt(k.address_expr);
                else f.text(k.address);
                f.flag("contents_only", k.contents_only);
            }
            else if constexpr (std::is_same_v<K, S::RangeOffsetWrite>) {
                Fields f(out, "RangeOffsetWrite");
                // The address leads here, before the two offsets and the value, unlike in the
                // RangeOffsetRead expression.
                if (k.address_expr) f.opt(k.address_expr);
                else f.text(k.address);
                f.e(k.row_offset).e(k.column_offset).e(k.value);
            }
            else if constexpr (std::is_same_v<K, S::RangeDelete>) Fields(out, "RangeDelete").text(k.address).flag("entire_column", k.entire_column);
            else if constexpr (std::is_same_v<K, S::RangeInsert>) Fields(out, "RangeInsert").text(k.address).flag("entire_column", k.entire_column);
            else if constexpr (std::is_same_v<K, S::RowsColumnsDelete>) Fields(out, "RowsColumnsDelete").e(k.index).flag("columns", k.columns);
            else if constexpr (std::is_same_v<K, S::RowsColumnsInsert>) Fields(out, "RowsColumnsInsert").e(k.index).flag("columns", k.columns);
            else if constexpr (std::is_same_v<K, S::RangeSort>) Fields(out, "RangeSort").text(k.address).num(k.key_column).flag("descending", k.descending).flag("header", k.header);
            else if constexpr (std::is_same_v<K, S::RangeAutoFilter>) Fields(out, "RangeAutoFilter").text(k.address).opt(k.field).opt(k.criteria);
            else if constexpr (std::is_same_v<K, S::RangeName>) Fields(out, "RangeName").text(k.address).text(k.name);
            else if constexpr (std::is_same_v<K, S::SheetCellsWrite>) Fields(out, "SheetCellsWrite").e(k.sheet).e(k.row).e(k.column).e(k.value);
            else if constexpr (std::is_same_v<K, S::SheetRangeWrite>) {
                Fields f(out, "SheetRangeWrite");
                f.e(k.sheet);
                if (k.address_expr) f.opt(k.address_expr);
                else f.text(k.address);
                f.e(k.value).flag("is_formula", k.is_formula);
                if (k.dynamic_formula) f.flag("dynamic_formula", true);
            }
            else if constexpr (std::is_same_v<K, S::SheetPropertySet>) Fields(out, "SheetPropertySet").e(k.sheet).name(k.property).e(k.value);
            else if constexpr (std::is_same_v<K, S::SheetActivate>) Fields(out, "SheetActivate").e(k.sheet);
            else if constexpr (std::is_same_v<K, S::WithSheet>) Fields(out, "WithSheet").text(k.sheet_name).body(k.body);
            else if constexpr (std::is_same_v<K, S::SheetsAdd>) {
                // Count:= shows last, as Count(n); a statement without it dumps as before.
                if (k.place != ast::SheetsAddPlace::End) {
                    // Before and After are followed by the sheet they refer to, and the bare word
                    // ActiveSheet stands in when no anchor was given.
                    Fields f(out, "SheetsAdd");
                    f.opt(k.name).name(k.place == ast::SheetsAddPlace::Before ? "Before" : "After");
                    if (k.anchor) f.e(*k.anchor);
                    else f.name("ActiveSheet");
                    // Count and its number are two fields. Without a name or an anchor, a count of
                    // 2 placed before prints as `SheetsAdd(None, Before, ActiveSheet, Count,
                    // Int(2))`.
                    if (k.count) f.word("Count").e(*k.count);
                } else if (k.name || k.count) {
                    Fields f(out, "SheetsAdd");
                    f.opt(k.name);
                    if (k.count) f.word("Count").e(*k.count);
                } else {
                    // With place End and neither name nor count the node is the bare word, without
                    // parentheses.
                    out += "SheetsAdd";
                }
            }
            else if constexpr (std::is_same_v<K, S::SheetDelete>) Fields(out, "SheetDelete").e(k.sheet);
            else if constexpr (std::is_same_v<K, S::SheetCopy>) {
                // The word With stands in for a missing sheet, and None for the place when it is
                // End. So a copy without sheet or anchor prints as `SheetCopy(With, After,
                // ActiveSheet)` or, with End, as `SheetCopy(With, None)`.
                Fields f(out, "SheetCopy");
                if (k.sheet) f.e(*k.sheet);
                else f.name("With");
                if (k.place == ast::SheetsAddPlace::End) f.name("None");
                else {
                    f.name(k.place == ast::SheetsAddPlace::Before ? "Before" : "After");
                    if (k.anchor) f.e(*k.anchor);
                    else f.name("ActiveSheet");
                }
            }
            else if constexpr (std::is_same_v<K, S::For>) Fields(out, "For").name(k.var).e(k.start).e(k.end).opt(k.step).body(k.body);
            else if constexpr (std::is_same_v<K, S::ForEach>) {
                Fields f(out, "ForEach");
                f.name(k.var);
                {
                    // The extra braces end the life of `s`, and with it write its closing
                    // parenthesis, before the body is added. Without them the body would land
                    // inside the source node. The result reads like `ForEach(k, Keys("d"),
                    // [...])`.
                    Fields s(f.raw(), for_each_kind(k.source.kind));
                    // One form of the source is printed: the address expression if set, else the
                    // object, else the plain text.
                    if (k.source.address_expr) s.opt(k.source.address_expr);
                    else if (k.source.object) s.o(*k.source.object);
                    else s.text(k.source.text);
                    // The unit is named for rows and columns and left out for cells. It goes
                    // through text(), so it appears quoted.
                    if (k.source.unit != ForEachSource::Unit::Cells)
                        s.text(k.source.unit == ForEachSource::Unit::Rows ? "rows" : "columns");
                }
                f.body(k.body);
            } else if constexpr (std::is_same_v<K, S::If>) Fields(out, "If").e(k.condition).body(k.then_body).body(k.else_body);
            else if constexpr (std::is_same_v<K, S::DoLoop>) {
                Fields f(out, "DoLoop");
                put_do_condition(f, k.pre_condition);
                put_do_condition(f, k.post_condition);
                f.body(k.body);
            } else if constexpr (std::is_same_v<K, S::SelectCase>) {
                Fields f(out, "SelectCase");
                f.e(k.selector);
                // The arms are written by hand as one bracketed field. An arm that matches 1, with
                // an empty body and no Case Else, gives `SelectCase(Var(x), [Case([Value(Int(1))],
                // [])], [])`; the last `[]` is the else body, printed even when empty.
                std::string& o = f.raw();
                o += '[';
                for (size_t i = 0; i < k.arms.size(); ++i) {
                    if (i) o += ", ";
                    o += "Case([";
                    for (size_t j = 0; j < k.arms[i].matches.size(); ++j) {
                        if (j) o += ", ";
                        put_case_match(o, k.arms[i].matches[j]);
                    }
                    o += "], ";
                    put_body(o, k.arms[i].body);
                    o += ')';
                }
                o += ']';
                f.body(k.else_body);
            } else if constexpr (std::is_same_v<K, S::ExitFor>) out += "ExitFor";
            else if constexpr (std::is_same_v<K, S::ExitDo>) out += "ExitDo";
            else if constexpr (std::is_same_v<K, S::ExitSub>) out += "ExitSub";
            else if constexpr (std::is_same_v<K, S::ExitFunction>) out += "ExitFunction";
            else if constexpr (std::is_same_v<K, S::OnError>) {
                // One flag is shown, and clear_active hides resume_next. When reading a dump, do
                // not take a missing resume_next for false.
                if (k.clear_active) Fields(out, "OnError").flag("clear_active", true);
                else Fields(out, "OnError").flag("resume_next", k.resume_next);
            }
            else if constexpr (std::is_same_v<K, S::OnErrorGoTo>) Fields(out, "OnErrorGoTo").name(k.label);
            else if constexpr (std::is_same_v<K, S::ErrClear>) out += "ErrClear";
            else if constexpr (std::is_same_v<K, S::ErrRaise>) Fields(out, "ErrRaise").e(k.number).opt(k.source).opt(k.description).opt(k.help_file).opt(k.help_context);
            else if constexpr (std::is_same_v<K, S::Label>) Fields(out, "Label").name(k.label);
            else if constexpr (std::is_same_v<K, S::GoTo>) Fields(out, "GoTo").name(k.label);
            else if constexpr (std::is_same_v<K, S::Resume>) {
                Fields f(out, "Resume");
                f.flag("next", k.next);
                // The label is added when there is one, as in `Resume(next=false, done)`.
                if (!k.label.empty()) f.name(k.label);
            }
            else if constexpr (std::is_same_v<K, S::Call>) {
                // The bare form shows the Unsupported text it keeps: Call(name, [args], "text").
                Fields f(out, "Call");
                f.name(k.name).list(k.args);
                if (k.bare_unsupported) f.text(*k.bare_unsupported);
            }
            else if constexpr (std::is_same_v<K, S::MethodCall>) Fields(out, "MethodCall").opt_name(k.object).name(k.method).list(k.args);
            else if constexpr (std::is_same_v<K, S::NamesAdd>) Fields(out, "NamesAdd").list(k.args);
            else if constexpr (std::is_same_v<K, S::SetProperty>) Fields(out, "SetProperty").opt_name(k.object).name(k.property).list(k.args).o(k.value);
            else if constexpr (std::is_same_v<K, S::LetProperty>) Fields(out, "LetProperty").opt_name(k.object).name(k.property).list(k.args).e(k.value);
            else if constexpr (std::is_same_v<K, S::SetArrayElement>) Fields(out, "SetArrayElement").name(k.name).list(k.indices).o(k.value);
            else if constexpr (std::is_same_v<K, S::NoOp>) out += "NoOp";
            else if constexpr (std::is_same_v<K, S::Static>) {
                // The wrapped statement is printed whole by a nested call, so a static n is
                // `Static(Dim(n))`, and several names in one declaration appear as a Block inside
                // Static.
                Fields f(out, "Static");
                if (k.inner) put_stmt(f.raw(), *k.inner); else f.word("None");
            } else if constexpr (std::is_same_v<K, S::Dim>) Fields(out, "Dim").name(k.name);
            else if constexpr (std::is_same_v<K, S::DimArray>) Fields(out, "DimArray").name(k.name).dims(k.dims);
            else if constexpr (std::is_same_v<K, S::ReDim>) {
                Fields f(out, "ReDim");
                f.name(k.name);
                // A non-empty element list comes right after the name. The fields then follow one
                // by one, not as a bracketed list, and the bounds come behind them: fields a and b
                // with a bound of 5 give `ReDim(r, a, b, [Int(5)], preserve=false)`.
                if (!k.element.empty()) f.list(k.element);
                for (const auto& field : k.fields) f.name(field);
                f.dims(k.dims).flag("preserve", k.preserve);
            }
            else if constexpr (std::is_same_v<K, S::ArrayElementAssign>) Fields(out, "ArrayElementAssign").name(k.name).list(k.indices).e(k.value);
            else if constexpr (std::is_same_v<K, S::Erase>) Fields(out, "Erase").name(k.name);
            else if constexpr (std::is_same_v<K, S::With>) {
                Fields f(out, "With");
                // The target is written through raw() so that it counts as the first field; the
                // body added next then gets its separator.
                put_with_target(f.raw(), k.target);
                f.body(k.body);
            } else if constexpr (std::is_same_v<K, S::WithMemberAssign>) {
                Fields f(out, "WithMemberAssign");
                put_with_member(f.raw(), k.member);
                f.e(k.value);
            } else if constexpr (std::is_same_v<K, S::MsgBox>) Fields(out, "MsgBox").e(k.prompt);
            else if constexpr (std::is_same_v<K, S::MemberAssign>) Fields(out, "MemberAssign").name(k.object).name(k.member).e(k.value);
            else if constexpr (std::is_same_v<K, S::DimRecord>) Fields(out, "DimRecord").name(k.name).name(k.type_name);
            else if constexpr (std::is_same_v<K, S::DimObject>) Fields(out, "DimObject").name(k.name).name(k.type_name).o(k.new_object);
            else if constexpr (std::is_same_v<K, S::DimObjectArray>) Fields(out, "DimObjectArray").name(k.name).dims(k.dims).name(k.type_name);
            else if constexpr (std::is_same_v<K, S::Block>) {
                Fields f(out, "Block");
                // The statements are held directly, not as the entries of a Body, so put_body
                // cannot print them; the layout is the same, with semicolons between statements. A
                // procedure's `Const k = 5` shows up as `Block([Dim(k); Assign(k, Int(5))])`.
                std::string& o = f.raw();
                o += '[';
                for (size_t i = 0; i < k.stmts.size(); ++i) {
                    if (i) o += "; ";
                    put_stmt(o, k.stmts[i]);
                }
                o += ']';
            } else if constexpr (std::is_same_v<K, S::RecordFieldAssign>) Fields(out, "RecordFieldAssign").name(k.name).names(k.path).e(k.value);
            else if constexpr (std::is_same_v<K, S::ObjectAssign>) Fields(out, "ObjectAssign").o(k.target).names(k.path).e(k.value);
            else if constexpr (std::is_same_v<K, S::ObjectCall>) {
                // Target and path come first; destination, arguments and message are added in that
                // order when present. The arguments are bracketed and the message is quoted, which
                // tells them apart.
                Fields fields(out, "ObjectCall");
                fields.o(k.target).names(k.path);
                if (k.destination) fields.o(*k.destination);
                if (!k.args.empty()) fields.list(k.args);
                if (k.unsupported) fields.text(k.unsupported->message);
            }
            else if constexpr (std::is_same_v<K, S::RecordArrayFieldAssign>) {
                // Same layout as the ArrayElementField expression, with the value last, behind the
                // two optional lists.
                Fields f(out, "RecordArrayFieldAssign");
                f.name(k.name).list(k.indices).name(k.field);
                if (!k.field_args.empty()) f.list(k.field_args);
                if (!k.rest.empty()) f.names(k.rest);
                f.e(k.value);
            }
            else if constexpr (std::is_same_v<K, S::BareMemberCall>)
                Fields(out, "BareMemberCall").opt_name(k.object).names(k.path).text(k.unsupported.message);
            else if constexpr (std::is_same_v<K, S::Unsupported>) Fields(out, "Unsupported").text(k.message);
        },
        s.node);
}

// Prints the stmt member of the entries and nothing else about them. Semicolons separate
// statements where commas separate fields, and an empty body is `[]`.
void put_body(std::string& out, const Body& b) {
    out += '[';
    for (size_t i = 0; i < b.size(); ++i) {
        if (i) out += "; ";
        put_stmt(out, b[i].stmt);
    }
    out += ']';
}

// The names decide how many parameters are printed. The other two lists are checked against their
// own length, so a shorter one leaves out the mode or type instead of being read past its end.
void put_params(std::string& out, const std::vector<std::string>& names,
                const std::vector<std::optional<std::string>>& types, const std::vector<ParamMode>& modes) {
    out += '(';
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        if (i < modes.size()) {
            // Implicit has no branch and prints nothing, so a parameter without a passing word can
            // be told from one with a written ByRef.
            std::visit(
                [&](const auto& m) {
                    using M = std::decay_t<decltype(m)>;
                    if constexpr (std::is_same_v<M, ParamMode::ByRef>) out += "ByRef ";
                    else if constexpr (std::is_same_v<M, ParamMode::ByVal>) out += "ByVal ";
                    else if constexpr (std::is_same_v<M, ParamMode::ParamArray>) out += "ParamArray ";
                    else if constexpr (std::is_same_v<M, ParamMode::Optional>) out += "Optional ";
                    else if constexpr (std::is_same_v<M, ParamMode::OptionalByVal>) out += "OptionalByVal ";
                },
                modes[i].mode);
        }
        out += names[i];
        if (i < types.size() && types[i]) {
            out += " As ";
            out += *types[i];
        }
        if (i < modes.size()) {
            // Points at the box of whichever optional mode is present and stays null for the rest.
            // The test below therefore asks two things: whether the mode can have a default, and
            // whether one was given. `Optional ByVal n As Long = 5` comes out as `(OptionalByVal n
            // As long = Int(5))`.
            const Box<Expr>* def = nullptr;
            if (auto* o = std::get_if<ParamMode::Optional>(&modes[i].mode)) def = &o->default_value;
            if (auto* o = std::get_if<ParamMode::OptionalByVal>(&modes[i].mode)) def = &o->default_value;
            if (def && *def) {
                out += " = ";
                put_expr(out, **def);
            }
        }
    }
    out += ')';
}

// Shared by class fields and module variables, which differ in the label alone. A declaration
// takes one line, and an absent type leaves out the As part.
void put_fields(std::string& out, const char* label, const std::vector<ClassFieldDef>& fs) {
    for (const auto& f : fs) {
        out += label;
        out += ' ';
        out += visibility_name(f.access);
        out += ' ';
        out += f.name;
        if (f.is_array) {
            // The empty kind leaves just the parentheses, so an array a with a bound of 5 prints
            // as `a([Int(5)])`. The object must die at the end of this block, or its parenthesis
            // would land behind the type.
            Fields d(out, "");
            d.dims(f.dims);
        }
        if (f.type_name) {
            out += " As ";
            out += *f.type_name;
        }
        out += '\n';
    }
}

}  // namespace

// The overloads start from an empty string and let the matching put function append to it, so a
// fragment prints the same alone as it does inside a larger tree.
std::string dump(const Expr& e) {
    std::string s;
    put_expr(s, e);
    return s;
}

std::string dump(const ObjectExpr& o) {
    std::string s;
    put_object(s, o);
    return s;
}

std::string dump(const Stmt& st) {
    std::string s;
    put_stmt(s, st);
    return s;
}

std::string dump(const Body& body) {
    std::string s;
    put_body(s, body);
    return s;
}

// One header line for the module, then a line for an item, led by a word for its kind. The
// sections come in a fixed order whatever the order in the source, and an empty one prints
// nothing, so adding or moving a section changes the text of modules that use it.
std::string dump(const Program& pr) {
    std::string out;
    out += "module ";
    // A module name is quoted, so one spelled None differs from a missing name.
    if (pr.module_name) append_debug_quoted(out, *pr.module_name); else out += "None";
    out += pr.is_class ? " class" : " standard";
    out += " option_base=";
    append_int(out, pr.option_base);
    out += pr.option_explicit ? " explicit=true" : " explicit=false";
    out += " compare=";
    out += option_compare_name(pr.option_compare);
    out += '\n';
    for (const auto& i : pr.implements) out += "implements " + i + "\n";
    for (const auto& d : pr.external_procedures) out += "declare " + d + "\n";
    // The same function prints both lists, and the label keeps them apart: class fields under
    // `field`, module variables under `var`.
    put_fields(out, "field", pr.class_fields);
    put_fields(out, "var", pr.module_vars);
    for (const auto& c : pr.consts) {
        out += "const ";
        out += visibility_name(c.access);
        out += ' ';
        out += c.name;
        if (c.type_name) out += " As " + *c.type_name;
        out += " = ";
        // The value is printed as the tree of its expression, not as a computed result: `1 + 2`
        // shows the operator with both numbers.
        put_expr(out, c.value);
        out += '\n';
    }
    for (const auto& t : pr.types) {
        // The fields are pairs of name and type and go on the same line, as in `type point {x As
        // long, y As long}`.
        out += "type " + t.name + " {";
        for (size_t i = 0; i < t.fields.size(); ++i) {
            if (i) out += ", ";
            out += t.fields[i].first + " As " + t.fields[i].second;
        }
        out += "}\n";
    }
    for (const auto& s : pr.subs) {
        out += "sub ";
        out += visibility_name(s.access);
        out += ' ' + s.name;
        // The three parameter lists are passed side by side, as parse_params built them. The body
        // follows on the same line.
        put_params(out, s.params, s.param_types, s.param_modes);
        out += ' ';
        put_body(out, s.body);
        out += '\n';
    }
    for (const auto& f : pr.funcs) {
        out += "function ";
        out += visibility_name(f.access);
        out += ' ' + f.name;
        put_params(out, f.params, f.param_types, f.param_modes);
        // The type stands between the parameters and the body, and is left out when the function
        // declares none.
        if (f.return_type) out += " As " + *f.return_type;
        out += ' ';
        put_body(out, f.body);
        out += '\n';
    }
    for (const auto& p : pr.properties) {
        out += "property ";
        // The kind is part of the line because several properties may share a name, one to read it
        // and others to set it.
        out += property_kind_name(p.kind);
        out += ' ';
        out += visibility_name(p.access);
        out += ' ' + p.name;
        put_params(out, p.params, p.param_types, p.param_modes);
        if (p.prop_type) out += " As " + *p.prop_type;
        out += ' ';
        put_body(out, p.body);
        out += '\n';
    }
    for (const auto& w : pr.warnings) {
        // The message is quoted and followed by its span as `start..end`; the warnings close the
        // dump.
        out += "warning ";
        append_debug_quoted(out, w.first);
        out += " at " + std::to_string(w.second.start) + ".." + std::to_string(w.second.end) + "\n";
    }
    return out;
}

}  // namespace korvane::parser
