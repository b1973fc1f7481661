// The interpreter's name map against a model: std::map for what is stored, a list of names
// for the insertion order. Random operation runs cross the size where the map builds its hash
// index and fall back below it through erases and clear; values are heap strings so that a
// lost or doubly destroyed entry shows under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vm/name_map.hpp"

using korvane::vm::NameMap;

namespace {

// A model map: the contents and the order in which the names were first added.
struct Model {
    std::map<std::string, std::string> values;
    std::vector<std::string> order;

    void put(const std::string& k, const std::string& v, bool assign) {
        auto [it, added] = values.try_emplace(k, v);
        if (added) order.push_back(k);
        else if (assign) it->second = v;
    }
    bool erase(const std::string& k) {
        if (!values.erase(k)) return false;
        order.erase(std::find(order.begin(), order.end(), k));
        return true;
    }
    void clear() {
        values.clear();
        order.clear();
    }
};

// Every entry in order, and every name of the pool found or not found as the model says.
void expect_same(const NameMap<std::string>& m, const Model& model, const std::vector<std::string>& pool,
                 const std::string& where) {
    ASSERT_EQ(m.size(), model.order.size()) << where;
    EXPECT_EQ(m.empty(), model.order.empty()) << where;
    size_t i = 0;
    for (const auto& [k, v] : m) {
        ASSERT_EQ(k, model.order[i]) << where << " position " << i;
        EXPECT_EQ(v, model.values.at(k)) << where;
        ++i;
    }
    for (const auto& k : pool) {
        auto it = m.find(std::string_view(k));
        bool present = model.values.count(k) != 0;
        ASSERT_EQ(it != m.end(), present) << where << " name '" << k << "'";
        EXPECT_EQ(m.contains(k), present) << where;
        EXPECT_EQ(m.count(k), present ? 1u : 0u) << where;
        if (present) {
            EXPECT_EQ(it->second, model.values.at(k)) << where;
        }
    }
}

// Names that share lengths, first letters and last letters, an empty name, and names longer
// than the short-name comparison.
std::vector<std::string> name_pool() {
    std::vector<std::string> pool = {"", "a", "b", "ab", "ba", "aa", "abc", "acb", "cba", "x1", "x2", "y1"};
    for (int i = 0; i < 30; ++i) pool.push_back("var" + std::to_string(i));
    pool.push_back("a_rather_long_variable_name_1");
    pool.push_back("a_rather_long_variable_name_2");
    pool.push_back("b_rather_long_variable_name_1");
    return pool;
}

// A value long enough to live on the heap.
std::string value_of(unsigned n) { return "value number " + std::to_string(n) + " kept outside the small buffer"; }

TEST(NameMap, RandomOperationsMatchTheModel) {
    const auto pool = name_pool();
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 rng(seed);
        NameMap<std::string> m;
        Model model;
        bool was_indexed = false;
        bool unindexed_after_index = false;
        // Runs that grow further than they shrink fill most of the pool, then empty again.
        const unsigned grow_bias = seed % 2 ? 70 : 45;
        for (unsigned step = 0; step < 2000; ++step) {
            const std::string& k = pool[rng() % pool.size()];
            const std::string v = value_of(rng() % 1000);
            const unsigned op = rng() % 100;
            std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            if (op < grow_bias / 3) {
                auto [it, added] = m.insert_or_assign(k, v);
                EXPECT_EQ(added, model.values.count(k) == 0) << where;
                EXPECT_EQ(it->first, k) << where;
                model.put(k, v, true);
            } else if (op < 2 * grow_bias / 3) {
                auto [it, added] = m.try_emplace(std::string_view(k), v);
                EXPECT_EQ(added, model.values.count(k) == 0) << where;
                model.put(k, v, false);
            } else if (op < grow_bias) {
                // operator[] makes a default entry when absent, then assigns through it.
                m[std::string(k)] = v;
                model.put(k, v, true);
            } else if (op < grow_bias + 20) {
                EXPECT_EQ(m.erase(std::string_view(k)), model.erase(k) ? 1u : 0u) << where;
            } else if (op < grow_bias + 28) {
                // Erase through an iterator: the next entry in order is returned.
                auto it = m.find(k);
                if (it != m.end()) {
                    auto pos = static_cast<size_t>(std::find(model.order.begin(), model.order.end(), k) - model.order.begin());
                    auto next = m.erase(it);
                    model.erase(k);
                    if (pos < model.order.size()) {
                        ASSERT_NE(next, m.end()) << where;
                        EXPECT_EQ(next->first, model.order[pos]) << where;
                    } else {
                        EXPECT_EQ(next, m.end()) << where;
                    }
                }
            } else if (op < grow_bias + 29) {
                m.clear();
                model.clear();
            } else if (op < grow_bias + 31) {
                // Copies and moves keep contents, order and the index state.
                NameMap<std::string> copy(m);
                expect_same(copy, model, pool, where + " copy");
                NameMap<std::string> moved(std::move(copy));
                EXPECT_TRUE(copy.empty());
                m = moved;
                NameMap<std::string> assigned;
                assigned = std::move(moved);
                expect_same(assigned, model, pool, where + " move-assigned");
            } else {
                auto it = m.find(k);
                if (it != m.end()) it->second = v;
                if (model.values.count(k)) model.values[k] = v;
            }
            if (m.indexed()) was_indexed = true;
            else if (was_indexed) unindexed_after_index = true;
            EXPECT_EQ(m.indexed(), m.size() > NameMap<std::string>::kIndexFrom) << where;
            expect_same(m, model, pool, where);
            if (::testing::Test::HasFatalFailure()) return;
        }
        if (seed % 2) {
            EXPECT_TRUE(was_indexed) << "seed " << seed << " never grew past the scanned size";
            EXPECT_TRUE(unindexed_after_index) << "seed " << seed << " never shrank back";
        }
    }
}

