/*
 * Finds errors in a parsed module before it runs: jumps to absent labels, calls that reach no
 * procedure, wrong argument counts and, under Option Explicit, undeclared names. Both checks take
 * the Subs, then the Functions, then the Properties; for each they first gather the names its body
 * can see, then test its statements in order and stop at the first error. Expressions come from
 * the shared child visitor, while nested bodies are checked by recursion, so an error carries the
 * inner statement's span. Built-in names are put to a probe, given by the caller or installed
 * beforehand for the whole process.
 */
#include "parser/compile_checks.hpp"

#include "parser/ast_walk.hpp"
#include "parser/stmt_parser.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <variant>

namespace korvane::parser::check {

using ast::Body;
using ast::Expr;
using ast::ObjectExpr;
using ast::Stmt;

// ---------------------------------------------------------------------------------------------
// Built-in probe: the default knows nothing; an installed probe is wrapped in a name cache.

namespace {

// Stands in when no probe is installed. Under it, a call to a name that is not in scope, not a
// known procedure and not internal is reported as an unknown function.
class NoBuiltins final : public BuiltinProbe {
public:
    bool is_known_builtin_function(const std::string&) const override { return false; }
    // No text here makes OrdinaryCheck fall back to its general "Unknown VBA function" message.
    std::optional<std::string> builtin_call_error(const std::string&) const override { return std::nullopt; }
};

// Shared by all checks that use the installed probe, possibly on several threads. Answers are kept
// as long as the wrapper lives, so the inner probe must give the same answer for the same name
// each time; installing a probe again starts with empty caches.
class CachingProbe final : public BuiltinProbe {
public:
    explicit CachingProbe(std::shared_ptr<const BuiltinProbe> inner) : inner_(std::move(inner)) {}
    bool is_known_builtin_function(const std::string& name) const override {
        {
            // The lock ends with this block, before the inner probe is asked. A slow probe then
            // does not block other threads, and one that calls back into this object does not
            // deadlock on the non-recursive mutex.
            std::lock_guard lock(mu_);
            if (auto it = known_.find(name); it != known_.end()) return it->second;
        }
        bool v = inner_->is_known_builtin_function(name);
        std::lock_guard lock(mu_);
        // Two threads may both miss and both ask. emplace keeps the entry stored first, and each
        // thread returns the answer it received itself.
        known_.emplace(name, v);
        return v;
    }
    // Passed through without a cache or lock, so the inner probe is asked each time and must
    // accept concurrent calls.
    bool is_builtin_name(const std::string& name) const override { return inner_->is_builtin_name(name); }
    std::optional<std::string> builtin_call_error(const std::string& name) const override {
        {
            std::lock_guard lock(mu_);
            if (auto it = errors_.find(name); it != errors_.end()) return it->second;
        }
        auto v = inner_->builtin_call_error(name);
        std::lock_guard lock(mu_);
        // An empty answer is stored too. A found entry holding nullopt means "asked, no special
        // text", which differs from a name not yet asked.
        errors_.emplace(name, v);
        return v;
    }

private:
    std::shared_ptr<const BuiltinProbe> inner_;
    // Mutable, like the caches, because the probe interface is const while lookups fill them.
    mutable std::mutex mu_;
    mutable std::unordered_map<std::string, bool> known_;
    mutable std::unordered_map<std::string, std::optional<std::string>> errors_;
};

// Guards the pointer alone. Calls on the probe happen outside it, on a copy of the shared_ptr.
std::mutex g_probe_mu;
std::shared_ptr<const BuiltinProbe> g_probe;  // guarded by g_probe_mu

// The local static is initialised once, even with concurrent first calls, and lives until the
// program ends, so returning a reference is fine.
const std::shared_ptr<const BuiltinProbe>& no_builtins() {
    static const std::shared_ptr<const BuiltinProbe> n = std::make_shared<NoBuiltins>();
    return n;
}

// Per-run memo in front of whatever probe a check was given: each name is asked once.
class Memo {
public:
    // Stores a reference, so the probe must outlive the memo; the entry points without a probe
    // argument hold a shared_ptr for that long.
    explicit Memo(const BuiltinProbe& probe) : probe_(probe) {}
    // Takes no lock because a Memo belongs to a single check object, which runs on one thread.
    bool known(const std::string& name) {
        auto it = known_.find(name);
        if (it != known_.end()) return it->second;
        bool v = probe_.is_known_builtin_function(name);
        known_.emplace(name, v);
        return v;
    }
    // A name read without a declaration: a built-in name or a built-in function.
    bool known_name(const std::string& name) { return probe_.is_builtin_name(name) || known(name); }
    // Not memoised: the check asks for this text just before it returns an error, so at most once
    // per run.
    std::optional<std::string> call_error(const std::string& name) { return probe_.builtin_call_error(name); }

private:
    // Not owned.
    const BuiltinProbe& probe_;
    std::unordered_map<std::string, bool> known_;
};

}  // namespace

// Passing null removes the installed probe, and later lookups get the one that knows nothing.
// Checks already running keep the previous probe through their own shared_ptr.
void install_builtin_probe(std::shared_ptr<const BuiltinProbe> probe) {
    std::lock_guard lock(g_probe_mu);
    g_probe = probe ? std::make_shared<CachingProbe>(std::move(probe)) : nullptr;
}

// Does not return null. The result is a copy made under the lock, so the caller shares ownership
// and a later install cannot destroy the probe while it is in use.
std::shared_ptr<const BuiltinProbe> installed_builtin_probe() {
    std::lock_guard lock(g_probe_mu);
    if (g_probe) return g_probe;
    return no_builtins();
}

// ---------------------------------------------------------------------------------------------
// Walks

std::string format_arg_bounds(size_t min, std::optional<size_t> max) {
    // Examples: min 1 without a max gives "1 or more", 2 and 2 give "2", 1 and 3 give "1..3".
    if (!max) return std::to_string(min) + " or more";
    if (*max == min) return std::to_string(min);
    return std::to_string(min) + ".." + std::to_string(*max);
}

// The ast:: qualifier is needed, since an unqualified call would also find this function itself.
std::vector<const Body*> nested_bodies(const Stmt& s) { return ast::nested_bodies(s); }

// Labels within loops and branches are added to the same set, so a jump may name a label at any
// depth of the procedure. The set is added to and not cleared; the caller empties it between
// procedures.
void collect_labels(const Body& body, NameSet& out) {
    for (const auto& ss : body) {
        if (const auto* l = ss.stmt.get_if<Stmt::Label>()) out.insert(l->label);
        for (const Body* b : ast::nested_bodies(ss.stmt)) collect_labels(*b, out);
    }
}

// Appends the outermost expressions found along a path, from left to right, without looking inside
// them. The pointers refer into the tree, which must stay alive and unchanged while they are used.
void collect_object_exprs(const ObjectExpr& root, std::vector<const Expr*>& out) {
    // Explicit work list: object paths may nest (Union of Areas of ...).
    using Item = std::variant<const ObjectExpr*, const Expr*>;
    // The back of the vector is the next item. For Union(Range(a), Range(b)) the two parts are
    // pushed in reverse, so the first Range is popped first and a is output before b.
    std::vector<Item> work{&root};
    std::vector<Item> kids;
    while (!work.empty()) {
        Item it = work.back();
        work.pop_back();
        if (const auto* e = std::get_if<const Expr*>(&it)) {
            out.push_back(*e);
            continue;
        }
        kids.clear();
        // The lambda accepts either child type because both pointer types convert to Item.
        ast::for_each_child(*std::get<const ObjectExpr*>(it), [&](const auto& child) { kids.push_back(&child); });
        for (auto i = kids.rbegin(); i != kids.rend(); ++i) work.push_back(*i);
    }
}

namespace {

// The expressions of one statement: its own, those inside its object paths, and those of the
// statements that Static and Block hold; nested bodies belong to their own statements.
struct StmtExprs {
    // A reference, so the visitor reached through nested statements appends to the same list.
    std::vector<const Expr*>& out;
    void operator()(const Expr& e) { out.push_back(&e); }
    void operator()(const ObjectExpr& o) { collect_object_exprs(o, out); }
    // Must exist because the visitor passes bodies too. Entering them here would examine their
    // statements twice and report their errors at the span of the enclosing statement.
    void operator()(const Body&) {}
    // Static and Block hold statements without spans, so their expressions count as those of the
    // outer statement.
    void operator()(const Stmt& inner) { ast::for_each_child(inner, *this); }
};

// Names a Dim-family statement declares (also inside Static and Block).
void dim_names(const Stmt& s, NameSet& out) {
    // Adds nothing for statements of other kinds. A Block holding Dim a and Dim b adds both names
    // through the recursion.
    if (const auto* d = s.get_if<Stmt::Dim>()) out.insert(d->name);
    else if (const auto* d = s.get_if<Stmt::DimArray>()) out.insert(d->name);
    else if (const auto* d = s.get_if<Stmt::DimRecord>()) out.insert(d->name);
    else if (const auto* d = s.get_if<Stmt::DimObject>()) out.insert(d->name);
    else if (const auto* d = s.get_if<Stmt::DimObjectArray>()) out.insert(d->name);
    else if (const auto* b = s.get_if<Stmt::Block>())
        for (const auto& inner : b->stmts) dim_names(inner, out);
    else if (const auto* st = s.get_if<Stmt::Static>())
        if (st->inner) dim_names(*st->inner, out);
}

}  // namespace

// Appends the topmost expressions only: x = f(1) + 2 gives one entry, the Binary, and finding the
// call inside it is left to collect_func_calls.
void collect_stmt_exprs(const Stmt& s, std::vector<const Expr*>& out) { ast::for_each_child(s, StmtExprs{out}); }

// Lists calls with the outer one ahead of those in its arguments: f(g(1)) gives f, then g. An
// argument count error in f is therefore reported before an unknown g. An explicit stack replaces
// recursion, so deep expressions do not use up the call stack.
void collect_func_calls(const Expr& root, std::vector<const Expr::Call*>& out) {
    std::vector<const Expr*> work{&root};
    std::vector<const Expr*> kids;
    while (!work.empty()) {
        const Expr& e = *work.back();
        work.pop_back();
        if (const auto* k = e.get_if<Expr::Call>()) out.push_back(k);
        // The value of a named argument is not examined.
        if (e.is<Expr::NamedArg>()) continue;
        kids.clear();
        // decay_t strips const and the reference before the comparison. An object path is
        // flattened in place, so its expressions keep their position among the other children.
        ast::for_each_child(e, [&](const auto& child) {
            if constexpr (std::is_same_v<std::decay_t<decltype(child)>, Expr>) kids.push_back(&child);
            else collect_object_exprs(child, kids);  // the expressions inside an object path
        });
        // Pushed in reverse so that the leftmost child is popped next.
        for (auto i = kids.rbegin(); i != kids.rend(); ++i) work.push_back(*i);
    }
}

// Gathers the names that a procedure without Option Explicit brings into being by using them,
// besides those it declares. Position does not matter: an assignment on the last line counts for
// the first. OrdinaryCheck relies on this to accept name(1) as the index of a variable instead of
// reporting an unknown function.
void collect_declared_names(const Body& body, NameSet& out) {
    for (const auto& ss : body) {
        const Stmt& s = ss.stmt;
        if (const auto* k = s.get_if<Stmt::Assign>()) out.insert(k->name);
        else if (const auto* k = s.get_if<Stmt::SetObject>()) out.insert(k->name);
        else if (const auto* k = s.get_if<Stmt::SetArrayElement>()) out.insert(k->name);
        else if (const auto* k = s.get_if<Stmt::ReDim>()) out.insert(k->name);
        else if (const auto* k = s.get_if<Stmt::ArrayElementAssign>()) out.insert(k->name);
        else if (const auto* k = s.get_if<Stmt::RecordFieldAssign>()) out.insert(k->name);
        else if (const auto* k = s.get_if<Stmt::RecordArrayFieldAssign>()) out.insert(k->name);
        else if (const auto* k = s.get_if<Stmt::MemberAssign>()) out.insert(k->object);
        else if (const auto* k = s.get_if<Stmt::For>()) out.insert(k->var);
        else if (const auto* k = s.get_if<Stmt::ForEach>()) out.insert(k->var);
        else if (const auto* k = s.get_if<Stmt::With>()) {
            // Just a target that is a plain variable gives a name; the other forms hold
            // expressions or an object path.
            if (const auto* v = std::get_if<ast::WithTarget::Variable>(&k->target.target)) out.insert(v->name);
        } else {
            dim_names(s, out);
        }
        // Runs whichever branch was taken, because For, ForEach and With both supply a name and
        // contain a body.
        for (const Body* b : ast::nested_bodies(s)) collect_declared_names(*b, out);
    }
}

// The strict counterpart of collect_declared_names: assigning to a name does not declare it. A Dim
// inside a branch or below its first use still counts for the whole procedure.
void collect_explicit_declarations(const Body& body, NameSet& out) {
    for (const auto& ss : body) {
        dim_names(ss.stmt, out);
        for (const Body* b : ast::nested_bodies(ss.stmt)) collect_explicit_declarations(*b, out);
    }
}

// ---------------------------------------------------------------------------------------------
// The checks

namespace {

// The parts of a Sub, Function or Property that the checks read.
struct ProcView {
    // All three are references into the Program. The view is a temporary made for one callback, so
    // a callback must not keep it.
    const std::string& name;
    const std::vector<std::string>& params;
    const Body& body;
};

// A callback returns true to stop. The first error found therefore follows the order of these
// three lists, not the position in the source: one in a late Sub is reported before one in an
// earlier Function.
template <class F>
void for_each_proc(const ast::Program& prog, F&& f) {
    for (const auto& s : prog.subs)
        if (f(ProcView{s.name, s.params, s.body})) return;
    for (const auto& s : prog.funcs)
        if (f(ProcView{s.name, s.params, s.body})) return;
    for (const auto& s : prog.properties)
        if (f(ProcView{s.name, s.params, s.body})) return;
}

// Gives null for Properties, external procedures and unknown names. The result points into the
// Program. Names are compared exactly, so both sides must use the same letter case.
const std::vector<ast::ParamMode>* user_proc_modes(const ast::Program& prog, const std::string& name) {
    for (const auto& s : prog.subs)
        if (s.name == name) return &s.param_modes;
    for (const auto& f : prog.funcs)
        if (f.name == name) return &f.param_modes;
    return nullptr;
}

// The names every procedure body sees without declaring them: its parameters, its own name,
// the module's variables and, in a class module, the class fields and Me.
void add_procedure_names(const ast::Program& prog, const ProcView& proc, NameSet& out) {
    out.insert(proc.params.begin(), proc.params.end());
    // A Function returns its value by assigning to its own name, so that name must count as a
    // variable in its body.
    out.insert(proc.name);
    for (const auto& v : prog.module_vars) out.insert(v.name);
    if (prog.is_class) {
        for (const auto& v : prog.class_fields) out.insert(v.name);
        // Lookup in the set is exact, so this matches only a name held in lower case.
        out.insert("me");
    }
}

// A procedure of the module, or one its Declare lines name from an external library (whose
// calls the interpreter refuses when they run, not when the module is checked).
bool is_user_proc(const ast::Program& prog, const std::string& name) {
    // External procedures count as known, but they have no parameter modes here, so
    // arg_count_error does not test calls to them.
    return user_proc_modes(prog, name) != nullptr ||
           std::find(prog.external_procedures.begin(), prog.external_procedures.end(), name) != prog.external_procedures.end();
}

// Whether a bare call runs: its name is a Sub or Function of the module, or one of the extra
// names (the other modules' procedures).
bool is_procedure(const ast::Program& prog, const NameSet& extra, const std::string& name) {
    return is_user_proc(prog, name) || extra.count(name);
}

// A VBA identifier begins with a letter, so these names cannot collide with a procedure of the
// module. An internal call absent from this list is reported as an unknown function, unless the
// probe or the extra names know it.
bool is_internal_call(std::string_view name) {
    return name == "__workbook_name" || name == "__worksheet_name" || name == "__worksheet_index" ||
           name == "__worksheets_count" || name == "__worksheet_visible" || name == "__range_end" ||
           name == "__element_of" || name == "__value2" || name == "__lset" || name == "__rset";
}

// Runs with or without Option Explicit. The scope and labels belong to the procedure being checked
// and are rebuilt for each one, while the memo of built-in answers is kept for the whole module.
class OrdinaryCheck {
public:
    // Keeps references to all its arguments, so they must live until run() has returned.
    OrdinaryCheck(const ast::Program& prog, const NameSet& extra, const NameSet& hidden, const BuiltinProbe& probe)
        : prog_(prog), extra_(extra), hidden_(hidden), memo_(probe) {}

