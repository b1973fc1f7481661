/*
 * Answers name questions over parsed modules by scanning their definition lists. Entry-point
 * lookup lower-cases the request and returns the first matching Sub, while the two cross-module
 * queries share one template that groups definitions by name. All three skip null programs and
 * class modules. Stored names are compared as they stand, so the lookup needs them in lower case
 * already.
 */
#include "parser/entry_points.hpp"

#include <map>
#include <unordered_map>

#include "base/unicode.hpp"

namespace korvane::parser {

namespace {

bool is_standard(const ProjectModule& m) { return m.program != nullptr && !m.program->is_class; }

template <class GetList>
std::vector<NameCollision> collisions(const Project& project, GetList get_list) {
    std::vector<NameCollision> entries;  // in order of first appearance
    std::unordered_map<std::string, size_t> index;
    for (const auto& m : project) {
        if (!is_standard(m)) continue;
        for (const auto& def : get_list(*m.program)) {
            // The candidate slot is the next free one, so names a, b, a get slots 0, 1 and 0
            // again.
            auto [it, inserted] = index.try_emplace(def.name, entries.size());
            if (inserted) entries.push_back(NameCollision{def.name, {}});
            entries[it->second].modules.push_back(m.name);
        }
    }
    std::vector<NameCollision> out;
    for (auto& e : entries)
        if (e.modules.size() >= 2) out.push_back(std::move(e));
    return out;
}

}  // namespace

const ast::SubDef* resolve_entrypoint(const Project& project, std::string_view name) {
    const std::string wanted = unicode::ascii_lower(name);
    // Splitting at the last dot turns "a.b.c" into module "a.b" and Sub "c".
    if (auto dot = wanted.rfind('.'); dot != std::string::npos) {
        const std::string_view module = std::string_view(wanted).substr(0, dot);
        const std::string_view sub = std::string_view(wanted).substr(dot + 1);
        for (const auto& m : project) {
            if (!is_standard(m) || m.name != module) continue;
            for (const auto& s : m.program->subs)
                if (s.name == sub) return &s;
            // The first standard module with this name decides; a later namesake is not searched.
            return nullptr;
        }
        return nullptr;
    }
    for (const auto& m : project) {
        if (!is_standard(m)) continue;
        for (const auto& s : m.program->subs)
            if (s.name == wanted) return &s;
    }
    // The pointers returned above point into the caller's program, so they last only as long as
    // its subs list stays unchanged.
    return nullptr;
}

std::vector<std::string> find_type_collisions(const ast::Program& program) {
    // The ordered map yields the sorted result.
    std::map<std::string, size_t> counts;
    for (const auto& t : program.types) ++counts[t.name];
    std::vector<std::string> out;
    for (const auto& [name, n] : counts)
        if (n > 1) out.push_back(name);
    return out;
}

std::vector<NameCollision> find_cross_module_sub_collisions(const Project& project) {
    // The explicit reference return type avoids copying each module's list.
    return collisions(project, [](const ast::Program& p) -> const std::vector<ast::SubDef>& { return p.subs; });
}

std::vector<NameCollision> find_cross_module_func_collisions(const Project& project) {
    return collisions(project, [](const ast::Program& p) -> const std::vector<ast::FuncDef>& { return p.funcs; });
}

}  // namespace korvane::parser