TEST(NameMap, EraseKeepsTheOrderOfTheOthers) {
    // Each case: names added in order, names erased, the order left.
    struct Case {
        std::vector<std::string> added;
        std::vector<std::string> erased;
        std::vector<std::string> left;
    };
    std::vector<std::string> many;
    for (int i = 0; i < 20; ++i) many.push_back("n" + std::to_string(i));
    std::vector<std::string> many_left(many.begin() + 1, many.end() - 1);
    many_left.erase(many_left.begin() + 9);
    many_left.erase(many_left.begin() + 4);
    const std::vector<Case> cases = {
        {{"a", "b", "c"}, {"b"}, {"a", "c"}},
        {{"a", "b", "c"}, {"a"}, {"b", "c"}},
        {{"a", "b", "c"}, {"c", "a"}, {"b"}},
        {{"a", "b", "c"}, {"d"}, {"a", "b", "c"}},
        {{"a", "b", "a", "c"}, {}, {"a", "b", "c"}},
        // Indexed, then scanned again once erases bring it down to the index size.
        {many, {"n0", "n19", "n10", "n5"}, many_left},
    };
    for (const auto& c : cases) {
        NameMap<int> m;
        int n = 0;
        for (const auto& k : c.added) m.emplace(k, n++);
        EXPECT_EQ(m.indexed(), m.size() > NameMap<int>::kIndexFrom);
        for (const auto& k : c.erased) m.erase(k);
        EXPECT_EQ(m.indexed(), m.size() > NameMap<int>::kIndexFrom);
        std::vector<std::string> got;
        for (const auto& [k, _] : m) got.push_back(k);
        EXPECT_EQ(got, c.left);
        for (const auto& k : c.left) EXPECT_TRUE(m.contains(k)) << k;
        for (const auto& k : c.erased) EXPECT_FALSE(m.contains(k)) << k;
    }
}

TEST(NameMap, ClearKeepsTheStorageForTheNextUse) {
    NameMap<std::string> m;
    for (int i = 0; i < 4; ++i) m.emplace("v" + std::to_string(i), value_of(static_cast<unsigned>(i)));
    const auto* storage = &*m.begin();
    m.clear();
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.find("v0"), m.end());
    for (int i = 0; i < 4; ++i) m.try_emplace("w" + std::to_string(i), value_of(static_cast<unsigned>(i)));
    EXPECT_EQ(&*m.begin(), storage);
    EXPECT_EQ(m.at("w3"), value_of(3));
    EXPECT_THROW((void)m.at("v3"), std::out_of_range);
}

TEST(NameMap, AddingFromAnEntryOfTheSameMapSurvivesItsGrowth) {
    // The new entry's name and value come from entries that move when the storage grows.
    NameMap<std::string> m;
    m.emplace(std::string(40, 'k'), value_of(0));
    for (unsigned i = 1; i < 40; ++i) {
        const auto& first = *m.begin();
        auto [it, added] = m.try_emplace(first.first + std::to_string(i), first.second);
        ASSERT_TRUE(added);
        EXPECT_EQ(it->second, value_of(0));
        m.insert_or_assign("copy" + std::to_string(i), m.begin()->second);
    }
    EXPECT_EQ(m.size(), 79u);
    for (const auto& [k, v] : m) EXPECT_EQ(v, value_of(0)) << k;
}

TEST(NameMap, EqualityIgnoresOrder) {
    NameMap<int> a{{"x", 1}, {"y", 2}};
    NameMap<int> b{{"y", 2}, {"x", 1}};
    NameMap<int> c{{"x", 1}, {"y", 3}};
    NameMap<int> d{{"x", 1}};
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a == d);
}

}  // namespace