    std::optional<CompileError> run() {
        std::optional<CompileError> err;
        for_each_proc(prog_, [&](const ProcView& proc) {
            // Without clearing, variables and labels of the previous procedure would resolve names
            // in this one.
            scope_.clear();
            labels_.clear();
            add_procedure_names(prog_, proc, scope_);
            collect_declared_names(proc.body, scope_);
            collect_labels(proc.body, labels_);
            // The scope and labels must be complete by now, as a jump or a use may come before the
            // label or assignment it depends on.
            err = check_body(proc.body);
            return err.has_value();
        });
        return err;
    }

private:
    // Every source that can make a called name valid. The probe comes last and is asked just for
    // names that nothing else explains.
    bool resolvable(const std::string& name) {
        return scope_.count(name) || is_user_proc(prog_, name) || extra_.count(name) || is_internal_call(name) ||
               memo_.known(name);
    }

    // A plain name that reaches only another module's Private procedure.
    bool hidden(const std::string& name) { return hidden_.count(name) && !resolvable(name); }
    // Module.Name where Module is no variable here and Name is Private in that module.
    bool hidden_member(const std::string& object, const std::string& member) {
        // The set holds private names in two forms, "name" and "module.name". If the part before
        // the dot is a variable in scope, this is a member of that variable and not of a module.
        return !hidden_.empty() && !scope_.count(object) && hidden_.count(object + "." + member);
    }
    static std::string member_not_found(const std::string& object, const std::string& member) {
        return "Method or data member not found: '" + object + "." + member + "'";
    }
    // The other module's Private procedure a statement calls by Module.Name, if any.
    std::optional<std::string> hidden_member_call(const Stmt& s) {
        // With no hidden names no member can match, so the search is skipped.
        if (hidden_.empty()) return std::nullopt;
        if (const auto* m = s.get_if<Stmt::MethodCall>()) {
            // A call without an object name, such as one that begins with a dot inside With,
            // cannot be Module.Name.
            if (m->object && hidden_member(*m->object, m->method)) return member_not_found(*m->object, m->method);
        } else if (const auto* b = s.get_if<Stmt::BareMemberCall>(); b && b->object && b->path.size() == 1) {
            // Module.Name alone on a line (no arguments) is kept as the member read it looks like.
            if (hidden_member(*b->object, b->path.front())) return member_not_found(*b->object, b->path.front());
        }
        return std::nullopt;
    }
    // The other module's Private procedure an expression reaches by Module.Name, if any.
    std::optional<std::string> hidden_member_expr(const Expr& e) {
        // Walks the whole expression, arguments included. Unlike collect_func_calls it also enters
        // the value of a named argument.
        if (hidden_.empty()) return std::nullopt;
        std::vector<const Expr*> work{&e};
        std::vector<const Expr*> kids;
        while (!work.empty()) {
            const Expr& x = *work.back();
            work.pop_back();
            if (const auto* m = x.get_if<Expr::MemberCall>()) {
                if (m->object && hidden_member(*m->object, m->method)) return member_not_found(*m->object, m->method);
            } else if (const auto* r = x.get_if<Expr::MemberRead>()) {
                if (hidden_member(r->object, r->member)) return member_not_found(r->object, r->member);
            }
            kids.clear();
            ast::for_each_child(x, [&](const auto& child) {
                if constexpr (std::is_same_v<std::decay_t<decltype(child)>, Expr>) kids.push_back(&child);
                else collect_object_exprs(child, kids);
            });
            for (auto i = kids.rbegin(); i != kids.rend(); ++i) work.push_back(*i);
        }
        return std::nullopt;
    }

