// The lookup of module-level names against a plain search of the variable maps: after the
// modules are loaded, after each kind of insertion into the maps, and in a copied interpreter.
// The lookup keeps an index of those maps; a lookup that disagrees with the search here means
// the index went out of step with them.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parser/module_parser.hpp"
#include "vm/interpreter.hpp"

using namespace korvane;
using namespace korvane::vm;

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The lookup order written out over the maps: (current module, name), then (none, name), then
// the Public variable of a standard module registered under the name, unless two standard
// modules declare the name Public (it is then reached only through a module's name).
template <class Map>
auto plain_search(Map& map, const Variables& vars, const std::string& written) -> decltype(&map.begin()->second) {
    std::string name = lower(written);
    if (vars.current_module)
        if (auto it = map.find(ModuleKey{vars.current_module, name}); it != map.end()) return &it->second;
    if (auto it = map.find(ModuleKey{std::nullopt, name}); it != map.end()) return &it->second;
    if (auto p = vars.public_variables.find(name); p != vars.public_variables.end() && !vars.ambiguous_publics.contains(name))
        if (auto it = map.find(p->second); it != map.end()) return &it->second;
    return nullptr;
}

const std::string* plain_type(const Variables& vars, const std::string& written) {
    const ObjectRef* o = plain_search(vars.module_objects, vars, written);
    if (!o) return nullptr;
    for (const auto& [k, v] : vars.module_objects)
        if (&v == o) {
            auto t = vars.module_object_types.find(k);
            return t == vars.module_object_types.end() ? nullptr : &t->second;
        }
    return nullptr;
}

const std::vector<std::string> kNames = {"gShared", "gshared", "gBoth", "pA", "bOnly", "gObj", "gArr", "late", "lateObj",
                                         "lateTyped", "fresh", "nowhere", "x", ""};
const std::vector<std::optional<std::string>> kModules = {std::nullopt, "a", "b", "shape", "zzz"};

// Every name from every current module: the same variable (by address) as the plain search.
void expect_in_step(Interpreter& vm, const char* step) {
    SCOPED_TRACE(step);
    auto saved = vm.vars.current_module;
    for (const auto& m : kModules) {
        vm.vars.current_module = m;
        for (const auto& n : kNames) {
            SCOPED_TRACE("module " + m.value_or("(none)") + ", name '" + n + "'");
            EXPECT_EQ(vm.module_variable(n), plain_search(vm.vars.module_values, vm.vars, n));
            const std::string* type = nullptr;
            EXPECT_EQ(vm.module_object(n, &type), plain_search(vm.vars.module_objects, vm.vars, n));
            EXPECT_EQ(type, plain_type(vm.vars, n));
            auto vk = vm.module_variable_key(n);
            const types::Variant* v = plain_search(vm.vars.module_values, vm.vars, n);
            EXPECT_EQ(vk.has_value(), v != nullptr);
            if (vk) { EXPECT_EQ(&vm.vars.module_values.at(*vk), v); }
        }
    }
    vm.vars.current_module = saved;
}

parser::ast::Program parse(const std::string& src) {
    auto p = parser::parse(src);
    if (!p) throw std::runtime_error("parse failed: " + p.error().text());
    return std::move(*p);
}

}  // namespace

TEST(VmModuleNames, LookupsAgreeWithASearchOfTheMaps) {
    Interpreter vm;
    std::vector<std::pair<std::string, parser::ast::Program>> modules;
    modules.emplace_back("A", parse("Public gShared As Long\nPrivate pA As Long\nPublic gObj As Collection\n"
                                    "Public gArr(3) As Long\nPublic gBoth\nSub Main()\nEnd Sub\n"));
    modules.emplace_back("B", parse("Private gShared As String\nDim bOnly As Long\nPrivate gObj As Collection\n"
                                    "Public gBoth\n"));
    modules.emplace_back("Shape", parse("VERSION 1.0 CLASS\nAttribute VB_Name = \"Shape\"\nPublic Side As Double\n"));
    ASSERT_TRUE(vm.run_sub_multi(modules, "Main"));
    expect_in_step(vm, "after loading");
    ASSERT_NE(vm.module_variable("gShared"), nullptr);

    // Each kind of insertion, one at a time, each followed by the whole table.
    vm.vars.module_values.emplace(ModuleKey{std::nullopt, "late"}, types::Variant::integer(1));
    expect_in_step(vm, "a value visible to every module");
    vm.vars.module_values.emplace(ModuleKey{"b", "late"}, types::Variant::integer(2));
    expect_in_step(vm, "a value of one module, of a name already present");
    vm.vars.module_objects.emplace(ModuleKey{"a", "lateobj"}, ObjectRef{});
    expect_in_step(vm, "an object without a recorded type");
    vm.vars.module_object_types.emplace(ModuleKey{"a", "lateobj"}, "collection");
    expect_in_step(vm, "the type of that object");
    vm.vars.module_object_types.emplace(ModuleKey{"b", "latetyped"}, "dictionary");
    vm.vars.module_objects.emplace(ModuleKey{"b", "latetyped"}, ObjectRef{});
    expect_in_step(vm, "a typed object of another module");
    vm.vars.public_variables.try_emplace("lateobj", ModuleKey{"a", "lateobj"});
    expect_in_step(vm, "a Public registration of an object");
    vm.vars.module_values.emplace(ModuleKey{"a", "fresh"}, types::Variant::integer(3));
    vm.vars.public_variables.try_emplace("fresh", ModuleKey{"a", "fresh"});
    expect_in_step(vm, "a Public registration of a value");
    ASSERT_TRUE(vm.load_module_variables(parse("Attribute VB_Name = \"C\"\nPublic nowhere As Long\nPublic x As Object\n")));
    expect_in_step(vm, "a module loaded later");

    // A copy answers from its own maps, never from the ones it was copied from.
    Interpreter copy = vm;
    expect_in_step(copy, "in a copy");
    EXPECT_NE(copy.module_variable("gShared"), vm.module_variable("gShared"));
    copy.vars.module_values.emplace(ModuleKey{std::nullopt, "nowhere"}, types::Variant::integer(4));
    expect_in_step(copy, "an insertion into the copy");
    expect_in_step(vm, "the original after the copy changed");
}
