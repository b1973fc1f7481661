// The Implements check: every member of every interface a class names is implemented by a
// procedure of the same kind (the interface-prefixed name first, then the plain name) with the
// same parameter types and result type. Classes, then each kind's members, are visited by
// ascending name, so the message reported for several broken promises is always the same.
#include <algorithm>

#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"

namespace korvane::vm {

using parser::ast::PropertyKind;
using namespace detail;

namespace {

template <class Map>
std::vector<std::string> sorted_keys(const Map& m) {
    std::vector<std::string> out;
    for (const auto& [k, _] : m) out.push_back(k);
    std::sort(out.begin(), out.end());
    return out;
}

template <class Def>
bool same_params(const Def& a, const Def& b) {
    if (a.params.size() != b.params.size()) return false;
    for (size_t i = 0; i < a.params.size(); ++i) {
        auto ta = i < a.param_types.size() ? a.param_types[i] : std::nullopt;
        auto tb = i < b.param_types.size() ? b.param_types[i] : std::nullopt;
        if (ta != tb) return false;
    }
    return true;
}

template <class Map>
const typename Map::mapped_type* implementing(const Map& m, const std::string& iface, const std::string& member) {
    if (auto it = m.find(iface + "_" + member); it != m.end()) return &it->second;
    if (auto it = m.find(member); it != m.end()) return &it->second;
    return nullptr;
}

}  // namespace

Status Interpreter::validate_and_bind_implements() const {
    for (const auto& cname : sorted_keys(program.class_table)) {
        const ClassDefinition& c = program.class_table.at(cname);
        for (const auto& iname : c.implements) {
            auto it = program.class_table.find(iname);
            if (it == program.class_table.end())
                return fail("Class '" + cname + "' Implements unknown interface '" + iname + "'");
            const ClassDefinition& i = it->second;
            std::string prefix = "Class '" + cname + "' ";
            for (const auto& m : sorted_keys(i.subs)) {
                const auto* impl = implementing(c.subs, iname, m);
                if (!impl) return fail(prefix + "does not implement Sub '" + iname + "." + m + "'");
                if (!same_params(**impl, *i.subs.at(m)))
                    return fail(prefix + "implementation of '" + iname + "." + m + "' has incompatible argument types");
            }
            for (const auto& m : sorted_keys(i.functions)) {
                const auto* impl = implementing(c.functions, iname, m);
                if (!impl) return fail(prefix + "does not implement Function '" + iname + "." + m + "'");
                const auto& want = *i.functions.at(m);
                if (!same_params(**impl, want) || (*impl)->return_type != want.return_type)
                    return fail(prefix + "implementation of '" + iname + "." + m + "' has an incompatible signature");
            }
            // Properties by name, then kind (the map's own order).
            for (const auto& [key, want] : i.properties) {
                const auto& [m, kind] = key;
                auto found = c.properties.find({iname + "_" + m, kind});
                if (found == c.properties.end()) found = c.properties.find({m, kind});
                if (found == c.properties.end())
                    return fail(prefix + "does not implement Property '" + iname + "." + m + "'");
                if (!same_params(*found->second, *want) || found->second->prop_type != want->prop_type)
                    return fail(prefix + "implementation of '" + iname + "." + m + "' has an incompatible signature");
            }
        }
    }
    return {};
}

}  // namespace korvane::vm