    // Checks an argument count against the bounds of the module's own Sub or Function.
    std::optional<std::string> arg_count_error(const std::string& name, size_t count) {
        // A name in scope may be an array being indexed, where the number in brackets is not an
        // argument count. The procedure's own name is in scope too, so its calls to itself are not
        // counted.
        if (scope_.count(name)) return std::nullopt;
        const auto* modes = user_proc_modes(prog_, name);
        if (!modes) return std::nullopt;
        // With one ByRef and one optional parameter, min is 1 and max is 2, so three arguments
        // give "expects 1..2 argument(s), got 3". A ByVal parameter followed by a ParamArray gives
        // "1 or more".
        size_t min = 0;
        bool unbounded = false;
        for (const auto& m : *modes) {
            if (std::holds_alternative<ast::ParamMode::Implicit>(m.mode) ||
                std::holds_alternative<ast::ParamMode::ByRef>(m.mode) ||
                std::holds_alternative<ast::ParamMode::ByVal>(m.mode))
                ++min;
            if (std::holds_alternative<ast::ParamMode::ParamArray>(m.mode)) unbounded = true;
        }
        std::optional<size_t> max;
        // Without a ParamArray, each parameter takes at most one argument.
        if (!unbounded) max = modes->size();
        if (count < min || (max && count > *max))
            return "'" + name + "' expects " + format_arg_bounds(min, max) + " argument(s), got " +
                   std::to_string(count);
        return std::nullopt;
    }

    // Tests a statement completely before its nested bodies, so an error in an If condition is
    // reported ahead of one in its branches. Within a statement the order is jump target or called
    // name, then private members, then function calls.
    std::optional<CompileError> check_body(const Body& body) {
        for (const auto& ss : body) {
            const Stmt& s = ss.stmt;
            // Captures the current statement's span by reference, so it is used within this
            // iteration only.
            auto error = [&](std::string msg) { return CompileError{std::move(msg), ss.span}; };
            if (const auto* g = s.get_if<Stmt::GoTo>()) {
                if (!labels_.count(g->label)) return error("GoTo: label '" + g->label + "' not found");
            } else if (const auto* g = s.get_if<Stmt::OnErrorGoTo>()) {
                if (!labels_.count(g->label)) return error("On Error GoTo: label '" + g->label + "' not found");
            } else if (const auto* g = s.get_if<Stmt::Resume>(); g && !g->label.empty()) {
                // An empty label means that Resume names no place to go, so there is nothing to
                // look up.
                if (!labels_.count(g->label)) return error("Resume: label '" + g->label + "' not found");
            } else if (const auto* c = s.get_if<Stmt::Call>()) {
                // Must precede the bare call test below, which would otherwise skip the statement
                // and leave another module's Private procedure unreported.
                if (hidden(c->name)) return error("Sub/Function '" + c->name + "' not found");
                // A bare call of a name that is no procedure is the Unsupported statement it
                // stood for: nothing of it is checked.
                if (c->bare_unsupported && !is_procedure(prog_, extra_, c->name)) continue;
                if (!resolvable(c->name)) return error("Sub/Function '" + c->name + "' not found");
                if (auto m = arg_count_error(c->name, c->args.size())) return error(std::move(*m));
            }
            if (auto m = hidden_member_call(s)) return error(std::move(*m));
            // The list is a member reused for each statement to save allocations, and
            // collect_stmt_exprs only appends, so it has to be cleared first.
            exprs_.clear();
            collect_stmt_exprs(s, exprs_);
            for (const Expr* e : exprs_)
                if (auto m = hidden_member_expr(*e)) return error(std::move(*m));
            calls_.clear();
            // Gathers the calls of all expressions before testing one, so they are examined in the
            // order of the statement's expressions.
            for (const Expr* e : exprs_) collect_func_calls(*e, calls_);
            for (const Expr::Call* call : calls_) {
                if (!resolvable(call->name)) {
                    // The probe may supply a more exact message for a particular name; otherwise
                    // the general one is used.
                    auto text = memo_.call_error(call->name);
                    return error(text ? std::move(*text) : "Unknown VBA function: '" + call->name + "'");
                }
                if (auto m = arg_count_error(call->name, call->args.size())) return error(std::move(*m));
            }
            // Has to come last: the recursive call clears and refills exprs_ and calls_, which
            // this statement must have finished reading.
            for (const Body* b : ast::nested_bodies(s))
                if (auto err = check_body(*b)) return err;
        }
        return std::nullopt;
    }

    const ast::Program& prog_;
    const NameSet& extra_;
    const NameSet& hidden_;
    Memo memo_;
    NameSet scope_;
    NameSet labels_;
    // Scratch lists shared by all levels of check_body; their contents are valid until the next
    // clear.
    std::vector<const Expr*> exprs_;
    std::vector<const Expr::Call*> calls_;
};

// Tests declarations alone; labels, argument counts and private names are left to OrdinaryCheck.
// It differs mainly in its scope, which takes in explicit declarations but no names that are
// merely assigned.
class StrictCheck {
public:
    StrictCheck(const ast::Program& prog, const NameSet& extra, const BuiltinProbe& probe)
        : prog_(prog), extra_(extra), memo_(probe) {}

    std::optional<CompileError> run() {
        // Without Option Explicit an undeclared name is legal, so the module passes at once.
        if (!prog_.option_explicit) return std::nullopt;
        std::optional<CompileError> err;
        for_each_proc(prog_, [&](const ProcView& proc) {
            declared_.clear();
            add_procedure_names(prog_, proc, declared_);
            // A parameter or module variable is already in the set, so only the local declarations
            // are added here.
            collect_explicit_declarations(proc.body, declared_);
            err = check_body(proc.body);
            return err.has_value();
        });
        return err;
    }

private:
    // An assignment target.
    bool target_declared(const std::string& name) {
        // "_" is the hidden variable that receives the result of a WorksheetFunction call used
        // as a statement; the source never names it.
        return name == "_" || declared_.count(name) || is_user_proc(prog_, name) || extra_.count(name);
    }
    // A name the interpreter reads without a declaration (a constant, Now, Application, ...)
    // is the probe's answer, the interpreter's own table.
    bool name_declared(const std::string& name) {
        // Reading accepts built-in names as well, whereas target_declared does not: an undeclared
        // name equal to a constant may be read but not assigned.
        return declared_.count(name) || is_user_proc(prog_, name) || extra_.count(name) || memo_.known_name(name);
    }

    // The first undeclared name inside an expression, in evaluation order.
    const std::string* find_undeclared_var(const Expr& root) {
        // Branches on the kinds itself instead of using for_each_child, because the names it tests
        // are strings that the child visitor does not pass. A kind without a branch is passed over
        // and gives no compile error, so a new kind that holds a name needs one here. The result
        // points into the tree, or is null if all names found are declared.
        std::vector<const Expr*> work{&root};
        std::vector<const Expr*> kids;
        while (!work.empty()) {
            const Expr& e = *work.back();
            work.pop_back();
            kids.clear();
            const std::string* name = nullptr;
            // Queues an optional child and skips an absent one, so null pointers do not reach the
            // work list.
            auto box = [&](const ast::Box<Expr>& b) {
                if (b) kids.push_back(b.get());
            };
            if (const auto* k = e.get_if<Expr::Var>()) name = &k->name;
            else if (const auto* k = e.get_if<Expr::WorksheetVarName>()) name = &k->name;
            else if (const auto* k = e.get_if<Expr::IsNothing>()) {
                // An object path has no single name, so the expressions inside it are examined;
                // the name field is read just when there is no path.
                if (k->object) collect_object_exprs(*k->object, kids);
                else name = &k->name;
                if (k->other) collect_object_exprs(*k->other, kids);
            }
            else if (const auto* k = e.get_if<Expr::MemberRead>()) name = &k->object;
            else if (const auto* k = e.get_if<Expr::RecordFieldRead>()) name = &k->object;
            else if (const auto* k = e.get_if<Expr::ItemRead>()) {
                // Without an object name, name stays null and only the index is examined.
                if (k->object) name = &*k->object;
                box(k->index);
            } else if (const auto* k = e.get_if<Expr::MemberCall>()) {
                if (k->object) name = &*k->object;
                for (const auto& a : k->args) kids.push_back(&a);
            } else if (const auto* k = e.get_if<Expr::ArrayElementField>()) {
                // The array name is tested before its indices are visited, so if both are
                // undeclared the array is the one reported.
                name = &k->array;
                for (const auto& a : k->indices) kids.push_back(&a);
                for (const auto& a : k->field_args) kids.push_back(&a);
            } else if (const auto* k = e.get_if<Expr::Binary>()) {
                box(k->left);
                box(k->right);
            } else if (const auto* k = e.get_if<Expr::ObjectRead>()) {
                if (k->target) collect_object_exprs(*k->target, kids);
                for (const auto& a : k->args) kids.push_back(&a);
            } else if (const auto* k = e.get_if<Expr::RangeOffsetRead>()) {
                box(k->row_offset);
                box(k->column_offset);
            } else if (const auto* k = e.get_if<Expr::WorkbookSheetRef>()) {
                box(k->workbook);
                box(k->sheet);
            } else if (const auto* k = e.get_if<Expr::CellsRead>()) {
                box(k->row);
                box(k->column);
            } else if (const auto* k = e.get_if<Expr::CellsEnd>()) {
                box(k->row);
                box(k->column);
                box(k->sheet);
            } else if (const auto* k = e.get_if<Expr::SheetCellsRead>()) {
                box(k->row);
                box(k->column);
            } else if (const auto* k = e.get_if<Expr::CellsRowColumn>()) {
                box(k->what);
                box(k->match_case);
            } else if (const auto* k = e.get_if<Expr::Neg>()) {
                box(k->operand);
            } else if (const auto* k = e.get_if<Expr::Parenthesized>()) {
                box(k->inner);
            } else if (const auto* k = e.get_if<Expr::Not>()) {
                box(k->operand);
            } else if (const auto* k = e.get_if<Expr::NamedArg>()) {
                box(k->value);
            } else if (const auto* k = e.get_if<Expr::SheetRangeRead>()) {
                box(k->sheet);
            } else if (const auto* k = e.get_if<Expr::Call>()) {
                // The called name is not tested here, as OrdinaryCheck resolves calls; the
                // arguments are.
                for (const auto& a : k->args) kids.push_back(&a);
            }
            // Tested before the children are pushed, which puts a node's own name ahead of the
            // names inside it.
            if (name && !name_declared(*name)) return name;
            for (auto i = kids.rbegin(); i != kids.rend(); ++i) work.push_back(*i);
        }
        return nullptr;
    }

    // The target is tested before the value: if neither is declared in x = y, the error names x.
    std::optional<CompileError> check_body(const Body& body) {
        for (const auto& ss : body) {
            const Stmt& s = ss.stmt;
            auto error = [&](const std::string& name) {
                return CompileError{"Variable '" + name + "' used without declaration under Option Explicit", ss.span};
            };
            // Stays null for statements that assign to no plain name, and the target test is then
            // skipped.
            const std::string* target = nullptr;
            if (const auto* k = s.get_if<Stmt::Assign>()) target = &k->name;
            else if (const auto* k = s.get_if<Stmt::SetObject>()) target = &k->name;
            else if (const auto* k = s.get_if<Stmt::For>()) target = &k->var;
            else if (const auto* k = s.get_if<Stmt::ArrayElementAssign>()) target = &k->name;
            else if (const auto* k = s.get_if<Stmt::RecordFieldAssign>()) target = &k->name;
            else if (const auto* k = s.get_if<Stmt::RecordArrayFieldAssign>()) target = &k->name;
            else if (const auto* k = s.get_if<Stmt::MemberAssign>()) target = &k->object;
            else if (const auto* k = s.get_if<Stmt::ForEach>()) target = &k->var;
            if (target && !target_declared(*target)) return error(*target);
            // The same exemption as in OrdinaryCheck, so both checks pass over the same bare
            // statements, arguments included.
            if (const auto* c = s.get_if<Stmt::Call>(); c && c->bare_unsupported && !is_procedure(prog_, extra_, c->name))
                continue;
            exprs_.clear();
            collect_stmt_exprs(s, exprs_);
            for (const Expr* e : exprs_)
                if (const std::string* n = find_undeclared_var(*e)) return error(*n);
            // Comes after the loop over exprs_ has finished, because the recursive call overwrites
            // that list.
            for (const Body* b : ast::nested_bodies(s))
                if (auto err = check_body(*b)) return err;
        }
        return std::nullopt;
    }

    const ast::Program& prog_;
    const NameSet& extra_;
    Memo memo_;
    NameSet declared_;
    std::vector<const Expr*> exprs_;
};

}  // namespace

std::optional<CompileError> compile_check_errors(const ast::Program& program, const NameSet& extra_names,
                                                 const NameSet& hidden_names, const BuiltinProbe& probe) {
    return OrdinaryCheck(program, extra_names, hidden_names, probe).run();
}

// An empty hidden set turns off the tests for other modules' Private procedures. The temporary set
// lives until the call returns, and the result holds no reference to it.
std::optional<CompileError> compile_check_errors(const ast::Program& program, const NameSet& extra_names,
                                                 const BuiltinProbe& probe) {
    return compile_check_errors(program, extra_names, NameSet{}, probe);
}

std::optional<CompileError> compile_check_errors(const ast::Program& program, const NameSet& extra_names,
                                                 const NameSet& hidden_names) {
    // This local copy keeps the probe alive for the whole check, even if another one is installed
    // meanwhile.
    const auto probe = installed_builtin_probe();
    return compile_check_errors(program, extra_names, hidden_names, *probe);
}

std::optional<CompileError> compile_check_errors(const ast::Program& program, const NameSet& extra_names) {
    const auto probe = installed_builtin_probe();
    return compile_check_errors(program, extra_names, NameSet{}, *probe);
}

// Does not include the ordinary check, so a caller that wants both must call both. Gives no error
// for a module without Option Explicit.
std::optional<CompileError> compile_check_errors_strict(const ast::Program& program, const NameSet& extra_names,
                                                        const BuiltinProbe& probe) {
    return StrictCheck(program, extra_names, probe).run();
}

std::optional<CompileError> compile_check_errors_strict(const ast::Program& program, const NameSet& extra_names) {
    // Fetched anew at each call, so a probe installed between two checks takes effect from the
    // second one.
    const auto probe = installed_builtin_probe();
    return compile_check_errors_strict(program, extra_names, *probe);
}

}  // namespace korvane::parser::check
